// Loading a static table's data and index files into its empty store
// (CONNECT and SET DATABASE load each table once per process).
//
// The data file is read in large blocks into slots and row buffers reserved
// for all its rows at once, and the unique hashes are sized for them up
// front. Every row is checked against the table before it is taken: a
// CHARACTER value must end within its attribute and a BINARY length must lie
// within its attribute. A row that fails, or a
// file that ends inside a row, makes the file damaged: its sound rows are
// loaded, what is wrong is reported with the file's name, and a copy of the
// file is kept beside it as "<table>.dat.damaged" before the table can be
// saved over it. Rows that repeat a unique key are no damage (INSERT LOAD
// stores them without the duplicate check, and a save writes them): they
// load like every other row, the store records that its unique indexes hold
// equal keys, and the indexes take the rows in the order a load row by row
// gives. The attribute indexes come from the index file when it fits the
// rows and is in key order, else each is built once by a sort.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/codes.h"
#include "engine/files/tablefiles.h"
#include "engine/files/tablefiles_internal.h"
#include "engine/store/idxsort.h"
#include "engine/store/uidx.h"
#include "foundation/platform.h"

namespace {

constexpr size_t kReadBlock = size_t{1} << 20;  // bytes read from a data file at a time
constexpr size_t kViewBytes = size_t{1} << 20;  // rows of this many bytes or more are copied out of a view
constexpr int kNamedRows = 10;                  // damaged rows named one by one; the rest are counted
constexpr int kKeepNames = 100;                 // "<file>.damaged", ".damaged.2", ... tried
// Rows a run takes at most. The rows of a run are checked before the first
// of them is entered, so a row with something wrong costs the checks of
// the rows after it in its run again; runs shrink after such a row and
// grow back while none comes.
constexpr int32_t kRunRows = 256;
// Row ids are int32. (The margin left room for the store's growth by fixed
// steps once; a file of more rows than this is still refused, as before.)
constexpr int64_t kMaxRows = INT32_MAX - 20000;

// The copy of a damaged data file; static for its large buffer.
PlatReplaceFile g_keep;

// Gives back every row loaded so far and empties the indexes: a failed load
// leaves the store as empty as it came.
void UnloadRows(TABLE* t) {
    STORE* store = &t->store;
    while (store->head != -1) STORE_FreeRow(store, store->head);
    store->equal_keys = 0;
    UIDX_Clear(store);
    TABLE_ForIndexedAttribs(t, [](ATTRIB* a) {
        IDXSORT_Clear(a->sortidx);
        return 1;
    });
}

// What is wrong with a data file, reported as it is found.
struct Damage {
    const char* path;
    int32_t rows = 0;  // rows not loaded
    int64_t tail = 0;  // bytes after the last whole row (less than a row)

    // MSG_Print formats int32 values only: texts are made here.
    void Row(int64_t pos, const char* what, ...) __attribute__((format(printf, 3, 4))) {
        if (rows++ >= kNamedRows) return;
        char text[512];
        va_list ap;
        va_start(ap, what);
        vsnprintf(text, sizeof text, what, ap);
        va_end(ap);
        MSG_Print("(TARVEL) Warning: Data-file '%s' row %d: %s (row not loaded)!\n", path,
                  static_cast<int32_t>(pos + 1), text);
    }
    bool Any() const { return rows > 0 || tail > 0; }
};

// The row id of each file position: position k is row k as long as every
// row went into the fresh store in turn; a list is made only once one did not.
struct RowIds {
    int64_t count = 0;          // positions seen
    bool plain = true;          // position k is row id k
    std::vector<int32_t> list;  // otherwise: the row id or -1 per position

    void Add(int32_t id) {
        if (plain && id == count) {
            count++;
            return;
        }
        AddListed(id);
    }
    // The n row ids from first on, for the next n positions.
    void AddRun(int32_t first, int32_t n) {
        if (plain && first == count) {
            count += n;
            return;
        }
        for (int32_t i = 0; i < n; i++) AddListed(first + i);
    }
    int32_t At(int64_t k) const { return plain ? static_cast<int32_t>(k) : list[size_t(k)]; }

