// IDXHASH: an array of small bucket records and a pool of word blocks for
// the buckets that hold more than one value. Most buckets of a well-sized
// hash hold none or one value, so they cost their 8-byte record and nothing
// else; the rest cost the next power of two in words. Blocks come from a few
// large segments, never one allocation per bucket.
#include "foundation/idxhash.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/mem.h"
#include "foundation/msg.h"

namespace {

constexpr int kSegShift = 16;
constexpr int32_t kSegMaxWords = 1 << kSegShift;  // a shared segment's words
constexpr uint32_t kOffMask = (1u << kSegShift) - 1;
constexpr int32_t kSegFirstWords = 256;
constexpr int32_t kMaxSegs = 1 << (32 - kSegShift);

IDXHASH_BUCKET* bucket_of(const IDXHASH* h, uint32_t key) {
    if (h->buckets == nullptr || h->size <= 0) return nullptr;
    return &h->buckets[key % static_cast<uint32_t>(h->size)];
}

// The class of the block that holds n values (n >= 2): capacity 2^class >= n.
int class_for(int32_t n) {
    int c = 1;
    while ((int64_t{1} << c) < n) c++;
    return c;
}

int32_t* word_at(const IDXHASH* h, uint32_t ref) {
    return h->segs[ref >> kSegShift] + (ref & kOffMask);
}

int32_t* values_of(const IDXHASH* h, const IDXHASH_BUCKET* b) {
    return word_at(h, static_cast<uint32_t>(b->value));
}

uint32_t make_ref(int32_t seg, int32_t off) {
    return static_cast<uint32_t>(seg) << kSegShift | static_cast<uint32_t>(off);
}

void reset_pool(IDXHASH* h) {
    h->segs = nullptr;
    h->seg_words = nullptr;
    h->seg_count = 0;
    h->seg_cap = 0;
    h->fill_seg = -1;
    h->fill_used = 0;
    for (uint32_t& f : h->free_head) f = IDXHASH_NOREF;
}

void free_pool(IDXHASH* h) {
    for (int32_t i = 0; i < h->seg_count; i++) MEM_Free(h->segs[i]);
    MEM_Free(h->segs);
    MEM_Free(h->seg_words);
    reset_pool(h);
}

void push_free(IDXHASH* h, uint32_t ref, int c) {
    *word_at(h, ref) = static_cast<int32_t>(h->free_head[c]);
    h->free_head[c] = ref;
}

int32_t add_segment(IDXHASH* h, int32_t words) {
    if (h->seg_count >= kMaxSegs) {
        MSG_Print("(IDXHASH) Out of memory (segments)\n");
        MSG_Exit(1);
    }
    if (h->seg_count == h->seg_cap) {
        int32_t cap = h->seg_cap == 0 ? 8 : h->seg_cap * 2;
        h->segs = static_cast<int32_t**>(MEM_Realloc(h->segs, sizeof(int32_t*) * static_cast<size_t>(cap)));
        h->seg_words = static_cast<int32_t*>(MEM_Realloc(h->seg_words, sizeof(int32_t) * static_cast<size_t>(cap)));
        h->seg_cap = cap;
    }
    int32_t s = h->seg_count++;
    h->segs[s] = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * static_cast<size_t>(words)));
    h->seg_words[s] = words;
    return s;
}

// A block of 2^c words: from its free list, else cut from the fill segment.
uint32_t take_block(IDXHASH* h, int c) {
    if (h->free_head[c] != IDXHASH_NOREF) {
        uint32_t ref = h->free_head[c];
        h->free_head[c] = static_cast<uint32_t>(*word_at(h, ref));
        return ref;
    }
    const int64_t words = int64_t{1} << c;
    if (words > kSegMaxWords) return make_ref(add_segment(h, static_cast<int32_t>(words)), 0);
    if (h->fill_seg < 0 || h->fill_used + words > h->seg_words[h->fill_seg]) {
        int32_t next = kSegFirstWords;
        if (h->fill_seg >= 0) {
            // What is left of the old fill segment goes to the free lists.
            int32_t left = h->seg_words[h->fill_seg] - h->fill_used;
            for (int k = kSegShift; k >= 1; k--) {
                while (left >= (1 << k)) {
                    push_free(h, make_ref(h->fill_seg, h->fill_used), k);
                    h->fill_used += 1 << k;
                    left -= 1 << k;
                }
            }
            next = h->seg_words[h->fill_seg] * 2;
            if (next > kSegMaxWords) next = kSegMaxWords;
        }
        if (next < words) next = static_cast<int32_t>(words);
        h->fill_seg = add_segment(h, next);
        h->fill_used = 0;
    }
    uint32_t ref = make_ref(h->fill_seg, h->fill_used);
    h->fill_used += static_cast<int32_t>(words);
    return ref;
}

// Moves a bucket's n values into a block of class c (the old block, of class
// old_c, goes back to its free list).
void move_values(IDXHASH* h, IDXHASH_BUCKET* b, int32_t n, int old_c, int c) {
    uint32_t ref = take_block(h, c);
    uint32_t old = static_cast<uint32_t>(b->value);
    memcpy(word_at(h, ref), word_at(h, old), sizeof(int32_t) * static_cast<size_t>(n));
    push_free(h, old, old_c);
    b->value = static_cast<int32_t>(ref);
}

