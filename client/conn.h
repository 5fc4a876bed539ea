// Connection and execution interface of the SQL client: connection handles
// (DBCONNECTION) that name a database and carry a connection id, sending a
// request to the engine's entry process_sql (engine and client share one
// process, so sending is a direct call), copying the reply out, and DBexec /
// DBbinexec, which run SQL text or a request built with the DBquery_
// writers and decode the reply into a new DBRESULT.
#pragma once

#include "client/result.h"

// Connection statuses (DB_FATAL_ERROR, 6, marks a failed send or receive).
// DBCONN_OK: the engine accepted the connection; DBCONN_FAILED: it refused,
// or the name was invalid, with the reason in the message.
inline constexpr int DBCONN_OK = 0;
inline constexpr int DBCONN_FAILED = 1;

// A connection handle lives until the process ends; nothing frees it. The
// connection functions write its fields; callers read them through
// DBconnstatus and DBconnerror.
struct DBCONNECTION {
    int status;                // DBCONN_OK, DBCONN_FAILED or DB_FATAL_ERROR
    int Conn_Id;               // id handed to process_sql; -1 for a handle that cannot send
    char* dbname;              // own upper-cased copy of the database name ("" when none)
    char message[DB_MSGSIZE];  // last error text, "" when none
};

// Tarvel1_Init comes first: before it the engine refuses every request, so
// the handle is DBCONN_FAILED with "(TARVEL1) Engine not started
// (Tarvel1_Init comes first)". host, port and options are not used.
// Upper-cases `name` in place and checks it (empty, or a letter then
// letters, digits or '_', at most 31); a null or invalid name gives a
// DBCONN_FAILED handle that sends nothing. A failed send or receive ends
// the process. Never returns null.
// create 1 sends CREATE DATABASE for the name, 0 connects to it (an empty
// name connects without a database); the handle gets the next connection id
// and DBCONN_OK, or DBCONN_FAILED with the engine's message.
DBCONNECTION* DBconnect(const char* host, const char* port, const char* options, int create, char* name);
// DBconnect with create 1: makes the database (refused when it exists) and
// connects to it. Tarvel1_Init comes first (before it: DBCONN_FAILED,
// "(TARVEL1) Engine not started (Tarvel1_Init comes first)").
DBCONNECTION* DBcreatedb(const char* host, const char* port, const char* options, char* name);
// DBconnect with create 0: connects to an existing database ("(CONNECT)
// Database '<NAME>' not found!" when there is none). Tarvel1_Init comes
// first (before it: DBCONN_FAILED, "(TARVEL1) Engine not started
// (Tarvel1_Init comes first)").
DBCONNECTION* DBconnectdb(const char* host, const char* port, const char* options, char* name);
// Upper-cases ASCII letters in place; NULL is accepted.
void DBupcase(char* text);

// Hands the query buffer to process_sql and empties it (a request is
// consumed when it is sent): 1 sent, 0 nothing to send or a handle that
// cannot send (status DB_FATAL_ERROR, message printed).
int DBsend(DBCONNECTION* conn);
// Copies the engine's reply: into buf when shorter than size (length in
// *len), else into a new MEM_Malloc buffer (*large, *largelen; the caller
// frees it with MEM_Free). Without large/largelen a long reply is cut to
// its first size bytes. 0 when there is no reply (status DB_FATAL_ERROR).
int DBrecv(DBCONNECTION* conn, char* buf, int size, int* len, char** large, int* largelen);
// Hands the given bytes to process_sql as the request (which refuses an
// empty one with an error reply). 1 sent; 0, with the refusal in the handle's
// message, for a handle that cannot send.
int DBsendbuffer(DBCONNECTION* conn, const char* bytes, int length);
// DBrecv that copies an empty reply as one of length 0: always 1, and the
// handle is not touched.
int DBrecvbuffer(DBCONNECTION* conn, char* buf, int size, int* len, char** large, int* largelen);

// Drops the handle's database, then disconnects. 1 dropped and
// disconnected; 0 failed (DBCONN_FAILED and the message).
int DBdropdb(DBCONNECTION* conn);
// Ends the engine's connection; the handle stays. Clears the message, sends
// the request and ignores the reply (an engine that refuses is not told
// apart). 1, or 0 with the message set for a handle that cannot send.
int DBdisconnect(DBCONNECTION* conn);
// The same as DBdisconnect.
int DBclosedb(DBCONNECTION* conn);
// Disconnects and connects again under the same id: 1, or 0 with DBCONN_FAILED.
int DBreset(DBCONNECTION* conn);
// The handle's status: DBCONN_OK, DBCONN_FAILED or DB_FATAL_ERROR.
int DBconnstatus(const DBCONNECTION* conn);
// The message, ending in exactly one newline (added once when missing).
char* DBconnerror(DBCONNECTION* conn);

// Compiles the SQL text (a copy; the caller's text is untouched; NULL counts
// as ""; a missing final ';' is added) and runs it. A new result (never null)
// that the caller frees with DBresfree: DB_NONFATAL_ERROR with the message
// when the text does not compile or the handle cannot send (nothing sent),
// else the decoded reply. A failed send or an empty reply ends the process.
// The result keeps its reply: a large table reply's buffer is taken from the
// engine's reply buffer (DB_ResultBuffer), which is empty afterwards. A
// request of more than a megabyte is not kept in the query buffer after it
// ran.
DBRESULT* DBexec(DBCONNECTION* conn, const char* sql);
// Runs the request that the caller built in the query buffer; result as
// DBexec's. With no request built since the last send (every send consumes
// its request) nothing is sent: DB_NONFATAL_ERROR with "(DBbinexec) No
// request built".
DBRESULT* DBbinexec(DBCONNECTION* conn);
