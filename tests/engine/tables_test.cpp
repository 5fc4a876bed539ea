// CREATE TABLE, DROP TABLE, CREATE [UNIQUE] INDEX, DROP INDEX, SET TABLE and
// SET TABLE SECURE driven through process_sql: row layout, replies and error
// texts, the definition file after each change, attribute indexes, files of
// static tables, and the save that a definition change makes when a redo log
// is waiting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/checks.h"
#include "engine/support/engine_fixture.h"
#include "engine/support/requests.h"

using namespace tarvel_test;

namespace {

// ID is a nullable INTEGER and NAME a CHARACTER(8) that is NOT NULL. The stored row is 13 bytes
// long: ID takes bytes 0 to 3, and NAME takes 9 bytes from offset 4, one more than its declared
// length. The file sizes expected in the later tests follow from this.
const std::vector<AttrDef> kBase = {{"ID", DBTK_INTEGER}, {"NAME", DBTK_CHARACTER, 8, true}};
// The definition text for kBase plus the index X0. After the table name comes the table kind in
// brackets, then the attributes with name, type code, a size for CHARACTER and BINARY, and the
// not-null flag. Two lists follow, ordinary indexes and then unique ones, each closed by a
// semicolon even when empty, so the second semicolon at the end stands for "no unique index".
const char kBaseDef[] = "T0(0);[ID,2,0][NAME,0,8,1];X0(ID);;";

// The tests share fixed connection numbers. Connection 1 works on D1, connection 2 is connected
// without a database, and number 9 is never connected, so requests on 2 and 9 reach the two
// connection errors. A failed ASSERT in SetUp keeps the test body from running, but TearDown still
// runs.
class Tables : public ::testing::Test {
   protected:
    void SetUp() override {
        EngineFresh("TSYS");
        ASSERT_TRUE(CreateDatabase(1, "D1").ok());
        ASSERT_TRUE(Send(1, ReqCreateTable("T0", kBase)).ok());
        ASSERT_TRUE(Send(1, ReqCreateIndex("X0", "T0", {"ID"})).ok());
        ASSERT_TRUE(Connect(2, "").ok());
    }
    // The soundness check runs after each test, so a test that writes directly into the store or
    // the catalogue must leave both consistent when it ends.
    void TearDown() override { ExpectEngineSound(); }

    // D1 is the first database created after the fresh start, hence position 0. A test that
    // creates D2 as well still gets D1 here.
    DATABASE* Db() { return DB_Get(0); }
    TABLE* Table(const char* name) { return FindTable(Db(), name); }
    // Reads the file anew on each call, so a comparison shows what was really written and not what
    // the catalogue holds in memory.
    std::string Def() { return ReadFile(DefPath("D1")); }

    // Being a member, it is constructed before SetUp and destroyed after TearDown, so it outlives
    // the engine work of the whole test, including a second EngineFresh in the middle of one.
    TempRoot root_;
};

ATTRIB* Attr(TABLE* t, const char* name) { return FindAttrib(t, name); }

// A row put straight into the store, entered into its indexes.
void PutRow(TABLE* t, int32_t ts, int32_t id) {
    // Going round process_sql means that no INSERT statement is run for the row. Tests use this to
    // make the store newer than the files on disk, or to give a row a ts of their choice.
    ROWSLOT* s = STORE_NewRow(&t->store, ts);
    // The id must be in place before the two index calls below, because they take their keys from
    // the row's data. memcpy avoids relying on the alignment of the slot's bytes.
    memcpy(STORE_SlotData(&t->store, s) + Attr(t, "ID")->offset, &id, 4);
    // Unique indexes and the sorted indexes of attributes are separate structures, so a row needs
    // both calls. With only one of them, look-ups through the other kind would miss the row.
    UIDX_AddRow(&t->store, s);
    Insert_RowAttribIdxs(t, s, nullptr, 0);
}

// The length byte announces five characters and none follow, so the parser must stop at the end of
// the request instead of reading past it.
std::string Cut() { return std::string(1, DBTK_Name) + "\x05"; }  // a name token cut in its length

// Builds the whole refusal text, so a change to the name rule needs one edit here. The callers
// pass 2 as the minimum, which is why one-letter names such as 'T' or 'B' are refused.
std::string Invalid(const char* tag, const std::string& name, int min) {
    return std::string(tag) + " Invalid name '" + name + "' (" + std::to_string(min) +
           " to 31 characters: letters, digits, '_')";
}

// Makes the definition file impossible to replace: a directory stands in its place.
void BlockDefinitionFile() {
    // The file has to go first, since mkdir fails on an existing path. The directory stays empty,
    // so a later std::remove on the same path can take it away and make writing possible again.
    std::remove(DefPath("D1").c_str());
    // ASSERT returns only from this helper, not from the test that called it. A failure is
    // reported, but the calling test carries on.
    ASSERT_EQ(mkdir(DefPath("D1").c_str(), 0755), 0);
}

}  // namespace

