// The block of each row id of a sorted index (IDXPLACES), shared by the
// index's own files (idxsort.cpp, idxsort_places.cpp, idxsort_check.cpp).
// Not for use outside the index.
//
// A delete is told the key an id is filed under, which leads to the first
// block of the key's run of equal keys; the id may stand in any block of
// that run. An index whose deletes meet runs longer than a block or two
// gets this map, so that such a delete finds the block at once. Blocks move
// within the pointer array as others are split or dropped, so the map names
// a block by a tag that stays with it: `tags` lists the tags of the blocks
// in their order and, after them, the free tags (all of 0 .. capacity - 1
// once), and `pos` leads from a tag back to its place in that list. Both
// move exactly as the block pointers move.
#pragma once

#include <cstdint>

#include "engine/idxsort.h"

// The map of one index; made and freed with IDXPLACES_Make and IDXPLACES_Free.
struct IDXPLACES {
    int32_t* tag_of;  // per row id: the tag of the block holding it; -1 when the index holds it not
    int32_t ids;      // row ids tag_of covers (ids beyond are held by no block)
    int32_t* tags;    // per block in the index's order, then the free tags: capacity entries
    int32_t* pos;     // per tag: its place in tags (for a block in use, the block's number)
};

// Makes the map of an index that has none, from its blocks.
void IDXPLACES_Make(IDXSORT* index);
// Frees the map (none is fine); the index goes on without one.
void IDXPLACES_Free(IDXSORT* index);
// The pointer array grew from old_capacity to index->capacity: room for the new tags.
void IDXPLACES_Grow(IDXSORT* index, int32_t old_capacity);
// A block was put in at place `at`, the blocks from there on moving up by
// one (index->count still the count before): it takes the first free tag.
void IDXPLACES_Placed(IDXSORT* index, int32_t at);
// Block b is being dropped, the later blocks moving down by one
// (index->count still the count before): its tag becomes free.
void IDXPLACES_Dropped(IDXSORT* index, int32_t b);
// The n ids now stand in block b.
void IDXPLACES_Set(IDXSORT* index, const int32_t* ids, int32_t n, int32_t b);
// The id left the index.
void IDXPLACES_Unset(IDXSORT* index, int32_t id);
// The number of the block that holds the id, or -1 when none does.
int32_t IDXPLACES_Block(const IDXSORT* index, int32_t id);
