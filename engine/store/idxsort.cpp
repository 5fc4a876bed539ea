// The sorted attribute index: block pool, block and position searches,
// insert with block splits, delete, searches by operator and range, and
// builds. The upkeep of a table's indexes as its rows change (moves made
// at once or held) is idxsort_hold.cpp; the map of blocks
// idxsort_places.cpp.
#include "engine/store/idxsort.h"

#include <emmintrin.h>
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/codes.h"
#include "engine/store/idxsort_internal.h"
#include "engine/testhooks.h"
#include "engine/values/compare.h"
#include "foundation/growth.h"
#include "foundation/platform.h"

namespace {

// Free blocks of every index of the process, and free arrays of held keys
// of 4 and of 8 bytes; never given back to the system. A block has room for
// IDXSORT_BLOCK_IDS ids (a whole block) or for IDXSORT_SHORT_IDS (a short
// one), its room in the word before its count, and its array of held keys
// the same room. The room is no limit of the index's: an insert into a
// short block that is full moves its ids to a whole one first (Widen). So
// the blocks of an index filled at once (a load, a build) take memory for
// the ids they hold and a few inserts rather than for 2000, and the short
// blocks that inserts leave behind serve the new blocks of later splits
// (which hold at most half a block).
PTRLIST g_pool;             // whole blocks
PTRLIST g_short_pool;       // short blocks
PTRLIST g_key_pools[2][2];  // [4 bytes, 8 bytes][whole, short]
bool g_pool_ready = false;

// What a search compares against: the search key and the way from a row id
// to that row's key, or the key's image where the index holds its keys.
// Passed explicitly so that no search depends on state left behind by another.
struct Ctx {
    const STORE* store;
    int32_t offset;
    char type;
    const void* key;
    const IDXSORT* x;
    uint64_t image;  // the search key's image, when the index holds keys
};

Ctx MakeCtx(const IDXSORT* index, const void* key);

const char* RowKey(const Ctx& c, int32_t id) { return STORE_Data(c.store, id) + c.offset; }

inline int Cmp(const Ctx& c, int32_t id);

// Three-way: the key of row a against the key of row b. Two stored texts of
// a known size compare a word at a time while they agree.
inline int CmpRows(const Ctx& c, int32_t a, int32_t b) {
    if (c.type == DBTK_CHARACTER && c.x->key_size > 0)
        return CmpStoredStrg(RowKey(c, a), RowKey(c, b), c.x->key_size);
    Ctx k = c;
    k.key = RowKey(c, a);
    return Cmp(k, b);
}

inline double LoadDouble(const void* p) {
    double v;
    memcpy(&v, p, sizeof v);
    return v;
}

// FLOAT keys are kept in the plain order of their values, NaN after every
// number. Equality within a tolerance is no order: 1.0 equals 1.0 + 5e-15,
// which equals 1.0 + 1e-14, while the first and the last differ; inserting
// by it can leave a run of rising values in descending order, and a search
// then misses rows. The plain order is ascending by the tolerance comparison
// too, and the searches look at the band of values near the key where the
// two can disagree (FloatSearch).
inline int CmpFloatKeys(double a, double b) {
    const bool an = a != a;
    const bool bn = b != b;
    if (an || bn) return int(an) - int(bn);
    return (a > b) - (a < b);
}

// Sort keys of the totally ordered number types: unsigned numbers in the
// order Cmp gives the keys.
inline uint64_t NumberKey(char type, const char* key) {
    switch (type) {
        case '2': {
            int32_t v;
            memcpy(&v, key, 4);
            return static_cast<uint32_t>(v) ^ 0x80000000u;
        }
        case '1': {
            int16_t v;
            memcpy(&v, key, 2);
            return static_cast<uint16_t>(v) ^ 0x8000u;
        }
        default: {
            // FLOAT in its plain order: -0.0 equals 0.0, NaN comes after every
            // number and equals every NaN.
            double v = LoadDouble(key);
            if (v != v) return UINT64_MAX;
            if (v == 0) v = 0;
            uint64_t bits;
            memcpy(&bits, &v, 8);
            return (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
        }
    }
}

// ---- held keys: the images of number keys beside their ids ----------------

int32_t KeyWidth(char type) {
    if (type == '3') return 8;
    return type == '2' || type == '1' ? 4 : 0;
}

inline uint64_t KeyAt(const IDXSORT* x, int32_t b, int32_t i) {
    if (x->key_width == 4) return static_cast<const uint32_t*>(x->keys[b])[i];
    return static_cast<const uint64_t*>(x->keys[b])[i];
}

inline void SetKey(const IDXSORT* x, void* keys, int32_t i, uint64_t k) {
    if (x->key_width == 4)
        static_cast<uint32_t*>(keys)[i] = static_cast<uint32_t>(k);
    else
        static_cast<uint64_t*>(keys)[i] = k;
}

// n keys from position from of one key block to position to of another (or
// the same), as memmove moves them.
inline void MoveKeys(const IDXSORT* x, void* dst, int32_t to, const void* src, int32_t from, int32_t n) {
    const size_t w = static_cast<size_t>(x->key_width);
    memmove(static_cast<char*>(dst) + static_cast<size_t>(to) * w,
            static_cast<const char*>(src) + static_cast<size_t>(from) * w, static_cast<size_t>(n) * w);
}

// ---- blocks and their rooms -------------------------------------------------

// The ids a block has room for.
inline int32_t Room(const int32_t* block) { return block[-1]; }

bool IsShort(int32_t room) { return room == IDXSORT_SHORT_IDS; }

PTRLIST* BlockPool(int32_t room) { return IsShort(room) ? &g_short_pool : &g_pool; }

// Bytes of a block: its room, its count, its ids.
size_t BlockBytes(int32_t room) { return (2 + static_cast<size_t>(room)) * sizeof(int32_t); }

// The block that starts at `at` (BlockBytes(room) bytes), its room set.
int32_t* MakeBlock(void* at, int32_t room) {
    int32_t* words = static_cast<int32_t*>(at);
    words[0] = room;
    return words + 1;
}

PTRLIST* KeyPool(const IDXSORT* x, int32_t room) {
    return &g_key_pools[x->key_width == 4 ? 0 : 1][IsShort(room) ? 1 : 0];
}

size_t KeyBytes(const IDXSORT* x, int32_t room) {
    return static_cast<size_t>(room) * static_cast<size_t>(x->key_width);
}

// The first entry of a pool (none when it is empty), taken out; the last
// entry takes its place.
void* PopPool(PTRLIST* pool) {
    if (pool->count == 0) return nullptr;
    void* p = PTRLIST_Get(pool, 0);
    PTRLIST_Delete(pool, 0);
    return p;
}

// An array of held keys for a block of the given room.
void* NewKeys(const IDXSORT* x, int32_t room) {
    if (x->key_width == 0) return nullptr;
    IDXSORT_InitPool();
    void* keys = PopPool(KeyPool(x, room));
    return keys != nullptr ? keys : MEM_Malloc(KeyBytes(x, room));
}

// Gives back the held keys of a block of the given room.
void FreeKeys(const IDXSORT* x, void* keys, int32_t room) {
    if (keys != nullptr) PTRLIST_Add(KeyPool(x, room), keys);
}

// A block of the given room, from its pool or newly allocated, holding no ids.
int32_t* TakeBlock(int32_t room) {
    IDXSORT_InitPool();
    int32_t* block = static_cast<int32_t*>(PopPool(BlockPool(room)));
    if (block == nullptr) block = MakeBlock(MEM_Malloc(BlockBytes(room)), room);
    block[0] = 0;
    return block;
}

// A block for a split or a first id, which holds at most half a block: a
// short one that waits in its pool, else a whole one.
int32_t* SpareBlock() {
    return TakeBlock(g_pool_ready && g_short_pool.count > 0 ? IDXSORT_SHORT_IDS : IDXSORT_BLOCK_IDS);
}

// Adds pieces of `bytes` to the pool until it holds `want`, as one
// allocation made resident at once (a load fills them right away); a
// block's piece gets its room (room > 0), an array of keys' none.
void FillPool(PTRLIST* pool, int32_t want, size_t bytes, int32_t room) {
    const int32_t missing = want - pool->count;
    if (missing <= 0) return;
    char* piece = static_cast<char*>(MEM_Malloc(static_cast<size_t>(missing) * bytes));
    PLAT_Prefault(piece, static_cast<size_t>(missing) * bytes);
    for (int32_t i = 0; i < missing; i++) {
        char* at = piece + static_cast<size_t>(i) * bytes;
        PTRLIST_Add(pool, room > 0 ? static_cast<void*>(MakeBlock(at, room)) : at);
    }
}

void UpdateLast(const IDXSORT* x, int32_t b) {
    if (x->key_width != 0 && x->blocks[b][0] > 0) x->lasts[b] = KeyAt(x, b, x->blocks[b][0] - 1);
}

template <typename K>
int32_t LowerIn(const void* keys, int32_t n, uint64_t key) {
    const K* k = static_cast<const K*>(keys);
    return static_cast<int32_t>(std::lower_bound(k, k + n, static_cast<K>(key)) - k);
}

// The first position of block b whose held key is not less than the image.
int32_t KeyLowerBound(const IDXSORT* x, int32_t b, uint64_t image) {
    const int32_t n = x->blocks[b][0];
    return x->key_width == 4 ? LowerIn<uint32_t>(x->keys[b], n, image)
                             : LowerIn<uint64_t>(x->keys[b], n, image);
}

Ctx MakeCtx(const IDXSORT* index, const void* key) {
    const uint64_t image = index->key_width != 0 && key != nullptr
                               ? NumberKey(index->key_type, static_cast<const char*>(key))
                               : 0;
    return Ctx{index->store, index->key_offset, index->key_type, key, index, image};
}

// Three-way: search key against the key of row id. The integer types, the
// commonest keys, are compared here directly with the same signed order that
// CmpData gives them; FLOAT keys by their plain order; everything else goes
// through CmpData.
inline int Cmp(const Ctx& c, int32_t id) {
    const char* rk = RowKey(c, id);
    switch (c.type) {
        case '3': return CmpFloatKeys(LoadDouble(c.key), LoadDouble(rk));
        case '2': {
            int32_t a, b;
            memcpy(&a, c.key, 4);
            memcpy(&b, rk, 4);
            return (a > b) - (a < b);
        }
        case '1': {
            int16_t a, b;
            memcpy(&a, c.key, 2);
            memcpy(&b, rk, 2);
            return (a > b) - (a < b);
        }
        default: return CmpData(c.type, c.key, rk);
    }
}

// Three-way: search key against the key at position i of block b.
inline int CmpAt(const Ctx& c, int32_t b, int32_t i) {
    if (c.x->key_width != 0) {
        const uint64_t k = KeyAt(c.x, b, i);
        return (c.image > k) - (c.image < k);
    }
    return Cmp(c, c.x->blocks[b][1 + i]);
}

int32_t LastId(const int32_t* block) { return block[block[0]]; }

// The first of the n ids whose key is not less than the search key (n when
// all are less), by halving: the keys of a block, and the last keys of the
// blocks, stand in ascending order, and the comparison of every key type is
// a total order, so this is the place that a search which stops at any equal
// key and then walks back over the equal ones reaches, without a step per
// equal key. The ends are tried first: inserts in key order come there.
template <typename KeyOf>
int32_t LowerBoundOf(const Ctx& c, int32_t n, KeyOf id_at) {
    if (n == 0 || Cmp(c, id_at(n - 1)) > 0) return n;
    if (Cmp(c, id_at(0)) <= 0) return 0;
    int32_t lo = 1, len = n - 2;  // id 0 is less, id n - 1 is not
    while (len > 0) {
        const int32_t half = len / 2;
        if (Cmp(c, id_at(lo + half)) > 0) {
            lo += half + 1;
            len -= half + 1;
        } else {
            len = half;
        }
    }
    return lo;
}

// The first block whose last key is not less than the search key, or the
// last block when every last key is less.
int32_t FindBlock(const Ctx& c, const IDXSORT* index) {
    const int32_t n = index->count;
    if (index->key_width != 0) {
        const int32_t b =
            static_cast<int32_t>(std::lower_bound(index->lasts, index->lasts + n, c.image) - index->lasts);
        return b < n ? b : n - 1;
    }
    int32_t** blocks = index->blocks;
    const int32_t b = LowerBoundOf(c, n, [blocks](int32_t i) { return LastId(blocks[i]); });
    return b < n ? b : n - 1;
}

// The first position (0-based) in block b whose key is not less than the
// search key, or the block's count when all keys are less.
int32_t FindPos(const Ctx& c, const IDXSORT* index, int32_t b) {
    if (index->key_width != 0) return KeyLowerBound(index, b, c.image);
    const int32_t* ids = index->blocks[b] + 1;
    return LowerBoundOf(c, index->blocks[b][0], [ids](int32_t i) { return ids[i]; });
}

// Room in the pointer arrays for `blocks` blocks, grown by half.
void RoomFor(IDXSORT* index, int32_t blocks) {
    if (blocks <= index->capacity) return;
    const int32_t cap = static_cast<int32_t>(MEM_GrowSize(index->capacity, blocks, INT32_MAX));
    index->blocks =
        static_cast<int32_t**>(MEM_Realloc(index->blocks, static_cast<size_t>(cap) * sizeof(int32_t*)));
    if (index->key_width != 0) {
        index->keys = static_cast<void**>(MEM_Realloc(index->keys, static_cast<size_t>(cap) * sizeof(void*)));
        index->lasts =
            static_cast<uint64_t*>(MEM_Realloc(index->lasts, static_cast<size_t>(cap) * sizeof(uint64_t)));
    }
    const int32_t old_capacity = index->capacity;
    index->capacity = cap;
    if (index->places != nullptr) IDXPLACES_Grow(index, old_capacity);
}

void EnsureRoom(IDXSORT* index) { RoomFor(index, index->count + 1); }

// Moves the ids and held keys of short block b to a whole block, which
// takes its place; the short block goes back to its pool. Gives the whole block.
int32_t* Widen(IDXSORT* index, int32_t b) {
    int32_t* old = index->blocks[b];
    int32_t* wide = TakeBlock(IDXSORT_BLOCK_IDS);
    memcpy(wide, old, (1 + static_cast<size_t>(old[0])) * sizeof(int32_t));
    if (index->key_width != 0) {
        void* keys = NewKeys(index, IDXSORT_BLOCK_IDS);
        MoveKeys(index, keys, 0, index->keys[b], 0, old[0]);
        FreeKeys(index, index->keys[b], Room(old));
        index->keys[b] = keys;
    }
    index->blocks[b] = wide;
    IDXSORT_FreeBlock(old);
    return wide;
}

// Puts a block and its keys into the pointer arrays at position at (room
// must exist); the caller sets its last key.
void PlaceBlock(IDXSORT* index, int32_t at, int32_t* block, void* keys) {
    const size_t move = static_cast<size_t>(index->count - at);
    memmove(&index->blocks[at + 1], &index->blocks[at], move * sizeof(int32_t*));
    index->blocks[at] = block;
    if (index->key_width != 0) {
        memmove(&index->keys[at + 1], &index->keys[at], move * sizeof(void*));
        memmove(&index->lasts[at + 1], &index->lasts[at], move * sizeof(uint64_t));
        index->keys[at] = keys;
    }
    if (index->places != nullptr) IDXPLACES_Placed(index, at);
    index->count++;
}

// The n ids from position from of block b have just been put there.
void NotePlaces(IDXSORT* index, int32_t b, int32_t from, int32_t n) {
    if (index->places != nullptr) IDXPLACES_Set(index, index->blocks[b] + 1 + from, n, b);
}

// Takes block b out of the pointer arrays and gives it back.
void DropBlock(IDXSORT* index, int32_t b) {
    int32_t* block = index->blocks[b];
    const size_t move = static_cast<size_t>(index->count - b - 1);
    memmove(&index->blocks[b], &index->blocks[b + 1], move * sizeof(int32_t*));
    if (index->key_width != 0) {
        FreeKeys(index, index->keys[b], Room(block));
        memmove(&index->keys[b], &index->keys[b + 1], move * sizeof(void*));
        memmove(&index->lasts[b], &index->lasts[b + 1], move * sizeof(uint64_t));
    }
    if (index->places != nullptr) IDXPLACES_Dropped(index, b);
    index->count--;
    IDXSORT_FreeBlock(block);
}

// Appends every id from (b, p) to the end of the index, ascending.
void AppendRest(const IDXSORT* index, int32_t b, int32_t p, INTLIST* rows) {
    for (; b < index->count; b++, p = 0) {
        const int32_t* blk = index->blocks[b];
        for (int32_t i = p; i < blk[0]; i++) INTLIST_Add(rows, blk[1 + i]);
    }
}

// Appends ids from (b, p) forward while keep(cmp) holds, crossing blocks.
template <typename Keep>
void AppendWhile(const Ctx& c, const IDXSORT* index, int32_t b, int32_t p, INTLIST* rows, Keep keep) {
    for (; b < index->count; b++, p = 0) {
        const int32_t* blk = index->blocks[b];
        for (int32_t i = p; i < blk[0]; i++) {
            if (!keep(CmpAt(c, b, i))) return;
            INTLIST_Add(rows, blk[1 + i]);
        }
    }
}

}  // namespace

void (*IDXSORT_TraceHook)(const IDXSORT* index, char op, const int32_t* ids, int32_t n) = nullptr;

void IDXSORT_Trace(IDXSORT* index, char op, const int32_t* ids, int32_t n) {
    index->edits++;
    if (IDXSORT_TraceHook != nullptr) IDXSORT_TraceHook(index, op, ids, n);
}

void IDXSORT_InitPool() {
    if (g_pool_ready) return;
    PTRLIST_Init(&g_pool);
    PTRLIST_Init(&g_short_pool);
    for (auto& by_width : g_key_pools)
        for (PTRLIST& k : by_width) PTRLIST_Init(&k);
    g_pool_ready = true;
}

void IDXSORT_NewPointers(IDXSORT* index) {
    index->count = 0;
    index->capacity = IDXSORT_FIRST_BLOCKS;
    index->blocks = static_cast<int32_t**>(MEM_Malloc(IDXSORT_FIRST_BLOCKS * sizeof(int32_t*)));
    index->keys = nullptr;
    index->lasts = nullptr;
    if (index->key_width != 0) {
        index->keys = static_cast<void**>(MEM_Malloc(IDXSORT_FIRST_BLOCKS * sizeof(void*)));
        index->lasts = static_cast<uint64_t*>(MEM_Malloc(IDXSORT_FIRST_BLOCKS * sizeof(uint64_t)));
    }
}

void IDXSORT_FreePointers(IDXSORT* index) {
    MEM_Free(index->blocks);
    MEM_Free(index->keys);
    MEM_Free(index->lasts);
    index->blocks = nullptr;
    index->keys = nullptr;
    index->lasts = nullptr;
    index->capacity = 0;
}

void IDXSORT_Init(IDXSORT* index, STORE* store, char key_type, int32_t key_offset, int32_t key_size) {
    index->key_type = key_type;
    index->key_offset = key_offset;
    index->key_size = key_size;
    index->store = store;
    index->key_width = KeyWidth(key_type);
    IDXSORT_NewPointers(index);
    index->places = nullptr;
    index->missed = 0;
    index->missed_row = -1;
    index->edits = 0;
    index->aside = nullptr;
    IDXSORT_Trace(index, 'S', nullptr, 0);
}

int32_t* IDXSORT_NewBlock() { return TakeBlock(IDXSORT_BLOCK_IDS); }

int32_t* IDXSORT_NewBlockFor(int32_t ids) {
    // A whole block that waits costs nothing new, where a short one would
    // be taken from the system beside it: blocks are never given back, so
    // a build after a clear (the end of a held statement) would otherwise
    // leave the pools holding both kinds.
    IDXSORT_InitPool();
    const bool whole = ids > IDXSORT_SHORT_IDS || (g_short_pool.count == 0 && g_pool.count > 0);
    return TakeBlock(whole ? IDXSORT_BLOCK_IDS : IDXSORT_SHORT_IDS);
}

int32_t IDXSORT_BlockRoom(const int32_t* block) { return Room(block); }

void IDXSORT_FreeBlock(int32_t* block) {
    IDXSORT_InitPool();
    PTRLIST_Add(BlockPool(Room(block)), block);
}

int32_t IDXSORT_PoolCount() { return g_pool_ready ? g_pool.count : 0; }

int32_t IDXSORT_ShortPoolCount() { return g_pool_ready ? g_short_pool.count : 0; }

void IDXSORT_Reserve(IDXSORT* index, int32_t n) {
    IDXSORT_InitPool();
    FillPool(&g_short_pool, n, BlockBytes(IDXSORT_SHORT_IDS), IDXSORT_SHORT_IDS);
    if (index->key_width != 0)
        FillPool(KeyPool(index, IDXSORT_SHORT_IDS), n, KeyBytes(index, IDXSORT_SHORT_IDS), 0);
    RoomFor(index, index->count + n);
}

void IDXSORT_FreeBlocks(IDXSORT* index) {
    for (int32_t i = 0; i < index->count; i++) {
        if (index->key_width != 0) FreeKeys(index, index->keys[i], Room(index->blocks[i]));
        IDXSORT_FreeBlock(index->blocks[i]);
    }
    index->count = 0;
}

void IDXSORT_Clear(IDXSORT* index) {
    IDXSORT_FreeBlocks(index);
    IDXPLACES_Free(index);
    IDXSORT_Trace(index, 'S', nullptr, 0);
}

void IDXSORT_Free(IDXSORT* index) {
    IDXSORT_Clear(index);
    IDXSORT_FreePointers(index);
    IDXSORT_DropAside(index);
}

int32_t IDXSORT_Count(const IDXSORT* index) {
    int32_t n = 0;
    for (int32_t i = 0; i < index->count; i++) n += index->blocks[i][0];
    return n;
}

namespace {

// The ids in index order with their number keys: 0 at an empty block, an
// id outside the store or a key below the one before, else 1. Each key is a
// row read at a place of its own, so the rows of the ids a little ahead are
// asked for early. With `hold` the keys become the index's held keys (K as
// wide as they are).
template <typename K>
int KeysInOrder(const IDXSORT* index, bool hold) {
    constexpr int32_t kAhead = 16;  // a power of two: the keys asked for wait in a ring
    const STORE* store = index->store;
    const int32_t off = index->key_offset;
    const char type = index->key_type;
    const uint32_t used = static_cast<uint32_t>(store->used);
    assert(index->count == 0 || store->stride > 0);  // an indexed attribute lies in the row
    // The key of id i + kAhead, once asked for: NULL for an id outside the store.
    const char* ahead[kAhead];
    auto ask = [&](int32_t id) -> const char* {
        if (static_cast<uint32_t>(id) >= used) return nullptr;
        const char* key = STORE_Data(store, id) + off;
        __builtin_prefetch(key);
        return key;
    };
    bool first = true;
    K prev = 0;
    for (int32_t b = 0; b < index->count; b++) {
        const int32_t* blk = index->blocks[b];
        const int32_t n = blk[0];
        if (n <= 0) return 0;
        for (int32_t i = 0; i < n && i < kAhead; i++) ahead[i] = ask(blk[1 + i]);
        for (int32_t i = 0; i < n; i++) {
            const char* key = ahead[i & (kAhead - 1)];
            if (i + kAhead < n) ahead[i & (kAhead - 1)] = ask(blk[1 + i + kAhead]);
            if (key == nullptr) return 0;
            const K k = static_cast<K>(NumberKey(type, key));
            if (!first && k < prev) return 0;
            if (hold) static_cast<K*>(index->keys[b])[i] = k;
            prev = k;
            first = false;
        }
        if (hold) UpdateLast(index, b);
    }
    return 1;
}

// KeysInOrder at the width of the index's held keys.
int HeldKeysInOrder(const IDXSORT* index, bool hold) {
    return index->key_width == 4 ? KeysInOrder<uint32_t>(index, hold) : KeysInOrder<uint64_t>(index, hold);
}

}  // namespace

int IDXSORT_InOrder(const IDXSORT* index) {
    if (index->key_width != 0) return HeldKeysInOrder(index, false);
    const char* prev = nullptr;
    for (int32_t b = 0; b < index->count; b++) {
        const int32_t* blk = index->blocks[b];
        if (blk[0] <= 0) return 0;
        for (int32_t i = 0; i < blk[0]; i++) {
            if (blk[1 + i] < 0 || blk[1 + i] >= index->store->used) return 0;
            Ctx c = MakeCtx(index, nullptr);
            const char* key = RowKey(c, blk[1 + i]);
            if (prev != nullptr) {
                c.key = prev;
                if (Cmp(c, blk[1 + i]) > 0) return 0;
            }
            prev = key;
        }
    }
    return 1;
}

namespace {

// IDXSORT_Insert without the report to the tests' hook. The id goes to the
// first place whose key is not less than its own, before the ids of its
// key (the tie rule of equal keys, docs/DESIGN.md, The sorted index).
void InsertId(IDXSORT* index, const void* key, int32_t row_id) {
    const bool keyed = index->key_width != 0;
    Ctx c = MakeCtx(index, key);
    if (index->count == 0) {
        int32_t* block = SpareBlock();
        block[0] = 1;
        block[1] = row_id;
        EnsureRoom(index);
        void* keys = NewKeys(index, Room(block));
        if (keyed) SetKey(index, keys, 0, c.image);
        PlaceBlock(index, 0, block, keys);
        UpdateLast(index, 0);
        NotePlaces(index, 0, 0, 1);
        return;
    }
    int32_t b = FindBlock(c, index);
    int32_t* B = index->blocks[b];
    int32_t p = FindPos(c, index, b);
    int32_t n = B[0];
    if (n < IDXSORT_BLOCK_IDS) {
        if (n == Room(B)) B = Widen(index, b);
        memmove(&B[2 + p], &B[1 + p], static_cast<size_t>(n - p) * sizeof(int32_t));
        B[1 + p] = row_id;
        B[0] = n + 1;
        if (keyed) {
            void* K = index->keys[b];
            MoveKeys(index, K, p + 1, K, p, n - p);
            SetKey(index, K, p, c.image);
            UpdateLast(index, b);
        }
        NotePlaces(index, b, p, 1);
        return;
    }
    // A full block: split it at the insertion point so no insert moves more
    // than one block's ids.
    int32_t* nb = SpareBlock();
    void* nk = NewKeys(index, Room(nb));
    void* K = keyed ? index->keys[b] : nullptr;
    EnsureRoom(index);
    if (p == 0) {
        nb[0] = 1;
        nb[1] = row_id;
        if (keyed) SetKey(index, nk, 0, c.image);
        PlaceBlock(index, b, nb, nk);
        UpdateLast(index, b);
        NotePlaces(index, b, 0, 1);
    } else if (p < IDXSORT_BLOCK_IDS / 2) {
        memcpy(&nb[1], &B[1], static_cast<size_t>(p) * sizeof(int32_t));
        nb[1 + p] = row_id;
        nb[0] = p + 1;
        memmove(&B[1], &B[1 + p], static_cast<size_t>(n - p) * sizeof(int32_t));
        B[0] = n - p;
        if (keyed) {
            MoveKeys(index, nk, 0, K, 0, p);
            SetKey(index, nk, p, c.image);
            MoveKeys(index, K, 0, K, p, n - p);
        }
        PlaceBlock(index, b, nb, nk);
        UpdateLast(index, b);
        NotePlaces(index, b, 0, p + 1);
    } else {
        nb[1] = row_id;
        memcpy(&nb[2], &B[1 + p], static_cast<size_t>(n - p) * sizeof(int32_t));
        nb[0] = 1 + n - p;
        B[0] = p;
        if (keyed) {
            SetKey(index, nk, 0, c.image);
            MoveKeys(index, nk, 1, K, p, n - p);
        }
        PlaceBlock(index, b + 1, nb, nk);
        UpdateLast(index, b);
        UpdateLast(index, b + 1);
        NotePlaces(index, b + 1, 0, 1 + n - p);
    }
}

// Takes the id at position i out of block b, freeing the block when it empties.
void RemoveAt(IDXSORT* index, int32_t b, int32_t i) {
    int32_t* B = index->blocks[b];
    int32_t n = B[0];
    if (index->places != nullptr) IDXPLACES_Unset(index, B[1 + i]);
    if (n == 1) {
        DropBlock(index, b);
    } else {
        memmove(&B[1 + i], &B[2 + i], static_cast<size_t>(n - i - 1) * sizeof(int32_t));
        B[0] = n - 1;
        if (index->key_width != 0) {
            void* K = index->keys[b];
            MoveKeys(index, K, i, K, i + 1, n - i - 1);
            UpdateLast(index, b);
        }
    }
}

// Blocks that a delete looks through for its id, from the first block of
// its key on, before the index is given its map of blocks (IDXPLACES): a
// run of equal keys that goes on beyond them is long, and looking through
// it for every id of the run would cost the square of its length.
constexpr int32_t kLookBlocks = 2;

// The position of the id in block b, or -1. The block's ids are compared as
// plain integers: one pass over adjacent memory costs less than a position
// search, whose every step reads a row. Sixteen at a time (SSE2, which
// every x86-64 has), as a delete from a long run of equal keys does this
// for every id.
int32_t PosIn(const IDXSORT* index, int32_t b, int32_t id) {
    const int32_t* ids = index->blocks[b] + 1;
    const int32_t n = index->blocks[b][0];
    const __m128i want = _mm_set1_epi32(id);
    auto at = [&](int32_t i) {
        return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + i)), want);
    };
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i hits =
            _mm_or_si128(_mm_or_si128(at(i), at(i + 4)), _mm_or_si128(at(i + 8), at(i + 12)));
        if (_mm_movemask_epi8(hits) != 0) break;
    }
    for (; i < n; i++)
        if (ids[i] == id) return i;
    return -1;
}

