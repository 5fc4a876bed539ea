// Tests of the DOZUR session layer against a running engine: connection
// strings, nested transactions (what reaches the engine is read from the
// engine's own connection and database timestamps), row-changing
// statements and their reports, binary requests, single SQL commands and
// result access. Each body runs in a child process with a fresh engine.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/testutil.h"
#include "dozur/msgcache.h"
#include "dozur/session.h"
#include "dozur/support/messages.h"
#include "engine/engine.h"
#include "engine/support/engine_child.h"
#include "foundation/platform.h"

namespace {

using dozur_test::CollectMessage;
using dozur_test::g_messages;

// Starts the engine with database TESTDB, collects DOZUR messages and
// engine messages, and opens a session on TESTDB.
MYDB_CONN* Start() {
    // The message function is installed before the engine starts, so that messages from the start
    // itself are collected too. A failed step is recorded but does not leave the function, because
    // the ASSERT forms cannot be used where a value is returned.
    MSG_SetOutputFunc(CollectMessage);
    EXPECT_EQ(Tarvel1_Init("", "TESTDB"), 1);
    dberror_print = 0;
    MYDB_CONN* s = nullptr;
    EXPECT_EQ(dbopen(&s, "TESTDB"), 1) << dberror_text;
    return s;
}

// Reads the engine's own record of this connection, so the session layer cannot hide what it sent.
// The value is -1 while no transaction is open. The session must be connected, as the lookup
// result is used unchecked.
int32_t ConnTs(MYDB_CONN* s) { return CONN_Get(CONN_Find(s->conn->Conn_Id))->timestamp; }
// Moves forward by one when a transaction commits, so comparing it with an earlier reading tells
// how many really ended.
int32_t DbTs() { return DB_Get(DB_Find("TESTDB"))->timestamp; }

// For set-up statements that must succeed. The result is cleared here, so callers have nothing to
// release.
void Exec(MYDB_CONN* s, const char* sql) {
    MYDB_RESULT r = {0, nullptr};
    int st = -1;
    EXPECT_EQ(dbexec1(s, sql, &r, &st), 1) << sql << ": " << dberror_text;
    dbclear(&r);
}

// The body is a plain function pointer, so the lambdas passed in cannot capture anything and must
// create what they need inside. The temporary root stays until the child has finished, and success
// is judged by the child's exit status alone.
void InEngine(void (*body)()) {
    tarvel_test::TempRoot root;
    const auto r = tarvel_test::RunEngineChild(body);
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(Session, ConnectionStringsChooseTheDatabase) {
    InEngine([] {
        Start();
        // The name is what follows the last slash, without leading blanks and ending at the next
        // blank: "X/  testdb  more" gives TESTDB and "X/my db" gives my. A slash at the very start
        // does not count as a separator, so "/TESTDB" is looked up whole.
        struct Case {
            const char* connstr;
            // 1 and 0 must match exactly; -1 accepts either outcome, and the later checks then
            // follow the result that came.
            int ok;
            const char* dbname;   // connected database
            const char* message;  // first line of the report
        } cases[] = {
            {"TESTDB", 1, "TESTDB", ""},
            {"X/TESTDB", 1, "TESTDB", ""},
            {"X/  testdb  more", 1, "TESTDB", ""},
            {"X/my db", 0, nullptr, "Connection to TARVEL1-database 'my' failed:\n"},
            {"/TESTDB", 0, nullptr, "Connection to TARVEL1-database '/TESTDB' failed:\n"},
            // An empty name: the engine may accept a connection without a
            // database; a refusal is reported without a name.
            {"X/", -1, "", "Connection to TARVEL1-database failed:\n"},
            {"X/a/", -1, "", "Connection to TARVEL1-database failed:\n"},
        };
        for (const auto& c : cases) {
            MYDB_CONN* s = nullptr;
            const int ok = dbopen(&s, c.connstr);
            if (c.ok >= 0) {
                EXPECT_EQ(ok, c.ok) << c.connstr;
            }
            ASSERT_NE(s, nullptr);  // a failed session stays in the slot
            EXPECT_EQ(s->nodb, 0);
            // A null name skips this check, since those cases expect no connection to look at.
            if (c.dbname != nullptr) {
                EXPECT_STREQ(s->conn->dbname, c.dbname) << c.connstr;
            }
            if (ok) {
                EXPECT_STREQ(s->conn->dbname, c.dbname) << c.connstr;
                EXPECT_STREQ(dberror_text, "") << c.connstr;
            } else {
                const std::string text = dberror_text;
                // rfind with position 0 tests just the start of the text. The engine's own reason
                // comes after it, and the next check merely asks that something is there.
                EXPECT_EQ(text.rfind(c.message, 0), 0u) << c.connstr << ": " << text;
                EXPECT_GT(text.size(), strlen(c.message) + 2) << "the connection's error follows";
            }
            // A failed open also leaves a session to shut down.
            dbshut(s);
        }
    });
}

TEST(Session, InnerBeginEndPairsSendNothing) {
    InEngine([] {
        MYDB_CONN* s = Start();
        const int32_t ts0 = DbTs();
        EXPECT_EQ(dbbegin(s), 1);
        // BEGIN gives the connection the next timestamp, ts0 + 1, while the database stays at ts0
        // until the END. The two values together show whether a transaction is open and whether it
        // has been committed.
        EXPECT_EQ(ConnTs(s), ts0 + 1);
        EXPECT_EQ(dbbegin(s), 1);  // a second BEGIN would be refused by the engine
        // This lowers the depth from 2 to 1 and sends nothing, so both timestamps stay as they
        // were. The second dbend reaches 0 and sends the END.
        EXPECT_EQ(dbend(s), 1);
        EXPECT_EQ(ConnTs(s), ts0 + 1);  // still open
        EXPECT_EQ(DbTs(), ts0);
        EXPECT_EQ(dbend(s), 1);
        EXPECT_EQ(ConnTs(s), -1);
        EXPECT_EQ(DbTs(), ts0 + 1);  // exactly one END
        EXPECT_EQ(dbbegin_depth(), 0);
        EXPECT_STREQ(dberror_text, "");
    });
}

TEST(Session, CommitClosesOutermostAndLaterEndUnderflows) {
    InEngine([] {
        MYDB_CONN* s = Start();
        const int32_t ts0 = DbTs();
        EXPECT_EQ(dbbegin(s), 1);
        // At depth 1 a commit does the whole work of the closing dbend: it sends END and takes the
        // level off. The usual dbend after it is therefore one too many.
        EXPECT_EQ(dbcommit(s), 1);
        EXPECT_EQ(dbbegin_depth(), 0);
        EXPECT_EQ(ConnTs(s), -1);
        EXPECT_EQ(DbTs(), ts0 + 1);
        // The extra call still returns 1, so the message text is the one sign of the underflow.
        EXPECT_EQ(dbend(s), 1);
        EXPECT_STREQ(dberror_text, "BEGIN-stack underflow (too many dbends).\n");
        EXPECT_EQ(DbTs(), ts0 + 1);  // nothing sent
        // The depth does not stay below 0: the next outermost dbbegin really
        // opens a transaction, and its dbend commits it.
        EXPECT_EQ(dbbegin_depth(), 0);
        EXPECT_EQ(dbbegin(s), 1);
        // The first transaction used ts0 + 1, so this one gets ts0 + 2. Had the depth remained at
        // -1, this dbbegin would not count as the outermost one and no BEGIN would be sent.
        EXPECT_EQ(ConnTs(s), ts0 + 2);
        EXPECT_EQ(dbend(s), 1);
        EXPECT_EQ(DbTs(), ts0 + 2);
        EXPECT_STREQ(dberror_text, "");
    });
}

// END, COMMIT and ABORT that the engine refuses reach the caller as
// failures with the engine's text, never as a commit; the depth is back at
// 0 (no transaction stays open) and the next transaction works.
TEST(Session, RefusedCloseIsAFailure) {
    InEngine([] {
        MYDB_CONN* s = Start();
        Exec(s, "CREATE TABLE T1 (ID INTEGER, NM CHARACTER(8))");
        Exec(s, "SET TABLE T1 SECURE");
        char log[4096];
        ASSERT_EQ(PLAT_DataPath(log, sizeof log, PLAT_PATH_FILE, SysName, "TESTDB", "redo.log"), 1);
        struct Case {
            // Holding the closing function as a pointer lets one loop body run dbend, dbcommit and
            // dbrollback under the same checks.
            int (*close)(MYDB_CONN*);
            bool log_fails;  // else the transaction was closed behind the session's back
            const char* report;
        } cases[] = {
            {dbend, true,
             "END command failed.\nError: (END) Redo-log could not be written; transaction rolled back\n"},
            {dbcommit, true,
             "COMMIT command failed.\nError: (END) Redo-log could not be written; transaction rolled back\n"},
            {dbend, false, "END command failed.\nError: (END) Connection Timestamp not defined\n"},
            {dbcommit, false, "COMMIT command failed.\nError: (END) Connection Timestamp not defined\n"},
            {dbrollback, false,
             "ROLLBACK command failed.\nError: (ABORT) Connection Timestamp not defined\n"},
        };
        int id = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.report);
            ASSERT_EQ(dbbegin(s), 1) << dberror_text;
            int st = -1;
            // Each case inserts its own ID, 1 to 5, so a row that got through could be traced to
            // the case that let it.
            const std::string values = "VALUES (" + std::to_string(++id) + ", 'lost')";
            ASSERT_EQ(dbinsert(s, "T1", values.c_str(), &st), 1) << dberror_text;
            if (c.log_fails) {
                // A directory under the log's name makes opening it for writing fail, even for a
                // user whom file permissions would not stop. The unlink result is not checked,
                // since the file need not exist yet.
                unlink(log);
                ASSERT_EQ(mkdir(log, 0700), 0);
            } else {
                // ABORT sent as an ordinary statement goes past the depth counter. The session
                // still counts one open level while the engine has none, so its next END or ABORT
                // is refused.
                Exec(s, "ABORT");
            }
            EXPECT_EQ(c.close(s), 0);
            // The directory must go before the next round, or the log would stay unwritable for
            // the cases and the final commit that follow.
            if (c.log_fails) rmdir(log);
            EXPECT_STREQ(dberror_text, c.report);
            EXPECT_EQ(dbbegin_depth(), 0);
            EXPECT_EQ(ConnTs(s), -1);
            EXPECT_TRUE(tarvel_test::CommittedRows("TESTDB", "T1").empty());
        }
        // The session goes on as usual.
        ASSERT_EQ(dbbegin(s), 1) << dberror_text;
        int st = -1;
        ASSERT_EQ(dbinsert(s, "T1", "VALUES (99, 'kept')", &st), 1) << dberror_text;
        EXPECT_EQ(dbcommit(s), 1) << dberror_text;
        // Finding row 99 alone shows that none of the five refused transactions left anything
        // behind.
        EXPECT_EQ(tarvel_test::CommittedRows("TESTDB", "T1"), (std::vector<std::string>{"99|kept"}));
    });
}

