// Expression items and query state: row-id sets and row lists, the item
// pool with its free list, candidate lists and TooManyResults.
#include "engine/sql/exprs.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/sql/rowfilter.h"
#include "foundation/growth.h"
#include "foundation/resdata_internal.h"

int TooManyResults = 0;

// ---- ROWSET ---------------------------------------------------------------------

namespace {

// Smallest bitmap made: 64 Ki row ids.
constexpr int32_t kSetFirstWords = 1024;

void SetGrow(ROWSET* s, int32_t id) {
    const int64_t need = std::max<int64_t>((id >> 6) + 1, kSetFirstWords);
    const int32_t words = static_cast<int32_t>(MEM_GrowSize(s->words, need, INT32_MAX));
    s->bits = static_cast<uint64_t*>(MEM_Realloc(s->bits, sizeof(uint64_t) * static_cast<size_t>(words)));
    memset(s->bits + s->words, 0, sizeof(uint64_t) * static_cast<size_t>(words - s->words));
    s->words = words;
}

}  // namespace

void ROWSET_Init(ROWSET* s) {
    s->bits = nullptr;
    s->words = 0;
}

void ROWSET_Free(ROWSET* s) {
    MEM_Free(s->bits);
    ROWSET_Init(s);
}

void ROWSET_Clear(ROWSET* s) {
    if (s->words > 0) memset(s->bits, 0, sizeof(uint64_t) * static_cast<size_t>(s->words));
}

int ROWSET_Add(ROWSET* s, int32_t id) {
    if (id < 0) return 0;
    if ((id >> 6) >= s->words) SetGrow(s, id);
    uint64_t bit = uint64_t{1} << (id & 63);
    uint64_t* w = &s->bits[id >> 6];
    if (*w & bit) return 0;
    *w |= bit;
    return 1;
}

void ROWSET_Remove(ROWSET* s, int32_t id) {
    if (id < 0 || (id >> 6) >= s->words) return;
    s->bits[id >> 6] &= ~(uint64_t{1} << (id & 63));
}

// ---- ROWLIST --------------------------------------------------------------------

void ROWLIST_Init(ROWLIST* l) {
    INTLIST_Init(&l->ids);
    ROWSET_Init(&l->seen);
    l->has_all = 0;
    l->filter = nullptr;
}

void ROWLIST_Free(ROWLIST* l) {
    INTLIST_Free(&l->ids);
    ROWSET_Free(&l->seen);
    l->has_all = 0;
    ROWFILTER_Free(l->filter);
    l->filter = nullptr;
}

void ROWLIST_Reset(ROWLIST* l) {
    // Clearing the listed bits costs what filling them did; a list longer
    // than the bitmap is cheaper to clear wholesale.
    if (l->ids.count < l->seen.words) {
        for (int32_t i = 0; i < l->ids.count; i++) ROWSET_Remove(&l->seen, l->ids.items[i]);
    } else {
        ROWSET_Clear(&l->seen);
    }
    INTLIST_Reset(&l->ids);
    l->has_all = 0;
    ROWFILTER_Free(l->filter);
    l->filter = nullptr;
}

int ROWLIST_Add(ROWLIST* l, int32_t id) {
    if (id < 0) {
        if (id != -1 || l->has_all) return 0;
        l->has_all = 1;
    } else if (!ROWSET_Add(&l->seen, id)) {
        return 0;
    }
    INTLIST_Add(&l->ids, id);
    return 1;
}

int32_t ROWLIST_TakeAppended(ROWLIST* l, int32_t from) {
    int32_t w = from;
    for (int32_t i = from; i < l->ids.count; i++) {
        int32_t id = l->ids.items[i];
        int fresh;
        if (id < 0) {
            fresh = id == -1 && !l->has_all;
            if (fresh) l->has_all = 1;
        } else {
            fresh = ROWSET_Add(&l->seen, id);
        }
        if (fresh) l->ids.items[w++] = id;
    }
    l->ids.count = w;
    return w - from;
}