// The position of the id among the ids of block b held under the image, or -1.
int32_t PosInRun(const IDXSORT* index, int32_t b, uint64_t image, int32_t id) {
    const int32_t* ids = index->blocks[b] + 1;
    const int32_t n = index->blocks[b][0];
    for (int32_t p = KeyLowerBound(index, b, image); p < n && KeyAt(index, b, p) == image; p++)
        if (ids[p] == id) return p;
    return -1;
}

// Whether the id at position p of block b is filed under the search key.
// An index that holds its keys compares the id's own key, so that an id
// filed under another key is not taken for the one the caller means; one
// that reads its keys from the rows takes the block's order for it.
inline bool FiledUnder(const Ctx& c, int32_t b, int32_t p) {
    return c.x->key_width == 0 || KeyAt(c.x, b, p) == c.image;
}

// Finds the row id, filed under key, and takes it out: 1, or 0 when it is
// not there. The id is looked for in every block from the first block of
// the key on, wherever it stands there. Every way to the id checks what it
// finds before it writes, in every build: an id that is not where the
// index says, or not under the key, is a miss, which the caller counts and
// the checker reports, and the blocks stay as they are.
int DeleteId(IDXSORT* index, const void* key, int32_t row_id) {
    if (index->count == 0) return 0;
    Ctx c = MakeCtx(index, key);
    if (index->places == nullptr) {
        const int32_t first = FindBlock(c, index);
        // Held keys show the key's run in its first block without a row read.
        if (index->key_width != 0) {
            const int32_t p = PosInRun(index, first, c.image, row_id);
            if (p >= 0) {
                RemoveAt(index, first, p);
                return 1;
            }
        }
        const int32_t stop = std::min(index->count, first + kLookBlocks);
        for (int32_t b = first; b < stop; b++) {
            const int32_t p = PosIn(index, b, row_id);
            if (p >= 0) {
                if (!FiledUnder(c, b, p)) return 0;
                RemoveAt(index, b, p);
                return 1;
            }
        }
        if (stop == index->count) return 0;
        IDXPLACES_Make(index);
    }
    // A look from the first block of the key on: that block is the first
    // whose last key is not less than the key, or the last block, so the
    // id's block lies before it when that is not the last block and its
    // own last key is less than the key.
    const int32_t b = IDXPLACES_Block(index, row_id);
    if (b < 0 || (b < index->count - 1 && CmpAt(c, b, index->blocks[b][0] - 1) > 0)) return 0;
    const int32_t p = PosIn(index, b, row_id);
    if (p < 0 || !FiledUnder(c, b, p)) return 0;  // the map and the blocks disagree
    RemoveAt(index, b, p);
    return 1;
}

}  // namespace

