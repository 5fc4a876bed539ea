// Connections and databases: CONNECT, DISCONNECT, CREATE DATABASE, DROP
// DATABASE and SET DATABASE (handlers declared in engine/entry/dispatch.h), and the
// pieces of them that other statements share: loading a database's tables,
// ending a connection's open transaction, and freeing a table's contents.
#pragma once

#include "engine/catalog/catalog.h"

// Loads every table of the database that is not loaded yet (TABLE_LoadData),
// in array order, and marks it loaded. The first failure stops the walk and
// gives 0 with *failed (when given) naming that table; tables loaded before
// it stay loaded.
int DB_LoadTables(DATABASE* db, const char** failed);

// Ends the connection's open transaction as ABORT does: undoes its changes
// (when the transaction is not committed), closes its cursors, empties both
// lists of changed tables, drops its pending redo entries and sets its
// Connection Timestamp to -1. Nothing happens without an open transaction.
void CONN_EndTransaction(CONNECTION* c);

// For the statements that need the connection's database to themselves (DROP
// DATABASE, STOP DATABASE): 1 when no other connection uses it and the
// connection in the slot has no open transaction; otherwise 0 with the error
// reply "<tag> Not possible with open connections" or "<tag> Not possible
// within active transaction".
int CONN_HasDatabaseAlone(int slot, const char* tag);

// Frees what a table owns: each attribute's name and sorted index, the
// attributes, the row store with its indexes, and the name. The TABLE record
// itself stays (it is the data of its name-keyed array entry).
void TABLE_FreeContents(TABLE* t);

// Frees every table of the database (records included) and its array of
// index names; the database record itself stays.
void DB_FreeTables(DATABASE* db);
