// SHOW (all six kinds), MAX, SAVE DATABASE and STOP DATABASE, driven through
// process_sql on an engine started with Tarvel1_Init. Every test runs its
// engine in a child process of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/engine_child.h"
#include "engine/support/requests.h"

using namespace tarvel_test;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// SHOW TABLE and SHOW INDICES ON TABLE both open with DBTK_TABLE. Only a DBTK_INDICES token ahead
// of the name tells them apart, so the order of the tokens is part of what is tested.
std::string ShowTableOf(const std::string& t) { return Request(DBCMD_Show).Tok(DBTK_TABLE).Name(t); }
std::string ShowIndicesOn(const std::string& t) {
    return Request(DBCMD_Show).Tok(DBTK_TABLE).Tok(DBTK_INDICES).Name(t);
}
std::string ShowIndex(const std::string& i) { return Request(DBCMD_Show).Tok(DBTK_INDEX).Name(i); }
// Takes the kind as a plain char, so that the refusal test can also send one that SHOW does not
// know, such as 'Z'.
std::string ShowKind(char kind) { return Request(DBCMD_Show).Tok(kind); }
// MAX has one command code for setting and asking: an integer behind it sets the value, DBTK_NULL
// asks for it.
std::string MaxSet(int32_t n) { return Request(DBCMD_Max).Int(n); }
std::string MaxShow() { return Request(DBCMD_Max).Tok(DBTK_NULL); }

// Does not stop the test when it fails. Callers that depend on a whole chain of these look at
// HasFailure() before they go on.
void ExpectOk(const Reply& r) { EXPECT_EQ(r.status, DBRS_Ok) << r.message; }

// Every column CHARACTER, names and header sizes as given, rows as given.
void ExpectTable(const Reply& r, const std::vector<std::pair<std::string, int32_t>>& columns,
                 const Rows& rows) {
    // The ASSERTs leave only this helper, not the test that called it. They must come before the
    // loop, which indexes r.columns by the positions of the expected list and would run past the
    // end of a shorter reply.
    ASSERT_EQ(r.status, DBRS_Rows) << r.message;
    ASSERT_TRUE(r.decoded);
    ASSERT_EQ(r.columns.size(), columns.size());
    for (size_t i = 0; i < columns.size(); i++) {
        EXPECT_EQ(r.columns[i].name, columns[i].first);
        EXPECT_EQ(r.columns[i].type, DBTK_CHARACTER);
        EXPECT_EQ(r.columns[i].size, columns[i].second) << columns[i].first;
    }
    // Compares the rows as a whole, so their order counts too, and numbers are expected as text.
    EXPECT_EQ(r.rows, rows);
}

// Shared by SHOW TABLE and SHOW INDEX, which describe columns in the same form. The second value
// of a pair is the size the header must report: 9 is the length of CHARACTER and of TIMESTAMP, 3
// that of "Yes".
const std::vector<std::pair<std::string, int32_t>> kAttribColumns = {
    {"Attribute", 32}, {"Type", 9}, {"Size", 5}, {"NOT NULL", 3}};