void IDXSORT_Insert(IDXSORT* index, const void* key, int32_t row_id) {
    InsertId(index, key, row_id);
    IDXSORT_Trace(index, 'I', &row_id, 1);
}

int IDXSORT_Delete(IDXSORT* index, const void* key, int32_t row_id) {
    if (!DeleteId(index, key, row_id)) {
        // The id was entered under another key, or never: whatever holds it
        // now would give a wrong answer.
        index->missed++;
        index->missed_row = row_id;
        MSG_Print("(IDXSORT_Delete) Row %d not in sorted index\n", row_id);
        return 0;
    }
    IDXSORT_Trace(index, 'D', &row_id, 1);
    return 1;
}

namespace {

// Puts a block at the end, its keys the images given (or, without them,
// taken from the rows of its ids).
void AppendWithKeys(IDXSORT* index, int32_t* block, const uint64_t* images) {
    IDXPLACES_Free(index);  // its ids may come later; made again when needed
    index->edits++;
    EnsureRoom(index);
    const int32_t b = index->count++;
    index->blocks[b] = block;
    if (index->key_width == 0) return;
    void* keys = NewKeys(index, Room(block));
    index->keys[b] = keys;
    const STORE* store = index->store;
    for (int32_t i = 0; i < block[0]; i++) {
        const uint64_t k = images != nullptr ? images[i]
                                             : NumberKey(index->key_type,
                                                         STORE_Data(store, block[1 + i]) + index->key_offset);
        SetKey(index, keys, i, k);
    }
    index->lasts[b] = 0;
    UpdateLast(index, b);
}

// Clears the index and takes the ids as they are, in key order already,
// IDXSORT_FILL_IDS to a block, with their key images when the caller has
// them.
void FillOrdered(IDXSORT* index, const int32_t* ids, const uint64_t* images, int32_t n) {
    IDXSORT_Clear(index);
    for (int32_t done = 0; done < n;) {
        const int32_t take = std::min(n - done, int32_t{IDXSORT_FILL_IDS});
        int32_t* block = IDXSORT_NewBlockFor(take);
        memcpy(block + 1, ids + done, sizeof(int32_t) * static_cast<size_t>(take));
        block[0] = take;
        AppendWithKeys(index, block, images != nullptr ? images + done : nullptr);
        done += take;
    }
}

// The most distinct keys a build groups its ids by before it sorts them
// instead; a key is found among the groups by halving, so a few compares
// per id where a sort of many ids takes some twenty.
constexpr int32_t kMaxKeyGroups = 256;

// The stable order of entries 0 .. n-1 by their keys when they have at most
// kMaxKeyGroups distinct ones: each entry joins the group of its key
// (cmp(i, j) compares the keys of entries i and j, three-way, by the
// index's own comparison), and the groups, in key order, give their entries
// in the order they came, which the caller's order of the entries makes
// that of the tie rule of equal keys (docs/DESIGN.md, The sorted index).
// Empty when there are more keys.
template <typename Cmp3>
std::vector<int32_t> GroupedOrder(int32_t n, Cmp3 cmp) {
    struct Group {
        int32_t first;  // the entry whose key stands for the group's
        int32_t made;   // the group's number in the order groups were made
    };
    std::vector<Group> groups;  // ascending by key
    std::vector<int32_t> made_of(static_cast<size_t>(n));
    int32_t last = -1;  // the group (by position) of the entry before
    for (int32_t i = 0; i < n; i++) {
        // Equal keys often come together: the last entry's group first.
        if (last >= 0 && cmp(i, groups[size_t(last)].first) == 0) {
            made_of[size_t(i)] = groups[size_t(last)].made;
            continue;
        }
        int32_t lo = 0, len = static_cast<int32_t>(groups.size());
        int found = 1;
        while (len > 0) {
            const int32_t half = len / 2;
            const int r = cmp(i, groups[size_t(lo + half)].first);
            if (r == 0) {
                lo += half;
                found = 0;
                break;
            }
            if (r > 0) {
                lo += half + 1;
                len -= half + 1;
            } else {
                len = half;
            }
        }
        if (found != 0) {
            if (static_cast<int32_t>(groups.size()) == kMaxKeyGroups) return {};
            groups.insert(groups.begin() + lo, Group{i, static_cast<int32_t>(groups.size())});
        }
        last = lo;
        made_of[size_t(i)] = groups[size_t(lo)].made;
    }
    // Where each group's entries start, then the entries in their places.
    std::vector<int32_t> start(groups.size() + 1, 0);
    std::vector<int32_t> rank(groups.size());
    for (size_t g = 0; g < groups.size(); g++) rank[size_t(groups[g].made)] = static_cast<int32_t>(g);
    for (int32_t i = 0; i < n; i++) start[size_t(rank[size_t(made_of[size_t(i)])]) + 1]++;
    for (size_t g = 0; g < groups.size(); g++) start[g + 1] += start[g];
    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++) order[size_t(start[size_t(rank[size_t(made_of[size_t(i)])])]++)] = i;
    return order;
}

