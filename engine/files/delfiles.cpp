// Deleting database and table files and directory trees below the data root.
#include "engine/files/delfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/files/dbtrust.h"
#include "engine/files/redo.h"
#include "engine/files/savestep.h"
#include "foundation/platform.h"

namespace {

// The path with its components joined by '/' (an absolute path stays
// absolute, empty components go); false for "..", which could leave the tree.
bool Normalise(const char* path, std::string* out) {
    out->clear();
    if (path[0] == '/' || path[0] == '\\') out->push_back('/');
    const char* p = path;
    bool first = true;
    while (*p != '\0') {
        while (*p == '/' || *p == '\\') p++;
        const char* start = p;
        while (*p != '\0' && *p != '/' && *p != '\\') p++;
        if (p == start) continue;
        std::string comp(start, size_t(p - start));
        if (comp == "..") return false;
        if (!first) out->push_back('/');
        out->append(comp);
        first = false;
    }
    return !first;
}

// The directory lies strictly below the data root.
bool BelowDataRoot(const std::string& dir) {
    char root[DB_PATHSIZE];
    std::string r;
    if (!PLAT_DataPath(root, sizeof root, PLAT_PATH_ROOT, SysName, nullptr, nullptr) || !Normalise(root, &r))
        return false;
    return dir.size() > r.size() + 1 && dir.compare(0, r.size(), r) == 0 && dir[r.size()] == '/';
}

struct WalkCtx {
    const char* directory;
    int recursive;
};

// Says that an entry of the tree stays (what: "file" or "directory"), and
// why: no entry a delete leaves stays unsaid.
void Left(const char* what, const std::string& path, int err) {
    MSG_Print("(TARVEL) Error deleting %s '%s'!\n", what, path.c_str());
    MSG_PrintReason(err);
}

// Removes a file or a symbolic link (the link goes, whatever it points to
// stays); one gone meanwhile is gone.
void RemoveName(const std::string& path) {
    if (!PLAT_RemoveFile(path.c_str()) && errno != ENOENT) Left("file", path, errno);
}

// Removes an emptied directory; one gone meanwhile is gone.
void RemoveEmptied(const std::string& path) {
    if (!PLAT_RemoveDir(path.c_str()) && errno != ENOENT) Left("directory", path, errno);
}

void DeleteEntry(const char* name, void* vctx) {
    const WalkCtx* ctx = static_cast<const WalkCtx*>(vctx);
    std::string path = std::string(ctx->directory) + "/" + name;
    const PlatEntry at = PLAT_WhatIsAt(path.c_str(), PLAT_LINK_ITSELF);
    switch (at.kind) {
        case PLAT_ENTRY_ABSENT: break;  // gone since the listing
        case PLAT_ENTRY_FILE:
        case PLAT_ENTRY_LINK: RemoveName(path); break;
        case PLAT_ENTRY_DIR:
            if (ctx->recursive) DIR_DeleteEntries(path.c_str(), ctx->recursive);
            RemoveEmptied(path);
            break;
        case PLAT_ENTRY_OTHER: Left("file", path, PLAT_ENOTREG); break;  // not a kind we remove
        case PLAT_ENTRY_FAILED: Left("file", path, at.err); break;
    }
}

// A path that cannot be examined (another failure than "not there") is
// said, with its reason, so that files left behind are never left silently.
void CannotExamine(const char* path, int err) {
    MSG_Print("(TARVEL) Error deleting file '%s'!\n", path);
    MSG_PrintReason(err);
}

// 1 the data root is a directory; 0 it is not there (or has no path); -1
// it cannot be examined, after a message.
int DataRootState() {
    char root[DB_PATHSIZE];
    if (!PLAT_DataPath(root, sizeof root, PLAT_PATH_ROOT, SysName, nullptr, nullptr)) return 0;
    const PlatEntry at = PLAT_WhatIsAt(root, PLAT_LINK_ITSELF);
    if (at.kind == PLAT_ENTRY_DIR) return 1;
    if (at.kind == PLAT_ENTRY_ABSENT) return 0;
    CannotExamine(root, at.kind == PLAT_ENTRY_FAILED ? at.err : ENOTDIR);
    return -1;
}

bool DataRootExists() { return DataRootState() == 1; }

// 1 when path names a file to delete (a regular file, or a link, which goes
// alone); else 0, after a message when it cannot be examined.
bool IsFileToDelete(const char* path, PlatEntry* at) {
    *at = PLAT_WhatIsAt(path, PLAT_LINK_ITSELF);
    if (at->kind == PLAT_ENTRY_FAILED) CannotExamine(path, at->err);
    return at->kind == PLAT_ENTRY_FILE || at->kind == PLAT_ENTRY_LINK;
}

// Removes a database's directory with everything in it. The files a later
// start would act on go first: should the removal of the tree stop part-way,
// a database created again under the same name must not replay this one's
// log or finish this one's save.
void DeleteDbDir(const char* dbname, const char* dir) {
    static const char* const kFirst[] = {SAVE_COMMITNAME, REDO_LOGNAME};
    for (const char* leaf : kFirst) {
        char path[DB_PATHSIZE];
        if (!PLAT_DataPath(path, sizeof path, PLAT_PATH_FILE, SysName, dbname, leaf)) continue;
        const PlatEntryKind kind = PLAT_WhatIsAt(path, PLAT_LINK_ITSELF).kind;
        // One that cannot be examined is removed all the same (a failure said).
        if (kind == PLAT_ENTRY_FILE || kind == PLAT_ENTRY_FAILED) FILE_Delete(path);
    }
    DIR_DeleteTree(dir);
}

}  // namespace

