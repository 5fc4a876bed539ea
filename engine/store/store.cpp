// The row-version store: slots, the newest-first chain, the free list, the
// scan with its visibility rule, and freeing a table's rows and index records.
#include "engine/store/store.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "engine/catalog/catalog.h"
#include "engine/store/store_internal.h"
#include "engine/store/uidx.h"
#include "foundation/growth.h"
#include "foundation/platform.h"

namespace {

constexpr int64_t kFirstMarks = 64;  // room for changed rows made by the first mark

// Bytes between two row buffers of a chunk: rounded up to 8 so every buffer
// starts as aligned as a buffer of its own allocation would for the row layout.
int32_t RowStride(int32_t row_size) { return row_size > 0 ? (row_size + 7) & ~7 : 0; }

// The chunk that holds the buffer of a row id.
int ChunkOf(int32_t row_id) {
    return std::bit_width(static_cast<uint32_t>(row_id) + STORE_CHUNK0_ROWS) - 1 - STORE_CHUNK0_SHIFT;
}

// Makes chunks first .. last as one allocation: their row ids follow one
// another, so their buffers do too.
void MakeChunks(STORE* store, int first, int last) {
    const size_t stride = static_cast<size_t>(store->stride);
    const size_t rows = (size_t{STORE_CHUNK0_ROWS} << (last + 1)) - (size_t{STORE_CHUNK0_ROWS} << first);
    char* at = static_cast<char*>(MEM_Malloc(rows * stride));
    store->chunk_owners |= uint32_t{1} << first;
    for (int k = first; k <= last; k++) {
        assert(store->chunks[k] == nullptr);
        store->chunks[k] = at;
        at += (size_t{STORE_CHUNK0_ROWS} << k) * stride;
    }
}

}  // namespace

int32_t STORE_TakeSlot(STORE* store) {
    if (store->free_list != -1) {
        const int32_t id = store->free_list;
        assert(id >= 0 && id < store->used);
        // A slot given back keeps no links (STORE_PutFree), so a new row or
        // version starts from nothing stale.
        assert(store->slots[id].prev == -1 && store->slots[id].before == -1 && store->slots[id].after == -1);
        store->free_list = store->slots[id].next;
        return id;
    }
    STORE_MakeRoom(store, 1);
    return store->used++;
}

void STORE_PutFree(STORE* store, int32_t row_id) {
    assert(row_id >= 0 && row_id < store->used);
    assert(store->head != row_id && "a slot is unlinked from the chain before it is freed");
    ROWSLOT* s = &store->slots[row_id];
    s->next = store->free_list;
    s->prev = -1;
    s->before = -1;
    s->after = -1;
    store->free_list = row_id;
}

void STORE_Unlink(STORE* store, int32_t row_id) {
    assert(row_id >= 0 && row_id < store->used);
    ROWSLOT* slots = store->slots;
    ROWSLOT* s = &slots[row_id];
    if (s->prev != -1)
        slots[s->prev].next = s->next;
    else if (store->head == row_id)
        store->head = s->next;
    if (s->next != -1) slots[s->next].prev = s->prev;
    s->prev = -1;
    s->next = -1;
}

void STORE_Init(STORE* store) {
    store->used = 0;
    store->capacity = -1;
    store->row_size = -1;
    store->slots = nullptr;
    store->head = -1;
    store->free_list = -1;
    store->cursor = -1;
    IDXARRAY_Init(&store->indexes);
    IDXARRAY_Init(&store->uindexes);
    for (char*& c : store->chunks) c = nullptr;
    store->chunk_owners = 0;
    store->stride = RowStride(store->row_size);
    store->changed = nullptr;
    store->changed_count = 0;
    store->changed_cap = 0;
    store->chain_count = 0;
    store->equal_keys = 0;
    store->unsaved = 0;
}

void STORE_MarkChanged(STORE* store, int32_t row_id) {
    assert(row_id >= 0 && row_id < store->used);
    if (store->changed_count == store->changed_cap) {
        const int32_t cap = static_cast<int32_t>(MEM_GrowSize(
            store->changed_cap, std::max(int64_t{store->changed_count} + 1, kFirstMarks), INT32_MAX));
        store->changed =
            static_cast<int32_t*>(MEM_Realloc(store->changed, static_cast<size_t>(cap) * sizeof(int32_t)));
        store->changed_cap = cap;
    }
    store->changed[store->changed_count++] = row_id;
}

