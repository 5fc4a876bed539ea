// The engine's request entry: process_sql, the dispatch of a request on its
// command byte to the statement's handler, and the frame every handler
// shares (connection, database and transaction checks; error replies).
#pragma once

#include <cstdint>

#include "engine/api.h"
#include "engine/catalog/catalog.h"
#include "engine/catalog/names.h"
#include "engine/codec.h"

// Every statement handler: reads its body from offset 1, writes exactly one
// reply, returns 1 on success and 0 on failure.
typedef int (*DBHANDLER)(int Conn_Id, const char* squery, int length);

// process_sql, the only entry for requests, is declared in engine/api.h.
// Dispatches on the command byte and gives the handler's result; an unknown
// code (or one whose handler does not exist) answers "Unknown command '%c'!"
// and gives 1, and so does an empty request ("No SQL string to process!").
// The caller empties the reply buffer first (process_sql does).
int process_command(int Conn_Id, const char* squery, int length);
// The handler that the command table holds for the code, nullptr when none.
DBHANDLER DB_CommandHandler(char code);

// Error reply whose text is the message, a newline and the detail (a reader's
// message), at most 9,999 characters. Both are plain text.
void DBresult_errordetail(const char* message, const char* detail);
// Error reply from a format of our own and its arguments (never outside text
// as the format), at most 9,999 characters.
void DBresult_errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// As DBresult_errorf, followed by the line "  (<the system's text>)" when
// err, an errno value, is not 0: a refusal caused by a failed file operation
// says why.
void DBresult_errorwhy(int err, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- the handler frame ----------------------------------------------------------

// What a statement needs before its body is read.
enum {
    FRAME_CONN = 0,  // a connection
    FRAME_DB = 1,    // ... that has a database
    FRAME_TX = 2,    // ... that has an open transaction (implies FRAME_DB)
};

// Steps 1 to 3 of every handler, in this order: the connection
// ("<tag> Conn_Id %d not found\n"), its database ("<tag> No database selected
// for Conn_Id %d\n", or "<tag> Database '%s' is not held by this process"
// on a connection a forked child inherited, files/dblock.h), its transaction
// ("<tag> No transaction"). `tag` is the statement's name in parentheses,
// e.g. "(BEGIN)". Gives the connection, or nullptr after writing the error
// reply.
CONNECTION* Frame_Begin(int Conn_Id, const char* tag, int needs);

// A reader failed: writes DBresult_errordetail(message, msg) and returns 0, so
// a handler ends with `return Frame_ReadFail("(CREATE TABLE) table-name is missing", msg);`.
int Frame_ReadFail(const char* message, const char* msg);

// Reads a DBTK_Name token and checks it as a name of the kind (catalog/names.h). On a
// reader failure writes Frame_ReadFail(missing, ...); on an invalid name the
// refusal of NAME_Refuse with the tag. Gives the offset behind the token and
// the upper-cased name in `out`, or -1 after writing the error reply.
int Frame_ReadName(int off, const char* squery, int length, const char* tag, const char* missing,
                   NAMEKIND kind, char out[DB_NAMESIZE]);

// ---- the statement handlers (defined by their owners) -------------------------

// Each is a DBHANDLER; the comment gives its command code, its statement and
// its reply on success; they are grouped by the file that holds them (the
// command table in dispatch.cpp lists them by code). Every failure is an
// error reply ('0').

// catalog/databases.cpp
int Exec_Connect(int Conn_Id, const char* squery, int length);         // '1' CONNECT: '1'
int Exec_Disconnect(int Conn_Id, const char* squery, int length);      // '2' DISCONNECT: '\\'
int Exec_CreateDatabase(int Conn_Id, const char* squery, int length);  // '3' CREATE DATABASE: '1'
int Exec_DropDatabase(int Conn_Id, const char* squery, int length);    // '4' DROP DATABASE: '1'
int Exec_SetDatabase(int Conn_Id, const char* squery, int length);     // 'X' SET DATABASE: '1'

// catalog/tables.cpp
int Exec_CreateTable(int Conn_Id, const char* squery, int length);        // '5' CREATE TABLE: '1'
int Exec_DropTable(int Conn_Id, const char* squery, int length);          // '6' DROP TABLE: '1'
int Exec_CreateIndex(int Conn_Id, const char* squery, int length);        // '7' CREATE INDEX: '1'
int Exec_CreateUniqueIndex(int Conn_Id, const char* squery, int length);  // '8' CREATE UNIQUE INDEX: '1'
int Exec_DropIndex(int Conn_Id, const char* squery, int length);          // '9' DROP INDEX: '1'
int Exec_SetTable(int Conn_Id, const char* squery, int length);           // 'Q' SET TABLE: '1'
int Exec_SetTableSecure(int Conn_Id, const char* squery, int length);     // 'U' SET TABLE SECURE: '1'

// catalog/transactions.cpp
int Exec_Begin(int Conn_Id, const char* squery, int length);  // 'J' BEGIN: '1', or '-' to wait
int Exec_End(int Conn_Id, const char* squery, int length);    // 'K' END, COMMIT: '1'
int Exec_Abort(int Conn_Id, const char* squery, int length);  // 'M' ABORT: '1'

// catalog/admin.cpp
int Exec_SaveDatabase(int Conn_Id, const char* squery, int length);  // 'R' SAVE DATABASE: '1'
int Exec_Show(int Conn_Id, const char* squery, int length);          // 'S' SHOW: '2' and a table
int Exec_Max(int Conn_Id, const char* squery, int length);           // 'T' MAX: '1'
// 'V' STOP DATABASE: saves every database, then ends the process through
// the interrupt exit; only a refusal returns, a failed save among them.
int Exec_StopDatabase(int Conn_Id, const char* squery, int length);

// sql/select.cpp
int Exec_Select(int Conn_Id, const char* squery, int length);  // 'C' SELECT: '2' or '4' and a table

// sql/insert.cpp
int Exec_StdInsert(int Conn_Id, const char* squery, int length);   // 'D' INSERT STD: '1'
int Exec_Insert(int Conn_Id, const char* squery, int length);      // 'E' INSERT: '1'
int Exec_InsertLoad(int Conn_Id, const char* squery, int length);  // 'L' INSERT LOAD: '1'

// sql/delete.cpp
int Exec_StdDelete(int Conn_Id, const char* squery, int length);  // 'F' DELETE STD: '3' count
int Exec_Delete(int Conn_Id, const char* squery, int length);     // 'G' DELETE: '3' count

// sql/update.cpp
int Exec_StdUpdate(int Conn_Id, const char* squery, int length);  // 'H' UPDATE STD: '3' count
int Exec_Update(int Conn_Id, const char* squery, int length);     // 'I' UPDATE: '3' count

// sql/cursors.cpp
int Exec_Declare(int Conn_Id, const char* squery, int length);  // 'N' DECLARE: '3' rows found
int Exec_Fetch(int Conn_Id, const char* squery, int length);    // 'O' FETCH: '2' and a table
int Exec_Close(int Conn_Id, const char* squery, int length);    // 'P' CLOSE: '1'