// A session without a database closes the outermost level too, so the
// shared depth is back at 0 for the next session that has one.
TEST(Session, CommitWithoutDatabaseClosesTheLevel) {
    InEngine([] {
        MYDB_CONN* s = Start();
        // The begin depth is shared by all sessions of the process, so a level left open by this
        // second session would affect the first.
        MYDB_CONN* off = nullptr;
        ASSERT_EQ(dbopen(&off, "TESTDB"), 1);
        off->nodb = 1;
        for (int (*close)(MYDB_CONN*) : {dbcommit, dbrollback}) {
            EXPECT_EQ(dbbegin(off), 1);
            // No END or ABORT can be sent without a database, yet the level must still be taken
            // off as if it had been.
            EXPECT_EQ(close(off), 1);
            EXPECT_EQ(dbbegin_depth(), 0);
        }
        // If the other session had left a level open, the next dbbegin would count as an inner
        // one, send nothing and leave the connection at -1.
        const int32_t ts0 = DbTs();
        EXPECT_EQ(dbbegin(s), 1);
        EXPECT_EQ(ConnTs(s), ts0 + 1);  // BEGIN was sent
        EXPECT_EQ(dbcommit(s), 1);
        EXPECT_EQ(DbTs(), ts0 + 1);
        // The session was opened with a real connection, so its flag is put back before it is
        // shut.
        off->nodb = 0;
        dbshut(off);
    });
}

