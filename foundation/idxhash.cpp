// IDXHASH: an array of bucket words and a pool of word blocks for the
// buckets that hold more than one value. Most buckets of a well-sized hash
// hold none or one value, so they cost their one word and nothing else; the
// rest cost the next power of two in words. Blocks come from a few large
// segments, never one allocation per bucket. Tagged buckets' filings live in
// idxhash_tags.cpp.
#include "foundation/idxhash.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "foundation/growth.h"
#include "foundation/idxhash_internal.h"
#include "foundation/mem.h"
#include "foundation/msg.h"
#include "foundation/platform.h"

namespace {

constexpr int kSegShift = 16;
constexpr int32_t kSegMaxWords = 1 << kSegShift;  // a shared segment's words
constexpr uint32_t kOffMask = (1u << kSegShift) - 1;
constexpr int32_t kSegFirstWords = 256;
// References stay below 2^31 - 1, so that every one has a bucket word.
constexpr int32_t kMaxSegs = (1 << (31 - kSegShift)) - 1;
// Bucket arrays from this size on are made resident in one go: the pages
// of a new array are fresh, and one call makes them resident for less than
// a fault each would.
constexpr int32_t kPrefaultBuckets = 1 << 14;

int32_t* BucketOf(const IDXHASH* h, uint32_t key) {
    if (h->buckets == nullptr || h->size <= 0) return nullptr;
    return &h->buckets[IDXHASH_BucketOf(h, key)];
}

// The class of the block that holds n values and the count before them:
// 2^class >= n + 1 words.
int ClassFor(int64_t n) {
    int c = 1;
    while ((int64_t{1} << c) < n + 1) c++;
    return c;
}

int32_t* WordAt(const IDXHASH* h, uint32_t ref) { return h->segs[ref >> kSegShift] + (ref & kOffMask); }

int32_t* BlockOf(const IDXHASH* h, int32_t word) { return WordAt(h, IDXHASH_BlockRef(word)); }

uint32_t MakeRef(int32_t seg, int32_t off) {
    return static_cast<uint32_t>(seg) << kSegShift | static_cast<uint32_t>(off);
}

void ResetPool(IDXHASH* h) {
    h->segs = nullptr;
    h->seg_words = nullptr;
    h->seg_count = 0;
    h->seg_cap = 0;
    h->fill_seg = -1;
    h->fill_used = 0;
    for (uint32_t& f : h->free_head) f = IDXHASH_NOREF;
}

void FreePool(IDXHASH* h) {
    for (int32_t i = 0; i < h->seg_count; i++) MEM_Free(h->segs[i]);
    MEM_Free(h->segs);
    MEM_Free(h->seg_words);
    ResetPool(h);
}

void PushFree(IDXHASH* h, uint32_t ref, int c) {
    *WordAt(h, ref) = static_cast<int32_t>(h->free_head[c]);
    h->free_head[c] = ref;
}

int32_t AddSegment(IDXHASH* h, int32_t words) {
    if (h->seg_count >= kMaxSegs) {
        MSG_Print("(IDXHASH) Out of memory (segments)\n");
        MSG_Exit(1);
    }
    if (h->seg_count == h->seg_cap) {
        const int32_t cap =
            static_cast<int32_t>(MEM_GrowSize(h->seg_cap, std::max(h->seg_count + 1, 8), kMaxSegs));
        h->segs = static_cast<int32_t**>(MEM_Realloc(h->segs, sizeof(int32_t*) * static_cast<size_t>(cap)));
        h->seg_words =
            static_cast<int32_t*>(MEM_Realloc(h->seg_words, sizeof(int32_t) * static_cast<size_t>(cap)));
        h->seg_cap = cap;
    }
    int32_t s = h->seg_count++;
    h->segs[s] = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * static_cast<size_t>(words)));
    h->seg_words[s] = words;
    return s;
}

// A block of 2^c words: from its free list, else cut from the fill segment.
uint32_t TakeBlock(IDXHASH* h, int c) {
    if (h->free_head[c] != IDXHASH_NOREF) {
        uint32_t ref = h->free_head[c];
        h->free_head[c] = static_cast<uint32_t>(*WordAt(h, ref));
        return ref;
    }
    const int64_t words = int64_t{1} << c;
    if (words > kSegMaxWords) return MakeRef(AddSegment(h, static_cast<int32_t>(words)), 0);
    if (h->fill_seg < 0 || h->fill_used + words > h->seg_words[h->fill_seg]) {
        int32_t next = kSegFirstWords;
        if (h->fill_seg >= 0) {
            // What is left of the old fill segment goes to the free lists.
            int32_t left = h->seg_words[h->fill_seg] - h->fill_used;
            for (int k = kSegShift; k >= 1; k--) {
                while (left >= (1 << k)) {
                    PushFree(h, MakeRef(h->fill_seg, h->fill_used), k);
                    h->fill_used += 1 << k;
                    left -= 1 << k;
                }
            }
            next = h->seg_words[h->fill_seg] * 2;
            if (next > kSegMaxWords) next = kSegMaxWords;
        }
        if (next < words) next = static_cast<int32_t>(words);
        h->fill_seg = AddSegment(h, next);
        h->fill_used = 0;
    }
    uint32_t ref = MakeRef(h->fill_seg, h->fill_used);
    h->fill_used += static_cast<int32_t>(words);
    return ref;
}

