// What the two files of IDXHASH share: idxhash.cpp owns the buckets and the
// word pool, idxhash_tags.cpp the tagged buckets' filing by value and by
// tag. Not for use outside the hash.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/idxhash_buckets.h"

// Appends the value to the bucket (a word of h->buckets) as IDXHASH_AddIn
// does, tags left alone: the number of values it holds afterwards.
int32_t IDXHASH_Append(IDXHASH* h, int32_t* bucket, int32_t value);
// Removes the value at the place of the bucket (a word of h->buckets): the
// bucket's last value moves into it. Tags left alone.
void IDXHASH_RemoveAt(IDXHASH* h, int32_t* bucket, int32_t place);

// IDXHASH_Delete in a tagged bucket: 1 done, 0 when it does not hold the value.
int IDXTAGS_Delete(IDXHASH* h, uint32_t bucket, int32_t value);
// Untags the bucket; nothing when it is not tagged.
void IDXTAGS_Untag(IDXHASH* h, uint32_t bucket);
// Untags every bucket.
void IDXTAGS_FreeAll(IDXHASH* h);
// The tagged buckets against their values (the blocks known sound): 1, or
// 0 with a description in msg.
int IDXTAGS_Check(const IDXHASH* h, char* msg, size_t msgsize);
