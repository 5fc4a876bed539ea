// The redo log of secure tables: each connection buffers the requests that
// changed a secure table, END appends them to the database's redo.log
// followed by an end record, with one durable write, before it commits;
// start-up replays the transactions whose end record is there, and a save
// deletes the log.
// A record is an int32 little-endian length L and the L bytes of the request
// exactly as the engine received it, command byte first. The end record is
// the record whose request is the single byte 'K'. A log this engine starts
// begins with an end record; a log without one at its start was written
// before end records existed and is read as a list of records alone.
#pragma once

#include <cstdint>

#include "engine/catalog.h"

inline constexpr int32_t REDO_FIRST_CAPACITY = 50000;  // first buffer of a connection
inline constexpr int32_t REDO_GROW_STEP = 100000;      // added while a record does not fit
inline constexpr char REDO_LOGNAME[] = "redo.log";

inline constexpr char REDO_ENDCODE = 'K';  // the request of an end record
inline constexpr int REDO_ENDRECORD_SIZE = 5;

// Appends one record to the connection's buffer (nothing while Redo_Replaying).
void REDO_AddEntry(CONNECTION* c, const char* request, int length);
// Makes the buffered records durable: appends them and an end record to the
// database's redo.log with one write and syncs it, then empties the buffer
// (also after a failure). 1 when they are durable, or when there is nothing
// to write or the replay runs; 0 after a message when they are not: the log
// is then cut back to its old length, or, when even that failed, the
// database is marked (redo_damaged) so that secure tables take no changes
// until a save deleted the log.
int REDO_Flush(CONNECTION* c);
// Appends bytes to the database's redo.log (written and synced; a log it
// starts gets an end record first), building the path into the cache
// (DB_PATHSIZE bytes) when it is empty. 1 done; 0 not done, after a message
// (none when the database has no directory), the log as it was; -1 not done
// and the log could not be cut back to its old length.
int REDO_Append(char* path_cache, const DATABASE* db, const char* bytes, int length);
// Refuses a change of a secure table while the database's log is damaged:
// writes the error reply (with the statement's tag) and gives 1; else 0.
int REDO_RefusesChange(const DATABASE* db, const TABLE* table, const char* tag);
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
// 1 when the request is that of an end record.
int REDO_IsEndRecord(const char* request, int length);
// Steps through the records of a log read whole: at *offset gives the
// request and its length and moves *offset on. 1 a record, 0 the end,
// -1 a record that does not lie inside the bytes (cut short by a crash),
// -2 a length field below 1 (damage); *offset then stays at that record.
int REDO_NextRecord(const char* bytes, int length, int* offset, const char** request, int* request_len);

// What the replay may apply of a log read whole.
struct REDOSCAN {
    int applied_end;  // records before this offset are applied
    int incomplete;   // 1: bytes follow that are not applied (a transaction cut by a crash)
};
// With end records anywhere in the log, the transactions up to the last end
// record are applied; without any, every whole record. Returns 0 when a
// record cannot be read for another reason than being cut at the end, or
// is neither an end record nor a logged change whose handler exists.
int REDO_Scan(const char* bytes, int length, REDOSCAN* scan);