// CHARACTER(n) takes n + 1 bytes and BINARY(n) takes n + 2. INTEGER, SMALLINT, FLOAT, DATE and
// TIMESTAMP start at a multiple of 4, while CHARACTER, BINARY and TIME follow without a gap. In
// the second case the strings end at 9 + 36 = 45, IVAL moves up to 48, and DVAL starts at 52,
// which shows that FLOAT is not aligned to 8.
TEST_F(Tables, RowLayout) {
    struct Case {
        std::vector<AttrDef> attrs;
        std::vector<int32_t> offsets;
        std::vector<int32_t> sizes;
        // The row ends with its last attribute and is not padded. Two SMALLINTs give 4 + 2 = 6
        // bytes, not 8. The last case uses the greatest sizes of both variable types, 32766 + 1
        // and 32765 + 2, so both attributes occupy 32767 bytes.
        int32_t row;
    } cases[] = {
        {{{"AA", DBTK_CHARACTER, 8}, {"BB", DBTK_INTEGER}, {"CC", DBTK_FLOAT}}, {0, 12, 16}, {9, 4, 8}, 24},
        {{{"TEST_ID", DBTK_CHARACTER, 8},
          {"NAME", DBTK_CHARACTER, 35},
          {"IVAL", DBTK_INTEGER},
          {"DVAL", DBTK_FLOAT}},
         {0, 9, 48, 52},
         {9, 36, 4, 8},
         60},
        {{{"AA", DBTK_SMALLINT}, {"BB", DBTK_SMALLINT}}, {0, 4}, {2, 2}, 6},
        {{{"AA", DBTK_CHARACTER, 3}, {"BB", DBTK_TIME}, {"CC", DBTK_CHARACTER, 1}}, {0, 4, 7}, {4, 3, 2}, 9},
        {{{"AA", DBTK_BINARY, 5}, {"BB", DBTK_DATE}, {"CC", DBTK_TIMESTAMP}, {"DD", DBTK_BINARY, 1}},
         {0, 8, 12, 24},
         {7, 4, 12, 3},
         27},
        {{{"AA", DBTK_CHARACTER, 32766}, {"BB", DBTK_BINARY, 32765}}, {0, 32767}, {32767, 32767}, 65534},
    };
    int k = 0;
    for (const Case& c : cases) {
        // The trailing X only lengthens the name; the number makes it differ from case to case,
        // because all six tables stay in the same database.
        std::string name = "L" + std::to_string(++k) + "X";
        ASSERT_EQ(Msg(Send(1, ReqCreateTable(name, c.attrs))), "1") << name;
        TABLE* t = Table(name.c_str());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->store.row_size, c.row) << name;
        // The flags are the characters '0' and '1', not numbers. A comparison with the integer 0
        // would never match.
        EXPECT_EQ(t->is_static, '0');
        EXPECT_EQ(t->secure, '0');
        EXPECT_EQ(t->loaded, '1');
        for (size_t i = 0; i < c.attrs.size(); i++) {
            ATTRIB* a = Attr(t, c.attrs[i].name.c_str());
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->offset, c.offsets[i]) << name << " " << c.attrs[i].name;
            EXPECT_EQ(a->size, c.sizes[i]) << name << " " << c.attrs[i].name;
            EXPECT_EQ(a->type, c.attrs[i].type);
            // An attribute refers to its table by position in the database's table list, so this
            // number must agree with the list whenever a table is added.
            EXPECT_EQ(a->table_idx, IDXARRAY_FindIndex(&Db()->tables, name.c_str()));
            EXPECT_EQ(a->index_count, 0);
            EXPECT_EQ(a->sortidx, nullptr);
        }
    }
    EXPECT_EQ(Attr(Table("T0"), "NAME")->not_null, '1');
    EXPECT_EQ(Attr(Table("T0"), "ID")->not_null, '0');
}

// The cases follow the order in which a request is read: connection, database, table name,
// attribute names, types and sizes. A request may fail after some attributes were accepted, so the
// checks after each reply look for a half-built table as well as for the error text.
TEST_F(Tables, CreateTableRefusals) {
    auto body = [](const char* table) { return Request(DBCMD_CreateTable).Name(table); };
    // The size limits are one apart because BINARY needs one more byte of overhead: 32766 + 1 and
    // 32765 + 2 both come to 32767. An end code straight after the table name and a request that
    // simply stops there give different messages, and both are covered. The request for 't0' is
    // answered with 'T0', so the case of letters does not make a new name.
    struct Case {
        const char* what;
        int conn;
        std::string request;
        std::string expect;
    } cases[] = {
        {"no connection", 9, ReqCreateTable("T9", kBase), "(CREATE TABLE) Conn_Id 9 not found\n"},
        {"no database", 2, ReqCreateTable("T9", kBase),
         "(CREATE TABLE) No database selected for Conn_Id 2\n"},
        {"cut table name", 1, std::string(1, DBCMD_CreateTable) + Cut(),
         "(CREATE TABLE) table-name is missing\nSyntax error: <name> expected (unexpected end of "
         "squery)"},
        {"exists", 1, ReqCreateTable("T0", kBase), "(CREATE TABLE) Table 'T0' already exists"},
        {"exists in lower case", 1, ReqCreateTable("t0", kBase), "(CREATE TABLE) Table 'T0' already exists"},
        {"short table name", 1, ReqCreateTable("T", kBase), Invalid("(CREATE TABLE)", "T", 2)},
        {"short attribute name", 1, ReqCreateTable("T9", {{"ID", DBTK_INTEGER}, {"B", DBTK_INTEGER}}),
         Invalid("(CREATE TABLE)", "B", 2)},
        {"illegal type after two good ones", 1,
         body("T9")
             .Name("AA")
             .Tok(DBTK_INTEGER)
             .Name("BB")
             .Tok(DBTK_CHARACTER)
             .Int(3)
             .Name("CC")
             .Tok('9')
             .End(),
         "(CREATE TABLE) Syntax error: illegal data-type"},
        {"CHARACTER(0)", 1, ReqCreateTable("T9", {{"AA", DBTK_CHARACTER, 0}}),
         "(CREATE TABLE) Invalid size 0 of attribute 'AA' (1 to 32766)"},
        {"CHARACTER(32767)", 1, ReqCreateTable("T9", {{"AA", DBTK_CHARACTER, 32767}}),
         "(CREATE TABLE) Invalid size 32767 of attribute 'AA' (1 to 32766)"},
        {"BINARY(32766)", 1, ReqCreateTable("T9", {{"AA", DBTK_BINARY, 32766}}),
         "(CREATE TABLE) Invalid size 32766 of attribute 'AA' (1 to 32765)"},
        {"BINARY(-1)", 1, ReqCreateTable("T9", {{"AA", DBTK_BINARY, -1}}),
         "(CREATE TABLE) Invalid size -1 of attribute 'AA' (1 to 32765)"},
        {"ends after the table name", 1, body("T9"), "(CREATE TABLE) Syntax error: attrib-name is missing"},
        {"no attribute", 1, body("T9").End(), "Syntax error: <identifier value> expected (found ;)"},
        {"other code for a name", 1, body("T9").Name("AA").Tok(DBTK_INTEGER).Int(5).End(),
         "(CREATE TABLE) Syntax error: attrib-name is missing"},
        {"cut attribute name", 1, body("T9").Name("AA").Tok(DBTK_INTEGER).Raw(Cut()),
         "Syntax error: <name> expected (unexpected end of squery)"},
        {"size missing", 1, body("T9").Name("AA").Tok(DBTK_CHARACTER).End(),
         "Syntax error: <integer value> expected (found ;)"},
        {"size cut", 1, body("T9").Name("AA").Tok(DBTK_CHARACTER).Tok(DBTK_IntValue).Raw("\x01"),
         "Syntax error: <integer value> expected (unexpected end of squery)"},
    };
    for (const Case& c : cases) {
        Reply r = Send(c.conn, c.request);
        EXPECT_EQ(Msg(r), c.expect) << c.what;
        EXPECT_TRUE(r.decoded) << c.what;
        // The one table is T0 from SetUp. Counting catches an unfinished table under any name,
        // which the look-up of T9 alone would not.
        EXPECT_EQ(IDXARRAY_Count(&Db()->tables), 1) << c.what << ": no table left behind";
        EXPECT_EQ(Table("T9"), nullptr) << c.what;
    }
    // One comparison after the loop is enough, since a refused statement that had written the file
    // would still show here.
    EXPECT_EQ(Def(), kBaseDef);
    // The name of a refused table is free: the correct statement succeeds.
    EXPECT_EQ(Msg(Send(1, ReqCreateTable(
                              "T9", {{"AA", DBTK_INTEGER}, {"BB", DBTK_CHARACTER, 3}, {"CC", DBTK_DATE}}))),
              "1");
    EXPECT_EQ(IDXARRAY_Count(&Db()->tables), 2);
}

