// What the sorted index's own files share (idxsort.cpp, idxsort_hold.cpp,
// idxsort_places.cpp, idxsort_check.cpp); not for use outside the index:
// the parts of an index that the upkeep of a table's indexes works on
// whole, and the block of each row id (IDXPLACES).
#pragma once

#include <cstdint>

#include "engine/store/idxsort.h"

// ---- an index's parts, for the upkeep of a table's indexes ----------------

// Counts a change of the index's ids (`edits`) and reports it to the tests'
// hook, when one is set (IDXSORT_TraceHook).
void IDXSORT_Trace(IDXSORT* index, char op, const int32_t* ids, int32_t n);
// No blocks, and new first block pointers (with their keys' places, for an
// index that holds keys); key_width must be set. Earlier ones are forgotten.
void IDXSORT_NewPointers(IDXSORT* index);
// Frees the block pointers; the index has none after it.
void IDXSORT_FreePointers(IDXSORT* index);
// Every block (and its held keys) back to its pool; the count becomes 0.
// Nothing else changes: no report, no count of a change, the map stays.
void IDXSORT_FreeBlocks(IDXSORT* index);
// Frees what the index set aside (none is fine) (idxsort_hold.cpp).
void IDXSORT_DropAside(IDXSORT* index);
// Clears the index and enters the n ids, listed in the order they entered,
// as entering them one by one in that order would (the tie rule of equal
// keys, docs/DESIGN.md, The sorted index); no report to the tests' hook.
void IDXSORT_BuildEntered(IDXSORT* index, const int32_t* ids, int32_t n);
// Whether the ids at position i1 of block b1 and i2 of block b2 have equal
// keys (the held keys where the index holds them, else the rows').
bool IDXSORT_EqualKeysAt(const IDXSORT* index, int32_t b1, int32_t i1, int32_t b2, int32_t i2);

// ---- the map of blocks -------------------------------------------------------

// A delete is told the key an id is filed under, which leads to the first
// block of the key's run of equal keys; the id may stand in any block of
// that run. An index whose deletes meet runs longer than a block or two
// gets this map, so that such a delete finds the block at once. Blocks move
// within the pointer array as others are split or dropped, so the map names
// a block by a tag that stays with it: `tags` lists the tags of the blocks
// in their order and, after them, the free tags (all of 0 .. capacity - 1
// once), and `pos` leads from a tag back to its place in that list. Both
// move exactly as the block pointers move.
//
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