TEST(Session, CommitAndRollbackByDepth) {
    InEngine([] {
        MYDB_CONN* s = Start();
        // At depth 0 both functions fail and send nothing. These two texts have no line break at
        // the end, unlike the other reports.
        EXPECT_EQ(dbcommit(s), 0);
        EXPECT_STREQ(dberror_text, "COMMIT command without BEGIN");
        EXPECT_EQ(dbrollback(s), 0);
        EXPECT_STREQ(dberror_text, "ROLLBACK command without BEGIN");

        Exec(s, "CREATE TABLE T1 (ID INTEGER, NM CHARACTER(8))");
        dbbegin(s);
        dbbegin(s);
        int st = -1;
        EXPECT_EQ(dbinsert(s, "T1", "VALUES (1, 'x')", &st), 1) << dberror_text;
        // At depth 2 neither rollback nor commit sends anything or lowers the depth, though both
        // return 1. An inner level is left by dbend alone, and the row just inserted is still
        // pending.
        EXPECT_EQ(dbrollback(s), 1);  // inner level: nothing happens
        EXPECT_EQ(dbcommit(s), 1);
        EXPECT_EQ(dbbegin_depth(), 2);
        EXPECT_NE(ConnTs(s), -1);
        EXPECT_EQ(dbend(s), 1);
        // With depth 1 the same call now sends ABORT, so the inserted row never reaches the
        // committed data.
        EXPECT_EQ(dbrollback(s), 1);  // outermost: ABORT
        EXPECT_EQ(dbbegin_depth(), 0);
        EXPECT_EQ(ConnTs(s), -1);
        EXPECT_TRUE(tarvel_test::CommittedRows("TESTDB", "T1").empty());
    });
}

