// Unique hash indexes: the key hash, the key tags of long buckets, entering
// and removing row versions, duplicate checks, clearing, refilling and
// rebuilding every unique index of a store, and the look-up of one value
// through a single-attribute index.
#include "engine/store/uidx.h"

#include <emmintrin.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/catalog/catalog.h"
#include "engine/codes.h"
#include "engine/entry/exits.h"
#include "engine/files/replayable.h"
#include "engine/values/compare.h"
#include "foundation/idxhash_buckets.h"

namespace {

// The part a byte of text and a blank (or the end of the text) add.
constexpr uint32_t kCharFactor = 300017u;
constexpr uint32_t kBlankPart = 32u * kCharFactor;

inline uint32_t HashText(uint32_t h, const char* text, int32_t size) {
    int32_t len = size < UIDX_HASH_TEXT_MAX ? size : UIDX_HASH_TEXT_MAX;
    int32_t i = 0;
    for (; i < len && text[i] != '\0'; i++)
        h += static_cast<uint32_t>(static_cast<unsigned char>(text[i])) * kCharFactor;
    // The end of the text hashes like blanks, so trailing blanks do not count.
    if (i < len) h += static_cast<uint32_t>(len - i) * kBlankPart;
    return h;
}

inline uint32_t HashBytes(uint32_t h, const unsigned char* p, int32_t size) {
    if (size == 4) {  // INTEGER and DATE keys, the commonest: the rule below in one step
        uint32_t w = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        return (h ^ w) + p[0] + p[1] + p[2] + p[3];
    }
    if (size < 4) {
        for (int32_t i = 0; i < size; i++) h += p[i];
        return h;
    }
    int32_t off = 0, last = 0;
    for (; off < size - 3; off += 4) {
        uint32_t w = static_cast<uint32_t>(p[off]) | static_cast<uint32_t>(p[off + 1]) << 8 |
                     static_cast<uint32_t>(p[off + 2]) << 16 | static_cast<uint32_t>(p[off + 3]) << 24;
        h ^= w;
        last = off;
    }
    for (int32_t i = last; i < size; i++) h += p[i];
    return h;
}

// The unique index at position i (0 .. count-1) of the store's list; NULL
// for a dropped one. Read in place: every row a load enters asks for it.
inline UIDX* UidxAt(const STORE* store, int32_t i) {
    const IDXARRAY_ENTRY& e = store->uindexes.entries[i];
    return e.name[0] == '\0' ? nullptr : static_cast<UIDX*>(e.data);
}

inline ATTRIB* KeyAttrib(const UIDX* u, int32_t k) { return static_cast<ATTRIB*>(u->attribs.items[k]); }

// Key attributes of two rows equal byte for byte over their whole size.
inline bool SameKey(const UIDX* u, const char* a, const char* b) {
    for (int32_t k = 0; k < u->attribs.count; k++) {
        const ATTRIB* at = KeyAttrib(u, k);
        const char* x = a + at->offset;
        const char* y = b + at->offset;
        if (at->size == 4) {  // INTEGER and DATE keys, the commonest
            uint32_t p, q;
            memcpy(&p, x, 4);
            memcpy(&q, y, 4);
            if (p != q) return false;
        } else if (memcmp(x, y, static_cast<size_t>(at->size)) != 0) {
            return false;
        }
    }
    return true;
}

inline uint32_t KeyHash(const UIDX* uidx, const char* row) {
    uint32_t h = 0;
    for (int32_t k = 0; k < uidx->attribs.count; k++) {
        const ATTRIB* a = KeyAttrib(uidx, k);
        const char* v = row + a->offset;
        if (a->type == DBTK_CHARACTER)
            h = HashText(h, v, a->size);
        else
            h = HashBytes(h, reinterpret_cast<const unsigned char*>(v), a->size);
    }
    return h;
}

// ---- the key's tag -------------------------------------------------------------

// A long bucket (keys the key hash lumps together: texts of the same bytes
// in another order, or with equal first 15 characters) is tagged: each entry
// gets a finer hash of its key, so that a check, a delete or a look-up
// finds the few entries of its key rather than walking the bucket. Keys
// taken as equal by the duplicate check (bytes) or by a look-up by value
// (CmpStrg for CHARACTER) get one tag: the hash the joins use for equal
// values (CmpDataHash), which agrees wherever CmpData does.

uint32_t TagFold(uint64_t h) {
    h = (h ^ (h >> 32)) * 0xD6E8FEB86659FD93ull;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

uint32_t KeyTag(const UIDX* u, const char* row) {
    uint64_t h = 0;
    for (int32_t k = 0; k < u->attribs.count; k++) {
        const ATTRIB* a = KeyAttrib(u, k);
        h = CmpDataHash(h, a->type, row + a->offset, a->size);
    }
    return TagFold(h);
}

// KeyTag of a one-attribute key holding the value.
uint32_t ValueTag(const ATTRIB* a, const void* value) {
    return TagFold(CmpDataHash(0, a->type, value, a->size));
}

// The id in bucket b that comes first in the bucket among those `match`
// accepts (of equal keys the first entered: the tie rule of equal keys,
// docs/DESIGN.md, The sorted index); -1 when none. A tagged bucket offers
// only the ids filed under the key's tag (tag() gives it), the lowest
// place of them on top of their heap.
template <typename Tag, typename Match>
inline int32_t FirstIn(const IDXHASH* h, uint32_t b, Tag tag, Match match) {
    int32_t* ids = nullptr;
    int32_t n = 0;
    IDXHASH_GetIn(h, b, &ids, &n);
    if (n >= IDXHASH_TAG_LEAST && IDXHASH_IsTagged(h, b)) {
        int32_t* places = nullptr;
        int32_t m = 0;
        IDXHASH_GetTagged(h, b, tag(), &places, &m);
        // The lowest place comes first: the others are looked at only when
        // it does not match (a row itself, or two keys under one tag).
        int32_t best = -1;
        for (int32_t i = 0; i < m; i++) {
            if ((best < 0 || places[i] < best) && match(ids[places[i]])) {
                best = places[i];
                if (i == 0) break;
            }
        }
        return best < 0 ? -1 : ids[best];
    }
    for (int32_t j = 0; j < n; j++)
        if (match(ids[j])) return ids[j];
    return -1;
}

// Tags bucket b of the index with its rows' key tags.
void TagLong(STORE* store, UIDX* u, uint32_t b) {
    int32_t* ids = nullptr;
    int32_t n = 0;
    IDXHASH_GetIn(&u->hash, b, &ids, &n);
    std::vector<uint32_t> tags(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; j++) tags[static_cast<size_t>(j)] = KeyTag(u, STORE_Data(store, ids[j]));
    IDXHASH_TagBucket(&u->hash, b, tags.data());
}

// Appends the id (its row data at data) to bucket b of the index, after
// the ids entered before it (the tie rule of equal keys, docs/DESIGN.md,
// The sorted index), tagging the bucket once it is long.
inline void Enter(STORE* store, UIDX* u, uint32_t b, int32_t id, const char* data) {
    u->edits++;
    if (IDXHASH_IsTagged(&u->hash, b))
        IDXHASH_AddTagged(&u->hash, b, id, KeyTag(u, data));
    else if (IDXHASH_AddIn(&u->hash, b, id) >= IDXHASH_TAG_FROM)
        TagLong(store, u, b);
}

// ---- bucket counts ----------------------------------------------------------------

// The bucket counts in turn. Past 300017 each is the first prime at or above
// twice the one before, so the buckets stay between half full and full.
constexpr int32_t kSteps[] = {UIDX_NEW_BUCKETS, UIDX_MID_BUCKETS, UIDX_BIG_BUCKETS, 600043,    1200109,
                              2400221,          4800451,          9600907,          19201841,  38403683,
                              76807421,         153614843,        307229701,        614459429, 1228918883};
constexpr int32_t kLastStep = kSteps[sizeof kSteps / sizeof kSteps[0] - 1];

bool Outgrown(const IDXHASH& h) { return h.size < kLastStep && h.count > h.size; }

// The first step above the current size that exceeds the entries.
int32_t NextSize(int32_t size, int32_t count) {
    for (int32_t s : kSteps)
        if (s > size && s > count) return s;
    return size > kLastStep ? size : kLastStep;
}

// A unique index as a row check sees it: its record, and the offset of its
// key when that is one value of 4 bytes other than CHARACTER (INTEGER,
// DATE, the commonest keys), which is then hashed and compared as one word;
// else -1.
struct KeyView {
    UIDX* u;  // NULL for a dropped index
    int32_t word;
};

inline KeyView ViewOf(UIDX* u) {
    if (u == nullptr || u->attribs.count != 1) return KeyView{u, -1};
    const ATTRIB* a = KeyAttrib(u, 0);
    return KeyView{u, a->type != DBTK_CHARACTER && a->size == 4 ? a->offset : -1};
}

inline uint32_t ViewHash(const KeyView& k, const char* row) {
    if (k.word >= 0) return HashBytes(0, reinterpret_cast<const unsigned char*>(row + k.word), 4);
    return KeyHash(k.u, row);
}

inline bool ViewSame(const KeyView& k, const char* a, const char* b) {
    if (k.word < 0) return SameKey(k.u, a, b);
    uint32_t p, q;
    memcpy(&p, a + k.word, 4);
    memcpy(&q, b + k.word, 4);
    return p == q;
}

// The first id in bucket b of the index other than id whose key the row
// data repeats; -1 when none.
inline int32_t FindRepeat(STORE* store, const KeyView& k, uint32_t b, int32_t id, const char* data) {
    return FirstIn(
        &k.u->hash, b, [&] { return KeyTag(k.u, data); },
        [&](int32_t other) { return other != id && ViewSame(k, STORE_Data(store, other), data); });
}

// The version id (its row data at data) against the unique indexes
// index(0) .. index(count-1) (KeyViews) in turn: the first row
// whose key it repeats; else -1, and with `enter` the version is then entered into each index (*outgrown set
// when one then holds more entries than buckets, below the last step). The
// bucket of each key is found once for the check and the entry.
template <bool enter, typename Index>
int32_t CheckRow(STORE* store, int32_t count, Index index, int32_t id, int* outgrown) {
    constexpr int32_t kKept = 8;
    uint32_t buckets[kKept];
    const char* data = STORE_Data(store, id);
    for (int32_t i = 0; i < count; i++) {
        const KeyView k = index(i);
        if (k.u == nullptr) continue;
        const uint32_t b = IDXHASH_BucketOf(&k.u->hash, ViewHash(k, data));
        if (i < kKept) buckets[i] = b;
        const int32_t other = FindRepeat(store, k, b, id, data);
        if (other >= 0) return other;
    }
    if (!enter) return -1;
    for (int32_t i = 0; i < count; i++) {
        const KeyView k = index(i);
        if (k.u == nullptr) continue;
        Enter(store, k.u, i < kKept ? buckets[i] : IDXHASH_BucketOf(&k.u->hash, ViewHash(k, data)), id, data);
        if (Outgrown(k.u->hash)) *outgrown = 1;
    }
    return -1;
}

// The unique indexes of the store as CheckRow reads them.
auto StoreViews(STORE* store) {
    return [store](int32_t i) { return ViewOf(UidxAt(store, i)); };
}

}  // namespace

int32_t UIDX_BucketsFor(int64_t n) {
    for (int32_t s : kSteps)
        if (n <= s) return s;
    return kLastStep;
}

uint32_t UIDX_Hash(const UIDX* uidx, const char* row) { return KeyHash(uidx, row); }

uint32_t Hash_String(const char* text, int32_t size) { return HashText(0, text, size); }

uint32_t Hash_Data(const void* bytes, int32_t size) {
    int32_t len = size < UIDX_HASH_TEXT_MAX ? size : UIDX_HASH_TEXT_MAX;
    return HashBytes(0, static_cast<const unsigned char*>(bytes), len);
}

UIDX* UIDX_New(PTRLIST attribs) {
    UIDX* u = static_cast<UIDX*>(MEM_Malloc(sizeof(UIDX)));
    u->attribs = attribs;
    IDXHASH_New(&u->hash, UIDX_NEW_BUCKETS);
    u->aside = nullptr;
    u->edits = 0;
    return u;
}

// An index set aside whole: it stands for the rows only while nothing has
// changed the index since (edits equal).
struct UIDXASIDE {
    IDXHASH hash;
    uint32_t edits;  // the index's edits when it was set aside
    int32_t* ids;    // the ids it holds (hash.count), as the statement took them out
};

namespace {

void DropAside(UIDX* u) {
    UIDXASIDE* a = u->aside;
    if (a == nullptr) return;
    IDXHASH_Free(&a->hash);
    MEM_Free(a->ids);
    MEM_Free(a);
    u->aside = nullptr;
}

}  // namespace

void UIDX_Release(UIDX* u) {
    PTRLIST_Free(&u->attribs);
    IDXHASH_Free(&u->hash);
    DropAside(u);
}

int UIDX_AddRow(STORE* store, ROWSLOT* slot) { return UIDX_AddId(store, STORE_IdOf(store, slot)); }

void UIDX_DeleteRow(STORE* store, ROWSLOT* slot) { UIDX_DeleteId(store, STORE_IdOf(store, slot)); }

int UIDX_AddId(STORE* store, int32_t id) {
    const char* data = STORE_Data(store, id);
    int ok = 1;
    for (int32_t i = 0; i < store->uindexes.count; i++) {
        UIDX* u = UidxAt(store, i);
        if (u == nullptr) continue;
        Enter(store, u, IDXHASH_BucketOf(&u->hash, KeyHash(u, data)), id, data);
        if (Outgrown(u->hash)) ok = 0;
    }
    return ok;
}

void UIDX_DeleteId(STORE* store, int32_t id) {
    const char* data = STORE_Data(store, id);
    for (int32_t i = 0; i < store->uindexes.count; i++) {
        UIDX* u = UidxAt(store, i);
        if (u == nullptr) continue;
        u->edits++;
        if (!IDXHASH_Delete(&u->hash, KeyHash(u, data), id)) {
            MSG_Print("(UIDX_DeleteRow) Row %d not in unique index\n", id);
            DB_FatalExit(1);
        }
    }
}

int32_t UIDX_FindClash(STORE* store, ROWSLOT* slot) {
    return CheckRow<false>(store, store->uindexes.count, StoreViews(store), STORE_IdOf(store, slot), nullptr);
}

int32_t UIDX_AddNewRows(STORE* store, int32_t first, int32_t n, int* outgrown) {
    // A load's runs are long: the live indexes are looked up once for each.
    constexpr int32_t kListed = 16;
    const int32_t count = store->uindexes.count;
    // The rows in turn; with one index, the commonest case, its view is a
    // constant of the loop.
    auto rows = [&](int32_t indexes, auto index) {
        for (int32_t k = 0; k < n; k++) {
            if (CheckRow<true>(store, indexes, index, first + k, outgrown) >= 0) return k;
            if (*outgrown) return k + 1;
        }
        return n;
    };
    if (count > kListed) return rows(count, StoreViews(store));
    KeyView live[kListed];
    for (int32_t i = 0; i < count; i++) live[i] = ViewOf(UidxAt(store, i));
    if (count == 1) {
        const KeyView only = live[0];
        return rows(1, [only](int32_t) { return only; });
    }
    return rows(count, [&live](int32_t i) { return live[i]; });
}

int UIDX_CheckRow(STORE* store, ROWSLOT* slot) { return UIDX_FindClash(store, slot) < 0 ? 1 : 0; }

int UIDX_CheckChange(STORE* store, ROWSLOT* slot, const char* before) {
    if (store->equal_keys == 0) {
        const char* data = STORE_Data(store, STORE_IdOf(store, slot));
        bool same = true;
        for (int32_t i = 0; i < store->uindexes.count && same; i++) {
            const UIDX* u = UidxAt(store, i);
            same = u == nullptr || SameKey(u, before, data);
        }
        if (same) return 1;
    }
    return UIDX_CheckRow(store, slot);
}

int UIDX_AddLoadedRow(STORE* store, int32_t id, int look, int* outgrown) {
    const char* data = STORE_Data(store, id);
    int repeats = 0;
    for (int32_t i = 0; i < store->uindexes.count; i++) {
        const KeyView k = ViewOf(UidxAt(store, i));
        if (k.u == nullptr) continue;
        // The bucket is found once for the look and the add.
        const uint32_t b = IDXHASH_BucketOf(&k.u->hash, ViewHash(k, data));
        if (look && !repeats) repeats = FindRepeat(store, k, b, id, data) >= 0;
        Enter(store, k.u, b, id, data);
        if (Outgrown(k.u->hash)) *outgrown = 1;
    }
    return repeats;
}

void UIDX_Clear(STORE* store) {
    for (int32_t i = 0; i < store->uindexes.count; i++) {
        UIDX* u = UidxAt(store, i);
        if (u == nullptr) continue;
        IDXHASH_Clear(&u->hash);
        u->edits++;
    }
}

void UIDX_Refill(STORE* store, int32_t timestamp) {
    if (IDXARRAY_Count(&store->uindexes) == 0) return;
    UIDX_Clear(store);
    STORE_SetCursor(store, store->head);
    while (ROWSLOT* s = STORE_Next(store, timestamp)) UIDX_AddRow(store, s);
}

namespace {

// Every index emptied at the bucket count it gets from size (its own when
// size is 0: the next step, as a rebuild grows it).
void Remake(STORE* store, int32_t size) {
    for (int32_t i = 0; i < store->uindexes.count; i++) {
        UIDX* u = UidxAt(store, i);
        if (u == nullptr) continue;
        const int32_t buckets = size > 0 ? size : NextSize(u->hash.size, u->hash.count);
        IDXHASH_Free(&u->hash);
        IDXHASH_New(&u->hash, buckets);
        u->edits++;
    }
}

}  // namespace

void UIDX_Rebuild(STORE* store, int32_t timestamp) {
    Remake(store, 0);
    UIDX_Refill(store, timestamp);
}

void UIDX_EnterAsLoaded(STORE* store, const int32_t* ids, int64_t n) {
    Remake(store, UIDX_NEW_BUCKETS);
    for (int64_t k = 0; k < n; k++) {
        if (ids[k] < 0 || UIDX_AddRow(store, STORE_Slot(store, ids[k]))) continue;
        // The rebuild at this row refilled from the chain as it was then:
        // the rows read so far, newest first.
        Remake(store, 0);
        for (int64_t j = k; j >= 0; j--)
            if (ids[j] >= 0) UIDX_AddRow(store, STORE_Slot(store, ids[j]));
    }
}

void UIDX_Reserve(STORE* store, int64_t n) {
    const int32_t buckets = UIDX_BucketsFor(n);
    for (int32_t i = 0; i < store->uindexes.count; i++) {
        UIDX* u = UidxAt(store, i);
        if (u == nullptr || u->hash.count != 0 || u->hash.size == buckets) continue;
        IDXHASH_Free(&u->hash);
        IDXHASH_New(&u->hash, buckets);
        u->edits++;
    }
}

// ---- a whole index set aside and taken back -------------------------------------------

int UIDX_SetAside(STORE* store, const int32_t* ids, int32_t n) {
    for (int32_t i = 0; i < store->uindexes.count; i++) {
        const UIDX* u = UidxAt(store, i);
        if (u != nullptr && u->hash.count != n) return 0;
    }
    for (int32_t i = 0; i < store->uindexes.count; i++) {
        UIDX* u = UidxAt(store, i);
        if (u == nullptr) continue;
        DropAside(u);
        UIDXASIDE* a = static_cast<UIDXASIDE*>(MEM_Malloc(sizeof(UIDXASIDE)));
        a->hash = u->hash;
        a->ids = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * static_cast<size_t>(n > 0 ? n : 1)));
        memcpy(a->ids, ids, sizeof(int32_t) * static_cast<size_t>(n));
        IDXHASH_New(&u->hash, a->hash.size);
        a->edits = ++u->edits;
        u->aside = a;
    }
    return 1;
}

