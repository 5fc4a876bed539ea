// The notes of one UPDATE or DELETE and their rollback. Notes are taken back
// newest first, so each one meets the row exactly as its change left it.
#include "engine/store/stmtundo.h"

#include <algorithm>
#include <cstring>

#include "engine/catalog/catalog.h"
#include "engine/store/idxsort.h"
#include "foundation/growth.h"

namespace {

enum Kind : int32_t { kNewVersion, kRewrite, kDelete };

struct Note {
    Kind kind;
    int32_t row;      // kNewVersion: the row that got the version
    int32_t version;  // the version changed
    int64_t bytes;    // kRewrite: where its earlier bytes lie in g_bytes
};

TABLE* g_table = nullptr;
Note* g_notes = nullptr;
int64_t g_count = 0, g_cap = 0;
char* g_bytes = nullptr;
int64_t g_used = 0, g_bytes_cap = 0;

// Storage above this is given back after the statement, so one huge UPDATE
// does not keep its notes for the life of the process.
constexpr int64_t kKeepNotes = 4096;
constexpr int64_t kKeepBytes = 1 << 20;
// Storage made by the first note and the first earlier bytes.
constexpr int64_t kFirstNotes = 64;
constexpr int64_t kFirstBytes = 4096;

void Add(const Note& n) {
    if (g_count == g_cap) {
        g_cap = MEM_GrowSize(g_cap, std::max(g_count + 1, kFirstNotes), PTRDIFF_MAX / int64_t{sizeof(Note)});
        g_notes = static_cast<Note*>(MEM_Realloc(g_notes, size_t(g_cap) * sizeof(Note)));
    }
    g_notes[g_count++] = n;
}

// Out of the unique hashes and the sorted indexes, under its present values.
void Unindex(ROWSLOT* v) { Delete_RowIdxs(g_table, v, nullptr, 0); }

// Back into them; 1 when a unique hash outgrew its buckets.
int Reindex(ROWSLOT* v) { return Insert_RowIdxs(g_table, v, nullptr, 0) ? 0 : 1; }

}  // namespace

void UNDO_Begin(TABLE* table) {
    g_table = table;
    g_count = 0;
    g_used = 0;
}

void UNDO_NewVersion(int32_t row, int32_t version) {
    if (g_table != nullptr) Add(Note{kNewVersion, row, version, 0});
}

void UNDO_Rewrite(int32_t version, const char* earlier) {
    if (g_table == nullptr) return;
    const int64_t size = g_table->store.row_size > 0 ? g_table->store.row_size : 0;
    if (g_used + size > g_bytes_cap) {
        g_bytes_cap = MEM_GrowSize(g_bytes_cap, std::max(g_used + size, kFirstBytes), PTRDIFF_MAX);
        g_bytes = static_cast<char*>(MEM_Realloc(g_bytes, size_t(g_bytes_cap)));
    }
    if (size > 0) memcpy(g_bytes + g_used, earlier, size_t(size));
    Add(Note{kRewrite, -1, version, g_used});
    g_used += size;
}

void UNDO_Delete(int32_t version) {
    if (g_table != nullptr) Add(Note{kDelete, -1, version, 0});
}

int UNDO_Rollback(void) {
    if (g_table == nullptr) return 0;
    STORE* s = &g_table->store;
    const size_t size = s->row_size > 0 ? size_t(s->row_size) : 0;
    int outgrown = 0;
    for (int64_t i = g_count - 1; i >= 0; i--) {
        const Note& n = g_notes[i];
        ROWSLOT* v = STORE_Slot(s, n.version);
        switch (n.kind) {
            case kNewVersion:
                // The row goes back to its version before the statement;
                // freeing the new one also clears the row's link to it.
                Unindex(v);
                STORE_FreeRow(s, n.version);
                outgrown |= Reindex(STORE_Slot(s, n.row));
                break;
            case kRewrite:
                Unindex(v);
                if (size > 0) memcpy(STORE_Data(s, n.version), g_bytes + n.bytes, size);
                outgrown |= Reindex(v);
                break;
            case kDelete:
                v->delete_ts = -1;
                outgrown |= Reindex(v);
                break;
        }
    }
    g_count = 0;
    g_used = 0;
    return outgrown;
}

void UNDO_End(void) {
    g_table = nullptr;
    g_count = 0;
    g_used = 0;
    if (g_cap > kKeepNotes) {
        MEM_Free(g_notes);
        g_notes = nullptr;
        g_cap = 0;
    }
    if (g_bytes_cap > kKeepBytes) {
        MEM_Free(g_bytes);
        g_bytes = nullptr;
        g_bytes_cap = 0;
    }
}