void FILE_Delete(const char* path) {
    if (!PLAT_RemoveFile(path)) {
        MSG_Print("(TARVEL) Error deleting file '%s'!\n", path);
        fprintf(stderr, "(TARVEL): %s\n", PLAT_ErrorText());
    }
}

void DIR_DeleteEntries(const char* directory, int recursive) {
    WalkCtx ctx{directory, recursive};
    // A directory that cannot be listed keeps everything in it.
    if (!PLAT_ListDir(directory, DeleteEntry, &ctx) && errno != ENOENT) {
        const int err = errno;
        MSG_Print("(TARVEL) Error listing directory '%s'!\n", directory);
        MSG_PrintReason(err);
    }
}

void DIR_Delete(const char* path, int recursive) {
    if (path == nullptr || strcmp(path, "\\") == 0 || strcmp(path, "/") == 0) return;
    std::string dir;
    if (!Normalise(path, &dir) || !BelowDataRoot(dir)) return;
    const PlatEntry at = PLAT_WhatIsAt(dir.c_str(), PLAT_LINK_ITSELF);
    switch (at.kind) {
        case PLAT_ENTRY_ABSENT: return;
        case PLAT_ENTRY_LINK: RemoveName(dir); return;
        case PLAT_ENTRY_DIR:
            DIR_DeleteEntries(dir.c_str(), recursive);
            RemoveEmptied(dir);
            return;
        case PLAT_ENTRY_FAILED: Left("directory", dir, at.err); return;
        case PLAT_ENTRY_FILE:
        case PLAT_ENTRY_OTHER: Left("directory", dir, ENOTDIR); return;
    }
}

void DIR_DeleteTree(const char* path) { DIR_Delete(path, 1); }

int DB_DeleteFiles(const DATABASE* db) {
    const int root = DataRootState();
    if (root <= 0) return root == 0 ? 1 : 0;
    char def[DB_PATHSIZE], dir[DB_PATHSIZE];
    PlatEntry at;
    if (!PLAT_DataPath(def, sizeof def, PLAT_PATH_DEF, SysName, db->name, nullptr)) return 1;
    if (!IsFileToDelete(def, &at)) {
        if (at.kind == PLAT_ENTRY_ABSENT) return 1;
        // Without its definition file's removal there is no drop: something
        // else in its place is said to stay, and nothing is deleted.
        if (at.kind == PLAT_ENTRY_DIR || at.kind == PLAT_ENTRY_OTHER)
            CannotExamine(def, PLAT_NotAFileReason(&at));
        return 0;
    }
    // The definition file's removal is the drop's commit point: while it
    // stands, every file it lists stays, and once it is gone (durably, the
    // data root synced) the rest may go in any order.
    if (!PLAT_RemoveFile(def)) {
        CannotExamine(def, errno);
        return 0;
    }
    if (!PLAT_SyncParentDir(def)) {
        const int err = errno;
        MSG_Print("(TARVEL) Error syncing directory of '%s'!\n", def);
        MSG_PrintReason(err);
    }
    if (!PLAT_DataPath(dir, sizeof dir, PLAT_PATH_DBDIR, SysName, db->name, nullptr)) return 1;
    DeleteDbDir(db->name, dir);
    return 1;
}

int DB_DeleteLeftovers(const char* dbname) {
    char dir[DB_PATHSIZE];
    if (SysName[0] == '\0' || !PLAT_DataPath(dir, sizeof dir, PLAT_PATH_DBDIR, SysName, dbname, nullptr))
        return 1;
    PlatEntry at = PLAT_WhatIsAt(dir, PLAT_LINK_ITSELF);
    if (at.kind == PLAT_ENTRY_ABSENT) return 1;
    // Nothing is walked that others could change under the walk (the
    // judgement says why, as where the directory would be used).
    if (!DBTRUST_Judge(dir, &at, nullptr, 0)) {
        errno = 0;
        return 0;
    }
    if (at.kind == PLAT_ENTRY_DIR) {
        DeleteDbDir(dbname, dir);
        at = PLAT_WhatIsAt(dir, PLAT_LINK_ITSELF);
        if (at.kind == PLAT_ENTRY_ABSENT) return 1;
    }
    const int err = at.kind == PLAT_ENTRY_FAILED ? at.err : at.kind == PLAT_ENTRY_DIR ? ENOTEMPTY : EEXIST;
    MSG_Print("(TARVEL) Database-directory '%s' left by a drop could not be removed!\n", dir);
    MSG_PrintReason(err);
    errno = err;
    return 0;
}

void TABLE_DeleteData(const DATABASE* db, const TABLE* table) {
    if (table->is_static != '1' || !DataRootExists()) return;
    char def[DB_PATHSIZE];
    PlatEntry at;
    if (!PLAT_DataPath(def, sizeof def, PLAT_PATH_DEF, SysName, db->name, nullptr) ||
        !IsFileToDelete(def, &at))
        return;
    static const char* const kExt[] = {".dat", ".idx"};
    for (const char* ext : kExt) {
        char leaf[DB_NAMESIZE + 8], path[DB_PATHSIZE];
        snprintf(leaf, sizeof leaf, "%s%s", table->name, ext);
        if (PLAT_DataPath(path, sizeof path, PLAT_PATH_FILE, SysName, db->name, leaf) &&
            IsFileToDelete(path, &at))
            FILE_Delete(path);
    }
}
