// CONNECT, DISCONNECT, CREATE DATABASE, DROP DATABASE and SET DATABASE driven
// through process_sql: replies and error texts, slot limits and compaction,
// files on disk, and the undo of an open transaction.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

class Databases : public ::testing::Test {
   protected:
    void SetUp() override { EngineFresh("TSYS"); }
    void TearDown() override { ExpectEngineSound(); }

    TempRoot root_;
};

void ExpectOk(const Reply& r) {
    EXPECT_EQ(r.status, DBRS_Ok) << r.message;
    EXPECT_TRUE(r.decoded);
}

void ExpectError(const Reply& r, const std::string& text) {
    EXPECT_EQ(r.status, DBRS_Error);
    EXPECT_EQ(r.message, text);
}

const std::vector<AttrDef> kTable = {{"ID", DBTK_INTEGER}, {"NAME", DBTK_CHARACTER, 8}};

// A row put straight into a table's store (inserting statements are not the
// subject here): Insert-Timestamp ts, the id at its offset, the name blank-filled.
void PutRow(TABLE* t, int32_t ts, int32_t id) {
    ROWSLOT* s = STORE_NewRow(&t->store, ts);
    ATTRIB* a = FindAttrib(t, "ID");
    memcpy(STORE_SlotData(&t->store, s) + a->offset, &id, 4);
    UIDX_AddRow(&t->store, s);
    Insert_RowAttribIdxs(t, s, nullptr, 0);
}

int CountRows(TABLE* t, int32_t ts) {
    int n = 0;
    STORE_SetCursor(&t->store, t->store.head);
    while (STORE_NextIdx(&t->store, ts) != -1) n++;
    return n;
}

TABLE* Table(const char* db, const char* name) {
    int slot = DB_Find(db);
    if (slot < 0) return nullptr;
    return FindTable(DB_Get(slot), name);
}

CONNECTION* Conn(int id) {
    int slot = CONN_Find(id);
    return slot < DB_ConnCount ? CONN_Get(slot) : nullptr;
}

// Cuts a request inside the length field of its first name token.
std::string CutName(char command) { return std::string(1, command) + std::string(1, DBTK_Name) + "\x05"; }

}  // namespace

TEST_F(Databases, ConnectAndCreateReplies) {
    ExpectOk(CreateDatabase(1, "D1"));
    struct Case {
        const char* what;
        int conn;
        std::string request;
        std::string expect;  // "1" for success, else the error text
    } cases[] = {
        {"connect", 2, ReqConnect("D1"), "1"},
        {"connect lower case", 3, ReqConnect("d1"), "1"},
        {"connect without database", 4, ReqConnect(""), "1"},
        {"connect unknown", 5, ReqConnect("NODB"), "(CONNECT) Database 'NODB' not found!"},
        {"connect cut name", 5, CutName(DBCMD_Connect),
         "(CONNECT) Database-name missing\nSyntax error: <name> expected (unexpected end of "
         "squery)"},
        {"connect no name", 5, ReqBare(DBCMD_Connect), "(CONNECT) Database-name missing\n"},
        {"connect bad name", 5, ReqConnect("1X"),
         "(CONNECT) Invalid name '1X' (1 to 31 characters: letters, digits, '_')"},
        {"create exists", 6, ReqCreateDatabase("D1"), "(CREATE DATABASE) Database 'D1' exists!"},
        {"create while connected", 2, ReqCreateDatabase("D2"),
         "(CREATE DATABASE) Already connected to database"},
        {"create cut name", 6, CutName(DBCMD_CreateDatabase),
         "(CREATE DATABASE) Database-name missing\nSyntax error: <name> expected (unexpected end "
         "of squery)"},
        {"create empty name", 6, ReqCreateDatabase(""),
         "(CREATE DATABASE) Invalid name '' (1 to 31 characters: letters, digits, '_')"},
        {"create long name", 6, ReqCreateDatabase(std::string(32, 'A')),
         "(CREATE DATABASE) Invalid name '" + std::string(32, 'A') +
             "' (1 to 31 characters: letters, digits, '_')"},
        {"create path name", 6, ReqCreateDatabase("../X"),
         "(CREATE DATABASE) Invalid name '../X' (1 to 31 characters: letters, digits, '_')"},
        {"create from database-less connection", 4, ReqCreateDatabase("D2"), "1"},
        {"disconnect", 2, ReqDisconnect(), "\\"},
        {"disconnect unknown id", 77, ReqDisconnect(), "\\"},
    };
    for (const Case& c : cases) {
        int before = DB_ConnCount;
        Reply r = Send(c.conn, c.request);
        EXPECT_EQ(Msg(r), c.expect) << c.what;
        EXPECT_TRUE(r.decoded) << c.what;
        if (r.error()) {
            EXPECT_EQ(DB_ConnCount, before) << c.what << ": a refusal takes no slot";
        }
    }
    EXPECT_EQ(DB_DbCount, 2);
    EXPECT_EQ(DB_ConnCount, 3);  // 1, 3 and 4 remain
    ASSERT_NE(Conn(4), nullptr);
    EXPECT_EQ(Conn(4)->db, DB_Find("D2"));
    EXPECT_EQ(Conn(3)->db, DB_Find("D1"));
}