// The order of ids of equal keys in a build from a list (the tie rule of
// equal keys, docs/DESIGN.md, The sorted index): the list's own order, or,
// for a list in the order the ids entered, the reverse of it.
enum class Ties { kAsListed, kLastEnteredFirst };

// A build from the list of n ids, without the report to the tests' hook:
// in key order, and among equal keys in the order `ties` gives. Grouped by
// key where there are few keys, else a stable sort.
template <Ties ties>
void BuildSorted(IDXSORT* index, const int32_t* ids, int32_t n) {
    const auto id_at = [ids, n](int32_t i) { return ids[ties == Ties::kAsListed ? i : n - 1 - i]; };
    std::vector<int32_t> order(static_cast<size_t>(n));
    const STORE* store = index->store;
    const int32_t off = index->key_offset;
    const char type = index->key_type;
    if (index->key_width != 0) {
        std::vector<uint64_t> images(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; i++)
            images[size_t(i)] = NumberKey(type, STORE_Data(store, id_at(i)) + off);
        const std::vector<int32_t> grouped = GroupedOrder(n, [&images](int32_t i, int32_t j) {
            return (images[size_t(i)] > images[size_t(j)]) - (images[size_t(i)] < images[size_t(j)]);
        });
        if (!grouped.empty() || n == 0) {
            std::vector<uint64_t> sorted(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; i++) {
                order[size_t(i)] = id_at(grouped[size_t(i)]);
                sorted[size_t(i)] = images[size_t(grouped[size_t(i)])];
            }
            FillOrdered(index, order.data(), sorted.data(), n);
            return;
        }
        // A key and the id's position: sorting the pairs is a stable sort.
        std::vector<std::pair<uint64_t, int32_t>> keyed(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; i++) keyed[size_t(i)] = {images[size_t(i)], i};
        std::sort(keyed.begin(), keyed.end());
        for (int32_t i = 0; i < n; i++) {
            order[size_t(i)] = id_at(keyed[size_t(i)].second);
            images[size_t(i)] = keyed[size_t(i)].first;
        }
        FillOrdered(index, order.data(), images.data(), n);
    } else {
        Ctx c = MakeCtx(index, nullptr);
        const std::vector<int32_t> grouped =
            GroupedOrder(n, [&c, &id_at](int32_t i, int32_t j) { return CmpRows(c, id_at(i), id_at(j)); });
        if (!grouped.empty()) {
            for (int32_t i = 0; i < n; i++) order[size_t(i)] = id_at(grouped[size_t(i)]);
        } else {
            for (int32_t i = 0; i < n; i++) order[size_t(i)] = id_at(i);
            std::stable_sort(order.begin(), order.end(),
                             [&c](int32_t a, int32_t b) { return CmpRows(c, a, b) < 0; });
        }
        FillOrdered(index, order.data(), nullptr, n);
    }
}

}  // namespace

