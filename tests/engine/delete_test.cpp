// DELETE and DELETE STD through process_sql: counts per way of selecting
// rows, rows invisible from the transaction on and gone at END, indexes left
// by deleted rows and filled again by ABORT, updated-then-deleted rows, the
// list of changed tables, every refusal with its text, and the redo buffer.
#include <gtest/gtest.h>

#include "engine/support/changes_fixture.h"

using namespace tarvel_test;

namespace {

Request Del(const std::string& table = "TK") { return Request(DBCMD_Delete).Name(table); }
Request StdDel(const std::string& table = "TK") { return Request(DBCMD_StdDelete).Name(table); }

using Delete = ChangesInTransaction;

}  // namespace

TEST_F(Delete, SelectsRowsAndCountsEachOnce) {
    const ChangeCase cases[] = {
        {"no WHERE", Del().End(), 3, {}},
        {"DELETE STD", StdDel().End(), 3, {}},
        {"K = 2", WithWhere(Del(), "KK", 2), 1, {"1|10|one", "3|30|three"}},
        {"A IN (10, 10)",
         Del().Tok('w').Name("AA").Int(10).Int(10).Int(2).Tok(DBTK_IN).Tok('w').End(),
         1,
         {"2|20|two", "3|30|three"}},
        {"K < A (evaluated)", Del().Tok('w').Name("KK").Name("AA").Tok(DBTK_LT).Tok('w').End(), 3, {}},
        {"K <> A AND A > 15", WhereKNotAAndAOver15(Del()), 2, {"1|10|one"}},
        {"NOT K = 1",
         Del().Tok('w').Name("KK").Int(1).Tok(DBTK_EQ).Tok(DBTK_NOT).Tok('w').End(),
         2,
         {"1|10|one"}},
        {"K = 9 (no row)", WithWhere(Del(), "KK", 9), 0, kFixtureRows},
    };
    for (const ChangeCase& c : cases) {
        ASSERT_NO_FATAL_FAILURE(ExpectChanged(c));
        EXPECT_EQ(Conn()->upd_count, 1) << c.what;
        // A second DELETE of everything counts only what is left.
        EXPECT_EQ(Send(1, Del().End()).count, static_cast<int32_t>(c.rows.size())) << c.what;
        EXPECT_EQ(Send(1, Del().End()).count, 0) << c.what;
        ASSERT_NO_FATAL_FAILURE(ExpectAbortRestores(c.what));
    }
}

TEST_F(Delete, RowsStayVisibleBelowTheTransactionUntilEnd) {
    ASSERT_EQ(Send(1, WithWhere(Del(), "KK", 2)).count, 1);
    TABLE* t = Table();
    const int32_t ts = Conn()->timestamp;
    EXPECT_EQ(VisibleIds(t, ts - 1).size(), 3u);
    EXPECT_EQ(VisibleIds(t, ts).size(), 2u);
    ASSERT_TRUE(End().ok());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1|10|one", "3|30|three"}));
    ExpectIndexesInStep();
    // The freed slot is reused by the next insert; the old key is free again.
    ASSERT_TRUE(Begin().ok());
    ASSERT_TRUE(Send(1, InsertKAC("TK", 2, 22, "again")).ok());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1|10|one", "2|22|again", "3|30|three"}));
    ExpectIndexesInStep();
}

TEST_F(Delete, UpdatedThenDeletedRow) {
    const std::string upd = WithWhere(Request(DBCMD_Update).Name("TK").Name("AA").Int(99), "KK", 1);
    const std::string del = WithWhere(Del(), "AA", 99);
    ASSERT_EQ(Send(1, upd).count, 1);
    ASSERT_EQ(Send(1, del).count, 1);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"2|20|two", "3|30|three"}));
    ExpectIndexesInStep();
    ASSERT_NO_FATAL_FAILURE(ExpectAbortRestores());
    ASSERT_EQ(Send(1, upd).count, 1);
    ASSERT_EQ(Send(1, StdDel().End()).count, 3);
    ASSERT_TRUE(End().ok());
    EXPECT_EQ(Rows(), std::vector<std::string>{});
    ExpectIndexesInStep();
    // Every slot went back to the free list.
    TABLE* t = Table();
    EXPECT_EQ(t->store.head, -1);
}

TEST_F(Delete, StdOnAnEmptyTableStillEntersTheList) {
    MakeTable("T2");
    Reply r = Send(1, StdDel("T2").End());
    ASSERT_EQ(r.status, DBRS_Count) << r.message;
    EXPECT_EQ(r.count, 0);
    ASSERT_EQ(Conn()->upd_count, 1);
    EXPECT_EQ(Conn()->upd_tables[0], Table("T2"));
    // Entered once, however often.
    ASSERT_EQ(Send(1, StdDel("T2").End()).count, 0);
    ASSERT_EQ(Send(1, Del("T2").End()).count, 0);
    EXPECT_EQ(Conn()->upd_count, 1);
}

TEST_F(Delete, StdAndAbortBringEveryRowBackWithItsIndexEntries) {
    ASSERT_TRUE(Send(1, InsertKAC("TK", 4, 40, "four")).ok());  // inserted and deleted in one transaction
    ASSERT_EQ(Send(1, StdDel().End()).count, 4);
    ExpectIndexesInStep();
    // The unique index is whole again: the old keys clash, new ones do not.
    ASSERT_NO_FATAL_FAILURE(ExpectAbortRestores());
    EXPECT_EQ(Msg(Send(1, InsertKAC("TK", 2, 0, "dup"))), "(INSERT) Unique index violation");
    EXPECT_TRUE(Send(1, InsertKAC("TK", 4, 40, "four")).ok());
}

