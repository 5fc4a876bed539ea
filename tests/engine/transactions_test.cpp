// BEGIN, END and ABORT: one transaction per database across connections,
// the '-' reply, commit and rollback of rows, cursors closed, redo entries
// appended at END and dropped at ABORT.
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

// Drives BEGIN, END and ABORT through the engine's request interface and checks the replies
// together with the state they leave in connection, database, table store, index and redo log.
// Rows, cursors and redo entries are placed straight into the engine's structures between two
// requests, so the commands meet known contents. An open transaction holds its database's
// timestamp plus one; END makes that the database's timestamp, ABORT leaves the database's as it
// was, and both set the connection's back to -1. BEGIN must therefore come before any helper that
// stamps rows with the connection's timestamp.
struct Transactions : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        // The creating connection ends up with the new database selected, so 1 and 3 can begin
        // without a Connect. Connection 2 shares DB1 with 1, which makes the waiting cases
        // possible, and 4 has no database for the error cases.
        ASSERT_TRUE(CreateDatabase(1, "DB1").ok());
        ASSERT_TRUE(Connect(2, "DB1").ok());
        ASSERT_TRUE(CreateDatabase(3, "DB2").ok());
        ASSERT_TRUE(Connect(4, "").ok());
        ASSERT_TRUE(Send(1, ReqCreateTable("T1", {{"KK", DBTK_INTEGER}, {"VV", DBTK_INTEGER}})).ok());
        ASSERT_TRUE(Send(1, ReqCreateIndex("XV", "T1", {"VV"})).ok());
    }

    TABLE* T1() { return FindTable(Db("DB1"), "T1"); }

    // An insert as the INSERT statement does it, under the connection's transaction.
    void Insert(int conn, int32_t k, int32_t v) {
        CONNECTION* c = Conn(conn);
        TABLE* t = T1();
        // The row carries the open transaction's timestamp; without a BEGIN this would be -1.
        ROWSLOT* s = STORE_NewRow(&t->store, c->timestamp);
        std::string row = Le32(k) + Le32(v);
        // The bytes go in before the index call, because the entry for VV is made from the row's
        // contents: KK at offset 0, VV at offset 4.
        memcpy(STORE_SlotData(&t->store, s), row.data(), 8);
        Insert_RowAttribIdxs(t, s, nullptr, 0);
        // A table goes on the insert list once per transaction however many rows it gets, so two
        // inserts into T1 leave ins_count at 1.
        bool listed = false;
        for (int i = 0; i < c->ins_count; i++) listed |= c->ins_tables[i] == t;
        if (!listed) c->ins_tables[c->ins_count++] = t;
    }
    // Keys of the rows visible at the timestamp, newest first.
    std::vector<int32_t> Keys(int32_t ts) {
        std::vector<int32_t> out;
        TABLE* t = T1();
        // The walk starts at the head, where new rows are linked in; inserting 1 and then 2 gives
        // {2, 1}.
        STORE_SetCursor(&t->store, t->store.head);
        while (ROWSLOT* s = STORE_Next(&t->store, ts)) {
            int32_t k;
            memcpy(&k, STORE_SlotData(&t->store, s), 4);
            out.push_back(k);
        }
        return out;
    }
    // Counts entries without regard to a timestamp, so entries left behind by an undone row would
    // show here even if the row itself were invisible.
    int32_t IndexCount() { return IDXSORT_Count(FindAttrib(T1(), "VV")->sortidx); }
};