// A request may stop without an end code once at least one attribute is complete. DBTK_NULL is the
// last token here, so the parser must apply not-null to BB before it meets the end.
TEST_F(Tables, CreateTableWithoutFinalEndCode) {
    Request r(DBCMD_CreateTable);
    r.Name("T9").Name("AA").Tok(DBTK_INTEGER).Name("BB").Tok(DBTK_TIME).Tok(DBTK_NULL);
    EXPECT_EQ(Msg(Send(1, r)), "1");
    EXPECT_EQ(Attr(Table("T9"), "BB")->not_null, '1');
}

TEST_F(Tables, RepeatedAttributeNameGetsItsOwnEntry) {
    ASSERT_EQ(Msg(Send(1, ReqCreateTable("T9", {{"AA", DBTK_INTEGER}, {"AA", DBTK_SMALLINT}}))), "1");
    TABLE* t = Table("T9");
    // Names are not checked for repetition within one statement. Both attributes take space in the
    // row: INTEGER at 0 with 4 bytes and SMALLINT at 4 with 2, which gives the row size of 6.
    EXPECT_EQ(t->attribs.count, 2);
    EXPECT_EQ(Attr(t, "AA")->type, DBTK_INTEGER);  // look-ups find the first
    EXPECT_EQ(t->store.row_size, 6);
}

TEST_F(Tables, RowLongerThanInt32IsRefused) {
    // 65,540 attributes of CHARACTER(32766) need more than INT32_MAX bytes.
    Request r(DBCMD_CreateTable);
    r.Name("BIG");
    // Each attribute occupies 32767 bytes. 65,538 of them come to 2,147,483,646 and would still
    // fit, while 65,540 come to 2,147,549,180. The sum must therefore be checked before it is kept
    // in 32 bits, or it would wrap to a negative row size.
    const int n = 65540;
    for (int i = 0; i < n; i++) {
        // Two letters and a number make the names distinct: i = 0 gives AA0, i = 27 gives BB0, and
        // i = 676 starts again with AA1. The number stays below 100, so a name has at most four
        // characters and fits the buffer.
        char name[8] = {static_cast<char>('A' + i % 26), static_cast<char>('A' + (i / 26) % 26), 0};
        snprintf(name + 2, sizeof name - 2, "%d", i / 676);
        r.Name(name).Tok(DBTK_CHARACTER).Int(32766);
    }
    r.End();
    EXPECT_EQ(Msg(Send(1, r)), "(CREATE TABLE) Row of table 'BIG' exceeds 2147483647 bytes");
    EXPECT_EQ(Table("BIG"), nullptr);
    EXPECT_EQ(Def(), kBaseDef);
}

// The steps build on each other, so their order matters and a new step changes the text expected
// from all later ones. The kind in brackets is 0 for an ordinary table, 1 after SET TABLE and 2
// after SET TABLE SECURE. A dropped index leaves its list empty but keeps the semicolon, and a
// table created again under a dropped name goes to the end of the file, not to its old place.
TEST_F(Tables, DefinitionFileAfterEachChange) {
    struct Step {
        const char* what;
        std::string request;
        std::string def;
    } steps[] = {
        {"create table", ReqCreateTable("TT", {{"KEY", DBTK_CHARACTER, 8}, {"VAL", DBTK_INTEGER, 0, true}}),
         std::string(kBaseDef) + "TT(0);[KEY,0,8,0][VAL,2,1];;;"},
        {"create index", ReqCreateIndex("XTT", "TT", {"VAL"}),
         std::string(kBaseDef) + "TT(0);[KEY,0,8,0][VAL,2,1];XTT(VAL);;"},
        {"create unique index", ReqCreateIndex("UTT", "TT", {"KEY"}, true),
         std::string(kBaseDef) + "TT(0);[KEY,0,8,0][VAL,2,1];XTT(VAL);UTT(KEY);"},
        {"set table", ReqSetTable("TT"),
         std::string(kBaseDef) + "TT(1);[KEY,0,8,0][VAL,2,1];XTT(VAL);UTT(KEY);"},
        {"set table secure", ReqSetTable("TT", true),
         std::string(kBaseDef) + "TT(2);[KEY,0,8,0][VAL,2,1];XTT(VAL);UTT(KEY);"},
        {"set table again", ReqSetTable("TT"),
         std::string(kBaseDef) + "TT(1);[KEY,0,8,0][VAL,2,1];XTT(VAL);UTT(KEY);"},
        {"second table",
         ReqCreateTable("T2", {{"BB", DBTK_BINARY, 100},
                               {"DD", DBTK_DATE},
                               {"SS", DBTK_SMALLINT, 0, true},
                               {"FF", DBTK_FLOAT},
                               {"TI", DBTK_TIME},
                               {"TS", DBTK_TIMESTAMP}}),
         std::string(kBaseDef) + "TT(1);[KEY,0,8,0][VAL,2,1];XTT(VAL);UTT(KEY);T2(0);[BB,\xA6,100,"
                                 "0][DD,4,0][SS,1,1][FF,3,0][TI,5,0][TS,6,0];;;"},
        {"two-attribute index", ReqCreateIndex("X2", "T2", {"DD", "SS"}),
         std::string(kBaseDef) + "TT(1);[KEY,0,8,0][VAL,2,1];XTT(VAL);UTT(KEY);T2(0);[BB,\xA6,100,"
                                 "0][DD,4,0][SS,1,1][FF,3,0][TI,5,0][TS,6,0];X2(DD)(SS);;"},
        {"drop index", ReqDropIndex("XTT"),
         std::string(kBaseDef) + "TT(1);[KEY,0,8,0][VAL,2,1];;UTT(KEY);T2(0);[BB,\xA6,100,0][DD,4,"
                                 "0][SS,1,1][FF,3,0][TI,5,0][TS,6,0];X2(DD)(SS);;"},
        {"drop unique index", ReqDropIndex("UTT"),
         std::string(kBaseDef) + "TT(1);[KEY,0,8,0][VAL,2,1];;;T2(0);[BB,\xA6,100,0][DD,4,0][SS,1,"
                                 "1][FF,3,0][TI,5,0][TS,6,0];X2(DD)(SS);;"},
        {"drop table", ReqDropTable("TT"),
         std::string(kBaseDef) +
             "T2(0);[BB,\xA6,100,0][DD,4,0][SS,1,1][FF,3,0][TI,5,0][TS,6,0];X2(DD)(SS);;"},
        {"table of the dropped name again", ReqCreateTable("TT", {{"KEY", DBTK_CHARACTER, 2}}),
         std::string(kBaseDef) + "T2(0);[BB,\xA6,100,0][DD,4,0][SS,1,1][FF,3,0][TI,5,0][TS,6,0];X2("
                                 "DD)(SS);;TT(0);[KEY,0,2,0];;;"},
    };
    for (const Step& s : steps) {
        // A refused step must end the test here, because the expected texts of the following steps
        // assume that its change took place.
        ASSERT_EQ(Msg(Send(1, s.request)), "1") << s.what;
        EXPECT_EQ(Def(), s.def) << s.what;
    }
    // The file reads back into the same catalogue, which writes the same bytes.
    std::string before = Def();
    // Restarting empties the catalogue in memory while the file stays on disk, so what DEF_LoadAll
    // brings back can come only from the file. The text in before had to be read first, because
    // DEF_Write overwrites the file.
    EngineFresh("TSYS");
    ASSERT_EQ(DEF_LoadAll(), 1);
    ASSERT_EQ(DEF_Write(DB_Get(DB_Find("D1"))), 1);
    EXPECT_EQ(Def(), before);
}

