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

#include "engine/catalog/catalog.h"
#include "foundation/platform.h"

// A connection's first buffer; it grows by half while a record does not fit
// (foundation/growth.h).
inline constexpr int32_t REDO_FIRST_CAPACITY = 50000;
inline constexpr char REDO_LOGNAME[] = "redo.log";

inline constexpr char REDO_ENDCODE = 'K';  // the request of an end record
inline constexpr int REDO_ENDRECORD_SIZE = 5;
// The replay reads the log in pieces of this many bytes (a longer record
// whole), so that its memory follows the largest record, not the log.
inline constexpr int64_t REDO_READ_CHUNK = int64_t{1} << 20;

// Appends one record to the connection's buffer (nothing while
// Redo_Replaying). A request longer than REDO_RecordLimit is not buffered:
// it marks the connection (redo_toolong), and its END is refused.
void REDO_AddEntry(CONNECTION* c, const char* request, int length);
// Makes the buffered records durable: appends them and an end record to the
// database's redo.log with one write and syncs it, then empties the buffer
// (also after a failure). 1 when they are durable, or when there is nothing
// to write or the replay runs; 0 after a message when they are not: the log
// is then cut back to its old length, or, when even that failed, the
// database is marked (redo_damaged) so that secure tables take no changes
// until a save deleted the log. 0 too, after a message and with nothing
// written, when the transaction logged a request too long for a record.
int REDO_Flush(CONNECTION* c);
// Appends bytes to the database's redo.log (written and synced; a log it
// starts gets an end record first), building the path into the cache
// (DB_PATHSIZE bytes) when it is empty. 1 done; 0 not done, after a message
// (also when the database has no directory), the log as it was; -1 not done
// and the log could not be cut back to its old length.
int REDO_Append(char* path_cache, const DATABASE* db, const char* bytes, int64_t length);
// Refuses a change of a secure table while the database's log is damaged:
// writes the error reply (with the statement's tag) and gives 1; else 0.
int REDO_RefusesChange(const DATABASE* db, const TABLE* table, const char* tag);
// Deletes the database's redo.log (the cache's path when it is not empty).
// 1, also when there was none; 0 when the directory is missing or cannot be
// examined, or removal failed.
int REDO_Delete(const char* path_cache, const DATABASE* db);

// 1 for the commands whose requests are logged: INSERT, INSERT STD,
// INSERT LOAD, UPDATE, UPDATE STD, DELETE, DELETE STD. Replay runs no other.
int REDO_IsLoggedCommand(char code);
// 1 when the request is that of an end record.
int REDO_IsEndRecord(const char* request, int length);

// A database's redo.log open for reading, record by record: offsets are
// 64-bit, so a log of any length reads, and the memory held is one piece
// of REDO_READ_CHUNK bytes or the largest record read, whichever is more.
struct REDOLOG {
    PlatReadFile file;
    char* buf;    // MEM_Malloc'ed; bytes buf[at, have) are read and not yet taken
    int64_t cap;  // bytes buf holds
    int64_t have;
    int64_t at;
    int64_t offset;  // the file offset of the next record
    uint64_t size;   // the log's length when opened: no record reaches past it
    char path[DB_PATHSIZE];
};
// Opens the database's redo.log. 1 open, at its first record; 0 there is
// nothing to replay: no database directory, no log, or a log that is empty
// or no file (those two after the message "(TARVEL) Error reading
// redo-log-file '%s'!"); -1 a log that may hold records cannot be read
// (after that message and the reason). log->path holds the path unless
// the database has no directory. REDO_CloseLog it in every case.
int REDO_OpenLog(const DATABASE* db, REDOLOG* log);
// The next record: 1 with its request (valid until the next call) and its
// length; 0 at the end of the log; -1 a record cut short by the end of the
// log (a crash: also a length field that claims more bytes than the log
// holds after it, which takes no memory for them); -2 a length field below
// 1 or above REDO_RecordLimit (damage); -3 the log could not be read (after
// the message and the reason). After anything but 1, log->offset stays at
// that record.
int REDO_NextRecord(REDOLOG* log, const char** request, int32_t* request_len);
// Back to the first record. 1, or 0 after the message and the reason.
int REDO_RewindLog(REDOLOG* log);
void REDO_CloseLog(REDOLOG* log);  // also when it was never opened, and twice

// What the replay may apply of a log.
struct REDOSCAN {
    int64_t applied_end;  // records before this offset are applied
    int incomplete;       // 1: bytes follow that are not applied (a transaction cut by a crash)
};
// Reads the log from its first record to its end (the log is then at its
// end). With end records anywhere in the log, the transactions up to the
// last end record are applied; without any, every whole record. 1 done; 0
// when a record cannot be read for another reason than being cut at the
// end, or is neither an end record nor a logged change whose handler
// exists; -1 when the log could not be read (after the message).
int REDO_Scan(REDOLOG* log, REDOSCAN* scan);