// A database SHOWDB with tables T1 and T2 (and a dropped T3 between them),
// three indexes over T2 (the unique one made first) and a dropped index over
// T1; T1 is secure, T2 static. Connection 1 is connected to it.
void BuildFixture() {
    // A failed ASSERT returns from this function only, so each caller has to check HasFailure()
    // afterwards.
    ASSERT_EQ(Tarvel1_Init("", "SHOWDB"), 1);
    ExpectOk(Connect(1, "SHOWDB"));
    ExpectOk(Send(
        1, ReqCreateTable(
               "T1", {{"AA", DBTK_CHARACTER, 8}, {"BB", DBTK_BINARY, 100}, {"CC", DBTK_TIME, 0, true}})));
    // Made between T1 and T2 and dropped below, so the expected table list shows that a dropped
    // table leaves neither a row nor a gap.
    ExpectOk(Send(1, ReqCreateTable("T3", {{"XX", DBTK_INTEGER}})));
    ExpectOk(Send(1, ReqCreateTable("T2", {{"ID", DBTK_INTEGER, 0, true},
                                           {"NAME", DBTK_CHARACTER, 20},
                                           {"FL", DBTK_FLOAT},
                                           {"SI", DBTK_SMALLINT},
                                           {"DA", DBTK_DATE},
                                           {"TS", DBTK_TIMESTAMP}})));
    ExpectOk(Send(1, ReqDropTable("T3")));
    // The only index T1 ever gets. Dropping it below leaves T1 without any, which gives the empty
    // result for "indices on T1" and the refusal of SHOW INDEX I_TMP.
    ExpectOk(Send(1, ReqCreateIndex("I_TMP", "T1", {"AA"})));
    // Made before the other two indexes of T2 to tell two orders apart: SHOW INDICES lists it
    // first, in order of creation, while SHOW INDICES ON TABLE lists it last, behind the indexes
    // that are not unique.
    ExpectOk(Send(1, ReqCreateIndex("U_ID", "T2", {"ID"}, true)));
    ExpectOk(Send(1, ReqCreateIndex("I_NAME", "T2", {"NAME"})));
    ExpectOk(Send(1, ReqCreateIndex("I_IDF", "T2", {"ID", "FL"})));
    ExpectOk(Send(1, ReqDropIndex("I_TMP")));
    // With the flag the table becomes secure, and SHOW TABLES then reports it as static as well
    // (T1: Yes, Yes). Without the flag, as for T2, it is static only (Yes, No).
    ExpectOk(Send(1, ReqSetTable("T1", true)));
    ExpectOk(Send(1, ReqSetTable("T2")));
}

}  // namespace

// ---- SHOW -------------------------------------------------------------------------------

TEST(AdminShow, EveryKindOnTheFixture) {
    TempRoot root;
    ChildResult cr = RunEngineChild([] {
        BuildFixture();
        // The cases below would only add misleading failures if the fixture were incomplete.
        if (::testing::Test::HasFailure()) return;
        // Kinds that need no database table, connection 9 does not exist.
        ExpectTable(Send(9, ShowKind(DBTK_DATABASES)), {{"Database", 32}}, {{"SHOWDB"}});
        struct Case {
            const char* what;
            std::string request;
            std::vector<std::pair<std::string, int32_t>> columns;
            Rows rows;
        };
        // The Size column shows the declared length for CHARACTER and BINARY, and the fixed width
        // for types created with size 0: INTEGER 4, SMALLINT 2, DATE 4, TIME 3, TIMESTAMP 12. SHOW
        // INDEX lists the columns of the key with the attributes they have in the table, so ID
        // stays NOT NULL in I_IDF.
        const std::vector<Case> cases = {
            {"tables",
             ShowKind(DBTK_TABLES),
             {{"Table", 32}, {"Static", 3}, {"Secure", 3}},
             {{"T1", "Yes", "Yes"}, {"T2", "Yes", "No"}}},
            {"indices",
             ShowKind(DBTK_INDICES),
             {{"Index", 32}, {"Table", 32}},
             {{"U_ID", "T2"}, {"I_NAME", "T2"}, {"I_IDF", "T2"}}},
            {"table T1",
             ShowTableOf("T1"),
             kAttribColumns,
             {{"AA", "CHARACTER", "8", "No"}, {"BB", "BINARY", "100", "No"}, {"CC", "TIME", "3", "Yes"}}},
            {"table T2",
             ShowTableOf("T2"),
             kAttribColumns,
             {{"ID", "INTEGER", "4", "Yes"},
              {"NAME", "CHARACTER", "20", "No"},
              {"FL", "FLOAT", "8", "No"},
              {"SI", "SMALLINT", "2", "No"},
              {"DA", "DATE", "4", "No"},
              {"TS", "TIMESTAMP", "12", "No"}}},
            {"indices on T2",
             ShowIndicesOn("T2"),
             {{"Indices", 32}, {"Unique", 3}},
             {{"I_NAME", "No"}, {"I_IDF", "No"}, {"U_ID", "Yes"}}},
            {"indices on T1", ShowIndicesOn("T1"), {{"Indices", 32}, {"Unique", 3}}, {}},
            {"index I_IDF",
             ShowIndex("I_IDF"),
             kAttribColumns,
             {{"ID", "INTEGER", "4", "Yes"}, {"FL", "FLOAT", "8", "No"}}},
            {"index U_ID", ShowIndex("U_ID"), kAttribColumns, {{"ID", "INTEGER", "4", "Yes"}}},
        };
        for (const Case& c : cases) {
            // ExpectTable reports failures at its own lines, which are the same for each case; the
            // trace adds which request was sent.
            SCOPED_TRACE(c.what);
            ExpectTable(Send(1, c.request), c.columns, c.rows);
        }
    });
    EXPECT_EQ(cr.status, 0) << cr.output;
}

