// Tests of DBHANDLE (path building with the DOZUR prefix, reopening) and
// of the DB_ wrappers against a running engine; each body runs in a child
// process with a fresh engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/testutil.h"
#include "dozur/clock.h"
#include "dozur/handle.h"
#include "dozur/msgcache.h"
#include "dozur/support/messages.h"
#include "engine/engine.h"
#include "engine/support/engine_child.h"

namespace {

using dozur_test::CollectMessage;
using dozur_test::g_messages;

// The output function goes in before Tarvel1_Init, so messages sent through it during the start
// land in g_messages as well. Call this first in a body run by InEngine.
void StartEngine() {
    MSG_SetOutputFunc(CollectMessage);
    EXPECT_EQ(Tarvel1_Init("", "TESTDB"), 1);
}

// The body is a plain function pointer, so the lambdas passed in can capture nothing. The parent
// judges the child by its exit status and prints the child's output when that is not 0. The
// TempRoot lives until the child has finished.
void InEngine(void (*body)()) {
    tarvel_test::TempRoot root;
    const auto r = tarvel_test::RunEngineChild(body);
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(DbHandle, PathsAndTheDozurPrefix) {
    InEngine([] {
        StartEngine();
        // A usable DOZUR value is put before a bare name with a '/', while a name that already has
        // a '/' is taken as it stands. In the long row the joined path would be 14 + 1 + 6 = 21
        // characters, so the prefix is dropped without a warning.
        struct Case {
            const char* dozur;  // null: unset
            const char* name;
            const char* path;
            const char* dbname;
            const char* warning;
        } cases[] = {
            {nullptr, "TESTDB", "TESTDB", "TESTDB", ""},
            {"APP", "TESTDB", "APP/TESTDB", "TESTDB", ""},
            {"APP", "X/TESTDB", "X/TESTDB", "TESTDB", ""},
            {nullptr, "X/TESTDB", "X/TESTDB", "TESTDB", ""},
            // A value whose '/' or blank would choose the database is not used.
            {"a/OTHER ", "TESTDB", "TESTDB", "TESTDB",
             "(DBHANDLE_Init) Warning: DOZUR value not used (a '/' or blank in it)!\n"},
            {"a b", "TESTDB", "TESTDB", "TESTDB",
             "(DBHANDLE_Init) Warning: DOZUR value not used (a '/' or blank in it)!\n"},
            // Too long for the path together: the name alone.
            {"LONGPREFIX1234", "TESTDB", "TESTDB", "TESTDB", ""},
        };
        for (const auto& c : cases) {
            // The variable must be set or unset before DBHANDLE_Init, since the path is built
            // there.
            if (c.dozur)
                setenv("DOZUR", c.dozur, 1);
            else
                unsetenv("DOZUR");
            // Emptied for each row, because the warning is compared as the whole text, and ""
            // means that nothing was printed.
            g_messages.clear();
            DBHANDLE* h = nullptr;
            EXPECT_EQ(DBHANDLE_Init(&h, c.name), 1) << c.name << " " << dberror_text;
            // The lines below read through h, so a null handle has to stop the body here.
            ASSERT_NE(h, nullptr);
            EXPECT_STREQ(DBHANDLE_GetPath(h), c.path);
            EXPECT_STREQ(DBHANDLE_GetDBName(h), c.dbname);
            // The prefix changes only the path text: the connection goes to TESTDB in each row.
            EXPECT_STREQ(h->session->conn->dbname, "TESTDB");
            EXPECT_EQ(DBHANDLE_IsOpen(h), 1);
            EXPECT_EQ(g_messages, c.warning) << (c.dozur ? c.dozur : "");
            DBHANDLE_Free(h);
        }
        // Without this the prefix of the last row would still be set for the Init below.
        unsetenv("DOZUR");
        // A name the path cannot hold is refused, not cut.
        g_messages.clear();
        DBHANDLE* h = nullptr;
        EXPECT_EQ(DBHANDLE_Init(&h, "ABCDEFGHIJKLMNOPQRSTUV"), 0);
        EXPECT_NE(
            g_messages.find("(DBHANDLE_Init) Database name 'ABCDEFGHIJKLMNOPQRSTUV' too long (max = 19)!\n"),
            std::string::npos)
            << g_messages;
        // Init can leave a handle behind even when it returns 0, as the LATER case further down
        // shows, so the handle is freed here too.
        DBHANDLE_Free(h);
    });
}

// Sets the clock to 3 February 2001 and expects DBHANDLE_Init alone to put date and time back to
// their start values, so a date set before opening a handle does not survive it.
TEST(DbHandle, InitResetsTheSettableClock) {
    InEngine([] {
        StartEngine();
        DBDATE d;
        DBDATE_Set(&d, 2001, 2, 3);
        DATE_SetToday(&d);
        DBHANDLE* h = nullptr;
        DBHANDLE_Init(&h, "TESTDB");
        EXPECT_EQ(DBDATE_Year(&DATI_Clock.set_today), 1800);
        EXPECT_EQ(DBTIME_Second(&DATI_Clock.set_now), 1);
        DBHANDLE_Free(h);
    });
}

TEST(DbHandle, TableAndIndexWrappers) {
    InEngine([] {
        StartEngine();
        DBHANDLE* h = nullptr;
        ASSERT_EQ(DBHANDLE_Init(&h, "TESTDB"), 1);
        // From here messages are collected in dberror_text instead of going to the output
        // function, until DOZUR_ErrorOutputOn.
        DOZUR_ErrorOutputOff();
        g_messages.clear();
        EXPECT_EQ(DB_Exist_Table(h, "TEST"), 0);
        // Collected, not printed: the BAD RESPONSE line and the engine's text.
        const std::string text = dberror_text;
        // Searching backwards from position 0 can match only at the start, so this is a "starts
        // with" test.
        EXPECT_EQ(text.rfind("BAD RESPONSE to dbexec1 command.\nError: ", 0), 0u) << text;
        // The fixed beginning is 40 characters long, so at least six more must come from the
        // engine.
        EXPECT_GT(text.size(), 45u);
        EXPECT_EQ(g_messages, "");
        // Hands the collected text to the output function in one go; g_messages was empty before,
        // so it must now equal the copy.
        DOZUR_PrintErrors();
        EXPECT_EQ(g_messages, text);

        EXPECT_EQ(DB_Create_Table(h,
                                  "CREATE TABLE TEST (  TEST_ID CHARACTER(8),  NAME CHARACTER(35),  IVAL "
                                  "INTEGER,  DVAL FLOAT);"),
                  1)
            << dberror_text;
        EXPECT_EQ(DB_Exist_Table(h, "TEST"), 1);
        // The table was created as TEST, so the lookup ignores case.
        EXPECT_EQ(DB_Exist_Table(h, "test"), 1);
        EXPECT_EQ(DB_Create_Table(h, "CREATE TABLE TEST (TEST_ID CHARACTER(8));"), 0);  // exists
        EXPECT_EQ(DB_Exist_Index(h, "XTEST01"), 0);
        EXPECT_EQ(DB_Create_Index(h, "CREATE UNIQUE INDEX XTEST01 ON TEST (  TEST_ID);"), 1) << dberror_text;
        EXPECT_EQ(DB_Exist_Index(h, "XTEST01"), 1);
        // There is no table NOPE, so the engine refuses the statement and the wrapper returns 0.
        EXPECT_EQ(DB_Create_Index(h, "CREATE INDEX XBAD ON NOPE (X1);"), 0);
        EXPECT_EQ(DB_Drop_Index(h, "XTEST01"), 1);
        EXPECT_EQ(DB_Exist_Index(h, "XTEST01"), 0);
        // Dropping what is already gone returns 0, for the index here and for the table below.
        EXPECT_EQ(DB_Drop_Index(h, "XTEST01"), 0);
        EXPECT_EQ(DB_Drop_Table(h, "TEST"), 1);
        EXPECT_EQ(DB_Exist_Table(h, "TEST"), 0);
        EXPECT_EQ(DB_Drop_Table(h, "TEST"), 0);
        // Names go into the statement as they are, so only plain names pass.
        dberror_clear();
        // The failures above have left text in dberror_text and new messages are appended, so the
        // exact comparison that follows depends on the clear before this call.
        EXPECT_EQ(DB_Drop_Table(h, "TEST; DROP TABLE X"), 0);
        EXPECT_STREQ(dberror_text, "(DB_Drop_Table) Invalid name 'TEST; DROP TABLE X'!\n");
        EXPECT_EQ(DB_Exist_Table(h, std::string(100, 'T').c_str()), 0);
        // Still the text printed by DOZUR_PrintErrors: none of the failures since then reached the
        // output function.
        EXPECT_EQ(g_messages, text);
        DOZUR_ErrorOutputOn();
        DBHANDLE_Free(h);
    });
}

TEST(DbHandle, TransactionsAndExecSql) {
    InEngine([] {
        StartEngine();
        DBHANDLE* h = nullptr;
        ASSERT_EQ(DBHANDLE_Init(&h, "TESTDB"), 1);
        int count = -1;
        ASSERT_EQ(DB_Exec_Sql(h, "CREATE TABLE TT (ID INTEGER, NM CHARACTER(10))", &count, 0), 1);
        EXPECT_EQ(DB_Begin(h), 1);
        EXPECT_EQ(DB_Exec_Sql(h, "INSERT INTO TT VALUES (1, 'one')", &count, 0), 1);
        EXPECT_EQ(DB_Commit(h), 1);
        EXPECT_EQ(DB_Begin(h), 1);
        EXPECT_EQ(DB_Exec_Sql(h, "INSERT INTO TT VALUES (2, 'two')", &count, 0), 1);
        EXPECT_EQ(DB_RollBack(h), 1);
        // Reads what was committed instead of asking through h. Row 1 was committed and row 2
        // rolled back, so one row is left.
        EXPECT_EQ(tarvel_test::CommittedRows("TESTDB", "TT"), (std::vector<std::string>{"1|one"}));
        EXPECT_EQ(DB_Commit(h), 0);  // no BEGIN

        // The last argument of DB_Exec_Sql decides about printing: with 0 the rows are only
        // counted, with 1 the header, the rows and a summary go to stdout.
        testing::internal::CaptureStdout();
        EXPECT_EQ(DB_Exec_Sql(h, "SELECT * FROM TT", &count, 0), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(count, 1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(DB_Exec_Sql(h, "SELECT * FROM TT", &count, 1), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "ID, NM\n1, one\nsql-command successfully evaluated 1 items\n");
        DBHANDLE_Free(h);
    });
}

TEST(DbHandle, CheckReopensOrEndsTheProgram) {
    InEngine([] {
        StartEngine();
        DBHANDLE* h = nullptr;
        ASSERT_EQ(DBHANDLE_Init(&h, "TESTDB"), 1);
        // Keeping the session pointer shows that Check leaves an open handle alone instead of
        // opening it anew.
        MYDB_CONN* before = h->session;
        DBHANDLE_Check(h);  // open: nothing happens
        EXPECT_EQ(h->session, before);
        // Marks the connection as lost by hand; Check must then open the same database again.
        h->session->nodb = 1;
        EXPECT_EQ(DBHANDLE_IsOpen(h), 0);
        DBHANDLE_Check(h);
        EXPECT_EQ(DBHANDLE_IsOpen(h), 1);
        EXPECT_STREQ(h->session->conn->dbname, "TESTDB");
        DBHANDLE_Free(h);

        // A handle whose connection failed is not open, and Check reopens
        // it once its database exists.
        ASSERT_EQ(DBHANDLE_Init(&h, "LATER"), 0);
        // The nodb mark is not set here and yet the handle is not open, so IsOpen must look at
        // more than that mark.
        EXPECT_EQ(h->session->nodb, 0);
        EXPECT_EQ(DBHANDLE_IsOpen(h), 0);
        char name[] = "LATER";
        ASSERT_EQ(DBconnstatus(DBcreatedb(nullptr, nullptr, nullptr, name)), DBCONN_OK);
        DBHANDLE_Check(h);
        EXPECT_EQ(DBHANDLE_IsOpen(h), 1);
        EXPECT_STREQ(h->session->conn->dbname, "LATER");
        DBHANDLE_Free(h);
    });
    // InEngine expects exit status 0, but here Check is meant to end the process with 1, so this
    // part starts its own child.
    tarvel_test::TempRoot root;
    const auto r = tarvel_test::RunInChild([] {
        Tarvel1_Init("", "TESTDB");
        DBHANDLE* h = nullptr;
        // NODB was not created in this fresh root, so the reopening in Check fails as well; the
        // handle is still there to be used.
        DBHANDLE_Init(&h, "NODB");
        h->session->nodb = 1;
        DBHANDLE_Check(h);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("Database-connection lost!\n"), std::string::npos) << r.output;
}

}  // namespace
