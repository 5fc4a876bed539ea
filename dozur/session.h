// DOZUR database sessions: a thin layer over the SQL client that opens a
// session from a connection string, counts nested BEGIN/END so that only
// the outermost pair reaches the engine, sends statements built from fixed
// SQL patterns, maps the client's result statuses to MYDB statuses, and
// reports every failure through dberror. The BEGIN depth and the reconnect
// data are process-wide, shared by all sessions.
#pragma once

#include "client/client.h"

// A session, made by dbopen and freed by dbshut. nodb non-zero (set by the
// program; dbopen leaves it 0) marks a session without a database: every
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

// MYDB statuses: the client's result statuses renumbered (MYDB_EMPTY for no
// result, MYDB_BAD_RESPONSE for a status the client does not define).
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
// Opens a session into *slot (also when the connection fails; 0 then, with
// the report through dberror; else 1). connstr is a database name, or
// "prefix/name" of which the first word after the '/' is used; NULL, "" and
// a trailing '/' mean no database. Whatever *slot held is overwritten, not freed. The
// slot and a connection string of at most MYDB_CONNSTRLEN characters are
// remembered process-wide for dbbegin's reconnect.
int dbopen(MYDB_CONN** slot, const char* connstr);
// Closes the connection (unless nodb) and frees the session; 1, or 0 for NULL.
// The connection handle itself stays (handles live until the process ends).
int dbshut(MYDB_CONN* s);
// Forgets the reconnect data when it names this slot (its owner goes away).
void dbopen_forget(MYDB_CONN** slot);

// ---- transactions (one process-wide depth) ----
// Each starts by emptying dberror_text; failures are reported through dberror.
// Raises the depth; only the outermost call (depth 0 before it) sends BEGIN.
// 1, or 0 when BEGIN was refused; the depth stays raised either way, so a
// caller pairs every dbbegin with its dbend whatever dbbegin answered.
int dbbegin(MYDB_CONN* s);
// Lowers the depth; reaching 0 sends END. 1 when the engine committed (or
// nothing was sent); 0 with "END command failed." and the engine's text when
// it refused, e.g. a redo log that could not be written (the engine has then
// rolled the transaction back). Going below 0 reports "BEGIN-stack
// underflow" and leaves the depth at 0, so the next dbbegin sends BEGIN.
int dbend(MYDB_CONN* s);
// At depth 1 sends COMMIT and sets the depth to 0 (also when the engine
// refuses: no transaction stays open); 1 when the engine committed, 0 with
// "COMMIT command failed." and the engine's text when it refused. Deeper it
// only returns 1: an inner level commits nothing of its own. 0 with "COMMIT
// command without BEGIN" at depth 0. Without a database, depth 1 goes to 0
// and the result is 1.
int dbcommit(MYDB_CONN* s);
// dbcommit with ABORT sent (messages name ROLLBACK). At an inner level it
// undoes nothing and returns 1: the outermost level decides.
int dbrollback(MYDB_CONN* s);
// The BEGIN depth (tests and diagnostics).
int dbbegin_depth(void);

