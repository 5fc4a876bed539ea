// Table data and index files: byte-exact files, loading both file forms,
// damaged index files (warning and rebuild), the committed image saved while
// a transaction is open, failed writes that keep the old files, and the save
// of all databases.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/engine_fixture.h"
#include "engine/support/forkchild.h"
#include "engine/support/requests.h"

using namespace tarvel_test;

namespace {

// Table T1 (AA CHARACTER(3), BB INTEGER): AA at 0 (4 bytes), BB at 4; rows of 8 bytes.
std::string Row(const char* a, int32_t b) {
    std::string r(4, ' ');
    memcpy(&r[0], a, strnlen(a, 3));
    r[3] = '\0';
    return r + Le32(b);
}

struct TableFiles : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(CreateDatabase(1, "DB1").ok());
        ASSERT_TRUE(Send(1, ReqCreateTable("T1", {{"AA", DBTK_CHARACTER, 3}, {"BB", DBTK_INTEGER}})).ok());
    }

    TABLE* Table(const char* name = "T1", const char* db = "DB1") { return FindTable(Db(db), name); }
    ATTRIB* Attrib(const char* name, TABLE* t) { return FindAttrib(t, name); }
    // A row entered as INSERT enters it: store, unique and attribute indexes.
    int32_t AddRow(TABLE* t, int32_t ts, const std::string& bytes) {
        ROWSLOT* s = STORE_NewRow(&t->store, ts);
        memcpy(STORE_SlotData(&t->store, s), bytes.data(), bytes.size());
        int32_t id = STORE_IdOf(&t->store, s);
        UIDX_AddRow(&t->store, s);
        Insert_RowAttribIdxs(t, &t->store.slots[id], nullptr, 0);
        return id;
    }
    // Row bytes visible at ts, in chain order.
    std::vector<std::string> Rows(TABLE* t, int32_t ts) {
        std::vector<std::string> out;
        STORE_SetCursor(&t->store, t->store.head);
        while (ROWSLOT* s = STORE_Next(&t->store, ts))
            out.emplace_back(STORE_SlotData(&t->store, s), size_t(t->store.row_size));
        return out;
    }
    // The ids of an attribute index in index order, as row bytes.
    std::vector<std::string> IndexRows(TABLE* t, const char* attrib) {
        std::vector<std::string> out;
        const IDXSORT* x = Attrib(attrib, t)->sortidx;
        for (int32_t b = 0; b < x->count; b++)
            for (int32_t j = 1; j <= x->blocks[b][0]; j++)
                out.emplace_back(STORE_Data(&t->store, x->blocks[b][j]), size_t(t->store.row_size));
        return out;
    }
    // Start of a new process: the catalogue from the definition files, then CONNECT loads.
    void Restart() {
        EngineFresh("TSYS");
        ASSERT_EQ(DEF_LoadAll(), 1) << g_msgs;
    }
};

TEST_F(TableFiles, SavedFilesAreByteExact) {
    ASSERT_TRUE(Send(1, ReqCreateIndex("XB", "T1", {"BB"})).ok());
    ASSERT_TRUE(Send(1, ReqSetTable("T1")).ok());
    TABLE* t = Table();
    AddRow(t, 0, Row("x", 5));
    AddRow(t, 0, Row("y", 3));
    AddRow(t, 0, Row("z", 9));
    ASSERT_EQ(TABLE_SaveData(Db(), t), 1) << g_msgs;

    // Rows newest first: z, y, x get save numbers 0, 1, 2.
    EXPECT_EQ(Hex(ReadFile(DbFilePath("DB1", "T1.dat"))),
              "2323"
              "08000000"
              "7a202000"
              "09000000"
              "79202000"
              "03000000"
              "78202000"
              "05000000");
    // Section of B in key order 3 (y=1), 5 (x=2), 9 (z=0).
    EXPECT_EQ(Hex(ReadFile(DbFilePath("DB1", "T1.idx"))),
              "2323"
              "03000000"
              "23"
              "04000000"
              "42420000"
              "01000000"
              "02000000"
              "00000000");
    EXPECT_FALSE(FileExists(DbFilePath("DB1", "T1.dat.tmp")));
    EXPECT_FALSE(FileExists(DbFilePath("DB1", "T1.idx.tmp")));
}