TEST_F(Databases, ConnectionWithoutDatabase) {
    ExpectOk(Connect(1, ""));
    ExpectError(Send(1, ReqCreateTable("T1", kTable)), "(CREATE TABLE) No database selected for Conn_Id 1\n");
    ExpectError(Send(1, ReqDropDatabase()), "(DROP DATABASE) No database selected for Conn_Id 1\n");
    ExpectError(Send(9, ReqSetDatabase("D1")), "(SET DATABASE) Conn_Id 9 not found\n");
}

TEST_F(Databases, CreateDatabaseOpensConnectionThatDisconnectFinds) {
    ExpectOk(CreateDatabase(7, "D1"));
    ExpectOk(Send(7, ReqCreateTable("T1", kTable)));
    EXPECT_EQ(Send(7, ReqDisconnect()).raw, "\\");
    EXPECT_EQ(DB_ConnCount, 0);
    ExpectError(Send(7, ReqCreateTable("T2", kTable)), "(CREATE TABLE) Conn_Id 7 not found\n");
    // The database stays after its connection went.
    ExpectOk(Connect(8, "D1"));
    ExpectError(Send(8, ReqCreateTable("T1", kTable)), "(CREATE TABLE) Table 'T1' already exists");
}

TEST_F(Databases, CreateOfExistingNameLeavesConnectionsAlone) {
    ExpectOk(CreateDatabase(1, "D1"));
    ExpectOk(Connect(2, ""));
    ExpectOk(Connect(3, "D1"));
    ExpectError(CreateDatabase(2, "D1"), "(CREATE DATABASE) Database 'D1' exists!");
    EXPECT_EQ(DB_ConnCount, 3);
    EXPECT_EQ(Conn(1)->db, 0);
    EXPECT_EQ(Conn(2)->db, -1);
    EXPECT_EQ(Conn(3)->db, 0);
    // The database-less connection can still create one of its own.
    ExpectOk(CreateDatabase(2, "D2"));
    EXPECT_EQ(Conn(2)->db, 1);
}

TEST_F(Databases, DefinitionFileWrittenAtCreateAndGoneAtDrop) {
    ExpectOk(CreateDatabase(1, "D1"));
    bool ok = false;
    EXPECT_EQ(ReadFile(DefPath("D1"), &ok), "");
    EXPECT_TRUE(ok) << DefPath("D1");
    EXPECT_TRUE(FileExists(DbDirPath("D1")));
    ExpectOk(Send(1, ReqCreateTable("T1", kTable)));
    ExpectOk(Send(1, ReqSetTable("T1")));
    EXPECT_TRUE(FileExists(DbFilePath("D1", "T1.dat")));

    ExpectOk(Send(1, ReqDropDatabase()));
    EXPECT_FALSE(FileExists(DefPath("D1")));
    EXPECT_FALSE(FileExists(DbDirPath("D1")));
    EXPECT_EQ(DB_DbCount, 0);
    EXPECT_EQ(DB_ConnCount, 0);
    // The caller's connection went with the database.
    EXPECT_EQ(Send(1, ReqDisconnect()).raw, "\\");
    ExpectError(Send(1, ReqDropDatabase()), "(DROP DATABASE) Database already dropped");
    // After a restart of the engine state nothing of it comes back.
    EngineFresh("TSYS");
    ASSERT_EQ(DEF_LoadAll(), 1);
    EXPECT_EQ(DB_DbCount, 0);
}