TEST(AdminShow, DatabasesWithoutAnyDatabase) {
    TempRoot root;
    ChildResult cr = RunEngineChild([] {
        ASSERT_EQ(Tarvel1_Init("", ""), 1);
        // Connection 3 was never opened. The list of databases does not depend on a connection,
        // and an empty list is still a rows reply, not an error.
        Reply r = Send(3, ShowKind(DBTK_DATABASES));
        ExpectTable(r, {{"Database", 32}}, {});
        // The header travels even without rows.
        EXPECT_NE(r.raw.find("Database"), std::string::npos);
    });
    EXPECT_EQ(cr.status, 0) << cr.output;
}

TEST(AdminShow, Refusals) {
    TempRoot root;
    ChildResult cr = RunEngineChild([] {
        BuildFixture();
        if (::testing::Test::HasFailure()) return;
        ExpectOk(Connect(2, ""));  // a connection without a database
        // An index name that the database lists but its table does not hold.
        DATABASE* db = DB_Get(DB_Find("SHOWDB"));
        // Enters GHOST in the index list of the database, pointing to T1, but not in T1 itself.
        // The first lookup therefore succeeds and the second, inside the table, fails, which is
        // the way to the message "not found in table 'T1'"; a name unknown to the database, such
        // as NOPE, is refused earlier with another text.
        IDXARRAY_Add(&db->indexes, "GHOST", IDXARRAY_Find(&db->tables, "T1", nullptr)->data);
        // Common tail of the three requests that end right after DBTK_Name. The statement puts its
        // own line in front, so the reply names both the statement and the syntax error.
        const std::string cut_name = "Syntax error: <name> expected (unexpected end of squery)";
        struct Case {
            int conn;
            std::string request;
            std::string message;
        };
        // Connection 9 does not exist and connection 2 has no database; both are refused although
        // T1 and U_ID exist in SHOWDB. The name in a message is the one looked up: t2x comes back
        // as T2X, while 9bad, which starts with a digit, comes back as it was sent.
        const std::vector<Case> cases = {
            {9, ShowKind(DBTK_TABLES), "(SHOW TABLES) Conn_Id 9 not found\n"},
            {2, ShowKind(DBTK_TABLES), "(SHOW TABLES) No database selected for Conn_Id 2\n"},
            {9, ShowKind(DBTK_INDICES), "(SHOW INDICES) Conn_Id 9 not found\n"},
            {2, ShowKind(DBTK_INDICES), "(SHOW INDICES) No database selected for Conn_Id 2\n"},
            {9, ShowTableOf("T1"), "(SHOW TABLE) Conn_Id 9 not found\n"},
            {2, ShowIndicesOn("T1"), "(SHOW TABLE) No database selected for Conn_Id 2\n"},
            {9, ShowIndex("U_ID"), "(SHOW INDEX) Conn_Id 9 not found\n"},
            {2, ShowIndex("U_ID"), "(SHOW INDEX) No database selected for Conn_Id 2\n"},
            {1, ShowTableOf("NOPE"), "(SHOW TABLE) Table 'NOPE' not found"},
            {1, ShowTableOf("t2x"), "(SHOW TABLE) Table 'T2X' not found"},
            {1, ShowTableOf("9bad"), "(SHOW TABLE) Table '9bad' not found"},
            {1, ShowIndicesOn("NOPE"), "(SHOW INDICES ON TABLE) Table 'NOPE' not found"},
            {1, ShowIndex("NOPE"), "(SHOW TABLE) Index 'NOPE' not found"},
            {1, ShowIndex("I_TMP"), "(SHOW TABLE) Index 'I_TMP' not found"},
            {1, ShowIndex("GHOST"), "(SHOW INDEX) Index 'GHOST' not found in table 'T1'"},
            {1, Request(DBCMD_Show).Tok(DBTK_TABLE).Tok(DBTK_Name),
             "(SHOW TABLE) table-name is missing\n" + cut_name},
            {1, Request(DBCMD_Show).Tok(DBTK_TABLE).Tok(DBTK_INDICES).Tok(DBTK_Name),
             "(SHOW INDICES ON TABLE) table-name is missing\n" + cut_name},
            {1, Request(DBCMD_Show).Tok(DBTK_INDEX).Tok(DBTK_Name),
             "(SHOW INDEX) index-name is missing\n" + cut_name},
            {1, Request(DBCMD_Show).Tok(DBTK_TABLE).Int(5), "(SHOW TABLE)"},
            {1, Request(DBCMD_Show).Tok(DBTK_TABLE), "(SHOW TABLE)"},
            // Unknown kinds write nothing, so the entry answers for them.
            {1, ShowKind('Z'), "No result string from process_sql!"},
            {9, Request(DBCMD_Show), "No result string from process_sql!"},
        };
        for (const Case& c : cases) {
            Reply r = Send(c.conn, c.request);
            EXPECT_EQ(r.status, DBRS_Error) << c.message;
            EXPECT_EQ(r.message, c.message);
        }
        // A SHOW INDICES ON TABLE without its name token ends in a refusal that names the statement.
        Reply r = Send(1, Request(DBCMD_Show).Tok(DBTK_TABLE).Tok(DBTK_INDICES));
        EXPECT_EQ(r.status, DBRS_Error);
        // rfind with position 0 can match only at the start, so this tests a prefix and leaves
        // open what follows it.
        EXPECT_EQ(r.message.rfind("(SHOW INDICES ON TABLE) table-name is missing", 0), 0u) << r.message;
    });
    EXPECT_EQ(cr.status, 0) << cr.output;
}