   private:
    void AddListed(int32_t id) {
        if (plain) {
            list.resize(size_t(count));
            for (int64_t k = 0; k < count; k++) list[size_t(k)] = static_cast<int32_t>(k);
            plain = false;
        }
        list.push_back(id);
        count++;
    }
};

// An attribute whose bytes can break their own structure, as far as it lies
// within the row: the definition reader keeps attributes inside the row,
// and a value is never read past it in any case.
struct Checked {
    const ATTRIB* a;
    int32_t offset;
    int32_t size;  // bytes of it within the row, 1 or more
    bool text;     // CHARACTER, else BINARY
};

std::vector<Checked> CheckedAttribs(TABLE* t) {
    std::vector<Checked> out;
    for (int32_t i = 0; i < t->attribs.count; i++) {
        IDXARRAY_ENTRY* e = IDXARRAY_Get(&t->attribs, i);
        if (e == nullptr) continue;
        const ATTRIB* a = static_cast<const ATTRIB*>(e->data);
        if (a->type != DBTK_CHARACTER && a->type != DBTK_BINARY) continue;
        const int32_t size = std::min(a->offset + a->size, t->store.row_size) - a->offset;
        if (size > 0) out.push_back(Checked{a, a->offset, size, a->type == DBTK_CHARACTER});
    }
    return out;
}

// 1 when every checked value of the row lies within its attribute; else 0
// after naming the first one that does not (to damage, unless that is null).
inline bool SoundRow(const std::vector<Checked>& checked, const char* row, int64_t pos, Damage* damage) {
    for (const Checked& c : checked) {
        const char* v = row + c.offset;
        const ATTRIB* a = c.a;
        if (c.text) {
            // Stored texts are padded to their size, their NUL last.
            if (v[c.size - 1] != '\0' && memchr(v, '\0', static_cast<size_t>(c.size)) == nullptr) {
                if (damage != nullptr)
                    damage->Row(pos, "value of '%s' does not end within its %d bytes", a->name, a->size);
                return false;
            }
        } else {
            int16_t len = -1;
            if (c.size >= 2) memcpy(&len, v, 2);
            if (len < 0 || len > c.size - 2) {
                if (damage != nullptr)
                    damage->Row(pos, "length %d of '%s' lies outside its %d bytes", len, a->name,
                                a->size - 2);
                return false;
            }
        }
    }
    return true;
}

// The data file could not be opened or read, and why (err).
void CannotOpen(const char* path, int err) {
    MSG_Print("(TARVEL) Warning: Data-file '%s' could not be opened!\n", path);
    MSG_PrintReason(err);
}

// ---- keeping a damaged file ----------------------------------------------------------

// 1 when the two files hold the same bytes, 0 when not, -1 (errno set)
// when either cannot be read.
int SameBytes(const char* a, const char* b) {
    static PlatReadFile fa, fb;
    fb.fd = -1;
    int same = PLAT_ReadOpen(&fa, a) && PLAT_ReadOpen(&fb, b) ? 1 : -1;
    static unsigned char ba[1 << 16], bb[1 << 16];
    while (same == 1) {
        size_t na = PLAT_Read(&fa, ba, sizeof ba);
        size_t nb = PLAT_Read(&fb, bb, sizeof bb);
        if (fa.err != 0 || fb.err != 0) {
            errno = fa.err != 0 ? fa.err : fb.err;
            same = -1;
        } else if (na != nb || memcmp(ba, bb, na) != 0) {
            same = 0;
        }
        if (na == 0) break;
    }
    const int err = errno;
    PLAT_ReadClose(&fa);
    PLAT_ReadClose(&fb);
    errno = err;
    return same;
}

// Copies the file to `to` as a whole (through a synced temporary); false
// with errno set when that fails. Only a regular file is copied, never
// through a link, and the copy is for its owner alone: 0600 at most, never
// wider than the file (it may lie where others can read).
bool CopyFile(const char* from, const char* to) {
    static PlatReadFile in;
    if (!PLAT_ReadOpen(&in, from)) return false;
    bool ok = PLAT_ReplaceOpen(&g_keep, to, int(in.mode & 0600)) != 0;
    static unsigned char buf[1 << 16];
    while (ok) {
        size_t n = PLAT_Read(&in, buf, sizeof buf);
        if (n == 0) {
            ok = in.err == 0;
            if (!ok) errno = in.err;
            break;
        }
        ok = PLAT_ReplaceWrite(&g_keep, buf, n) != 0;
    }
    const int err = errno;
    PLAT_ReadClose(&in);
    if (ok) return PLAT_ReplaceCommit(&g_keep) != 0;
    PLAT_ReplaceAbandon(&g_keep);
    errno = err;
    return false;
}

// Keeps a copy of the damaged file under the first free name (or one that
// holds the same bytes already, from an earlier start); its name goes to
// kept. false after a message saying why when no copy can be kept.
bool KeepDamaged(const char* path, char* kept, size_t size) {
    errno = EEXIST;  // every name taken
    for (int i = 1; i <= kKeepNames; i++) {
        if (i == 1)
            snprintf(kept, size, "%s.damaged", path);
        else
            snprintf(kept, size, "%s.damaged.%d", path, i);
        const PlatEntry at = PLAT_WhatIsAt(kept, PLAT_LINK_ITSELF);
        if (at.kind == PLAT_ENTRY_ABSENT || at.kind == PLAT_ENTRY_FAILED) {
            // Only a name that is not there is free; one that cannot be
            // examined may hold an earlier copy.
            if (at.kind == PLAT_ENTRY_ABSENT && CopyFile(path, kept)) return true;
            if (at.kind == PLAT_ENTRY_FAILED) errno = at.err;
            break;
        }
        const int same = at.kind == PLAT_ENTRY_FILE ? SameBytes(path, kept) : 0;
        if (same == 1) return true;
        if (same < 0) break;
    }
    const int err = errno;
    MSG_Print("(TARVEL) Warning: Data-file '%s' is damaged and could not be kept as '%s.damaged'!\n", path,
              path);
    MSG_PrintReason(err);
    return false;
}

// ---- the index file ---------------------------------------------------------------------

bool ReadExactly(PlatReadFile* f, void* out, size_t n) { return PLAT_Read(f, out, n) == n; }

// Fills one attribute's index from its section: n row positions, each
// turned into the row id it was loaded into. 0 after a warning.
int ReadSection(PlatReadFile* f, const char* path, ATTRIB* a, const RowIds& ids, std::vector<bool>* seen) {
    // "#" and the name's length in one read.
    unsigned char head[5];
    const size_t got = PLAT_Read(f, head, sizeof head);
    // (A read that failed is no end of the file: the caller reports it.)
    if (f->err != 0) return 0;
    if (got < 1 || head[0] != TABLE_IDX_SECTION) {
        MSG_Print("(TARVEL) Warning: Index-file '%s' unexpected end of file (#-header missing)!\n", path);
        return 0;
    }
    if (got < sizeof head) {
        MSG_Print("(TARVEL) Warning: Index-file '%s' unexpected end of file (name-size missing)!\n", path);
        return 0;
    }
    const int32_t len = TABLE_GetLe32(head + 1);
    if (len < 0 || len >= TABLE_IDX_MAXNAMESIZE) {
        MSG_Print("(TARVEL) Warning: Index-file '%s' invalid name-size (%d)!\n", path, len);
        return 0;
    }
    char name[TABLE_IDX_MAXNAMESIZE + 1];
    if (!ReadExactly(f, name, size_t(len))) return 0;
    name[len] = '\0';
    if (strncmp(name, a->name, size_t(len)) != 0) {
        MSG_Print("(TARVEL) Warning: Index-file '%s' index for attrib '%s' expected (found '%s')!\n", path,
                  a->name, name);
        return 0;
    }
    // The count is the data file's: what is read is bounded by its rows. The
    // positions are read straight into the index's blocks and turned into
    // row ids there.
    const int64_t n = ids.count;
    IDXSORT* x = a->sortidx;
    IDXSORT_Clear(x);
    IDXSORT_Reserve(x, static_cast<int32_t>((n + TABLE_LOAD_BLOCK_IDS - 1) / TABLE_LOAD_BLOCK_IDS));
    seen->assign(size_t(n), false);
    for (int64_t done = 0; done < n;) {
        const int32_t take = static_cast<int32_t>(std::min<int64_t>(n - done, TABLE_LOAD_BLOCK_IDS));
        int32_t* block = IDXSORT_NewBlockFor(take);
        IDXSORT_AppendBlock(x, block);  // freed with the index whatever happens next
        if (!ReadExactly(f, block + 1, size_t(take) * 4)) {
            if (f->err != 0) return 0;
            MSG_Print("(TARVEL) Warning: Index-file '%s' unexpected end of file reading index '%s'!\n", path,
                      a->name);
            return 0;
        }
        for (int32_t k = 1; k <= take; k++) {
            const int32_t sn = TABLE_GetLe32(reinterpret_cast<const unsigned char*>(block + k));
            if (sn < 0 || sn >= n || (*seen)[size_t(sn)]) {
                MSG_Print("(TARVEL) Warning: Index-file '%s' invalid row number in index '%s'!\n", path,
                          a->name);
                return 0;
            }
            (*seen)[size_t(sn)] = true;
            block[k] = ids.At(sn);
        }
        block[0] = take;
        done += take;
    }
    // Every search relies on the order; a file that breaks it is rebuilt.
    if (!IDXSORT_TakeFilled(a->sortidx)) {
        MSG_Print("(TARVEL) Warning: Index-file '%s' index '%s' is not in key order!\n", path, a->name);
        return 0;
    }
    return 1;
}

// The index file could not be examined, opened or read, and why (err).
int IndexFileFailed(const char* path, int err) {
    MSG_Print("(TARVEL) Warning: Index-file '%s' could not be read!\n", path);
    MSG_PrintReason(err);
    return -1;
}

// Reads the index file into the attribute indexes: 1 done; 0 when it does
// not exist (or is no file) or does not fit the rows loaded, and the indexes
// are to be rebuilt (ids: the row id of each file position); -1 after a
// message when it exists but cannot be read (a failure of the system says
// nothing about the file: the load fails rather than guess).
int ReadIndexFile(const DATABASE* db, TABLE* t, const RowIds& ids) {
    char path[DB_PATHSIZE];
    if (!TABLE_FilePath(db, t, ".idx", path, sizeof path)) return 0;
    // (Static: the record holds the path, and the loader's stack stays small.)
    static PlatReadFile f;
    // Missing: rebuilt. Anything but a regular file there is not opened.
    const PlatEntry at = PLAT_WhatIsAt(path, PLAT_LINK_ITSELF);
    if (at.kind == PLAT_ENTRY_ABSENT) return 0;
    if (at.kind != PLAT_ENTRY_FILE) return IndexFileFailed(path, PLAT_NotAFileReason(&at));
    if (!PLAT_ReadOpen(&f, path)) return IndexFileFailed(path, errno);
    // Sections are read a block at a time straight into the blocks.
    // "##" and the count of rows in one read.
    unsigned char hdr[6];
    const size_t got = PLAT_Read(&f, hdr, sizeof hdr);
    const int32_t n = got == sizeof hdr ? TABLE_GetLe32(hdr + 2) : 0;
    int ok = 0;
    if (f.err != 0) {
        // reported below
    } else if (got < 2 || memcmp(hdr, TABLE_FILE_HEADER, 2) != 0) {
        MSG_Print("(TARVEL) Warning: Index-file '%s' unexpected end of file (##-header missing)!\n", path);
    } else if (got < sizeof hdr) {
        MSG_Print("(TARVEL) Warning: Index-file '%s' unexpected end of file (row-size missing)!\n", path);
    } else if (n < 0 || n != ids.count) {
        MSG_Print("(TARVEL) Warning: Index-file '%s' does not fit its data file!\n", path);
    } else {
        std::vector<bool> seen;
        ok = TABLE_ForIndexedAttribs(t, [&](ATTRIB* a) { return ReadSection(&f, path, a, ids, &seen); });
    }
    const int err = f.err;
    PLAT_ReadClose(&f);
    return err != 0 ? IndexFileFailed(path, err) : ok;
}

// ---- the data file ----------------------------------------------------------------------

// Bytes from the current position to the end, -1 when unknown.
int64_t BytesLeft(const PlatReadFile* f) {
    uint64_t end = 0;
    if (!PLAT_ReadSize(f, &end) || end < f->pos || end > uint64_t(INT64_MAX)) return -1;
    return int64_t(end - f->pos);
}

// What the rows of one data file are taken with: the table, the attributes
// each row is checked against, what is wrong so far, and the row id each
// file position went to (ids->count is the position of the next row).
struct Load {
    DATABASE* db;
    TABLE* t;
    std::vector<Checked> checked;
    Damage* damage;
    RowIds* ids;
};

// Takes the next row of the file into the store, unless it is damaged; ids
// gets its row id, or -1.
void TakeRow(const Load& load, const char* row) {
    STORE* store = &load.t->store;
    const int64_t pos = load.ids->count;
    if (!SoundRow(load.checked, row, pos, load.damage)) {
        load.ids->Add(-1);
        return;
    }
    ROWSLOT* s = STORE_NewRowFrom(store, load.db->timestamp, row);
    const int32_t id = STORE_IdOf(store, s);
    int outgrown = 0;
    // Once a repeat is found the rows after it need no search.
    if (store->uindexes.count > 0 && UIDX_AddLoadedRow(store, id, !store->equal_keys, &outgrown))
        store->equal_keys = 1;
    load.ids->Add(id);
    if (outgrown) UIDX_Rebuild(store, load.db->timestamp);
}

// Takes the next count rows of the file, which lie one after the other
// from rows, as TakeRow one by one would. While nothing is wrong with them
// they go in by runs: the rows of a run are checked and put into the
// buffers of the slots they will get (a direct read has mostly put them
// there already), entered into the unique indexes, and then given their
// slots at once. A row with anything wrong goes through TakeRow, which
// reports it; so does a row that repeats a unique key, which TakeRow enters
// without the check. in_store: the rows lie in the store's own buffers (a
// direct read). Once a row was left out, each of those rows moves to a
// buffer before its own, where a row not yet taken may lie: they go one at
// a time.
void TakeRows(const Load& load, const char* rows, int64_t count, bool in_store) {
    STORE* store = &load.t->store;
    const size_t size = size_t(store->row_size);
    int32_t limit = kRunRows;
    int64_t i = 0;
    while (i < count) {
        if (store->free_list == -1) {
            const int32_t first = store->used;
            const bool moved = in_store && STORE_Data(store, first) != rows + i * int64_t(size);
            const int32_t most = moved ? 1 : static_cast<int32_t>(std::min<int64_t>(count - i, limit));
            STORE_MakeRoom(store, most);  // the file may hold more rows than it did when they were reserved
            int32_t run = 0;
            while (run < most) {
                const char* row = rows + (i + run) * int64_t(size);
                if (!SoundRow(load.checked, row, 0, nullptr)) break;
                char* data = STORE_Data(store, first + run);
                if (data != row) memcpy(data, row, size);
                run++;
            }
            int outgrown = 0;
            if (run > 0 && store->uindexes.count > 0) run = UIDX_AddNewRows(store, first, run, &outgrown);
            limit = run == most ? std::min(2 * limit, kRunRows) : std::max(run, 1);
            if (run > 0) {
                STORE_AppendRows(store, load.db->timestamp, run);
                load.ids->AddRun(first, run);
                i += run;
                if (outgrown) UIDX_Rebuild(store, load.db->timestamp);
                continue;
            }
        }
        TakeRow(load, rows + i * int64_t(size));
        i++;
    }
}

// The data file's bytes from where the rows begin: copied out of a view of
// the file (faster for large files) as far as it reaches, else read; once a
// copy fails (the file shrank meanwhile), read from there on, which then
// finds where the file ends.
struct RowSource {
    PlatReadFile* f;
    PlatFileView view{-1, 0};
    size_t at;              // file offset of the next byte
    bool stream_at = true;  // the file's position is `at`

