// The redo log of secure tables: each connection buffers the requests that
// changed a secure table, END appends them to the database's redo.log with
// one durable write, start-up replays the log, and a save deletes it.
// A record is an int32 little-endian length L and the L bytes of the request
// exactly as the engine received it, command byte first.
#pragma once

#include <cstdint>

#include "engine/catalog.h"

inline constexpr int32_t REDO_FIRST_CAPACITY = 50000;  // first buffer of a connection
inline constexpr int32_t REDO_GROW_STEP = 100000;      // added while a record does not fit
inline constexpr char REDO_LOGNAME[] = "redo.log";

// Appends one record to the connection's buffer (nothing while Redo_Replaying).
void REDO_AddEntry(CONNECTION* c, const char* request, int length);
// Appends the buffer to the database's redo.log and empties it, also when the
// append fails (then the two "corrupted" lines are printed).
void REDO_Flush(CONNECTION* c);
// Appends bytes to the database's redo.log (written and synced), building the
// path into the cache (DB_PATHSIZE bytes) when it is empty. 1 or 0.
int REDO_Append(char* path_cache, const DATABASE* db, const char* bytes, int length);
// Reads a database's whole redo.log: a new buffer (MEM_Free it) of *length + 1
// bytes, or nullptr. path_out (DB_PATHSIZE bytes, may be null) gets the path.
// *unreadable (may be null) is 1 when a log exists but could not be read
// (including an empty one), 0 when there is simply none.
char* REDO_Read(const DATABASE* db, int* length, char* path_out, int* unreadable);
// Deletes the database's redo.log (the cache's path when it is not empty).
// 1, also when there was none; 0 when the directory is missing or removal failed.
int REDO_Delete(const char* path_cache, const DATABASE* db);

// 1 for the commands whose requests are logged: INSERT, INSERT STD,
// INSERT LOAD, UPDATE, UPDATE STD, DELETE, DELETE STD. Replay runs no other.
int REDO_IsLoggedCommand(char code);
// Steps through the records of a log read whole: at *offset gives the
// request and its length and moves *offset on. 1 a record, 0 the end,
// -1 a record that does not lie inside the bytes (cut short by a crash);
// *offset then stays at that record.
int REDO_NextRecord(const char* bytes, int length, int* offset, const char** request, int* request_len);
