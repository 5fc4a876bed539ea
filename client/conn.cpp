// Connection handles and the execution of requests: engine and client share
// one process, so sending a request is a direct call of process_sql with the
// process-wide query buffer, and receiving copies the reply that the engine
// left in its reply buffer.
#include "client/conn.h"

#include <cstdio>
#include <cstring>

#include "client/client_internal.h"
#include "client/compile.h"
#include "engine/api.h"
#include "engine/catalog/names.h"
#include "engine/codec.h"
#include "engine/entry/codec_internal.h"
#include "foundation/mem.h"
#include "foundation/msg.h"

namespace {

// Connection ids are handed out once each, from 0 on, for the process's life.
int DB_NextConnId = 0;

constexpr char kNoConnId[] = "Connection handle has no connection (no valid database name was given)\n";

// A handle made without a valid name has no id and must not send.
// The refusal goes into `message` (the handle's own by default).
bool CanSend(DBCONNECTION* conn, const char* tag, char* message = nullptr) {
    if (conn->Conn_Id >= 0) return true;
    snprintf(message != nullptr ? message : conn->message, DB_MSGSIZE, "%s %s", tag, kNoConnId);
    return false;
}

// Sends the request built in the query buffer and receives the reply into
// buf or a buffer of its own (*large, freed by the caller). A failure of
// either ends the process. Gives the reply and its length.
const char* Exchange(DBCONNECTION* conn, char* buf, int* len, char** large) {
    if (!DBsend(conn)) MSG_Exit(1);
    int largelen = 0;
    *large = nullptr;
    if (!DBrecv(conn, buf, DB_RECVSIZE, len, large, &largelen)) MSG_Exit(1);
    if (*large != nullptr) {
        *len = largelen;
        return *large;
    }
    return buf;
}

// Runs the built request and checks its reply for an error: 1 when the reply
// is no error reply; else 0 with the reply's message (or `missing`) in the
// handle's message.
int ExchangeChecked(DBCONNECTION* conn, const char* missing) {
    char buf[DB_RECVSIZE];
    int len = 0;
    char* large = nullptr;
    const char* reply = Exchange(conn, buf, &len, &large);
    int ok = 1;
    if (len >= 1 && reply[0] == DBRS_Error) {
        char msg[DBTOK_MSGSIZE];
        const char* text = nullptr;
        int off = DBtok_geterror(1, reply, len, &text, msg);
        DB_SetMessage(conn->message, off < 0 ? missing : text);
        ok = 0;
    }
    MEM_Free(large);
    return ok;
}

// Sends the command with one name token (a database name) and checks the
// reply as ExchangeChecked does.
int ExchangeNamed(DBCONNECTION* conn, char cmd, const char* name, const char* missing) {
    DBquery_reset();
    DBquery_addcmd(cmd);
    DBquery_addtokname(DBTK_Name, name);
    return ExchangeChecked(conn, missing);
}

// Every allocation of a handle happens here. Handles are never freed (a
// caller may hold one until the process ends), and the leak check of the
// tests names this function in its suppressions: allocate nothing else here.
DBCONNECTION* DB_NewKeptHandle(const char* dbname) {
    DBCONNECTION* conn = static_cast<DBCONNECTION*>(MEM_Malloc(sizeof(DBCONNECTION)));
    conn->status = DBCONN_OK;
    conn->Conn_Id = -1;
    conn->dbname = MEM_StrDup(dbname);
    conn->message[0] = '\0';
    return conn;
}

// Sends the request in the query buffer and decodes the reply into res,
// which takes a large reply's buffer over from the engine.
void Run(DBCONNECTION* conn, DBRESULT* res) {
    if (!DBsend(conn)) MSG_Exit(1);
    if (DB_ResultBuffer.used <= 0) {
        fputs("DBrecv: No data received\n", stderr);
        conn->status = DB_FATAL_ERROR;
        MSG_Exit(1);
    }
    DBres_DecodeEngineReply(res);
}

// Copies the engine's reply out (DBrecv and DBrecvbuffer).
void CopyReply(char* buf, int size, int* len, char** large, int* largelen) {
    int n = DB_ResultBuffer.used;
    if (n < size) {
        if (n > 0) memcpy(buf, DB_ResultBuffer.data, static_cast<size_t>(n));
        *len = n;
        return;
    }
    if (large != nullptr && largelen != nullptr) {
        char* copy = static_cast<char*>(MEM_Malloc(static_cast<size_t>(n)));
        memcpy(copy, DB_ResultBuffer.data, static_cast<size_t>(n));
        *large = copy;
        *largelen = n;
        return;
    }
    // No place for a long reply: keep its first part rather than write
    // through missing pointers.
    if (size > 0) memcpy(buf, DB_ResultBuffer.data, static_cast<size_t>(size));
    *len = size > 0 ? size : 0;
}

}  // namespace

void DBupcase(char* text) {
    if (text == nullptr) return;
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; p++)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<unsigned char>(*p - 'a' + 'A');
}

DBCONNECTION* DBconnect(const char* /*host*/, const char* /*port*/, const char* /*options*/, int create,
                        char* name) {
    if (name == nullptr) {
        DBCONNECTION* conn = DB_NewKeptHandle("");
        DB_SetMessage(conn->message, "(DBconnect) Database name missing\n");
        conn->status = DBCONN_FAILED;
        return conn;
    }
    DBupcase(name);
    // The engine would refuse a bad name too; refusing it here keeps an
    // overlong or odd name out of requests and messages.
    if (name[0] != '\0' && !NAME_Check(name, NAME_DATABASE, nullptr)) {
        DBCONNECTION* conn = DB_NewKeptHandle("");
        size_t n = strlen(name);
        snprintf(conn->message, DB_MSGSIZE,
                 "(DBconnect) Invalid database name '%.40s%s' (1 to %d characters: a letter, then letters, "
                 "digits or '_')\n",
                 name, n > 40 ? "..." : "", NAME_MAXLEN);
        conn->status = DBCONN_FAILED;
        return conn;
    }
    DBCONNECTION* conn = DB_NewKeptHandle(name);
    conn->Conn_Id = DB_NextConnId++;
    conn->status = ExchangeNamed(conn, create ? DBCMD_CreateDatabase : DBCMD_Connect, name,
                                 "(DBconnect) Result error message missing\n")
                       ? DBCONN_OK
                       : DBCONN_FAILED;
    return conn;
}