    RowSource(PlatReadFile* file, size_t first, size_t viewed) : f(file), at(first) {
        if (viewed >= kViewBytes) PLAT_ViewOpen(&view, f->fd, first + viewed);
    }
    ~RowSource() { PLAT_ViewClose(&view); }

    size_t Read(void* dst, size_t n) {
        if (view.fd >= 0 && at + n <= view.size) {
            if (PLAT_ViewCopy(&view, at, dst, n)) {
                at += n;
                stream_at = false;
                return n;
            }
            PLAT_ViewClose(&view);
        }
        if (!stream_at && !PLAT_ReadSeek(f, at)) return 0;
        stream_at = true;
        const size_t got = PLAT_Read(f, dst, n);
        at += got;
        return got;
    }
};

// Reads every row after the header; 0 (errno set) on a read error. direct: the first of
// the buffers reserved for the rows expected, or nullptr.
int ReadRows(PlatReadFile* f, const Load& load, char* direct, int64_t expected) {
    const size_t size = size_t(load.t->store.row_size);
    const size_t cap = std::max(size, kReadBlock / size * size);
    RowSource src(f, size_t(f->pos), size_t(expected) * size);
    char* buf = static_cast<char*>(MEM_Malloc(cap));
    size_t have = 0;
    int64_t pos = 0;
    if (direct != nullptr && STORE_RowStride(&load.t->store) == static_cast<int32_t>(size)) {
        // The reserved buffers lie one after the other: the rows are read into
        // them, and a row goes elsewhere only after a row was left out.
        const int64_t per_read = static_cast<int64_t>(cap / size);
        while (pos < expected) {
            const int64_t want = std::min(per_read, expected - pos);
            char* at = direct + pos * static_cast<int64_t>(size);
            const size_t got = src.Read(at, size_t(want) * size);
            const int64_t whole = static_cast<int64_t>(got / size);
            TakeRows(load, at, whole, true);
            pos += whole;
            if (got < size_t(want) * size) {
                have = got - size_t(whole) * size;  // the file ended early: what is left of a row
                memcpy(buf, at + whole * int64_t(size), have);
                break;
            }
        }
    }
    for (;;) {
        size_t got = src.Read(buf + have, cap - have);
        have += got;
        size_t whole = have / size * size;
        TakeRows(load, buf, static_cast<int64_t>(whole / size), false);
        memmove(buf, buf + whole, have - whole);
        have -= whole;
        if (got == 0) break;
    }
    MEM_Free(buf);
    load.damage->tail = static_cast<int64_t>(have);
    if (f->err == 0) return 1;
    errno = f->err;
    return 0;
}

// ---- the steps of a load ----------------------------------------------------------------

// What opening a table's data file found.
enum class DataFile {
    kOpen,    // open for reading
    kEmpty,   // the table loads empty (never saved, or a file of no bytes, kept)
    kFailed,  // the load fails (after a message)
};

// Opens the data file at path into f; *size: its bytes (-1 when unknown).
DataFile OpenDataFile(const char* path, PlatReadFile* f, int64_t* size) {
    const PlatEntry at = PLAT_WhatIsAt(path, PLAT_LINK_ITSELF);
    if (at.kind != PLAT_ENTRY_FILE) {
        // Never saved yet: the table starts empty. Only then: a file that
        // cannot be examined may hold rows, and loading it empty would let
        // the next save write nothing over them. Nothing but a regular file
        // is opened: a link may lead to another user's file, a fifo would
        // hold the load for ever.
        CannotOpen(path, PLAT_NotAFileReason(&at));
        return at.kind == PLAT_ENTRY_ABSENT ? DataFile::kEmpty : DataFile::kFailed;
    }
    if (!PLAT_ReadOpen(f, path)) {
        // It exists but cannot be read: loading it empty would let the next
        // save overwrite its rows with nothing.
        CannotOpen(path, errno);
        return DataFile::kFailed;
    }

    // The writer always writes the header: a file of no bytes at all is what
    // a crash left of one (some file systems leave that), not an empty table.
    *size = BytesLeft(f);
    if (*size == 0) {
        PLAT_ReadClose(f);
        char kept[DB_PATHSIZE + 16];
        if (!KeepDamaged(path, kept, sizeof kept)) return DataFile::kFailed;
        MSG_Print("(TARVEL) Warning: Data-file '%s' is empty (0 bytes); kept as '%s'\n", path, kept);
        return DataFile::kEmpty;
    }
    return DataFile::kOpen;
}

// Reads the header in one read: "##" and the row size, which must be the
// table's (*framed true), or the first row of a file of the older form
// (*framed false), which is then read again from its start. false after a
// message.
bool ReadHeader(PlatReadFile* f, const char* path, const TABLE* t, bool* framed) {
    unsigned char hdr[TABLE_DAT_HEADER_BYTES];
    const size_t got = PLAT_Read(f, hdr, sizeof hdr);
    *framed = got >= 2 && memcmp(hdr, TABLE_FILE_HEADER, 2) == 0;
    if (*framed) {
        if (got < sizeof hdr) {
            MSG_Print("(TARVEL) Warning: Data-file '%s' unexpected end of file (row-size missing)!\n", path);
            return false;
        }
        if (TABLE_GetLe32(hdr + 2) != t->store.row_size) {
            MSG_Print("(TARVEL) Warning: Data-file '%s' different row size for table '%s'!\n", path, t->name);
            return false;
        }
    } else if (!PLAT_ReadSeek(f, 0)) {
        CannotOpen(path, errno);
        return false;
    }
    return true;
}

// Takes every row after the header into the store, reserved for the rows
// the file's size promises; damage and ids as Load says. false after a
// message, the store as empty as it came.
bool LoadRows(DATABASE* db, TABLE* t, PlatReadFile* f, int64_t file_size, bool framed, Damage* damage,
              RowIds* ids) {
    STORE* store = &t->store;
    if (store->row_size == 0) return true;
    const int64_t left = file_size < 0 ? -1 : file_size - (framed ? TABLE_DAT_HEADER_BYTES : 0);
    const int64_t rows = left < 0 ? 0 : left / store->row_size;
    if (rows > kMaxRows) {
        MSG_Print("(TARVEL) Warning: Data-file '%s' holds more rows than a table can!\n", damage->path);
        return false;
    }
    char* direct = STORE_Reserve(store, static_cast<int32_t>(rows));
    UIDX_Reserve(store, rows);
    const Load load{db, t, CheckedAttribs(t), damage, ids};
    if (!ReadRows(f, load, direct, rows)) {
        CannotOpen(damage->path, errno);
        UnloadRows(t);
        return false;
    }
    return true;
}

// Which of the rows that repeat a key a look-up meets first depends on the
// order the unique indexes took them in: the one that entering the rows one
// by one gives.
void EnterRepeatsAsLoaded(STORE* store, const RowIds& ids) {
    std::vector<int32_t> read(size_t(ids.count));
    for (int64_t k = 0; k < ids.count; k++) read[size_t(k)] = ids.At(k);
    UIDX_EnterAsLoaded(store, read.data(), ids.count);
}

// Says what is wrong with the damaged file and keeps its bytes beside it
// before the table, once loaded, may be saved over it. false when no copy
// could be kept (after a message).
bool ReportDamage(const char* path, const Damage& damage, const RowIds& ids) {
    if (damage.tail > 0)
        MSG_Print("(TARVEL) Warning: Data-file '%s' ends inside a row (%d bytes after row %d)!\n", path,
                  static_cast<int32_t>(damage.tail), static_cast<int32_t>(ids.count));
    if (damage.rows > kNamedRows)
        MSG_Print("(TARVEL) Warning: Data-file '%s': %d more damaged rows not loaded!\n", path,
                  damage.rows - kNamedRows);
    char kept[DB_PATHSIZE + 16];
    if (!KeepDamaged(path, kept, sizeof kept)) return false;
    MSG_Print(
        "(TARVEL) Warning: Data-file '%s' is damaged: its %d sound rows are loaded, the file is kept "
        "as '%s'!\n",
        path, static_cast<int32_t>(ids.count) - damage.rows, kept);
    return true;
}

// Fills the attribute indexes: from the index file when it fits the rows
// (only a file of the current form loaded without damage can have one that
// fits), else by a sort of the loaded rows. false when the index file
// exists but cannot be read (after a message).
bool LoadIndexes(DATABASE* db, TABLE* t, const RowIds& ids, bool framed, bool damaged) {
    const int index_file = framed && !damaged ? ReadIndexFile(db, t, ids) : 0;
    if (index_file < 0) return false;
    if (index_file == 0) {
        // Built as inserting the rows one by one did: a rebuild after a load
        // inserted them newest first, the older form of the file as it read
        // them, and each insert goes before the keys equal to its own.
        std::vector<int32_t> loaded;
        loaded.reserve(size_t(ids.count));
        for (int64_t k = 0; k < ids.count; k++)
            if (ids.At(k) >= 0) loaded.push_back(ids.At(k));
        if (!framed) std::reverse(loaded.begin(), loaded.end());
        TABLE_ForIndexedAttribs(t, [&](ATTRIB* a) {
            IDXSORT_BuildFrom(a->sortidx, loaded.data(), static_cast<int32_t>(loaded.size()));
            return 1;
        });
    }
    return true;
}

}  // namespace