// Calls the two formatting functions directly and needs no engine, hence no child process.
TEST(AdminShow, SizeTextAndTypeNames) {
    // Here size is the stored size, which is larger than the declared one for two types: CHARACTER
    // 9 shows as 8, BINARY 102 as 100. The other types, an unknown one included, show it
    // unchanged. When nothing remains, as for CHARACTER 1, BINARY 2 or INTEGER 0, the text is
    // empty and not "0".
    struct Case {
        char type;
        int32_t size;
        const char* name;
        const char* text;
    } cases[] = {
        {DBTK_CHARACTER, 9, "CHARACTER", "8"}, {DBTK_BINARY, 102, "BINARY", "100"},
        {DBTK_SMALLINT, 2, "SMALLINT", "2"},   {DBTK_INTEGER, 4, "INTEGER", "4"},
        {DBTK_FLOAT, 8, "FLOAT", "8"},         {DBTK_DATE, 4, "DATE", "4"},
        {DBTK_TIME, 3, "TIME", "3"},           {DBTK_TIMESTAMP, 12, "TIMESTAMP", "12"},
        {'Q', 7, "Unknown Datatype", "7"},     {DBTK_CHARACTER, 1, "CHARACTER", ""},
        {DBTK_BINARY, 2, "BINARY", ""},        {DBTK_INTEGER, 0, "INTEGER", ""},
    };
    for (const Case& c : cases) {
        ATTRIB a{};
        a.type = c.type;
        a.size = c.size;
        // Twelve bytes hold any 32-bit number as text: up to ten digits, a sign and the closing
        // zero.
        char text[12];
        SHOW_SizeText(&a, text);
        EXPECT_STREQ(text, c.text) << c.name << " " << c.size;
        EXPECT_STREQ(SHOW_TypeName(c.type), c.name);
    }
}

