// DECLARE, FETCH and CLOSE through process_sql: row by row and ALL in the
// result's row order, the slot rules (20 slots, reuse of a freed slot, the
// count after CLOSE), cursors closed by END and ABORT, a DECLARE whose select
// fails, and every refusal with its text.
#include <gtest/gtest.h>

#include "engine/support/changes_fixture.h"

using namespace tarvel_test;

namespace {

// DECLARE <name> CURSOR FOR SELECT KK FROM TK [ORDER BY KK DESC]
std::string Declare(const std::string& name, bool desc = false) {
    Request r(DBCMD_Declare);
    r.Name(name).Name("KK").Tok(DBTK_From).Name("TK");
    if (desc) r.Tok(DBTK_OrderBy).Name("KK").Tok(DBTK_DESC).Tok(DBTK_OrderBy);
    return r.End();
}
std::string Fetch(const std::string& name, bool all = false) {
    Request r(DBCMD_Fetch);
    if (all) r.Tok(DBTK_ALL);
    return r.Name(name).End();
}
std::string Close(const std::string& name) { return Request(DBCMD_Close).Name(name).End(); }

std::vector<std::string> Ks(const Reply& r) {
    std::vector<std::string> out;
    for (size_t i = 0; i < r.rows.size(); i++) out.push_back(r.Text(i, 0));
    return out;
}

using Cursors = ChangesInTransaction;

}  // namespace

TEST_F(Cursors, FetchRowByRowThenAllThenNothing) {
    Reply d = Send(1, Declare("C1", true));
    ASSERT_EQ(d.status, DBRS_Count) << d.message;
    EXPECT_EQ(d.count, 3);
    Reply one = Send(1, Fetch("c1"));  // names are upper-cased like every name
    ASSERT_EQ(one.status, DBRS_Rows) << one.message;
    ASSERT_EQ(one.columns.size(), 1u);
    EXPECT_EQ(one.columns[0].name, "KK");
    EXPECT_EQ(one.columns[0].type, DBTK_INTEGER);
    EXPECT_EQ(one.columns[0].size, 4);
    EXPECT_EQ(Ks(one), (std::vector<std::string>{"3"}));
    Reply rest = Send(1, Fetch("C1", true));
    ASSERT_EQ(rest.status, DBRS_Rows) << rest.message;
    EXPECT_EQ(Ks(rest), (std::vector<std::string>{"2", "1"}));
    for (bool all : {false, true}) {
        Reply none = Send(1, Fetch("C1", all));
        ASSERT_EQ(none.status, DBRS_Rows) << none.message;
        EXPECT_TRUE(none.rows.empty());
        // The row count field is 0 and the headers are still there.
        ASSERT_GE(none.raw.size(), 9u);
        EXPECT_EQ(none.raw.substr(5, 4), Le32(0));
        EXPECT_EQ(none.columns.size(), 1u);
    }
    // The rows were read at DECLARE: later changes do not reach the cursor.
    ASSERT_TRUE(Send(1, Declare("C2")).count == 3);
    ASSERT_EQ(Send(1, Request(DBCMD_Delete).Name("TK").End()).count, 3);
    EXPECT_EQ(Send(1, Fetch("C2", true)).rows.size(), 3u);
}

TEST_F(Cursors, SlotsCountAndReuse) {
    // A slot's result table gets its storage at the slot's first DECLARE and
    // keeps it for the next one.
    EXPECT_EQ(Conn()->cursors[0].result.block_count, 0);
    ASSERT_EQ(Send(1, Declare("C0")).count, 3);
    ASSERT_EQ(Conn()->cursors[0].result.block_count, 1);
    const char* first_block = Conn()->cursors[0].result.blocks[0];
    EXPECT_EQ(Conn()->cursors[1].result.block_count, 0);
    ASSERT_TRUE(Send(1, Close("C0")).ok());
    ASSERT_EQ(Send(1, Declare("C0")).count, 3);
    EXPECT_EQ(Conn()->cursors[0].result.blocks[0], first_block);
    ASSERT_TRUE(Send(1, Close("C0")).ok());

    for (int i = 0; i < DB_MAXCURSORS; i++) {
        Reply r = Send(1, Declare("CU" + std::to_string(i)));
        ASSERT_EQ(r.status, DBRS_Count) << i << ": " << r.message;
    }
    EXPECT_EQ(Msg(Send(1, Declare("CX"))),
              "(DECLARE) Too many open cursors for Conn_Id 1 (DB_MAXCURSORS = 20)\n");
    EXPECT_EQ(Msg(Send(1, Declare("CU3"))), "(DECLARE) Cursor 'CU3' already in use for Conn_Id 1\n");
    ASSERT_TRUE(Send(1, Close("CU4")).ok());
    EXPECT_EQ(Conn()->cursor_count, 20);
    ASSERT_EQ(Send(1, Declare("CX")).status, DBRS_Count);
    EXPECT_STREQ(Conn()->cursors[4].name, "CX");
    // Closing the highest slots lowers the count to just above the highest in use.
    ASSERT_TRUE(Send(1, Close("CU18")).ok());
    EXPECT_EQ(Conn()->cursor_count, 20);
    ASSERT_TRUE(Send(1, Close("CU19")).ok());
    EXPECT_EQ(Conn()->cursor_count, 18);
    for (int i = 0; i < 18; i++)
        ASSERT_TRUE(Send(1, Close(i == 4 ? "CX" : "CU" + std::to_string(i))).ok()) << i;
    EXPECT_EQ(Conn()->cursor_count, 0);
    EXPECT_EQ(Msg(Send(1, Close("CU0"))), "(CLOSE) Cursor 'CU0' not found for Conn_Id 1\n");
}