TEST_F(Databases, EmptySystemNameStillWritesDefinitionFiles) {
    EngineFresh("");
    ExpectOk(CreateDatabase(1, "D1"));
    EXPECT_EQ(DataRootPath(), root_.path() + "/.dat");
    EXPECT_TRUE(FileExists(root_.path() + "/.dat/D1.def"));
}

TEST_F(Databases, DropDatabaseRefusals) {
    ExpectOk(CreateDatabase(1, "D1"));
    ExpectOk(Connect(2, "D1"));
    ExpectError(Send(1, ReqDropDatabase()), "(DROP DATABASE) Not possible with open connections");
    EXPECT_EQ(Send(2, ReqDisconnect()).raw, "\\");
    ExpectOk(Send(1, ReqBare(DBCMD_Begin)));
    ExpectError(Send(1, ReqDropDatabase()), "(DROP DATABASE) Not possible within active transaction");
    ExpectOk(Send(1, ReqBare(DBCMD_Abort)));
    EXPECT_EQ(DB_DbCount, 1);
    // A name after the code is not read: the caller's own database goes.
    ExpectOk(Send(1, Request(DBCMD_DropDatabase).Name("OTHER")));
    EXPECT_EQ(DB_DbCount, 0);
}

TEST_F(Databases, DropMovesLastDatabaseWithItsConnections) {
    ExpectOk(CreateDatabase(1, "D1"));
    ExpectOk(CreateDatabase(2, "D2"));
    ExpectOk(Connect(3, "D2"));
    ExpectOk(Send(2, ReqCreateTable("T2", kTable)));
    ASSERT_EQ(DB_Find("D2"), 1);

    ExpectOk(Send(1, ReqDropDatabase()));
    ASSERT_EQ(DB_DbCount, 1);
    EXPECT_EQ(DB_Find("D2"), 0);
    EXPECT_EQ(Conn(2)->db, 0);
    EXPECT_EQ(Conn(3)->db, 0);
    EXPECT_EQ(Conn(1), nullptr);
    // Both connections still reach the moved database's tables.
    ExpectOk(Send(3, ReqCreateIndex("X2", "T2", {"ID"})));
    ExpectError(Send(2, ReqCreateIndex("X2", "T2", {"ID"})), "(CREATE INDEX) Index 'X2' already exists");
    ExpectOk(Send(2, ReqCreateTable("T3", kTable)));
    // The moved database's definition file was written again; the dropped one's is gone.
    EXPECT_EQ(ReadFile(DefPath("D2")), "T2(0);[ID,2,0][NAME,0,8,0];X2(ID);;T3(0);[ID,2,0][NAME,0,8,0];;;");
    EXPECT_FALSE(FileExists(DefPath("D1")));
    EXPECT_FALSE(FileExists(DbDirPath("D1")));
    // A new database takes the freed last slot.
    ExpectOk(CreateDatabase(4, "D3"));
    EXPECT_EQ(DB_Find("D3"), 1);
}

TEST_F(Databases, DropRewritesMovedDefinitionFile) {
    ExpectOk(CreateDatabase(1, "D1"));
    ExpectOk(CreateDatabase(2, "D2"));
    // Spoil the moved database's file: the drop writes it again from the catalogue.
    WriteFile(DefPath("D2"), "garbage");
    ExpectOk(Send(1, ReqDropDatabase()));
    EXPECT_EQ(ReadFile(DefPath("D2")), "");
}