TEST(Session, RowChangingStatementsReportAndRecordTheTable) {
    InEngine([] {
        MYDB_CONN* s = Start();
        Exec(s, "CREATE TABLE T1 (ID INTEGER, NM CHARACTER(8))");
        dbcache_setbaseline("B1");
        dbbegin(s);
        int st = -1;
        EXPECT_EQ(dbinsert(s, "t1", "VALUES (1, 'x')", &st), 1) << dberror_text;
        EXPECT_EQ(st, MYDB_COMMAND_OK);
        // Refused by the engine: reported, status 3, table still recorded.
        st = -1;
        EXPECT_EQ(dbinsert(s, "NOPE", "VALUES (1)", &st), 0);
        EXPECT_EQ(st, MYDB_BAD_RESPONSE);
        const std::string text = dberror_text;
        EXPECT_EQ(text.rfind("BAD RESPONSE to INSERT INTO NOPE VALUES (1) command.\nError: ", 0), 0u) << text;
        // The table is recorded although the engine refused the statement, and the lookup ignores
        // case: NOPE was written and nope is found.
        EXPECT_EQ(dbcache_check("nope"), 1);
        EXPECT_EQ(dbcache_check("t1"), 1);
        EXPECT_EQ(dbcache_check("OTHER"), 0);
        // SQL that does not compile.
        EXPECT_EQ(dbinsert(s, "T1", "VALUES (", &st), 0);
        // SQL that does not compile gives a different status from a statement the engine refuses,
        // so callers can tell the two apart.
        EXPECT_EQ(st, MYDB_NONFATAL_ERROR);
        EXPECT_EQ(std::string(dberror_text)
                      .rfind("NONFATAL ERROR occured in INSERT INTO T1 VALUES ( command.\n", 0),
                  0u)
            << dberror_text;
        // Only the messages of the last call stay.
        EXPECT_EQ(dbinsert(s, "T1", "VALUES (2, 'y')", &st), 1);
        EXPECT_STREQ(dberror_text, "");
        dbend(s);
        EXPECT_EQ(tarvel_test::CommittedRows("TESTDB", "T1"), (std::vector<std::string>{"1|x", "2|y"}));
        // The failures above went to dberror_text and not to the message output.
        EXPECT_EQ(g_messages, "");
    });
}