int TABLE_LoadData(DATABASE* db, TABLE* t) {
    if (t->is_static != '1') return 1;
    char dir[DB_PATHSIZE];
    if (DB_DirState(db, dir, sizeof dir, true) != 1) return 0;
    STORE* store = &t->store;
    if (store->row_size < 0) return 1;

    char path[DB_PATHSIZE];
    if (!TABLE_FilePath(db, t, ".dat", path, sizeof path)) return 0;
    // (Static: the record holds the path, and the loader's stack stays small.)
    static PlatReadFile file;
    int64_t file_size = -1;
    switch (OpenDataFile(path, &file, &file_size)) {
        case DataFile::kOpen: break;
        case DataFile::kEmpty: return 1;
        case DataFile::kFailed: return 0;
    }

    bool framed = false;
    Damage damage{path};
    // File position k of a row -> its row id (-1: not loaded); index files
    // name rows by position.
    RowIds ids;
    const bool loaded =
        ReadHeader(&file, path, t, &framed) && LoadRows(db, t, &file, file_size, framed, &damage, &ids);
    PLAT_ReadClose(&file);
    if (!loaded) return 0;
    if (store->equal_keys) EnterRepeatsAsLoaded(store, ids);

    // A damaged file is reported and kept first; its rows' indexes are then
    // built, not read (its index file was written for rows that did not all
    // load).
    if (damage.Any() && !ReportDamage(path, damage, ids)) {
        UnloadRows(t);
        return 0;
    }
    if (!LoadIndexes(db, t, ids, framed, damage.Any())) {
        UnloadRows(t);
        return 0;
    }
    return 1;
}