void IDXSORT_Build(IDXSORT* index, int32_t timestamp) {
    STORE* store = index->store;
    std::vector<int32_t> ids;
    STORE_SetCursor(store, store->head);
    for (int32_t id; (id = STORE_NextIdx(store, timestamp)) != -1;) ids.push_back(id);
    // Scan order is the order of entering.
    IDXSORT_BuildEntered(index, ids.data(), static_cast<int32_t>(ids.size()));
    std::reverse(ids.begin(), ids.end());
    IDXSORT_Trace(index, 'S', ids.data(), static_cast<int32_t>(ids.size()));
}

void IDXSORT_BuildEntered(IDXSORT* index, const int32_t* ids, int32_t n) {
    BuildSorted<Ties::kLastEnteredFirst>(index, ids, n);
}

void IDXSORT_BuildFrom(IDXSORT* index, const int32_t* ids, int32_t n) {
    BuildSorted<Ties::kAsListed>(index, ids, n);
    IDXSORT_Trace(index, 'S', ids, n);
}

void IDXSORT_AppendBlock(IDXSORT* index, int32_t* block) { AppendWithKeys(index, block, nullptr); }

int IDXSORT_TakeFilled(IDXSORT* index) {
    index->edits++;
    const int in_order = index->key_width == 0 ? IDXSORT_InOrder(index) : HeldKeysInOrder(index, true);
    if (in_order && IDXSORT_TraceHook != nullptr) {
        std::vector<int32_t> ids;
        for (int32_t b = 0; b < index->count; b++)
            ids.insert(ids.end(), index->blocks[b] + 1, index->blocks[b] + 1 + index->blocks[b][0]);
        IDXSORT_Trace(index, 'S', ids.data(), static_cast<int32_t>(ids.size()));
    }
    return in_order;
}