// Moves a bucket's block (count and n values) to a block of class c; the
// old block, of class old_c, goes back to its free list.
void MoveBlock(IDXHASH* h, int32_t* bucket, int32_t n, int old_c, int c) {
    uint32_t ref = TakeBlock(h, c);
    uint32_t old = IDXHASH_BlockRef(*bucket);
    memcpy(WordAt(h, ref), WordAt(h, old), sizeof(int32_t) * (static_cast<size_t>(n) + 1));
    PushFree(h, old, old_c);
    *bucket = IDXHASH_BlockWord(ref);
}

// A new block for a bucket holding the given values.
void NewBlock(IDXHASH* h, int32_t* bucket, std::initializer_list<int32_t> values) {
    const int32_t n = static_cast<int32_t>(values.size());
    uint32_t ref = TakeBlock(h, ClassFor(n));
    int32_t* w = WordAt(h, ref);
    w[0] = n;
    std::copy(values.begin(), values.end(), w + 1);
    *bucket = IDXHASH_BlockWord(ref);
}

}  // namespace

void IDXHASH_New(IDXHASH* h, int32_t size) {
    if (size < IDXHASH_MINSIZE) {
        MSG_Print("(IDXHASH_New) Warning: HashSize %d is too small (11 used)\n", size);
        size = IDXHASH_MINSIZE;
    }
    h->buckets = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * static_cast<size_t>(size)));
    // Every bucket is written below: a large array is made resident at once.
    if (size >= kPrefaultBuckets) PLAT_Prefault(h->buckets, sizeof(int32_t) * static_cast<size_t>(size));
    std::fill(h->buckets, h->buckets + size, IDXHASH_EMPTY);
    h->size = size;
    h->count = 0;
    h->mod_magic = UINT64_MAX / static_cast<uint64_t>(size) + 1;
    ResetPool(h);
    h->tagged = nullptr;
}

void IDXHASH_Add(IDXHASH* h, uint32_t key, int32_t value) {
    assert(h->size > 0 && h->buckets != nullptr);  // started with IDXHASH_New
    IDXHASH_AddIn(h, IDXHASH_BucketOf(h, key), value);
}

int32_t IDXHASH_AddMore(IDXHASH* h, int32_t* b, int32_t value) {
    // The value comes without a tag.
    if (h->tagged != nullptr) IDXTAGS_Untag(h, static_cast<uint32_t>(b - h->buckets));
    return IDXHASH_Append(h, b, value);
}

int32_t IDXHASH_Append(IDXHASH* h, int32_t* b, int32_t value) {
    int32_t n = 1;
    if (*b == IDXHASH_EMPTY) {
        if (value >= 0)
            *b = value;
        else
            NewBlock(h, b, {value});
    } else if (*b >= 0) {
        NewBlock(h, b, {*b, value});
        n = 2;
    } else {
        n = BlockOf(h, *b)[0];
        const int c = ClassFor(n);
        if (ClassFor(int64_t{n} + 1) > c) MoveBlock(h, b, n, c, c + 1);
        int32_t* w = BlockOf(h, *b);
        w[1 + n] = value;
        w[0] = ++n;
    }
    h->count++;
    return n;
}

void IDXHASH_RemoveAt(IDXHASH* h, int32_t* b, int32_t place) {
    if (*b >= 0) {
        *b = IDXHASH_EMPTY;
    } else {
        int32_t* w = BlockOf(h, *b);
        const int32_t n = w[0];
        w[1 + place] = w[n];
        const int c = ClassFor(n);
        if (n == 1 || (n == 2 && w[1] >= 0)) {
            // Nothing left, or one value that the bucket word holds itself.
            uint32_t ref = IDXHASH_BlockRef(*b);
            *b = n == 1 ? IDXHASH_EMPTY : w[1];
            PushFree(h, ref, c);
        } else {
            w[0] = n - 1;
            if (ClassFor(n - 1) < c) MoveBlock(h, b, n - 1, c, c - 1);
        }
    }
    h->count--;
}

int IDXHASH_Delete(IDXHASH* h, uint32_t key, int32_t value) {
    int32_t* b = BucketOf(h, key);
    if (b == nullptr || *b == IDXHASH_EMPTY) return 0;
    const uint32_t bucket = static_cast<uint32_t>(b - h->buckets);
    if (IDXHASH_IsTagged(h, bucket)) return IDXTAGS_Delete(h, bucket, value);
    int32_t* values = nullptr;
    int32_t n = 0;
    IDXHASH_GetIn(h, bucket, &values, &n);
    int32_t i = 0;
    while (i < n && values[i] != value) i++;
    if (i == n) return 0;
    IDXHASH_RemoveAt(h, b, i);
    return 1;
}