bool is_pow2(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

void IDXHASH_New(IDXHASH* h, int32_t size) {
    if (size < IDXHASH_MINSIZE) {
        MSG_Print("(IDXHASH_New) Warning: HashSize %d is too small (11 used)\n", size);
        size = IDXHASH_MINSIZE;
    }
    h->buckets = static_cast<IDXHASH_BUCKET*>(MEM_Malloc(sizeof(IDXHASH_BUCKET) * static_cast<size_t>(size)));
    memset(h->buckets, 0, sizeof(IDXHASH_BUCKET) * static_cast<size_t>(size));
    h->size = size;
    h->count = 0;
    reset_pool(h);
}

void IDXHASH_Add(IDXHASH* h, uint32_t key, int32_t value) {
    assert(h->size > 0 && h->buckets != nullptr);  // started with IDXHASH_New
    IDXHASH_BUCKET* b = &h->buckets[key % static_cast<uint32_t>(h->size)];
    const int32_t n = b->count;
    if (n == 0) {
        b->value = value;
    } else if (n == 1) {
        uint32_t ref = take_block(h, 1);
        int32_t* w = word_at(h, ref);
        w[0] = b->value;
        w[1] = value;
        b->value = static_cast<int32_t>(ref);
    } else {
        if (is_pow2(n)) {
            int c = class_for(n);
            move_values(h, b, n, c, c + 1);
        }
        values_of(h, b)[n] = value;
    }
    b->count = n + 1;
    h->count++;
}

int IDXHASH_Delete(IDXHASH* h, uint32_t key, int32_t value) {
    IDXHASH_BUCKET* b = bucket_of(h, key);
    if (b == nullptr || b->count == 0) return 0;
    const int32_t n = b->count;
    if (n == 1) {
        if (b->value != value) return 0;
    } else {
        int32_t* v = values_of(h, b);
        int32_t i = 0;
        while (i < n && v[i] != value) i++;
        if (i == n) return 0;
        v[i] = v[n - 1];
        if (n == 2) {
            uint32_t ref = static_cast<uint32_t>(b->value);
            b->value = v[0];
            push_free(h, ref, 1);
        } else if (is_pow2(n - 1)) {
            int c = class_for(n - 1);
            move_values(h, b, n - 1, c + 1, c);
        }
    }
    b->count = n - 1;
    h->count--;
    return 1;
}

void IDXHASH_Get(const IDXHASH* h, uint32_t key, int32_t** values, int32_t* number) {
    IDXHASH_BUCKET* b = bucket_of(h, key);
    if (b == nullptr || b->count == 0) {
        *number = 0;
        return;
    }
    *number = b->count;
    *values = b->count == 1 ? &b->value : values_of(h, b);
}

void IDXHASH_Clear(IDXHASH* h) {
    if (h->buckets != nullptr) memset(h->buckets, 0, sizeof(IDXHASH_BUCKET) * static_cast<size_t>(h->size));
    h->count = 0;
    free_pool(h);
}

void IDXHASH_Free(IDXHASH* h) {
    free_pool(h);
    MEM_Free(h->buckets);
    h->buckets = nullptr;
    h->size = -1;
    h->count = 0;
}

namespace {

// Marks the words of one block as used; false when it leaves its segment or
// overlaps a block marked before.
bool mark_block(const IDXHASH* h, std::vector<std::vector<bool>>* used, uint32_t ref, int64_t words) {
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
    for (int32_t s = 0; s < h->seg_count; s++) used[static_cast<size_t>(s)].assign(static_cast<size_t>(h->seg_words[s]), false);
    int64_t total = 0;
    for (int32_t i = 0; i < h->size; i++) {
        const IDXHASH_BUCKET* b = &h->buckets[i];
        if (b->count < 0) {
            snprintf(msg, msgsize, "bucket %d: count %d", i, b->count);
            return 0;
        }
        total += b->count;
        if (b->count >= 2 &&
            !mark_block(h, &used, static_cast<uint32_t>(b->value), int64_t{1} << class_for(b->count))) {
            snprintf(msg, msgsize, "bucket %d: block %u of %d values outside the pool or shared", i,
                     static_cast<uint32_t>(b->value), b->count);
            return 0;
        }
    }
    if (total != h->count) {
        snprintf(msg, msgsize, "count %d, buckets hold %lld", h->count, static_cast<long long>(total));
        return 0;
    }
    for (int c = 1; c < IDXHASH_CLASSES; c++) {
        for (uint32_t ref = h->free_head[c]; ref != IDXHASH_NOREF; ref = static_cast<uint32_t>(*word_at(h, ref))) {
            // Marking also ends a list that runs in a circle.
            if (!mark_block(h, &used, ref, int64_t{1} << c)) {
                snprintf(msg, msgsize, "free block %u of class %d outside the pool or in use", ref, c);
                return 0;
            }
        }
    }
    if (h->fill_seg >= h->seg_count || (h->fill_seg >= 0 && (h->fill_used < 0 || h->fill_used > h->seg_words[h->fill_seg]))) {
        snprintf(msg, msgsize, "fill segment %d at %d words", h->fill_seg, h->fill_used);
        return 0;
    }
    if (msgsize > 0) msg[0] = '\0';
    return 1;
}
