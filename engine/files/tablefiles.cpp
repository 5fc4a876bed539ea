// Saving static tables' data and index files, and the saves of one database
// and of all databases (the exit paths' save). Loading is tableload.cpp.
#include "engine/files/tablefiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/entry/exits.h"
#include "engine/files/dblock.h"
#include "engine/files/savestep.h"
#include "engine/files/tablefiles_internal.h"
#include "engine/store/idxsort.h"
#include "foundation/platform.h"

namespace {

// One file replaced at a time; static because its buffer is large and the
// save also runs from the exit paths, where the stack may be small.
PlatReplaceFile g_out;

int WriteLe32(PlatReplaceFile* f, int32_t v) {
    unsigned char b[4];
    TABLE_PutLe32(b, v);
    return PLAT_ReplaceWrite(f, b, 4);
}

bool HasIndexedAttrib(TABLE* t) {
    return !TABLE_ForIndexedAttribs(t, [](ATTRIB*) { return 0; });
}

// ---- saving -------------------------------------------------------------------

// Whether the data file written at ts holds the chain slot: not when the
// open transaction inserted it, nor when its deletion is committed. The chain
// slot holds the committed bytes; an after-version is not yet committed.
bool Written(const ROWSLOT* s, int32_t ts) {
    return s->insert_ts <= ts && (s->delete_ts == -1 || s->delete_ts > ts);
}

// A file of the table could not be written (what, path), and why (err).
void CannotCreate(const char* what, const char* path, int err) {
    MSG_Print("(TARVEL) %s '%s' could not be created!\n", what, path);
    MSG_PrintReason(err);
}

// The version of the chain slot id that a save writes, or -1 for none: with
// the committed image, the slot itself while it is committed at ts; with an
// open transaction's image (ts its timestamp), the version that transaction
// sees.
inline int32_t SavedVersion(const STORE* store, int32_t id, int32_t ts, bool txn) {
    if (txn) return STORE_Visible(store, id, ts);
    return Written(&store->slots[id], ts) ? id : -1;
}

// Whether the chain slot holds a change that the image at ts leaves out.
bool LeftOut(const STORE* store, const ROWSLOT* s, int32_t ts, bool txn) {
    if (!txn) return s->after != -1 || s->delete_ts != -1 || s->insert_ts > ts || s->update_ts > ts;
    return s->insert_ts > ts || s->update_ts > ts || s->delete_ts > ts ||
           (s->after != -1 &&
            (store->slots[s->after].update_ts > ts || store->slots[s->after].delete_ts > ts));
}

// Writes the rows of the image at ts (see SavedVersion) into the open file;
// sets *dirty when the table holds changes the image leaves out.
int WriteRows(PlatReplaceFile* f, STORE* store, int32_t ts, bool txn, int32_t* count, bool* dirty) {
    const size_t size = store->row_size > 0 ? size_t(store->row_size) : 0;
    int32_t n = 0;
    for (int32_t id = store->head; id != -1; id = store->slots[id].next) {
        const ROWSLOT* s = &store->slots[id];
        if (LeftOut(store, s, ts, txn)) *dirty = true;
        const int32_t v = SavedVersion(store, id, ts, txn);
        if (v == -1) continue;
        n++;
        if (size > 0 && !PLAT_ReplaceWrite(f, STORE_Data(store, v), size)) return 0;
    }
    *count = n;
    return 1;
}

// Writes and syncs "<path>.tmp" with the table's index sections; 0 after a
// message, the temporary removed.
int WriteIndexTemp(const char* path, TABLE* t, int32_t ts, bool txn, int32_t count) {
    if (!PLAT_ReplaceOpen(&g_out, path)) {
        CannotCreate("Index-file", path, errno);
        return 0;
    }
    STORE* store = &t->store;
    // The save number of each row id: its position in the data file, -1
    // for a row not written there. (The indexes hold the newest version of
    // each row, the one an open transaction's image writes.)
    std::vector<int32_t> save_no(static_cast<size_t>(store->used), -1);
    int32_t n = 0;
    for (int32_t id = store->head; id != -1; id = store->slots[id].next) {
        const int32_t v = SavedVersion(store, id, ts, txn);
        if (v != -1) save_no[size_t(v)] = n++;
    }
    int ok = PLAT_ReplaceWrite(&g_out, TABLE_FILE_HEADER, 2) && WriteLe32(&g_out, count);
    if (ok) {
        ok = TABLE_ForIndexedAttribs(t, [&](ATTRIB* a) {
            char name[TABLE_IDX_NAMESIZE] = {0, 0, 0, 0};
            size_t len = strnlen(a->name, TABLE_IDX_NAMESIZE);
            memcpy(name, a->name, len);
            if (!PLAT_ReplaceWrite(&g_out, &TABLE_IDX_SECTION, 1) || !WriteLe32(&g_out, TABLE_IDX_NAMESIZE) ||
                !PLAT_ReplaceWrite(&g_out, name, TABLE_IDX_NAMESIZE))
                return 0;
            // A block's save numbers go out together.
            unsigned char out[4 * IDXSORT_BLOCK_IDS];
            const IDXSORT* x = a->sortidx;
            for (int32_t b = 0; b < x->count; b++) {
                const int32_t* blk = x->blocks[b];
                size_t used = 0;
                for (int32_t j = 1; j <= blk[0] && j <= IDXSORT_BLOCK_IDS; j++) {
                    const int32_t sn = save_no[size_t(blk[j])];
                    if (sn < 0) continue;
                    TABLE_PutLe32(out + used, sn);
                    used += 4;
                }
                if (used > 0 && !PLAT_ReplaceWrite(&g_out, out, used)) return 0;
            }
            return 1;
        });
    }
    if (!ok || !PLAT_ReplaceFinish(&g_out)) {
        const int err = errno;
        PLAT_ReplaceAbandon(&g_out);
        CannotCreate("Index-file", path, err);
        return 0;
    }
    return 1;
}

}  // namespace

