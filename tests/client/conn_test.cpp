// The connection and execution interface against a stand-in engine: every
// command code is answered by a recording handler with a reply chosen by the
// test, so the requests that the client builds and its handling of each reply
// are checked byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/compile.h"
#include "common/testutil.h"
#include "engine/entry/dispatch.h"
#include "engine/testhooks.h"

namespace {

// One request as the engine received it. The bytes are copied into a string because the client's
// buffer is reused for later requests.
struct Sent {
    int conn;
    std::string bytes;
};
std::vector<Sent> g_sent;
// The reply stays in force until a test changes it, so a call that sends two requests gets the
// same answer to both. The default "1" reads as plain success.
std::string g_reply = "1";

// Stands in for the command handlers: it notes the request, puts the chosen reply into the result
// buffer and reports success. The length argument has to be used for the copy, since names in a
// request end with a zero byte.
int Recorder(int Conn_Id, const char* squery, int length) {
    g_sent.push_back({Conn_Id, std::string(squery, static_cast<size_t>(length))});
    DBresult_add(g_reply.data(), static_cast<int32_t>(g_reply.size()));
    return 1;
}

// Each character is one command code whose handler gets replaced. SetUp and TearDown both walk
// this string, and its order pairs a code with its saved handler. A code missing here would reach
// its usual handler instead of the recorder.
const char kCodes[] = "123456789CDEFGHIJKLMNOPQRSTUVX";

class ClientConn : public ::testing::Test {
   protected:
    void SetUp() override {
        CATALOG_InitSlots();  // what Tarvel1_Init sets up before any request is let through
        // Installing the recorder returns the handler it replaces, which is kept so that TearDown
        // can put it back.
        for (const char* c = kCodes; *c; c++) old_.push_back(DB_SetCommandHandler(*c, Recorder));
        g_sent.clear();
        g_reply = "1";
    }
    void TearDown() override {
        // The index runs in step with the codes, so the first saved handler returns to the first
        // code and so on. Other tests in the same program would otherwise find the recorder still
        // installed.
        size_t k = 0;
        for (const char* c = kCodes; *c; c++) DB_SetCommandHandler(*c, old_[k++]);
    }
    // Saved handlers in the order of kCodes. GoogleTest builds a new fixture object for each test,
    // so the list starts empty.
    std::vector<DBHANDLER> old_;
};

std::string Name(const std::string& s) {  // 'a' token with its text payload
    std::string t = "a";
    // The length includes the closing zero: "MYDB" gives 5, and an empty name still gives 1 and a
    // single zero byte.
    int16_t n = static_cast<int16_t>(s.size() + 1);
    t.append(reinterpret_cast<const char*>(&n), 2);
    t += s;
    t.push_back('\0');
    return t;
}

// Builds an error reply: the character 0 for failure, then a 'b' token with a length and the text.
// The longest text used below has 20,000 characters, and its length of 20,001 still fits into the
// 16-bit field.
std::string ErrorReply(const std::string& text) {
    std::string r = "0b";
    int16_t n = static_cast<int16_t>(text.size() + 1);
    r.append(reinterpret_cast<const char*>(&n), 2);
    r += text;
    r.push_back('\0');
    return r;
}

// ---- connecting ------------------------------------------------------------------

TEST_F(ClientConn, ConnectSendsUpperCasedNameAndTakesIdsInTurn) {
    // The names are writable arrays because connecting upper-cases them where they stand.
    char first[] = "mydb";
    char second[] = "Other_1";
    DBCONNECTION* a = DBconnectdb(nullptr, nullptr, nullptr, first);
    // A null name still yields a handle, not a null pointer, so the caller can read the reason
    // from it. It sits between two good connections to show that it uses up no connection id.
    DBCONNECTION* none = DBconnectdb(nullptr, nullptr, nullptr, nullptr);
    DBCONNECTION* b = DBcreatedb("host", "port", "opt", second);

    EXPECT_STREQ(first, "MYDB");  // the caller's own text is upper-cased
    EXPECT_STREQ(second, "OTHER_1");
    ASSERT_EQ(g_sent.size(), 2u);  // the null name sent nothing
    EXPECT_EQ(g_sent[0].bytes, "1" + Name("MYDB"));
    // Creating a database sends code 3 where connecting sends 1. The host, port and option
    // arguments leave no trace in the request.
    EXPECT_EQ(g_sent[1].bytes, "3" + Name("OTHER_1"));
    EXPECT_EQ(g_sent[0].conn, a->Conn_Id);
    EXPECT_EQ(g_sent[1].conn, b->Conn_Id);
    EXPECT_EQ(b->Conn_Id, a->Conn_Id + 1);  // a handle without a name takes no id

    EXPECT_EQ(DBconnstatus(a), DBCONN_OK);
    EXPECT_STREQ(a->dbname, "MYDB");
    EXPECT_STREQ(a->message, "");
    EXPECT_EQ(DBconnstatus(none), DBCONN_FAILED);
    EXPECT_EQ(none->Conn_Id, -1);
    EXPECT_STREQ(none->dbname, "");
    EXPECT_STREQ(DBconnerror(none), "(DBconnect) Database name missing\n");
}

TEST_F(ClientConn, EmptyNameConnectsWithoutDatabase) {
    // An empty name is not the same as a null one: it is sent, with an empty payload, and the
    // connection succeeds.
    char empty[] = "";
    DBCONNECTION* c = DBconnectdb(nullptr, nullptr, nullptr, empty);
    EXPECT_EQ(DBconnstatus(c), DBCONN_OK);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].bytes, "1" + Name(""));
    EXPECT_STREQ(c->dbname, "");
}

