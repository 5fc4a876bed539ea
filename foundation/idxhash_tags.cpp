// IDXHASH's tagged buckets: for a long bucket whose owner gave each value a
// tag, a side that files the bucket's places by value (so a delete finds its
// value's place at once) and by tag (so the values of one tag are found at
// once), kept in step as values are appended and as a delete moves the last
// value into the hole. The bucket itself, and so its order, is never
// touched here.
//
// Both filings are open tables with linear probing over 2 * cap slots, cap
// a power of two above the bucket's values, so they are at most half full;
// a removal moves the entries after it back rather than leaving a mark. A
// tag that several values share (equal keys, or two keys whose tags
// collide) files a group: a heap of their places, the lowest on top, so the
// first of them in bucket order is at hand however places move (the one a
// walk over the bucket meets first: the unique index's part of the tie rule
// of equal keys, docs/DESIGN.md, The sorted index).
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <vector>

#include "foundation/growth.h"
#include "foundation/idxhash_internal.h"
#include "foundation/mem.h"

// The tagged buckets of a hash: an open table of their sides by bucket.
struct IDXHASH_TAGGED {
    // The places of one tag, when it has more than one.
    struct Group {
        int32_t n;      // places; -1 for a free group
        int32_t cap;    // places heap holds; for a free group the next free one (-1: none)
        int32_t* heap;  // the lowest place first: heap[(k - 1) / 2] < heap[k]
    };
    // The filings of one tagged bucket.
    struct Side {
        uint32_t bucket;
        int32_t cap;       // places the arrays hold: a power of two, at least kLeastCap
        int shift;         // 64 - log2(2 * cap): a hash's slot is the top bits of its product
        uint32_t* tag;     // [cap] the tag of each place (the start of the one block of the arrays)
        int32_t* at;       // [cap] each place's index in its group's heap
        int32_t* byvalue;  // [2 cap] places by their values; kNone when empty
        int32_t* bytag;    // [2 cap] by tag: kNone, a place alone with its tag, or -2 - g for group g
        Group* groups;
        int32_t group_count;  // groups made, used or free
        int32_t group_cap;
        int32_t free_group;  // the first free group, -1 when none
    };

    int32_t count;  // sides
    int32_t slots;  // a power of two, at least twice count
    int shift;
    Side** side;  // [slots] NULL when empty
};

