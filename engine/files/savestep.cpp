// The save step of a database directory: temporaries, the commit file, the
// roll-forward that finishes it (during a save, or at the next save, END or
// start-up) and the removal of stray temporaries at start-up.
#include "engine/files/savestep.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/files/redo.h"
#include "engine/files/tablefiles.h"
#include "foundation/platform.h"

namespace {

const char kHeader[] = "TARVEL1 SAVE\n";
const char kEnd[] = "end\n";
const char kRemove[] = "remove ";
const char kRename[] = "rename ";
constexpr long kMaxCommitFile = 16L << 20;  // far above any real list of tables

// The commit file is written while table files are not: a buffer of its own.
PlatReplaceFile g_commit;

std::string Join(const char* dir, const std::string& leaf) { return std::string(dir) + "/" + leaf; }

void ReportOsError(const char* what, const std::string& path) {
    const int err = errno;
    MSG_Print("(TARVEL) %s '%s'!\n", what, path.c_str());
    MSG_PrintReason(err);
}

// A leaf a commit file may name: a plain file name of the directory, never
// a temporary or the commit file itself.
bool ValidLeaf(const std::string& leaf) {
    if (leaf.empty() || leaf.size() > 255 || leaf == "." || leaf == "..") return false;
    if (leaf.find('/') != std::string::npos || leaf.find('\0') != std::string::npos) return false;
    const size_t n = sizeof SAVE_TMPSUFFIX - 1;
    if (leaf.size() >= n && leaf.compare(leaf.size() - n, n, SAVE_TMPSUFFIX) == 0) return false;
    return leaf != SAVE_COMMITNAME;
}

struct Op {
    bool rename;
    std::string leaf;
};

// Splits a whole commit file into its operations; false when it is not one.
bool ParseCommit(const std::string& text, std::vector<Op>* ops) {
    ops->clear();
    const size_t hn = sizeof kHeader - 1;
    const size_t en = sizeof kEnd - 1;
    if (text.size() < hn + en || text.compare(0, hn, kHeader) != 0 ||
        text.compare(text.size() - en, en, kEnd) != 0)
        return false;
    size_t pos = hn;
    const size_t stop = text.size() - en;
    while (pos < stop) {
        const size_t nl = text.find('\n', pos);
        if (nl == std::string::npos || nl >= stop) return false;
        const std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        Op op;
        const size_t kn = sizeof kRemove - 1;
        if (line.compare(0, kn, kRemove) == 0) {
            op.rename = false;
        } else if (line.compare(0, kn, kRename) == 0) {
            op.rename = true;
        } else {
            return false;
        }
        op.leaf = line.substr(kn);
        if (!ValidLeaf(op.leaf)) return false;
        ops->push_back(op);
    }
    return pos == stop;
}

// Removes a file the step lists; a directory in a file's place is not ours
// to remove and stays. 0 after a message when the file stays.
int RemoveListed(const std::string& path) {
    const PlatEntry at = PLAT_WhatIsAt(path.c_str(), PLAT_LINK_ITSELF);
    // One that cannot be examined is not known to be gone.
    if (at.kind == PLAT_ENTRY_FAILED) {
        errno = at.err;
        ReportOsError("Error deleting file", path);
        return 0;
    }
    if (at.kind != PLAT_ENTRY_FILE && at.kind != PLAT_ENTRY_LINK) return 1;
    if (PLAT_RemoveFile(path.c_str()) || errno == ENOENT) return 1;
    ReportOsError("Error deleting file", path);
    return 0;
}

int SyncDir(const char* dir) {
    if (PLAT_SyncDir(dir)) return 1;
    ReportOsError("Error syncing directory", dir);
    return 0;
}

// Does the operations, then syncs the directory and deletes the commit file.
// Every operation may have been done before (a step finished again): a
// removal of a missing file and a rename whose temporary is gone are done.
int RunOps(const char* dir, const std::vector<Op>& ops) {
    for (const Op& op : ops) {
        const std::string path = Join(dir, op.leaf);
        if (op.rename) {
            const std::string tmp = path + SAVE_TMPSUFFIX;
            // Renamed before only when it is not there; one that cannot be
            // examined is renamed (or its failure reported) all the same.
            if (PLAT_WhatIsAt(tmp.c_str(), PLAT_LINK_ITSELF).kind == PLAT_ENTRY_ABSENT) continue;
            if (!PLAT_Rename(tmp.c_str(), path.c_str())) {
                ReportOsError("Error renaming file", tmp);
                return 0;
            }
        } else if (!RemoveListed(path)) {
            return 0;
        }
    }
    // The commit file goes only once the renames are durable. The last sync
    // keeps the step over after a crash; each later change that relies on
    // that (a new redo.log, the next step's commit point) syncs the
    // directory itself too.
    return SyncDir(dir) && RemoveListed(Join(dir, SAVE_COMMITNAME)) && SyncDir(dir);
}

// Reads the commit file of the directory. 1 with its operations, 0 when
// there is none, -1 when it cannot be read (*err: why) or is not a commit
// file (*err 0).
int ReadCommit(const char* dir, std::vector<Op>* ops, int* err) {
    *err = 0;
    const std::string path = Join(dir, SAVE_COMMITNAME);
    // Only "not there" is no commit file: one that cannot be examined may
    // list a step that must be finished first. Nothing but a regular file
    // is opened.
    const PlatEntry at = PLAT_WhatIsAt(path.c_str(), PLAT_LINK_ITSELF);
    if (at.kind == PLAT_ENTRY_ABSENT) return 0;
    PlatReadFile f;
    if (at.kind != PLAT_ENTRY_FILE || !PLAT_ReadOpen(&f, path.c_str())) {
        *err = at.kind != PLAT_ENTRY_FILE ? PLAT_NotAFileReason(&at) : errno;
        return -1;
    }
    std::string text;
    char buf[4096];
    size_t n = 0;
    while ((n = PLAT_Read(&f, buf, sizeof buf)) > 0 && long(text.size()) <= kMaxCommitFile)
        text.append(buf, n);
    *err = f.err;
    const bool bad = *err != 0 || long(text.size()) > kMaxCommitFile;
    PLAT_ReadClose(&f);
    if (bad || !ParseCommit(text, ops)) return -1;
    return 1;
}

// Finishes the directory's commit file, if any (dbname for the messages).
// 1 when none is left.
int FinishPendingIn(const char* dir, const char* dbname) {
    std::vector<Op> ops;
    int err = 0;
    const int r = ReadCommit(dir, &ops, &err);
    if (r == 0) return 1;
    const std::string commit = Join(dir, SAVE_COMMITNAME);
    if (r < 0) {
        MSG_Print("(TARVEL) Commit file '%s' of database '%s' cannot be read!\n", commit.c_str(), dbname);
        if (err != 0) MSG_PrintReason(err);
        return 0;
    }
    if (!RunOps(dir, ops)) {
        MSG_Print("(TARVEL) Save of database '%s' not finished (commit file '%s' kept)\n", dbname,
                  commit.c_str());
        return 0;
    }
    return 1;
}

// Takes back the temporaries of a step that did not reach its commit point.
void DiscardTemps(const char* dir, const SAVEPLAN& plan) {
    std::vector<Op> ops;
    if (!ParseCommit(kHeader + plan.text + kEnd, &ops)) return;
    for (const Op& op : ops) {
        if (!op.rename) continue;
        const std::string tmp = Join(dir, op.leaf) + SAVE_TMPSUFFIX;
        (void)PLAT_RemoveFile(tmp.c_str());
    }
}

// Writes the commit file: its temporary, synced, renamed into place and the
// directory synced. 1 committed; 0 not committed (nothing of it is left).
int WriteCommit(const char* dir, const std::string& text) {
    const std::string path = Join(dir, SAVE_COMMITNAME);
    if (!PLAT_ReplaceOpen(&g_commit, path.c_str())) {
        ReportOsError("Error creating commit file", path);
        return 0;
    }
    if (!PLAT_ReplaceWrite(&g_commit, text.data(), text.size()) || !PLAT_ReplaceFinish(&g_commit)) {
        PLAT_ReplaceAbandon(&g_commit);
        ReportOsError("Error creating commit file", path);
        return 0;
    }
    if (!PLAT_Rename(g_commit.tmp, path.c_str())) {
        ReportOsError("Error creating commit file", path);
        (void)PLAT_RemoveFile(g_commit.tmp);
        return 0;
    }
    if (SyncDir(dir)) return 1;
    // Not known to be durable: taken back when that is still possible,
    // otherwise it stands and the step goes on from it.
    return PLAT_RemoveFile(path.c_str()) ? 0 : 1;
}

// Whether the step has a table to write (a loaded static one).
bool Saves(const TABLE* t) { return t->is_static == '1' && t->loaded == '1'; }

bool HasSavedTables(DATABASE* db, TABLE* only) {
    if (only != nullptr) return Saves(only);
    for (int32_t i = 0; i < db->tables.count; i++) {
        IDXARRAY_ENTRY* e = IDXARRAY_Get(&db->tables, i);
        if (e != nullptr && Saves(static_cast<const TABLE*>(e->data))) return true;
    }
    return false;
}

// The step; SAVE_IMAGE_UNFINISHED when it passed its commit point and
// could not finish. image: SAVEPLAN.image.
SaveImageResult Step(DATABASE* db, TABLE* only, int drop_log, const char* dir, int32_t image) {
    if (!FinishPendingIn(dir, db->name)) return SAVE_IMAGE_NOT_DONE;
    SAVEPLAN plan;
    plan.image = image;
    if (drop_log) SAVE_PlanRemove(&plan, REDO_LOGNAME);
    for (int32_t i = 0; i < db->tables.count; i++) {
        IDXARRAY_ENTRY* e = IDXARRAY_Get(&db->tables, i);
        if (e == nullptr) continue;
        TABLE* t = static_cast<TABLE*>(e->data);
        if (only != nullptr && t != only) continue;
        if (!TABLE_WriteTemps(db, t, &plan)) {
            DiscardTemps(dir, plan);
            return SAVE_IMAGE_NOT_DONE;
        }
    }
    std::vector<Op> ops;
    if (!ParseCommit(kHeader + plan.text + kEnd, &ops)) {
        DiscardTemps(dir, plan);
        MSG_Print("(TARVEL) Save of database '%s': invalid file name\n", db->name);
        return SAVE_IMAGE_NOT_DONE;
    }
    if (plan.renames == 0) {
        // Nothing is replaced: the removals (the log alone) need no commit file.
        for (const Op& op : ops)
            if (!RemoveListed(Join(dir, op.leaf))) return SAVE_IMAGE_NOT_DONE;
        return SAVE_IMAGE_DONE;
    }
    if (!WriteCommit(dir, kHeader + plan.text + kEnd)) {
        DiscardTemps(dir, plan);
        return SAVE_IMAGE_NOT_DONE;
    }
    if (!RunOps(dir, ops)) {
        MSG_Print("(TARVEL) Save of database '%s' not finished (commit file '%s' kept)\n", db->name,
                  Join(dir, SAVE_COMMITNAME).c_str());
        return SAVE_IMAGE_UNFINISHED;
    }
    for (TABLE* t : plan.whole) t->store.unsaved = 0;
    return SAVE_IMAGE_DONE;
}

// SAVE_Step and SAVE_StepImage.
SaveImageResult StepHeld(DATABASE* db, TABLE* table, int drop_log, int32_t image) {
    char dir[DB_PATHSIZE];
    // Without a directory there is nothing to do, unless there are tables to
    // save: then its absence is why they cannot be.
    const bool saves = HasSavedTables(db, table);
    const int state = DB_DirState(db, dir, sizeof dir, saves);
    if (state <= 0) return state == 0 && !saves ? SAVE_IMAGE_DONE : SAVE_IMAGE_NOT_DONE;
    const SaveImageResult r = Step(db, table, drop_log, dir, image);
    // With the log gone nothing of a transaction that failed to commit is left.
    if (r == SAVE_IMAGE_DONE && drop_log) db->redo_damaged = '0';
    return r;
}

struct StrayCtx {
    const char* dir;
    int removed;
};

void RemoveStray(const char* name, void* vctx) {
    StrayCtx* ctx = static_cast<StrayCtx*>(vctx);
    if (!SAVE_IsTemporary(name)) return;
    const std::string path = Join(ctx->dir, name);
    if (PLAT_WhatIsAt(path.c_str(), PLAT_LINK_ITSELF).kind != PLAT_ENTRY_FILE) return;
    if (PLAT_RemoveFile(path.c_str()))
        ctx->removed++;
    else
        ReportOsError("Error deleting file", path);
}

}  // namespace