// ---- statements ----
// Table and cursor names must be plain names (a letter, then letters,
// digits or '_'); the other arguments are SQL text of the caller's (NULL as
// ""). Each function empties dberror_text first and returns 1 on success;
// 0 after a report through dberror (an invalid name, a statement longer than
// MYDB_SQLSIZE - 1, or an error status from the engine). Where there is a
// status pointer (NULL allowed) it gets the MYDB status, or
// MYDB_NONFATAL_ERROR when nothing was sent. Results held in an MYDB_RESULT
// stay until dbclear, also after a failure.
// "DECLARE cursor CURSOR FOR select"; 1 only for a plain OK.
int dbdeclare(MYDB_CONN* s, const char* cursor, const char* select);
// "CLOSE cursor"; 1 only for a plain OK.
int dbclose(MYDB_CONN* s, const char* cursor);
// "INSERT INTO table rest"; the table is recorded in the change cache first.
int dbinsert(MYDB_CONN* s, const char* table, const char* rest, int* status);
// "UPDATE table SET setlist"; the table is recorded in the change cache first.
int dbupdate(MYDB_CONN* s, const char* table, const char* setlist, int* status);
// "DELETE FROM table WHERE condition"; recorded in the change cache first.
int dbdelete(MYDB_CONN* s, const char* table, const char* condition, int* status);
// "DELETE FROM table"; recorded in the change cache first.
int dbdeleteall(MYDB_CONN* s, const char* table, int* status);
// Runs "command args" into the holder r.
int dbexec(MYDB_CONN* s, const char* command, const char* args, MYDB_RESULT* r, int* status);
// Runs the SQL text into the holder r.
int dbexec1(MYDB_CONN* s, const char* sql, MYDB_RESULT* r, int* status);
// Sends the request built in the query buffer with the DBquery_ writers,
// into the holder r. Each send consumes its request: with none built since
// the last send nothing is sent, and the call fails (MYDB_NONFATAL_ERROR,
// "(DBbinexec) No request built").
int dbbinexec1(MYDB_CONN* s, MYDB_RESULT* r, int* status);
// dbbinexec1 when verbose is non-zero; else the same without any report,
// and a non-fatal error counts as success, but for no request built (0).
int dbbinexec_silent(MYDB_CONN* s, MYDB_RESULT* r, int* status, int verbose);
// Runs one SQL command: the text up to its first ';' (only white space may
// follow; newlines become blanks). *count (NULL allowed) gets the rows of a
// table or the count of a change, negative for a table cut at a limit.
// With a holder the result stays in it; without one (r null) the result
// table is printed to standard output, then a summary line, and freed.
int dbsqlcommand(MYDB_CONN* s, const char* sql, MYDB_RESULT* r, int* count);

// ---- results ----
// The held result's MYDB status; MYDB_EMPTY without one, MYDB_BAD_RESPONSE
// for a holder of a session without a database.
int dbstatus(const MYDB_RESULT* r);
// Frees the held result (DBresfree) and empties the holder; nothing for a
// holder of a session without a database. Safe to call twice.
void dbclear(MYDB_RESULT* r);
// *n = rows of a table or count of a change, by the status the caller got:
// 0 for MYDB_EMPTY, negative for MYDB_TUPLES_PARTIAL. 1, or 0 (n untouched)
// for an error status. Without a database 1 and n untouched.
int dbcmdtuples(MYDB_CONN* s, MYDB_RESULT* r, int status, int* n);
// Reads the single value of a one-row result as an int into *value. 0 (value
// untouched) when status is not MYDB_TUPLES_OK or there is more than one row
// (both reported through dberror), or no cell or no number (not reported).
// Without a database 1 and value untouched.
int dbfill_count(MYDB_CONN* s, MYDB_RESULT* r, int status, int* value);
// Copies the single value's display text into buf (size bytes; a longer
// value is refused with a report); otherwise as dbfill_count.
int dbfill_string(MYDB_CONN* s, MYDB_RESULT* r, int status, char* buf, int size);
// Columns of the held result; -1 without a result or database.
int dbnfields(const MYDB_RESULT* r);
// Rows (or the count) of the held result; -1 without a result or database.
int dbntuples(const MYDB_RESULT* r);
// Column and row indexes outside the result give null (0 for dbftype).
// The column's name, valid while the result is held.
const char* dbfname(const MYDB_RESULT* r, int col);
// MYDB field type: CHARACTER 1; SMALLINT 2, INTEGER 3, FLOAT 4, TIME 5,
// DATE 6, TIMESTAMP 7; BINARY and anything else 0.
int dbftype(const MYDB_RESULT* r, int col);
// The cell's display text (DBresvalue) of a table result, valid while the
// result is held; NULL outside the table or for a result without one.
const char* dbgetvalue(MYDB_RESULT* r, int row, int col);
// The cell's stored bytes (DBresrawvalue); NULL as for dbgetvalue.
const char* dbgetrawvalue(const MYDB_RESULT* r, int row, int col);
// Not provided: reports "(dbgetlength) Not yet implemented" and returns -1.
int dbgetlength(void);