TEST_F(Databases, DropReportsMovedDefinitionFileThatCannotBeWritten) {
    ExpectOk(CreateDatabase(1, "D1"));
    ExpectOk(CreateDatabase(2, "D2"));
    // A directory where the moved database's file must be replaced.
    std::remove(DefPath("D2").c_str());
    ASSERT_EQ(mkdir(DefPath("D2").c_str(), 0755), 0);
    ExpectError(Send(1, ReqDropDatabase()),
                "(DROP DATABASE) Database file could not be generated (please restart database)!\n");
    // It is written before the drop's commit point: nothing was dropped.
    EXPECT_EQ(DB_DbCount, 2);
    EXPECT_EQ(DB_Find("D1"), 0);
    EXPECT_EQ(Conn(1)->db, 0);
    EXPECT_EQ(Conn(2)->db, 1);
    EXPECT_TRUE(FileExists(DefPath("D1")));
    EXPECT_TRUE(FileExists(DbDirPath("D1")));
}

TEST_F(Databases, FifteenConnections) {
    for (int id = 1; id <= DB_MAXCONNS; id++) ExpectOk(Connect(id, ""));
    ExpectError(Connect(100, ""), "(CONNECT) No more connections available (DB_MAXCONNS = 15)!");
    ExpectError(CreateDatabase(100, "D1"),
                "(CREATE DATABASE) No more connections available (DB_MAXCONNS = 15)!");
    EXPECT_EQ(DB_ConnCount, DB_MAXCONNS);
    EXPECT_EQ(DB_DbCount, 0);
    // A connection that exists may still create a database at the limit.
    ExpectOk(CreateDatabase(15, "D1"));
    // Freeing a slot lets the next one in.
    EXPECT_EQ(Send(3, ReqDisconnect()).raw, "\\");
    ExpectOk(Connect(100, "D1"));
    EXPECT_EQ(DB_ConnCount, DB_MAXCONNS);
    EXPECT_EQ(Conn(100)->db, 0);
}

TEST_F(Databases, FifteenDatabases) {
    for (int i = 1; i <= DB_MAXDBS; i++) ExpectOk(CreateDatabase(i, "D" + std::to_string(i)));
    EXPECT_EQ(Send(15, ReqDisconnect()).raw, "\\");
    ASSERT_EQ(DB_ConnCount, 14);
    // A refused CREATE gives back only the slot it took for itself...
    ExpectError(CreateDatabase(16, "D16"), "(CREATE DATABASE) No more databases available (DB_MAXDBS = 15)!");
    EXPECT_EQ(DB_ConnCount, 14);
    EXPECT_EQ(Conn(16), nullptr);
    // ... and a connection that existed before keeps its record.
    ExpectOk(Connect(16, ""));
    ExpectError(CreateDatabase(16, "D16"), "(CREATE DATABASE) No more databases available (DB_MAXDBS = 15)!");
    ASSERT_NE(Conn(16), nullptr);
    EXPECT_EQ(Conn(16)->db, -1);
    EXPECT_EQ(DB_DbCount, DB_MAXDBS);
    EXPECT_FALSE(FileExists(DefPath("D16")));
}

TEST_F(Databases, FailedDefinitionFileLeavesConnectionsAsBefore) {
    ExpectOk(Connect(1, ""));
    // A regular file where the data root must be: no directory can be made.
    WriteFile(DataRootPath(), "in the way");
    int conns = DB_ConnCount;
    ExpectError(CreateDatabase(1, "D1"), "(CREATE DATABASE) Database file could not be generated\n");
    ExpectError(CreateDatabase(2, "D1"), "(CREATE DATABASE) Database file could not be generated\n");
    EXPECT_EQ(DB_ConnCount, conns);
    EXPECT_EQ(Conn(1)->db, -1);
    EXPECT_EQ(Conn(2), nullptr);
    EXPECT_EQ(DB_DbCount, 0);
    EXPECT_EQ(DB_Find("D1"), -1);
}

