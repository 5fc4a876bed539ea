// The request entry: process_sql, the command table and the handler frame.
#include "engine/entry/dispatch.h"

#include "engine/entry/exits.h"
#include "engine/files/dblock.h"
#include "engine/sql/exprs.h"
#include "engine/sql/select.h"
#include "engine/testhooks.h"
#include "foundation/msg.h"
#include "foundation/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Joined error texts are bounded here (9,999 characters and the NUL).
static constexpr int ERRTEXT_SIZE = 10000;

// ---- command table ----------------------------------------------------------------
// The handler of each command code from '1' to 'X', in code order, with the
// statement and the file that holds it. A code without a handler is answered
// as an unknown command.
static DBHANDLER CommandTable[DBCMD_Last - DBCMD_First + 1] = {
    Exec_Connect,            // '1' CONNECT (catalog/databases.cpp)
    Exec_Disconnect,         // '2' DISCONNECT (catalog/databases.cpp)
    Exec_CreateDatabase,     // '3' CREATE DATABASE (catalog/databases.cpp)
    Exec_DropDatabase,       // '4' DROP DATABASE (catalog/databases.cpp)
    Exec_CreateTable,        // '5' CREATE TABLE (catalog/tables.cpp)
    Exec_DropTable,          // '6' DROP TABLE (catalog/tables.cpp)
    Exec_CreateIndex,        // '7' CREATE INDEX (catalog/tables.cpp)
    Exec_CreateUniqueIndex,  // '8' CREATE UNIQUE INDEX (catalog/tables.cpp)
    Exec_DropIndex,          // '9' DROP INDEX (catalog/tables.cpp)
    nullptr,                 // ':' none
    nullptr,                 // ';' none
    nullptr,                 // '<' none
    nullptr,                 // '=' none
    nullptr,                 // '>' none
    nullptr,                 // '?' none
    nullptr,                 // '@' none
    nullptr,                 // 'A' none
    nullptr,                 // 'B' none
    Exec_Select,             // 'C' SELECT (sql/select.cpp)
    Exec_StdInsert,          // 'D' INSERT STD (sql/insert.cpp)
    Exec_Insert,             // 'E' INSERT (sql/insert.cpp)
    Exec_StdDelete,          // 'F' DELETE STD (sql/delete.cpp)
    Exec_Delete,             // 'G' DELETE (sql/delete.cpp)
    Exec_StdUpdate,          // 'H' UPDATE STD (sql/update.cpp)
    Exec_Update,             // 'I' UPDATE (sql/update.cpp)
    Exec_Begin,              // 'J' BEGIN (catalog/transactions.cpp)
    Exec_End,                // 'K' END, COMMIT (catalog/transactions.cpp)
    Exec_InsertLoad,         // 'L' INSERT LOAD (sql/insert.cpp)
    Exec_Abort,              // 'M' ABORT (catalog/transactions.cpp)
    Exec_Declare,            // 'N' DECLARE (sql/cursors.cpp)
    Exec_Fetch,              // 'O' FETCH (sql/cursors.cpp)
    Exec_Close,              // 'P' CLOSE (sql/cursors.cpp)
    Exec_SetTable,           // 'Q' SET TABLE (catalog/tables.cpp)
    Exec_SaveDatabase,       // 'R' SAVE DATABASE (catalog/admin.cpp)
    Exec_Show,               // 'S' SHOW (catalog/admin.cpp)
    Exec_Max,                // 'T' MAX (catalog/admin.cpp)
    Exec_SetTableSecure,     // 'U' SET TABLE SECURE (catalog/tables.cpp)
    Exec_StopDatabase,       // 'V' STOP DATABASE (catalog/admin.cpp)
    nullptr,                 // 'W' none
    Exec_SetDatabase,        // 'X' SET DATABASE (catalog/databases.cpp)
};

DBHANDLER DB_CommandHandler(char code) {
    if (code < DBCMD_First || code > DBCMD_Last) return nullptr;
    return CommandTable[code - DBCMD_First];
}

// The codes ':' to 'B' and 'W' have no statement and stay unknown.
static bool Assigned(char code) {
    return (code >= DBCMD_Connect && code <= DBCMD_DropIndex) ||
           (code >= DBCMD_Select && code <= DBCMD_StopDatabase) || code == DBCMD_SetDatabase;
}

DBHANDLER DB_SetCommandHandler(char code, DBHANDLER handler) {
    if (!Assigned(code)) return nullptr;
    DBHANDLER old = CommandTable[code - DBCMD_First];
    CommandTable[code - DBCMD_First] = handler;
    return old;
}

// ---- entry --------------------------------------------------------------------------

