// Expression items and query state: row-id sets and row lists, the item
// pool with its free list, candidate lists and TooManyResults.
#include "engine/exprs.h"

#include <cassert>
#include <cstring>

#include "engine/rowfilter.h"

// Keeps sets of row ids free of duplicates and recycles the expression items that carry them. A
// ROWLIST pairs an ordered id list with a bitmap of the ids in it, and the two must agree: code
// that writes ids directly has to call ROWLIST_TakeAppended or ROWLIST_Resync afterwards.
// EXPRITEM_New prefers a freed item over a new one and only drops its present flags;
// EXPRITEM_UseList then empties each list on its first use. EXPRITEM_Free cuts oversized buffers
// back before the item goes on the free list.
int TooManyResults = 0;

// ---- ROWSET ---------------------------------------------------------------------

namespace {

// Smallest bitmap made: 64 Ki row ids.
constexpr int32_t kSetFirstWords = 1024;

// Makes room for id, 64 ids to a word. For id 100000 in an empty set, need is 1563 words, which
// beats the 1024 minimum; the next growth takes at least 1563 + 781 = 2344.
void SetGrow(ROWSET* s, int32_t id) {
    int32_t need = (id >> 6) + 1;
    int32_t words = s->words + s->words / 2;  // half again: few reallocations up to millions of ids
    if (words < kSetFirstWords) words = kSetFirstWords;
    if (words < need) words = need;
    s->bits = static_cast<uint64_t*>(MEM_Realloc(s->bits, sizeof(uint64_t) * static_cast<size_t>(words)));
    // The words added by the reallocation hold garbage; unless zeroed, ids never added would look
    // present.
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

// Returns 1 only when id was not in the set yet, which is what the row lists use to drop
// duplicates. Id 130 is bit 2 of word 2.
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
        // This works only while every set bit has its id in the list. An entry of -1 has no bit,
        // and ROWSET_Remove ignores it.
        for (int32_t i = 0; i < l->ids.count; i++) ROWSET_Remove(&l->seen, l->ids.items[i]);
    } else {
        ROWSET_Clear(&l->seen);
    }
    INTLIST_Reset(&l->ids);
    l->has_all = 0;
    ROWFILTER_Free(l->filter);
    l->filter = nullptr;
}

// The entry -1 cannot be held in the bitmap, so has_all does the duplicate check for it; other
// negative ids are refused.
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

// Filters entries written straight into ids from position from onwards, compacting in place; those
// before it must already be in seen. With items 4, 7, 7, 9, 9 and from 2, the list becomes 4, 7, 9
// and the result is 1.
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
    // A source with a filter passes on only a copy of it; the target's ids stay empty.
    if (src->filter != nullptr) {
        l->filter = ROWFILTER_Copy(src->filter);
        return;
    }
    INTLIST_Assign(&l->ids, &src->ids);
    for (int32_t i = 0; i < l->ids.count; i++) ROWSET_Add(&l->seen, l->ids.items[i]);
    l->has_all = src->has_all;
}

void ROWLIST_Resync(ROWLIST* l) {
    // The ids may have changed since their bits were set, so they cannot tell which bits to clear;
    // the whole bitmap goes.
    ROWSET_Clear(&l->seen);
    l->has_all = 0;
    ROWLIST_TakeAppended(l, 0);
}

// ---- the item pool --------------------------------------------------------------

namespace {

constexpr int32_t kPoolFirst = 20;
constexpr int32_t kPoolStep = 70;

struct ItemPool {
    EXPRITEM** items = nullptr;  // every item made, in order of making
    int32_t made = 0;
    int32_t capacity = 0;
    // Being as large as items, it needs no check for room in EXPRITEM_Free, since an item is on it
    // at most once.
    EXPRITEM** free_items = nullptr;  // the free list (same capacity)
    int32_t free_count = 0;
};

ItemPool Pool;

EXPRITEM* MakeItem() {
    EXPRITEM* e = static_cast<EXPRITEM*>(MEM_Malloc(sizeof(EXPRITEM)));
    memset(e, 0, sizeof *e);
    e->kind = 0;
    e->attrib = nullptr;
    e->table_pos = -1;
    for (int i = 0; i < DB_MAXEXPRTABLES; i++) {
        ROWLIST_Init(&e->rows[i]);
        e->present[i] = 0;
    }
    e->text_capacity = EXPRITEM_TEXT_FIRST;
    e->text = static_cast<char*>(MEM_Malloc(static_cast<size_t>(EXPRITEM_TEXT_FIRST) + 1));
    e->text[0] = '\0';
    RESDATA_Init(&e->result);
    e->upper = nullptr;
    e->store = nullptr;
    e->on_free_list = 0;
    e->lists_hi = 0;
    return e;
}

}  // namespace

