// The redo log: the connection's buffer of logged requests, the durable
// append of a transaction and its end record at END, reading and deleting a
// database's redo.log, and the scan that tells the replay which records
// belong to whole transactions.
#include "engine/files/redo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/codes.h"
#include "engine/entry/dispatch.h"
#include "engine/files/savestep.h"
#include "engine/files/tablefiles.h"
#include "engine/testhooks.h"
#include "foundation/growth.h"
#include "foundation/platform.h"

int32_t REDO_RecordLimit = INT32_MAX;

namespace {

void PutLe32(char* p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                          static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
    memcpy(p, b, 4);
}

int32_t GetLe32(const char* p) {
    unsigned char b[4];
    memcpy(b, p, 4);
    return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                uint32_t(b[3]) << 24);
}

// The redo.log path of an existing database directory: 1; 0 when the
// directory does not exist (no message: the database has no files yet); -1
// when it cannot be examined (after the message).
int LogPath(const DATABASE* db, char* out, size_t size) {
    char dir[DB_PATHSIZE];
    if (!PLAT_DataPath(out, size, PLAT_PATH_FILE, SysName, db->name, REDO_LOGNAME)) return 0;
    return DB_DirState(db, dir, sizeof dir);
}

const char kEndRecord[REDO_ENDRECORD_SIZE] = {1, 0, 0, 0, REDO_ENDCODE};

// Grows the buffer until `more` bytes fit after what it holds. (Each
// record holds its own length: the records of one transaction may add up to
// any size.)
void Reserve(CONNECTION* c, int64_t more) {
    if (c->redo_buf == nullptr) {
        c->redo_buf = static_cast<char*>(MEM_Malloc(REDO_FIRST_CAPACITY));
        c->redo_capacity = REDO_FIRST_CAPACITY;
        c->redo_used = 0;
    }
    const int64_t need = c->redo_used + more;
    if (need <= c->redo_capacity) return;
    const int64_t cap = MEM_GrowSize(c->redo_capacity, need, PTRDIFF_MAX);
    c->redo_buf = static_cast<char*>(MEM_Realloc(c->redo_buf, size_t(cap)));
    c->redo_capacity = cap;
}

// The replay's requests are not logged again.
bool Replaying(const CONNECTION* c) {
    return Redo_Replaying == 1 || (c->db >= 0 && DB_Get(c->db)->replaying == '1');
}

}  // namespace

void REDO_AddEntry(CONNECTION* c, const char* request, int length) {
    if (Replaying(c) || length < 0) return;
    if (length > REDO_RecordLimit) {
        // Its length field cannot say how long it is: the transaction cannot
        // be logged, and its END must not answer success.
        c->redo_toolong = '1';
        return;
    }
    Reserve(c, int64_t(length) + 4);
    PutLe32(c->redo_buf + c->redo_used, length);
    if (length > 0) memcpy(c->redo_buf + c->redo_used + 4, request, size_t(length));
    c->redo_used += int64_t{length} + 4;
}

int REDO_Flush(CONNECTION* c) {
    if (Replaying(c)) return 1;
    if (c->redo_toolong == '1') {
        MSG_Print("(TARVEL) Redo-log record longer than %d bytes: the transaction cannot be logged!\n",
                  REDO_RecordLimit);
        c->redo_toolong = '0';
        c->redo_used = 0;
        return 0;
    }
    if (c->redo_used <= 0) return 1;
    int ok = 0;
    if (c->db >= 0) {
        DATABASE* db = DB_Get(c->db);
        // The transaction's records and its end record go out in one write.
        Reserve(c, REDO_ENDRECORD_SIZE);
        memcpy(c->redo_buf + c->redo_used, kEndRecord, REDO_ENDRECORD_SIZE);
        const int64_t n = c->redo_used + REDO_ENDRECORD_SIZE;
        if (db->redo_damaged == '1') {
            MSG_Print("(TARVEL) Redo-log of database '%s' is damaged: save the database first!\n", db->name);
        } else if (SAVE_FinishPending(db)) {
            // (An unfinished save step would delete the log once finished:
            // it is finished first.)
            ok = REDO_Append(c->redo_path, db, c->redo_buf, n);
            if (ok < 0) {
                db->redo_damaged = '1';
                MSG_Print("(TARVEL) Redo-log-file '%s' is corrupted!\n", c->redo_path);
                MSG_Print("         Save data and restart database!\n");
                ok = 0;
            }
        }
    }
    c->redo_used = 0;
    return ok;
}