namespace {

using Side = IDXHASH_TAGGED::Side;
using Group = IDXHASH_TAGGED::Group;

constexpr int32_t kLeastCap = 64;  // places a side holds at least
constexpr int32_t kNone = -1;      // an empty slot
constexpr int32_t kFirstSlots = 16;

// The slot of a 32-bit value in a table of 2^(64 - shift) slots.
inline uint32_t SlotOf(uint32_t x, int shift) {
    return static_cast<uint32_t>((uint64_t{x} * 0x9E3779B97F4A7C15ull) >> shift);
}

int ShiftFor(int64_t slots) {
    int shift = 64;
    while (slots > 1) {
        slots >>= 1;
        shift--;
    }
    return shift;
}

// Empties slot i of an open table with linear probing: each entry after it
// whose probe passed over the hole moves back into it.
template <typename T, typename Home>
void EraseSlot(T* slots, uint32_t mask, uint32_t i, T empty, Home home) {
    for (uint32_t j = (i + 1) & mask; slots[j] != empty; j = (j + 1) & mask) {
        if (((j - home(slots[j])) & mask) >= ((j - i) & mask)) {
            slots[i] = slots[j];
            i = j;
        }
    }
    slots[i] = empty;
}

// ---- one side ---------------------------------------------------------------------

inline uint32_t Mask(const Side* s) { return static_cast<uint32_t>(2 * s->cap - 1); }

// The first place of a by-tag entry.
inline int32_t FirstOf(const Side* s, int32_t entry) {
    return entry >= 0 ? entry : s->groups[-2 - entry].heap[0];
}

inline uint32_t TagHome(const Side* s, uint32_t tag) { return SlotOf(tag, s->shift); }

inline uint32_t ValueHome(const Side* s, int32_t value) {
    return SlotOf(static_cast<uint32_t>(value), s->shift);
}

// The slot of the tag's entry, or the empty slot where it would go.
uint32_t TagSlot(const Side* s, uint32_t tag) {
    const uint32_t mask = Mask(s);
    uint32_t i = TagHome(s, tag);
    while (s->bytag[i] != kNone && s->tag[FirstOf(s, s->bytag[i])] != tag) i = (i + 1) & mask;
    return i;
}

// The place of the value among the bucket's values, -1 when it is not filed.
int32_t PlaceOf(const Side* s, const int32_t* values, int32_t value) {
    const uint32_t mask = Mask(s);
    for (uint32_t i = ValueHome(s, value);; i = (i + 1) & mask) {
        const int32_t e = s->byvalue[i];
        if (e == kNone || values[e] == value) return e;
    }
}

// The slot that files place p by its value.
uint32_t ValueSlot(const Side* s, const int32_t* values, int32_t p) {
    const uint32_t mask = Mask(s);
    uint32_t i = ValueHome(s, values[p]);
    while (s->byvalue[i] != p) i = (i + 1) & mask;
    return i;
}

void SiftUp(Side* s, Group* g, int32_t k) {
    const int32_t p = g->heap[k];
    while (k > 0 && g->heap[(k - 1) / 2] > p) {
        g->heap[k] = g->heap[(k - 1) / 2];
        s->at[g->heap[k]] = k;
        k = (k - 1) / 2;
    }
    g->heap[k] = p;
    s->at[p] = k;
}

void SiftDown(Side* s, Group* g, int32_t k) {
    const int32_t p = g->heap[k];
    for (;;) {
        int32_t c = 2 * k + 1;
        if (c >= g->n) break;
        if (c + 1 < g->n && g->heap[c + 1] < g->heap[c]) c++;
        if (g->heap[c] > p) break;
        g->heap[k] = g->heap[c];
        s->at[g->heap[k]] = k;
        k = c;
    }
    g->heap[k] = p;
    s->at[p] = k;
}

// Adds place p, above every place of the group, at the heap's end, where it
// already stands in order.
void Push(Side* s, Group* g, int32_t p) {
    if (g->n == g->cap) {
        g->cap = static_cast<int32_t>(MEM_GrowSize(g->cap, int64_t{g->n} + 1, INT32_MAX));
        g->heap = static_cast<int32_t*>(MEM_Realloc(g->heap, sizeof(int32_t) * static_cast<size_t>(g->cap)));
    }
    g->heap[g->n] = p;
    s->at[p] = g->n++;
}

int32_t NewGroup(Side* s) {
    int32_t g = s->free_group;
    if (g >= 0) {
        s->free_group = s->groups[g].cap;
    } else {
        if (s->group_count == s->group_cap) {
            s->group_cap = static_cast<int32_t>(
                MEM_GrowSize(s->group_cap, std::max(int64_t{s->group_count} + 1, int64_t{4}), INT32_MAX));
            s->groups = static_cast<Group*>(
                MEM_Realloc(s->groups, sizeof(Group) * static_cast<size_t>(s->group_cap)));
        }
        g = s->group_count++;
    }
    s->groups[g] = Group{0, 4, static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * 4))};
    return g;
}

void FreeGroup(Side* s, int32_t g) {
    MEM_Free(s->groups[g].heap);
    s->groups[g] = Group{-1, s->free_group, nullptr};
    s->free_group = g;
}

void FreeGroups(Side* s) {
    for (int32_t g = 0; g < s->group_count; g++) MEM_Free(s->groups[g].heap);
    s->group_count = 0;
    s->free_group = -1;
}

// Files place p, above every place filed, under its value and its tag:
// false, and nothing filed, when its value is filed already.
bool File(Side* s, const int32_t* values, int32_t p) {
    const uint32_t mask = Mask(s);
    uint32_t i = ValueHome(s, values[p]);
    for (; s->byvalue[i] != kNone; i = (i + 1) & mask)
        if (values[s->byvalue[i]] == values[p]) return false;
    s->byvalue[i] = p;
    const uint32_t t = TagSlot(s, s->tag[p]);
    const int32_t e = s->bytag[t];
    if (e == kNone) {
        s->bytag[t] = p;
        s->at[p] = 0;
    } else if (e >= 0) {
        const int32_t g = NewGroup(s);
        Push(s, &s->groups[g], e);
        Push(s, &s->groups[g], p);
        s->bytag[t] = -2 - g;
    } else {
        Push(s, &s->groups[-2 - e], p);
    }
    return true;
}

// Both filings made again from places 0 .. n-1 (their tags set): false when
// a value repeats.
bool Refile(Side* s, const int32_t* values, int32_t n) {
    std::fill(s->byvalue, s->byvalue + 2 * s->cap, kNone);
    std::fill(s->bytag, s->bytag + 2 * s->cap, kNone);
    FreeGroups(s);
    for (int32_t p = 0; p < n; p++)
        if (!File(s, values, p)) return false;
    return true;
}