TEST_F(ClientConn, InvalidNamesAreRefusedWithoutSending) {
    // The names break one rule each: a leading digit, a hyphen, a leading underscore, a blank
    // inside, and a length one above the limit of 31.
    const char* names[] = {"1abc", "a-b", "_x", "ab cd", "abcdefghijabcdefghijabcdefghijab" /* 32 */};
    for (const char* n : names) {
        std::string text = n;
        DBCONNECTION* c = DBconnectdb(nullptr, nullptr, nullptr, text.data());
        EXPECT_EQ(DBconnstatus(c), DBCONN_FAILED) << n;
        EXPECT_EQ(c->Conn_Id, -1);
        // Only the start of the message is compared, because the refused name follows it and
        // differs from row to row.
        EXPECT_EQ(std::string(c->message).rfind("(DBconnect) Invalid database name '", 0), 0u) << c->message;
    }
    EXPECT_TRUE(g_sent.empty());
    // 31 characters are fine.
    char longest[] = "abcdefghijabcdefghijabcdefghija";
    EXPECT_EQ(DBconnstatus(DBconnectdb(nullptr, nullptr, nullptr, longest)), DBCONN_OK);
}

TEST_F(ClientConn, ConnectErrorRepliesGiveFailedHandles) {
    struct Case {
        std::string reply;
        const char* message;
    };
    // The second and third replies report an error but carry no complete text, so the client has
    // to supply its own message instead of reading past the end of the reply. The last one is
    // longer than the handle's message buffer, and its null message selects the check for a cut
    // text.
    const Case cases[] = {
        {ErrorReply("(CONNECT) Database 'NODB' not found!"), "(CONNECT) Database 'NODB' not found!\n"},
        {"0", "(DBconnect) Result error message missing\n"},
        {"0a\x02", "(DBconnect) Result error message missing\n"},
        {ErrorReply(std::string(20000, 'e')), nullptr},
    };
    for (const Case& c : cases) {
        g_reply = c.reply;
        char name[] = "nodb";
        DBCONNECTION* conn = DBconnectdb(nullptr, nullptr, nullptr, name);
        EXPECT_EQ(DBconnstatus(conn), DBCONN_FAILED);
        std::string msg = DBconnerror(conn);
        if (c.message != nullptr) {
            EXPECT_EQ(msg, c.message);
        } else {  // a long message is kept in part, cut with a marker
            EXPECT_EQ(msg.size(), static_cast<size_t>(DB_MSGSIZE - 1));
            // The marker and the newline are the last six characters, so even a cut message ends
            // its line like the others.
            EXPECT_EQ(msg.substr(msg.size() - 6), "[...]\n");
        }
    }
    // Any reply that is not an error connects, the '-' and backslash included.
    for (const char* reply : {"1", "-", "\\", "3\x05\x00\x00\x00"}) {
        g_reply = reply;
        char name[] = "db";
        EXPECT_EQ(DBconnstatus(DBconnectdb(nullptr, nullptr, nullptr, name)), DBCONN_OK) << reply;
    }
}

