// IDXHASH: int32 values filed under unsigned 32-bit keys (bucket = key modulo
// size). Keys are not kept; several values may share a key and a bucket.
//
// Within a bucket the values keep their order: a value is appended at the
// end, and a delete moves the bucket's last value into the hole. A bucket
// holds its values contiguously, so a look-up hands out a pointer to them.
//
// A long bucket (many keys that the owner's key function could not tell
// apart) can be tagged by its owner: every value gets a 32-bit tag, a finer
// hash of what the value stands for, and the bucket then also files its
// values by value and by tag. So a value's place and the values of one tag
// are found without a walk over the bucket, while its order stays exactly
// as above. Only tagged buckets cost anything beyond their values.
#pragma once

#include <cstddef>
#include <cstdint>

// Fewest buckets a hash has.
constexpr int32_t IDXHASH_MINSIZE = 11;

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

// Blocks of 2^k words for k below this.
constexpr int IDXHASH_CLASSES = 32;
constexpr uint32_t IDXHASH_NOREF = 0xFFFFFFFFu;  // no block

// The hash; the caller owns the struct and starts it with IDXHASH_New.
struct IDXHASH {
    int32_t* buckets;    // size words
    int32_t size;        // -1 after Free
    int32_t count;       // values in all buckets
    uint64_t mod_magic;  // 2^64 / size rounded up: key modulo size by two multiplications

    // The word pool: segments of at most 2^16 words, so a block reference is
    // the segment's number times 2^16 plus the offset of the block in it. A
    // block larger than that (a bucket that many keys share) gets a segment
    // of its own. Free blocks wait in one list per size, linked through
    // their first word.
    int32_t** segs;
    int32_t* seg_words;  // size of each segment in words
    int32_t seg_count;
    int32_t seg_cap;
    int32_t fill_seg;                     // segment new blocks are cut from, -1 when none
    int32_t fill_used;                    // words of it handed out
    uint32_t free_head[IDXHASH_CLASSES];  // first free block per size; IDXHASH_NOREF when none

    struct IDXHASH_TAGGED* tagged;  // the tagged buckets (idxhash_tags.cpp); NULL while there are none
};

// An owner tags a bucket (IDXHASH_TagBucket) once it holds this many values;
// a tagged bucket that falls below IDXHASH_TAG_LEAST values is untagged by
// the hash itself. Shorter buckets are walked: that is as quick.
constexpr int32_t IDXHASH_TAG_FROM = 64;
constexpr int32_t IDXHASH_TAG_LEAST = 16;

// Makes an empty hash of size buckets; earlier storage is forgotten, not
// freed. A size below 11 prints a warning and 11 is used.
void IDXHASH_New(IDXHASH* h, int32_t size);
// Appends value (any int32) to the key's bucket; the same pair added twice is
// held twice. The hash must be started (asserted in debug builds).
void IDXHASH_Add(IDXHASH* h, uint32_t key, int32_t value);
// Removes one occurrence of value from the key's bucket; the bucket's last
// value moves into its place. 1 done, 0 not there (also on a freed hash).
int IDXHASH_Delete(IDXHASH* h, uint32_t key, int32_t value);
// Sets *number to the values in the key's bucket and, when there are any,
// *values to the first; the pointer dies on the next change of the hash.
// A freed hash gives 0 values.
void IDXHASH_Get(const IDXHASH* h, uint32_t key, int32_t** values, int32_t* number);
// The same by bucket (IDXHASH_BucketOf of the key), for a caller that looks
// up a key and then adds it: one division instead of two.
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
// Empties every bucket; the bucket array stays, the pool and the tags are
// given back.
void IDXHASH_Clear(IDXHASH* h);
// Gives back the buckets, the pool and the tags; the hash has size -1 and
// holds nothing (Get finds nothing) until IDXHASH_New. Safe to call twice.
void IDXHASH_Free(IDXHASH* h);
// Checks the structure: the count against the buckets, every block inside its
// segment and used once (by one bucket or one free list), and every tagged
// bucket's filing by value and by tag against its values. 1 when sound,
// else 0 with a description in msg.
int IDXHASH_Check(const IDXHASH* h, char* msg, size_t msgsize);