TEST_F(Tables, DropTable) {
    ASSERT_EQ(Msg(Send(1, ReqCreateTable("T1", kBase))), "1");
    ASSERT_EQ(Msg(Send(1, ReqCreateIndex("X1", "T1", {"ID", "NAME"}))), "1");
    ASSERT_EQ(Msg(Send(1, ReqCreateIndex("U1", "T1", {"NAME"}, true))), "1");
    // Making T1 static creates its data and index files. Checking that they exist gives meaning to
    // the later check that the drop removed them.
    ASSERT_EQ(Msg(Send(1, ReqSetTable("T1"))), "1");
    ASSERT_TRUE(FileExists(DbFilePath("D1", "T1.dat")));
    ASSERT_TRUE(FileExists(DbFilePath("D1", "T1.idx")));
    // The one-letter name 'N' is answered with "does not exist" and not with the name rule, so
    // only creating statements check the length of a name.
    struct Case {
        int conn;
        std::string request;
        std::string expect;
    } cases[] = {
        {9, ReqDropTable("T1"), "(DROP TABLE) Conn_Id 9 not found\n"},
        {2, ReqDropTable("T1"), "(DROP TABLE) No database selected for Conn_Id 2\n"},
        {1, std::string(1, DBCMD_DropTable) + Cut(),
         "(DROP TABLE) table-name is missing\nSyntax error: <name> expected (unexpected end of "
         "squery)"},
        {1, ReqDropTable("NOPE"), "(DROP TABLE) Table 'NOPE' does not exist in database 'D1'"},
        {1, ReqDropTable("N"), "(DROP TABLE) Table 'N' does not exist in database 'D1'"},
    };
    for (const Case& c : cases) EXPECT_EQ(Msg(Send(c.conn, c.request)), c.expect);

    // The lower-case name finds T1. The drop must also take X1 and U1 out of the database-wide
    // index list, not only out of the table, or the names would stay occupied and point to a table
    // that is gone.
    ASSERT_EQ(Msg(Send(1, ReqDropTable("t1"))), "1");
    EXPECT_EQ(Table("T1"), nullptr);
    EXPECT_FALSE(FileExists(DbFilePath("D1", "T1.dat")));
    EXPECT_FALSE(FileExists(DbFilePath("D1", "T1.idx")));
    EXPECT_EQ(IDXARRAY_FindIndex(&Db()->indexes, "X1"), -1);
    EXPECT_EQ(IDXARRAY_FindIndex(&Db()->indexes, "U1"), -1);
    EXPECT_EQ(Def(), kBaseDef);
    // Its index names are free for other tables.
    EXPECT_EQ(Msg(Send(1, ReqCreateIndex("X1", "T0", {"NAME"}))), "1");
    EXPECT_EQ(Msg(Send(1, ReqCreateIndex("U1", "T0", {"ID"}, true))), "1");
}

// The check covers any transaction on the same database, whether it belongs to the connection that
// asks or to another one. Connection 3 shows the foreign case and connection 1 its own.
TEST_F(Tables, DropTableRefusedWhileAnyTransactionIsOpen) {
    ASSERT_TRUE(Connect(3, "D1").ok());
    ASSERT_TRUE(CreateDatabase(4, "D2").ok());
    // A transaction on another database does not matter.
    ASSERT_TRUE(Send(4, ReqBare(DBCMD_Begin)).ok());
    ASSERT_TRUE(Send(3, ReqBare(DBCMD_Begin)).ok());
    EXPECT_EQ(Msg(Send(1, ReqDropTable("T0"))), "(DROP TABLE) Not possible within active transaction");
    ASSERT_TRUE(Send(3, ReqBare(DBCMD_Abort)).ok());
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
    EXPECT_EQ(Msg(Send(1, ReqDropTable("T0"))), "(DROP TABLE) Not possible within active transaction");
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
    // Connection 4 still has its transaction open on D2 at this point, so this success also proves
    // that the check is limited to the table's own database.
    EXPECT_EQ(Msg(Send(1, ReqDropTable("T0"))), "1");
}