// Arrays for cap places, keeping the tags of the first `keep`; the filings
// are then to be made again (Refile).
void Resize(Side* s, int32_t cap, int32_t keep) {
    // tag and at: cap words each; byvalue and bytag: 2 cap each.
    uint32_t* block = static_cast<uint32_t*>(MEM_Malloc(sizeof(int32_t) * 6 * static_cast<size_t>(cap)));
    if (keep > 0) std::copy(s->tag, s->tag + keep, block);
    MEM_Free(s->tag);
    s->cap = cap;
    s->shift = ShiftFor(2 * int64_t{cap});
    s->tag = block;
    s->at = reinterpret_cast<int32_t*>(block + cap);
    s->byvalue = reinterpret_cast<int32_t*>(block + 2 * static_cast<size_t>(cap));
    s->bytag = reinterpret_cast<int32_t*>(block + 4 * static_cast<size_t>(cap));
}

Side* NewSide(uint32_t bucket, int32_t cap) {
    Side* s = static_cast<Side*>(MEM_Malloc(sizeof(Side)));
    *s = Side{bucket, 0, 64, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, -1};
    Resize(s, cap, 0);
    return s;
}

void FreeSide(Side* s) {
    FreeGroups(s);
    MEM_Free(s->groups);
    MEM_Free(s->tag);
    MEM_Free(s);
}

// Before the value at place p leaves a bucket of n values and the last
// value moves into p: both filings in step.
void Unfile(Side* s, const int32_t* values, int32_t n, int32_t p) {
    const uint32_t mask = Mask(s);
    uint32_t i = TagSlot(s, s->tag[p]);
    if (s->bytag[i] >= 0) {
        EraseSlot(s->bytag, mask, i, kNone, [s](int32_t e) { return TagHome(s, s->tag[FirstOf(s, e)]); });
    } else {
        const int32_t g = -2 - s->bytag[i];
        Group* grp = &s->groups[g];
        const int32_t k = s->at[p];
        const int32_t last = grp->heap[--grp->n];
        if (k < grp->n) {
            grp->heap[k] = last;
            SiftDown(s, grp, k);
            SiftUp(s, grp, s->at[last]);
        }
        if (grp->n == 1) {
            // Alone with its tag again.
            s->bytag[i] = grp->heap[0];
            s->at[grp->heap[0]] = 0;
            FreeGroup(s, g);
        }
    }
    EraseSlot(s->byvalue, mask, ValueSlot(s, values, p), kNone,
              [s, values](int32_t e) { return ValueHome(s, values[e]); });
    const int32_t q = n - 1;
    if (q == p) return;
    // The last value moves to p: its entries name p from now on.
    s->byvalue[ValueSlot(s, values, q)] = p;
    s->tag[p] = s->tag[q];
    i = TagSlot(s, s->tag[q]);
    if (s->bytag[i] >= 0) {
        s->bytag[i] = p;
        s->at[p] = 0;
    } else {
        Group* grp = &s->groups[-2 - s->bytag[i]];
        const int32_t k = s->at[q];
        grp->heap[k] = p;
        SiftUp(s, grp, k);
    }
}

// ---- the table of sides ---------------------------------------------------------------

// The slot of the bucket's side, or the empty slot where it would go.
uint32_t SideSlot(const IDXHASH_TAGGED* t, uint32_t bucket) {
    const uint32_t mask = static_cast<uint32_t>(t->slots - 1);
    uint32_t i = SlotOf(bucket, t->shift);
    while (t->side[i] != nullptr && t->side[i]->bucket != bucket) i = (i + 1) & mask;
    return i;
}

Side* FindSide(const IDXHASH* h, uint32_t bucket) {
    const IDXHASH_TAGGED* t = h->tagged;
    return t == nullptr ? nullptr : t->side[SideSlot(t, bucket)];
}

void MakeSlots(IDXHASH_TAGGED* t, int32_t slots) {
    t->slots = slots;
    t->shift = ShiftFor(slots);
    t->side = static_cast<Side**>(MEM_Malloc(sizeof(Side*) * static_cast<size_t>(slots)));
    std::fill(t->side, t->side + slots, nullptr);
}

