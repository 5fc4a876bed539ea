// DBHANDLE, the database handle of a DOZUR application: one session and
// the connection string it was opened from; creating, freeing and reopening
// handles, the switch that prints or collects DOZUR messages, and the DB_
// wrappers for transactions, tables, indexes and single SQL commands.
#pragma once

#include "dozur/session.h"

// Capacity of a handle's path (19 characters and a NUL).
inline constexpr int DBHANDLE_PATHSIZE = 20;

// A handle, made by DBHANDLE_Init and freed by DBHANDLE_Free.
struct DBHANDLE {
    MYDB_CONN* session;  // its address is the slot dbopen refills on a reopen
    char path[DBHANDLE_PATHSIZE];
};

// Allocates the handle into *handle, builds its path (the DOZUR prefix
// when set and usable) and opens the session; the result of dbopen (the
// handle exists also after a failure). A name of DBHANDLE_PATHSIZE
// characters or more is refused with a message: the path stays empty, the
// session opens without a database, and the result is 0. Also starts irand
// (reseed every 20 draws) and clears any date and time set on the clock.
int DBHANDLE_Init(DBHANDLE** handle, const char* name);
// Shuts the session and frees the handle (NULL accepted); the reconnect data
// of dbopen are forgotten when they name this handle's session.
void DBHANDLE_Free(DBHANDLE* h);
// 1 when the handle has a session with a database (nodb 0) whose
// connection the engine accepted; 0 for none, one without a database, or
// one whose connection failed.
int DBHANDLE_IsOpen(const DBHANDLE* h);
// Reopens a session that DBHANDLE_IsOpen does not count as open (none, one
// without a database, or one whose connection failed) from the handle's
// path; a failed reopen ends the program ("Database-connection lost!").
void DBHANDLE_Check(DBHANDLE* h);
// The path the session was opened from ("prefix/name" or "name"); the
// handle's own text.
const char* DBHANDLE_GetPath(const DBHANDLE* h);
// The name part of the path (after "prefix/"); points into the handle.
const char* DBHANDLE_GetDBName(const DBHANDLE* h);

// Makes dberror print each message at once (the start state).
void DOZUR_ErrorOutputOn(void);
// Makes dberror collect messages in dberror_text instead.
void DOZUR_ErrorOutputOff(void);
// Prints the collected messages (dberror_text) through MSG_Print.
void DOZUR_PrintErrors(void);

// dbbegin of the handle's session.
int DB_Begin(DBHANDLE* h);
// dbcommit of the handle's session.
int DB_Commit(DBHANDLE* h);
// dbrollback of the handle's session.
int DB_RollBack(DBHANDLE* h);
// Plain names of at most 31 characters; anything else gives 0 with a report.
// 1 when SHOW TABLE answers with a table; 0 otherwise (a missing table is
// also reported through dberror).
int DB_Exist_Table(DBHANDLE* h, const char* table);
// DB_Exist_Table for an index (SHOW INDEX).
int DB_Exist_Index(DBHANDLE* h, const char* index);
// Runs the caller's CREATE TABLE text; 1 when the engine answers OK.
int DB_Create_Table(DBHANDLE* h, const char* create_statement);
// Runs the caller's CREATE INDEX text; 1 when the engine answers OK.
int DB_Create_Index(DBHANDLE* h, const char* create_statement);
// DROP TABLE of a plain name; 1 when the engine answers OK.
int DB_Drop_Table(DBHANDLE* h, const char* table);
// DROP INDEX of a plain name; 1 when the engine answers OK.
int DB_Drop_Index(DBHANDLE* h, const char* index);
// Runs one SQL command (dbsqlcommand); print non-zero prints its result
// table, else the result is freed at once. *count as dbsqlcommand's.
int DB_Exec_Sql(DBHANDLE* h, const char* sql, int* count, int print);
