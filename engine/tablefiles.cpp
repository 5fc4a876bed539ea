// Saving and loading static tables' data and index files, and the saves of
// one database and of all databases (the exit paths' save).
#include "engine/tablefiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/exits.h"
#include "engine/idxsort.h"
#include "engine/savestep.h"
#include "engine/uidx.h"
#include "foundation/platform.h"

namespace {

// One file replaced at a time; static because its buffer is large and the
// save also runs from the exit paths, where the stack may be small.
PlatReplaceFile g_out;

const char kHeader[2] = {'#', '#'};
const char kSection = '#';

void PutLe32(unsigned char* p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<unsigned char>(u);
    p[1] = static_cast<unsigned char>(u >> 8);
    p[2] = static_cast<unsigned char>(u >> 16);
    p[3] = static_cast<unsigned char>(u >> 24);
}

int32_t GetLe32(const unsigned char* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                uint32_t(p[3]) << 24);
}

int WriteLe32(PlatReplaceFile* f, int32_t v) {
    unsigned char b[4];
    PutLe32(b, v);
    return PLAT_ReplaceWrite(f, b, 4);
}

int ReadLe32(FILE* f, int32_t* v) {
    unsigned char b[4];
    if (fread(b, 1, 4, f) != 4) return 0;
    *v = GetLe32(b);
    return 1;
}

int DbDir(const DATABASE* db, char* out, size_t size) {
    return PLAT_DataPath(out, size, PLAT_PATH_DBDIR, SysName, db->name, nullptr);
}

// "<db dir>/<table><ext>"; 0 when it cannot be built.
int TablePath(const DATABASE* db, const TABLE* t, const char* ext, char* out, size_t size) {
    char leaf[DB_NAMESIZE + 8];
    snprintf(leaf, sizeof leaf, "%s%s", t->name, ext);
    return PLAT_DataPath(out, size, PLAT_PATH_FILE, SysName, db->name, leaf);
}

// The table's attributes in list order, calling fn for each one that has an
// ordinary index; stops when fn gives 0.
template <typename Fn>
int ForIndexedAttribs(TABLE* t, Fn fn) {
    for (int32_t i = 0; i < t->attribs.count; i++) {
        IDXARRAY_ENTRY* e = IDXARRAY_Get(&t->attribs, i);
        if (e == nullptr) continue;
        ATTRIB* a = static_cast<ATTRIB*>(e->data);
        if (a->index_count > 0 && a->sortidx != nullptr && !fn(a)) return 0;
    }
    return 1;
}

bool HasIndexedAttrib(TABLE* t) {
    return !ForIndexedAttribs(t, [](ATTRIB*) { return 0; });
}

// ---- saving -------------------------------------------------------------------

// Writes the rows committed at ts into the open file, numbering them; sets
// *dirty when the table holds changes of an open transaction.
int WriteRows(PlatReplaceFile* f, STORE* store, int32_t ts, int32_t* count, bool* dirty) {
    const size_t size = store->row_size > 0 ? size_t(store->row_size) : 0;
    int32_t n = 0;
    for (int32_t id = store->head; id != -1; id = store->slots[id].next) {
        ROWSLOT* s = &store->slots[id];
        if (s->after != -1 || s->delete_ts != -1 || s->insert_ts > ts || s->update_ts > ts) *dirty = true;
        if (s->insert_ts > ts) continue;                         // inserted by the open transaction
        if (s->delete_ts != -1 && s->delete_ts <= ts) continue;  // deleted and committed
        // The chain slot holds the committed bytes; an after-version is not yet committed.
        s->save_no = n++;
        if (size > 0 && !PLAT_ReplaceWrite(f, s->data, size)) return 0;
    }
    *count = n;
    return 1;
}