TEST_F(Cursors, EndAndAbortCloseEveryCursor) {
    for (bool end : {true, false}) {
        ASSERT_EQ(Send(1, Declare("C1")).count, 3);
        ASSERT_EQ(Send(1, Declare("C2")).count, 3);
        ASSERT_TRUE((end ? End() : Abort()).ok());
        EXPECT_EQ(Conn()->cursor_count, 0);
        EXPECT_EQ(Msg(Send(1, Fetch("C1"))), "(FETCH) No transaction");
        ASSERT_TRUE(Begin().ok());
        EXPECT_EQ(Msg(Send(1, Fetch("C1"))), "(FETCH) Cursor 'C1' not found for Conn_Id 1\n");
        // The slot is free for a new DECLARE of the same name.
        ASSERT_EQ(Send(1, Declare("C1")).count, 3);
        ASSERT_TRUE(Send(1, Close("C1")).ok());
    }
}

TEST_F(Cursors, FailedSelectKeepsTheNameUntilClose) {
    Reply r = Send(1, Request(DBCMD_Declare).Name("C1").Name("KK").Tok(DBTK_From).Name("NOPE").End());
    EXPECT_EQ(Msg(r), "(SELECT) Table 'NOPE' does not exist");
    EXPECT_EQ(Msg(Send(1, Declare("C1"))), "(DECLARE) Cursor 'C1' already in use for Conn_Id 1\n");
    Reply f = Send(1, Fetch("C1", true));
    ASSERT_EQ(f.status, DBRS_Rows) << f.message;
    EXPECT_TRUE(f.rows.empty());
    ASSERT_TRUE(Send(1, Close("C1")).ok());
    EXPECT_EQ(Send(1, Declare("C1")).count, 3);
    // A select that fails after its rows were made (at ORDER BY) hands
    // none of them out.
    Reply bad = Send(1, Request(DBCMD_Declare)
                            .Name("C9")
                            .Name("KK")
                            .Tok(DBTK_From)
                            .Name("TK")
                            .Tok(DBTK_OrderBy)
                            .Name("ZZ")
                            .Tok(DBTK_OrderBy)
                            .End());
    EXPECT_EQ(Msg(bad), "(ORDER BY) Attribute 'ZZ' not found");
    Reply none = Send(1, Fetch("C9", true));
    ASSERT_EQ(none.status, DBRS_Rows) << none.message;
    EXPECT_TRUE(none.rows.empty());
}

TEST_F(Cursors, Refusals) {
    ASSERT_EQ(Send(1, Declare("C1")).count, 3);
    struct Case {
        int conn;
        std::string request;
        std::string message;
    } cases[] = {
        {9, Declare("C1"), "(DECLARE) Conn_Id 9 not found\n"},
        {9, Fetch("C1"), "(FETCH) Conn_Id 9 not found\n"},
        {9, Close("C1"), "(CLOSE) Conn_Id 9 not found\n"},
        {1, Request(DBCMD_Declare).End(),
         "(DECLARE) cursor-name is missing\nSyntax error: <identifier value> expected (found ;)"},
        {1, Request(DBCMD_Close).Str("C1").End(),
         "(CLOSE) cursor-name is missing\nSyntax error: <identifier value> expected (found <string value>)"},
        {1, Request(DBCMD_Fetch).Tok(DBTK_ALL).End(),
         "(FETCH) cursor-name is missing\nSyntax error: <identifier value> expected (found ;)"},
        {1, Request(DBCMD_Fetch).Raw("a\x07"),
         "(FETCH) cursor-name is missing\nSyntax error: <name> expected (unexpected end of squery)"},
        {1, Request(DBCMD_Fetch).Raw(std::string("a\x02\x00X", 4)),
         "(FETCH) cursor-name is missing\nSyntax error: <name> expected (unexpected end of squery)"},
        {1, Fetch("NOPE"), "(FETCH) Cursor 'NOPE' not found for Conn_Id 1\n"},
        {1, Fetch("NOPE", true), "(FETCH) Cursor 'NOPE' not found for Conn_Id 1\n"},
        {1, Close("NOPE"), "(CLOSE) Cursor 'NOPE' not found for Conn_Id 1\n"},
        {1, Declare(std::string(32, 'L')),
         "(DECLARE) Invalid name '" + std::string(32, 'L') + "' (1 to 31 characters: letters, digits, '_')"},
        {1, Request(DBCMD_Fetch).End(),
         "(FETCH) cursor-name is missing\nSyntax error: <name> expected (unexpected end of squery)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Msg(Send(c.conn, c.request)), c.message);
    ASSERT_TRUE(Abort().ok());
    EXPECT_EQ(Msg(Send(1, Declare("C1"))), "(DECLARE) No transaction");
    EXPECT_EQ(Msg(Send(1, Close("C1"))), "(CLOSE) No transaction");
    ASSERT_TRUE(Connect(2, "").ok());
    EXPECT_EQ(Msg(Send(2, Declare("C1"))), "(DECLARE) No database selected for Conn_Id 2\n");
    EXPECT_EQ(Msg(Send(2, Fetch("C1"))), "(FETCH) No database selected for Conn_Id 2\n");
    EXPECT_EQ(Msg(Send(2, Close("C1"))), "(CLOSE) No database selected for Conn_Id 2\n");
}