TEST(Session, StatementsThatCannotBeBuiltSafelyAreNotSent) {
    InEngine([] {
        MYDB_CONN* s = Start();
        Exec(s, "CREATE TABLE T1 (ID INTEGER, NM CHARACTER(8))");
        dbbegin(s);
        int st = -1;
        dbinsert(s, "T1", "VALUES (1, 'x')", &st);
        // A condition too long for the statement buffer is refused, not cut.
        const std::string cond = "ID = 1 " + std::string(10000, ' ') + "AND ID = 2";
        EXPECT_EQ(dbdelete(s, "T1", cond.c_str(), &st), 0);
        EXPECT_EQ(st, MYDB_NONFATAL_ERROR);
        EXPECT_NE(std::string(dberror_text).find("(dbdelete) Statement too long (max = 9999 characters)!\n"),
                  std::string::npos);
        // A table argument that is not a plain name.
        st = -1;
        // Pasted into a statement, this argument would turn "delete all rows" into a delete with a
        // condition. The name check stops it before anything is sent.
        EXPECT_EQ(dbdeleteall(s, "T1 WHERE ID = 2", &st), 0);
        EXPECT_EQ(st, MYDB_NONFATAL_ERROR);
        EXPECT_NE(std::string(dberror_text).find("(dbdeleteall) Invalid table name 'T1 WHERE ID = 2'!\n"),
                  std::string::npos);
        // Cursor names follow the same rule as table names, so a semicolon cannot start a second
        // statement.
        EXPECT_EQ(dbdeclare(s, "C1; X", "SELECT * FROM T1"), 0);
        dbend(s);
        EXPECT_EQ(tarvel_test::CommittedRows("TESTDB", "T1"), (std::vector<std::string>{"1|x"}));
    });
}

TEST(Session, SilentBinaryExecution) {
    InEngine([] {
        MYDB_CONN* s = Start();
        MYDB_RESULT r = {0, nullptr};
        int st = -1;
        // END without a transaction: an error reply, no message.
        DBquery_reset();
        // A request is built up in state shared by the DBquery calls, so a reset comes before its
        // first command.
        DBquery_addcmd(DBCMD_End);
        // With the last argument 0 a failure shows in the return value, the status and the result,
        // while dberror_text stays empty.
        EXPECT_EQ(dbbinexec_silent(s, &r, &st, 0), 0);
        EXPECT_EQ(st, MYDB_BAD_RESPONSE);
        EXPECT_STREQ(dberror_text, "");
        dbclear(&r);
        // BEGIN: done.
        DBquery_reset();
        DBquery_addcmd(DBCMD_Begin);
        // This BEGIN goes straight to the engine and is not counted by dbbegin, so the depth
        // remains 0 although a transaction is open.
        EXPECT_EQ(dbbinexec_silent(s, &r, &st, 0), 1);
        EXPECT_EQ(st, MYDB_COMMAND_OK);
        dbclear(&r);
        // Verbose: the dbbinexec1 report.
        DBquery_reset();
        DBquery_addcmd(DBCMD_Begin);
        // The transaction from the step before is still open, so a second BEGIN is refused. The
        // report names dbbinexec1 even though the silent form was called.
        EXPECT_EQ(dbbinexec_silent(s, &r, &st, 1), 0);
        EXPECT_EQ(std::string(dberror_text).rfind("BAD RESPONSE to dbbinexec1 command.\nError: ", 0), 0u)
            << dberror_text;
        EXPECT_EQ(dbstatus(&r), MYDB_BAD_RESPONSE);  // the result stays in the holder
        dbclear(&r);
        EXPECT_EQ(r.result, nullptr);
        EXPECT_EQ(g_messages, "");
    });
}

