// The redo log: the connection's buffer of logged requests, the durable
// append of a transaction and its end record at END, reading and deleting a
// database's redo.log, and the scan that tells the replay which records
// belong to whole transactions.
#include "engine/redo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/codes.h"
#include "engine/dispatch.h"
#include "engine/savestep.h"
#include "foundation/platform.h"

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

// "<data root>/<db>" into out; 0 when the path cannot be built.
int DbDir(const DATABASE* db, char* out, size_t size) {
    return PLAT_DataPath(out, size, PLAT_PATH_DBDIR, SysName, db->name, nullptr);
}

// The redo.log path of an existing database directory; 0 when the directory
// is missing (no message: the database has no files yet).
int LogPath(const DATABASE* db, char* out, size_t size) {
    char dir[DB_PATHSIZE];
    if (!DbDir(db, dir, sizeof dir) || !PLAT_IsDir(dir)) return 0;
    return PLAT_DataPath(out, size, PLAT_PATH_FILE, SysName, db->name, REDO_LOGNAME);
}

const char kEndRecord[REDO_ENDRECORD_SIZE] = {1, 0, 0, 0, REDO_ENDCODE};

// Grows the buffer until `more` bytes fit after what it holds.
void Reserve(CONNECTION* c, int64_t more) {
    if (c->redo_buf == nullptr) {
        c->redo_buf = static_cast<char*>(MEM_Malloc(REDO_FIRST_CAPACITY));
        c->redo_capacity = REDO_FIRST_CAPACITY;
        c->redo_used = 0;
    }
    int64_t need = int64_t(c->redo_used) + more;
    if (need < c->redo_capacity) return;
    int64_t cap = c->redo_capacity;
    while (need >= cap) cap += REDO_GROW_STEP;
    if (cap > INT32_MAX) {
        // A buffer past 2 GiB cannot be described by the record format.
        MSG_Print("(TARVEL) Out of memory!\n");
        MSG_Exit(1);
    }
    c->redo_buf = static_cast<char*>(MEM_Realloc(c->redo_buf, size_t(cap)));
    c->redo_capacity = static_cast<int32_t>(cap);
}

// The replay's requests are not logged again.
bool Replaying(const CONNECTION* c) {
    return Redo_Replaying == 1 || (c->db >= 0 && DB_Get(c->db)->replaying == '1');
}

}  // namespace

void REDO_AddEntry(CONNECTION* c, const char* request, int length) {
    if (Replaying(c) || length < 0) return;
    Reserve(c, int64_t(length) + 4);
    PutLe32(c->redo_buf + c->redo_used, length);
    if (length > 0) memcpy(c->redo_buf + c->redo_used + 4, request, size_t(length));
    c->redo_used += length + 4;
}

int REDO_Flush(CONNECTION* c) {
    if (Replaying(c) || c->redo_used <= 0) return 1;
    int ok = 0;
    if (c->db >= 0) {
        DATABASE* db = DB_Get(c->db);
        // The transaction's records and its end record go out in one write.
        Reserve(c, REDO_ENDRECORD_SIZE);
        memcpy(c->redo_buf + c->redo_used, kEndRecord, REDO_ENDRECORD_SIZE);
        const int n = c->redo_used + REDO_ENDRECORD_SIZE;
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

int REDO_Append(char* path_cache, const DATABASE* db, const char* bytes, int length) {
    if (path_cache[0] == '\0' && !LogPath(db, path_cache, DB_PATHSIZE)) {
        path_cache[0] = '\0';
        return 0;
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

char* REDO_Read(const DATABASE* db, int* length, char* path_out, int* unreadable) {
    if (unreadable) *unreadable = 0;
    *length = 0;
    char path[DB_PATHSIZE];
    if (!LogPath(db, path, sizeof path)) return nullptr;
    if (PLAT_EntryKind(path) == PLAT_ENTRY_NONE) return nullptr;
    if (path_out) snprintf(path_out, DB_PATHSIZE, "%s", path);

    char* bytes = nullptr;
    uint64_t size = 0;
    // The reason, when the system gave one (an empty log or one too large
    // to read has none).
    int err = PLAT_EntryKind(path) == PLAT_ENTRY_DIR ? EISDIR : 0;
    PlatReadFile f;
    f.fd = -1;
    const bool open = PLAT_IsFile(path) && PLAT_ReadOpen(&f, path);
    if (!open && err == 0) err = errno;
    if (open && !PLAT_ReadSize(&f, &size)) size = 0;
    if (open && size > 0 && size < INT32_MAX) {
        bytes = static_cast<char*>(MEM_Malloc(size_t(size) + 1));
        if (PLAT_Read(&f, bytes, size_t(size)) != size_t(size)) {
            err = f.err;
            MEM_Free(bytes);
            bytes = nullptr;
        }
    }
    PLAT_ReadClose(&f);
    if (bytes == nullptr) {
        MSG_Print("(TARVEL) Error reading redo-log-file '%s'!\n", path);
        if (err != 0) MSG_PrintReason(err);
        if (unreadable) *unreadable = 1;
        return nullptr;
    }
    bytes[size] = '\0';
    *length = static_cast<int>(size);
    return bytes;
}

int REDO_Delete(const char* path_cache, const DATABASE* db) {
    char path[DB_PATHSIZE];
    if (path_cache != nullptr && path_cache[0] != '\0')
        snprintf(path, sizeof path, "%s", path_cache);
    else if (!LogPath(db, path, sizeof path))
        return 0;
    if (PLAT_IsFile(path) && !PLAT_RemoveFile(path)) {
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

int REDO_NextRecord(const char* bytes, int length, int* offset, const char** request, int* request_len) {
    int off = *offset;
    if (off >= length) return 0;
    if (length - off < 4) return -1;
    int32_t n = GetLe32(bytes + off);
    if (n < 1) return -2;
    if (n > length - off - 4) return -1;
    *request = bytes + off + 4;
    *request_len = n;
    *offset = off + 4 + n;
    return 1;
}

int REDO_Scan(const char* bytes, int length, REDOSCAN* scan) {
    int off = 0, last_end = -1;
    const char* request = nullptr;
    int n = 0, r = 0;
    while ((r = REDO_NextRecord(bytes, length, &off, &request, &n)) == 1) {
        if (REDO_IsEndRecord(request, n))
            last_end = off;
        else if (!REDO_IsLoggedCommand(request[0]) || DB_CommandHandler(request[0]) == nullptr)
            return 0;
    }
    if (r == -2) return 0;
    // off: where the whole records end (a cut record starts there).
    scan->applied_end = last_end >= 0 ? last_end : off;
    scan->incomplete = scan->applied_end < length ? 1 : 0;
    return 1;
}
