// DOZUR database sessions: a thin layer over the SQL client that opens a
// session from a connection string, counts nested BEGIN/END so that only
// the outermost pair reaches the engine, sends statements built from fixed
// SQL patterns, maps the client's result statuses to MYDB statuses, and
// reports every failure through dberror. The BEGIN depth and the reconnect
// data are process-wide, shared by all sessions.
#pragma once

#include "client/client.h"

// A session. nodb non-zero marks a session without a database: every
// operation then succeeds at once without sending anything.
struct MYDB_CONN {
    int nodb;
    DBCONNECTION* conn;
};

// A result holder owned by the caller; the held result stays until dbclear.
struct MYDB_RESULT {
    int nodb;
    DBRESULT* result;
};

// MYDB statuses.
inline constexpr int MYDB_EMPTY = 0;
inline constexpr int MYDB_COMMAND_OK = 1;
inline constexpr int MYDB_TUPLES_OK = 2;
inline constexpr int MYDB_BAD_RESPONSE = 3;
inline constexpr int MYDB_NONFATAL_ERROR = 4;
inline constexpr int MYDB_FATAL_ERROR = 5;
inline constexpr int MYDB_TUPLES_PARTIAL = 6;

// Size of every statement buffer (the built text and its NUL must fit;
// a longer statement is refused, never cut).
inline constexpr int MYDB_SQLSIZE = 10000;
// Longest connection string kept for the reconnect of dbbegin.
inline constexpr int MYDB_CONNSTRLEN = 19;

// ---- sessions ----
// Opens a session into *slot (also when the connection fails; 0 then).
int dbopen(MYDB_CONN** slot, const char* connstr);
// Closes the connection (unless nodb) and frees the session.
int dbshut(MYDB_CONN* s);
// Forgets the reconnect data when it names this slot (its owner goes away).
void dbopen_forget(MYDB_CONN** slot);

// ---- transactions (one process-wide depth) ----
int dbbegin(MYDB_CONN* s);
int dbend(MYDB_CONN* s);
int dbcommit(MYDB_CONN* s);
int dbrollback(MYDB_CONN* s);
// The BEGIN depth (tests and diagnostics).
int dbbegin_depth(void);

// ---- statements ----
// Table and cursor names must be plain names (a letter, then letters,
// digits or '_'); the other arguments are SQL text of the caller's.
int dbdeclare(MYDB_CONN* s, const char* cursor, const char* select);
int dbclose(MYDB_CONN* s, const char* cursor);
int dbinsert(MYDB_CONN* s, const char* table, const char* rest, int* status);
int dbupdate(MYDB_CONN* s, const char* table, const char* setlist, int* status);
int dbdelete(MYDB_CONN* s, const char* table, const char* condition, int* status);
int dbdeleteall(MYDB_CONN* s, const char* table, int* status);
int dbexec(MYDB_CONN* s, const char* command, const char* args, MYDB_RESULT* r, int* status);
int dbexec1(MYDB_CONN* s, const char* sql, MYDB_RESULT* r, int* status);
// Sends the request built in the query buffer with the DBquery_ writers.
int dbbinexec1(MYDB_CONN* s, MYDB_RESULT* r, int* status);
int dbbinexec_silent(MYDB_CONN* s, MYDB_RESULT* r, int* status, int verbose);
// Runs one SQL command; without a holder (r null) prints its result table.
int dbsqlcommand(MYDB_CONN* s, const char* sql, MYDB_RESULT* r, int* count);

// ---- results ----
int dbstatus(const MYDB_RESULT* r);
void dbclear(MYDB_RESULT* r);
int dbcmdtuples(MYDB_CONN* s, MYDB_RESULT* r, int status, int* n);
int dbfill_count(MYDB_CONN* s, MYDB_RESULT* r, int status, int* value);
// Copies the single value into buf (size bytes; a longer value is refused).
int dbfill_string(MYDB_CONN* s, MYDB_RESULT* r, int status, char* buf, int size);
int dbnfields(const MYDB_RESULT* r);
int dbntuples(const MYDB_RESULT* r);
// Column and row indexes outside the result give null (0 for dbftype).
const char* dbfname(const MYDB_RESULT* r, int col);
// MYDB field type: CHARACTER 1; SMALLINT 2, INTEGER 3, FLOAT 4, TIME 5,
// DATE 6, TIMESTAMP 7; BINARY and anything else 0.
int dbftype(const MYDB_RESULT* r, int col);
const char* dbgetvalue(MYDB_RESULT* r, int row, int col);
const char* dbgetrawvalue(const MYDB_RESULT* r, int row, int col);
int dbgetlength(void);