// A reused item still has the kind, table_pos, text and row lists of its last use, so callers must
// not expect the blank state MakeItem gives.
EXPRITEM* EXPRITEM_New() {
    EXPRITEM* e;
    if (Pool.free_count > 0) {
        e = Pool.free_items[--Pool.free_count];
        e->on_free_list = 0;
        // Flags are only ever set below lists_hi (EXPRITEM_UseList).
        memset(e->present, 0, sizeof(e->present[0]) * static_cast<size_t>(e->lists_hi));
        // A pointer left from the item's last use may name a table dropped since.
        e->attrib = nullptr;
        e->upper = nullptr;
        e->store = nullptr;
        return e;
    }
    if (Pool.made == Pool.capacity) {
        int32_t cap = Pool.capacity == 0 ? kPoolFirst : Pool.capacity + kPoolStep;
        Pool.items =
            static_cast<EXPRITEM**>(MEM_Realloc(Pool.items, sizeof(EXPRITEM*) * static_cast<size_t>(cap)));
        Pool.free_items = static_cast<EXPRITEM**>(
            MEM_Realloc(Pool.free_items, sizeof(EXPRITEM*) * static_cast<size_t>(cap)));
        Pool.capacity = cap;
    }
    e = MakeItem();
    Pool.items[Pool.made++] = e;
    return e;
}

void EXPRITEM_Free(EXPRITEM* item) {
    // Listing an item twice would let EXPRITEM_New hand it to two owners.
    if (item == nullptr || item->on_free_list) return;
    assert(Pool.free_count < Pool.made);
    if (item->result.estimate > EXPRITEM_RESULT_KEEP) {
        RESDATA_Free(&item->result);
        RESDATA_Init(&item->result);
    }
    // One huge query must not pin its row lists for the life of the process.
    for (int i = 0; i < item->lists_hi; i++) {
        ROWLIST* l = &item->rows[i];
        ROWFILTER_Free(l->filter);
        l->filter = nullptr;
        // The bitmap limit is the id limit divided by 64 because each word covers 64 ids.
        if (l->ids.capacity > EXPRITEM_LIST_KEEP || l->seen.words > EXPRITEM_LIST_KEEP / 64) {
            ROWLIST_Free(l);
            ROWLIST_Init(l);
        }
    }
    item->on_free_list = 1;
    Pool.free_items[Pool.free_count++] = item;
}

void Clear_RowLists(EXPRITEM* item, int ntables) {
    if (ntables > DB_MAXEXPRTABLES) ntables = DB_MAXEXPRTABLES;
    for (int i = 0; i < ntables; i++) {
        item->present[i] = 0;
        ROWLIST_Reset(&item->rows[i]);
    }
}

// Go through here before filling a list: rows[pos] may still hold ids from an earlier use. Raising
// lists_hi makes EXPRITEM_New and EXPRITEM_Free cover this position.
ROWLIST* EXPRITEM_UseList(EXPRITEM* item, int pos) {
    assert(pos >= 0 && pos < DB_MAXEXPRTABLES);
    if (!item->present[pos]) {
        ROWLIST_Reset(&item->rows[pos]);
        item->present[pos] = 1;
        if (pos >= item->lists_hi) item->lists_hi = pos + 1;
    }
    return &item->rows[pos];
}

void EXPRITEM_SetText(EXPRITEM* item, const char* text) {
    size_t n = strlen(text);
    if (n > static_cast<size_t>(item->text_capacity)) {
        item->text = static_cast<char*>(MEM_Realloc(item->text, n + 1));
        // The capacity leaves out the terminating NUL, hence the n + 1 bytes allocated.
        item->text_capacity = static_cast<int32_t>(n);
    }
    memcpy(item->text, text, n + 1);
}

int32_t EXPRITEM_PoolMade() { return Pool.made; }
int32_t EXPRITEM_PoolFree() { return Pool.free_count; }

// ---- candidate lists ------------------------------------------------------------

void Start_CandidateLists(INTLIST* lists, int count) {
    for (int i = 0; i < count; i++) {
        INTLIST_Reset(&lists[i]);
        // A started list is not empty: it holds the single entry -1, the value a ROWLIST tracks
        // with has_all.
        INTLIST_Add(&lists[i], -1);
    }
}
