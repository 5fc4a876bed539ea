// Engine start-up (Tarvel1_Init) and the memory limit of result tables.
// The order of the steps matters: the catalogue and the sorted-index pool
// exist before any definition file is read, the exit paths are in place
// before anything can change, a save step cut short by a crash is finished
// (or taken back) before a database's files are read, the replay runs while
// no exit path may save (a half-replayed database must never overwrite its
// files), and only after it are the exit-list handler and the allocator's
// fatal exit registered.
#include "engine/startup.h"

#include <cstdio>
#include <cstring>

#include "engine/catalog.h"
#include "engine/codec.h"
#include "engine/deffile.h"
#include "engine/dispatch.h"
#include "engine/exits.h"
#include "engine/idxsort.h"
#include "engine/names.h"
#include "engine/redo.h"
#include "engine/savestep.h"
#include "engine/tablefiles.h"
#include "foundation/platform.h"

namespace {

int g_started = 0;
STARTUP_MEMSOURCE g_memsource = nullptr;

// ---- redo replay -----------------------------------------------------------------------

// A request for the replay's own statements: the command byte and, for
// CONNECT, the database's name as an 'a' token. Names hold at most 31
// characters, so the buffer always fits.
struct ReplayRequest {
    char bytes[4 + DB_NAMESIZE];
    int length;
};

ReplayRequest Bare(char command) {
    ReplayRequest r;
    r.bytes[0] = command;
    r.length = 1;
    return r;
}

ReplayRequest ConnectTo(const char* name) {
    ReplayRequest r;
    const size_t n = strnlen(name, DB_MAXNAME);
    const uint16_t payload = static_cast<uint16_t>(n + 1);  // the length counts the NUL
    const unsigned char le[2] = {static_cast<unsigned char>(payload),
                                 static_cast<unsigned char>(payload >> 8)};
    r.bytes[0] = DBCMD_Connect;
    r.bytes[1] = DBTK_Name;
    memcpy(r.bytes + 2, le, 2);
    memcpy(r.bytes + 4, name, n);
    r.bytes[4 + n] = '\0';
    r.length = static_cast<int>(5 + n);
    return r;
}

// Runs one of the replay's own statements; its reply is not looked at.
void RunOwn(DBHANDLER handler, const ReplayRequest& r) {
    DBresult_reset();
    handler(0, r.bytes, r.length);
}

[[noreturn]] void ReplayFailed(const char* path) {
    MSG_Print("(TARVEL1) Redo-log '%s' cannot be executed!\n  (delete it to continue)\n", path);
    MSG_Exit(1);
}

// 1 when the log is a regular file that may hold bytes (it is not known to
// be empty).
bool LogMayHoldRecords(const char* path) {
    if (!PLAT_IsFile(path)) return false;
    FILE* f = fopen(path, "rb");
    if (f == nullptr) return true;
    const bool empty = fseek(f, 0, SEEK_END) == 0 && ftell(f) == 0;
    fclose(f);
    return !empty;
}

// The replay's save failed and the log stays: what the replay did not apply
// is cut off, so that the transactions END appends from now on are read
// after the last whole one. Should that fail, secure tables take no
// changes until a save succeeds.
void KeepLogAppendable(int slot, const char* path, const REDOSCAN& scan) {
    DATABASE* db = DB_Get(slot);
    if (!SAVE_FinishPending(db) || PLAT_EntryKind(path) == PLAT_ENTRY_NONE) return;
    if (scan.incomplete && !PLAT_Truncate(path, uint64_t(scan.applied_end))) {
        MSG_Print("(TARVEL) Redo-log-file '%s' is corrupted!\n", path);
        MSG_Print("         Save data and restart database!\n");
        db->redo_damaged = '1';
    }
}

// Replays one database's redo.log, if it has one, as Conn_Id 0: CONNECT;
// BEGIN, the records and END for each transaction the log holds whole;
// SAVE DATABASE (which deletes the log); DISCONNECT.
void ReplayDatabase(int slot) {
    char path[DB_PATHSIZE];
    path[0] = '\0';
    int length = 0;
    int unreadable = 0;
    char* bytes = REDO_Read(DB_Get(slot), &length, path, &unreadable);
    if (bytes == nullptr) {
        // An empty log holds nothing; one with bytes that could not be read
        // must stay for a later start, and the save at exit would delete it.
        if (unreadable && LogMayHoldRecords(path)) ReplayFailed(path);
        return;  // none, empty or not a file (already reported)
    }
    // Every whole record must be an end record or a logged change statement
    // whose handler exists: anything else in a log is damage, and skipping
    // it would lose committed changes once the log is deleted after the save.
    REDOSCAN scan{};
    if (!REDO_Scan(bytes, length, &scan)) ReplayFailed(path);
    if (scan.incomplete)
        MSG_Print("(TARVEL1) Warning: Redo-log '%s' ends in an incomplete transaction (not applied)\n", path);

    // The name is copied: the database record must not be read while the
    // statements below run.
    char name[DB_NAMESIZE];
    snprintf(name, sizeof name, "%s", DB_Get(slot)->name);
    RunOwn(Exec_Connect, ConnectTo(name));
    int off = 0;
    const char* request = nullptr;
    int n = 0;
    bool open = false;
    while (REDO_NextRecord(bytes, scan.applied_end, &off, &request, &n) == 1) {
        if (REDO_IsEndRecord(request, n)) {
            if (open) RunOwn(Exec_End, Bare(DBCMD_End));
            open = false;
            continue;
        }
        if (!open) RunOwn(Exec_Begin, Bare(DBCMD_Begin));
        open = true;
        DBresult_reset();
        if (process_command(0, request, n) == 0) ReplayFailed(path);
    }
    if (open) RunOwn(Exec_End, Bare(DBCMD_End));  // a log without end records
    MEM_Free(bytes);
    RunOwn(Exec_SaveDatabase, Bare(DBCMD_SaveDatabase));
    KeepLogAppendable(DB_Find(name), path, scan);
    RunOwn(Exec_Disconnect, Bare(DBCMD_Disconnect));
    DBresult_reset();
}

// ---- the database created at start -------------------------------------------------

int CreateStartDatabase(const char* raw) {
    char name[DB_NAMESIZE];
    // The catalogue form, as CREATE DATABASE and CONNECT use it; a name that
    // could never be connected to (or that would leave the data root) is refused.
    if (!NAME_Check(raw, NAME_DATABASE, name)) {
        MSG_Print("(CREATE DATABASE) Invalid database name '%s'\n", raw);
        return 0;
    }
    if (DB_Find(name) >= 0) return 0;
    const int slot = DB_Open(name);
    if (slot < 0) {
        MSG_Print("(CREATE DATABASE) No more databases available (DB_MAXDBS = %d)!", DB_MAXDBS);
        return 0;
    }
    if (SysName[0] != '\0' && !DEF_Write(DB_Get(slot))) {
        DB_Remove(slot);  // the last slot: nothing moves, no connection names it
        MSG_Print("(CREATE DATABASE) Database file could not be generated\n");
        return 0;
    }
    return 1;
}

}  // namespace