// ---- MAX --------------------------------------------------------------------------------

TEST(AdminMax, SetAndShow) {
    TempRoot root;
    ChildResult cr = RunEngineChild([] {
        ASSERT_EQ(Tarvel1_Init("", "MAXDB"), 1);
        ExpectOk(Connect(1, ""));  // MAX needs no database
        ExpectOk(Connect(2, "MAXDB"));
        const std::vector<std::pair<std::string, int32_t>> col = {{"Max-Results", 9}};
        // 30000 is the value a connection has before any MAX request of its own.
        ExpectTable(Send(1, MaxShow()), col, {{"30000"}});
        ExpectTable(Send(1, Request(DBCMD_Max)), col, {{"30000"}});  // nothing after the code
        ExpectTable(Send(1, Request(DBCMD_Max).End()), col, {{"30000"}});
        // Zero, a negative number and the largest 32-bit number must come back unchanged; MAX
        // neither limits nor rejects them.
        for (int32_t n : {0, -5, 1, 2147483647}) {
            ExpectOk(Send(1, MaxSet(n)));
            ExpectTable(Send(1, MaxShow()), col, {{std::to_string(n)}});
        }
        // Each connection has its own value.
        ExpectTable(Send(2, MaxShow()), col, {{"30000"}});
        // Getting a database starts the record afresh.
        ExpectOk(Send(1, MaxSet(7)));
        ExpectOk(Send(1, ReqSetDatabase("MAXDB")));
        ExpectTable(Send(1, MaxShow()), col, {{"30000"}});

        Reply r = Send(9, MaxShow());
        EXPECT_EQ(r.message, "(MAX) Conn_Id 9 not found\n");
        // Two bytes are too few for the 32-bit value that the token announces, so reading it runs
        // into the end of the request.
        r = Send(1, Request(DBCMD_Max).Tok(DBTK_IntValue).Raw("\x01\x02"));
        EXPECT_EQ(r.status, DBRS_Error);
        EXPECT_EQ(r.message, "(MAX)\nSyntax error: <integer value> expected (unexpected end of squery)");
        ExpectTable(Send(1, MaxShow()), col, {{"30000"}});  // the cut request changed nothing
    });
    EXPECT_EQ(cr.status, 0) << cr.output;
}

// ---- SAVE DATABASE ----------------------------------------------------------------------