TEST_F(TableFiles, EmptyTableFiles) {
    ASSERT_TRUE(Send(1, ReqCreateIndex("XB", "T1", {"BB"})).ok());
    ASSERT_TRUE(Send(1, ReqCreateIndex("XAB", "T1", {"AA", "BB"})).ok());
    ASSERT_TRUE(Send(1, ReqSetTable("T1")).ok());
    EXPECT_EQ(Hex(ReadFile(DbFilePath("DB1", "T1.dat"))), "232308000000");
    // 6 bytes and 9 per indexed attribute, in attribute order (A before B).
    EXPECT_EQ(Hex(ReadFile(DbFilePath("DB1", "T1.idx"))),
              "232300000000"
              "230400000041410000"
              "230400000042420000");
    Restart();
    ASSERT_TRUE(Connect(1, "DB1").ok());
    EXPECT_TRUE(Rows(Table(), 0).empty());
    EXPECT_EQ(Attrib("BB", Table())->sortidx->count, 0);
}

TEST_F(TableFiles, UnindexedTableWritesNoIndexFileAndDropsAStaleOne) {
    ASSERT_TRUE(Send(1, ReqSetTable("T1")).ok());
    WriteFile(DbFilePath("DB1", "T1.idx"), "##stale");
    AddRow(Table(), 0, Row("x", 1));
    ASSERT_EQ(TABLE_SaveData(Db(), Table()), 1);
    EXPECT_EQ(ReadFile(DbFilePath("DB1", "T1.dat")).size(), 6u + 8u);
    EXPECT_FALSE(FileExists(DbFilePath("DB1", "T1.idx")));
}

TEST_F(TableFiles, ReloadReversesRowsAndKeepsIndexOrder) {
    ASSERT_TRUE(Send(1, ReqCreateIndex("XB", "T1", {"BB"})).ok());
    ASSERT_TRUE(Send(1, ReqCreateIndex("UA", "T1", {"AA"}, true)).ok());
    ASSERT_TRUE(Send(1, ReqSetTable("T1")).ok());
    const std::vector<std::string> in = {Row("a", 40), Row("b", 10), Row("c", 30), Row("d", 20)};
    for (const auto& r : in) AddRow(Table(), 0, r);
    std::vector<std::string> before = Rows(Table(), 0);
    std::vector<std::string> index_before = IndexRows(Table(), "BB");
    ASSERT_EQ(TABLE_SaveData(Db(), Table()), 1);
    std::string first_file = ReadFile(DbFilePath("DB1", "T1.dat"));

    Restart();
    ASSERT_TRUE(Connect(1, "DB1").ok()) << g_msgs;
    TABLE* t = Table();
    EXPECT_EQ(t->loaded, '1');
    std::vector<std::string> after = Rows(t, 0);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(std::vector<std::string>(after.rbegin(), after.rend()), before);
    EXPECT_EQ(IndexRows(t, "BB"), index_before);
    EXPECT_EQ(g_msgs, "");
    // The unique index was filled too: every key is found.
    for (const auto& r : in) EXPECT_GE(Find_UniqueRow(&t->store, Attrib("AA", t), r.data()), 0);

    // Saving again writes the rows in the reverse order of the previous file.
    ASSERT_EQ(TABLE_SaveData(Db(), t), 1);
    std::string second_file = ReadFile(DbFilePath("DB1", "T1.dat"));
    std::string reversed = first_file.substr(0, 6);
    for (size_t k = 4; k-- > 0;) reversed += first_file.substr(6 + 8 * k, 8);
    EXPECT_EQ(Hex(second_file), Hex(reversed));
}

TEST_F(TableFiles, LegacyHeaderlessFileLoadsEveryWholeRow) {
    ASSERT_TRUE(Send(1, ReqCreateIndex("XB", "T1", {"BB"})).ok());
    ASSERT_TRUE(Send(1, ReqSetTable("T1")).ok());
    // Two rows without a header, then half a row cut off.
    WriteFile(DbFilePath("DB1", "T1.dat"), Row("p", 7) + Row("q", 2) + Row("r", 1).substr(0, 5));
    Restart();
    ASSERT_TRUE(Connect(1, "DB1").ok()) << g_msgs;
    TABLE* t = Table();
    EXPECT_EQ(Rows(t, 0), (std::vector<std::string>{Row("q", 2), Row("p", 7)}));
    EXPECT_EQ(IndexRows(t, "BB"), (std::vector<std::string>{Row("q", 2), Row("p", 7)}));
}