// ---- disconnect, drop, reset ------------------------------------------------------

TEST_F(ClientConn, DisconnectDropAndResetSendTheirRequests) {
    char name[] = "shop";
    DBCONNECTION* c = DBconnectdb(nullptr, nullptr, nullptr, name);
    g_sent.clear();

    // An old message is planted to show that a successful disconnect clears it. Without it the
    // check for an empty text would pass even if nothing had been done.
    strcpy(c->message, "old");
    EXPECT_EQ(DBdisconnect(c), 1);
    EXPECT_STREQ(c->message, "");
    EXPECT_EQ(DBclosedb(c), 1);
    EXPECT_EQ(DBreset(c), 1);
    EXPECT_EQ(DBconnstatus(c), DBCONN_OK);
    EXPECT_EQ(DBdropdb(c), 1);
    // DBdisconnect and DBclosedb send one 2 each. DBreset sends 2 and then connects again under
    // the stored name, and DBdropdb sends 4 with the name followed by 2. The handle remains usable
    // after DBclosedb.
    const std::vector<std::string> expected = {"2", "2", "2", "1" + Name("SHOP"), "4" + Name("SHOP"), "2"};
    ASSERT_EQ(g_sent.size(), expected.size());
    for (size_t k = 0; k < expected.size(); k++) {
        EXPECT_EQ(g_sent[k].bytes, expected[k]) << k;
        EXPECT_EQ(g_sent[k].conn, c->Conn_Id);  // reset keeps the id
    }
}

TEST_F(ClientConn, FailedDropAndResetReportTheEngineMessage) {
    char name[] = "shop";
    DBCONNECTION* c = DBconnectdb(nullptr, nullptr, nullptr, name);
    struct Case {
        std::string reply;
        const char* drop;
        const char* reset;
    };
    // With a text in the reply both functions pass on the engine's words. With the bare 0 each
    // falls back on a message that begins with its own name.
    const Case cases[] = {
        {ErrorReply("(DROP DATABASE) Database already dropped"), "(DROP DATABASE) Database already dropped\n",
         "(DROP DATABASE) Database already dropped\n"},
        {"0", "(DBdropdb) Result error message missing\n", "(DBreset) Result error message missing\n"},
    };
    for (const Case& k : cases) {
        g_reply = k.reply;
        g_sent.clear();
        // The status is set back by hand because the previous failure left it at DBCONN_FAILED.
        // Otherwise the check below would pass without DBdropdb changing anything.
        c->status = DBCONN_OK;
        EXPECT_EQ(DBdropdb(c), 0);
        EXPECT_EQ(DBconnstatus(c), DBCONN_FAILED);
        EXPECT_STREQ(DBconnerror(c), k.drop);
        ASSERT_EQ(g_sent.size(), 1u);  // no DISCONNECT after a failed drop

        c->status = DBCONN_OK;
        EXPECT_EQ(DBreset(c), 0);
        EXPECT_EQ(DBconnstatus(c), DBCONN_FAILED);
        EXPECT_STREQ(DBconnerror(c), k.reset);
    }
}