TEST_F(Transactions, OneTransactionPerDatabaseAcrossConnections) {
    struct Step {
        int conn;
        char cmd;
        char status;
        const char* message;
        int32_t conn_ts;  // the connection's timestamp afterwards
        int32_t db_ts;    // DB1's timestamp afterwards
    };
    // The steps run in order on one engine and each builds on the state before it. ABORT does not
    // use up a timestamp: connection 2 begins with 2 and aborts while DB1 stays at 1, so
    // connection 1 then gets 2 again.
    const Step steps[] = {
        {1, DBCMD_Begin, DBRS_Ok, "", 1, 0},
        {1, DBCMD_Begin, DBRS_Error, "(BEGIN) Already open transaction for database 'DB1'\n", 1, 0},
        {2, DBCMD_Begin, DBRS_Wait, "", -1, 0},
        {2, DBCMD_End, DBRS_Error, "(END) Connection Timestamp not defined", -1, 0},
        {2, DBCMD_Abort, DBRS_Error, "(ABORT) Connection Timestamp not defined", -1, 0},
        {3, DBCMD_Begin, DBRS_Ok, "", 1, 0},  // another database: its own transaction at once
        {1, DBCMD_End, DBRS_Ok, "", -1, 1},
        {2, DBCMD_Begin, DBRS_Ok, "", 2, 1},
        {1, DBCMD_Begin, DBRS_Wait, "", -1, 1},
        {2, DBCMD_Abort, DBRS_Ok, "", -1, 1},
        {1, DBCMD_Begin, DBRS_Ok, "", 2, 1},
        {1, DBCMD_Abort, DBRS_Ok, "", -1, 1},
        {3, DBCMD_End, DBRS_Ok, "", -1, 1},
        {4, DBCMD_Begin, DBRS_Error, "(BEGIN) No database selected for Conn_Id 4\n", -1, 1},
        {4, DBCMD_End, DBRS_Error, "(END) No database selected for Conn_Id 4\n", -1, 1},
        {4, DBCMD_Abort, DBRS_Error, "(ABORT) No database selected for Conn_Id 4\n", -1, 1},
        {9, DBCMD_Begin, DBRS_Error, "(BEGIN) Conn_Id 9 not found\n", 0, 1},
        {9, DBCMD_End, DBRS_Error, "(END) Conn_Id 9 not found\n", 0, 1},
        {9, DBCMD_Abort, DBRS_Error, "(ABORT) Conn_Id 9 not found\n", 0, 1},
    };
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        Reply r = Send(s.conn, ReqBare(s.cmd));
        EXPECT_EQ(r.status, s.status);
        EXPECT_EQ(r.message, s.message);
        if (s.status == DBRS_Wait) {
            // The wait reply is this single byte, with no message behind it.
            EXPECT_EQ(r.raw, "-");
        }
        // Connection 9 does not exist, so there is no timestamp to read; the 0 in its steps is
        // only a filler.
        if (s.conn != 9) {
            EXPECT_EQ(Conn(s.conn)->timestamp, s.conn_ts);
        }
        EXPECT_EQ(Db("DB1")->timestamp, s.db_ts);
    }
    EXPECT_EQ(Db("DB2")->timestamp, 1);
}

TEST_F(Transactions, TimestampNotAboveDatabaseIsRefused) {
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
    // Equality is enough for the refusal: 1 against 1 is not greater.
    Db("DB1")->timestamp = 1;  // as if the transaction's timestamp had been committed
    for (char cmd : {DBCMD_End, DBCMD_Abort}) {
        Reply r = Send(1, ReqBare(cmd));
        std::string tag = cmd == DBCMD_End ? "(END)" : "(ABORT)";
        EXPECT_EQ(r.message, tag + " Connection Timestamp 1 not greater than DB-Timestamp 1\n");
        // A refused command leaves the transaction open, which lets the second pass meet the same
        // state as the first.
        EXPECT_EQ(Conn(1)->timestamp, 1);
    }
}

TEST_F(Transactions, AbortUndoesAndEndCommitsRows) {
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
    Insert(1, 1, 10);
    Insert(1, 2, 20);
    EXPECT_EQ(Keys(1), (std::vector<int32_t>{2, 1}));
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Abort)).ok());
    // Read at 5, well above the transaction's timestamp 1, so an empty result means the rows are
    // gone and not merely too new to be seen.
    EXPECT_TRUE(Keys(5).empty());
    EXPECT_EQ(T1()->store.head, -1);
    EXPECT_EQ(IndexCount(), 0);
    EXPECT_EQ(Conn(1)->ins_count, 0);

    // The ABORT left DB1 at 0, so this transaction gets timestamp 1 again and END brings the
    // database to 1.
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
    Insert(1, 3, 30);
    Insert(1, 4, 40);
    // Another connection without a transaction reads at DB-Timestamp + 1 and
    // already sees the open transaction's rows.
    EXPECT_EQ(Keys(Db("DB1")->timestamp + 1), (std::vector<int32_t>{4, 3}));
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
    EXPECT_EQ(Db("DB1")->timestamp, 1);
    EXPECT_EQ(Keys(Db("DB1")->timestamp), (std::vector<int32_t>{4, 3}));
    EXPECT_EQ(IndexCount(), 2);
    EXPECT_EQ(g_msgs, "");
}