// Ordinary and unique indexes are created by separate statements whose texts differ in places, so
// most cases appear twice. A missing connection or database is reported with the tag (CREATE
// INDEX) for both, later errors carry the statement's own tag, and a missing attribute "does not
// exist" for one and is "not found" for the other.
TEST_F(Tables, CreateIndexRefusals) {
    ASSERT_EQ(Msg(Send(1, ReqCreateTable("FULL", kBase))), "1");
    // FULL has one row because a unique index can be created only on an empty table. An ordinary
    // index has no such condition.
    PutRow(Table("FULL"), 0, 1);
    auto body = [](bool unique) {
        return Request(unique ? DBCMD_CreateUniqueIndex : DBCMD_CreateIndex).Name("X9").Name("T0");
    };
    struct Case {
        const char* what;
        bool unique;
        int conn;
        std::string request;
        std::string expect;
    } cases[] = {
        {"no connection", false, 9, ReqCreateIndex("X9", "T0", {"ID"}),
         "(CREATE INDEX) Conn_Id 9 not found\n"},
        {"no connection", true, 9, ReqCreateIndex("X9", "T0", {"ID"}, true),
         "(CREATE INDEX) Conn_Id 9 not found\n"},
        {"no database", false, 2, ReqCreateIndex("X9", "T0", {"ID"}),
         "(CREATE INDEX) No database selected for Conn_Id 2\n"},
        {"no database", true, 2, ReqCreateIndex("X9", "T0", {"ID"}, true),
         "(CREATE INDEX) No database selected for Conn_Id 2\n"},
        {"cut index name", false, 1, std::string(1, DBCMD_CreateIndex) + Cut(),
         "(CREATE INDEX) index-name is missing\nSyntax error: <name> expected (unexpected end of "
         "squery)"},
        {"cut index name", true, 1, std::string(1, DBCMD_CreateUniqueIndex) + Cut(),
         "(CREATE UNIQUE INDEX) index-name is missing\nSyntax error: <name> expected (unexpected "
         "end of squery)"},
        {"short index name", false, 1, ReqCreateIndex("X", "T0", {"ID"}), Invalid("(CREATE INDEX)", "X", 2)},
        {"short index name", true, 1, ReqCreateIndex("X", "T0", {"ID"}, true),
         Invalid("(CREATE UNIQUE INDEX)", "X", 2)},
        {"cut table name", false, 1, Request(DBCMD_CreateIndex).Name("X9").Raw(Cut()),
         "(CREATE INDEX) table-name is missing\nSyntax error: <name> expected (unexpected end of "
         "squery)"},
        {"cut table name", true, 1, Request(DBCMD_CreateUniqueIndex).Name("X9").Raw(Cut()),
         "(CREATE UNIQUE INDEX) table-name is missing\nSyntax error: <name> expected (unexpected "
         "end of squery)"},
        {"no table", false, 1, ReqCreateIndex("X9", "NOPE", {"ID"}),
         "(CREATE INDEX) Table 'NOPE' does not exist"},
        {"no table", true, 1, ReqCreateIndex("X9", "NOPE", {"ID"}, true),
         "(CREATE UNIQUE INDEX) Table 'NOPE' does not exist"},
        {"name taken", false, 1, ReqCreateIndex("X0", "T0", {"NAME"}),
         "(CREATE INDEX) Index 'X0' already exists"},
        {"name taken", true, 1, ReqCreateIndex("X0", "T0", {"NAME"}, true),
         "(CREATE UNIQUE INDEX) Index 'X0' already exists"},
        {"table not empty", true, 1, ReqCreateIndex("X9", "FULL", {"ID"}, true),
         "(CREATE UNIQUE INDEX) Index 'X9' cannot be created because table 'FULL' is not empty"},
        {"no attribute", false, 1, ReqCreateIndex("X9", "T0", {"ID", "NOPE"}),
         "(CREATE INDEX) Attribute 'NOPE' does not exist in table 'T0'"},
        {"no attribute", true, 1, ReqCreateIndex("X9", "T0", {"NOPE"}, true),
         "(CREATE UNIQUE INDEX) Attribute 'NOPE' not found in table 'T0'"},
        {"other code", false, 1, body(false).Int(3).End(),
         "(CREATE INDEX) Syntax error: attrib-name is missing"},
        {"other code", true, 1, body(true).Int(3).End(),
         "(CREATE UNIQUE INDEX) Syntax error: attrib-name is missing"},
        {"cut attribute", false, 1, body(false).Raw(Cut()),
         "(CREATE INDEX) attrib-name is missing\nSyntax error: <name> expected (unexpected end of "
         "squery)"},
        {"cut attribute", true, 1, body(true).Raw(Cut()),
         "(CREATE UNIQUE INDEX) attrib-name is missing\nSyntax error: <name> expected (unexpected "
         "end of squery)"},
    };
    for (const Case& c : cases) {
        Reply r = Send(c.conn, c.request);
        EXPECT_EQ(Msg(r), c.expect) << c.what << (c.unique ? " (unique)" : "");
        // Index names live in a list for the whole database as well as in the table's own lists. A
        // name left in the former would make the corrected statement below fail with "already
        // exists".
        EXPECT_EQ(IDXARRAY_FindIndex(&Db()->indexes, "X9"), -1) << c.what << ": the name stays free";
        EXPECT_EQ(IDXARRAY_Count(&Table("T0")->store.indexes), 1) << c.what;
        EXPECT_EQ(IDXARRAY_Count(&Table("T0")->store.uindexes), 0) << c.what;
    }
    // The request for ID and NOPE names a good attribute before the missing one. The count must
    // still be 1, from X0 alone, or ID's sorted index would outlive its last user.
    EXPECT_EQ(Attr(Table("T0"), "ID")->index_count, 1);
    // After a refusal for a missing attribute the same statement, corrected, succeeds.
    EXPECT_EQ(Msg(Send(1, ReqCreateIndex("X9", "T0", {"ID", "NAME"}))), "1");
    EXPECT_EQ(Msg(Send(1, ReqCreateIndex("U9", "T0", {"NAME"}, true))), "1");
    // Ordinary and unique indexes share one set of names, so U9 is taken for both statements.
    EXPECT_EQ(Msg(Send(1, ReqCreateIndex("U9", "T0", {"ID"}))), "(CREATE INDEX) Index 'U9' already exists");
}