TEST(AdminSave, SavedRowsSurviveARestartAndTheLogIsDeleted) {
    TempRoot root;
    // The path is built from the two arguments of Tarvel1_Init below: "SAV" gives the directory
    // SAV.dat under the root, "SDB" the directory of the database in it.
    const std::string log = root.path() + "/SAV.dat/SDB/redo.log";
    ChildResult first = RunEngineChild([&] {
        ASSERT_EQ(Tarvel1_Init("SAV", "SDB"), 1);
        ExpectOk(Connect(1, "SDB"));
        MakeSecureTableTB();
        ExpectOk(Send(1, ReqBare(DBCMD_Begin)));
        ExpectOk(Send(1, InsertIdName("TB", 1, "one")));
        ExpectOk(Send(1, InsertIdName("TB", 2, "two")));
        ExpectOk(Send(1, ReqBare(DBCMD_End)));
        // Shows that the commit did write a log; without this check, its absence after the save
        // would prove nothing.
        EXPECT_TRUE(FileExists(log));
        // An open transaction does not stop the save; its insert is left out.
        ExpectOk(Send(1, ReqBare(DBCMD_Begin)));
        ExpectOk(Send(1, InsertIdName("TB", 3, "three")));
        ExpectOk(Send(1, ReqBare(DBCMD_SaveDatabase)));
        EXPECT_FALSE(FileExists(log));
        // Ends without the exit handler: only what SAVE DATABASE wrote remains.
        EndChildNow();
    });
    // The second child reads what the first one left on disk, so it makes no sense to start it
    // after a failure.
    ASSERT_EQ(first.status, 0) << first.output;
    ChildResult second = RunEngineChild([] {
        // SDB is not named here, so the Connect that follows can only succeed if the database is
        // found among the files of the first child.
        ASSERT_EQ(Tarvel1_Init("SAV", ""), 1);
        ExpectOk(Connect(1, "SDB"));
        // Each row is given as "id|name". Row 3 must be missing, since its transaction was still
        // open when the save ran.
        EXPECT_EQ(CommittedRows("SDB", "TB"), (std::vector<std::string>{"1|one", "2|two"}));
    });
    EXPECT_EQ(second.status, 0) << second.output;
}

// A save that failed is no success: SAVE DATABASE answers an error with the
// reason, and the log stays.
TEST(AdminSave, FailedSaveIsRefusedWithItsReasonAndKeepsTheLog) {
    TempRoot root;
    const std::string dir = root.path() + "/SAV.dat/SDB";
    ChildResult cr = RunEngineChild([&] {
        ASSERT_EQ(Tarvel1_Init("SAV", "SDB"), 1);
        ExpectOk(Connect(1, "SDB"));
        MakeSecureTableTB();
        ExpectOk(Send(1, ReqBare(DBCMD_Begin)));
        ExpectOk(Send(1, InsertIdName("TB", 1, "one")));
        ExpectOk(Send(1, ReqBare(DBCMD_End)));
        // Kept for a comparison of the whole content after the failed save. It must not be empty,
        // or that comparison would say little.
        const std::string before = ReadFile(dir + "/redo.log");
        ASSERT_FALSE(before.empty());
        // A directory where the data file's temporary goes makes the save fail.
        ASSERT_EQ(mkdir((dir + "/TB.dat.tmp").c_str(), 0777), 0);
        const Reply r = Send(1, ReqBare(DBCMD_SaveDatabase));
        EXPECT_EQ(r.status, DBRS_Error);
        // The reason in brackets is the system's error text for EEXIST, passed on to the client.
        EXPECT_EQ(r.message, "(SAVE DATABASE) Could not save database 'SDB'\n  (File exists)");
        // The data file was not replaced, so the log is still needed for the committed row and
        // must not have changed by a single byte.
        EXPECT_EQ(ReadFile(dir + "/redo.log"), before);
        // Leaves out the exit handler, so that the single warning counted below can only come from
        // the request itself.
        EndChildNow();
    });
    EXPECT_EQ(cr.status, 0) << cr.output;
    // The warning goes to the engine's own output in addition to the error reply, and must appear
    // exactly once.
    EXPECT_EQ(CountOf(cr.output, "(REZIVUZA) Warning: Could not save database 'SDB'\n"), 1) << cr.output;
}

TEST(AdminSave, Refusals) {
    TempRoot root;
    ChildResult cr = RunEngineChild([] {
        ASSERT_EQ(Tarvel1_Init("", ""), 1);
        ExpectOk(Connect(2, ""));
        EXPECT_EQ(Send(9, ReqBare(DBCMD_SaveDatabase)).message, "(SAVE DATABASE) Conn_Id 9 not found\n");
        EXPECT_EQ(Send(2, ReqBare(DBCMD_SaveDatabase)).message,
                  "(SAVE DATABASE) No database selected for Conn_Id 2\n");
    });
    EXPECT_EQ(cr.status, 0) << cr.output;
}