char* STORE_Reserve(STORE* store, int32_t rows) {
    if (store->used != 0 || rows <= 0) return nullptr;
    if (store->capacity < rows) {
        store->slots =
            static_cast<ROWSLOT*>(MEM_Realloc(store->slots, static_cast<size_t>(rows) * sizeof(ROWSLOT)));
        store->capacity = rows;
    }
    // The load fills every slot and buffer at once: their pages are made
    // resident in one go rather than by a fault each.
    PLAT_Prefault(store->slots, static_cast<size_t>(rows) * sizeof(ROWSLOT));
    if (store->stride == 0) return nullptr;
    // No slot was handed out, so no chunk exists yet.
    MakeChunks(store, 0, ChunkOf(rows - 1));
    PLAT_Prefault(store->chunks[0], static_cast<size_t>(rows) * static_cast<size_t>(store->stride));
    return store->chunks[0];
}

int32_t STORE_RowStride(const STORE* store) { return store->stride; }

void STORE_SetRowSize(STORE* store, int32_t size) {
    // Buffers are carved at the row size of their time; a change once rows
    // exist would leave old buffers too small.
    assert(store->used == 0 || size == store->row_size);
    store->row_size = size;
    store->stride = RowStride(size);
}

ROWSLOT* STORE_NewRow(STORE* store, int32_t timestamp) { return STORE_NewRowFrom(store, timestamp, nullptr); }

ROWSLOT* STORE_NewRowFrom(STORE* store, int32_t timestamp, const char* bytes) {
    int32_t id = STORE_TakeSlot(store);
    ROWSLOT* s = &store->slots[id];
    s->insert_ts = timestamp;
    s->delete_ts = -1;
    s->update_ts = -1;
    s->prev = -1;
    s->before = -1;
    s->after = -1;
    s->next = store->head;
    if (store->head != -1) store->slots[store->head].prev = id;
    store->head = id;
    if (store->chain_count == INT32_MAX) {
        // Numbered afresh, newest highest, so the new head stays above the rest.
        int32_t n = 0;
        for (int32_t i = store->head; i != -1; i = store->slots[i].next) n++;
        store->chain_count = n;
        for (int32_t i = store->head; i != -1; i = store->slots[i].next) store->slots[i].chain_no = n--;
    } else {
        s->chain_no = ++store->chain_count;
    }
    assert(s->next == -1 || store->slots[s->next].chain_no < s->chain_no);
    // A reused slot still holds an old row; zero-filled rows make the bytes
    // that hashing, duplicate checks and the data files read deterministic.
    // A load may have read the row into this very buffer already.
    char* data = STORE_Data(store, id);
    if (data != nullptr && data != bytes) {
        if (bytes != nullptr)
            memcpy(data, bytes, static_cast<size_t>(store->row_size));
        else
            memset(data, 0, static_cast<size_t>(store->row_size));
    }
    return s;
}

void STORE_MakeRoom(STORE* store, int32_t n) {
    if (n <= 0) return;
    const int32_t first = store->used;
    const int64_t need = int64_t{first} + n;
    if (need > store->capacity) {
        // As that many single appends would grow the array (a few steps of
        // half again). Row ids are int32: a table of more rows ends as
        // memory running out would.
        int64_t cap = store->capacity;
        while (cap < need) cap = MEM_GrowSize(cap, std::max<int64_t>(cap + 1, STORE_FIRST_SLOTS), INT32_MAX);
        store->slots =
            static_cast<ROWSLOT*>(MEM_Realloc(store->slots, static_cast<size_t>(cap) * sizeof(ROWSLOT)));
        store->capacity = static_cast<int32_t>(cap);
    }
    if (store->stride > 0)
        for (int k = ChunkOf(first); k <= ChunkOf(first + n - 1); k++)
            if (store->chunks[k] == nullptr) MakeChunks(store, k, k);
}

