// DBexec, DBbinexec and the connection functions end to end against the real
// engine in a fresh data root: databases, tables and indexes, transactions and
// inserts, with the engine's replies decoded into result handles.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client/client.h"
#include "common/testutil.h"
#include "engine/catalog/databases.h"
#include "engine/entry/dispatch.h"
#include "engine/support/requests.h"

namespace {

// A statement without a handler is a fault of the engine, never a reason to
// pass over the test.
#define REQUIRE_HANDLER(code, what) \
    ASSERT_NE(DB_CommandHandler(code), nullptr) << what " has no handler in the engine"

// gtest builds a new fixture object for every test, so root_ exists before SetUp starts the engine
// and nothing carries over from one test to the next. That is why several tests can each create a
// database called "shop".
class ClientExec : public ::testing::Test {
   protected:
    void SetUp() override { tarvel_test::EngineFresh("CLIENTTEST"); }

    // Runs the statement and gives its status; the message goes to *msg.
    int Run(DBCONNECTION* c, const char* sql, std::string* msg = nullptr) {
        // Status and message are both taken out before DBresfree, because r->message belongs to
        // the result. The caller's string is a copy and stays usable after the handle is gone.
        DBRESULT* r = DBexec(c, sql);
        int status = DBresstatus(r);
        if (msg != nullptr) *msg = r->message;
        DBresfree(r);
        return status;
    }
    // Creates a database that the test expects to be new. The check is an EXPECT because ASSERT
    // macros return without a value and do not compile in a function that returns a pointer; after
    // a failure the handle is still returned.
    DBCONNECTION* Create(const char* name) {
        // The copy supplies the writable char* that a const literal cannot give. It ends with this
        // function, while tests go on using the handle and read its dbname.
        std::string n = name;
        DBCONNECTION* c = DBcreatedb(nullptr, nullptr, nullptr, n.data());
        EXPECT_EQ(DBconnstatus(c), DBCONN_OK) << c->message;
        return c;
    }
    // Leaves the status unchecked, unlike Create, since some callers want the connection to fail.
    DBCONNECTION* Connect(const char* name) {
        std::string n = name;
        return DBconnectdb(nullptr, nullptr, nullptr, n.data());
    }