TEST_F(TableFiles, CutLastRowOfFramedFileIsDropped) {
    ASSERT_TRUE(Send(1, ReqSetTable("T1")).ok());
    WriteFile(DbFilePath("DB1", "T1.dat"), "##" + Le32(8) + Row("p", 7) + Row("q", 2).substr(0, 3));
    Restart();
    ASSERT_TRUE(Connect(1, "DB1").ok()) << g_msgs;
    EXPECT_EQ(Rows(Table(), 0), (std::vector<std::string>{Row("p", 7)}));
}

// Every damage of the index file gives its warning and a rebuild that holds
// each row exactly once in key order, for every indexed attribute.
TEST_F(TableFiles, DamagedIndexFileIsRebuilt) {
    ASSERT_TRUE(Send(1, ReqCreateIndex("XA", "T1", {"AA"})).ok());
    ASSERT_TRUE(Send(1, ReqCreateIndex("XB", "T1", {"BB"})).ok());
    ASSERT_TRUE(Send(1, ReqSetTable("T1")).ok());
    for (int i = 0; i < 5; i++) AddRow(Table(), 0, Row(std::string(1, char('a' + i)).c_str(), (i * 7) % 5));
    ASSERT_EQ(TABLE_SaveData(Db(), Table()), 1);
    const std::string good = ReadFile(DbFilePath("DB1", "T1.idx"));
    ASSERT_EQ(good.size(), 6u + 2 * (9 + 5 * 4));
    const std::string path = DbFilePath("DB1", "T1.idx");
    const size_t secB = 6 + 9 + 20;  // start of B's section

    struct Case {
        const char* what;
        std::string bytes;
        std::string warning;  // "" = none
    };
    std::string dup = good;
    memcpy(&dup[secB + 9 + 4], &good[secB + 9], 4);  // B's second id repeats its first
    std::string range = good;
    memcpy(&range[6 + 9], Le32(5).data(), 4);
    std::string big = good;
    memcpy(&big[secB + 1], Le32(200).data(), 4);
    std::string order = good;  // B's first two ids exchanged: their keys differ
    memcpy(&order[secB + 9], &good[secB + 9 + 4], 4);
    memcpy(&order[secB + 9 + 4], &good[secB + 9], 4);
    std::string wrongname = good;
    wrongname[secB + 5] = 'Q';
    const std::vector<Case> cases = {
        {"missing", "", ""},
        {"no header", "#", "Index-file '" + path + "' unexpected end of file (##-header missing)!"},
        {"no count", "##\x05", "Index-file '" + path + "' unexpected end of file (row-size missing)!"},
        {"count differs", "##" + Le32(4) + good.substr(6),
         "Index-file '" + path + "' does not fit its data file!"},
        {"no section mark", good.substr(0, secB) + "x", "(#-header missing)"},
        {"no name size", good.substr(0, secB + 3), "(name-size missing)"},
        {"huge name size", big, "invalid name-size (200)"},
        {"name cut", good.substr(0, secB + 7), ""},
        {"other attribute", wrongname, "index for attrib 'BB' expected (found 'QB')"},
        {"ids cut", good.substr(0, good.size() - 2), "unexpected end of file reading index 'BB'"},
        {"id out of range", range, "invalid row number in index 'AA'"},
        {"id twice", dup, "invalid row number in index 'BB'"},
        {"ids out of key order", order, "Index-file '" + path + "' index 'BB' is not in key order!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        if (std::string(c.what) == "missing")
            unlink(path.c_str());
        else
            WriteFile(path, c.bytes);
        g_msgs.clear();
        ASSERT_TRUE(Connect(1, "DB1").ok()) << g_msgs;
        if (c.warning.empty())
            EXPECT_EQ(g_msgs, "");
        else
            EXPECT_NE(g_msgs.find(c.warning), std::string::npos) << g_msgs;
        TABLE* t = Table();
        for (const char* attr : {"AA", "BB"}) {
            std::vector<std::string> idx = IndexRows(t, attr);
            ASSERT_EQ(idx.size(), 5u) << attr;
            const ATTRIB* a = Attrib(attr, t);
            for (size_t k = 1; k < idx.size(); k++)
                EXPECT_LE(CmpData(a->type, idx[k - 1].data() + a->offset, idx[k].data() + a->offset), 0)
                    << attr;
            std::vector<std::string> sorted_rows = idx;
            std::sort(sorted_rows.begin(), sorted_rows.end());
            EXPECT_EQ(std::unique(sorted_rows.begin(), sorted_rows.end()), sorted_rows.end()) << attr;
        }
        ASSERT_TRUE(Disconnect(1).status == DBRS_Disconnected);
        WriteFile(path, good);
    }
}

TEST_F(TableFiles, AttributeNameIsPaddedToFourBytesAndMatches) {
    ASSERT_TRUE(Send(1, ReqCreateTable("T2", {{"AB", DBTK_SMALLINT}, {"LONGNAME", DBTK_INTEGER}})).ok());
    ASSERT_TRUE(Send(1, ReqCreateIndex("X1", "T2", {"AB"})).ok());
    ASSERT_TRUE(Send(1, ReqCreateIndex("X2", "T2", {"LONGNAME"})).ok());
    ASSERT_TRUE(Send(1, ReqSetTable("T2")).ok());
    EXPECT_EQ(Hex(ReadFile(DbFilePath("DB1", "T2.idx"))),
              "232300000000"
              "23040000004142"
              "0000"
              "2304000000" +
                  Hex(std::string("LONG")));
    Restart();
    ASSERT_TRUE(Connect(1, "DB1").ok());
    EXPECT_EQ(g_msgs, "");
}

TEST_F(TableFiles, DataFileRefusals) {
    ASSERT_TRUE(Send(1, ReqSetTable("T1")).ok());
    const std::string dat = DbFilePath("DB1", "T1.dat");
    struct Case {
        const char* what;
        std::string bytes;  // "<dir>" makes the data file a directory
        int result;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"other row size", "##" + Le32(12), 0, "Data-file '" + dat + "' different row size for table 'T1'!"},
        {"row size cut", "##" + Le32(8).substr(0, 2), 0,
         "Data-file '" + dat + "' unexpected end of file (row-size missing)!"},
        {"cannot be read", "<dir>", 0, "Data-file '" + dat + "' could not be opened!"},
        {"does not exist", "<none>", 1, "Data-file '" + dat + "' could not be opened!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        unlink(dat.c_str());
        rmdir(dat.c_str());
        if (c.bytes == "<dir>")
            mkdir(dat.c_str(), 0700);
        else if (c.bytes != "<none>")
            WriteFile(dat, c.bytes);
        g_msgs.clear();
        TABLE* t = Table();
        EXPECT_EQ(TABLE_LoadData(Db(), t), c.result);
        EXPECT_NE(g_msgs.find(c.warning), std::string::npos) << g_msgs;
        EXPECT_EQ(t->store.head, -1);
    }
    rmdir(dat.c_str());
}

TEST_F(TableFiles, NotLoadedOrNotStaticTablesAreNotWritten) {
    ASSERT_TRUE(Send(1, ReqSetTable("T1")).ok());
    AddRow(Table(), 0, Row("a", 1));
    ASSERT_EQ(TABLE_SaveData(Db(), Table()), 1);
    const std::string saved = ReadFile(DbFilePath("DB1", "T1.dat"));
    // After a restart the table is known but not loaded: saves leave its file.
    Restart();
    EXPECT_EQ(Table()->loaded, '0');
    EXPECT_EQ(TABLE_SaveData(Db(), Table()), 1);
    EXPECT_EQ(DB_SaveAll(), 1);
    EXPECT_EQ(ReadFile(DbFilePath("DB1", "T1.dat")), saved);
}

// Saving while a transaction is open writes what is committed; an ABORT and a
// reload then show nothing of the transaction.
TEST_F(TableFiles, SaveDuringOpenTransactionWritesCommittedImage) {
    ASSERT_TRUE(Send(1, ReqCreateIndex("XB", "T1", {"BB"})).ok());
    ASSERT_TRUE(Send(1, ReqSetTable("T1")).ok());
    TABLE* t = Table();
    int32_t keep = AddRow(t, 0, Row("k", 1));
    int32_t upd = AddRow(t, 0, Row("u", 2));
    int32_t del = AddRow(t, 0, Row("d", 3));
    ASSERT_EQ(TABLE_SaveData(Db(), t), 1);
    ASSERT_TRUE(FileExists(DbFilePath("DB1", "T1.idx")));
    const std::vector<std::string> committed = Rows(t, 0);

    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
    CONNECTION* c = CONN_Get(CONN_Find(1));
    const int32_t T = c->timestamp;
    // An insert, an update and a delete under T, with their index upkeep.
    AddRow(t, T, Row("n", 9));
    c->ins_tables[c->ins_count++] = t;
    Delete_RowAttribIdxs(t, &t->store.slots[upd], nullptr, 0);
    ROWSLOT* x = STORE_Change(&t->store, upd, T);
    memcpy(STORE_SlotData(&t->store, x), Row("u", 8).data(), 8);
    Insert_RowAttribIdxs(t, x, nullptr, 0);
    Delete_RowAttribIdxs(t, &t->store.slots[del], nullptr, 0);
    t->store.slots[del].delete_ts = T;
    c->upd_tables[c->upd_count++] = t;
    (void)keep;

    ASSERT_EQ(TABLE_SaveData(Db(), t), 1) << g_msgs;
    std::string file = ReadFile(DbFilePath("DB1", "T1.dat"));
    std::string expect = "##" + Le32(8);
    for (const auto& r : committed) expect += r;
    EXPECT_EQ(Hex(file), Hex(expect));
    // The indexes hold uncommitted versions: no index file stands beside the data.
    EXPECT_FALSE(FileExists(DbFilePath("DB1", "T1.idx")));

    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Abort)).ok());
    Restart();
    ASSERT_TRUE(Connect(1, "DB1").ok());
    std::vector<std::string> loaded = Rows(Table(), 0);
    EXPECT_EQ(std::vector<std::string>(loaded.rbegin(), loaded.rend()), committed);
    EXPECT_EQ(IndexRows(Table(), "BB"), (std::vector<std::string>{Row("k", 1), Row("u", 2), Row("d", 3)}));
}

