// The locks of the databases this process owns, kept by database name (the
// catalogue's records move between slots and tests set them back; the
// locks must outlive both). Whether the process holds a database is told
// from this list alone: no path is built to answer it.
#include "engine/files/dblock.h"

#include <cerrno>
#include <string>
#include <vector>

#include "engine/catalog/catalog.h"
#include "engine/entry/dispatch.h"
#include "foundation/platform.h"

namespace {

struct HeldLock {
    std::string name;
    std::string path;  // the lock file, as it was when the lock was taken
    int fd;
};

std::vector<HeldLock> g_held;

// In a child made by fork(): the inherited descriptors are closed, so the
// child neither uses nor prolongs its parent's locks (the parent's own
// descriptors keep them), and every connection it inherited stands on a
// database it does not hold.
void ForgetInChild() {
    for (const HeldLock& h : g_held) PLAT_UnlockFile(h.fd, nullptr);
    g_held.clear();
    for (int i = 0; i < DB_ConnCount; i++)
        if (CONN_Get(i)->db >= 0) CONN_Get(i)->inherited = '1';
}

int LockPath(const char* dbname, char* out, size_t size) {
    return PLAT_DataPath(out, size, PLAT_PATH_LOCK, SysName, dbname, nullptr);
}

int Find(const char* dbname) {
    for (size_t i = 0; i < g_held.size(); i++)
        if (g_held[i].name == dbname) return static_cast<int>(i);
    return -1;
}

}  // namespace

DbLockResult DBLOCK_Take(const char* dbname) {
    if (SysName[0] == '\0') return DBLOCK_HELD;
    if (Find(dbname) >= 0) return DBLOCK_HELD;
    char path[DB_PATHSIZE];
    if (!LockPath(dbname, path, sizeof path)) {
        errno = ENAMETOOLONG;
        return DBLOCK_FAILED;
    }
    PLAT_OnForkChild(ForgetInChild);
    int fd = -1;
    switch (PLAT_LockFile(path, &fd)) {
        case PLAT_LOCK_TAKEN: g_held.push_back(HeldLock{dbname, path, fd}); return DBLOCK_TAKEN;
        case PLAT_LOCK_BUSY: return DBLOCK_BUSY;
        case PLAT_LOCK_FAILED: break;
    }
    return DBLOCK_FAILED;
}

DbLockResult DBLOCK_TakeWaiting(const char* dbname) {
    DbLockResult r = DBLOCK_Take(dbname);
    int pause = 1;
    for (int waited = 0; r == DBLOCK_BUSY && waited < DBLOCK_WAIT_MS; waited += pause, pause *= 2) {
        if (pause > 50) pause = 50;
        if (pause > DBLOCK_WAIT_MS - waited) pause = DBLOCK_WAIT_MS - waited;
        PLAT_SleepMillis(pause);
        r = DBLOCK_Take(dbname);
    }
    return r;
}

int DBLOCK_Holds(const char* dbname) {
    if (SysName[0] == '\0') return 1;
    return Find(dbname) >= 0 ? 1 : 0;
}

void DBLOCK_Release(const char* dbname, int remove_file) {
    const int i = Find(dbname);
    if (i < 0) return;
    const HeldLock& h = g_held[size_t(i)];
    PLAT_UnlockFile(h.fd, remove_file ? h.path.c_str() : nullptr);
    g_held.erase(g_held.begin() + i);
}

void DBLOCK_ReportFailure(const char* dbname, int err) {
    char path[DB_PATHSIZE];
    if (!LockPath(dbname, path, sizeof path)) path[0] = '\0';
    MSG_Print("(TARVEL) Lock-file '%s' could not be opened!\n", path);
    MSG_PrintReason(err);
}

int DBLOCK_Refuse(const char* tag, const char* dbname, DbLockResult r) {
    if (r == DBLOCK_BUSY) {
        DBresult_errorf("%s Database '%s' is in use by another process", tag, dbname);
        return 0;
    }
    const int err = errno;
    DBLOCK_ReportFailure(dbname, err);
    DBresult_errorwhy(err, "%s Database '%s' could not be locked", tag, dbname);
    return 0;
}

int DBLOCK_RefuseUnheld(const char* tag, const char* dbname) {
    DBresult_errorf("%s Database '%s' is not held by this process", tag, dbname);
    return 0;
}