int REDO_Append(char* path_cache, const DATABASE* db, const char* bytes, int64_t length) {
    if (path_cache[0] == '\0') {
        const int state = LogPath(db, path_cache, DB_PATHSIZE);
        if (state == 0 && path_cache[0] != '\0') {
            // No database directory to hold the log (the directory's own
            // failures are reported where they are found).
            MSG_Print("(TARVEL) Warning: Redo-log-file '%s' could not be opened!\n", path_cache);
            MSG_PrintReason(ENOENT);
        }
        if (state <= 0) {
            path_cache[0] = '\0';
            return 0;
        }
    }
    if (length <= 0) return 1;
    const PlatAppendResult r =
        PLAT_AppendSync(path_cache, kEndRecord, REDO_ENDRECORD_SIZE, bytes, size_t(length));
    if (r == PLAT_APPEND_OK) return 1;
    const int err = errno;
    if (r == PLAT_APPEND_OPEN_FAILED)
        MSG_Print("(TARVEL) Warning: Redo-log-file '%s' could not be opened!\n", path_cache);
    else
        MSG_Print("(TARVEL) Error writing redo-log-file '%s'!\n", path_cache);
    MSG_PrintReason(err);
    return r == PLAT_APPEND_CUT_FAILED ? -1 : 0;
}

int REDO_RefusesChange(const DATABASE* db, const TABLE* table, const char* tag) {
    if (table->secure != '1' || db->redo_damaged != '1') return 0;
    DBresult_errorf(
        "%s Redo-log of database '%s' is damaged: secure tables take no changes until SAVE DATABASE "
        "succeeds",
        tag, db->name);
    return 1;
}

int REDO_Delete(const char* path_cache, const DATABASE* db) {
    char path[DB_PATHSIZE];
    if (path_cache != nullptr && path_cache[0] != '\0')
        snprintf(path, sizeof path, "%s", path_cache);
    else if (LogPath(db, path, sizeof path) <= 0)
        return 0;
    // A log that cannot be examined is not known to be gone; anything but a
    // file (or a link) in its place is not a log, and stays.
    const PlatEntryKind kind = PLAT_WhatIsAt(path, PLAT_LINK_ITSELF).kind;
    const bool there = kind == PLAT_ENTRY_FILE || kind == PLAT_ENTRY_LINK || kind == PLAT_ENTRY_FAILED;
    if (there && !PLAT_RemoveFile(path) && errno != ENOENT) {
        MSG_Print("(TARVEL) Error deleting redo-log-file '%s'!\n", path);
        fprintf(stderr, "(TARVEL): %s\n", PLAT_ErrorText());
        return 0;
    }
    return 1;
}

int REDO_IsLoggedCommand(char code) {
    switch (code) {
        case DBCMD_Insert:
        case DBCMD_StdInsert:
        case DBCMD_InsertLoad:
        case DBCMD_Update:
        case DBCMD_StdUpdate:
        case DBCMD_Delete:
        case DBCMD_StdDelete: return 1;
        default: return 0;
    }
}

int REDO_IsEndRecord(const char* request, int length) {
    return length == 1 && request[0] == REDO_ENDCODE ? 1 : 0;
}

// ---- reading the log ------------------------------------------------------------------

namespace {

// Says that the log could not be read, and why (err, 0: no system error).
void CannotRead(const char* path, int err) {
    MSG_Print("(TARVEL) Error reading redo-log-file '%s'!\n", path);
    if (err != 0) MSG_PrintReason(err);
}

// Makes n bytes from log->at available in the buffer, reading on as far as
// the buffer holds. 1; 0 when the log ends first; -1 after a read failure.
int Want(REDOLOG* log, int64_t n) {
    if (log->have - log->at >= n) return 1;
    if (log->at > 0) {
        memmove(log->buf, log->buf + log->at, size_t(log->have - log->at));
        log->have -= log->at;
        log->at = 0;
    }
    if (n > log->cap) {
        log->buf = static_cast<char*>(MEM_Realloc(log->buf, size_t(n)));
        log->cap = n;
    }
    while (log->have < n) {
        const size_t got = PLAT_Read(&log->file, log->buf + log->have, size_t(log->cap - log->have));
        if (log->file.err != 0) {
            CannotRead(log->path, log->file.err);
            return -1;
        }
        if (got == 0) return 0;
        log->have += int64_t(got);
    }
    return 1;
}

}  // namespace