TEST_F(Transactions, TableOnBothListsIsUndoneOnce) {
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
    Insert(1, 1, 10);
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());

    ASSERT_TRUE(Send(2, ReqBare(DBCMD_Begin)).ok());
    CONNECTION* c = Conn(2);
    Insert(2, 2, 20);
    // Update the committed row under the transaction, listing the table on list A too.
    TABLE* t = T1();
    int32_t old_id = -1;
    // Connection 1 committed its row at 1 and connection 2 now works at 2, so the row with the
    // smaller insert_ts is the committed one.
    for (int32_t id = t->store.head; id != -1; id = t->store.slots[id].next)
        if (t->store.slots[id].insert_ts < c->timestamp) old_id = id;
    ASSERT_GE(old_id, 0);
    // The entry for the old value 10 is taken out before the change; the new version then enters
    // with 99.
    Delete_RowAttribIdxs(t, &t->store.slots[old_id], nullptr, 0);
    ROWSLOT* x = STORE_Change(&t->store, old_id, c->timestamp);
    std::string row = Le32(1) + Le32(99);
    memcpy(STORE_SlotData(&t->store, x), row.data(), 8);
    Insert_RowAttribIdxs(t, x, nullptr, 0);
    // Insert already put T1 on the insert list, so ABORT now meets the same table twice.
    c->upd_tables[c->upd_count++] = t;

    ASSERT_TRUE(Send(2, ReqBare(DBCMD_Abort)).ok());
    EXPECT_EQ(Keys(10), (std::vector<int32_t>{1}));
    int32_t v;
    memcpy(&v, STORE_Data(&t->store, t->store.head) + 4, 4);
    EXPECT_EQ(v, 10);
    // No newer version hangs on the restored row.
    EXPECT_EQ(t->store.slots[t->store.head].after, -1);
    EXPECT_EQ(IndexCount(), 1);
    EXPECT_EQ(g_msgs, "");  // no consistency warning from a second undo
    EXPECT_EQ(c->upd_count, 0);
}

TEST_F(Transactions, EndAndAbortCloseCursors) {
    for (char cmd : {DBCMD_End, DBCMD_Abort}) {
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
        CONNECTION* c = Conn(1);
        strcpy(c->cursors[0].name, "C1");
        strcpy(c->cursors[2].name, "C3");
        // The count spans slots 0 to 2 although slot 1 has no name, so closing has to cope with a
        // gap.
        c->cursor_count = 3;
        ASSERT_TRUE(Send(1, ReqBare(cmd)).ok());
        EXPECT_EQ(c->cursor_count, 0);
        for (int i = 0; i < DB_MAXCURSORS; i++) EXPECT_STREQ(c->cursors[i].name, "") << i;
    }
}

TEST_F(Transactions, RedoEntriesAppendedAtEndDroppedAtAbort) {
    ASSERT_TRUE(Send(1, ReqSetTable("T1", true)).ok());
    const std::string log = DbFilePath("DB1", "redo.log");
    const std::string e1 = "E-first", e2 = "D-second";

    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
    // Entries collect in the connection until END; nothing reaches the file before that, as the
    // missing log after ABORT shows.
    REDO_AddEntry(Conn(1), e1.data(), int(e1.size()));
    REDO_AddEntry(Conn(1), e2.data(), int(e2.size()));
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Abort)).ok());
    EXPECT_EQ(Conn(1)->redo_used, 0);
    EXPECT_FALSE(FileExists(log));

    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
    REDO_AddEntry(Conn(1), e1.data(), int(e1.size()));
    REDO_AddEntry(Conn(1), e2.data(), int(e2.size()));
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
    // A log END starts begins with an end record; each transaction ends with one.
    const std::string end = Le32(1) + "K";
    // Each entry is its length as four bytes and then its text, 7 for e1 and 8 for e2, which makes
    // 5 + 11 + 12 + 5 = 33 bytes in all.
    EXPECT_EQ(Hex(ReadFile(log)), Hex(end + Le32(7) + e1 + Le32(8) + e2 + end));
    EXPECT_EQ(Conn(1)->redo_used, 0);

    // A log that cannot be written: END answers an error and the transaction
    // is rolled back as ABORT would.
    unlink(log.c_str());
    // A directory under the log's name makes opening it for writing fail whatever rights the user
    // has, which permission bits would not do for root.
    mkdir(log.c_str(), 0700);
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
    REDO_AddEntry(Conn(1), e1.data(), int(e1.size()));
    // Emptied so that the comparison below sees only what this END reports.
    g_msgs.clear();
    Reply r = Send(1, ReqBare(DBCMD_End));
    rmdir(log.c_str());
    EXPECT_EQ(r.message, "(END) Redo-log could not be written; transaction rolled back");
    // Still the 1 from the END that succeeded; the failed one had timestamp 2 and did not pass it
    // on.
    EXPECT_EQ(Db("DB1")->timestamp, 1);
    EXPECT_EQ(Conn(1)->timestamp, -1);
    EXPECT_EQ(g_msgs,
              "(TARVEL) Warning: Redo-log-file '" + log + "' could not be opened!\n  (Is a directory)\n");
    EXPECT_EQ(Conn(1)->redo_used, 0);
}

}  // namespace