    tarvel_test::TempRoot root_;
};

// The steps depend on each other: one handle creates the database, a second holds it open, and the
// first then tries to drop it before and after the second has left.
TEST_F(ClientExec, CreateConnectAndDropDatabases) {
    REQUIRE_HANDLER(DBCMD_CreateDatabase, "CREATE DATABASE");
    DBCONNECTION* a = Create("shop");
    // The name is folded to upper case, so "Shop" below reaches the same database and the messages
    // quote 'SHOP'.
    EXPECT_STREQ(a->dbname, "SHOP");

    DBCONNECTION* b = Connect("Shop");
    EXPECT_EQ(DBconnstatus(b), DBCONN_OK) << b->message;

    DBCONNECTION* missing = Connect("nosuch");
    EXPECT_EQ(DBconnstatus(missing), DBCONN_FAILED);
    EXPECT_STREQ(DBconnerror(missing), "(CONNECT) Database 'NOSUCH' not found!\n");

    std::string again = "shop";
    // Called directly rather than through Create, which would record the expected refusal as a
    // test failure.
    DBCONNECTION* twice = DBcreatedb(nullptr, nullptr, nullptr, again.data());
    EXPECT_EQ(DBconnstatus(twice), DBCONN_FAILED);
    EXPECT_STREQ(DBconnerror(twice), "(CREATE DATABASE) Database 'SHOP' exists!\n");

    // Another connection on the database keeps it from being dropped.
    EXPECT_EQ(DBdropdb(a), 0);
    EXPECT_EQ(DBconnstatus(a), DBCONN_FAILED);
    EXPECT_STREQ(DBconnerror(a), "(DROP DATABASE) Not possible with open connections\n");

    // With b gone, a is the only connection left on SHOP. The failed handles missing and twice do
    // not count as open connections, or the next drop would be refused too.
    EXPECT_EQ(DBdisconnect(b), 1);
    // The refused drop set the status to DBCONN_FAILED. It is put back by hand so that the check
    // after the successful drop can show that DBdropdb leaves the status alone; without this line
    // it would still read the old failure.
    a->status = DBCONN_OK;
    EXPECT_EQ(DBdropdb(a), 1);
    EXPECT_EQ(DBconnstatus(a), DBCONN_OK);  // left as it was
    // The test reads the engine's own counter, which works because client and engine run in one
    // process. SHOP was the only database created, so dropping it brings the count to 0.
    EXPECT_EQ(DB_DbCount, 0);

    // The dropped handle is disconnected.
    std::string msg;
    // The handle keeps its Conn_Id after the drop, and the statement still reaches the engine,
    // which no longer knows that id.
    EXPECT_EQ(Run(a, "BEGIN", &msg), DB_BAD_RESPONSE);
    EXPECT_EQ(msg, "(BEGIN) Conn_Id " + std::to_string(a->Conn_Id) + " not found\n");
    EXPECT_EQ(DBdropdb(a), 0);
    EXPECT_STREQ(DBconnerror(a), "(DROP DATABASE) Database already dropped\n");
    // A reset connects again by the database name kept in the handle, so the error is that of a
    // connect to a database that does not exist.
    EXPECT_EQ(DBreset(a), 0);
    EXPECT_STREQ(DBconnerror(a), "(CONNECT) Database 'SHOP' not found!\n");
}

// An empty name is accepted at connect time; the lack of a database shows only when a statement
// needs one.
TEST_F(ClientExec, EmptyNameConnectsWithoutDatabase) {
    REQUIRE_HANDLER(DBCMD_Begin, "BEGIN");
    DBCONNECTION* c = Connect("");
    ASSERT_EQ(DBconnstatus(c), DBCONN_OK) << c->message;
    std::string msg;
    EXPECT_EQ(Run(c, "BEGIN", &msg), DB_BAD_RESPONSE);
    EXPECT_EQ(msg, "(BEGIN) No database selected for Conn_Id " + std::to_string(c->Conn_Id) + "\n");
}

TEST_F(ClientExec, TablesAndIndexes) {
    REQUIRE_HANDLER(DBCMD_CreateTable, "CREATE TABLE");
    REQUIRE_HANDLER(DBCMD_CreateIndex, "CREATE INDEX");
    DBCONNECTION* c = Create("shop");
    struct Step {
        const char* sql;
        int status;
        const char* message;  // exact when not null
    };
    // The steps run in order on one connection and build on each other: ART_NAME can be dropped
    // once, and the second drop is refused. Statements that parse but that the engine refuses give
    // DB_BAD_RESPONSE; those that do not parse, such as a bare CREATE TABLE, give
    // DB_NONFATAL_ERROR.
    const Step steps[] = {
        {"create table article (id integer, name character(20) not null, price float)", DB_COMMAND_OK, ""},
        {"CREATE TABLE article (id INTEGER);", DB_BAD_RESPONSE,
         "(CREATE TABLE) Table 'ARTICLE' already exists"},
        {"CREATE TABLE stamp (dd DATE, tt TIME, ts TIMESTAMP, bb BINARY(10), ss SMALLINT);", DB_COMMAND_OK,
         ""},
        {"CREATE INDEX art_name ON article (name)", DB_COMMAND_OK, ""},
        {"CREATE UNIQUE INDEX art_id ON article (id);", DB_COMMAND_OK, ""},
        {"CREATE INDEX art_name ON article (price)", DB_BAD_RESPONSE,
         "(CREATE INDEX) Index 'ART_NAME' already exists"},
        {"CREATE INDEX xx ON nosuch (aa)", DB_BAD_RESPONSE, nullptr},
        {"DROP INDEX art_name", DB_COMMAND_OK, ""},
        {"DROP INDEX art_name", DB_BAD_RESPONSE, nullptr},
        {"DROP TABLE article", DB_COMMAND_OK, ""},
        {"DROP TABLE article;", DB_BAD_RESPONSE, nullptr},
        {"CREATE TABLE", DB_NONFATAL_ERROR, nullptr},
        {"DROP TABLE stamp extra", DB_NONFATAL_ERROR, nullptr},
    };
    for (const Step& s : steps) {
        std::string msg;
        EXPECT_EQ(Run(c, s.sql, &msg), s.status) << s.sql << ": " << msg;
        // An empty expected string demands an empty message, while null only demands that there is
        // some message.
        if (s.message != nullptr) {
            EXPECT_EQ(msg, s.message) << s.sql;
        } else {
            EXPECT_FALSE(msg.empty()) << s.sql;
        }
    }
    // The table that a failed statement did not drop is still there.
    EXPECT_EQ(Run(c, "DROP TABLE stamp"), DB_COMMAND_OK);
}

TEST_F(ClientExec, BeginEndAndAbort) {
    REQUIRE_HANDLER(DBCMD_Begin, "BEGIN");
    REQUIRE_HANDLER(DBCMD_End, "END");
    REQUIRE_HANDLER(DBCMD_Abort, "ABORT");
    DBCONNECTION* a = Create("bank");
    DBCONNECTION* b = Connect("bank");
    ASSERT_EQ(DBconnstatus(b), DBCONN_OK);
    std::string msg;

    // Before any BEGIN the connection has no transaction, so both ways of ending one are refused.
    EXPECT_EQ(Run(a, "END", &msg), DB_BAD_RESPONSE);
    EXPECT_EQ(msg, "(END) Connection Timestamp not defined");
    EXPECT_EQ(Run(a, "ABORT", &msg), DB_BAD_RESPONSE);
    EXPECT_EQ(msg, "(ABORT) Connection Timestamp not defined");

    EXPECT_EQ(Run(a, "BEGIN"), DB_COMMAND_OK);
    EXPECT_EQ(Run(a, "begin;", &msg), DB_BAD_RESPONSE);
    EXPECT_EQ(msg, "(BEGIN) Already open transaction for database 'BANK'\n");

    // The other connection must wait: done as far as the status goes, the
    // raw reply says '-'.
    EXPECT_EQ(Run(b, "BEGIN"), DB_COMMAND_OK);
    // The status alone cannot tell waiting from success, so the raw reply is read. The buffer is
    // shared and holds the latest reply, so this check must come directly after the BEGIN it is
    // about.
    EXPECT_EQ(DB_ResultBuffer.data[0], DBRS_Wait);
    EXPECT_EQ(Run(b, "END", &msg), DB_BAD_RESPONSE);  // it holds no transaction

    // COMMIT ends the transaction as END does. The earlier BEGIN of b was not queued, so b has to
    // send it again, and this time the reply is DBRS_Ok.
    EXPECT_EQ(Run(a, "COMMIT"), DB_COMMAND_OK);
    EXPECT_EQ(Run(b, "BEGIN"), DB_COMMAND_OK);
    EXPECT_EQ(DB_ResultBuffer.data[0], DBRS_Ok);
    EXPECT_EQ(Run(b, "ABORT"), DB_COMMAND_OK);
    EXPECT_EQ(Run(a, "BEGIN"), DB_COMMAND_OK);
    EXPECT_EQ(Run(a, "end;"), DB_COMMAND_OK);
    EXPECT_EQ(Run(a, "END", &msg), DB_BAD_RESPONSE);
    EXPECT_EQ(msg, "(END) Connection Timestamp not defined");
}

TEST_F(ClientExec, ResetRollsBackAndReconnectsUnderTheSameId) {
    REQUIRE_HANDLER(DBCMD_Begin, "BEGIN");
    REQUIRE_HANDLER(DBCMD_End, "END");
    DBCONNECTION* c = Create("bank");
    // Saved up front so that the id can be compared after the reset and again in the message that
    // follows the disconnect.
    int id = c->Conn_Id;
    EXPECT_EQ(Run(c, "BEGIN"), DB_COMMAND_OK);
    EXPECT_EQ(DBreset(c), 1);
    EXPECT_EQ(c->Conn_Id, id);
    EXPECT_EQ(DBconnstatus(c), DBCONN_OK);
    std::string msg;
    EXPECT_EQ(Run(c, "END", &msg), DB_BAD_RESPONSE);  // the reset ended the transaction
    EXPECT_EQ(msg, "(END) Connection Timestamp not defined");
    EXPECT_EQ(Run(c, "BEGIN"), DB_COMMAND_OK);
    EXPECT_EQ(Run(c, "END"), DB_COMMAND_OK);

    // Disconnecting does not free the handle: a statement can still be sent through it, and the
    // engine answers that the old id is unknown.
    EXPECT_EQ(DBdisconnect(c), 1);
    EXPECT_EQ(Run(c, "BEGIN", &msg), DB_BAD_RESPONSE);
    EXPECT_EQ(msg, "(BEGIN) Conn_Id " + std::to_string(id) + " not found\n");
}

TEST_F(ClientExec, BinexecRunsABuiltRequest) {
    REQUIRE_HANDLER(DBCMD_CreateTable, "CREATE TABLE");
    DBCONNECTION* c = Create("gen");
    // The request is put together in state shared by all DBquery_ calls, none of which takes a
    // connection; DBbinexec picks the connection. The order matters: reset, command, tokens, then
    // DBTK_End. Names are given in upper case because no SQL text is read here that would fold
    // them, and the later "generated" in SQL must match.
    DBquery_reset();
    DBquery_addcmd(DBCMD_CreateTable);
    DBquery_addtokname(DBTK_Name, "GENERATED");
    DBquery_addtokname(DBTK_Name, "ID");
    DBquery_addtok(DBTK_INTEGER);
    DBquery_addtok(DBTK_End);
    DBRESULT* r = DBbinexec(c);
    EXPECT_EQ(DBresstatus(r), DB_COMMAND_OK) << r->message;
    DBresfree(r);
    std::string msg;
    EXPECT_EQ(Run(c, "CREATE TABLE generated (x INTEGER)", &msg), DB_BAD_RESPONSE);
    EXPECT_EQ(msg, "(CREATE TABLE) Table 'GENERATED' already exists");
}

// A request is consumed when it is sent: DBbinexec with none built since
// answers an error and sends nothing, whatever sent the last one.
TEST_F(ClientExec, BinexecAfterASentRequestSendsNothing) {
    REQUIRE_HANDLER(DBCMD_Insert, "INSERT");
    REQUIRE_HANDLER(DBCMD_Select, "SELECT");
    DBCONNECTION* c = Create("shop");
    ASSERT_EQ(Run(c, "CREATE TABLE tx (aa INTEGER)"), DB_COMMAND_OK);
    ASSERT_EQ(Run(c, "BEGIN"), DB_COMMAND_OK);
    // Adds one more row with the value 1. TX has no unique index, so equal rows pile up and the
    // row count shows how many inserts really ran.
    auto binary_insert = [&] {
        DBquery_reset();
        DBquery_addcmd(DBCMD_Insert);
        DBquery_addtokname(DBTK_Name, "TX");
        DBquery_addtok(DBTK_VALUES);
        DBquery_addtokint(DBTK_IntValue, 1);
        DBquery_addtok(DBTK_End);
        DBRESULT* r = DBbinexec(c);
        EXPECT_EQ(DBresstatus(r), DB_COMMAND_OK) << r->message;
        DBresfree(r);
    };
    // The counts are cumulative, as all cases share one table and one open transaction. Only the
    // first two cases add a row, giving 1, 2, 2, 2, 2. If the bare DBbinexec sent the first INSERT
    // again, the count after that case would be 2 instead of 1.
    struct Case {
        const char* what;
        std::function<void()> send;
        int rows;  // in TX afterwards
    } cases[] = {
        {"an INSERT through DBexec", [&] { EXPECT_EQ(Run(c, "INSERT INTO tx VALUES (1)"), DB_COMMAND_OK); },
         1},
        {"an INSERT through DBbinexec", binary_insert, 2},
        {"a SELECT through DBexec", [&] { EXPECT_EQ(Run(c, "SELECT aa FROM tx"), DB_TUPLES_OK); }, 2},
        {"a statement that did not compile",
         [&] { EXPECT_EQ(Run(c, "INSERT INTO tx VALUES ("), DB_NONFATAL_ERROR); }, 2},
        {"nothing since DBquery_reset", [] { DBquery_reset(); }, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        k.send();
        DBRESULT* r = DBbinexec(c);
        EXPECT_EQ(DBresstatus(r), DB_NONFATAL_ERROR);
        EXPECT_STREQ(r->message, "(DBbinexec) No request built\n");
        DBresfree(r);
        // Counting through a SELECT catches a resend that the error status alone would not reveal.
        DBRESULT* q = DBexec(c, "SELECT aa FROM tx");
        EXPECT_EQ(DBrescount(q), k.rows);
        DBresfree(q);
    }
    EXPECT_EQ(Run(c, "END"), DB_COMMAND_OK);
}

TEST_F(ClientExec, InsertNeedsATransaction) {
    REQUIRE_HANDLER(DBCMD_Insert, "INSERT");
    REQUIRE_HANDLER(DBCMD_Begin, "BEGIN");
    DBCONNECTION* c = Create("shop");
    ASSERT_EQ(Run(c, "CREATE TABLE tt (aa INTEGER, bb CHARACTER(8))"), DB_COMMAND_OK);
    std::string msg;
    EXPECT_EQ(Run(c, "INSERT INTO tt (aa, bb) VALUES (1, 'x')", &msg), DB_BAD_RESPONSE);
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // "(INSERT)" without fixing the rest.
    EXPECT_EQ(msg.rfind("(INSERT)", 0), 0u) << msg;
    EXPECT_EQ(Run(c, "BEGIN"), DB_COMMAND_OK);
    EXPECT_EQ(Run(c, "INSERT INTO tt (aa, bb) VALUES (1, 'x')", &msg), DB_COMMAND_OK) << msg;
    EXPECT_EQ(Run(c, "insert into tt (aa, bb) values (2, 'y');", &msg), DB_COMMAND_OK) << msg;
    // The refused insert does not end the transaction, so the END after it still succeeds.
    EXPECT_EQ(Run(c, "INSERT INTO nosuch (aa) VALUES (1)", &msg), DB_BAD_RESPONSE);
    EXPECT_EQ(Run(c, "END"), DB_COMMAND_OK);
}

// Without reading rows back, a unique index shows which inserts stayed: a
// committed key is refused again, an aborted one is free again.
TEST_F(ClientExec, UniqueKeysShowCommittedAndAbortedInserts) {
    REQUIRE_HANDLER(DBCMD_Insert, "INSERT");
    DBCONNECTION* c = Create("shop");
    ASSERT_EQ(Run(c, "CREATE TABLE tt (aa INTEGER, bb CHARACTER(8))"), DB_COMMAND_OK);
    ASSERT_EQ(Run(c, "CREATE UNIQUE INDEX tt_aa ON tt (aa)"), DB_COMMAND_OK);
    std::string msg;
    ASSERT_EQ(Run(c, "BEGIN"), DB_COMMAND_OK);
    EXPECT_EQ(Run(c, "INSERT INTO tt (aa, bb) VALUES (1, 'one')", &msg), DB_COMMAND_OK) << msg;
    EXPECT_EQ(Run(c, "END"), DB_COMMAND_OK);
    ASSERT_EQ(Run(c, "BEGIN"), DB_COMMAND_OK);
    EXPECT_EQ(Run(c, "INSERT INTO tt (aa, bb) VALUES (2, 'two')", &msg), DB_COMMAND_OK) << msg;
    EXPECT_EQ(Run(c, "ABORT"), DB_COMMAND_OK);
    // Key 1 was committed and key 2 aborted, so in this third transaction 1 violates the index and
    // 2 is accepted. The violation comes first, which also shows that the transaction stays usable
    // after it.
    ASSERT_EQ(Run(c, "BEGIN"), DB_COMMAND_OK);
    EXPECT_EQ(Run(c, "INSERT INTO tt (aa, bb) VALUES (1, 'again')", &msg), DB_BAD_RESPONSE);
    EXPECT_EQ(msg, "(INSERT) Unique index violation");
    EXPECT_EQ(Run(c, "INSERT INTO tt (aa, bb) VALUES (2, 'again')", &msg), DB_COMMAND_OK) << msg;
    EXPECT_EQ(Run(c, "END"), DB_COMMAND_OK);
}

TEST_F(ClientExec, CommittedInsertsAreSeenAndAbortedOnesAreNot) {
    REQUIRE_HANDLER(DBCMD_Insert, "INSERT");
    REQUIRE_HANDLER(DBCMD_Select, "SELECT");
    DBCONNECTION* a = Create("shop");
    DBCONNECTION* b = Connect("shop");
    ASSERT_EQ(Run(a, "CREATE TABLE tt (aa INTEGER, bb CHARACTER(8), ff FLOAT, dd DATE)"), DB_COMMAND_OK);
    ASSERT_EQ(Run(a, "BEGIN"), DB_COMMAND_OK);
    ASSERT_EQ(Run(a, "INSERT INTO tt (aa, bb, ff, dd) VALUES (1, 'one', 2.5, '2003-07-13')"), DB_COMMAND_OK);
    ASSERT_EQ(Run(a, "INSERT INTO tt (aa, bb, ff, dd) VALUES (2, 'two', 0.1, '2004-02-29')"), DB_COMMAND_OK);
    ASSERT_EQ(Run(a, "END"), DB_COMMAND_OK);
    ASSERT_EQ(Run(a, "BEGIN"), DB_COMMAND_OK);
    ASSERT_EQ(Run(a, "INSERT INTO tt (aa, bb) VALUES (3, 'three')"), DB_COMMAND_OK);
    ASSERT_EQ(Run(a, "ABORT"), DB_COMMAND_OK);

    // The rows are read through the other connection, which has opened no transaction. Row 3 was
    // aborted, so two rows remain, and ORDER BY fixes their order for the cell by cell comparison.
    DBRESULT* r = DBexec(b, "SELECT aa, bb, ff, dd FROM tt ORDER BY aa");
    ASSERT_EQ(DBresstatus(r), DB_TUPLES_OK) << r->message;
    // These are ASSERTs because the loops below index a fixed 2 by 4 grid. Columns count from 0,
    // so 1 is BB and 3 is DD.
    ASSERT_EQ(DBrescount(r), 2);
    ASSERT_EQ(DBrescolumns(r), 4);
    EXPECT_STREQ(DBrescolname(r, 1), "BB");
    EXPECT_EQ(DBrescoltype(r, 3), DBCOL_DATE);
    // INSERT stores CHARACTER(8) values blank-padded to their size.
    const char* expected[2][4] = {{"1", "one     ", "2.5", "2003-07-13"},
                                  {"2", "two     ", "0.1", "2004-02-29"}};
    for (int row = 0; row < 2; row++)
        for (int col = 0; col < 4; col++) EXPECT_STREQ(DBresvalue(r, row, col), expected[row][col]);
    DBresfree(r);
}

}  // namespace
