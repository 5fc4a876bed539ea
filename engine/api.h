// The engine's public interface for a program that talks to it directly:
// starting it once, handing it one request at a time and finding the reply,
// with the codes of the request and reply formats (engine/codes.h) and the
// limits a caller meets. Programs that send SQL text use the client
// (client/client.h); the token writers and readers are in engine/codec.h.
// Nothing here is thread-safe: one thread of the process uses the engine.
#pragma once

#include <cstdint>

#include "engine/codes.h"

// ---- limits -------------------------------------------------------------------

inline constexpr int DB_MAXCONNS = 15;     // connections open at once
inline constexpr int DB_MAXDBS = 15;       // databases at once
inline constexpr int DB_MAXCURSORS = 20;   // open cursors of one connection
inline constexpr int DB_MAXTABLES = 256;   // tables one transaction changes (per list of changed tables)
inline constexpr int DB_MAXATTRIBS = 256;  // assignments of one UPDATE
inline constexpr int DB_EXPRVALMAX = 100;  // value-expression slots
inline constexpr int DB_MAXNAME = 31;  // characters of any database, table, attribute, index or cursor name
inline constexpr int DB_NAMESIZE = DB_MAXNAME + 1;
inline constexpr int32_t DB_DEFAULT_MAXRESULTS = 30000;  // result rows of a SELECT unless MAX sets another

// ---- request and reply buffers ------------------------------------------------------

// A growable byte buffer of the process.
struct DBBUFFER {
    char* data;        // nullptr until the first write; kept, unless it grew past a megabyte
    int32_t used;      // bytes written since the last reset
    int32_t capacity;  // -1 until the first write
};

// The query buffer, which the client and generated code fill with a request
// (engine/codec.h writes it), and the reply buffer, which process_sql empties
// and fills with exactly one reply. Plain data, so they stay alive while exit
// handlers run; a reply is valid until the next request.
extern DBBUFFER DB_QueryBuffer;
extern DBBUFFER DB_ResultBuffer;  // see DB_QueryBuffer

// ---- entry ----------------------------------------------------------------------

// Starts the engine: once per process, before any other call of the engine
// or the client (until then every request is answered "(TARVEL1) Engine not
// started (Tarvel1_Init comes first)"). Prints the banner on standard error.
// sysname names the data root "<root>/<sysname>.dat" (<root>: $TARVEL_PATH,
// else $HOME, else "."), whose databases it loads and whose redo logs it
// replays; "" loads and replays nothing, and the database created here then
// gets no definition file (statements that write files later, CREATE
// DATABASE and CREATE TABLE among them, still write theirs, under
// "<root>/.dat"). The root is read here once and made absolute against the
// working directory of this moment: later changes of the environment or of
// the working directory move no file. dbname, when not empty, is created
// after the replay and owned by this process. The result:
//   1  the engine is ready; dbname, when given, was created.
//   0  the engine is ready, but dbname exists already: nothing is printed;
//      connect to it.
//   0  the engine is ready, but dbname could not be created: an invalid
//      name, 15 databases exist, another process holds that name, or its
//      files cannot be written (the reason on standard error).
//   0  the engine was started before: this call changes nothing and prints
//      "(TARVEL1) Engine already started".
//   0  Tarvel1_SysNameUsable refuses sysname: nothing is started, and a
//      message names the reason ("(TARVEL1) System name '...' cannot be
//      used: ..."); a later call with a usable name may start the engine.
// A data root or definition file that cannot be read, a redo log that
// cannot be replayed, or a relative root whose working directory cannot be
// told, ends the program with status 1 (the reason on standard error).
int Tarvel1_Init(const char* sysname, const char* dbname);

// 1 when the system name can name a data root: it holds no '/' and the
// paths of every database's files under it fit the engine's path buffers
// (for the longest names of databases and tables); else 0. Tarvel1_Init
// refuses such a name; a program that takes it from its user may ask here
// first to say so in its own words. Needs no started engine.
int Tarvel1_SysNameUsable(const char* sysname);

// Runs one request (a command byte, then tokens; length bytes, not copied)
// for the connection and leaves its one reply in DB_ResultBuffer: empties the
// reply buffer, refuses every request before Tarvel1_Init, and an empty
// request or command '0' ("No SQL string to process!"), dispatches, and
// answers "No result string from process_sql!" when the statement wrote
// nothing. It holds the engine lock for the whole request: a call from
// another thread waits for it (the buffers above are still the process's
// one pair), and once a stop signal has been noted a call waits for the end
// of the process instead of running. Not reentrant: a call made from inside
// a request ends the process through the engine's fatal exit ("(TARVEL)
// process_sql called while a request is running").
void process_sql(int Conn_Id, const char* squery, int length);