void AddSide(IDXHASH* h, Side* s) {
    IDXHASH_TAGGED* t = h->tagged;
    if (t == nullptr) {
        t = h->tagged = static_cast<IDXHASH_TAGGED*>(MEM_Malloc(sizeof(IDXHASH_TAGGED)));
        t->count = 0;
        MakeSlots(t, kFirstSlots);
    } else if (2 * (t->count + 1) > t->slots) {
        Side** old = t->side;
        const int32_t n = t->slots;
        MakeSlots(t, 2 * n);
        for (int32_t k = 0; k < n; k++)
            if (old[k] != nullptr) t->side[SideSlot(t, old[k]->bucket)] = old[k];
        MEM_Free(old);
    }
    t->side[SideSlot(t, s->bucket)] = s;
    t->count++;
}

}  // namespace

// ---- for idxhash.cpp ---------------------------------------------------------------------

void IDXTAGS_Untag(IDXHASH* h, uint32_t bucket) {
    IDXHASH_TAGGED* t = h->tagged;
    if (t == nullptr) return;
    const uint32_t i = SideSlot(t, bucket);
    if (t->side[i] == nullptr) return;
    FreeSide(t->side[i]);
    EraseSlot(t->side, static_cast<uint32_t>(t->slots - 1), i, static_cast<Side*>(nullptr),
              [t](const Side* s) { return SlotOf(s->bucket, t->shift); });
    if (--t->count == 0) IDXTAGS_FreeAll(h);
}

void IDXTAGS_FreeAll(IDXHASH* h) {
    IDXHASH_TAGGED* t = h->tagged;
    if (t == nullptr) return;
    for (int32_t k = 0; k < t->slots; k++)
        if (t->side[k] != nullptr) FreeSide(t->side[k]);
    MEM_Free(t->side);
    MEM_Free(t);
    h->tagged = nullptr;
}

int IDXTAGS_Delete(IDXHASH* h, uint32_t bucket, int32_t value) {
    Side* s = FindSide(h, bucket);
    int32_t* values = nullptr;
    int32_t n = 0;
    IDXHASH_GetIn(h, bucket, &values, &n);
    const int32_t p = PlaceOf(s, values, value);
    if (p < 0) return 0;
    if (n - 1 < IDXHASH_TAG_LEAST) {
        IDXTAGS_Untag(h, bucket);
        s = nullptr;
    } else {
        Unfile(s, values, n, p);
    }
    IDXHASH_RemoveAt(h, &h->buckets[bucket], p);
    if (s != nullptr && s->cap > kLeastCap && n - 1 <= s->cap / 4) {
        IDXHASH_GetIn(h, bucket, &values, &n);
        Resize(s, s->cap / 2, n);
        Refile(s, values, n);
    }
    return 1;
}

// ---- public -----------------------------------------------------------------------------

bool IDXHASH_TaggedAt(const IDXHASH* h, uint32_t bucket) { return FindSide(h, bucket) != nullptr; }

int IDXHASH_TagBucket(IDXHASH* h, uint32_t bucket, const uint32_t* tags) {
    assert(bucket < static_cast<uint32_t>(h->size));
    IDXTAGS_Untag(h, bucket);
    int32_t* values = nullptr;
    int32_t n = 0;
    IDXHASH_GetIn(h, bucket, &values, &n);
    if (n < IDXHASH_TAG_LEAST) return 0;
    int32_t cap = kLeastCap;
    while (cap <= n) cap *= 2;
    Side* s = NewSide(bucket, cap);
    std::copy(tags, tags + n, s->tag);
    if (!Refile(s, values, n)) {
        FreeSide(s);
        return 0;
    }
    AddSide(h, s);
    return 1;
}

void IDXHASH_AddTagged(IDXHASH* h, uint32_t bucket, int32_t value, uint32_t tag) {
    Side* s = FindSide(h, bucket);
    if (s == nullptr) {
        IDXHASH_AddIn(h, bucket, value);
        return;
    }
    const int32_t p = IDXHASH_Append(h, &h->buckets[bucket], value) - 1;
    int32_t* values = nullptr;
    int32_t n = 0;
    IDXHASH_GetIn(h, bucket, &values, &n);
    if (p >= s->cap) {
        Resize(s, 2 * s->cap, p);
        Refile(s, values, p);
    }
    s->tag[p] = tag;
    if (!File(s, values, p)) IDXTAGS_Untag(h, bucket);
}

void IDXHASH_GetTagged(const IDXHASH* h, uint32_t bucket, uint32_t tag, int32_t** places, int32_t* number) {
    *number = 0;
    const Side* s = FindSide(h, bucket);
    if (s == nullptr) return;
    const uint32_t i = TagSlot(s, tag);
    const int32_t e = s->bytag[i];
    if (e == kNone) return;
    if (e >= 0) {
        *places = &s->bytag[i];
        *number = 1;
    } else {
        const Group& g = s->groups[-2 - e];
        *places = g.heap;
        *number = g.n;
    }
}

