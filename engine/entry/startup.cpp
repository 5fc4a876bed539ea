// Engine start-up (Tarvel1_Init) and the memory limit of result tables.
// The order of the steps matters: the catalogue and the sorted-index pool
// exist before any definition file is read, the exit paths are in place
// before anything can change, a database is recovered only under its lock
// and only when a crash left it something to recover (one another process
// holds is left alone), a save step cut short by a crash is finished (or
// taken back) before a database's files are read, the replay runs while no
// exit path may save (a half-replayed database must never overwrite its
// files), and only after it are the exit-list handler and the allocator's
// fatal exit registered.
#include "engine/entry/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/catalog/catalog.h"
#include "engine/catalog/names.h"
#include "engine/entry/exits.h"
#include "engine/files/dblock.h"
#include "engine/files/dbopen.h"
#include "engine/files/dbtrust.h"
#include "engine/files/deffile.h"
#include "engine/files/tablefiles.h"
#include "engine/store/idxsort.h"
#include "engine/testhooks.h"
#include "foundation/platform.h"

namespace {

int g_started = 0;
STARTUP_MEMSOURCE g_memsource = nullptr;

// The start-up is engine work as a request is: it holds the engine lock, so
// that a stop signal arriving meanwhile is acted on once it is over (and the
// thread that started the engine then goes no further), whichever way it
// returns.
struct EngineWork {
    EngineWork() { EXIT_RequestBegin(); }
    ~EngineWork() { EXIT_RequestEnd(); }
    EngineWork(const EngineWork&) = delete;
    EngineWork& operator=(const EngineWork&) = delete;
};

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
    if (DB_DbCount >= DB_MAXDBS) {
        MSG_Print("(CREATE DATABASE) No more databases available (DB_MAXDBS = %d)!", DB_MAXDBS);
        return 0;
    }
    // Its files are written now: the database is this process's from here on.
    if (SysName[0] != '\0') {
        // Nothing is made where others could replace it (the reason is printed).
        if (!DBTRUST_Check(name, nullptr, 0)) return 0;
        if (!DEF_MakeDataRoot()) {
            MSG_Print("(CREATE DATABASE) Database file could not be generated\n");
            return 0;
        }
        const DbLockResult lock = DBLOCK_TakeWaiting(name);
        if (lock == DBLOCK_BUSY) {
            MSG_Print("(CREATE DATABASE) Database '%s' is in use by another process\n", name);
            return 0;
        }
        if (lock == DBLOCK_FAILED) {
            DBLOCK_ReportFailure(name, errno);
            MSG_Print("(CREATE DATABASE) Database file could not be generated\n");
            return 0;
        }
        // Made by another process since the definitions were read: it
        // exists (refused without a message, as above), and its files stay.
        const int fresh = lock == DBLOCK_TAKEN ? DEF_CheckNew(name) : 1;
        if (fresh != 1) {
            DBLOCK_Release(name, 0);
            if (fresh < 0) MSG_Print("(CREATE DATABASE) Database file could not be generated\n");
            return 0;
        }
    }
    const int slot = DB_Open(name);
    if (SysName[0] != '\0' && !DEF_Write(DB_Get(slot))) {
        DB_Remove(slot);  // the last slot: nothing moves, no connection names it
        DBLOCK_Release(name, 0);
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
    // Before the first file of the engine is opened, or its first message
    // written: none of them may become the program's standard input, output
    // or error.
    (void)PLAT_KeepStdDescriptors();
    // Every path of the process comes from the data root as it is now: a
    // host that later changes its environment or working directory must
    // not send the exit save, or any other file, somewhere else.
    if (!PLAT_FixDataRoot()) {
        const int err = errno;
        MSG_Print("(TARVEL1) Data root could not be resolved\n");
        MSG_PrintReason(err);
        MSG_Exit(1);
    }
    if (sysname == nullptr) sysname = "";
    if (dbname == nullptr) dbname = "";
    // A name that cannot give the paths of the data root would fail every
    // file operation later, under an empty path: refused now, nothing started.
    if (!Tarvel1_SysNameUsable(sysname)) {
        const size_t n = strlen(sysname);
        const char* why = strchr(sysname, '/') != nullptr ? "the name must not hold a '/'"
                                                          : "the name or the paths of its files are too long";
        MSG_Print("(TARVEL1) System name '%.64s%s' cannot be used: %s\n", sysname, n > 64 ? "..." : "", why);
        return 0;
    }
    g_started = 1;
    const EngineWork work;
    // No exit path may save until the replay has ended.
    Redo_Replaying = 1;

    snprintf(SysName, sizeof SysName, "%s", sysname);
    CATALOG_InitSlots();
    IDXSORT_InitPool();
    // Nothing of a data root others could have filled is read (the reason
    // is printed).
    if (SysName[0] != '\0' && !DBTRUST_Check(nullptr, nullptr, 0)) MSG_Exit(1);
    int read_error = 0;
    if (SysName[0] != '\0' && !DEF_LoadAll(&read_error)) {
        MSG_Print("(TARVEL1) Invalid database-definition data\n");
        if (read_error != 0) MSG_PrintReason(read_error);
        MSG_Exit(1);
    }

    // Set here rather than left to a static initializer of the table-file
    // module, so the exit paths always know how to save.
    DB_SaveAllHook = DB_SaveAll;
    // The saver thread, then the handlers that wake it.
    if (!EXIT_InstallSignals()) {
        const int err = errno;
        MSG_Print("(TARVEL1) The saver thread or the signal handlers could not be set up\n");
        MSG_PrintReason(err);
        MSG_Exit(1);
    }
    Set_MemoryLimit();
    fputs(TARVEL1_BANNER, stderr);

    // A save step cut short is finished (or its temporaries taken back) and
    // the redo logs replayed, each before anything else of its database is read.
    if (SysName[0] != '\0') DBOPEN_RecoverAll();
    Redo_Replaying = 0;

    EXIT_RegisterHandlers();

    if (dbname[0] != '\0') return CreateStartDatabase(dbname);
    return 1;
}