// Each send consumes its request: both binary paths fail when none was
// built since, and nothing runs a second time.
TEST(Session, BinaryExecutionWithoutANewRequestFails) {
    InEngine([] {
        MYDB_CONN* s = Start();
        ASSERT_EQ(dbsqlcommand(s, "CREATE TABLE T1 (ID INTEGER)", nullptr, nullptr), 1) << dberror_text;
        ASSERT_EQ(dbbegin(s), 1);
        MYDB_RESULT r = {0, nullptr};
        int st = -1;
        DBquery_reset();
        // The tokens follow the order of the SQL text: INSERT, the table name, VALUES, the value 7
        // and an end token.
        DBquery_addcmd(DBCMD_Insert);
        DBquery_addtokname(DBTK_Name, "T1");
        DBquery_addtok(DBTK_VALUES);
        DBquery_addtokint(DBTK_IntValue, 7);
        DBquery_addtok(DBTK_End);
        ASSERT_EQ(dbbinexec1(s, &r, &st), 1) << dberror_text;
        dbclear(&r);
        for (int verbose : {0, 1}) {
            SCOPED_TRACE(verbose);
            st = -1;
            // The send above used up the request, so there is nothing to run. This counts as a
            // nonfatal error and not as an engine reply, and its reason is found in the result in
            // both modes.
            EXPECT_EQ(dbbinexec_silent(s, &r, &st, verbose), 0);
            EXPECT_EQ(st, MYDB_NONFATAL_ERROR);
            EXPECT_STREQ(DBreserror(r.result), "(DBbinexec) No request built\n");
            dbclear(&r);
        }
        // The verbose round ran last, and it is the one that writes a report; the silent round
        // leaves no text here.
        EXPECT_NE(std::string(dberror_text).find("NONFATAL ERROR occured in dbbinexec1 command."),
                  std::string::npos)
            << dberror_text;
        ASSERT_EQ(dbend(s), 1);
        // One row with 7, not three, shows that the two later calls did not repeat the insert.
        EXPECT_EQ(tarvel_test::CommittedRows("TESTDB", "T1"), (std::vector<std::string>{"7"}));
    });
}

TEST(Session, SqlCommandTextRules) {
    InEngine([] {
        MYDB_CONN* s = Start();
        // A start value no statement could return, so the 0 expected below must have been written
        // by the call.
        int count = -5;
        // No ';': one is appended. A newline is a blank.
        EXPECT_EQ(dbsqlcommand(s, "CREATE TABLE T1\n(ID INTEGER, NM CHARACTER(8))", nullptr, &count), 1)
            << dberror_text;
        EXPECT_EQ(count, 0);
        // Characters after ';': nothing is sent.
        EXPECT_EQ(dbsqlcommand(s, "CREATE TABLE T2 (ID INTEGER); x", nullptr, &count), 0);
        EXPECT_STREQ(dberror_text, "syntax error in SQL-command (characters after ';')!\n");
        MYDB_RESULT r = {0, nullptr};
        // The CREATE before the semicolon would have been valid alone. That T2 is unknown shows
        // the text was refused as a whole, not run up to the semicolon.
        EXPECT_EQ(dbexec1(s, "SHOW TABLE T2", &r, &count), 0);  // T2 was not made
        dbclear(&r);
        // Blanks and a newline after ';' are fine.
        EXPECT_EQ(dbsqlcommand(s, "CREATE TABLE T3 (ID INTEGER);  \n", nullptr, &count), 1) << dberror_text;
        // A failing statement is reported with its text.
        EXPECT_EQ(dbsqlcommand(s, "DROP TABLE NOPE", nullptr, &count), 0);
        // The report shows the statement as sent, with the semicolon that was added.
        EXPECT_EQ(std::string(dberror_text).rfind("BAD RESPONSE to DROP TABLE NOPE; command.\nError: ", 0),
                  0u)
            << dberror_text;
    });
}

TEST(Session, SqlCommandPrintsItsOwnResult) {
    InEngine([] {
        MYDB_CONN* s = Start();
        testing::internal::CaptureStdout();
        int count = -1;
        EXPECT_EQ(dbsqlcommand(s, "CREATE TABLE T1 (ID INTEGER, NM CHARACTER(8));", nullptr, &count), 1);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "sql-command successfully executed\n");

        dbbegin(s);
        int st;
        dbinsert(s, "T1", "VALUES (1, 'x')", &st);
        dbinsert(s, "T1", "VALUES (2, 'yy')", &st);
        dbend(s);
        testing::internal::CaptureStdout();
        // Without a result holder the function prints the column names, the rows and a closing
        // line itself. The count still comes back through the last argument.
        EXPECT_EQ(dbsqlcommand(s, "SELECT * FROM T1; \n", nullptr, &count), 1) << dberror_text;
        out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count, 2);
        // Rows come newest first without ORDER BY.
        EXPECT_EQ(out, "ID, NM\n2, yy\n1, x\nsql-command successfully evaluated 2 items\n");

        // With the caller's holder nothing is printed and the result stays.
        MYDB_RESULT r = {0, nullptr};
        testing::internal::CaptureStdout();
        EXPECT_EQ(dbsqlcommand(s, "SELECT * FROM T1", &r, &count), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(count, 2);
        EXPECT_EQ(dbstatus(&r), MYDB_TUPLES_OK);
        EXPECT_EQ(dbntuples(&r), 2);
        // A result kept in the caller's holder belongs to the caller, who must clear it.
        dbclear(&r);
    });
}