// A sorted index belongs to the attribute, not to the named index, and index_count says how many
// uses it has. The first use creates it, later ones only raise the count, and it is freed when the
// count returns to 0. For ID the count goes 1, 2, 1, 0 as X1 is created and then X0 and X1 are
// dropped.
TEST_F(Tables, OrdinaryIndexesShareOneSortedIndex) {
    ATTRIB* id = Attr(Table("T0"), "ID");
    ATTRIB* name = Attr(Table("T0"), "NAME");
    // The pointer is kept so that the later comparisons can tell the same sorted index from one
    // that was freed and built again.
    IDXSORT* shared = id->sortidx;
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(Msg(Send(1, ReqCreateIndex("X1", "T0", {"NAME", "ID"}))), "1");
    EXPECT_EQ(id->index_count, 2);
    EXPECT_EQ(id->sortidx, shared);
    EXPECT_EQ(name->index_count, 1);
    ASSERT_NE(name->sortidx, nullptr);
    EXPECT_EQ(name->sortidx->key_offset, name->offset);
    EXPECT_EQ(name->sortidx->key_type, DBTK_CHARACTER);

    ASSERT_EQ(Msg(Send(1, ReqDropIndex("X0"))), "1");
    EXPECT_EQ(id->index_count, 1);
    EXPECT_EQ(id->sortidx, shared);
    ASSERT_EQ(Msg(Send(1, ReqDropIndex("X1"))), "1");
    EXPECT_EQ(id->index_count, 0);
    EXPECT_EQ(id->sortidx, nullptr);
    EXPECT_EQ(name->sortidx, nullptr);

    // An attribute named twice counts twice; an empty list is an index too.
    ASSERT_EQ(Msg(Send(1, ReqCreateIndex("X2", "T0", {"ID", "ID"}))), "1");
    EXPECT_EQ(id->index_count, 2);
    ASSERT_EQ(Msg(Send(1, ReqCreateIndex("X3", "T0", {}))), "1");
    EXPECT_EQ(Def(), "T0(0);[ID,2,0][NAME,0,8,1];X2(ID)(ID)X3;;");
    // X2 names ID twice, so dropping it must lower the count twice, from 2 to 0. Lowering it once
    // would leave a sorted index with no index using it.
    ASSERT_EQ(Msg(Send(1, ReqDropIndex("X2"))), "1");
    EXPECT_EQ(id->index_count, 0);
    EXPECT_EQ(id->sortidx, nullptr);
    // Dropping the table afterwards frees nothing twice.
    ASSERT_EQ(Msg(Send(1, ReqCreateIndex("X4", "T0", {"NAME"}))), "1");
    ASSERT_EQ(Msg(Send(1, ReqDropTable("T0"))), "1");
}

// Creating an index on a table with rows must fill the sorted index from the store. Rows of the
// open transaction belong in it too, since otherwise they would be missing after the transaction
// ends. CREATE INDEX and DROP INDEX are accepted while a transaction is open, unlike DROP TABLE.
TEST_F(Tables, NewSortedIndexHoldsTheNewestRows) {
    TABLE* t = Table("T0");
    PutRow(t, 0, 5);
    PutRow(t, 0, 7);
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
    PutRow(t, 1, 6);  // inserted by the open transaction
    ASSERT_EQ(Msg(Send(1, ReqCreateIndex("X1", "T0", {"NAME"}))), "1");
    // NAME had no sorted index when the rows were put in, so all three entries must come from the
    // creation of X1.
    EXPECT_EQ(IDXSORT_Count(Attr(t, "NAME")->sortidx), 3);
    // X0 is the only index on ID, so dropping it frees the sorted index. The one searched below is
    // thus built by X2 and is not the one that PutRow kept up to date.
    ASSERT_EQ(Msg(Send(1, ReqDropIndex("X0"))), "1");
    ASSERT_EQ(Msg(Send(1, ReqCreateIndex("X2", "T0", {"ID"}))), "1");
    INTLIST rows;
    INTLIST_Init(&rows);
    int32_t key = 0;
    // A search for keys greater than 0 returns all three rows in key order. The rows went in as 5,
    // 7, 6 and must come out as 5, 6, 7.
    ASSERT_EQ(IDXSORT_Search(Attr(t, "ID")->sortidx, DBTK_GT, &key, &rows), 1);
    std::vector<int32_t> ids;
    for (int i = 0; i < rows.count; i++) {
        int32_t v;
        // The search yields row numbers, not data, so each number is turned into the row's address
        // before ID is copied out.
        memcpy(&v, STORE_Data(&t->store, rows.items[i]) + Attr(t, "ID")->offset, 4);
        ids.push_back(v);
    }
    INTLIST_Free(&rows);
    EXPECT_EQ(ids, (std::vector<int32_t>{5, 6, 7}));
}

// An ordinary and a unique index are both present, since one statement drops either kind and has
// to find out which list of the table holds the name. The name of a table is not accepted as that
// of an index.
TEST_F(Tables, DropIndex) {
    ASSERT_EQ(Msg(Send(1, ReqCreateIndex("U0", "T0", {"NAME"}, true))), "1");
    struct Case {
        int conn;
        std::string request;
        std::string expect;
    } cases[] = {
        {9, ReqDropIndex("X0"), "(DROP INDEX) Conn_Id 9 not found\n"},
        {2, ReqDropIndex("X0"), "(DROP INDEX) No database selected for Conn_Id 2\n"},
        {1, std::string(1, DBCMD_DropIndex) + Cut(),
         "(DROP INDEX) index-name is missing\nSyntax error: <name> expected (unexpected end of "
         "squery)"},
        {1, ReqDropIndex("NOPE"), "(DROP INDEX) Index 'NOPE' not found"},
        {1, ReqDropIndex("T0"), "(DROP INDEX) Index 'T0' not found"},
    };
    for (const Case& c : cases) EXPECT_EQ(Msg(Send(c.conn, c.request)), c.expect);
    EXPECT_EQ(Def(), "T0(0);[ID,2,0][NAME,0,8,1];X0(ID);U0(NAME);");

    ASSERT_EQ(Msg(Send(1, ReqDropIndex("u0"))), "1");
    EXPECT_EQ(IDXARRAY_Count(&Table("T0")->store.uindexes), 0);
    EXPECT_EQ(IDXARRAY_FindIndex(&Db()->indexes, "U0"), -1);
    ASSERT_EQ(Msg(Send(1, ReqDropIndex("X0"))), "1");
    EXPECT_EQ(IDXARRAY_Count(&Table("T0")->store.indexes), 0);
    // With both indexes gone, three semicolons remain: one closes the attributes and one each the
    // two empty index lists.
    EXPECT_EQ(Def(), "T0(0);[ID,2,0][NAME,0,8,1];;;");
    EXPECT_EQ(Msg(Send(1, ReqDropIndex("X0"))), "(DROP INDEX) Index 'X0' not found");

    // A name whose table holds no such index: refused, and the name stays removed.
    IDXARRAY_Add(&Db()->indexes, "GHOST", Table("T0"));
    // The entry exists only in the database's list, so the first look-up succeeds and the second,
    // in the table's own lists, fails. That explains why this text names the table while the one
    // for an unknown index does not.
    EXPECT_EQ(Msg(Send(1, ReqDropIndex("GHOST"))), "(DROP INDEX) Index 'GHOST' not found in table 'T0'");
    EXPECT_EQ(IDXARRAY_FindIndex(&Db()->indexes, "GHOST"), -1);
}