int REDO_OpenLog(const DATABASE* db, REDOLOG* log) {
    log->file.fd = -1;
    log->buf = nullptr;
    log->cap = log->have = log->at = log->offset = 0;
    log->size = 0;
    log->path[0] = '\0';
    const int dir = LogPath(db, log->path, sizeof log->path);
    if (dir == 0) return 0;
    if (dir < 0) {
        CannotRead(log->path, 0);  // (the directory's message named the reason)
        return -1;
    }
    // Nothing but a regular file is opened: a link may lead to another
    // user's file, a fifo would hold the start for ever.
    const PlatEntry at = PLAT_WhatIsAt(log->path, PLAT_LINK_ITSELF);
    if (at.kind != PLAT_ENTRY_FILE) {
        if (at.kind == PLAT_ENTRY_ABSENT) return 0;
        CannotRead(log->path, PLAT_NotAFileReason(&at));
        // A directory or another kind of entry in its place holds no record.
        return at.kind == PLAT_ENTRY_FAILED ? -1 : 0;
    }
    uint64_t size = 0;
    if (!PLAT_ReadOpen(&log->file, log->path) || !PLAT_ReadSize(&log->file, &size)) {
        CannotRead(log->path, errno);
        return -1;
    }
    if (size == 0) {
        CannotRead(log->path, 0);  // an empty log holds no record
        return 0;
    }
    log->size = size;
    log->cap = std::min<int64_t>(REDO_READ_CHUNK, int64_t(REDO_RecordLimit) + 4);
    log->buf = static_cast<char*>(MEM_Malloc(size_t(log->cap)));
    return 1;
}

int REDO_NextRecord(REDOLOG* log, const char** request, int32_t* request_len) {
    int r = Want(log, 4);
    if (r <= 0) return r < 0 ? -3 : log->have - log->at == 0 ? 0 : -1;
    const int32_t n = GetLe32(log->buf + log->at);
    if (n < 1 || n > REDO_RecordLimit) return -2;
    // A length that runs past the log's end is a record a crash cut short
    // (or a damaged length there): no memory is taken for bytes the log
    // does not hold.
    if (uint64_t(log->offset) + 4 + uint64_t(n) > log->size) return -1;
    r = Want(log, 4 + int64_t(n));
    if (r <= 0) return r < 0 ? -3 : -1;
    *request = log->buf + log->at + 4;
    *request_len = n;
    log->at += 4 + int64_t(n);
    log->offset += 4 + int64_t(n);
    return 1;
}

int REDO_RewindLog(REDOLOG* log) {
    if (!PLAT_ReadSeek(&log->file, 0)) {
        CannotRead(log->path, errno);
        return 0;
    }
    log->have = log->at = log->offset = 0;
    return 1;
}

void REDO_CloseLog(REDOLOG* log) {
    PLAT_ReadClose(&log->file);
    MEM_Free(log->buf);
    log->buf = nullptr;
    log->cap = log->have = log->at = 0;
}

int REDO_Scan(REDOLOG* log, REDOSCAN* scan) {
    int64_t last_end = -1;
    const char* request = nullptr;
    int32_t n = 0;
    int r = 0;
    while ((r = REDO_NextRecord(log, &request, &n)) == 1) {
        if (REDO_IsEndRecord(request, n))
            last_end = log->offset;
        else if (!REDO_IsLoggedCommand(request[0]) || DB_CommandHandler(request[0]) == nullptr)
            return 0;
    }
    if (r == -3) return -1;
    if (r == -2) return 0;
    // log->offset: where the whole records end (a cut record starts there).
    uint64_t size = 0;
    if (!PLAT_ReadSize(&log->file, &size)) {
        CannotRead(log->path, errno);
        return -1;
    }
    scan->applied_end = last_end >= 0 ? last_end : log->offset;
    scan->incomplete = uint64_t(scan->applied_end) < size ? 1 : 0;
    return 1;
}