namespace {

// 1 when the index can take back what it set aside for an undo entering
// the n ids that enter_at gives a turn: nothing changed it since, it is
// empty at the same bucket count, and the ids it set aside are those n
// (they are distinct, and so are the ids entering).
bool CanTakeBack(const STORE* store, const UIDX* u, const int32_t* enter_at, int32_t n) {
    const UIDXASIDE* a = u->aside;
    if (a == nullptr || a->edits != u->edits || u->hash.count != 0 || a->hash.count != n ||
        a->hash.size != u->hash.size)
        return false;
    for (int32_t k = 0; k < n; k++) {
        const int32_t id = a->ids[k];
        if (id < 0 || id >= store->used || enter_at[id] < 0) return false;
    }
    return true;
}

// Puts the ids of every bucket of the aside in their turns: entering them
// one by one appends each to its bucket (the tie rule of equal keys,
// docs/DESIGN.md, The sorted index). Only buckets of two or more ids
// (a block in the pool, a word below IDXHASH_EMPTY) can be out of turn;
// they are found four words at a time. A tagged bucket is tagged again,
// its places having moved.
void PutInTurns(const STORE* store, UIDX* u, const int32_t* enter_at) {
    IDXHASH* h = &u->aside->hash;
    const auto turn = [enter_at](int32_t x, int32_t y) { return enter_at[x] < enter_at[y]; };
    std::vector<uint32_t> tags;
    const auto put = [&](uint32_t b) {
        int32_t* ids = nullptr;
        int32_t m = 0;
        IDXHASH_GetBlock(h, h->buckets[b], &ids, &m);
        if (std::is_sorted(ids, ids + m, turn)) return;
        std::sort(ids, ids + m, turn);
        if (!IDXHASH_IsTagged(h, b)) return;
        tags.resize(static_cast<size_t>(m));
        for (int32_t j = 0; j < m; j++) tags[size_t(j)] = KeyTag(u, STORE_Data(store, ids[j]));
        IDXHASH_TagBucket(h, b, tags.data());
    };
    const uint32_t size = static_cast<uint32_t>(h->size);
    const __m128i empty = _mm_set1_epi32(IDXHASH_EMPTY);
    uint32_t b = 0;
    for (; b + 4 <= size; b += 4) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h->buckets + b));
        int mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(w, empty)));
        for (; mask != 0; mask &= mask - 1)
            put(b + static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(mask))));
    }
    for (; b < size; b++)
        if (IDXHASH_IsBlock(h->buckets[b])) put(b);
}

}  // namespace

