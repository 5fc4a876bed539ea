// IDXHASH from the inside, for the engine's unique indexes: buckets found and
// filled by bucket number (one division for a look-up followed by an add),
// the words a bucket is made of, tagged buckets, and the structure's
// checker. Not installed: programs use foundation/idxhash.h.
//
// A long bucket (many keys that the owner's key function could not tell
// apart) can be tagged by its owner: every value gets a 32-bit tag, a finer
// hash of what the value stands for, and the bucket then also files its
// values by value and by tag. So a value's place and the values of one tag
// are found without a walk over the bucket, while its order stays exactly
// as for an untagged bucket. Only tagged buckets cost anything beyond their
// values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/idxhash.h"

// A bucket is one word: IDXHASH_EMPTY; a value of 0 or more, which is then
// the bucket's only value; or a reference to a block of the table's word
// pool (IDXHASH_BLOCK_REF) that holds the bucket's count and then its
// values. A block is 2^k words, the smallest that holds them, so it doubles
// as the bucket fills and halves as it empties.
constexpr int32_t IDXHASH_EMPTY = -1;
// 1 when a bucket word refers to a block of the pool.
inline bool IDXHASH_IsBlock(int32_t word) { return word < IDXHASH_EMPTY; }
// The block reference a block bucket word holds (-2 is reference 0, -3 is 1 ...).
inline uint32_t IDXHASH_BlockRef(int32_t word) { return static_cast<uint32_t>(-2 - int64_t{word}); }
// The bucket word for a block reference; the inverse of IDXHASH_BlockRef.
inline int32_t IDXHASH_BlockWord(uint32_t ref) { return static_cast<int32_t>(-2 - int64_t{ref}); }

// The end of a free list of blocks (IDXHASH.free_head): no block.
constexpr uint32_t IDXHASH_NOREF = 0xFFFFFFFFu;

// An owner tags a bucket (IDXHASH_TagBucket) once it holds this many values;
// a tagged bucket that falls below IDXHASH_TAG_LEAST values is untagged by
// the hash itself. Shorter buckets are walked: that is as quick.
constexpr int32_t IDXHASH_TAG_FROM = 64;
constexpr int32_t IDXHASH_TAG_LEAST = 16;

// The bucket of a key, for a caller that looks up a key and then adds it
// (IDXHASH_GetIn, IDXHASH_AddIn): one division instead of two.
inline uint32_t IDXHASH_BucketOf(const IDXHASH* h, uint32_t key) {
    // Exact for every 32-bit key and size: the fraction key / size, then its
    // whole part taken off by one more product.
    const uint64_t frac = h->mod_magic * key;
    return static_cast<uint32_t>((static_cast<unsigned __int128>(frac) * static_cast<uint32_t>(h->size)) >>
                                 64);
}
// IDXHASH_GetIn for a bucket word that refers to a block.
void IDXHASH_GetBlock(const IDXHASH* h, int32_t word, int32_t** values, int32_t* number);
// IDXHASH_AddIn (its result too) for a bucket that is not empty or a value
// below 0.
int32_t IDXHASH_AddMore(IDXHASH* h, int32_t* bucket, int32_t value);
// IDXHASH_Get by bucket; the bucket must come from IDXHASH_BucketOf of this
// hash as it is (unchecked). A bucket of none or one value, the commonest,
// is read here.
inline void IDXHASH_GetIn(const IDXHASH* h, uint32_t bucket, int32_t** values, int32_t* number) {
    int32_t* b = &h->buckets[bucket];
    if (*b == IDXHASH_EMPTY) {
        *number = 0;
    } else if (*b >= 0) {
        *number = 1;
        *values = b;
    } else {
        IDXHASH_GetBlock(h, *b, values, number);
    }
}
// IDXHASH_Add by bucket, under the same condition: the number of values the
// bucket holds afterwards. Untags a tagged bucket (the value has no tag).
inline int32_t IDXHASH_AddIn(IDXHASH* h, uint32_t bucket, int32_t value) {
    int32_t* b = &h->buckets[bucket];
    if (*b == IDXHASH_EMPTY && value >= 0) {
        *b = value;
        h->count++;
        return 1;
    }
    return IDXHASH_AddMore(h, b, value);
}

// ---- tagged buckets (by bucket, as IDXHASH_GetIn) ----

// IDXHASH_IsTagged for a hash that has tagged buckets.
bool IDXHASH_TaggedAt(const IDXHASH* h, uint32_t bucket);
// 1 when the bucket is tagged.
inline bool IDXHASH_IsTagged(const IDXHASH* h, uint32_t bucket) {
    return h->tagged != nullptr && IDXHASH_TaggedAt(h, bucket);
}
// Tags the bucket (again, when it is tagged): tags[i] is the tag of its i-th
// value. 1 done; 0, and the bucket left untagged, when it holds fewer than
// IDXHASH_TAG_LEAST values or a value twice (a tagged bucket holds each
// value once).
int IDXHASH_TagBucket(IDXHASH* h, uint32_t bucket, const uint32_t* tags);
// Appends the value with its tag to the bucket, as IDXHASH_AddIn would. A
// bucket that is not tagged takes it untagged, and one that holds the
// value already is untagged.
void IDXHASH_AddTagged(IDXHASH* h, uint32_t bucket, int32_t value, uint32_t tag);
// The places (indexes into the values of IDXHASH_GetIn) of the bucket's
// values with the tag: *number of them, the lowest place first, the rest in
// no order. 0 for a bucket that is not tagged. The pointer dies with the
// next change of the hash.
void IDXHASH_GetTagged(const IDXHASH* h, uint32_t bucket, uint32_t tag, int32_t** places, int32_t* number);
// The tag of the value at the place of a tagged bucket (for checkers); 0
// for a bucket that is not tagged or a place it does not have.
uint32_t IDXHASH_TagAt(const IDXHASH* h, uint32_t bucket, int32_t place);
// Checks the structure: the count against the buckets, every block inside its
// segment and used once (by one bucket or one free list), and every tagged
// bucket's filing by value and by tag against its values. 1 when sound,
// else 0 with a description in msg.
int IDXHASH_Check(const IDXHASH* h, char* msg, size_t msgsize);