// Writes and syncs "<path>.tmp" with the table's index sections; 0 after a
// message, the temporary removed.
int WriteIndexTemp(const char* path, TABLE* t, int32_t count) {
    if (!PLAT_ReplaceOpen(&g_out, path)) {
        MSG_Print("(TARVEL) Index-file '%s' could not be created!\n", path);
        return 0;
    }
    STORE* store = &t->store;
    int ok = PLAT_ReplaceWrite(&g_out, kHeader, 2) && WriteLe32(&g_out, count);
    if (ok) {
        ok = ForIndexedAttribs(t, [&](ATTRIB* a) {
            char name[TABLE_IDX_NAMESIZE] = {0, 0, 0, 0};
            size_t len = strnlen(a->name, TABLE_IDX_NAMESIZE);
            memcpy(name, a->name, len);
            if (!PLAT_ReplaceWrite(&g_out, &kSection, 1) || !WriteLe32(&g_out, TABLE_IDX_NAMESIZE) ||
                !PLAT_ReplaceWrite(&g_out, name, TABLE_IDX_NAMESIZE))
                return 0;
            const IDXSORT* x = a->sortidx;
            for (int32_t b = 0; b < x->count; b++) {
                const int32_t* blk = x->blocks[b];
                for (int32_t j = 1; j <= blk[0]; j++) {
                    int32_t sn = store->slots[blk[j]].save_no;
                    if (sn >= 0 && !WriteLe32(&g_out, sn)) return 0;
                }
            }
            return 1;
        });
    }
    if (!ok || !PLAT_ReplaceFinish(&g_out)) {
        PLAT_ReplaceAbandon(&g_out);
        MSG_Print("(TARVEL) Index-file '%s' could not be created!\n", path);
        return 0;
    }
    return 1;
}

// ---- loading ------------------------------------------------------------------

// Gives back every row loaded so far and empties the indexes: a failed load
// leaves the store as empty as it came.
void UnloadRows(TABLE* t) {
    STORE* store = &t->store;
    while (store->head != -1) STORE_FreeRow(store, store->head);
    UIDX_Clear(store);
    ForIndexedAttribs(t, [](ATTRIB* a) {
        IDXSORT_Clear(a->sortidx);
        return 1;
    });
}

// Appends a full block of ids to an index being filled from a file.
void AppendBlock(IDXSORT* x, int32_t* block) {
    if (x->count >= x->capacity) {
        int32_t cap = x->capacity + IDXSORT_GROW_BLOCKS;
        x->blocks = static_cast<int32_t**>(MEM_Realloc(x->blocks, size_t(cap) * sizeof(int32_t*)));
        x->capacity = cap;
    }
    x->blocks[x->count++] = block;
}

// Fills one attribute's index from its section: n row positions, each
// turned into the row id it was loaded into. 0 after a warning.
int ReadSection(FILE* f, const char* path, ATTRIB* a, const std::vector<int32_t>& ids,
                std::vector<unsigned char>* seen) {
    char c = 0;
    if (fread(&c, 1, 1, f) != 1 || c != kSection) {
        MSG_Print("(TARVEL) Warning: Index-file '%s' unexpected end of file (#-header missing)!\n", path);
        return 0;
    }
    int32_t len = 0;
    if (!ReadLe32(f, &len)) {
        MSG_Print("(TARVEL) Warning: Index-file '%s' unexpected end of file (name-size missing)!\n", path);
        return 0;
    }
    if (len < 0 || len >= TABLE_IDX_MAXNAMESIZE) {
        MSG_Print("(TARVEL) Warning: Index-file '%s' invalid name-size (%d)!\n", path, len);
        return 0;
    }
    char name[TABLE_IDX_MAXNAMESIZE + 1];
    if (fread(name, 1, size_t(len), f) != size_t(len)) return 0;
    name[len] = '\0';
    if (strncmp(name, a->name, size_t(len)) != 0) {
        MSG_Print("(TARVEL) Warning: Index-file '%s' index for attrib '%s' expected (found '%s')!\n", path,
                  a->name, name);
        return 0;
    }
    IDXSORT* x = a->sortidx;
    IDXSORT_Clear(x);
    const int32_t n = static_cast<int32_t>(ids.size());
    seen->assign(size_t(n), 0);
    unsigned char raw[TABLE_LOAD_BLOCK_IDS * 4];
    for (int32_t done = 0; done < n;) {
        int32_t take = n - done < TABLE_LOAD_BLOCK_IDS ? n - done : TABLE_LOAD_BLOCK_IDS;
        if (fread(raw, 4, size_t(take), f) != size_t(take)) {
            MSG_Print("(TARVEL) Warning: Index-file '%s' unexpected end of file reading index '%s'!\n", path,
                      a->name);
            return 0;
        }
        int32_t* block = IDXSORT_NewBlock();
        for (int32_t k = 0; k < take; k++) {
            int32_t sn = GetLe32(raw + 4 * k);
            if (sn < 0 || sn >= n || (*seen)[size_t(sn)]) {
                IDXSORT_FreeBlock(block);
                MSG_Print("(TARVEL) Warning: Index-file '%s' invalid row number in index '%s'!\n", path,
                          a->name);
                return 0;
            }
            (*seen)[size_t(sn)] = 1;
            block[k + 1] = ids[size_t(sn)];
        }
        block[0] = take;
        AppendBlock(x, block);
        done += take;
    }
    // Every search relies on the order; a file that breaks it is rebuilt.
    if (!IDXSORT_InOrder(x)) {
        MSG_Print("(TARVEL) Warning: Index-file '%s' index '%s' is not in key order!\n", path, a->name);
        return 0;
    }
    return 1;
}