// ---- STOP DATABASE ----------------------------------------------------------------------

TEST(AdminStop, RefusalsLeaveTheProcessRunning) {
    TempRoot root;
    ChildResult cr = RunEngineChild([] {
        ASSERT_EQ(Tarvel1_Init("", "STOPDB"), 1);
        const std::string stop = ReqBare(DBCMD_StopDatabase);
        EXPECT_EQ(Send(9, stop).message, "(STOP DATABASE) Database connection not found");
        // Two connections on the same database.
        ExpectOk(Connect(1, "STOPDB"));
        ExpectOk(Connect(2, "STOPDB"));
        EXPECT_EQ(Send(1, stop).message, "(STOP DATABASE) Not possible with open connections");
        // Leaves connection 1 alone on STOPDB. Otherwise its next STOP DATABASE would be refused
        // for the open connections again and never get as far as the check for a transaction.
        EXPECT_EQ(Send(2, ReqDisconnect()).status, DBRS_Disconnected);
        // Two connections without a database count as sharing one.
        ExpectOk(Connect(3, ""));
        ExpectOk(Connect(4, ""));
        EXPECT_EQ(Send(3, stop).message, "(STOP DATABASE) Not possible with open connections");
        // A transaction of the caller.
        ExpectOk(Send(1, ReqBare(DBCMD_Begin)));
        // Connections 3 and 4 are still open here. That the refusal now names the transaction
        // shows that only connections on the caller's own database count as open ones.
        EXPECT_EQ(Send(1, stop).message, "(STOP DATABASE) Not possible within active transaction");
        ExpectOk(Send(1, ReqBare(DBCMD_Abort)));
    });
    // A stop that went through would end the child with status 1, as the next test expects, so 0
    // confirms that each request was refused.
    EXPECT_EQ(cr.status, 0) << cr.output;
}

TEST(AdminStop, SavesAndEndsWithStatusOne) {
    TempRoot root;
    ChildResult stopped = RunEngineChild([] {
        ASSERT_EQ(Tarvel1_Init("STP", "SDB"), 1);
        ExpectOk(Connect(1, "SDB"));
        ExpectOk(Connect(2, ""));  // another connection, but not on this database
        MakeSecureTableTB();
        ExpectOk(Send(1, ReqBare(DBCMD_Begin)));
        ExpectOk(Send(1, InsertIdName("TB", 4, "four")));
        ExpectOk(Send(1, ReqBare(DBCMD_End)));
        if (::testing::Test::HasFailure()) _exit(1);
        // The next request is expected to end the process, so whatever was printed up to here is
        // written out first.
        std::fflush(stdout);
        // The reply is ignored because none should come; the line below is reached only if the
        // process is still running.
        Send(1, ReqBare(DBCMD_StopDatabase));
        ADD_FAILURE() << "STOP DATABASE came back";
    });
    EXPECT_EQ(stopped.status, 1) << stopped.output;
    // (REZIVUZA) is the tag of the warning that a failed save prints, so none may appear here.
    EXPECT_EQ(CountOf(stopped.output, "(REZIVUZA)"), 0) << stopped.output;
    EXPECT_FALSE(FileExists(root.path() + "/STP.dat/SDB/redo.log"));
    ChildResult after = RunEngineChild([] {
        ASSERT_EQ(Tarvel1_Init("STP", ""), 1);
        ExpectOk(Connect(1, "SDB"));
        // The log is gone by now, so the committed row can only come from the files that the stop
        // saved.
        EXPECT_EQ(CommittedRows("SDB", "TB"), (std::vector<std::string>{"4|four"}));
    });
    EXPECT_EQ(after.status, 0) << after.output;
}
