// UPDATE ('I', a SET list of constants from SQL text) and UPDATE STD ('H', a
// complete new row image from generated table-access code), and the row
// selection that UPDATE and DELETE share: an optional WHERE expression over
// one table, the cut check, the entry of the table in the transaction's list
// of changed tables, and the walk over the selected rows.
//
// The handlers themselves (Exec_Update, Exec_StdUpdate) are declared in
// engine/entry/dispatch.h and registered in its command table.
#pragma once

#include <cstdint>

#include "engine/catalog/catalog.h"
#include "engine/sql/fieldvalues.h"  // SETITEM

// Gives the selected row (or, for -1, every row visible at the timestamp) its
// new values as an after-version carrying the timestamp, keeping the unique
// hashes and sorted indexes in step. Adds the number of changed rows to
// *count. 1, or 0 after a unique violation (error reply written; that row
// is as it was before this statement). Rows changed before it stay changed
// here; CHANGE_SelectRows, which runs the statements, takes them back.
int Update_Rows(TABLE* table, int32_t row, int32_t timestamp, const SETITEM* items, int nitems,
                int32_t* count);

// ---- row selection (UPDATE, UPDATE STD, DELETE) -------------------------------

// The texts in which the row selection of one statement fails.
struct CHANGETEXTS {
    const char* too_many_results;      // a subselect (or a predicate) was cut
    REPLYFORMAT<int> too_many_tables;  // DB_MAXTABLES
    const char* eval_error;            // the WHERE expression failed to evaluate
};

// Changes one selected row, or every row visible at the timestamp for -1,
// adding the number changed to *count. 1, or 0 after writing the error reply.
typedef int (*CHANGE_ROWFN)(TABLE* table, int32_t row, int32_t timestamp, void* context, int32_t* count);

// What every statement that changes rows reads first.
struct CHANGESTMT {
    const char* tag;  // the statement's name in parentheses, e.g. "(DELETE)"
    CONNECTION* conn;
    TABLE* table;
    int32_t table_index;  // the table's position in the database's table array
    int offset;           // behind the table name
};

// The frame (a connection with its transaction) and the table: reads its name
// token at offset 1 and looks it up in the connection's database; with a
// `token`, reads the token behind the name into it too (stmt->offset then
// lies behind that token). 1, or 0 after the error reply: "<tag> table-name
// is missing" with the reader's text, "<tag> Table %s does not exist in
// database %s", or "<tag>" with the reader's text for the token.
int CHANGE_Begin(int Conn_Id, const char* tag, const char* squery, int length, CHANGESTMT* stmt, char* token);

// Reads the token at `offset` into *token. The offset behind it, or -1 after
// the error reply "<tag>" with the reader's text.
int CHANGE_ReadToken(const CHANGESTMT* stmt, const char* squery, int length, int offset, char* token);

// Enters the table in the connection's list A of changed tables unless it is
// there already. 1, or 0 after the error reply `too_many_tables` (with
// DB_MAXTABLES) when the list is full.
int CHANGE_EnterTable(CONNECTION* c, TABLE* table, const REPLYFORMAT<int>& too_many_tables);

// Selects the rows of the statement's table and hands each to `change`.
// `token` is the token behind the statement's values: 'w' opens a WHERE
// expression at `offset`; any other token ends the request. Enters the table
// in the connection's list A before the first row changes. 1, or 0 after
// writing the error reply; a failure takes back every change the statement
// made (rows and index entries, and its entry in list A) and sets *count to
// 0, so only whole statements stay.
int CHANGE_SelectRows(int Conn_Id, const CHANGESTMT* stmt, int offset, char token, const char* squery,
                      int length, const CHANGETEXTS* texts, CHANGE_ROWFN change, void* context,
                      int32_t* count);

// The reply of a statement that changed rows: '3' with the count; then, for a
// secure table, the request exactly as received goes to the redo buffer. 1.
int CHANGE_Reply(const CHANGESTMT* stmt, int32_t count, const char* squery, int length);
