// Opening a database whose lock was just taken: the copy kept, or its
// definition read afresh, a save step cut short finished and its redo log
// replayed and saved away; and the start-up pass that does this for every
// database a crash left something to recover.
#include "engine/files/dbopen.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/catalog/catalog.h"
#include "engine/catalog/databases.h"
#include "engine/codec.h"
#include "engine/entry/dispatch.h"
#include "engine/files/dbcopy.h"
#include "engine/files/dblock.h"
#include "engine/files/dbtrust.h"
#include "engine/files/deffile.h"
#include "engine/files/redo.h"
#include "engine/files/savestep.h"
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

// The replay's save failed and the log stays: what the replay did not apply
// is cut off, so that the transactions END appends from now on are read
// after the last whole one. Should that fail, secure tables take no
// changes until a save succeeds.
void KeepLogAppendable(int slot, const char* path, const REDOSCAN& scan) {
    DATABASE* db = DB_Get(slot);
    if (!SAVE_FinishPending(db)) return;
    if (PLAT_WhatIsAt(path, PLAT_LINK_ITSELF).kind == PLAT_ENTRY_ABSENT) return;  // saved away after all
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
// the replay runs is logged again. The log is read twice, record by record
// (first to check it, then to apply it), so that a log of any size replays
// in the memory of its largest record. 1 done (also when there is no log);
// 0 after a message when the log cannot be read or replayed: it stays, and
// what the replay applied is still in the tables (the caller unloads them).
int ReplayDatabase(int slot) {
    // (Static: the record holds a path and a file's state.)
    static REDOLOG log;
    const int open = REDO_OpenLog(DB_Get(slot), &log);
    if (open <= 0) {
        REDO_CloseLog(&log);
        // None, or empty (already reported); one that may hold records but
        // cannot be read must stay for a later start, and a save would delete it.
        if (open < 0) ReplayFailed(log.path);
        return open == 0 ? 1 : 0;
    }
    // Every whole record must be an end record or a logged change statement
    // whose handler exists: anything else in a log is damage, and skipping
    // it would lose committed changes once the log is deleted after the save.
    REDOSCAN scan{};
    if (REDO_Scan(&log, &scan) != 1 || !REDO_RewindLog(&log)) {
        REDO_CloseLog(&log);
        ReplayFailed(log.path);
        return 0;
    }
    if (scan.incomplete)
        MSG_Print("(TARVEL1) Warning: Redo-log '%s' ends in an incomplete transaction (not applied)\n",
                  log.path);

    // The name is copied: the database record must not be read while the
    // statements below run.
    char name[DB_NAMESIZE];
    snprintf(name, sizeof name, "%s", DB_Get(slot)->name);
    const int id = FreeConnId();
    DB_Get(slot)->replaying = '1';
    RunOwn(Exec_Connect, id, ConnectTo(name));
    const char* request = nullptr;
    int32_t n = 0;
    bool open_txn = false;
    int ok = 1;
    while (ok && log.offset < scan.applied_end) {
        // The log was read whole a moment ago: only a failure of the system
        // stops this walk early.
        if (REDO_NextRecord(&log, &request, &n) != 1) {
            ok = 0;
            break;
        }
        if (REDO_IsEndRecord(request, n)) {
            if (open_txn) RunOwn(Exec_End, id, Bare(DBCMD_End));
            open_txn = false;
            continue;
        }
        if (!open_txn) RunOwn(Exec_Begin, id, Bare(DBCMD_Begin));
        open_txn = true;
        DBresult_reset();
        if (process_command(id, request, n) == 0) ok = 0;
    }
    REDO_CloseLog(&log);
    if (!ok) {
        ReplayFailed(log.path);
        RunOwn(Exec_Disconnect, id, Bare(DBCMD_Disconnect));  // rolls the open transaction back
        DB_Get(slot)->replaying = '0';
        return 0;
    }
    if (open_txn) RunOwn(Exec_End, id, Bare(DBCMD_End));  // a log without end records
    RunOwn(Exec_SaveDatabase, id, Bare(DBCMD_SaveDatabase));
    KeepLogAppendable(slot, log.path, scan);
    RunOwn(Exec_Disconnect, id, Bare(DBCMD_Disconnect));
    DB_Get(slot)->replaying = '0';
    return 1;
}

// 1 when the database's directory still holds something named redo.log,
// or may (it cannot be examined).
bool LogStays(int slot) {
    char path[DB_PATHSIZE];
    return PLAT_DataPath(path, sizeof path, PLAT_PATH_FILE, SysName, DB_Get(slot)->name, REDO_LOGNAME) &&
           PLAT_WhatIsAt(path, PLAT_LINK_ITSELF).kind != PLAT_ENTRY_ABSENT;
}

void NoteRecoverable(const char* name, void* ctx) {
    if (strcmp(name, REDO_LOGNAME) == 0 || strcmp(name, SAVE_COMMITNAME) == 0 || SAVE_IsTemporary(name))
        *static_cast<bool*>(ctx) = true;
}

// Whether a crash left the database something to recover: a redo.log, a
// commit file or the temporaries of a save step cut short. Looked at
// without the lock: what another process leaves later is recovered when
// this one opens the database. A directory that cannot be listed for any
// reason but its absence may hold something, so it counts: the opening then
// reports the failure and its reason.
bool HasSomethingToRecover(int slot) {
    char dir[DB_PATHSIZE];
    bool found = false;
    if (PLAT_DataPath(dir, sizeof dir, PLAT_PATH_DBDIR, SysName, DB_Get(slot)->name, nullptr) &&
        !PLAT_ListDir(dir, NoteRecoverable, &found) && errno != ENOENT)
        return true;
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
    db->redo_damaged = '0';   // the log is read afresh below
    db->redo_unlogged = '0';  // the tables are read afresh: every row is in the files or the log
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
        // keep another process from the databases it does not touch. A
        // directory others could have filled is not even looked into (its
        // CONNECT refuses it too).
        if (!DBTRUST_Check(DB_Get(slot)->name, nullptr, 0) || !HasSomethingToRecover(slot)) {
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