int UIDX_TakeBack(STORE* store, const int32_t* enter_at, int32_t n) {
    for (int32_t i = 0; i < store->uindexes.count; i++) {
        const UIDX* u = UidxAt(store, i);
        if (u != nullptr && !CanTakeBack(store, u, enter_at, n)) return 0;
    }
    for (int32_t i = 0; i < store->uindexes.count; i++) {
        UIDX* u = UidxAt(store, i);
        if (u == nullptr) continue;
        PutInTurns(store, u, enter_at);
        IDXHASH_Free(&u->hash);
        u->hash = u->aside->hash;
        MEM_Free(u->aside->ids);
        MEM_Free(u->aside);
        u->aside = nullptr;
        u->edits++;
    }
    return 1;
}

int UIDX_AnyAside(const STORE* store) {
    for (int32_t i = 0; i < store->uindexes.count; i++) {
        const UIDX* u = UidxAt(store, i);
        if (u != nullptr && u->aside != nullptr) return 1;
    }
    return 0;
}

void UIDX_DropAsides(STORE* store) {
    for (int32_t i = 0; i < store->uindexes.count; i++) {
        UIDX* u = UidxAt(store, i);
        if (u != nullptr) DropAside(u);
    }
}

int UIDX_Check(STORE* store, char* msg, size_t msgsize) {
    const bool equal_keys = store->equal_keys != 0;
    // The versions the indexes must hold: per chain slot, its after-version
    // when it has one, else itself; none when that version is deleted.
    std::vector<int32_t> live;
    std::vector<unsigned char> want(static_cast<size_t>(store->used > 0 ? store->used : 0), 0);
    for (int32_t id = store->head; id != -1; id = store->slots[id].next) {
        const ROWSLOT* s = &store->slots[id];
        int32_t v = s->after != -1 ? s->after : id;
        if (store->slots[v].delete_ts != -1) continue;
        live.push_back(v);
        want[static_cast<size_t>(v)] = 1;
    }
    std::vector<int32_t> found(want.size());
    std::vector<std::pair<uint32_t, int32_t>> keyed;  // (tag, row) of one bucket's entries
    for (int32_t i = 0; i < store->uindexes.count; i++) {
        UIDX* u = UidxAt(store, i);
        if (u == nullptr) continue;
        const char* name = IDXARRAY_Get(&store->uindexes, i)->name;
        char inner[200];
        if (!IDXHASH_Check(&u->hash, inner, sizeof inner)) {
            snprintf(msg, msgsize, "unique index %s: %s", name, inner);
            return 0;
        }
        if (u->hash.count != static_cast<int32_t>(live.size())) {
            snprintf(msg, msgsize, "unique index %s holds %d entries for %zu rows", name, u->hash.count,
                     live.size());
            return 0;
        }
        // Bucket by bucket: each entry a live row, counted where its key
        // hash files it, tagged with its key's tag in a tagged bucket, and
        // no two rows of a bucket with equal keys.
        std::fill(found.begin(), found.end(), 0);
        auto key_order = [u, store](const std::pair<uint32_t, int32_t>& a,
                                    const std::pair<uint32_t, int32_t>& b) {
            if (a.first != b.first) return a.first < b.first;
            for (int32_t k = 0; k < u->attribs.count; k++) {
                const ATTRIB* at = KeyAttrib(u, k);
                const int c = memcmp(STORE_Data(store, a.second) + at->offset,
                                     STORE_Data(store, b.second) + at->offset, static_cast<size_t>(at->size));
                if (c != 0) return c < 0;
            }
            return false;
        };
        for (uint32_t b = 0; b < static_cast<uint32_t>(u->hash.size); b++) {
            int32_t* ids = nullptr;
            int32_t n = 0;
            IDXHASH_GetIn(&u->hash, b, &ids, &n);
            if (n == 0) continue;
            const bool tagged = IDXHASH_IsTagged(&u->hash, b);
            keyed.clear();
            for (int32_t j = 0; j < n; j++) {
                const int32_t other = ids[j];
                if (other < 0 || static_cast<size_t>(other) >= want.size() ||
                    !want[static_cast<size_t>(other)]) {
                    snprintf(msg, msgsize, "unique index %s: entry %d is no live row", name, other);
                    return 0;
                }
                const char* row = STORE_Data(store, other);
                if (IDXHASH_BucketOf(&u->hash, KeyHash(u, row)) == b) found[static_cast<size_t>(other)]++;
                const uint32_t tag = KeyTag(u, row);
                if (tagged && IDXHASH_TagAt(&u->hash, b, j) != tag) {
                    snprintf(msg, msgsize, "unique index %s: row %d tagged %u, its key's tag is %u", name,
                             other, IDXHASH_TagAt(&u->hash, b, j), tag);
                    return 0;
                }
                keyed.emplace_back(tag, other);
            }
            if (n >= IDXHASH_TAG_FROM && !tagged) {
                snprintf(msg, msgsize, "unique index %s: bucket %u of %d entries is not tagged", name, b, n);
                return 0;
            }
            if (equal_keys) continue;
            std::sort(keyed.begin(), keyed.end(), key_order);
            for (size_t j = 1; j < keyed.size(); j++) {
                const int32_t x = keyed[j - 1].second, y = keyed[j].second;
                if (x != y && keyed[j - 1].first == keyed[j].first &&
                    SameKey(u, STORE_Data(store, x), STORE_Data(store, y))) {
                    snprintf(msg, msgsize, "unique index %s: rows %d and %d have equal keys", name, x, y);
                    return 0;
                }
            }
        }
        // With the count equal to the rows, each found once leaves no room
        // for a stale or misplaced entry.
        for (int32_t v : live) {
            if (found[static_cast<size_t>(v)] != 1) {
                snprintf(msg, msgsize, "unique index %s: row %d found %d times in its bucket", name, v,
                         found[static_cast<size_t>(v)]);
                return 0;
            }
        }
    }
    if (msgsize > 0) msg[0] = '\0';
    return 1;
}