uint32_t IDXHASH_TagAt(const IDXHASH* h, uint32_t bucket, int32_t place) {
    const Side* s = FindSide(h, bucket);
    if (s == nullptr) return 0;
    int32_t* values = nullptr;
    int32_t n = 0;
    IDXHASH_GetIn(h, bucket, &values, &n);
    return place >= 0 && place < n ? s->tag[place] : 0;
}

// ---- the check -----------------------------------------------------------------------------

namespace {

// One side against its bucket's n values: true when sound, else false with
// what is wrong in msg.
bool CheckSide(const Side* s, const int32_t* values, int32_t n, char* msg, size_t msgsize) {
    const uint32_t b = s->bucket;
    if (n < IDXHASH_TAG_LEAST || n > s->cap) {
        snprintf(msg, msgsize, "tagged bucket %u holds %d values for %d places", b, n, s->cap);
        return false;
    }
    // Every entry names a place the bucket has, and every group is used once.
    int64_t by_value = 0, by_tag = 0;
    std::vector<char> used(static_cast<size_t>(s->group_count), 0);
    for (int32_t i = 0; i < 2 * s->cap; i++) {
        const int32_t v = s->byvalue[i], e = s->bytag[i];
        if (v != kNone && (v < 0 || v >= n)) {
            snprintf(msg, msgsize, "tagged bucket %u files place %d by value", b, v);
            return false;
        }
        by_value += v != kNone;
        if (e == kNone) continue;
        if (e >= n) {
            snprintf(msg, msgsize, "tagged bucket %u files place %d by tag", b, e);
            return false;
        }
        if (e >= 0) {
            by_tag++;
            continue;
        }
        const int32_t g = -2 - e;
        if (g >= s->group_count || used[static_cast<size_t>(g)] || s->groups[g].n < 2) {
            snprintf(msg, msgsize, "tagged bucket %u: group %d free, shared or too small", b, g);
            return false;
        }
        used[static_cast<size_t>(g)] = 1;
        const Group& grp = s->groups[g];
        for (int32_t k = 0; k < grp.n; k++) {
            if (grp.heap[k] < 0 || grp.heap[k] >= n || (k > 0 && grp.heap[(k - 1) / 2] >= grp.heap[k])) {
                snprintf(msg, msgsize, "tagged bucket %u: group %d out of order at %d", b, g, k);
                return false;
            }
        }
        by_tag += grp.n;
    }
    if (by_value != n || by_tag != n) {
        snprintf(msg, msgsize, "tagged bucket %u files %lld places by value and %lld by tag for %d values", b,
                 static_cast<long long>(by_value), static_cast<long long>(by_tag), n);
        return false;
    }
    // With n entries each, every place found where its value and its tag lead
    // leaves no room for a stale one.
    for (int32_t p = 0; p < n; p++) {
        if (PlaceOf(s, values, values[p]) != p) {
            snprintf(msg, msgsize, "tagged bucket %u: value %d at place %d not filed by value", b, values[p],
                     p);
            return false;
        }
        const int32_t e = s->bytag[TagSlot(s, s->tag[p])];
        const bool found = e >= 0 ? e == p
                                  : e != kNone && s->at[p] >= 0 && s->at[p] < s->groups[-2 - e].n &&
                                        s->groups[-2 - e].heap[s->at[p]] == p;
        if (!found) {
            snprintf(msg, msgsize, "tagged bucket %u: place %d not filed under its tag", b, p);
            return false;
        }
    }
    return true;
}

}  // namespace

int IDXTAGS_Check(const IDXHASH* h, char* msg, size_t msgsize) {
    const IDXHASH_TAGGED* t = h->tagged;
    if (t == nullptr) return 1;
    int32_t sides = 0;
    for (int32_t k = 0; k < t->slots; k++) {
        const Side* s = t->side[k];
        if (s == nullptr) continue;
        sides++;
        if (s->bucket >= static_cast<uint32_t>(h->size) || FindSide(h, s->bucket) != s) {
            snprintf(msg, msgsize, "tagged bucket %u out of reach or tagged twice", s->bucket);
            return 0;
        }
        int32_t* values = nullptr;
        int32_t n = 0;
        IDXHASH_GetIn(h, s->bucket, &values, &n);
        if (!CheckSide(s, values, n, msg, msgsize)) return 0;
    }
    if (sides != t->count || sides == 0) {
        snprintf(msg, msgsize, "%d tagged buckets counted as %d", sides, t->count);
        return 0;
    }
    return 1;
}