TEST(Session, SingleValuesAndResultAccess) {
    InEngine([] {
        MYDB_CONN* s = Start();
        Exec(s, "CREATE TABLE T1 (ID INTEGER, NM CHARACTER(8), BN BINARY(4))");
        dbbegin(s);
        int st;
        EXPECT_EQ(dbinsert(s, "T1", "(ID, NM) VALUES (42, 'forty')", &st), 1) << dberror_text;
        dbend(s);

        MYDB_RESULT r = {0, nullptr};
        // The command word and the rest are passed apart and make up one statement, SELECT * FROM
        // T1.
        EXPECT_EQ(dbexec(s, "SELECT", "* FROM T1", &r, &st), 1) << dberror_text;
        EXPECT_EQ(st, MYDB_TUPLES_OK);
        EXPECT_EQ(dbnfields(&r), 3);
        EXPECT_EQ(dbntuples(&r), 1);
        EXPECT_STREQ(dbfname(&r, 1), "NM");
        // The type codes follow the columns as declared: 3 for INTEGER, 1 for CHARACTER and 0 for
        // BINARY.
        EXPECT_EQ(dbftype(&r, 0), 3);
        EXPECT_EQ(dbftype(&r, 1), 1);
        EXPECT_EQ(dbftype(&r, 2), 0);
        EXPECT_EQ(dbfname(&r, 3), nullptr);
        // The row comes before the field. With one row, index 1 is past the end and gives null,
        // just as field 3 does among three columns.
        EXPECT_EQ(dbgetvalue(&r, 1, 0), nullptr);
        EXPECT_STREQ(dbgetvalue(&r, 0, 0), "42");
        int32_t raw = 0;
        // The raw form is the four bytes of the integer itself, not its text, so it is copied into
        // an int32 and compared as a number.
        memcpy(&raw, dbgetrawvalue(&r, 0, 0), 4);
        EXPECT_EQ(raw, 42);
        int v = -1;
        EXPECT_EQ(dbfill_count(s, &r, st, &v), 1);
        EXPECT_EQ(v, 42);
        char text[16];
        EXPECT_EQ(dbfill_string(s, &r, st, text, sizeof text), 1);
        EXPECT_STREQ(text, "42");
        int n = -1;
        EXPECT_EQ(dbcmdtuples(s, &r, st, &n), 1);
        EXPECT_EQ(n, 1);
        // A partial result has no known total, so the call succeeds with -1. With a failed status
        // it returns 0 and leaves the caller's value alone.
        EXPECT_EQ(dbcmdtuples(s, &r, MYDB_TUPLES_PARTIAL, &n), 1);
        EXPECT_EQ(n, -1);
        n = 7;
        EXPECT_EQ(dbcmdtuples(s, &r, MYDB_BAD_RESPONSE, &n), 0);
        EXPECT_EQ(n, 7);
        // The status argument decides, not the result: r still holds one good row, yet the call is
        // refused.
        EXPECT_EQ(dbfill_count(s, &r, MYDB_COMMAND_OK, &v), 0);
        EXPECT_STREQ(dberror_text, "(dbfill_count) Status is not MYDB_TUPLES_OK!\n");
        dbclear(&r);

        // A value too long for the caller's buffer is refused.
        EXPECT_EQ(dbexec(s, "SELECT", "NM FROM T1", &r, &st), 1);
        dberror_clear();
        // "forty" needs six bytes with its closing zero and the buffer has four. The old content
        // must remain, as a shortened value could be mistaken for the real one.
        char small[4] = "abc";
        EXPECT_EQ(dbfill_string(s, &r, st, small, sizeof small), 0);
        EXPECT_STREQ(small, "abc");
        dbclear(&r);

        // Two rows, then none.
        dbbegin(s);
        dbinsert(s, "T1", "(ID, NM) VALUES (7, 'seven')", &st);
        dbend(s);
        EXPECT_EQ(dbexec(s, "SELECT", "ID FROM T1", &r, &st), 1);
        v = -1;
        // More than one row is an error with a message, and v keeps its -1 instead of taking the
        // first value.
        EXPECT_EQ(dbfill_count(s, &r, st, &v), 0);
        EXPECT_STREQ(dberror_text, "(dbfill_count) More than one resulttuple!\n");
        EXPECT_EQ(v, -1);
        dbclear(&r);
        dbbegin(s);
        dbdeleteall(s, "T1", &st);
        EXPECT_EQ(st, MYDB_COMMAND_OK) << dberror_text;
        dbend(s);
        EXPECT_EQ(dbexec(s, "SELECT", "ID FROM T1", &r, &st), 1);
        dberror_clear();
        // No row also returns 0 but leaves no message. A caller who must tell "nothing found" from
        // a real error has to look at dberror_text, which is why it was cleared first.
        EXPECT_EQ(dbfill_count(s, &r, st, &v), 0);
        EXPECT_STREQ(dberror_text, "");
        dbclear(&r);

        EXPECT_EQ(dbgetlength(), -1);
        EXPECT_STREQ(dberror_text, "(dbgetlength) Not yet implemented\n");
    });
}