void ROWLIST_Assign(ROWLIST* l, const ROWLIST* src) {
    if (l == src) return;
    ROWLIST_Reset(l);
    if (src->filter != nullptr) {
        l->filter = ROWFILTER_Copy(src->filter);
        return;
    }
    INTLIST_Assign(&l->ids, &src->ids);
    for (int32_t i = 0; i < l->ids.count; i++) ROWSET_Add(&l->seen, l->ids.items[i]);
    l->has_all = src->has_all;
}

void ROWLIST_Resync(ROWLIST* l) {
    ROWSET_Clear(&l->seen);
    l->has_all = 0;
    ROWLIST_TakeAppended(l, 0);
}

// ---- the item pool --------------------------------------------------------------

namespace {

constexpr int32_t kChunkItems = 128;  // items of every chunk
// A statement of n constants holds n items at once: an item stays small.
static_assert(sizeof(EXPRITEM) <= 80, "an expression item grew");
constexpr int32_t kPointersFirst = 64;

struct ItemPool {
    EXPRITEM** chunks = nullptr;  // chunk c holds items c * kChunkItems onwards, in order of making
    int32_t chunk_count = 0;
    int32_t chunk_cap = 0;
    int32_t made = 0;
    EXPRITEM** free_items = nullptr;  // the free list
    int32_t free_count = 0;
    int32_t free_cap = 0;
    EXPRITEM** touched = nullptr;  // items handed out since the last EXPRITEM_PoolEnd
    int32_t touched_count = 0;
    int32_t touched_cap = 0;
    int64_t held = 0;  // the storage of every item, as last measured
};

ItemPool Pool;

// Room for one more entry of an array of pointers.
template <typename T>
void PointerRoom(T*** items, int32_t* cap, int32_t count) {
    if (count < *cap) return;
    const int64_t n = MEM_GrowSize(*cap, std::max(int64_t{count} + 1, int64_t{kPointersFirst}), INT32_MAX);
    *items = static_cast<T**>(MEM_Realloc(*items, sizeof(T*) * static_cast<size_t>(n)));
    *cap = static_cast<int32_t>(n);
}

EXPRITEM* ItemAt(int32_t i) { return &Pool.chunks[i / kChunkItems][i % kChunkItems]; }

// A new item as a fresh pool makes it: no lists, text or result.
void MakeItem(EXPRITEM* e) {
    memset(e, 0, sizeof *e);
    e->table_pos = -1;
}

// The bytes an item's storage takes (its lists, text and result).
int32_t HeldBytes(const EXPRITEM* e) {
    int64_t n = static_cast<int64_t>(e->lists_cap) * (sizeof(ROWLIST) + sizeof(uint8_t));
    for (int32_t i = 0; i < e->lists_cap; i++) {
        const ROWLIST* l = &e->rows[i];
        if (l->ids.capacity > 0) n += static_cast<int64_t>(l->ids.capacity) * sizeof(int32_t);
        n += static_cast<int64_t>(l->seen.words) * sizeof(uint64_t);
    }
    if (e->text != nullptr) n += e->text_capacity + 1;
    if (e->result != nullptr) n += static_cast<int64_t>(sizeof(RESDATA)) + RESDATA_HeldBytes(e->result);
    return n < INT32_MAX ? static_cast<int32_t>(n) : INT32_MAX;
}

// Gives back everything the item holds; it is as a fresh pool makes it.
void DropStorage(EXPRITEM* e) {
    for (int32_t i = 0; i < e->lists_cap; i++) ROWLIST_Free(&e->rows[i]);
    MEM_Free(e->rows);
    MEM_Free(e->text);
    if (e->result != nullptr) {
        RESDATA_Free(e->result);
        MEM_Free(e->result);
    }
    const uint8_t on_free_list = e->on_free_list;
    MakeItem(e);
    e->on_free_list = on_free_list;
}

// The bytes of the pool's chunks.
int64_t ChunkBytes() { return static_cast<int64_t>(Pool.chunk_count) * kChunkItems * sizeof(EXPRITEM); }

// Gives back, from the last item made, the chunks of free items whose items
// alone pass `keep` bytes, then the storage of free items until the pool
// holds at most `keep` bytes (or nothing more can go).
void TrimPool(int64_t keep) {
    // Chunks beyond the bound go first, from the last; only chunks of free items.
    while (Pool.chunk_count > 0 && ChunkBytes() > keep) {
        const int32_t first = (Pool.chunk_count - 1) * kChunkItems;
        bool all_free = true;
        for (int32_t i = first; i < Pool.made && all_free; i++) all_free = ItemAt(i)->on_free_list;
        if (!all_free) break;
        for (int32_t i = first; i < Pool.made; i++) {
            Pool.held -= ItemAt(i)->held;
            DropStorage(ItemAt(i));
        }
        MEM_Free(Pool.chunks[--Pool.chunk_count]);
        Pool.made = first;
    }
    // Then what the remaining free items hold, from the last made.
    for (int32_t i = Pool.made - 1; i >= 0 && ChunkBytes() + Pool.held > keep; i--) {
        EXPRITEM* e = ItemAt(i);
        if (!e->on_free_list || e->held == 0) continue;
        Pool.held -= e->held;
        e->held = 0;
        DropStorage(e);
    }
    // The free list holds the free items that remain, the first made on top.
    Pool.free_count = 0;
    for (int32_t i = Pool.made - 1; i >= 0; i--)
        if (ItemAt(i)->on_free_list) Pool.free_items[Pool.free_count++] = ItemAt(i);
}

}  // namespace

