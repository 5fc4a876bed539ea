// The request entry: process_sql, the command table and the handler frame.
#include "engine/dispatch.h"

#include "engine/exits.h"

#include <cstdarg>
#include <cstdio>

// Joined error texts are bounded here (9,999 characters and the NUL).
static constexpr int ERRTEXT_SIZE = 10000;

// ---- command table ----------------------------------------------------------------
// One entry per code from '1' to 'X', in code order. A handler's owner fills
// its entry by replacing `nullptr` with the handler's name on its own line,
// e.g. `nullptr,  // 'J' Exec_Begin` becomes `Exec_Begin,  // 'J' Exec_Begin`
// (all handlers are declared in engine/dispatch.h). An entry that holds
// nullptr, and every unassigned code, is answered as an unknown command.
static DBHANDLER CommandTable[DBCMD_Last - DBCMD_First + 1] = {
    Exec_Connect,  // '1' Exec_Connect
    Exec_Disconnect,  // '2' Exec_Disconnect
    Exec_CreateDatabase,  // '3' Exec_CreateDatabase
    Exec_DropDatabase,  // '4' Exec_DropDatabase
    Exec_CreateTable,  // '5' Exec_CreateTable
    Exec_DropTable,  // '6' Exec_DropTable
    Exec_CreateIndex,  // '7' Exec_CreateIndex
    Exec_CreateUniqueIndex,  // '8' Exec_CreateUniqueIndex
    Exec_DropIndex,  // '9' Exec_DropIndex
    nullptr,  // ':' unassigned
    nullptr,  // ';' unassigned
    nullptr,  // '<' unassigned
    nullptr,  // '=' unassigned
    nullptr,  // '>' unassigned
    nullptr,  // '?' unassigned
    nullptr,  // '@' unassigned
    nullptr,  // 'A' unassigned
    nullptr,  // 'B' unassigned
    Exec_Select,  // 'C' Exec_Select
    Exec_StdInsert,  // 'D' Exec_StdInsert
    Exec_Insert,  // 'E' Exec_Insert
    Exec_StdDelete,  // 'F' Exec_StdDelete
    Exec_Delete,  // 'G' Exec_Delete
    Exec_StdUpdate,  // 'H' Exec_StdUpdate
    Exec_Update,  // 'I' Exec_Update
    Exec_Begin,  // 'J' Exec_Begin
    Exec_End,  // 'K' Exec_End
    Exec_InsertLoad,  // 'L' Exec_InsertLoad
    Exec_Abort,  // 'M' Exec_Abort
    Exec_Declare,  // 'N' Exec_Declare
    Exec_Fetch,  // 'O' Exec_Fetch
    Exec_Close,  // 'P' Exec_Close
    Exec_SetTable,  // 'Q' Exec_SetTable
    Exec_SaveDatabase,  // 'R' Exec_SaveDatabase
    Exec_Show,  // 'S' Exec_Show
    Exec_Max,  // 'T' Exec_Max
    Exec_SetTableSecure,  // 'U' Exec_SetTableSecure
    Exec_StopDatabase,  // 'V' Exec_StopDatabase
    nullptr,  // 'W' unassigned
    Exec_SetDatabase,  // 'X' Exec_SetDatabase
};

DBHANDLER DB_CommandHandler(char code) {
    if (code < DBCMD_First || code > DBCMD_Last) return nullptr;
    return CommandTable[code - DBCMD_First];
}

// The codes ':' to 'B' and 'W' have no statement and stay unknown.
static bool Assigned(char code) {
    return (code >= DBCMD_Connect && code <= DBCMD_DropIndex) || (code >= DBCMD_Select && code <= DBCMD_StopDatabase) ||
           code == DBCMD_SetDatabase;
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

void process_sql(int Conn_Id, const char* squery, int length) {
    // A stop signal that arrives while the request runs is held until its
    // reply is complete, so no exit path saves a half-changed table.
    EXIT_RequestBegin();
    DBresult_reset();
    if (squery == nullptr || length < 1 || squery[0] == DBCMD_None) {
        DBresult_error("No SQL string to process!");
    } else {
        process_command(Conn_Id, squery, length);
        if (DB_ResultBuffer.used == 0) DBresult_error("No result string from process_sql!");
    }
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