uint64_t IDXSORT_KeyImage(const IDXSORT* index, const void* key) {
    return NumberKey(index->key_type, static_cast<const char*>(key));
}

bool IDXSORT_EqualKeysAt(const IDXSORT* index, int32_t b1, int32_t i1, int32_t b2, int32_t i2) {
    if (index->key_width != 0) return KeyAt(index, b1, i1) == KeyAt(index, b2, i2);
    return CmpRows(MakeCtx(index, nullptr), index->blocks[b1][1 + i1], index->blocks[b2][1 + i2]) == 0;
}

namespace {

// A place in the index: block b, position p; b == count is the end.
struct Pos {
    int32_t b;
    int32_t p;
};

bool AtEnd(const IDXSORT* x, const Pos& at) { return at.b >= x->count; }
int32_t IdAt(const IDXSORT* x, const Pos& at) { return x->blocks[at.b][1 + at.p]; }

void Next(const IDXSORT* x, Pos* at) {
    if (++at->p >= x->blocks[at->b][0]) {
        at->b++;
        at->p = 0;
    }
}

// One place back; false at the start of the index.
bool Prev(const IDXSORT* x, Pos* at) {
    if (at->p > 0 && at->b < x->count) {
        at->p--;
        return true;
    }
    if (at->b == 0) return false;
    at->b--;
    at->p = x->blocks[at->b][0] - 1;
    return true;
}

// The first place whose key is not less than the key (the end when none is).
Pos LowerBound(const IDXSORT* x, const void* key) {
    Ctx c = MakeCtx(x, key);
    Pos at{FindBlock(c, x), 0};
    at.p = FindPos(c, x, at.b);
    if (at.p >= x->blocks[at.b][0]) {
        at.b++;
        at.p = 0;
    }
    return at;
}

// Searches of FLOAT keys, with the tolerance of CmpDouble. Outside the band
// key - w .. key + w, w being the tolerance at a magnitude one above the
// key's, a row's value stands to the key as its plain order says (within
// the band twice the difference would have to exceed a tolerance of at most
// w, and beyond the band of magnitude one the difference exceeds 1, the
// largest tolerance), so only the band's values are compared one by one.
// NaN keys of rows, last in the index, equal every value. A NaN search key
// equals every row: the caller scans.
struct FloatKey {
    const IDXSORT* x;
    const void* key;
    double lo, hi;  // the band
    double Of(int32_t id) const { return LoadDouble(STORE_Data(x->store, id) + x->key_offset); }
    bool Holds(char op, int32_t id) const {
        return CmpValues(op, '3', STORE_Data(x->store, id) + x->key_offset, key);
    }
    bool InBandOrBelow(int32_t id) const { return Of(id) <= hi; }  // false for NaN
};

FloatKey MakeFloatKey(const IDXSORT* x, const void* key) {
    const double v = LoadDouble(key);
    const double w = CmpDoubleTolerance(std::fabs(v) + 1);
    return FloatKey{x, key, v - w, v + w};
}

void AppendNaNs(const IDXSORT* x, INTLIST* rows) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (Pos at = LowerBound(x, &nan); !AtEnd(x, at); Next(x, &at)) INTLIST_Add(rows, IdAt(x, at));
}

