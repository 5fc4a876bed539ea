// Definition file: byte-exact writing, reading back into the catalogue,
// refusal of damaged texts, the loader's choice and order of files, and a
// failed write that keeps the old file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/engine_fixture.h"
#include "engine/support/requests.h"

using namespace tarvel_test;

namespace {

// Fixture for the tests that need an engine. Parse hands a text straight to DEF_Parse without the
// loader or a file, so a test controls the database name and every byte. Table and Attrib shorten
// the catalogue lookups that follow.
struct DefFile : EngineTest {
    // Parses a copy of the text (the parser writes into it).
    int Parse(const char* db, const std::string& text) {
        // The added NUL lies outside the length passed on, so DEF_Parse sees text.size() bytes. It
        // also keeps the buffer non-empty for the text "".
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        return DEF_Parse(db, buf.data(), static_cast<int>(text.size()));
    }
    TABLE* Table(DATABASE* db, const char* name) { return FindTable(db, name); }
    ATTRIB* Attrib(TABLE* t, const char* name) { return FindAttrib(t, name); }
};

// Goes through requests rather than Parse, and so shows that the statements themselves bring the
// file up to date: nothing here calls DEF_Write.
TEST_F(DefFile, StatementsWriteTheExampleFile) {
    ASSERT_TRUE(CreateDatabase(1, "DB1").ok());
    EXPECT_EQ(ReadFile(DefPath("DB1")), "");  // no tables: an empty file
    ASSERT_TRUE(
        Send(1, ReqCreateTable("TT", {{"KEY", DBTK_CHARACTER, 8}, {"VAL", DBTK_INTEGER, 0, true}})).ok());
    ASSERT_TRUE(Send(1, ReqCreateIndex("XTT", "TT", {"VAL"})).ok());
    ASSERT_TRUE(Send(1, ReqCreateIndex("UTT", "TT", {"KEY"}, true)).ok());
    ASSERT_TRUE(Send(1, ReqSetTable("TT")).ok());
    // Layout of a table: name and state digit, attributes, indexes, unique indexes, with a
    // semicolon closing each of the four parts. An attribute is name, type, size and not-null
    // flag; INTEGER has no size, so in [VAL,2,1] the 1 is the flag, while in [KEY,0,8,0] the 8 is
    // the size.
    EXPECT_EQ(ReadFile(DefPath("DB1")), "TT(1);[KEY,0,8,0][VAL,2,1];XTT(VAL);UTT(KEY);");
    ASSERT_TRUE(Send(1, ReqSetTable("TT", true)).ok());
    // Only the state digit may differ from the text above: setting the table again with true turns
    // 1 into 2.
    EXPECT_EQ(ReadFile(DefPath("DB1")), "TT(2);[KEY,0,8,0][VAL,2,1];XTT(VAL);UTT(KEY);");
    EXPECT_FALSE(FileExists(DefPath("DB1") + ".tmp"));
}

// Texts that read back into the catalogue and are written again byte for byte.
TEST_F(DefFile, RoundTripIsByteExact) {
    // The type of a BINARY attribute is stored as this one raw byte, not as digits. It is no
    // printable ASCII, which is why texts are shown and compared through Hex below.
    const std::string bin(1, static_cast<char>(0xA6));
    // Between them the texts cover no table, empty parts, several tables in a row, and indexes
    // over several attributes. In X1(AA)(BB)X2(BB) each attribute has its own parentheses, and the
    // next index name follows without a separator.
    const std::vector<std::string> texts = {
        "",
        "TT(1);[KEY,0,8,0][VAL,2,1];XTT(VAL);UTT(KEY);",
        "T1(0);[AA,1,0];;;T2(2);[BB,6,1][CC," + bin + ",100,0][DD,3,0];;;",
        "TT(1);[AA,0,1,1][BB,4,0][CC,5,0];X1(AA)(BB)X2(BB);U1(CC)(AA);",
        "TT(0);[AA,2,0];XE;;",  // an index over no attribute
        "TT(1);;;;",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(Hex(text));
        // Every round uses the name DB1, and Parse refuses a database that exists already, so the
        // catalogue has to be emptied first.
        EngineFresh("TSYS");
        ASSERT_EQ(Parse("DB1", text), 1) << g_msgs;
        ASSERT_EQ(DEF_Write(DB_Get(DB_Find("DB1"))), 1) << g_msgs;
        EXPECT_EQ(Hex(ReadFile(DefPath("DB1"))), Hex(text));
    }
    EXPECT_EQ(g_msgs, "");
}

// Checks the structures built from a text, which the round trip cannot see: offsets, sizes, index
// counts and the links between tables and indexes.
TEST_F(DefFile, ParsedCatalogue) {
    const std::string bin(1, static_cast<char>(0xA6));
    ASSERT_EQ(Parse("DB1", "TT(2);[AA,0,3,0][BB,4,1][CC," + bin +
                               ",5,0][DD,5,0][EE,3,0];X1(BB)X2(BB)(DD);U1(AA);"
                               "T2(0);[KK,1,0];;;"),
              1)
        << g_msgs;
    ASSERT_EQ(DB_DbCount, 1);
    DATABASE* db = DB_Get(0);
    EXPECT_STREQ(db->name, "DB1");
    EXPECT_EQ(db->timestamp, 0);
    TABLE* t = Table(db, "TT");
    ASSERT_NE(t, nullptr);
    // State digit 2 sets both flags, static and secure; T2 below has digit 0 and gets neither.
    EXPECT_EQ(t->is_static, '1');
    EXPECT_EQ(t->secure, '1');
    EXPECT_EQ(t->loaded, '0');
    struct Want {
        const char* name;
        char type;
        int offset, size, index_count;
        char not_null;
    };
    // Stored sizes exceed the declared ones: CHARACTER 3 takes 4 bytes and BINARY 5 takes 7.
    // Offsets leave gaps where needed: CC ends at 8 + 7 = 15 and DD starts at 16, DD ends at 19
    // and EE starts at 20, which gives a row of 20 + 8 = 28 bytes.
    const Want want[] = {
        {"AA", DBTK_CHARACTER, 0, 4, 0, '0'}, {"BB", DBTK_DATE, 4, 4, 2, '1'},
        {"CC", DBTK_BINARY, 8, 7, 0, '0'},    {"DD", DBTK_TIME, 16, 3, 1, '0'},
        {"EE", DBTK_FLOAT, 20, 8, 0, '0'},
    };
    for (const Want& w : want) {
        SCOPED_TRACE(w.name);
        ATTRIB* a = Attrib(t, w.name);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->type, w.type);
        EXPECT_EQ(a->offset, w.offset);
        EXPECT_EQ(a->size, w.size);
        EXPECT_EQ(a->not_null, w.not_null);
        // Only ordinary indexes count here. BB is in X1 and X2 and so has 2, DD is in X2 and has
        // 1, and AA has 0 although the unique index U1 covers it.
        EXPECT_EQ(a->index_count, w.index_count);
        EXPECT_EQ(a->sortidx != nullptr, w.index_count > 0);
        EXPECT_EQ(a->table_idx, 0);
    }
    EXPECT_EQ(t->store.row_size, 28);
    EXPECT_EQ(Attrib(Table(db, "T2"), "KK")->table_idx, 1);
    EXPECT_EQ(Table(db, "T2")->is_static, '0');
    EXPECT_EQ(Table(db, "T2")->secure, '0');
    // Index names live in the database, pointing at their table.
    for (const char* x : {"X1", "X2", "U1"}) {
        // Ordinary and unique indexes share this one array of names, so a name can be used once
        // per database whatever its kind.
        IDXARRAY_ENTRY* e = IDXARRAY_Find(&db->indexes, x, nullptr);
        ASSERT_NE(e, nullptr) << x;
        EXPECT_EQ(e->data, t);
    }
    IDXARRAY_ENTRY* u = IDXARRAY_Find(&t->store.uindexes, "U1", nullptr);
    ASSERT_NE(u, nullptr);
    // The entry's data has to be cast to the type its array holds: UIDX for uindexes, INDEX for
    // indexes. The hash has its size of 1003 already, though the table has no rows.
    EXPECT_EQ(static_cast<UIDX*>(u->data)->hash.size, 1003);
    EXPECT_EQ(static_cast<UIDX*>(u->data)->attribs.count, 1);
    IDXARRAY_ENTRY* x2 = IDXARRAY_Find(&t->store.indexes, "X2", nullptr);
    ASSERT_NE(x2, nullptr);
    EXPECT_EQ(static_cast<INDEX*>(x2->data)->attribs.count, 2);
}