// Both statements make a table static, and the secure flag records which of them came last.
// Refused requests come first, while the table is still ordinary and has no files, so any side
// effect would show.
TEST_F(Tables, SetTableAndSetTableSecure) {
    TABLE* t = Table("T0");
    PutRow(t, 0, 5);
    struct Case {
        bool secure;
        int conn;
        std::string request;
        std::string expect;
    } cases[] = {
        {false, 9, ReqSetTable("T0"), "(SET TABLE) Conn_Id 9 not found\n"},
        {true, 9, ReqSetTable("T0", true), "(SET TABLE SECURE) Conn_Id 9 not found\n"},
        {false, 2, ReqSetTable("T0"), "(SET TABLE) No database selected for Conn_Id 2\n"},
        {true, 2, ReqSetTable("T0", true), "(SET TABLE SECURE) No database selected for Conn_Id 2\n"},
        {false, 1, std::string(1, DBCMD_SetTable) + Cut(),
         "(SET TABLE) table-name is missing\nSyntax error: <name> expected (unexpected end of "
         "squery)"},
        {true, 1, std::string(1, DBCMD_SetTableSecure) + Cut(),
         "(SET TABLE SECURE) table-name is missing\nSyntax error: <name> expected (unexpected end "
         "of squery)"},
        {false, 1, ReqSetTable("NOPE"), "(SET TABLE) Table 'NOPE' does not exist in database 'D1'"},
        {true, 1, ReqSetTable("NOPE", true),
         "(SET TABLE SECURE) Table 'NOPE' does not exist in database 'D1'"},
    };
    for (const Case& c : cases) EXPECT_EQ(Msg(Send(c.conn, c.request)), c.expect);
    EXPECT_EQ(t->is_static, '0');
    EXPECT_FALSE(FileExists(DbFilePath("D1", "T0.dat")));

    ASSERT_EQ(Msg(Send(1, ReqSetTable("T0", true))), "1");
    EXPECT_EQ(t->is_static, '1');
    EXPECT_EQ(t->secure, '1');
    // The rows are saved at once: header, row size, one row.
    std::string dat = ReadFile(DbFilePath("D1", "T0.dat"));
    // The six bytes are the two of "##" and four for the row size. With the 13-byte row of T0 the
    // file has 19 bytes.
    EXPECT_EQ(dat.size(), 6u + static_cast<size_t>(t->store.row_size));
    EXPECT_EQ(dat.substr(0, 2), "##");
    EXPECT_TRUE(FileExists(DbFilePath("D1", "T0.idx")));

    // SET TABLE on a secure table takes only the secure flag back. The table stays static and does
    // not become an ordinary one again.
    ASSERT_EQ(Msg(Send(1, ReqSetTable("T0"))), "1");
    EXPECT_EQ(t->is_static, '1');
    EXPECT_EQ(t->secure, '0');
    // Neither statement looks at transactions.
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
    EXPECT_EQ(Msg(Send(1, ReqSetTable("T0", true))), "1");
}

// The files are saved before the kind is changed, so a failed save leaves nothing to undo. Both
// statements run against the same obstacle, and the text in brackets is the system's message for a
// path that already exists.
TEST_F(Tables, SetTableIsRefusedWhenTheSaveFails) {
    // A directory where the data file's temporary must go: the save fails,
    // and the statement with it; the kind and the definition file stay.
    ASSERT_EQ(mkdir((DbFilePath("D1", "T0.dat") + ".tmp").c_str(), 0755), 0);
    const std::string def = Def();
    for (bool secure : {false, true}) {
        EXPECT_EQ(Msg(Send(1, ReqSetTable("T0", secure))),
                  std::string(secure ? "(SET TABLE SECURE)" : "(SET TABLE)") +
                      " Could not save table 'T0'\n  (File exists)");
        EXPECT_EQ(Table("T0")->is_static, '0');
        EXPECT_EQ(Table("T0")->secure, '0');
        EXPECT_EQ(Def(), def);
        EXPECT_FALSE(FileExists(DbFilePath("D1", "T0.dat")));
    }
}

