// IDXHASH: int32 values filed under unsigned 32-bit keys (bucket = key modulo
// size). Keys are not kept; several values may share a key and a bucket.
//
// Within a bucket the values keep their order: a value is appended at the
// end, and a delete moves the bucket's last value into the hole. A bucket
// holds its values contiguously, so a look-up hands out a pointer to them.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t IDXHASH_MINSIZE = 11;

// A bucket with one value keeps it in place; with more, its values live in a
// block of the table's word pool whose capacity is the count rounded up to a
// power of two (so it doubles as the bucket fills and halves as it empties).
struct IDXHASH_BUCKET {
    int32_t count;  // values in the bucket
    int32_t value;  // the value when count is 1; the block's reference when it is 2 or more
};

// Blocks of 2^k words for k below this; a bucket never holds more than
// INT32_MAX values, which fit a block of 2^31 words.
constexpr int IDXHASH_CLASSES = 32;
constexpr uint32_t IDXHASH_NOREF = 0xFFFFFFFFu;  // no block

struct IDXHASH {
    IDXHASH_BUCKET* buckets;  // size entries
    int32_t size;             // -1 after Free
    int32_t count;            // values in all buckets

    // The word pool: segments of at most 2^16 words, so a block reference is
    // the segment's number times 2^16 plus the offset of the block in it. A
    // block larger than that (a bucket that many keys share) gets a segment
    // of its own. Free blocks wait in one list per capacity, linked through
    // their first word.
    int32_t** segs;
    int32_t* seg_words;  // size of each segment in words
    int32_t seg_count;
    int32_t seg_cap;
    int32_t fill_seg;   // segment new blocks are cut from, -1 when none
    int32_t fill_used;  // words of it handed out
    uint32_t free_head[IDXHASH_CLASSES];  // first free block per class; IDXHASH_NOREF when none
};

void IDXHASH_New(IDXHASH* h, int32_t size);  // sizes below 11 warn and use 11
void IDXHASH_Add(IDXHASH* h, uint32_t key, int32_t value);
int IDXHASH_Delete(IDXHASH* h, uint32_t key, int32_t value);  // 1 done, 0 not there
// Sets *number to the values in the key's bucket and, when there are any,
// *values to the first; the pointer dies on the next change of the hash.
void IDXHASH_Get(const IDXHASH* h, uint32_t key, int32_t** values, int32_t* number);
// Empties every bucket; the bucket array stays, the pool is given back.
void IDXHASH_Clear(IDXHASH* h);
void IDXHASH_Free(IDXHASH* h);
// Checks the structure: the count against the buckets, every block inside its
// segment and used once (by one bucket or one free list). 1 when sound, else
// 0 with a description in msg.
int IDXHASH_Check(const IDXHASH* h, char* msg, size_t msgsize);