// Appends, walking back from `from`, the ids below it that satisfy '<': in
// the band by comparison, below it all.
void AppendLessBackwards(const FloatKey& k, Pos from, INTLIST* rows) {
    const IDXSORT* x = k.x;
    Pos at = from;
    while (Prev(x, &at)) {
        const int32_t id = IdAt(x, at);
        if (k.Of(id) < k.lo) {
            // Below the band: this id and every one before it.
            INTLIST_Add(rows, id);
            while (Prev(x, &at)) INTLIST_Add(rows, IdAt(x, at));
            return;
        }
        if (k.Holds('N', id)) INTLIST_Add(rows, id);
    }
}

int FloatSearch(const IDXSORT* x, char op, const void* key, INTLIST* rows) {
    if (std::isnan(LoadDouble(key))) return 0;
    const FloatKey k = MakeFloatKey(x, key);
    const Pos band = LowerBound(x, &k.lo);
    // Over the band, in ascending order; `above` ends on the first id past it.
    Pos above = band;
    auto walk_band = [&](char match) {
        for (; !AtEnd(x, above) && k.InBandOrBelow(IdAt(x, above)); Next(x, &above))
            if (k.Holds(match, IdAt(x, above))) INTLIST_Add(rows, IdAt(x, above));
    };
    switch (op) {
        case 'R':
            walk_band('R');
            AppendNaNs(x, rows);
            break;
        case 'Q':
            walk_band('Q');
            AppendRest(x, above.b, above.p, rows);  // NaN keys included: they equal the key
            break;
        case 'O':
            walk_band('O');
            for (; !AtEnd(x, above) && !std::isnan(k.Of(IdAt(x, above))); Next(x, &above))
                INTLIST_Add(rows, IdAt(x, above));
            break;
        case 'N':
            for (; !AtEnd(x, above) && k.InBandOrBelow(IdAt(x, above)); Next(x, &above)) {
            }
            AppendLessBackwards(k, above, rows);
            break;
        case 'P':
            // The equal ones first, ascending, then the rest descending.
            walk_band('R');
            AppendNaNs(x, rows);
            AppendLessBackwards(k, above, rows);
            break;
    }
    return 1;
}