int32_t STORE_AppendRows(STORE* store, int32_t timestamp, int32_t n) {
    assert(store->free_list == -1 && n >= 1);
    const int32_t first = store->used;
    STORE_MakeRoom(store, n);
    if (store->chain_count > INT32_MAX - n) {
        // The chain is numbered afresh on the way: one row at a time.
        for (int32_t i = 0; i < n; i++) STORE_NewRowFrom(store, timestamp, STORE_Data(store, first + i));
        return first;
    }
    // Each row goes to the chain head in turn: newer rows come before older.
    ROWSLOT* slots = store->slots;
    const int32_t last = first + n - 1;
    for (int32_t id = first; id <= last; id++) {
        ROWSLOT* s = &slots[id];
        s->insert_ts = timestamp;
        s->delete_ts = -1;
        s->update_ts = -1;
        s->prev = id == last ? -1 : id + 1;
        s->next = id == first ? store->head : id - 1;
        s->before = -1;
        s->after = -1;
        s->chain_no = ++store->chain_count;
    }
    if (store->head != -1) slots[store->head].prev = first;
    store->head = last;
    store->used = last + 1;
    return first;
}

void STORE_FreeRow(STORE* store, int32_t row_id) {
    ROWSLOT* s = &store->slots[row_id];
    if (s->before != -1) {
        assert(store->slots[s->before].after == row_id);
        store->slots[s->before].after = -1;
    } else {
        STORE_Unlink(store, row_id);
    }
    STORE_PutFree(store, row_id);
}

void STORE_SetCursor(STORE* store, int32_t slot) { store->cursor = slot; }

int32_t STORE_Visible(const STORE* store, int32_t row_id, int32_t t) {
    const ROWSLOT* s = &store->slots[row_id];
    if (s->after != -1 && s->insert_ts <= t && s->update_ts <= t && s->delete_ts <= t) {
        const ROWSLOT* x = &store->slots[s->after];
        return x->delete_ts == -1 ? s->after : -1;
    }
    if (s->insert_ts <= t && (s->delete_ts == -1 || s->delete_ts > t)) return row_id;
    return -1;
}

bool STORE_Yields(const STORE* store, int32_t row_id, int32_t timestamp) {
    if (row_id < 0 || row_id >= store->used) return false;
    const int32_t c = STORE_ChainSlot(store, row_id);
    if (c < 0 || c >= store->used || (store->slots[c].prev == -1 && store->head != c)) return false;
    return STORE_Visible(store, c, timestamp) == row_id;
}

int32_t STORE_NextIdx(STORE* store, int32_t timestamp) {
    int32_t id = store->cursor;
    while (id != -1) {
        int32_t seen = STORE_Visible(store, id, timestamp);
        int32_t next = store->slots[id].next;
        if (seen != -1) {
            store->cursor = next;
            return seen;
        }
        id = next;
    }
    return -1;
}

ROWSLOT* STORE_Next(STORE* store, int32_t timestamp) {
    int32_t id = STORE_NextIdx(store, timestamp);
    return id == -1 ? nullptr : &store->slots[id];
}

void STORE_Free(STORE* store) {
    // Every row buffer lives in a chunk, so freeing the chunks frees the
    // buffers of chain slots, free slots and after-versions alike.
    for (int k = 0; k < STORE_CHUNKS; k++)
        if (store->chunk_owners & (uint32_t{1} << k)) MEM_Free(store->chunks[k]);
    MEM_Free(store->slots);
    MEM_Free(store->changed);

    IDXARRAY_Rewind(&store->uindexes);
    while (IDXARRAY_ENTRY* e = IDXARRAY_Next(&store->uindexes)) {
        UIDX* u = static_cast<UIDX*>(e->data);
        if (u == nullptr) continue;
        UIDX_Release(u);
    }
    IDXARRAY_FreeAll(&store->uindexes);

    IDXARRAY_Rewind(&store->indexes);
    while (IDXARRAY_ENTRY* e = IDXARRAY_Next(&store->indexes)) {
        INDEX* x = static_cast<INDEX*>(e->data);
        if (x == nullptr) continue;
        PTRLIST_Free(&x->attribs);
    }
    IDXARRAY_FreeAll(&store->indexes);

    STORE_Init(store);
}

int STORE_IsEmpty(const STORE* store) { return store->head == -1 ? 1 : 0; }
