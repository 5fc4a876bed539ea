// Opening a database whose lock was just taken: the copy kept, or its
// definition read afresh, a save step cut short finished and its redo log
// replayed and saved away; and the start-up pass that does this for every
// database a crash left something to recover.
#include "engine/dbopen.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/catalog.h"
#include "engine/codec.h"
#include "engine/databases.h"
#include "engine/dbcopy.h"
#include "engine/dblock.h"
#include "engine/deffile.h"
#include "engine/dispatch.h"
#include "engine/redo.h"
#include "engine/savestep.h"
#include "foundation/platform.h"

namespace {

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
void RunOwn(DBHANDLER handler, int conn_id, const ReplayRequest& r) {
    DBresult_reset();
    handler(conn_id, r.bytes, r.length);
}

void ReplayFailed(const char* path) {
    MSG_Print("(TARVEL1) Redo-log '%s' cannot be executed!\n  (delete it to continue)\n", path);
}

// 1 when the log is a regular file that may hold bytes (it is not known to
// be empty).
bool LogMayHoldRecords(const char* path) {
    if (!PLAT_IsFile(path)) return false;
    PlatReadFile f;
    if (!PLAT_ReadOpen(&f, path)) return true;
    uint64_t size = 0;
    const bool empty = PLAT_ReadSize(&f, &size) && size == 0;
    PLAT_ReadClose(&f);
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

// An id no open connection has (0 when none is open, as at start-up).
int FreeConnId() {
    int id = 0;
    while (CONN_Find(id) < DB_ConnCount) id++;
    return id;
}

// Replays the database's redo.log, if it has one, as a connection of its
// own: CONNECT; BEGIN, the records and END for each transaction the log
// holds whole; SAVE DATABASE (which deletes the log); DISCONNECT. Nothing
// the replay runs is logged again. 1 done (also when there is no log); 0
// after a message when the log cannot be read or replayed: it stays, and
// what the replay applied is still in the tables (the caller unloads them).
int ReplayDatabase(int slot) {
    char path[DB_PATHSIZE];
    path[0] = '\0';
    int length = 0;
    int unreadable = 0;
    char* bytes = REDO_Read(DB_Get(slot), &length, path, &unreadable);
    if (bytes == nullptr) {
        // An empty log holds nothing; one with bytes that could not be read
        // must stay for a later start, and a save would delete it.
        if (unreadable && LogMayHoldRecords(path)) {
            ReplayFailed(path);
            return 0;
        }
        return 1;  // none, empty or not a file (already reported)
    }
    // Every whole record must be an end record or a logged change statement
    // whose handler exists: anything else in a log is damage, and skipping
    // it would lose committed changes once the log is deleted after the save.
    REDOSCAN scan{};
    if (!REDO_Scan(bytes, length, &scan)) {
        MEM_Free(bytes);
        ReplayFailed(path);
        return 0;
    }
    if (scan.incomplete)
        MSG_Print("(TARVEL1) Warning: Redo-log '%s' ends in an incomplete transaction (not applied)\n", path);

    // The name is copied: the database record must not be read while the
    // statements below run.
    char name[DB_NAMESIZE];
    snprintf(name, sizeof name, "%s", DB_Get(slot)->name);
    const int id = FreeConnId();
    DB_Get(slot)->replaying = '1';
    RunOwn(Exec_Connect, id, ConnectTo(name));
    int off = 0;
    const char* request = nullptr;
    int n = 0;
    bool open = false;
    int ok = 1;
    while (ok && REDO_NextRecord(bytes, scan.applied_end, &off, &request, &n) == 1) {
        if (REDO_IsEndRecord(request, n)) {
            if (open) RunOwn(Exec_End, id, Bare(DBCMD_End));
            open = false;
            continue;
        }
        if (!open) RunOwn(Exec_Begin, id, Bare(DBCMD_Begin));
        open = true;
        DBresult_reset();
        if (process_command(id, request, n) == 0) ok = 0;
    }
    MEM_Free(bytes);
    if (!ok) {
        ReplayFailed(path);
        RunOwn(Exec_Disconnect, id, Bare(DBCMD_Disconnect));  // rolls the open transaction back
        DB_Get(slot)->replaying = '0';
        return 0;
    }
    if (open) RunOwn(Exec_End, id, Bare(DBCMD_End));  // a log without end records
    RunOwn(Exec_SaveDatabase, id, Bare(DBCMD_SaveDatabase));
    KeepLogAppendable(slot, path, scan);
    RunOwn(Exec_Disconnect, id, Bare(DBCMD_Disconnect));
    DB_Get(slot)->replaying = '0';
    return 1;
}

// 1 when the database's directory still holds something named redo.log.
bool LogStays(int slot) {
    char path[DB_PATHSIZE];
    return PLAT_DataPath(path, sizeof path, PLAT_PATH_FILE, SysName, DB_Get(slot)->name, REDO_LOGNAME) &&
           PLAT_EntryKind(path) != PLAT_ENTRY_NONE;
}

void NoteRecoverable(const char* name, void* ctx) {
    const size_t n = strlen(name), tn = sizeof SAVE_TMPSUFFIX - 1;
    if (strcmp(name, REDO_LOGNAME) == 0 || strcmp(name, SAVE_COMMITNAME) == 0 ||
        (n > tn && strcmp(name + n - tn, SAVE_TMPSUFFIX) == 0))
        *static_cast<bool*>(ctx) = true;
}

// Whether a crash left the database something to recover: a redo.log, a
// commit file or the temporaries of a save step cut short. Looked at
// without the lock: what another process leaves later is recovered when
// this one opens the database.
bool HasSomethingToRecover(int slot) {
    char dir[DB_PATHSIZE];
    bool found = false;
    if (PLAT_DataPath(dir, sizeof dir, PLAT_PATH_DBDIR, SysName, DB_Get(slot)->name, nullptr))
        (void)PLAT_ListDir(dir, NoteRecoverable, &found);
    return found;
}

// Drops whatever this process has of the database and reads its record
// afresh from the definition file, as a first CONNECT finds it: no table
// loaded, DB-Timestamp 0. Connections on it (only those a forked child
// inherited can be) keep no transaction and no cursor of the copy. Gives
// DEF_Reload's result.
int DropCopy(int slot) {
    for (int i = 0; i < DB_ConnCount; i++) {
        CONNECTION* c = CONN_Get(i);
        if (c->db == slot) CONN_Start(c, c->conn_id, slot);
    }
    DATABASE* db = DB_Get(slot);
    db->timestamp = 0;
    return DEF_Reload(db);
}

}  // namespace

DbOpenResult DBOPEN_Open(int slot) {
    if (SysName[0] == '\0') return DBOPEN_READY;
    DATABASE* db = DB_Get(slot);
    // The copy this process left when it gave the database up (after its
    // start-up recovered it) stays, rows in their order, while the files
    // are exactly those it left; anything else is read afresh.
    if (DBCOPY_Unchanged(db)) return DBOPEN_READY;
    const int def = DropCopy(slot);
    if (def == 0) {
        DB_FreeTables(db);
        DB_Remove(slot);
        return DBOPEN_GONE;
    }
    if (def < 0) return DBOPEN_FAILED;
    db->redo_damaged = '0';  // the log is read afresh below
    if (!SAVE_Recover(db)) return DBOPEN_FAILED;
    if (!ReplayDatabase(slot)) {
        // Nothing of a log that could not be replayed whole stays applied.
        (void)DropCopy(slot);
        return DBOPEN_FAILED;
    }
    return DBOPEN_READY;
}

void DBOPEN_Close(int slot) {
    DATABASE* db = DB_Get(slot);
    if (SysName[0] != '\0') (void)DropCopy(slot);
    DBLOCK_Release(db->name, 0);
}

void DBOPEN_RecoverAll(void) {
    int slot = 0;
    while (slot < DB_DbCount) {
        // Only a database a crash left something to recover is locked, and
        // only while it is recovered: the start-up of a process must not
        // keep another process from the databases it does not touch.
        if (!HasSomethingToRecover(slot)) {
            slot++;
            continue;
        }
        char name[DB_NAMESIZE];
        snprintf(name, sizeof name, "%s", DB_Get(slot)->name);
        const DbLockResult lock = DBLOCK_Take(name);
        if (lock == DBLOCK_BUSY || lock == DBLOCK_FAILED) {
            if (lock == DBLOCK_BUSY)
                MSG_Print(
                    "(TARVEL1) Warning: Database '%s' is in use by another process; its redo-log is left "
                    "alone\n",
                    name);
            else
                DBLOCK_ReportFailure(name, errno);
            slot++;
            continue;
        }
        const DbOpenResult r = DBOPEN_Open(slot);
        if (r == DBOPEN_FAILED) MSG_Exit(1);
        DBresult_reset();
        if (r == DBOPEN_GONE) {
            // Dropped since it was read (no lock file of it stays either);
            // the next database took the slot.
            DBLOCK_Release(name, 1);
            continue;
        }
        // The database stays as the replay left it, its files and its loaded
        // tables alike, and is given up; a later CONNECT of this process
        // takes it back unchanged while no other process changed its files
        // meanwhile. A log the replay could not save away stays with what
        // the replay applied, and the database stays this process's.
        if (!LogStays(slot)) {
            DBCOPY_Remember(DB_Get(slot));
            DBLOCK_Release(name, 0);
        }
        slot++;
    }
}