EXPRITEM* EXPRITEM_New() {
    EXPRITEM* e;
    if (Pool.free_count > 0) {
        e = Pool.free_items[--Pool.free_count];
        e->on_free_list = 0;
        // Flags are only ever set below lists_cap.
        if (e->lists_cap > 0) memset(EXPRITEM_Flags(e), 0, static_cast<size_t>(e->lists_cap));
        // A pointer left from the item's last use may name a table dropped since.
        e->attrib = nullptr;
        e->upper = nullptr;
        e->store = nullptr;
    } else {
        if (Pool.made == Pool.chunk_count * kChunkItems) {
            PointerRoom(&Pool.chunks, &Pool.chunk_cap, Pool.chunk_count);
            Pool.chunks[Pool.chunk_count++] =
                static_cast<EXPRITEM*>(MEM_Malloc(sizeof(EXPRITEM) * static_cast<size_t>(kChunkItems)));
        }
        e = ItemAt(Pool.made++);
        MakeItem(e);
        // The free list can hold every item made.
        PointerRoom(&Pool.free_items, &Pool.free_cap, Pool.made - 1);
    }
    if (!e->touched) {
        e->touched = 1;
        PointerRoom(&Pool.touched, &Pool.touched_cap, Pool.touched_count);
        Pool.touched[Pool.touched_count++] = e;
    }
    return e;
}

void EXPRITEM_Free(EXPRITEM* item) {
    if (item == nullptr || item->on_free_list) return;
    assert(Pool.free_count < Pool.made);
    if (item->result != nullptr && item->result->estimate > EXPRITEM_RESULT_KEEP) {
        RESDATA_Free(item->result);
        RESDATA_Init(item->result);
    }
    // One huge query must not pin its row lists for the life of the process.
    for (int i = 0; i < item->lists_cap; i++) {
        ROWLIST* l = &item->rows[i];
        ROWFILTER_Free(l->filter);
        l->filter = nullptr;
        if (l->ids.capacity > EXPRITEM_LIST_KEEP || l->seen.words > EXPRITEM_LIST_KEEP / 64) {
            ROWLIST_Free(l);
            ROWLIST_Init(l);
        }
    }
    item->on_free_list = 1;
    Pool.free_items[Pool.free_count++] = item;
}