int SAVE_IsTemporary(const char* name) {
    const size_t n = strlen(name), sn = sizeof SAVE_TMPSUFFIX - 1;
    return n > sn && strcmp(name + n - sn, SAVE_TMPSUFFIX) == 0 ? 1 : 0;
}

void SAVE_PlanRename(SAVEPLAN* plan, const char* leaf) {
    plan->text += kRename;
    plan->text += leaf;
    plan->text += '\n';
    plan->renames++;
}

void SAVE_PlanRemove(SAVEPLAN* plan, const char* leaf) {
    plan->text += kRemove;
    plan->text += leaf;
    plan->text += '\n';
}

int SAVE_Step(DATABASE* db, TABLE* table, int drop_log) {
    return StepHeld(db, table, drop_log, -1) == SAVE_IMAGE_DONE ? 1 : 0;
}

SaveImageResult SAVE_StepImage(DATABASE* db, int32_t ts) { return StepHeld(db, nullptr, 1, ts); }

int SAVE_FinishPending(const DATABASE* db) {
    char dir[DB_PATHSIZE];
    const int state = DB_DirState(db, dir, sizeof dir);
    if (state <= 0) return state == 0 ? 1 : 0;
    return FinishPendingIn(dir, db->name);
}

int SAVE_Recover(const DATABASE* db) {
    char dir[DB_PATHSIZE];
    const int state = DB_DirState(db, dir, sizeof dir);
    if (state <= 0) return state == 0 ? 1 : 0;
    std::vector<Op> ops;
    int err = 0;
    const int r = ReadCommit(dir, &ops, &err);
    const std::string commit = Join(dir, SAVE_COMMITNAME);
    if (r < 0) {
        MSG_Print(
            "(TARVEL1) Commit file '%s' cannot be read!\n  (the database's files are kept as they are)\n",
            commit.c_str());
        if (err != 0) MSG_PrintReason(err);
        return 0;
    }
    if (r > 0 && !RunOps(dir, ops)) {
        MSG_Print("(TARVEL1) Save of database '%s' could not be finished (commit file '%s' kept)\n", db->name,
                  commit.c_str());
        return 0;
    }
    // What no commit file lists is an unfinished step's: the old files stand.
    StrayCtx ctx{dir, 0};
    if (!PLAT_ListDir(dir, RemoveStray, &ctx)) {
        ReportOsError("Error listing directory", dir);
        return 0;
    }
    if (ctx.removed > 0) (void)SyncDir(dir);
    return 1;
}