namespace {

// A look-up by value that found `row` in a store whose unique keys may
// repeat: when another row holds the key too, which one answered depends on
// the order the rows entered the index, which a replay of the log need not
// give again (files/replayable.h).
template <typename Tag, typename Match>
void NoteRepeatedKey(const IDXHASH* h, uint32_t b, Tag tag, Match match, int32_t row) {
    if (FirstIn(h, b, tag, [&](int32_t id) { return id != row && match(id); }) >= 0) REPLAY_NoteChoice();
}

}  // namespace

int32_t Find_UniqueRow(STORE* store, const ATTRIB* attrib, const void* value) {
    UIDX* fit = nullptr;
    for (int32_t i = 0; i < store->uindexes.count && fit == nullptr; i++) {
        UIDX* u = UidxAt(store, i);
        if (u != nullptr && u->attribs.count == 1 && KeyAttrib(u, 0)->offset == attrib->offset) fit = u;
    }
    if (fit == nullptr) return -2;
    if (fit->hash.size <= 0) return -1;
    const bool text = attrib->type == DBTK_CHARACTER;
    // The index's own rule over every byte of the field: Hash_Data stops at
    // UIDX_HASH_TEXT_MAX bytes, which a longer BINARY key passes, and would
    // then look in another bucket than the one the row is in.
    const uint32_t h = text ? Hash_String(static_cast<const char*>(value), attrib->size)
                            : HashBytes(0, static_cast<const unsigned char*>(value), attrib->size);
    const uint32_t b = IDXHASH_BucketOf(&fit->hash, h);
    auto tag = [&] { return ValueTag(attrib, value); };
    const int32_t off = attrib->offset;
    if (!text && attrib->size == 4) {
        // INTEGER keys, the common case: one word compare instead of a call.
        uint32_t want;
        memcpy(&want, value, 4);
        auto match = [&](int32_t id) {
            uint32_t have;
            memcpy(&have, STORE_Data(store, id) + off, 4);
            return have == want;
        };
        const int32_t row = FirstIn(&fit->hash, b, tag, match);
        if (row >= 0 && store->equal_keys && REPLAY_Watching) NoteRepeatedKey(&fit->hash, b, tag, match, row);
        return row;
    }
    auto match = [&](int32_t id) {
        const char* v = STORE_Data(store, id) + off;
        return text ? CmpStrg(v, static_cast<const char*>(value)) == 0
                    : memcmp(v, value, static_cast<size_t>(attrib->size)) == 0;
    };
    const int32_t row = FirstIn(&fit->hash, b, tag, match);
    if (row >= 0 && store->equal_keys && REPLAY_Watching) NoteRepeatedKey(&fit->hash, b, tag, match, row);
    return row;
}