// ---- memory limit ---------------------------------------------------------------------

int32_t STARTUP_MemLimitFor(uint64_t total) {
    if (total > static_cast<uint64_t>(INT32_MAX) || total < static_cast<uint64_t>(STARTUP_MEMLIMIT_MIN))
        return DB_DEFAULT_MEMLIMIT;
    int64_t limit = static_cast<int64_t>(total) / 10;
    if (limit < STARTUP_MEMLIMIT_MIN) limit = STARTUP_MEMLIMIT_MIN;
    // Beyond what one result table's block pool holds, a large SELECT would
    // end the process instead of being cut.
    if (limit > STARTUP_MEMLIMIT_MAX) limit = STARTUP_MEMLIMIT_MAX;
    return static_cast<int32_t>(limit);
}

void STARTUP_SetMemorySource(STARTUP_MEMSOURCE source) { g_memsource = source; }

void Set_MemoryLimit(void) {
    uint64_t phys = 0;
    uint64_t swap = 0;
    const STARTUP_MEMSOURCE source = g_memsource != nullptr ? g_memsource : PLAT_MemoryTotals;
    if (!source(&phys, &swap)) {
        Result_MemLimit = DB_DEFAULT_MEMLIMIT;
        return;
    }
    // Summed without overflow: a wrapped sum must not look like a small machine.
    const uint64_t total = phys > UINT64_MAX - swap ? UINT64_MAX : phys + swap;
    Result_MemLimit = STARTUP_MemLimitFor(total);
}

// ---- start-up -------------------------------------------------------------------------

int STARTUP_Started(void) { return g_started; }

int Tarvel1_SysNameUsable(const char* sysname) {
    // The longest path: a table file of the longest table name in the
    // directory of the longest database name.
    char db[DB_NAMESIZE];
    char leaf[DB_NAMESIZE + 4];
    memset(db, 'D', DB_MAXNAME);
    db[DB_MAXNAME] = '\0';
    memset(leaf, 'T', DB_MAXNAME);
    memcpy(leaf + DB_MAXNAME, ".idx", 5);
    static char path[DB_PATHSIZE];
    return PLAT_DataPath(path, sizeof path, PLAT_PATH_FILE, sysname, db, leaf);
}

int Tarvel1_Init(const char* sysname, const char* dbname) {
    if (g_started) {
        MSG_Print("(TARVEL1) Engine already started\n");
        return 0;
    }
    g_started = 1;
    if (sysname == nullptr) sysname = "";
    if (dbname == nullptr) dbname = "";
    // No exit path may save until the replay has ended.
    Redo_Replaying = 1;

    snprintf(SysName, sizeof SysName, "%s", sysname);
    CATALOG_InitSlots();
    IDXSORT_InitPool();
    if (SysName[0] != '\0' && !DEF_LoadAll()) {
        MSG_Print("(TARVEL1) Invalid database-definition data\n");
        MSG_Exit(1);
    }

    // Set here rather than left to a static initializer of the table-file
    // module, so the exit paths always know how to save.
    DB_SaveAllHook = DB_SaveAll;
    EXIT_InstallSignals();
    Set_MemoryLimit();
    fputs(TARVEL1_BANNER, stderr);

    if (SysName[0] != '\0') {
        for (int slot = 0; slot < DB_DbCount; slot++) {
            // A save step cut short is finished (or its temporaries taken
            // back) before anything of the database is read.
            if (!SAVE_Recover(DB_Get(slot))) MSG_Exit(1);
            ReplayDatabase(slot);
        }
    }
    Redo_Replaying = 0;

    EXIT_RegisterHandlers();

    if (dbname[0] != '\0') return CreateStartDatabase(dbname);
    return 1;
}
