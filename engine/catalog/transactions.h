// BEGIN, END (also COMMIT) and ABORT: one open transaction per database, its
// timestamp DB-Timestamp + 1; END makes the transaction durable (its redo
// entries, or, when a replay of them could not repeat what they did, a save
// of the database with the transaction: files/replayable.h) and then commits the
// changed tables (or, when that fails, rolls the transaction back), ABORT
// undoes every change made under the timestamp.
#pragma once

#include "engine/catalog/catalog.h"

// Handlers of the command table ('J', 'K', 'M'); see engine/entry/dispatch.h.
// BEGIN: '1', or '-' when another connection holds the database's
// transaction (the caller waits and asks again).
int Exec_Begin(int Conn_Id, const char* squery, int length);
// END: '1' once the redo entries are durable (or the database is saved with
// the transaction) and the changes committed; a log that cannot be written,
// or a save that fails, rolls the transaction back with an error reply.
int Exec_End(int Conn_Id, const char* squery, int length);
int Exec_Abort(int Conn_Id, const char* squery, int length);  // ABORT: '1', every change undone

// Undoes the connection's open transaction on its tables: list A, then the
// tables of list B that are not also in list A (STORE_DeleteTimestamp with
// the Connection Timestamp). Only when the connection has a database and
// the transaction is not yet committed; the lists and the timestamp stay
// (callers end the transaction themselves).
void TRANS_Undo(CONNECTION* c);
// Rolls the open transaction back as ABORT does: cursors closed, changes
// undone, lists and redo buffer emptied, no transaction afterwards.
void TRANS_RollBack(CONNECTION* c);