void EXPRITEM_PoolEnd() {
    for (int32_t i = 0; i < Pool.touched_count; i++) {
        EXPRITEM* e = Pool.touched[i];
        const int32_t now = HeldBytes(e);
        Pool.held += now - e->held;
        e->held = now;
        e->touched = 0;
    }
    Pool.touched_count = 0;
    if (ChunkBytes() + Pool.held > EXPRITEM_POOL_KEEP) TrimPool(EXPRITEM_POOL_KEEP);
    // The arrays of pointers shrink with the pool.
    auto shrink = [](EXPRITEM*** items, int32_t* cap, int32_t need) {
        if (*cap <= kPointersFirst || *cap <= 4 * need) return;
        const int32_t n = need > kPointersFirst ? need : kPointersFirst;
        *items = static_cast<EXPRITEM**>(MEM_Realloc(*items, sizeof(EXPRITEM*) * static_cast<size_t>(n)));
        *cap = n;
    };
    shrink(&Pool.touched, &Pool.touched_cap, 0);
    shrink(&Pool.free_items, &Pool.free_cap, Pool.made);
    shrink(&Pool.chunks, &Pool.chunk_cap, Pool.chunk_count);
}

void Clear_RowLists(EXPRITEM* item, int ntables) {
    if (ntables > item->lists_cap) ntables = item->lists_cap;
    for (int i = 0; i < ntables; i++) {
        EXPRITEM_Flags(item)[i] = 0;
        ROWLIST_Reset(&item->rows[i]);
    }
}

ROWLIST* EXPRITEM_UseList(EXPRITEM* item, int pos) {
    assert(pos >= 0 && pos < DB_MAXEXPRTABLES);
    if (pos >= item->lists_cap) {
        const int32_t old = item->lists_cap;
        const int32_t cap = static_cast<int32_t>(MEM_GrowSize(old, pos + 1, DB_MAXEXPRTABLES));
        // The lists, then their flags, in one block: the flags move up.
        item->rows = static_cast<ROWLIST*>(
            MEM_Realloc(item->rows, (sizeof(ROWLIST) + sizeof(uint8_t)) * static_cast<size_t>(cap)));
        uint8_t* flags = reinterpret_cast<uint8_t*>(item->rows + cap);
        memmove(flags, item->rows + old, static_cast<size_t>(old));
        for (int32_t i = old; i < cap; i++) {
            ROWLIST_Init(&item->rows[i]);
            flags[i] = 0;
        }
        item->lists_cap = cap;
    }
    uint8_t* flags = EXPRITEM_Flags(item);
    if (!flags[pos]) {
        ROWLIST_Reset(&item->rows[pos]);
        flags[pos] = 1;
    }
    return &item->rows[pos];
}

void EXPRITEM_SetText(EXPRITEM* item, const char* text) {
    size_t n = strlen(text);
    if (item->text == nullptr || n > static_cast<size_t>(item->text_capacity)) {
        item->text = static_cast<char*>(MEM_Realloc(item->text, n + 1));
        item->text_capacity = static_cast<int32_t>(n);
    }
    memcpy(item->text, text, n + 1);
}

RESDATA* EXPRITEM_Result(EXPRITEM* item) {
    if (item->result == nullptr) {
        item->result = static_cast<RESDATA*>(MEM_Malloc(sizeof(RESDATA)));
        RESDATA_Init(item->result);
    }
    return item->result;
}

int32_t EXPRITEM_PoolMade() { return Pool.made; }
int32_t EXPRITEM_PoolFree() { return Pool.free_count; }
int64_t EXPRITEM_PoolBytes() { return ChunkBytes() + Pool.held; }

// ---- candidate lists ------------------------------------------------------------

void Start_CandidateLists(INTLIST* lists, int count) {
    for (int i = 0; i < count; i++) {
        INTLIST_Reset(&lists[i]);
        INTLIST_Add(&lists[i], -1);
    }
}