TEST_F(ClientConn, HandlesWithoutIdSendNothing) {
    DBCONNECTION* c = DBconnectdb(nullptr, nullptr, nullptr, nullptr);
    std::string bad = "9lives";
    DBCONNECTION* d = DBconnectdb(nullptr, nullptr, nullptr, bad.data());
    // Both ways to get a handle without an id are covered: no name at all, and a name that was
    // refused. Calls on either must fail in the client, before a request reaches the engine.
    for (DBCONNECTION* h : {c, d}) {
        EXPECT_EQ(DBdisconnect(h), 0);
        EXPECT_NE(std::string(h->message).find("has no connection"), std::string::npos) << h->message;
        EXPECT_EQ(DBdropdb(h), 0);
        EXPECT_EQ(DBreset(h), 0);
        EXPECT_EQ(DBconnstatus(h), DBCONN_FAILED);
        EXPECT_EQ(DBsendbuffer(h, "J", 1), 0);
        DBRESULT* r = DBexec(h, "BEGIN");
        EXPECT_EQ(DBresstatus(r), DB_NONFATAL_ERROR);
        EXPECT_EQ(std::string(r->message).rfind("(DBexec) ", 0), 0u);
        DBresfree(r);
        DBquery_reset();
        // A complete request is built first, so that the refusal comes from the missing connection
        // and not from an empty request.
        DBquery_addcmd(DBCMD_Begin);
        r = DBbinexec(h);
        EXPECT_EQ(DBresstatus(r), DB_NONFATAL_ERROR);
        DBresfree(r);
    }
    EXPECT_TRUE(g_sent.empty());
}

// ---- executing ------------------------------------------------------------------------

TEST_F(ClientConn, ExecCompilesACopyAndSendsTheSameRequestWithOrWithoutSemicolon) {
    char name[] = "db";
    DBCONNECTION* c = DBconnectdb(nullptr, nullptr, nullptr, name);
    g_sent.clear();
    // The three texts differ in case, in the semicolon and in the blank before it. None of this
    // may show in the request, so all three must give equal bytes.
    const char* texts[] = {"select a from t", "select a from t;", "SELECT A FROM T ;"};
    for (const char* t : texts) {
        std::string before = t;
        DBRESULT* r = DBexec(c, before.c_str());
        EXPECT_EQ(before, t);  // the caller's text is untouched
        EXPECT_EQ(DBresstatus(r), DB_COMMAND_OK) << r->message;
        DBresfree(r);
    }
    ASSERT_EQ(g_sent.size(), 3u);
    EXPECT_EQ(g_sent[0].bytes[0], 'C');
    EXPECT_EQ(g_sent[0].bytes, g_sent[1].bytes);
    EXPECT_EQ(g_sent[0].bytes, g_sent[2].bytes);
    EXPECT_EQ(g_sent[0].conn, c->Conn_Id);
}

TEST_F(ClientConn, LongTextsAreCompiledFromACopyToo) {
    char name[] = "db";
    DBCONNECTION* c = DBconnectdb(nullptr, nullptr, nullptr, name);
    g_sent.clear();
    std::string sql = "select ";
    // The first column goes without a comma, giving "col0, col1" up to "col299". The size check
    // below fails the test if the text ever becomes too short to count as long.
    for (int k = 0; k < 300; k++) sql += (k ? ", col" : "col") + std::to_string(k);
    sql += " from some_table";
    ASSERT_GT(sql.size(), 2000u);
    const std::string before = sql;
    DBRESULT* r = DBexec(c, sql.c_str());
    EXPECT_EQ(DBresstatus(r), DB_COMMAND_OK) << r->message;
    DBresfree(r);
    EXPECT_EQ(sql, before);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].bytes[0], 'C');
    // The last column and the table name stand at the end of the statement, so finding both in the
    // request shows that the long text was not cut while it was copied.
    EXPECT_NE(g_sent[0].bytes.find(Name("COL299")), std::string::npos);
    EXPECT_NE(g_sent[0].bytes.find(Name("SOME_TABLE")), std::string::npos);
}

TEST_F(ClientConn, TextsThatDoNotCompileAreNotSent) {
    char name[] = "db";
    DBCONNECTION* c = DBconnectdb(nullptr, nullptr, nullptr, name);
    g_sent.clear();
    // The list covers empty and blank texts, an unknown command, a second statement after the
    // first, and a null pointer. Each must give a result object with a message, never a null
    // result.
    const char* texts[] = {"", "   ", "frobnicate the table", "BEGIN; DROP TABLE X;", nullptr};
    for (const char* t : texts) {
        DBRESULT* r = DBexec(c, t);
        EXPECT_EQ(DBresstatus(r), DB_NONFATAL_ERROR) << (t ? t : "(null)");
        EXPECT_NE(r->message[0], '\0');
        EXPECT_EQ(DBrescount(r), 0);
        DBresfree(r);
    }
    EXPECT_TRUE(g_sent.empty());
    DBRESULT* r = DBexec(c, "frobnicate the table");
    EXPECT_STREQ(r->message, "(DBexec) Syntax error: SQL-command FROBNICATE not known");
    DBresfree(r);
}

