// The request entry: process_sql's own answers, the dispatch of command
// bytes, the shared handler frame and the joined error replies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/support/forkchild.h"
#include "engine/testhooks.h"

namespace {

// Status byte and, for an error reply, its message.
struct Reply {
    // Stays 0 when the reply buffer is empty, which is how a test sees that nothing was answered.
    char status = 0;
    std::string message;
};

// Decodes the engine's one global reply buffer, so it must be called before the next request
// overwrites it. The first byte is the status; only for DBRS_Error does it go on to parse the
// error token behind it.
Reply LastReply() {
    Reply r;
    // Without this check an empty buffer would give the status byte of some earlier reply.
    if (DB_ResultBuffer.used < 1) return r;
    r.status = DB_ResultBuffer.data[0];
    if (r.status == DBRS_Error) {
        const char* text = nullptr;
        char msg[DBTOK_MSGSIZE];
        // Parsing starts at offset 1, past the status byte. The returned offset must equal the
        // used length, so a cut token or bytes left over behind it fail the test.
        int off = DBtok_geterror(1, DB_ResultBuffer.data, DB_ResultBuffer.used, &text, msg);
        EXPECT_EQ(off, DB_ResultBuffer.used) << "one well-formed error token";
        // Copied into the string, so the Reply depends neither on the local msg nor on the shared
        // buffer.
        r.message = text;
    }
    return r;
}

// Takes the whole path of a client request, through process_sql. The length is passed on its own
// because requests may hold NUL bytes.
Reply Send(int conn, const std::string& request) {
    process_sql(conn, request.data(), static_cast<int>(request.size()));
    return LastReply();
}

class Dispatch : public ::testing::Test {
   protected:
    // Connections and databases live in global tables that outlast a test. Emptying them makes
    // slot numbers start at 0 again, which FrameChecksInOrder relies on. The command handler table
    // is not reset here, so each test that swaps a handler must put the old one back.
    void SetUp() override {
        CATALOG_InitSlots();
        DB_ConnCount = 0;
        DB_DbCount = 0;
    }
};

// ---- process_sql's own answers --------------------------------------------------------

TEST_F(Dispatch, EntryErrors) {
    struct Case {
        const char* what;
        std::string request;
        std::string message;
    };
    // Two answers are told apart: a byte without a command is named in the reply, even when it is
    // not ASCII, while command 0 and an empty request both count as no SQL string.
    const std::vector<Case> cases = {
        {"unassigned W", "W", "Unknown command 'W'!"},
        {"unassigned colon", ":abc", "Unknown command ':'!"},
        {"unassigned B", "B", "Unknown command 'B'!"},
        {"below the range", "!", "Unknown command '!'!"},
        {"above the range", "Y", "Unknown command 'Y'!"},
        {"lower case", "a", "Unknown command 'a'!"},
        {"high byte", std::string(1, static_cast<char>(0xC4)),
         std::string("Unknown command '") + static_cast<char>(0xC4) + "'!"},
        {"command 0", "0", "No SQL string to process!"},
        {"command 0 with a body",
         std::string("0") + "a\x03\x00"
                            "DB",
         "No SQL string to process!"},
        {"empty request", "", "No SQL string to process!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A reply of an earlier request must never leak into this one.
        DBresult_ok();
        Reply r = Send(1, c.request);
        EXPECT_EQ(r.status, DBRS_Error);
        EXPECT_EQ(r.message, c.message);
    }
    DBresult_ok();
    // A null request is answered like an empty one, although the length says 5. The success reply
    // set just before shows that the error is new.
    process_sql(1, nullptr, 5);
    EXPECT_EQ(LastReply().message, "No SQL string to process!");
}

TEST_F(Dispatch, UnknownCodesReportSuccessToTheReplay) {
    // The start-up replay calls process_command directly and passes over
    // records it cannot dispatch, so these answer 1.
    for (const std::string req : {"W", "0", ":", "A", "\x90", ""}) {
        SCOPED_TRACE(req);
        DBresult_reset();
        // The result and the reply are independent: 1 is returned although an error reply is
        // written. A result of 0 is what a refusing handler gives, see FailHandler.
        EXPECT_EQ(process_command(0, req.data(), static_cast<int>(req.size())), 1);
        EXPECT_EQ(LastReply().status, DBRS_Error);
    }
}

// Claims success but leaves the reply buffer empty, the case for which process_sql has an answer
// of its own.
int SilentHandler(int, const char*, int) { return 1; }
int OkHandler(int, const char*, int) {
    DBresult_ok();
    return 1;
}
int FailHandler(int, const char*, int) {
    DBresult_error("(PROBE) refused");
    return 0;
}

// Runs each handler twice: through process_command for the result it hands back, then through
// process_sql for the reply a client gets. The silent handler shows the difference: result 1, yet
// the client receives an error.
TEST_F(Dispatch, HandlerResultsAndEmptyReply) {
    struct Case {
        const char* what;
        DBHANDLER handler;
        int result;
        char status;
        std::string message;
    };
    const Case cases[] = {
        {"a handler that writes nothing", SilentHandler, 1, DBRS_Error, "No result string from process_sql!"},
        {"a handler that answers", OkHandler, 1, DBRS_Ok, ""},
        {"a handler that refuses", FailHandler, 0, DBRS_Error, "(PROBE) refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The table is global, so the old handler is kept and put back at the end of each pass.
        // The checks in between are EXPECTs, which do not leave the function, so the restore is
        // reached even when one fails.
        DBHANDLER old = DB_SetCommandHandler(DBCMD_Show, c.handler);
        DBresult_reset();
        EXPECT_EQ(process_command(3, "S\xF6", 2), c.result);
        Reply r = Send(3, "S\xF6");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        DB_SetCommandHandler(DBCMD_Show, old);
    }
}

TEST_F(Dispatch, CommandTableCoversExactlyTheAssignedCodes) {
    const std::string assigned = "123456789CDEFGHIJKLMNOPQRSTUVX";
    // Guards the list itself: 9 digits, the 20 letters C to V, and X make 30.
    ASSERT_EQ(assigned.size(), 30u);
    // Goes through all 256 byte values, so NUL and the bytes above 127, which are negative where
    // char is signed, are looked up too.
    for (int b = 0; b < 256; b++) {
        char code = static_cast<char>(b);
        bool is_assigned = assigned.find(code) != std::string::npos;
        SCOPED_TRACE(b);
        DBHANDLER old = DB_SetCommandHandler(code, OkHandler);
        if (is_assigned) {
            EXPECT_EQ(DB_CommandHandler(code), OkHandler);
            // A single byte with no terminator: the dispatch has to go by the length.
            char req[1] = {code};
            DBresult_reset();
            EXPECT_EQ(process_command(1, req, 1), 1);
            EXPECT_EQ(LastReply().status, DBRS_Ok);
            // Restored before the next code is tried, so only one entry is replaced at a time.
            DB_SetCommandHandler(code, old);
            EXPECT_EQ(DB_CommandHandler(code), old);
        } else {
            // Unassigned codes can never get a handler.
            EXPECT_EQ(old, nullptr);
            // A null old handler could also mean an empty entry; this lookup shows that the set
            // was refused.
            EXPECT_EQ(DB_CommandHandler(code), nullptr);
        }
    }
}

// ---- the handler frame ---------------------------------------------------------------

int g_needs = FRAME_CONN;
// A handler's signature has no room for the tag and the needs, so the test hands them to
// FrameProbe through globals and gets the found connection back the same way.
const char* g_tag = "(BEGIN)";
CONNECTION* g_found = nullptr;

int FrameProbe(int conn, const char*, int) {
    g_found = Frame_Begin(conn, g_tag, g_needs);
    // Frame_Begin has already written the error reply, so the handler only has to return 0.
    if (g_found == nullptr) return 0;
    DBresult_ok();
    return 1;
}

// The frame checks the connection, then its database, then whether this process holds that
// database, then the transaction, and replies with the first that fails. Connection 10 has neither
// database nor transaction, so with FRAME_TX it hears about the database.
TEST_F(Dispatch, FrameChecksInOrder) {
    int db = DB_Open("SHOP");
    ASSERT_EQ(db, 0);
    int other = DB_Open("FORK");
    // Database -1 means none selected. Connections 10 to 13 take slots 0 to 3 in the order they
    // are opened, and the slot column below counts on that.
    int no_db = CONN_Open(10, -1);
    int with_db = CONN_Open(11, db);
    int in_tx = CONN_Open(12, db);
    // A timestamp other than 0 marks an open transaction; connection 11 is left without one.
    DB_Conns[in_tx].timestamp = 5;
    // As a child made by fork() finds the connections of its parent.
    int inherited = CONN_Open(13, other);
    DB_Conns[inherited].timestamp = 1;
    DB_Conns[inherited].inherited = '1';
    (void)no_db;
    (void)with_db;
    struct Case {
        const char* what;
        int conn;
        int needs;
        const char* tag;
        const char* message;  // nullptr: the frame passes
        int slot;
    };
    const Case cases[] = {
        {"no connection", 99, FRAME_CONN, "(BEGIN)", "(BEGIN) Conn_Id 99 not found\n", -1},
        {"no connection, though all is needed", 98, FRAME_TX, "(FETCH)", "(FETCH) Conn_Id 98 not found\n",
         -1},
        {"no database", 10, FRAME_DB, "(BEGIN)", "(BEGIN) No database selected for Conn_Id 10\n", -1},
        {"no database comes before no transaction", 10, FRAME_TX, "(INSERT)",
         "(INSERT) No database selected for Conn_Id 10\n", -1},
        {"no transaction", 11, FRAME_TX, "(FETCH)", "(FETCH) No transaction", -1},
        {"a database not held", 13, FRAME_DB, "(SELECT)",
         "(SELECT) Database 'FORK' is not held by this process", -1},
        {"not held comes before the transaction", 13, FRAME_TX, "(INSERT)",
         "(INSERT) Database 'FORK' is not held by this process", -1},
        {"not held does not matter where no database is needed", 13, FRAME_CONN, "(MAX)", nullptr, 3},
        {"connection only", 10, FRAME_CONN, "(MAX)", nullptr, 0},
        {"database only", 11, FRAME_DB, "(SELECT)", nullptr, 1},
        {"transaction", 12, FRAME_TX, "(DELETE)", nullptr, 2},
    };
    // The probe stands in for the command whose byte is 'J', whatever tag the case uses.
    DBHANDLER old = DB_SetCommandHandler(DBCMD_Begin, FrameProbe);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_needs = c.needs;
        g_tag = c.tag;
        // Cleared so that a connection found in an earlier pass cannot satisfy the checks.
        g_found = nullptr;
        Reply r = Send(c.conn, "J");
        if (c.message != nullptr) {
            EXPECT_EQ(r.status, DBRS_Error);
            EXPECT_EQ(r.message, c.message);
            EXPECT_EQ(g_found, nullptr);
        } else {
            EXPECT_EQ(r.status, DBRS_Ok);
            // Compares addresses: the frame must return the table's own entry, not a copy.
            EXPECT_EQ(g_found, &DB_Conns[c.slot]);
        }
    }
    // BeginFromAnUnknownConnection needs the real handler back.
    DB_SetCommandHandler(DBCMD_Begin, old);
}

TEST_F(Dispatch, BeginFromAnUnknownConnection) {
    ASSERT_NE(DB_CommandHandler(DBCMD_Begin), nullptr);
    Reply r = Send(77, "J");
    EXPECT_EQ(r.status, DBRS_Error);
    EXPECT_EQ(r.message, "(BEGIN) Conn_Id 77 not found\n");
}

// A CREATE TABLE-like probe: reads the table name through the frame.
char g_name[DB_NAMESIZE];
int NameProbe(int conn, const char* s, int len) {
    if (Frame_Begin(conn, "(CREATE TABLE)", FRAME_DB) == nullptr) return 0;
    // Reading starts at offset 1, past the command byte. A negative result means that the error
    // reply is already written.
    int off = Frame_ReadName(1, s, len, "(CREATE TABLE)", "(CREATE TABLE) table-name is missing", NAME_TABLE,
                             g_name);
    if (off < 0) return 0;
    DBresult_ok();
    return 1;
}

TEST_F(Dispatch, ReadFailuresBecomeDetailedReplies) {
    int db = DB_Open("SHOP");
    CONN_Open(4, db);
    DBHANDLER old = DB_SetCommandHandler(DBCMD_CreateTable, NameProbe);
    struct Case {
        const char* what;
        std::string request;
        char status;
        std::string message;
        const char* name;
    };
    // A name token is 'a', a two-byte length with the low byte first, and the text with its NUL,
    // which the length counts: "A" has length 2. The sizes are given because a string built from a
    // plain literal would stop at the first NUL. The literals are split after \x00 because a
    // following A would be read as another hex digit.
    const std::vector<Case> cases = {
        {"name cut inside its length field", std::string("5a\x05", 3), DBRS_Error,
         "(CREATE TABLE) table-name is missing\nSyntax error: <name> expected (unexpected end of squery)",
         nullptr},
        {"name cut inside its text",
         std::string("5a\x05\x00"
                     "AB",
                     6),
         DBRS_Error,
         "(CREATE TABLE) table-name is missing\nSyntax error: <name> expected (unexpected end of squery)",
         nullptr},
        {"wrong token", std::string("5d\x01\x00\x00\x00", 6), DBRS_Error,
         "(CREATE TABLE) table-name is missing\nSyntax error: <identifier value> expected (found <integer "
         "value>)",
         nullptr},
        {"nothing after the command", "5", DBRS_Error, "(CREATE TABLE) table-name is missing\n", nullptr},
        {"one-character name",
         std::string("5a\x02\x00"
                     "A\x00",
                     6),
         DBRS_Error, "(CREATE TABLE) Invalid name 'A' (2 to 31 characters: letters, digits, '_')", nullptr},
        {"name with a blank",
         std::string("5a\x04\x00"
                     "A B\x00",
                     8),
         DBRS_Error, "(CREATE TABLE) Invalid name 'A B' (2 to 31 characters: letters, digits, '_')", nullptr},
        {"lower-case name",
         std::string("5a\x05\x00"
                     "t_1x\x00",
                     9),
         DBRS_Ok, "", "T_1X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied so that a name left by an earlier case cannot pass for this one.
        g_name[0] = '\0';
        Reply r = Send(4, c.request);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        if (c.name != nullptr) {
            EXPECT_STREQ(g_name, c.name);
        }
    }
    DB_SetCommandHandler(DBCMD_CreateTable, old);
}

TEST_F(Dispatch, ErrorTextsAreBoundedAndPlain) {
    // A joined text stops at 9,999 characters.
    std::string message(6000, 'm');
    // Joined with the newline this would be 6,000 + 1 + 6,000 = 12,001 characters, so the cut
    // falls in the detail, of which 3,998 remain.
    std::string detail(6000, 'd');
    DBresult_reset();
    DBresult_errordetail(message.c_str(), detail.c_str());
    Reply r = LastReply();
    ASSERT_EQ(r.message.size(), 9999u);
    EXPECT_EQ(r.message.substr(0, 6001), message + "\n");

    // Outside text inside a formatted reply stays text.
    DBresult_reset();
    // If the finished text were used as a format again, %s would read and %n would write through
    // arguments that do not exist.
    DBresult_errorf("(SHOW) Table '%s' not found", "%s%d%n");
    EXPECT_EQ(LastReply().message, "(SHOW) Table '%s%d%n' not found");

    DBresult_reset();
    DBresult_errordetail("%s%n", "%d");
    EXPECT_EQ(LastReply().message, "%s%n\n%d");
}

// The check that every table of reply formats passes when it is compiled:
// a format fits only the arguments, in order, that its type names.
TEST_F(Dispatch, TableFormatsMustFitTheirArguments) {
    struct Case {
        const char* format;
        // One letter for each argument in order: 'd' for int and char, 's' for a string, 'f' for
        // double. A '*' takes a 'd' of its own before the value, so "%.*s" needs "ds", and "%%"
        // takes nothing.
        const char* kinds;
        bool fits;
    };
    const Case cases[] = {
        {"no conversion", "", true},
        {"no conversion", "d", false},  // an argument too many
        {"%d rows", "d", true},
        {"%d rows", "", false},  // one too few
        {"%d rows", "s", false},
        {"'%s' in '%s'", "ss", true},
        {"'%s' in '%s'", "sd", false},
        {"'%.*s' (size %d) for '%s' (size %d)", "dsdsd", true},
        {"'%.*s' (size %d)", "sd", false},  // the precision takes an int first
        {"%c/%c", "dd", true},
        {"[%5d] [%.2s] [%*d]", "dsdd", true},
        {"%f", "f", true},
        {"%f", "d", false},
        {"100%% of %d", "d", true},
        {"%ld", "d", false},  // length modifiers are not taken
        {"%x", "d", false},
        {"%-5d", "d", false},  // nor flags
        {"ends in %", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(REPLYFORMAT_Fits(c.format, c.kinds), c.fits) << c.format << " with " << c.kinds;
    // The kinds of the argument types a table entry names.
    static_assert(REPLYFORMAT_Kind<int>() == 'd' && REPLYFORMAT_Kind<char>() == 'd');
    static_assert(REPLYFORMAT_Kind<const char*>() == 's' && REPLYFORMAT_Kind<double>() == 'f');
    static_assert(REPLYFORMAT_Kind<long long>() == '?' && REPLYFORMAT_Kind<bool>() == '?');

    // A table entry replies with its arguments.
    static const REPLYFORMAT<const char*, int> kEntry = "(TEST) Table '%s' holds %d rows";
    DBresult_reset();
    DBresult_errorfmt(kEntry, "T1", 3);
    EXPECT_EQ(LastReply().message, "(TEST) Table 'T1' holds 3 rows");
}

// ---- one request at a time ---------------------------------------------------------

int CallsBack(int conn, const char*, int) {
    DBresult_ok();
    // The outer process_sql is still running here, so this call ends the process and the return
    // below is not reached.
    process_sql(conn, "S\xF6", 2);
    return 1;
}

TEST_F(Dispatch, RequestFromInsideARequestEndsTheProcess) {
    // Run in a child because the process ends. The handler is not put back, as the change goes
    // with the child.
    tarvel_test::ChildResult r = tarvel_test::RunInChild([] {
        DB_SetCommandHandler(DBCMD_Show, CallsBack);
        process_sql(1, "S\xF6", 2);
    });
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output, "(TARVEL) process_sql called while a request is running\n");
}

struct Seen {
    int conn;
    std::string request;
    char status;
};
std::vector<Seen> g_seen;
// The hook in place before the test's own (the checkers every test runs), still called.
void (*g_chained)(int, const char*, int) = nullptr;

// Runs when the reply is complete, so the status can be read straight from the buffer. The request
// is copied, since the entries are compared only after later requests have run.
void RecordRequest(int conn, const char* squery, int length) {
    g_seen.push_back({conn, squery != nullptr ? std::string(squery, static_cast<size_t>(length)) : "",
                      DB_ResultBuffer.used > 0 ? DB_ResultBuffer.data[0] : '\0'});
    if (g_chained != nullptr) g_chained(conn, squery, length);
}

TEST_F(Dispatch, AfterRequestHookSeesEveryCompleteReply) {
    g_seen.clear();
    // Must come before the next line: saved afterwards, the hook would be RecordRequest itself and
    // would call itself without end.
    g_chained = DB_AfterRequestHook;
    DB_AfterRequestHook = RecordRequest;
    DBHANDLER old = DB_SetCommandHandler(DBCMD_Show, OkHandler);
    Send(7, "S\xF6");
    Send(8, "W");
    Send(9, "");
    // The returned handler is only OkHandler, so it is dropped; old still holds the one to
    // restore.
    DB_SetCommandHandler(DBCMD_Show, SilentHandler);
    Send(10, "S");
    DB_SetCommandHandler(DBCMD_Show, old);
    // With no hook set a request must still work, and it goes unrecorded: five requests are sent,
    // four are seen.
    DB_AfterRequestHook = nullptr;
    Send(11, "W");
    DB_AfterRequestHook = g_chained;
    // Stops the test here on a wrong count, since the lines below index the entries. Handler and
    // hook are already restored by then.
    ASSERT_EQ(g_seen.size(), 4u);
    EXPECT_EQ(g_seen[0].conn, 7);
    EXPECT_EQ(g_seen[0].request, "S\xF6");
    EXPECT_EQ(g_seen[0].status, DBRS_Ok);
    EXPECT_EQ(g_seen[1].request, "W");
    EXPECT_EQ(g_seen[1].status, DBRS_Error);
    EXPECT_EQ(g_seen[2].request, "");
    EXPECT_EQ(g_seen[2].status, DBRS_Error);
    // Even the answer process_sql gives for a handler that wrote nothing is there.
    EXPECT_EQ(g_seen[3].conn, 10);
    EXPECT_EQ(g_seen[3].status, DBRS_Error);
}

}  // namespace