int FloatBetween(const IDXSORT* x, const void* low, const void* high, INTLIST* rows) {
    if (std::isnan(LoadDouble(low)) || std::isnan(LoadDouble(high))) return 0;
    const FloatKey l = MakeFloatKey(x, low);
    const FloatKey h = MakeFloatKey(x, high);
    for (Pos at = LowerBound(x, &l.lo); !AtEnd(x, at) && h.InBandOrBelow(IdAt(x, at)); Next(x, &at)) {
        const int32_t id = IdAt(x, at);
        if (l.Holds('Q', id) && h.Holds('P', id)) INTLIST_Add(rows, id);
    }
    AppendNaNs(x, rows);
    return 1;
}

}  // namespace

int IDXSORT_Search(IDXSORT* index, char op, const void* key, INTLIST* rows) {
    if (op != 'N' && op != 'O' && op != 'P' && op != 'Q' && op != 'R') return 0;
    if (index->count == 0) return 0;
    if (index->key_type == '3') return FloatSearch(index, op, key, rows);
    Ctx c = MakeCtx(index, key);
    int32_t b = FindBlock(c, index);
    int32_t p = FindPos(c, index, b);
    // Cmp gives search key against row key, so "row key <= key" is Cmp >= 0.
    switch (op) {
        case 'R': AppendWhile(c, index, b, p, rows, [](int r) { return r == 0; }); break;
        case 'Q': AppendRest(index, b, p, rows); break;
        case 'O': {
            // Pass over the run of keys equal to the search key, wherever it ends.
            for (; b < index->count; b++, p = 0) {
                const int32_t* blk = index->blocks[b];
                while (p < blk[0] && CmpAt(c, b, p) >= 0) p++;
                if (p < blk[0]) break;
            }
            AppendRest(index, b, p, rows);
            break;
        }
        case 'N':
        case 'P': {
            const int32_t* B = index->blocks[b];
            auto holds = [op](int r) { return op == 'N' ? r > 0 : r >= 0; };
            if (p == B[0])
                p = B[0] - 1;
            else
                while (p >= 0 && !holds(CmpAt(c, b, p))) p--;
            if (op == 'P') {
                // The rest of the equal run comes first, ascending.
                int32_t nb = b, np = p + 1;
                if (np >= B[0]) {
                    nb = b + 1;
                    np = 0;
                }
                AppendWhile(c, index, nb, np, rows, [](int r) { return r >= 0; });
            }
            for (int32_t i = p; i >= 0; i--) INTLIST_Add(rows, B[1 + i]);
            for (int32_t k = b - 1; k >= 0; k--) {
                const int32_t* blk = index->blocks[k];
                for (int32_t i = blk[0] - 1; i >= 0; i--) INTLIST_Add(rows, blk[1 + i]);
            }
            break;
        }
    }
    return 1;
}

int IDXSORT_Between(IDXSORT* index, const void* low, const void* high, INTLIST* rows) {
    if (index->count == 0) return 0;
    if (index->key_type == '3') return FloatBetween(index, low, high, rows);
    Ctx c = MakeCtx(index, low);
    int32_t b = FindBlock(c, index);
    int32_t p = FindPos(c, index, b);
    Ctx h = MakeCtx(index, high);
    AppendWhile(h, index, b, p, rows, [](int r) { return r >= 0; });
    return 1;
}

void IDXSORT_Replace(IDXSORT* index, const void* old_key, int32_t old_id, const void* new_key,
                     int32_t new_id) {
    if (index->key_width != 0 && index->count > 0) {
        const Ctx c = MakeCtx(index, old_key);
        if (c.image == IDXSORT_KeyImage(index, new_key)) {
            // The run of the key starts in the block FindBlock gives; when
            // the old id stands there too, it leaves and the new id enters
            // the run's front in one move.
            const int32_t b = FindBlock(c, index);
            int32_t i;
            if (index->places == nullptr) {
                i = PosInRun(index, b, c.image, old_id);
            } else {
                i = IDXPLACES_Block(index, old_id) == b ? PosIn(index, b, old_id) : -1;
                if (i >= 0 && KeyAt(index, b, i) != c.image) i = -1;
            }
            // The run's front lies at or before the old id, unless the held
            // keys are out of order (then the two steps below serve).
            const int32_t s = i >= 0 ? KeyLowerBound(index, b, c.image) : -1;
            if (i >= 0 && s <= i) {
                int32_t* ids = index->blocks[b] + 1;
                memmove(&ids[s + 1], &ids[s], static_cast<size_t>(i - s) * sizeof(int32_t));
                ids[s] = new_id;
                if (index->places != nullptr) {
                    IDXPLACES_Unset(index, old_id);
                    NotePlaces(index, b, s, 1);
                }
                const int32_t moved[2] = {old_id, new_id};
                IDXSORT_Trace(index, 'R', moved, 2);
                return;
            }
        }
    }
    IDXSORT_Delete(index, old_key, old_id);
    IDXSORT_Insert(index, new_key, new_id);
}