TEST_F(ClientConn, ExecDecodesEachKindOfReply) {
    char name[] = "db";
    DBCONNECTION* c = DBconnectdb(nullptr, nullptr, nullptr, name);
    // A table large enough to pass the 10,000-byte receive buffer.
    std::string table = "2";
    // These helpers append numbers as raw bytes in host order, the form in which the client reads
    // them from a reply.
    auto i32 = [&](int32_t v) { table.append(reinterpret_cast<const char*>(&v), 4); };
    auto i16 = [&](int16_t v) { table.append(reinterpret_cast<const char*>(&v), 2); };
    const int rows = 3000;
    i32(1);
    i32(rows);
    i16(2);
    // The explicit length of 2 keeps the zero after the N, which a plain literal would drop. It
    // matches the 2 written as the length just before.
    table += std::string("N\0", 2);
    table += '2';
    i32(4);
    for (int k = 0; k < rows; k++) {
        // Each value is preceded by its length of 4 bytes. A row thus takes 6 bytes, and 3,000
        // rows with the 18 bytes in front of them make 18,018, well past the receive buffer.
        i16(4);
        i32(k * 7);
    }
    ASSERT_GT(table.size(), 10000u);
    struct Case {
        std::string reply;
        int status;
        int count;
    };
    const Case cases[] = {
        {"1", DB_COMMAND_OK, 0},
        {"-", DB_COMMAND_OK, 0},  // BEGIN must wait
        {std::string("3\x07\x00\x00\x00", 5), DB_COMMAND_OK, 7},
        {ErrorReply("(BEGIN) Already open transaction for database 'DB'\n"), DB_BAD_RESPONSE, 0},
        {table, DB_TUPLES_OK, rows},
    };
    for (const Case& k : cases) {
        g_reply = k.reply;
        // The statement is the same for each reply, since the recorder answers with g_reply
        // whatever is asked. The status and count therefore depend on the reply alone.
        DBRESULT* r = DBexec(c, "BEGIN");
        EXPECT_EQ(DBresstatus(r), k.status);
        EXPECT_EQ(DBrescount(r), k.count);
        if (k.status == DB_BAD_RESPONSE) {
            // This reply already ends with a newline, and the text must come back with just that
            // one.
            EXPECT_STREQ(DBreserror(r), "(BEGIN) Already open transaction for database 'DB'\n");
        }
        if (k.status == DB_TUPLES_OK) {
            // Integers are handed out as text. The last row holds 2999 * 7, so "20993" is
            // expected, and reading it shows that the table arrived complete.
            EXPECT_EQ(std::string(DBresvalue(r, rows - 1, 0)), std::to_string((rows - 1) * 7));
        }
        DBresfree(r);
    }
}

TEST_F(ClientConn, BinexecSendsTheRequestAsBuilt) {
    char name[] = "db";
    DBCONNECTION* c = DBconnectdb(nullptr, nullptr, nullptr, name);
    g_sent.clear();
    DBquery_reset();
    DBquery_addcmd(DBCMD_StdDelete);
    DBquery_addtokname(DBTK_Name, "TEST");
    char where[] = "where test_id = 'A'";
    char err[SQL_ERRTEXT];
    ASSERT_EQ(DBquery_addwhere(where, err), 1) << err;
    // The request is copied before the send because DBbinexec empties the buffer, which leaves
    // nothing to compare with afterwards.
    std::string built(DB_QueryBuffer.data, static_cast<size_t>(DB_QueryBuffer.used));
    g_reply = std::string("3\x02\x00\x00\x00", 5);
    DBRESULT* r = DBbinexec(c);
    EXPECT_EQ(DBresstatus(r), DB_COMMAND_OK);
    EXPECT_EQ(DBrescount(r), 2);
    DBresfree(r);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].bytes, built);
    EXPECT_EQ(g_sent[0].conn, c->Conn_Id);
    // The request went with the send: the next DBbinexec has none to send.
    EXPECT_EQ(DB_QueryBuffer.used, 0);
    // A second call must not repeat the delete. It fails with a message, sends nothing, and leaves
    // the connection status as it was.
    r = DBbinexec(c);
    EXPECT_EQ(DBresstatus(r), DB_NONFATAL_ERROR);
    EXPECT_STREQ(DBreserror(r), "(DBbinexec) No request built\n");
    DBresfree(r);
    EXPECT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(DBconnstatus(c), DBCONN_OK);
}