int process_command(int Conn_Id, const char* squery, int length) {
    if (squery == nullptr || length < 1) {
        // Nothing to dispatch; the replay passes over such a record like an unknown one.
        DBresult_error("No SQL string to process!");
        return 1;
    }
    signed char code = static_cast<signed char>(squery[0]);
    DBHANDLER h = DB_CommandHandler(static_cast<char>(code));
    if (h == nullptr) {
        char text[32];
        snprintf(text, sizeof text, "Unknown command '%c'!", static_cast<char>(code));
        DBresult_error(text);
        return 1;
    }
    return h(Conn_Id, squery, length);
}

void (*DB_AfterRequestHook)(int Conn_Id, const char* squery, int length) = nullptr;

// Set while a request runs. Its reply, the engine's scratch areas and its
// tables are half-way through a change then, so a request made from inside
// one (a handler or an output function that calls back) cannot be answered
// without spoiling the first: it ends the process as an unrepairable state.
static int InRequest = 0;

void process_sql(int Conn_Id, const char* squery, int length) {
    // The engine lock, for the whole request: a request of another thread
    // waits for it, and a stop signal is acted on by the saver once the
    // reply is complete, so no exit path saves a half-changed table. On the
    // thread that holds it already the lock nests, and the check below
    // finds the request inside a request.
    EXIT_RequestBegin();
    if (InRequest) {
        MSG_Print("%s", "(TARVEL) process_sql called while a request is running\n");
        DB_FatalExit(1);
    }
    InRequest = 1;
    DBresult_reset();
    if (!CATALOG_SlotsReady()) {
        // A program that forgot Tarvel1_Init: its connection records are not
        // set up, and files would go to a data root it never chose.
        DBresult_error("(TARVEL1) Engine not started (Tarvel1_Init comes first)");
    } else if (squery == nullptr || length < 1 || squery[0] == DBCMD_None) {
        DBresult_error("No SQL string to process!");
    } else {
        process_command(Conn_Id, squery, length);
        if (DB_ResultBuffer.used == 0) DBresult_error("No result string from process_sql!");
    }
    SELECT_KeepWork(DB_ResultBuffer.used);
    EXPRITEM_PoolEnd();
    if (DB_AfterRequestHook != nullptr) DB_AfterRequestHook(Conn_Id, squery, length);
    InRequest = 0;
    EXIT_RequestEnd();
}

// ---- error replies -----------------------------------------------------------------

void DBresult_errordetail(const char* message, const char* detail) {
    char text[ERRTEXT_SIZE];
    snprintf(text, sizeof text, "%s\n%s", message != nullptr ? message : "", detail != nullptr ? detail : "");
    DBresult_error(text);
}

void DBresult_errorf(const char* format, ...) {
    char text[ERRTEXT_SIZE];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    DBresult_error(text);
}

void DBresult_errorwhy(int err, const char* format, ...) {
    char text[ERRTEXT_SIZE];
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (err != 0 && n >= 0 && size_t(n) < sizeof text)
        snprintf(text + n, sizeof text - size_t(n), "\n  (%s)", PLAT_ReasonText(err));
    DBresult_error(text);
}

// ---- handler frame -------------------------------------------------------------------

CONNECTION* Frame_Begin(int Conn_Id, const char* tag, int needs) {
    int slot = CONN_Find(Conn_Id);
    if (slot >= DB_ConnCount) {
        DBresult_errorf("%s Conn_Id %d not found\n", tag, Conn_Id);
        return nullptr;
    }
    CONNECTION* c = &DB_Conns[slot];
    if ((needs & (FRAME_DB | FRAME_TX)) != 0 && c->db < 0) {
        DBresult_errorf("%s No database selected for Conn_Id %d\n", tag, Conn_Id);
        return nullptr;
    }
    // A connection a child made by fork() inherited stands on its parent's
    // database, which the child must neither read nor change.
    if ((needs & (FRAME_DB | FRAME_TX)) != 0 && c->inherited == '1') {
        DBLOCK_RefuseUnheld(tag, DB_Get(c->db)->name);
        return nullptr;
    }
    if ((needs & FRAME_TX) != 0 && c->timestamp == -1) {
        DBresult_errorf("%s No transaction", tag);
        return nullptr;
    }
    return c;
}

int Frame_ReadFail(const char* message, const char* msg) {
    DBresult_errordetail(message, msg);
    return 0;
}

int Frame_ReadName(int off, const char* squery, int length, const char* tag, const char* missing,
                   NAMEKIND kind, char out[DB_NAMESIZE]) {
    char msg[DBTOK_MSGSIZE];
    const char* name = nullptr;
    off = DBtok_readname(off, squery, length, &name, msg);
    if (off < 0) {
        Frame_ReadFail(missing, msg);
        return -1;
    }
    if (!NAME_Check(name, kind, out)) {
        NAME_Refuse(tag, name, kind);
        return -1;
    }
    return off;
}