TEST_F(Delete, RefusalsDeleteNothing) {
    struct Case {
        int conn;
        std::string request;
        std::string message;
    } cases[] = {
        {9, Del().End(), "(DELETE) Conn_Id 9 not found\n"},
        {9, StdDel().End(), "(DELETE STD) Conn_Id 9 not found\n"},
        {1, Request(DBCMD_Delete).End(),
         "(DELETE) table-name is missing\nSyntax error: <identifier value> expected (found ;)"},
        {1, Request(DBCMD_StdDelete).Raw("a\x05"),
         "(DELETE STD) table-name is missing\nSyntax error: <name> expected (unexpected end of squery)"},
        {1, Del("NOPE").End(), "(DELETE) Table NOPE does not exist in database D1"},
        {1, StdDel("NOPE").End(), "(DELETE STD) Table NOPE does not exist in database D1"},
        {1, Del().Tok('w').Raw("a\x05"),
         "(WHERE) attrib-identifier missing\nSyntax error: <name> expected (unexpected end of squery)"},
        {1, WithWhere(Del(), "ZZ", 1), "(WHERE) Attribute 'ZZ' not found"},
        {1, Del().Tok('w').Int(1).Tok('w').End(), "(WHERE) Illegal expression result"},
        // A WHERE that DELETE STD would ignore (deleting every row) is refused.
        {1, WithWhere(StdDel(), "KK", 1),
         "(DELETE STD) WHERE expression not allowed (DELETE STD deletes every row)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Msg(Send(c.conn, c.request)), c.message);
        EXPECT_EQ(Rows(), kFixtureRows) << c.message;
    }
    ASSERT_TRUE(Abort().ok());
    EXPECT_EQ(Msg(Send(1, Del().End())), "(DELETE) No transaction");
    EXPECT_EQ(Msg(Send(1, StdDel().End())), "(DELETE STD) No transaction");
    ASSERT_TRUE(Connect(2, "").ok());
    EXPECT_EQ(Msg(Send(2, Del().End())), "(DELETE) No database selected for Conn_Id 2\n");
    EXPECT_EQ(Msg(Send(2, StdDel().End())), "(DELETE STD) No database selected for Conn_Id 2\n");
}

TEST_F(Delete, FullListCutSubselectAndEvaluationError) {
    MakeTable("T2");
    CONNECTION* c = Conn();
    TABLE* other = Table("T2");
    for (int i = 0; i < DB_MAXTABLES; i++) c->upd_tables[c->upd_count++] = other;
    EXPECT_EQ(Msg(Send(1, Del().End())),
              "(DELETE) Too many changed tables in transaction (DB_MAXTABLES 256)");
    EXPECT_EQ(Msg(Send(1, StdDel().End())),
              "(DELETE STD) Too many changed tables in transaction (DB_MAXTABLES 256)");
    EXPECT_EQ(Rows(), kFixtureRows);
    c->upd_count = 0;

    ASSERT_TRUE(Send(1, Request(DBCMD_Max).Int(1).End()).ok());
    EXPECT_EQ(Msg(Send(1, WhereKInEveryKey(Del()))), "(DELETE) Subselect with too many results");
    EXPECT_EQ(Rows(), kFixtureRows);
    EXPECT_EQ(c->upd_count, 0);
    ASSERT_TRUE(Send(1, Request(DBCMD_Max).Int(30000).End()).ok());

    // A text that is no date compared with a DATE fails per row: the rows
    // deleted before the failing one come back.
    ASSERT_TRUE(
        Send(1, ReqCreateTable("TD", {{"ID", DBTK_INTEGER}, {"TX", DBTK_CHARACTER, 10}, {"DD", DBTK_DATE}}))
            .ok());
    for (auto [id, text] : std::vector<std::pair<int, const char*>>{{1, "hello"}, {2, "2000-01-01"}})
        ASSERT_TRUE(
            Send(1,
                 Request(DBCMD_Insert).Name("TD").Tok(DBTK_VALUES).Int(id).Str(text).Str("2000-01-01").End())
                .ok());
    Reply r = Send(1, Del("TD").Tok('w').Name("TX").Name("DD").Tok(DBTK_EQ).Tok('w').End());
    EXPECT_EQ(Msg(r), "(DELETE) Error in evaluation of WHERE-expression");
    // Scan order is newest first: row 2 matched and was deleted before row 1 failed.
    EXPECT_EQ(VisibleIds(Table("TD"), Ts()).size(), 2u);
}

TEST_F(Delete, SecureTableLogsTheRequestAsReceived) {
    ASSERT_TRUE(Abort().ok());
    ASSERT_TRUE(Send(1, ReqSetTable("TK", true)).ok());
    ASSERT_TRUE(Begin().ok());
    const std::string one = WithWhere(Del(), "KK", 1);
    const std::string all = StdDel().End();
    ASSERT_EQ(Send(1, one).count, 1);
    EXPECT_TRUE(Send(1, Del("NOPE").End()).error());
    ASSERT_EQ(Send(1, all).count, 2);
    CONNECTION* c = Conn();
    EXPECT_EQ(std::string(c->redo_buf, static_cast<size_t>(c->redo_used)),
              Le32(static_cast<int32_t>(one.size())) + one + Le32(static_cast<int32_t>(all.size())) + all);
    // Nothing of a plain table.
    ASSERT_TRUE(Abort().ok());
    EXPECT_EQ(c->redo_used, 0);
}
