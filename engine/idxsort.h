// The sorted attribute index: the row ids of a table ordered by one
// attribute's value, in blocks of at most 2000 ids, with a process-wide pool
// of free blocks. It holds the newest version of every row.
#pragma once

#include <cstdint>

#include "engine/store.h"
#include "foundation/foundation.h"

struct TABLE;
struct ATTRIB;

enum {
    IDXSORT_BLOCK_IDS = 2000,     // ids a block holds
    IDXSORT_BLOCK_WORDS = 2001,   // element 0 is the count
    IDXSORT_FIRST_BLOCKS = 5,     // room in a new pointer array
    IDXSORT_GROW_BLOCKS = 2500,   // room added when it is full
    IDXSORT_MAX_LISTED = 20,      // attribute lists this long or longer mean "all"
};

struct IDXSORT {
    int32_t count;      // blocks in use
    int32_t capacity;   // room in the block pointer array
    int32_t** blocks;   // blocks in key order; block[0] = ids in it, block[1..] the ids
    char key_type;      // data-type code of the attribute
    int32_t key_offset; // the attribute's offset in the row
    STORE* store;       // leads from a row id to its row data
};

void IDXSORT_InitPool();
void IDXSORT_Init(IDXSORT* index, STORE* store, char key_type, int32_t key_offset);
int32_t* IDXSORT_NewBlock();
void IDXSORT_FreeBlock(int32_t* block);
// Blocks waiting in the pool.
int32_t IDXSORT_PoolCount();
// Every block back to the pool; the pointer array stays.
void IDXSORT_Clear(IDXSORT* index);
// Clear, then free the pointer array (the attribute's last index was dropped).
void IDXSORT_Free(IDXSORT* index);
void IDXSORT_Insert(IDXSORT* index, const void* key, int32_t row_id);
// 1, or 0 when the index has no block; a missing id changes nothing.
int IDXSORT_Delete(IDXSORT* index, const void* key, int32_t row_id);
void IDXSORT_Build(IDXSORT* index, int32_t timestamp);
// Appends the ids whose key satisfies key-of-row <op> key for 'N' < 'O' > 'P' <=
// 'Q' >= 'R' =; returns 0 (nothing appended) for other codes or an empty index.
int IDXSORT_Search(IDXSORT* index, char op, const void* key, INTLIST* rows);
// Appends the ids with low <= key <= high in ascending key order; 0 when empty.
int IDXSORT_Between(IDXSORT* index, const void* low, const void* high, INTLIST* rows);
// Number of ids held (COUNT(*) of a whole table).
int32_t IDXSORT_Count(const IDXSORT* index);
// 1 when every id's key is not less than the key before it and no block is
// empty (an index filled from a file is checked before use), else 0.
int IDXSORT_InOrder(const IDXSORT* index);

// Enter a row version into / remove it from its table's attribute indexes: the
// listed attributes for a count of 1..19, every indexed attribute otherwise.
void Insert_RowAttribIdxs(TABLE* table, ROWSLOT* slot, ATTRIB** attribs, int count);
void Delete_RowAttribIdxs(TABLE* table, ROWSLOT* slot, ATTRIB** attribs, int count);