// A write that fails part-way (the file size limit) or a temporary that
// cannot be made (a directory in its place, or a read-only directory) leaves
// the old files whole and reports the failure.
TEST_F(TableFiles, FailedWriteKeepsOldFiles) {
    ASSERT_TRUE(Send(1, ReqCreateIndex("XB", "T1", {"BB"})).ok());
    ASSERT_TRUE(Send(1, ReqSetTable("T1")).ok());
    AddRow(Table(), 0, Row("a", 1));
    ASSERT_EQ(TABLE_SaveData(Db(), Table()), 1);
    const std::string dat = DbFilePath("DB1", "T1.dat"), idx = DbFilePath("DB1", "T1.idx");
    const std::string old_dat = ReadFile(dat), old_idx = ReadFile(idx);
    for (int i = 0; i < 2000; i++) AddRow(Table(), 0, Row("b", i));

    enum How { kLimit, kBlockedTemp, kReadOnlyDir };
    for (How how : {kLimit, kBlockedTemp, kReadOnlyDir}) {
        SCOPED_TRACE(int(how));
        if (how == kReadOnlyDir && geteuid() == 0) continue;  // root writes anyway
        g_msgs.clear();
        {
            std::optional<FileSizeLimit> limit;
            if (how == kLimit) {
                limit.emplace(1000);
            } else if (how == kBlockedTemp) {
                mkdir((dat + ".tmp").c_str(), 0700);
            } else {
                chmod(DbDirPath("DB1").c_str(), 0555);
            }
            EXPECT_EQ(TABLE_SaveData(Db(), Table()), 0);
        }
        rmdir((dat + ".tmp").c_str());
        chmod(DbDirPath("DB1").c_str(), 0755);
        EXPECT_NE(g_msgs.find("(TARVEL) Data-file '" + dat + "' could not be created!"), std::string::npos)
            << g_msgs;
        EXPECT_EQ(ReadFile(dat), old_dat);
        EXPECT_EQ(ReadFile(idx), old_idx);
        EXPECT_FALSE(FileExists(dat + ".tmp"));
    }
}