// A table of `count` CHARACTER(32766) attributes. Their names spread over
// every head cell of two letters, so that filing them stays a short walk
// per name rather than one of thousands (that would only cost time).
static std::string WideTable(int count) {
    std::string text = "TT(1);";
    for (int i = 0; i < count; i++) {
        // The letter pair repeats after 26 * 26 = 676 names, so the number appended below keeps
        // names unique: 0 gives AA0, 27 gives BB27 and 676 gives AA676.
        const char head[] = {char('A' + i % 26), char('A' + i / 26 % 26), '\0'};
        text += "[" + std::string(head) + std::to_string(i) + ",0,32766,0]";
    }
    return text + ";;;";
}

TEST_F(DefFile, WidestRowIsRead) {
    ASSERT_EQ(Parse("DB1", WideTable(65537)), 1) << g_msgs;
    // CHARACTER(32766) takes 32,767 bytes and these attributes are packed without gaps. The
    // product is 2,147,450,879, which still fits a signed 32-bit int, so the expected value does
    // not overflow either.
    EXPECT_EQ(Table(DB_Get(0), "TT")->store.row_size, 65537 * 32767);
}

// Every damaged text is refused with its message and adds no database.
TEST_F(DefFile, DamagedTextsAreRefused) {
    // The quote opened here is closed by the rest of the message in each case.
    const std::string syn = "(TARVEL) Syntax error in DB-definition: '";
    struct Case {
        std::string text;
        std::string message;  // "" = refused without a message
    };
    // The cases follow the order of the parts in the text, so each fails one step further on.
    // State, type and not-null flag must be exactly one character, hence the refusal of 12, 00 and
    // 01. Messages naming a CREATE statement come from texts whose tokens are well formed but
    // whose content the catalogue refuses.
    const std::vector<Case> cases = {
        {"TT", syn + "table-name' expected\n"},
        {"tt(1);;;;", syn + "table-name' expected\n"},
        {"T-T(1);;;;", syn + "table-name' expected\n"},
        {"TT(12);;;;", syn + "table static' expected\n"},
        {"TT(7);;;;", syn + "table static' expected\n"},
        {"TT(1)", ""},
        {"TT(1)x;;;", ""},
        {"TT(1);KEY,0,8,0];;;", ""},
        {"TT(1);[KEY", syn + "attrib-name' expected\n"},
        {"TT(1);[KEY,00,8,0];;;", syn + "attrib-type' expected\n"},
        {"TT(1);[KEY,9,0];;;", "(TARVEL) (CREATE TABLE) Syntax error: illegal data-type\n"},
        {"TT(1);[KEY,0,8];;;", syn + "attrib-size' expected\n"},
        {"TT(1);[KEY,0,0,0];;;", syn + "attrib-size' expected\n"},
        {"TT(1);[KEY,0,32767,0];;;", syn + "attrib-size' expected\n"},
        {"TT(1);[KEY,0,-4,0];;;", syn + "attrib-size' expected\n"},
        {"TT(1);[KEY,0,8x,0];;;", syn + "attrib-size' expected\n"},
        {"TT(1);[KEY,2,01];;;", syn + "attrib-notnull' expected\n"},
        {"TT(1);[KEY,2,x];;;", syn + "attrib-notnull' expected\n"},
        {"TT(1);[KEY,2,0]", ""},
        {"TT(1);[KEY,2,0];XK", syn + "index-name' expected\n"},
        {"TT(1);[KEY,2,0];XK(KEY;;", syn + "attrib-name' expected\n"},
        {"TT(1);[KEY,2,0];XK(NOPE);;",
         "(TARVEL) (CREATE INDEX) Attribute 'NOPE' does not exist in table 'TT'\n"},
        {"TT(1);[KEY,2,0];XK(KEY)XK(KEY);;", "(TARVEL) (CREATE INDEX) Index 'XK' already exists\n"},
        {"TT(1);[KEY,2,0];;UK", syn + "unique index-name' expected\n"},
        {"TT(1);[KEY,2,0];;UK(NOPE);",
         "(TARVEL) (CREATE UNIQUE INDEX) Attribute 'NOPE' not found in table 'TT'\n"},
        {"TT(1);[KEY,2,0];XK(KEY);XK(KEY);", "(TARVEL) (CREATE UNIQUE INDEX) Index 'XK' already exists\n"},
        {"TT(1);[KEY,2,0];;", ""},
        {"TT(1);[KEY,2,0];;;TT(1);;;;", "(TARVEL) (CREATE TABLE) Table 'TT' already exists\n"},
        // 65,538 attributes of 32,767 bytes: past the bound CREATE TABLE keeps.
        {WideTable(65538), "(TARVEL) (CREATE TABLE) Row of table 'TT' exceeds 2147483647 bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Messages pile up in g_msgs, so without this a case would also see those of the cases
        // before it.
        g_msgs.clear();
        EXPECT_EQ(Parse("DB1", c.text), 0);
        EXPECT_EQ(g_msgs, c.message);
        // Holds even where a complete table came before the damage, as in the text that defines TT
        // twice: the database is dropped as a whole. The next case relies on this, since it uses
        // the name DB1 again.
        EXPECT_EQ(DB_DbCount, 0);
    }
    // A database name outside the name rule is refused too.
    for (const char* bad : {"", "db1", "1DB", "A234567890123456789012345678901234"}) {
        // The text is a valid one, so the refusal can come from the name alone: empty, in lower
        // case, starting with a digit, or 34 characters long.
        EXPECT_EQ(Parse(bad, "TT(1);;;;"), 0) << bad;
        EXPECT_EQ(DB_DbCount, 0);
    }
}

TEST_F(DefFile, ParseRefusesExistingDatabaseAndTheSixteenth) {
    ASSERT_EQ(Parse("DB1", ""), 1);
    EXPECT_EQ(Parse("DB1", ""), 0);
    EXPECT_EQ(g_msgs, "(TARVEL) (CREATE DATABASE) Database 'DB1' exists!\n");
    // DB1 is there already and its refused second parse took no place, so DB2 to DB15 fill the
    // catalogue exactly.
    for (int i = 2; i <= DB_MAXDBS; i++) ASSERT_EQ(Parse(("DB" + std::to_string(i)).c_str(), ""), 1);
    g_msgs.clear();
    EXPECT_EQ(Parse("DB16", ""), 0);
    EXPECT_EQ(g_msgs, "(TARVEL) (CREATE DATABASE) No more databases available (DB_MAXDBS = 15)!\n");
    EXPECT_EQ(DB_DbCount, DB_MAXDBS);
}

TEST_F(DefFile, LoadAllReadsDefFilesInNameOrder) {
    const std::string dr = DataRootPath();
    ASSERT_EQ(mkdir(dr.c_str(), 0755), 0);
    // Created out of name order, so that the order checked below cannot simply be the order of
    // creation.
    WriteFile(dr + "/ZZ.def", "T1(1);[AA,2,0];;;");
    WriteFile(dr + "/AB.def", "");
    // The byte 0xFF ends the definition; what follows it is not parsed, or the garbage would fail
    // the load.
    WriteFile(dr + "/MM.def", std::string("T2(0);[BB,1,0];;;") + '\xFF' + "garbage");
    // The content is no valid definition, so taking up one of these files would show as a failed
    // load. The suffix must match exactly, including its case.
    for (const char* ignored : {"XX.DEF", "YY.def.bak", "WW.def.tmp", "VV.deff", "nodot"})
        WriteFile(dr + "/" + ignored, "(");
    mkdir((dr + "/QQ").c_str(), 0755);
    ASSERT_EQ(DEF_LoadAll(), 1) << g_msgs;
    ASSERT_EQ(DB_DbCount, 3);
    EXPECT_STREQ(DB_Get(0)->name, "AB");
    EXPECT_STREQ(DB_Get(1)->name, "MM");
    EXPECT_STREQ(DB_Get(2)->name, "ZZ");
    EXPECT_NE(Table(DB_Get(1), "T2"), nullptr);
}

TEST_F(DefFile, LoadAllFailures) {
    const std::string dr = DataRootPath();
    EXPECT_EQ(DEF_LoadAll(), 1);  // no data root: nothing to load
    ASSERT_EQ(mkdir(dr.c_str(), 0755), 0);
    EXPECT_EQ(DEF_LoadAll(), 1);  // empty data root

    mkdir((dr + "/XD.def").c_str(), 0755);  // a directory named like a definition file
    // The suffix alone selects an entry, so the directory is taken for a definition file, and
    // failing to read it fails the whole load.
    EXPECT_EQ(DEF_LoadAll(), 0);
    rmdir((dr + "/XD.def").c_str());

    EngineFresh("TSYS");
    // Makes 16 empty but valid files, DB.def to DQ.def, one more than the catalogue can hold.
    for (int i = 1; i <= DB_MAXDBS + 1; i++)
        WriteFile(dr + "/D" + std::string(1, char('A' + i)) + ".def", "");
    g_msgs.clear();
    EXPECT_EQ(DEF_LoadAll(), 0);
    EXPECT_NE(g_msgs.find("DB_MAXDBS = 15"), std::string::npos);
}

TEST_F(DefFile, ReadBufferGrowsForLongFiles) {
    std::string text;
    // Each table takes 32 characters, so the text comes to 192,000 bytes.
    for (int i = 0; i < 6000; i++) text += "T" + std::to_string(10000 + i) + "(0);[AA,2,0][BB,0,20,1];;;";
    ASSERT_GT(text.size(), 150000u);
    const std::string dr = DataRootPath();
    mkdir(dr.c_str(), 0755);
    WriteFile(dr + "/BIG.def", text);
    ASSERT_EQ(DEF_LoadAll(), 1) << g_msgs;
    ASSERT_EQ(DB_DbCount, 1);
    EXPECT_EQ(IDXARRAY_Count(&DB_Get(0)->tables), 6000);
    ASSERT_EQ(DEF_Write(DB_Get(0)), 1);
    // Comparing the whole text would reveal bytes lost or doubled where the read buffer grew.
    EXPECT_EQ(ReadFile(dr + "/BIG.def"), text);
}

TEST_F(DefFile, FailedWriteKeepsOldFile) {
    ASSERT_TRUE(CreateDatabase(1, "DB1").ok());
    ASSERT_TRUE(Send(1, ReqCreateTable("TT", {{"AA", DBTK_INTEGER}})).ok());
    const std::string def = DefPath("DB1");
    const std::string old = ReadFile(def);
    ASSERT_EQ(old, "TT(0);[AA,2,0];;;");
    ASSERT_TRUE(Send(1, ReqCreateTable("T2", {{"BB", DBTK_INTEGER}})).ok());
    // The second table makes this text differ from the first one, so the checks below show that
    // the latest good file survives, not just some earlier one.
    const std::string two = ReadFile(def);

    // A temporary that cannot be made, and (when not root) a read-only data root.
    mkdir((def + ".tmp").c_str(), 0700);
    g_msgs.clear();
    EXPECT_EQ(DEF_Write(DB_Get(0)), 0);
    EXPECT_EQ(g_msgs, "(TARVEL) Database-file '" + def + "' could not be created!\n  (File exists)\n");
    EXPECT_EQ(ReadFile(def), two);
    rmdir((def + ".tmp").c_str());
    // Root may write despite the permission bits, so for root this write would succeed and the
    // check would fail.
    if (geteuid() != 0) {
        chmod(DataRootPath().c_str(), 0555);
        EXPECT_EQ(DEF_Write(DB_Get(0)), 0);
        // Write permission has to return before the next part, which needs to reach the size limit
        // rather than stop at the directory.
        chmod(DataRootPath().c_str(), 0755);
        EXPECT_EQ(ReadFile(def), two);
    }
    // A write cut short by the file size limit.
    {
        // Ten bytes are fewer than the first table alone needs (17), so the write breaks off
        // midway. The block ends the limit's life right after this one call.
        FileSizeLimit limit(10);
        EXPECT_EQ(DEF_Write(DB_Get(0)), 0);
    }
    EXPECT_EQ(ReadFile(def), two);
    // Here the temporary was created before the failure, so DEF_Write has to remove it itself.
    EXPECT_FALSE(FileExists(def + ".tmp"));
}

TEST_F(DefFile, DirectoriesAreCreated) {
    DATABASE* db = DB_Get(DB_Open("DB1"));
    ASSERT_EQ(DEF_Write(db), 1);
    EXPECT_TRUE(DIR_Exists(DataRootPath().c_str()));
    EXPECT_TRUE(DIR_Exists(DbDirPath("DB1").c_str()));
    EXPECT_TRUE(FILE_Exists(DefPath("DB1").c_str()));
    // A file where the database directory belongs cannot be replaced by one.
    DATABASE* db2 = DB_Get(DB_Open("DB2"));
    WriteFile(DbDirPath("DB2"), "x");
    g_msgs.clear();
    EXPECT_EQ(DEF_Write(db2), 0);
    EXPECT_EQ(g_msgs, "(TARVEL) Database-directory '" + DbDirPath("DB2") +
                          "' could not be created!\n  (Not a directory)\n");
}

TEST_F(DefFile, EmptySystemNameUsesDotDat) {
    EngineFresh("");
    DATABASE* db = DB_Get(DB_Open("DB1"));
    ASSERT_EQ(DEF_Write(db), 1);
    // The path is spelled out instead of taken from DefPath, so the check does not depend on that
    // helper.
    EXPECT_TRUE(FILE_Exists((root.path() + "/.dat/DB1.def").c_str()));
}

// Runs both token functions on the same inputs. They agree on the position after the delimiter
// when one character stands before it; DEF_GetToken also accepts none or several, where
// DEF_GetChar returns -1.
TEST(DefTokens, GetTokenAndGetChar) {
    struct Case {
        const char* text;
        int pos;
        char delim;
        // Position just after the delimiter, or -1 if none is found from pos on. For "ab;cd;" from
        // 3 the delimiter is at 5, so the result is 6.
        int token_next;  // DEF_GetToken's result
        const char* token;
        int char_next;  // DEF_GetChar's result
    };
    const Case cases[] = {
        {"AB(x", 0, '(', 3, "AB", -1},     {"A(x", 0, '(', 2, "A", 2},      {"(x", 0, '(', 1, "", -1},
        {"AB(x", 3, '(', -1, nullptr, -1}, {"AB", 0, '(', -1, nullptr, -1}, {"ab;cd;", 3, ';', 6, "cd", -1},
        {"", 0, ';', -1, nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each function gets its own copy, because DEF_GetToken overwrites the delimiter that
        // DEF_GetChar would then look for in vain.
        std::string a = c.text, b = c.text;
        int len = static_cast<int>(a.size());
        char* tok = nullptr;
        int r = DEF_GetToken(c.pos, a.data(), len, &tok, c.delim);
        EXPECT_EQ(r, c.token_next);
        if (c.token) {
            EXPECT_STREQ(tok, c.token);
            EXPECT_EQ(a[size_t(r - 1)], '\0');  // the delimiter became the token's end
        }
        char ch = 0;
        EXPECT_EQ(DEF_GetChar(c.pos, b.data(), len, &ch, c.delim), c.char_next);
        if (c.char_next > 0) {
            EXPECT_EQ(ch, c.text[c.pos]);
        }
    }
}

}  // namespace
