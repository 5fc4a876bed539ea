// IDXHASH: int32 values filed under unsigned 32-bit keys (bucket = key modulo
// size). Keys are not kept; several values may share a key and a bucket.
#pragma once

#include <cstdint>

// Bucket word 0: capacity in words (header included); word 1: words in use
// (2 when empty); the values follow.
constexpr int IDXHASH_HEADER = 2;
constexpr int32_t IDXHASH_MINSIZE = 11;

struct IDXHASH {
    int32_t** buckets;  // NULL for a bucket that never received a value
    int32_t size;       // -1 after Free
    int32_t count;      // values in all buckets
};

void IDXHASH_New(IDXHASH* h, int32_t size);  // sizes below 11 warn and use 11
void IDXHASH_Add(IDXHASH* h, uint32_t key, int32_t value);
int IDXHASH_Delete(IDXHASH* h, uint32_t key, int32_t value);  // 1 done, 0 not there
// Sets *number to the values in the key's bucket and, when it exists,
// *values to the first; the pointer dies on the next change of the hash.
void IDXHASH_Get(const IDXHASH* h, uint32_t key, int32_t** values, int32_t* number);
void IDXHASH_Clear(IDXHASH* h);
void IDXHASH_Free(IDXHASH* h);