int DIR_Exists(const char* path) { return PLAT_WhatIsAt(path, PLAT_LINK_FOLLOWED).kind == PLAT_ENTRY_DIR; }

int FILE_Exists(const char* path) { return PLAT_WhatIsAt(path, PLAT_LINK_FOLLOWED).kind == PLAT_ENTRY_FILE; }

int DB_DirState(const DATABASE* db, char* dir, size_t size, bool report_absent) {
    if (!TABLE_DbDir(db, dir, size)) return 0;
    // The directory itself: a link in its place is not followed (dbtrust.h).
    const PlatEntry at = PLAT_WhatIsAt(dir, PLAT_LINK_ITSELF);
    if (at.kind == PLAT_ENTRY_DIR) return 1;
    const int err = at.kind == PLAT_ENTRY_ABSENT ? ENOENT : at.kind == PLAT_ENTRY_FAILED ? at.err : ENOTDIR;
    if (err == ENOENT && !report_absent) return 0;
    MSG_Print("(TARVEL) Database-directory '%s' could not be read!\n", dir);
    MSG_PrintReason(err);
    errno = err;
    return err == ENOENT ? 0 : -1;
}

int TABLE_WriteTemps(DATABASE* db, TABLE* t, SAVEPLAN* plan) {
    if (t->is_static != '1' || t->loaded != '1') return 1;
    char dir[DB_PATHSIZE];
    if (DB_DirState(db, dir, sizeof dir, true) != 1) return 0;
    STORE* store = &t->store;
    if (store->row_size < 0) return 1;

    char dat[DB_PATHSIZE], idx[DB_PATHSIZE];
    errno = ENAMETOOLONG;  // the reason when a path cannot be built
    if (!TABLE_FilePath(db, t, ".dat", dat, sizeof dat) || !TABLE_FilePath(db, t, ".idx", idx, sizeof idx) ||
        !PLAT_ReplaceOpen(&g_out, dat)) {
        CannotCreate("Data-file", dat, errno);
        return 0;
    }
    // The committed image, or the one the open transaction of plan->image sees.
    const bool txn = plan->image > db->timestamp;
    const int32_t ts = txn ? plan->image : db->timestamp;
    int32_t count = 0;
    bool dirty = false;
    int ok = PLAT_ReplaceWrite(&g_out, TABLE_FILE_HEADER, 2) && WriteLe32(&g_out, store->row_size) &&
             WriteRows(&g_out, store, ts, txn, &count, &dirty) && PLAT_ReplaceFinish(&g_out);
    if (!ok) {
        const int err = errno;
        PLAT_ReplaceAbandon(&g_out);
        CannotCreate("Data-file", dat, err);
        return 0;
    }
    char leaf[DB_NAMESIZE + 8];
    snprintf(leaf, sizeof leaf, "%s.dat", t->name);
    SAVE_PlanRename(plan, leaf);
    snprintf(leaf, sizeof leaf, "%s.idx", t->name);
    // An index file never stays beside a data file it was not written for.
    // Uncommitted changes sit in the indexes, so their order would not fit
    // the committed rows: the next load rebuilds the indexes instead.
    if (!dirty) plan->whole.push_back(t);
    if (!HasIndexedAttrib(t) || dirty) {
        SAVE_PlanRemove(plan, leaf);
        return 1;
    }
    if (!WriteIndexTemp(idx, t, ts, txn, count)) return 0;  // the caller takes back the data temporary
    SAVE_PlanRename(plan, leaf);
    return 1;
}

int TABLE_SaveData(DATABASE* db, TABLE* t) { return SAVE_Step(db, t, 0); }

int DB_SaveTables(DATABASE* db) { return SAVE_Step(db, nullptr, 0); }

int DB_SaveAll(void) {
    int ok = 1;
    // Later databases are saved even when one fails; each database's tables
    // and log change together or not at all. Only the databases this process
    // owns are its to save: another process's files and log are left alone
    // (this process changed nothing of them). A database of its own that is
    // not saved is never passed over in silence: one whose replay was cut
    // short keeps its log and files as they are, and says so.
    for (int i = 0; i < DB_DbCount; i++) {
        DATABASE* db = DB_Get(i);
        if (!DBLOCK_Holds(db->name)) continue;
        if (db->replaying == '1') {
            MSG_Print("(TARVEL) Database '%s' not saved: its redo-log was being replayed (the log is kept)\n",
                      db->name);
            ok = 0;
            continue;
        }
        if (!SAVE_Step(db, nullptr, 1)) {
            MSG_Print("(TARVEL) Database '%s' could not be saved\n", db->name);
            ok = 0;
        }
    }
    return ok;
}

// The exit paths save through this hook.
[[maybe_unused]] static const bool g_hooked = (DB_SaveAllHook = DB_SaveAll, true);