TEST_F(TableFiles, SaveAllGoesOnAfterAFailureAndKeepsThatRedoLog) {
    ASSERT_TRUE(Send(1, ReqSetTable("T1")).ok());
    ASSERT_TRUE(CreateDatabase(2, "DB2").ok());
    ASSERT_TRUE(Send(2, ReqCreateTable("T2", {{"AA", DBTK_CHARACTER, 3}, {"BB", DBTK_INTEGER}})).ok());
    ASSERT_TRUE(Send(2, ReqSetTable("T2")).ok());
    AddRow(Table("T1", "DB1"), 0, Row("a", 1));
    AddRow(Table("T2", "DB2"), 0, Row("b", 2));
    WriteFile(DbFilePath("DB1", "redo.log"), Le32(1) + "E");
    WriteFile(DbFilePath("DB2", "redo.log"), Le32(1) + "E");
    mkdir((DbFilePath("DB1", "T1.dat") + ".tmp").c_str(), 0700);  // DB1's save fails

    EXPECT_EQ(DB_SaveAll(), 0);
    rmdir((DbFilePath("DB1", "T1.dat") + ".tmp").c_str());
    EXPECT_EQ(ReadFile(DbFilePath("DB1", "T1.dat")), "##" + Le32(8));  // from SET TABLE, unchanged
    EXPECT_TRUE(FileExists(DbFilePath("DB1", "redo.log")));
    EXPECT_EQ(ReadFile(DbFilePath("DB2", "T2.dat")), "##" + Le32(8) + Row("b", 2));
    EXPECT_FALSE(FileExists(DbFilePath("DB2", "redo.log")));

    // Both save now; the redo logs are gone.
    EXPECT_EQ(DB_SaveAll(), 1);
    EXPECT_FALSE(FileExists(DbFilePath("DB1", "redo.log")));
    EXPECT_EQ(DB_SaveTables(Db("DB2")), 1);
}