// Reads the index file into the attribute indexes; 0 when it is missing or
// does not fit the rows loaded (the caller then rebuilds).
int ReadIndexFile(const DATABASE* db, TABLE* t, const std::vector<int32_t>& ids) {
    char path[DB_PATHSIZE];
    if (!TablePath(db, t, ".idx", path, sizeof path)) return 0;
    FILE* f = PLAT_IsFile(path) ? fopen(path, "rb") : nullptr;
    if (f == nullptr) return 0;
    char hdr[2];
    int32_t n = 0;
    int ok = 0;
    if (fread(hdr, 1, 2, f) != 2 || memcmp(hdr, kHeader, 2) != 0) {
        MSG_Print("(TARVEL) Warning: Index-file '%s' unexpected end of file (##-header missing)!\n", path);
    } else if (!ReadLe32(f, &n)) {
        MSG_Print("(TARVEL) Warning: Index-file '%s' unexpected end of file (row-size missing)!\n", path);
    } else if (n < 0 || size_t(n) != ids.size()) {
        MSG_Print("(TARVEL) Warning: Index-file '%s' does not fit its data file!\n", path);
    } else {
        std::vector<unsigned char> seen;
        ok = ForIndexedAttribs(t, [&](ATTRIB* a) { return ReadSection(f, path, a, ids, &seen); });
    }
    fclose(f);
    return ok;
}

}  // namespace

int DIR_Exists(const char* path) { return PLAT_IsDir(path); }

int FILE_Exists(const char* path) { return PLAT_IsFile(path); }

int TABLE_WriteTemps(DATABASE* db, TABLE* t, SAVEPLAN* plan) {
    if (t->is_static != '1' || t->loaded != '1') return 1;
    char dir[DB_PATHSIZE];
    if (!DbDir(db, dir, sizeof dir) || !PLAT_IsDir(dir)) return 0;
    STORE* store = &t->store;
    if (store->row_size < 0) return 1;

    char dat[DB_PATHSIZE], idx[DB_PATHSIZE];
    if (!TablePath(db, t, ".dat", dat, sizeof dat) || !TablePath(db, t, ".idx", idx, sizeof idx) ||
        !PLAT_ReplaceOpen(&g_out, dat)) {
        MSG_Print("(TARVEL) Data-file '%s' could not be created!\n", dat);
        return 0;
    }
    STORE_ClearSaveNumbers(store);
    int32_t count = 0;
    bool dirty = false;
    int ok = PLAT_ReplaceWrite(&g_out, kHeader, 2) && WriteLe32(&g_out, store->row_size) &&
             WriteRows(&g_out, store, db->timestamp, &count, &dirty) && PLAT_ReplaceFinish(&g_out);
    if (!ok) {
        PLAT_ReplaceAbandon(&g_out);
        MSG_Print("(TARVEL) Data-file '%s' could not be created!\n", dat);
        return 0;
    }
    char leaf[DB_NAMESIZE + 8];
    snprintf(leaf, sizeof leaf, "%s.dat", t->name);
    SAVE_PlanRename(plan, leaf);
    snprintf(leaf, sizeof leaf, "%s.idx", t->name);
    // An index file never stays beside a data file it was not written for.
    // Uncommitted changes sit in the indexes, so their order would not fit
    // the committed rows: the next load rebuilds the indexes instead.
    if (!HasIndexedAttrib(t) || dirty) {
        SAVE_PlanRemove(plan, leaf);
        return 1;
    }
    if (!WriteIndexTemp(idx, t, count)) return 0;  // the caller takes back the data temporary
    SAVE_PlanRename(plan, leaf);
    return 1;
}