TEST_F(Tables, DefinitionFileFailures) {
    // The index must be created before the definition file is blocked, because it is needed later
    // for the drops that fail. It covers NAME without raising index_count, which counts ordinary
    // indexes only, so the count of 1 expected further down comes from the failed X1.
    ASSERT_EQ(Msg(Send(1, ReqCreateIndex("U0", "T0", {"NAME"}, true))), "1");
    BlockDefinitionFile();
    TABLE* t = Table("T0");
    ATTRIB* name = Attr(t, "NAME");

    EXPECT_EQ(Msg(Send(1, ReqCreateTable("T1", kBase))),
              "(CREATE TABLE) Database file could not be generated\n");
    EXPECT_EQ(Table("T1"), nullptr);

    EXPECT_EQ(Msg(Send(1, ReqCreateIndex("X1", "T0", {"NAME"}))),
              "(CREATE INDEX) Database file could not be generated\n");
    // The name must leave both lists, the database's and the table's. If it stayed in one, a
    // second attempt or a later drop would find half an index.
    EXPECT_EQ(IDXARRAY_FindIndex(&Db()->indexes, "X1"), -1);
    EXPECT_EQ(IDXARRAY_FindIndex(&t->store.indexes, "X1"), -1);
    // The raised count and the sorted index stay.
    EXPECT_EQ(name->index_count, 1);
    EXPECT_NE(name->sortidx, nullptr);

    EXPECT_EQ(Msg(Send(1, ReqCreateIndex("U1", "T0", {"ID"}, true))),
              "(CREATE UNIQUE INDEX) Database file could not be generated\n");
    EXPECT_EQ(IDXARRAY_FindIndex(&Db()->indexes, "U1"), -1);
    EXPECT_EQ(IDXARRAY_FindIndex(&t->store.uindexes, "U1"), -1);

    // The kind stays as the definition file has it (the table's files,
    // saved first, fit the old kind as well).
    EXPECT_EQ(Msg(Send(1, ReqSetTable("T0"))), "(SET TABLE) Database file could not be generated\n");
    EXPECT_EQ(t->is_static, '0');
    EXPECT_EQ(Msg(Send(1, ReqSetTable("T0", true))),
              "(SET TABLE SECURE) Database file could not be generated\n");
    EXPECT_EQ(t->is_static, '0');
    EXPECT_EQ(t->secure, '0');

    // A drop leaves the catalogue as the file has it: the index, the table.
    EXPECT_EQ(Msg(Send(1, ReqDropIndex("U0"))),
              "(DROP INDEX) Database file could not be generated (please restart database)!\n");
    EXPECT_GE(IDXARRAY_FindIndex(&t->store.uindexes, "U0"), 0);
    EXPECT_GE(IDXARRAY_FindIndex(&Db()->indexes, "U0"), 0);
    // The ordinary index is tested as well as the unique one because its drop also has to leave
    // the attribute's count and sorted index alone.
    EXPECT_EQ(Msg(Send(1, ReqDropIndex("X0"))),
              "(DROP INDEX) Database file could not be generated (please restart database)!\n");
    EXPECT_EQ(Attr(t, "ID")->index_count, 1);
    EXPECT_NE(Attr(t, "ID")->sortidx, nullptr);

    EXPECT_EQ(Msg(Send(1, ReqDropTable("T0"))),
              "(DROP TABLE) Database file could not be generated (please restart database)!\n");
    // The pointer itself is compared, so the table must be the same object and not one built again
    // after the failure.
    EXPECT_EQ(Table("T0"), t);
    EXPECT_GE(IDXARRAY_FindIndex(&Db()->indexes, "X0"), 0);

    // Once the file can be written, each goes as it should.
    std::remove(DefPath("D1").c_str());
    // NAME still has the count and the sorted index left by the failed X1. Dropping the table must
    // free them although no index refers to them.
    ASSERT_EQ(Msg(Send(1, ReqDropIndex("U0"))), "1");
    ASSERT_EQ(Msg(Send(1, ReqDropTable("T0"))), "1");
    EXPECT_EQ(Table("T0"), nullptr);
    EXPECT_EQ(IDXARRAY_FindIndex(&Db()->indexes, "X0"), -1);
    // A database without tables has an empty definition file.
    EXPECT_EQ(Def(), "");
}

// A redo log describes changes to the tables as they were defined when it was written. Saving the
// rows and removing the log before a definition changes keeps old entries from being applied to a
// different layout.
TEST_F(Tables, DefinitionChangeSavesAndClearsWaitingRedoLog) {
    TABLE* t = Table("T0");
    ASSERT_EQ(Msg(Send(1, ReqSetTable("T0", true))), "1");
    // A static table without rows still gets a file with the six bytes of header and row size. The
    // rows put in next are in memory only, so this size shows whether a save has taken place.
    ASSERT_EQ(ReadFile(DbFilePath("D1", "T0.dat")).size(), 6u);
    PutRow(t, 0, 5);
    PutRow(t, 0, 6);
    // With the 13-byte row this is 6 + 2 * 13 = 32 bytes, clearly different from the 6 bytes of
    // the empty table and the 2 bytes of the spoiled file.
    const size_t saved = 6u + 2u * static_cast<size_t>(t->store.row_size);

    // Without a redo log nothing is saved by a definition change.
    ASSERT_EQ(Msg(Send(1, ReqCreateTable("T1", kBase))), "1");
    EXPECT_EQ(ReadFile(DbFilePath("D1", "T0.dat")).size(), 6u);

    // Each statement that changes definitions saves first when a log waits.
    struct Step {
        // The steps depend on their order: T2 and X1 must be created before they are dropped, and
        // U1 needs T1 to be empty. Most of them do not concern T0, yet its file must be saved,
        // since the save covers the database and not just the table named.
        const char* what;
        std::string request;
    } steps[] = {
        {"create table", ReqCreateTable("T2", kBase)},
        {"drop table", ReqDropTable("T2")},
        {"create index", ReqCreateIndex("X1", "T0", {"NAME"})},
        {"create unique index", ReqCreateIndex("U1", "T1", {"NAME"}, true)},
        {"drop index", ReqDropIndex("X1")},
        {"set table", ReqSetTable("T1")},
        {"set table secure", ReqSetTable("T1", true)},
    };
    for (const Step& s : steps) {
        WriteFile(DbFilePath("D1", "T0.dat"), "##");  // spoiled, so the save shows
        // The length is given because the text contains zero bytes, at which a plain C string
        // would end. The literal is in two parts because E is a hexadecimal digit and would
        // otherwise be read as part of the escape before it.
        WriteFile(DbFilePath("D1", "redo.log"), std::string("\x05\x00\x00\x00"
                                                            "E....",
                                                            9));
        ASSERT_EQ(Msg(Send(1, s.request)), "1") << s.what;
        EXPECT_FALSE(FileExists(DbFilePath("D1", "redo.log"))) << s.what;
        EXPECT_EQ(ReadFile(DbFilePath("D1", "T0.dat")).size(), saved) << s.what;
    }

    // When the save fails the change is refused and the log stays.
    ASSERT_EQ(mkdir((DbFilePath("D1", "T0.dat") + ".tmp").c_str(), 0755), 0);
    // The content does not matter here, because the save fails before the change and the log only
    // has to survive. Removing it would lose changes that are not yet in the table files.
    WriteFile(DbFilePath("D1", "redo.log"), "log");
    std::string def = Def();
    EXPECT_EQ(
        Msg(Send(1, ReqCreateIndex("X2", "T0", {"NAME"}))),
        "(CREATE INDEX) Database could not be saved before the change (redo-log kept)\n  (File exists)");
    EXPECT_EQ(IDXARRAY_FindIndex(&Db()->indexes, "X2"), -1);
    EXPECT_TRUE(FileExists(DbFilePath("D1", "redo.log")));
    EXPECT_EQ(Def(), def);
}
