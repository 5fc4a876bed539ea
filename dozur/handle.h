// DBHANDLE, the database handle of a DOZUR application: one session and
// the connection string it was opened from; creating, freeing and reopening
// handles, the switch that prints or collects DOZUR messages, and the DB_
// wrappers for transactions, tables, indexes and single SQL commands.
#pragma once

#include "dozur/session.h"

// Capacity of a handle's path (19 characters and a NUL).
inline constexpr int DBHANDLE_PATHSIZE = 20;

struct DBHANDLE {
    MYDB_CONN* session;  // its address is the slot dbopen refills on a reopen
    char path[DBHANDLE_PATHSIZE];
};

// Allocates the handle into *handle, builds its path (the DOZUR prefix
// when set and usable) and opens the session; the result of dbopen (the
// handle exists also after a failure).
int DBHANDLE_Init(DBHANDLE** handle, const char* name);
void DBHANDLE_Free(DBHANDLE* h);
int DBHANDLE_IsOpen(const DBHANDLE* h);
// Reopens a session that is not open; a failed reopen ends the program.
void DBHANDLE_Check(DBHANDLE* h);
const char* DBHANDLE_GetPath(const DBHANDLE* h);
const char* DBHANDLE_GetDBName(const DBHANDLE* h);

void DOZUR_ErrorOutputOn(void);
void DOZUR_ErrorOutputOff(void);
void DOZUR_PrintErrors(void);

int DB_Begin(DBHANDLE* h);
int DB_Commit(DBHANDLE* h);
int DB_RollBack(DBHANDLE* h);
// Names of at most 87 characters (a plain name; anything else gives 0).
int DB_Exist_Table(DBHANDLE* h, const char* table);
int DB_Exist_Index(DBHANDLE* h, const char* index);
int DB_Create_Table(DBHANDLE* h, const char* create_statement);
int DB_Create_Index(DBHANDLE* h, const char* create_statement);
int DB_Drop_Table(DBHANDLE* h, const char* table);
int DB_Drop_Index(DBHANDLE* h, const char* index);
// Runs one SQL command; print non-zero prints its result table.
int DB_Exec_Sql(DBHANDLE* h, const char* sql, int* count, int print);