TEST_F(Databases, SetDatabaseSwitchesAndRefuses) {
    ExpectOk(CreateDatabase(1, "D1"));
    ExpectOk(Send(1, ReqCreateTable("T1", kTable)));
    ExpectOk(CreateDatabase(2, "D2"));
    ExpectOk(Send(2, ReqCreateTable("T2", kTable)));
    CONNECTION* c = Conn(1);
    c->max_results = 5;  // as MAX would leave it

    ExpectError(Send(1, ReqSetDatabase("NODB")), "(SET DATABASE) Database 'NODB' not found!");
    EXPECT_EQ(c->db, DB_Find("D1"));  // keeps its old database
    ExpectError(Send(1, CutName(DBCMD_SetDatabase)),
                "(SET DATABASE) database-name is missing\nSyntax error: <name> expected "
                "(unexpected end of squery)");
    ExpectError(Send(1, ReqSetDatabase("")),
                "(SET DATABASE) Invalid name '' (1 to 31 characters: letters, digits, '_')");

    ExpectOk(Send(1, ReqSetDatabase("D2")));
    EXPECT_EQ(c->db, DB_Find("D2"));
    EXPECT_EQ(c->max_results, DB_DEFAULT_MAXRESULTS);  // the record starts afresh
    ExpectOk(Send(1, ReqCreateIndex("X1", "T2", {"ID"})));
    ExpectError(Send(1, ReqCreateIndex("X2", "T1", {"ID"})), "(CREATE INDEX) Table 'T1' does not exist");
    // A database-less connection can be moved onto a database too.
    ExpectOk(Connect(3, ""));
    ExpectOk(Send(3, ReqSetDatabase("D1")));
    ExpectOk(Send(3, ReqCreateIndex("X2", "T1", {"ID"})));
}

TEST_F(Databases, SetDatabaseToUnknownNameUndoesTransaction) {
    ExpectOk(CreateDatabase(1, "D1"));
    ExpectOk(Send(1, ReqCreateTable("T1", kTable)));
    ExpectOk(Send(1, ReqCreateIndex("X1", "T1", {"ID"})));
    ExpectOk(Send(1, ReqBare(DBCMD_Begin)));
    CONNECTION* c = Conn(1);
    TABLE* t = Table("D1", "T1");
    PutRow(t, c->timestamp, 42);
    c->ins_tables[c->ins_count++] = t;
    const char pending[] = "E-pending";
    REDO_AddEntry(c, pending, sizeof pending);
    ASSERT_GT(c->redo_used, 0);
    ASSERT_EQ(CountRows(t, c->timestamp), 1);

    ExpectError(Send(1, ReqSetDatabase("NODB")), "(SET DATABASE) Database 'NODB' not found!");
    EXPECT_EQ(c->timestamp, -1);
    EXPECT_EQ(c->ins_count, 0);
    EXPECT_EQ(c->upd_count, 0);
    EXPECT_EQ(c->redo_used, 0);
    EXPECT_TRUE(STORE_IsEmpty(&t->store));
    EXPECT_EQ(IDXSORT_Count(FindAttrib(t, "ID")->sortidx), 0);
    ExpectError(Send(1, ReqBare(DBCMD_End)), "(END) Connection Timestamp not defined");
    EXPECT_FALSE(FileExists(DbFilePath("D1", "redo.log")));
    EXPECT_EQ(DB_Get(0)->timestamp, 0);
}

TEST_F(Databases, DisconnectUndoesTransaction) {
    ExpectOk(CreateDatabase(1, "D1"));
    ExpectOk(Send(1, ReqCreateTable("T1", kTable)));
    TABLE* t = Table("D1", "T1");
    PutRow(t, 0, 1);  // committed before
    ExpectOk(Connect(2, "D1"));
    ExpectOk(Send(1, ReqBare(DBCMD_Begin)));
    CONNECTION* c = Conn(1);
    PutRow(t, c->timestamp, 2);
    c->ins_tables[c->ins_count++] = t;
    EXPECT_EQ(CountRows(t, c->timestamp), 2);

    EXPECT_EQ(Send(1, ReqDisconnect()).raw, "\\");
    EXPECT_EQ(CountRows(t, DB_Get(0)->timestamp + 1), 1);
    // The other connection can open the database's transaction now.
    ExpectOk(Send(2, ReqBare(DBCMD_Begin)));
    EXPECT_EQ(Conn(2)->timestamp, 1);
}