// ---- sending and receiving ---------------------------------------------------------------

TEST_F(ClientConn, RecvUsesTheCallersBufferOnlyForShorterReplies) {
    char name[] = "db";
    DBCONNECTION* c = DBconnectdb(nullptr, nullptr, nullptr, name);
    // The sizes lie around the buffer's 10,000 bytes. A reply of 9,999 goes into the caller's
    // buffer, while one of exactly 10,000 already takes the separate block.
    for (int n : {1, 9999, 10000, 25000}) {
        std::string reply(static_cast<size_t>(n), 'r');
        DBresult_reset();
        DBresult_add(reply.data(), n);
        std::vector<char> buf(10000, '\0');
        int len = -1, largelen = -1;
        char* large = nullptr;
        ASSERT_EQ(DBrecv(c, buf.data(), 10000, &len, &large, &largelen), 1);
        if (n < 10000) {
            EXPECT_EQ(len, n);
            EXPECT_EQ(large, nullptr);
            EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(len)), reply);
        } else {
            ASSERT_NE(large, nullptr);
            EXPECT_EQ(len, -1);  // not set
            EXPECT_EQ(largelen, n);
            EXPECT_EQ(std::string(large, static_cast<size_t>(n)), reply);
            // The block for a long reply belongs to the caller, who has to release it with
            // MEM_Free.
            MEM_Free(large);
        }
        // Without a place for a long reply only its first part is kept.
        len = -1;
        // The result buffer is not filled again before this call, so receiving must leave the
        // reply in place. Of 25,000 bytes the first 10,000 are kept, and the call still reports
        // success.
        ASSERT_EQ(DBrecv(c, buf.data(), 10000, &len, nullptr, nullptr), 1);
        EXPECT_EQ(len, n < 10000 ? n : 10000);
        EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(len)),
                  reply.substr(0, static_cast<size_t>(len)));
    }
}

TEST_F(ClientConn, EmptyBuffersFailToSendAndReceive) {
    char name[] = "db";
    DBCONNECTION* c = DBconnectdb(nullptr, nullptr, nullptr, name);
    DBresult_reset();
    char buf[16];
    int len = -1;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(DBrecv(c, buf, sizeof buf, &len, nullptr, nullptr), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "DBrecv: No data received\n");
    EXPECT_EQ(DBconnstatus(c), DB_FATAL_ERROR);
    // Unlike DBrecv, DBrecvbuffer accepts an empty result: it returns 1 and sets the length to 0.
    EXPECT_EQ(DBrecvbuffer(c, buf, sizeof buf, &len, nullptr, nullptr), 1);
    EXPECT_EQ(len, 0);

    // The failed receive changed the status, so it is set back to let the later check show that
    // DBsend changes it too.
    c->status = DBCONN_OK;
    DBquery_reset();
    g_sent.clear();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(DBsend(c), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "DBsend: No data to send\n");
    EXPECT_EQ(DBconnstatus(c), DB_FATAL_ERROR);
    EXPECT_TRUE(g_sent.empty());

    // DBsendbuffer hands its own bytes over, whatever the query buffer holds.
    EXPECT_EQ(DBsendbuffer(c, "J", 1), 1);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].bytes, "J");
}

TEST(ClientUpcase, OnlyAsciiLettersChange) {
    // The two bytes above 127 are letters in some single-byte character sets. They must come
    // through unchanged, as must the digits, underscore and hyphen.
    std::string s = "abc_XYZ-09 \xe4\xf6 z";
    DBupcase(s.data());
    EXPECT_EQ(s, "ABC_XYZ-09 \xe4\xf6 Z");
    // A null text must be accepted and do nothing; the test passes if the call returns.
    DBupcase(nullptr);
}

}  // namespace