TEST(Session, CursorStatements) {
    InEngine([] {
        MYDB_CONN* s = Start();
        Exec(s, "CREATE TABLE T1 (ID INTEGER, NM CHARACTER(8))");
        dbbegin(s);
        EXPECT_EQ(dbdeclare(s, "C1", "SELECT * FROM T1"), 1) << dberror_text;
        EXPECT_EQ(dbclose(s, "C1"), 1) << dberror_text;
        // The first close has removed the cursor, so a repeated one is reported as a failure and
        // does not pass in silence.
        EXPECT_EQ(dbclose(s, "C1"), 0);  // no longer open
        EXPECT_EQ(std::string(dberror_text).rfind("CLOSE CURSOR command failed C1.\nError: ", 0), 0u)
            << dberror_text;
        // The missing table is noticed when the cursor is declared, not at a later fetch.
        EXPECT_EQ(dbdeclare(s, "C2", "SELECT * FROM NOPE"), 0);
        EXPECT_EQ(std::string(dberror_text)
                      .rfind("DECLARE CURSOR command failed (C2/SELECT * FROM NOPE).\nError: ", 0),
                  0u)
            << dberror_text;
        dbend(s);
    });
}

TEST(Session, SessionsWithoutDatabaseSucceedAtOnce) {
    InEngine([] {
        MYDB_CONN* s = Start();
        s->nodb = 1;
        const int32_t ts0 = DbTs();
        int st = -9;
        EXPECT_EQ(dbbegin(s), 1);
        // NOPE does not exist, so success proves that nothing was sent. The status keeps its -9,
        // which means a caller must not rely on it when the session has no database.
        EXPECT_EQ(dbinsert(s, "NOPE", "VALUES (1)", &st), 1);
        EXPECT_EQ(st, -9);
        EXPECT_EQ(dbend(s), 1);
        EXPECT_EQ(DbTs(), ts0);
        MYDB_RESULT r = {0, nullptr};
        EXPECT_EQ(dbexec1(s, "DROP TABLE NOPE", &r, &st), 1);
        // The holder is marked as well, but reading from it still gives the values of a failed
        // result: -1 for the counts and null for a field.
        EXPECT_EQ(r.nodb, 1);
        EXPECT_EQ(dbstatus(&r), MYDB_BAD_RESPONSE);
        EXPECT_EQ(dbnfields(&r), -1);
        EXPECT_EQ(dbntuples(&r), -1);
        EXPECT_EQ(dbgetvalue(&r, 0, 0), nullptr);
        int v = 5;
        // With a database this status would make the call fail. Here it returns 1 and leaves v at
        // 5, so the caller's preset value stands.
        EXPECT_EQ(dbfill_count(s, &r, MYDB_BAD_RESPONSE, &v), 1);
        EXPECT_EQ(v, 5);
        EXPECT_EQ(dbsqlcommand(s, "DROP TABLE NOPE", nullptr, &v), 1);
        dbclear(&r);
        EXPECT_STREQ(dberror_text, "");
        s->nodb = 0;
    });
}

}  // namespace