TEST_F(Databases, DuplicateConnIdOpensSecondRecord) {
    ExpectOk(CreateDatabase(1, "D1"));
    ExpectOk(Connect(1, ""));
    ASSERT_EQ(DB_ConnCount, 2);
    EXPECT_EQ(CONN_Find(1), 0);  // the lower slot answers
    EXPECT_EQ(Send(1, ReqDisconnect()).raw, "\\");
    ASSERT_EQ(DB_ConnCount, 1);
    EXPECT_EQ(Conn(1)->db, -1);
}

TEST_F(Databases, StaticRowsSurviveARestart) {
    // The first life runs in a child process; the parent then starts from
    // nothing but the files.
    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        int step = 0;
        auto check = [&](bool good) {
            step++;
            if (!good) _exit(step);
        };
        check(CreateDatabase(1, "D1").ok());
        check(Send(1, ReqCreateTable("T1", kTable)).ok());
        check(Send(1, ReqCreateIndex("X1", "T1", {"ID"})).ok());
        check(Send(1, ReqCreateTable("MEM", kTable)).ok());
        TABLE* t = Table("D1", "T1");
        for (int32_t id : {3, 1, 2}) PutRow(t, 0, id);
        PutRow(Table("D1", "MEM"), 0, 9);
        check(Send(1, ReqSetTable("T1")).ok());
        check(Send(1, ReqDisconnect()).raw == "\\");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "step of the first life that failed";

    ASSERT_EQ(DEF_LoadAll(), 1);
    ASSERT_EQ(DB_DbCount, 1);
    TABLE* t = Table("D1", "T1");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->loaded, '0');
    ExpectOk(Connect(1, "D1"));
    // The first CONNECT reads the definition afresh under the lock.
    t = Table("D1", "T1");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->loaded, '1');
    EXPECT_EQ(t->is_static, '1');
    EXPECT_EQ(CountRows(t, 1), 3);
    ATTRIB* a = FindAttrib(t, "ID");
    ASSERT_NE(a->sortidx, nullptr);
    INTLIST found;
    INTLIST_Init(&found);
    int32_t key = 2;
    ASSERT_EQ(IDXSORT_Search(a->sortidx, DBTK_EQ, &key, &found), 1);
    ASSERT_EQ(found.count, 1);
    int32_t got;
    memcpy(&got, STORE_Data(&t->store, found.items[0]) + a->offset, 4);
    EXPECT_EQ(got, 2);
    INTLIST_Free(&found);
    // The table that was never made static comes back empty.
    EXPECT_TRUE(STORE_IsEmpty(&Table("D1", "MEM")->store));
}

TEST_F(Databases, ConnectReportsTableThatCannotBeLoaded) {
    ExpectOk(CreateDatabase(1, "D1"));
    ExpectOk(Send(1, ReqCreateTable("T1", kTable)));
    ExpectOk(Send(1, ReqSetTable("T1")));
    EXPECT_EQ(Send(1, ReqDisconnect()).raw, "\\");
    // A data file of another row size does not fit the table.
    std::string bad = "##";
    int32_t rs = 99;
    bad.append(reinterpret_cast<const char*>(&rs), 4);
    WriteFile(DbFilePath("D1", "T1.dat"), bad);
    EngineFresh("TSYS");
    ASSERT_EQ(DEF_LoadAll(), 1);
    int conns = DB_ConnCount;
    ExpectError(Connect(1, "D1"), "(CONNECT) Data of table 'T1' in database 'D1' could not be loaded!");
    EXPECT_EQ(DB_ConnCount, conns);
    ExpectOk(Connect(2, ""));
    ExpectError(Send(2, ReqSetDatabase("D1")),
                "(SET DATABASE) Data of table 'T1' in database 'D1' could not be loaded!");
    EXPECT_EQ(Conn(2)->db, -1);
}