int TABLE_SaveData(DATABASE* db, TABLE* t) { return SAVE_Step(db, t, 0); }

int TABLE_LoadData(DATABASE* db, TABLE* t) {
    if (t->is_static != '1') return 1;
    char dir[DB_PATHSIZE];
    if (!DbDir(db, dir, sizeof dir) || !PLAT_IsDir(dir)) return 0;
    STORE* store = &t->store;
    if (store->row_size < 0) return 1;

    char path[DB_PATHSIZE];
    if (!TablePath(db, t, ".dat", path, sizeof path)) return 0;
    if (PLAT_EntryKind(path) == PLAT_ENTRY_NONE) {
        MSG_Print("(TARVEL) Warning: Data-file '%s' could not be opened!\n", path);
        return 1;  // never saved yet: the table starts empty
    }
    FILE* f = PLAT_IsFile(path) ? fopen(path, "rb") : nullptr;
    if (f == nullptr) {
        // It exists but cannot be read: loading it empty would let the next
        // save overwrite its rows with nothing.
        MSG_Print("(TARVEL) Warning: Data-file '%s' could not be opened!\n", path);
        return 0;
    }
    static char iobuf[1 << 16];
    setvbuf(f, iobuf, _IOFBF, sizeof iobuf);

    char hdr[2];
    bool framed = fread(hdr, 1, 2, f) == 2 && memcmp(hdr, kHeader, 2) == 0;
    if (framed) {
        int32_t size = 0;
        if (!ReadLe32(f, &size)) {
            MSG_Print("(TARVEL) Warning: Data-file '%s' unexpected end of file (row-size missing)!\n", path);
            fclose(f);
            return 0;
        }
        if (size != store->row_size) {
            MSG_Print("(TARVEL) Warning: Data-file '%s' different row size for table '%s'!\n", path, t->name);
            fclose(f);
            return 0;
        }
    } else if (fseek(f, 0, SEEK_SET) != 0) {
        MSG_Print("(TARVEL) Warning: Data-file '%s' could not be opened!\n", path);
        fclose(f);
        return 0;
    }

    // Row k of the file goes into ids[k]; index files name rows by k.
    std::vector<int32_t> ids;
    const size_t size = size_t(store->row_size);
    while (size > 0) {
        ROWSLOT* s = STORE_NewRow(store, db->timestamp);
        if (fread(s->data, size, 1, f) != 1) {
            STORE_FreeRow(store, s->row_id);
            break;
        }
        ids.push_back(s->row_id);
        if (!UIDX_AddRow(store, s)) UIDX_Rebuild(store, db->timestamp);
        if (!framed) Insert_RowAttribIdxs(t, &store->slots[ids.back()], nullptr, 0);
    }
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) {
        MSG_Print("(TARVEL) Warning: Data-file '%s' could not be opened!\n", path);
        UnloadRows(t);
        return 0;
    }
    if (framed && !ReadIndexFile(db, t, ids)) {
        ForIndexedAttribs(t, [&](ATTRIB* a) {
            IDXSORT_Build(a->sortidx, db->timestamp);
            return 1;
        });
    }
    return 1;
}

int DB_SaveTables(DATABASE* db) { return SAVE_Step(db, nullptr, 0); }

int DB_SaveAll(void) {
    int ok = 1;
    // Later databases are saved even when one fails; each database's tables
    // and log change together or not at all.
    for (int i = 0; i < DB_DbCount; i++)
        if (!SAVE_Step(DB_Get(i), nullptr, 1)) ok = 0;
    return ok;
}

// The exit paths save through this hook.
[[maybe_unused]] static const bool g_hooked = (DB_SaveAllHook = DB_SaveAll, true);