TEST_F(TableFiles, DatabaseWithoutDirectory) {
    // A database whose directory is gone: SAVE of its loaded static table fails,
    // while a database with nothing to save is no failure.
    ASSERT_TRUE(Send(1, ReqSetTable("T1")).ok());
    DIR_DeleteTree(DbDirPath("DB1").c_str());
    ASSERT_FALSE(DIR_Exists(DbDirPath("DB1").c_str()));
    const std::string why = "(TARVEL) Database-directory '" + DbDirPath("DB1") +
                            "' could not be read!\n  (No such file or directory)\n";
    g_msgs.clear();
    EXPECT_EQ(DB_SaveTables(Db()), 0);
    EXPECT_EQ(g_msgs, why);
    g_msgs.clear();
    // The save of all names the database it could not save.
    EXPECT_EQ(DB_SaveAll(), 0);
    EXPECT_EQ(g_msgs, why + "(TARVEL) Database 'DB1' could not be saved\n");
    Table()->is_static = '0';
    g_msgs.clear();
    EXPECT_EQ(DB_SaveAll(), 1);
    EXPECT_EQ(g_msgs, "");
}

// A program that ends through exit saves its loaded static tables and
// deletes the redo log, through the exit handler.
TEST_F(TableFiles, ExitSavesStaticTablesAndDeletesRedoLog) {
    ASSERT_TRUE(Send(1, ReqSetTable("T1", true)).ok());
    WriteFile(DbFilePath("DB1", "redo.log"), Le32(1) + "E");
    // A child made by fork() owns none of its parent's databases: here the
    // parent gives DB1 up and the child takes it.
    DBLOCK_Release("DB1", 0);
    ChildResult r = RunInChild([&] {
        MSG_SetOutputFunc(nullptr);
        ASSERT_EQ(DBLOCK_Take("DB1"), DBLOCK_TAKEN);
        EXIT_RegisterHandlers();
        AddRow(Table(), 0, Row("e", 77));
        exit(0);
    });
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(ReadFile(DbFilePath("DB1", "T1.dat")), "##" + Le32(8) + Row("e", 77));
    EXPECT_FALSE(FileExists(DbFilePath("DB1", "redo.log")));
}

TEST_F(TableFiles, ExitPathSavesThroughHook) {
    EXPECT_EQ(DB_SaveAllHook, &DB_SaveAll);
    EXPECT_TRUE(FILE_Exists(DefPath("DB1").c_str()));
    EXPECT_FALSE(FILE_Exists(DbDirPath("DB1").c_str()));
    EXPECT_TRUE(DIR_Exists(DbDirPath("DB1").c_str()));
    EXPECT_FALSE(DIR_Exists(DefPath("DB1").c_str()));
}

}  // namespace