DBCONNECTION* DBcreatedb(const char* host, const char* port, const char* options, char* name) {
    return DBconnect(host, port, options, 1, name);
}

DBCONNECTION* DBconnectdb(const char* host, const char* port, const char* options, char* name) {
    return DBconnect(host, port, options, 0, name);
}

int DBsend(DBCONNECTION* conn) {
    if (conn->Conn_Id < 0) {
        MSG_Print("%s", "DBsend: Connection has no connection id\n");
        conn->status = DB_FATAL_ERROR;
        return 0;
    }
    if (DB_QueryBuffer.used <= 0) {
        MSG_Print("%s", "DBsend: No data to send\n");
        conn->status = DB_FATAL_ERROR;
        return 0;
    }
    process_sql(conn->Conn_Id, DB_QueryBuffer.data, DB_QueryBuffer.used);
    // A request is consumed when it is sent: a second send needs a new one,
    // so nothing sent can run twice by mistake.
    DBquery_reset();
    return 1;
}

int DBrecv(DBCONNECTION* conn, char* buf, int size, int* len, char** large, int* largelen) {
    if (DB_ResultBuffer.used <= 0) {
        fputs("DBrecv: No data received\n", stderr);
        conn->status = DB_FATAL_ERROR;
        return 0;
    }
    CopyReply(buf, size, len, large, largelen);
    return 1;
}

int DBsendbuffer(DBCONNECTION* conn, const char* bytes, int length) {
    if (!CanSend(conn, "(DBsendbuffer)")) return 0;
    process_sql(conn->Conn_Id, bytes, length);
    return 1;
}

int DBrecvbuffer(DBCONNECTION* /*conn*/, char* buf, int size, int* len, char** large, int* largelen) {
    CopyReply(buf, size, len, large, largelen);
    return 1;
}

int DBdisconnect(DBCONNECTION* conn) {
    conn->message[0] = '\0';
    if (!CanSend(conn, "(DBdisconnect)")) return 0;
    DBquery_reset();
    DBquery_addcmd(DBCMD_Disconnect);
    if (!DBsend(conn)) MSG_Exit(1);
    // The reply is not read: the next request replaces it.
    return 1;
}

int DBclosedb(DBCONNECTION* conn) { return DBdisconnect(conn); }

int DBdropdb(DBCONNECTION* conn) {
    if (!CanSend(conn, "(DBdropdb)")) {
        conn->status = DBCONN_FAILED;
        return 0;
    }
    if (!ExchangeNamed(conn, DBCMD_DropDatabase, conn->dbname, "(DBdropdb) Result error message missing\n")) {
        conn->status = DBCONN_FAILED;
        return 0;
    }
    DBdisconnect(conn);
    return 1;
}

int DBreset(DBCONNECTION* conn) {
    if (!CanSend(conn, "(DBreset)")) {
        conn->status = DBCONN_FAILED;
        return 0;
    }
    DBdisconnect(conn);
    if (!ExchangeNamed(conn, DBCMD_Connect, conn->dbname, "(DBreset) Result error message missing\n")) {
        conn->status = DBCONN_FAILED;
        return 0;
    }
    conn->status = DBCONN_OK;
    return 1;
}

int DBconnstatus(const DBCONNECTION* conn) { return conn->status; }

char* DBconnerror(DBCONNECTION* conn) { return DB_MessageWithNewline(conn->message); }

DBRESULT* DBexec(DBCONNECTION* conn, const char* sql) {
    DBRESULT* res = DBres_New();
    if (!CanSend(conn, "(DBexec)", res->message)) {
        res->status = DB_NONFATAL_ERROR;
        return res;
    }
    if (sql == nullptr) sql = "";
    // The lexer upper-cases words in place: compile a copy, never the
    // caller's text.
    // Short statements, the common case, are copied onto the stack.
    size_t n = strlen(sql);
    char small[512];
    char* copy = n + 2 <= sizeof small ? small : static_cast<char*>(MEM_Malloc(n + 2));
    memcpy(copy, sql, n);
    if (n == 0 || sql[n - 1] != ';') copy[n++] = ';';
    copy[n] = '\0';
    DBquery_reset();
    int ok = SQL_ParseCommand(copy, res->message);
    if (copy != small) MEM_Free(copy);
    if (!ok) {
        // What was compiled of it is no request to send later.
        DBquery_reset();
        res->status = DB_NONFATAL_ERROR;
        return res;
    }
    Run(conn, res);
    return res;
}

DBRESULT* DBbinexec(DBCONNECTION* conn) {
    DBRESULT* res = DBres_New();
    if (!CanSend(conn, "(DBbinexec)", res->message)) {
        res->status = DB_NONFATAL_ERROR;
        return res;
    }
    // The last request was consumed when it was sent; nothing is sent again.
    if (DB_QueryBuffer.used <= 0) {
        DB_SetMessage(res->message, "(DBbinexec) No request built\n");
        res->status = DB_NONFATAL_ERROR;
        return res;
    }
    Run(conn, res);
    return res;
}
