// IDXHASH: int32 values filed under unsigned 32-bit keys (bucket = key modulo
// size). Keys are not kept; several values may share a key and a bucket.
//
// Within a bucket the values keep their order: a value is appended at the
// end, and a delete moves the bucket's last value into the hole. A bucket
// holds its values contiguously, so a look-up hands out a pointer to them.
//
// The engine's unique indexes also reach the buckets themselves and tag
// long ones, through functions of the system's own.
#pragma once

#include <cstdint>

// Fewest buckets a hash has.
constexpr int32_t IDXHASH_MINSIZE = 11;

// Blocks of 2^k words for k below this.
constexpr int IDXHASH_CLASSES = 32;

// The hash; the caller owns the struct and starts it with IDXHASH_New. Its
// fields are the hash's own: the functions below read and change them.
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
    uint32_t free_head[IDXHASH_CLASSES];  // first free block per size, or none

    struct IDXHASH_TAGGED* tagged;  // the tagged buckets (idxhash_tags.cpp); NULL while there are none
};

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
// Empties every bucket; the bucket array stays, the pool and the tags are
// given back.
void IDXHASH_Clear(IDXHASH* h);
// Gives back the buckets, the pool and the tags; the hash has size -1 and
// holds nothing (Get finds nothing) until IDXHASH_New. Safe to call twice.
void IDXHASH_Free(IDXHASH* h);