void IDXHASH_Get(const IDXHASH* h, uint32_t key, int32_t** values, int32_t* number) {
    if (h->buckets == nullptr || h->size <= 0) {
        *number = 0;
        return;
    }
    IDXHASH_GetIn(h, IDXHASH_BucketOf(h, key), values, number);
}

void IDXHASH_GetBlock(const IDXHASH* h, int32_t word, int32_t** values, int32_t* number) {
    int32_t* w = BlockOf(h, word);
    *number = w[0];
    *values = w + 1;
}

void IDXHASH_Clear(IDXHASH* h) {
    if (h->buckets != nullptr) std::fill(h->buckets, h->buckets + h->size, IDXHASH_EMPTY);
    h->count = 0;
    FreePool(h);
    IDXTAGS_FreeAll(h);
}

void IDXHASH_Free(IDXHASH* h) {
    FreePool(h);
    IDXTAGS_FreeAll(h);
    MEM_Free(h->buckets);
    h->buckets = nullptr;
    h->size = -1;
    h->count = 0;
}

namespace {

// Marks the words of one block as used; false when it leaves its segment or
// overlaps a block marked before.
bool MarkBlock(const IDXHASH* h, std::vector<std::vector<bool>>* used, uint32_t ref, int64_t words) {
    uint32_t seg = ref >> kSegShift, off = ref & kOffMask;
    if (seg >= static_cast<uint32_t>(h->seg_count) || h->segs[seg] == nullptr) return false;
    if (static_cast<int64_t>(off) + words > h->seg_words[seg]) return false;
    std::vector<bool>& u = (*used)[seg];
    for (int64_t i = off; i < off + words; i++) {
        if (u[static_cast<size_t>(i)]) return false;
        u[static_cast<size_t>(i)] = true;
    }
    return true;
}

}  // namespace

int IDXHASH_Check(const IDXHASH* h, char* msg, size_t msgsize) {
    if (h->size < IDXHASH_MINSIZE || h->buckets == nullptr) {
        snprintf(msg, msgsize, "size %d without buckets", h->size);
        return 0;
    }
    std::vector<std::vector<bool>> used(static_cast<size_t>(h->seg_count));
    for (int32_t s = 0; s < h->seg_count; s++)
        used[static_cast<size_t>(s)].assign(static_cast<size_t>(h->seg_words[s]), false);
    int64_t total = 0;
    for (int32_t i = 0; i < h->size; i++) {
        const int32_t b = h->buckets[i];
        if (!IDXHASH_IsBlock(b)) {
            total += b == IDXHASH_EMPTY ? 0 : 1;
            continue;
        }
        // The block's count is read only once its first word is known to lie
        // in the pool.
        if (!MarkBlock(h, &used, IDXHASH_BlockRef(b), 1)) {
            snprintf(msg, msgsize, "bucket %d: block %u outside the pool or shared", i, IDXHASH_BlockRef(b));
            return 0;
        }
        const int32_t* w = BlockOf(h, b);
        const int32_t n = w[0];
        if (n < 1 || (n == 1 && w[1] >= 0)) {
            snprintf(msg, msgsize, "bucket %d: block with count %d", i, n);
            return 0;
        }
        if (!MarkBlock(h, &used, IDXHASH_BlockRef(b) + 1, (int64_t{1} << ClassFor(n)) - 1)) {
            snprintf(msg, msgsize, "bucket %d: block %u of %d values outside the pool or shared", i,
                     IDXHASH_BlockRef(b), n);
            return 0;
        }
        total += n;
    }
    if (total != h->count) {
        snprintf(msg, msgsize, "count %d, buckets hold %lld", h->count, static_cast<long long>(total));
        return 0;
    }
    for (int c = 1; c < IDXHASH_CLASSES; c++) {
        for (uint32_t ref = h->free_head[c]; ref != IDXHASH_NOREF;
             ref = static_cast<uint32_t>(*WordAt(h, ref))) {
            // Marking also ends a list that runs in a circle.
            if (!MarkBlock(h, &used, ref, int64_t{1} << c)) {
                snprintf(msg, msgsize, "free block %u of class %d outside the pool or in use", ref, c);
                return 0;
            }
        }
    }
    if (h->fill_seg >= h->seg_count ||
        (h->fill_seg >= 0 && (h->fill_used < 0 || h->fill_used > h->seg_words[h->fill_seg]))) {
        snprintf(msg, msgsize, "fill segment %d at %d words", h->fill_seg, h->fill_used);
        return 0;
    }
    // The blocks are sound: the tagged buckets' values can be read.
    if (!IDXTAGS_Check(h, msg, msgsize)) return 0;
    if (msgsize > 0) msg[0] = '\0';
    return 1;
}
