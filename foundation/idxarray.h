// IDXARRAY: the engine's name-keyed array. Entries keep their index for the
// life of the array (a deleted entry keeps its slot with an empty name); a
// name is found through a head cell chosen by its first two characters and a
// short chain of entry indexes kept in 9-slot blocks.
#pragma once

#include <cstdint>

// Longest name an entry holds; longer names are cut to this length on store
// and on lookup alike.
constexpr int IDXARRAY_MAXNAME = 31;
constexpr int IDXARRAY_ROWS = 26;
constexpr int IDXARRAY_COLS = 37;
// Chain block: slots 0..8 entry indexes, slot 9 the link to the next block.
constexpr int IDXARRAY_SLOTS = 9;
constexpr int IDXARRAY_LINK = 9;
constexpr int32_t IDXARRAY_END = -1;      // ends a chain / no next block
constexpr int32_t IDXARRAY_DELETED = -2;  // slot of a deleted entry, reusable

struct IDXARRAY_ENTRY {
    char name[IDXARRAY_MAXNAME + 1];  // empty marks a deleted entry
    void* data;
};

struct IDXARRAY_BLOCK {
    int32_t slot[10];
};

struct IDXARRAY {
    int32_t count;     // entries ever added, deleted ones included
    int32_t capacity;  // -1 without storage
    IDXARRAY_ENTRY* entries;
    int32_t head[IDXARRAY_ROWS][IDXARRAY_COLS];  // -1 or pool index of first block
    int32_t pool_count;
    int32_t pool_capacity;  // -1 without storage
    IDXARRAY_BLOCK* pool;
    int32_t cursor;  // iteration position
};

void IDXARRAY_Init(IDXARRAY* a);
void IDXARRAY_Reset(IDXARRAY* a);
void IDXARRAY_Free(IDXARRAY* a);     // data pointers untouched
void IDXARRAY_FreeAll(IDXARRAY* a);  // MEM_Free of every data pointer, then Free
// Ends the program for an empty or one-character name. Returned entry
// pointers of this array die on the next Add.
int32_t IDXARRAY_Add(IDXARRAY* a, const char* name, void* data);
IDXARRAY_ENTRY* IDXARRAY_Get(IDXARRAY* a, int32_t index);
IDXARRAY_ENTRY* IDXARRAY_GetName(IDXARRAY* a, int32_t index);
IDXARRAY_ENTRY* IDXARRAY_Find(IDXARRAY* a, const char* name, int32_t* index_out);
int32_t IDXARRAY_FindIndex(const IDXARRAY* a, const char* name);
void IDXARRAY_Delete(IDXARRAY* a, int32_t index);  // ends the program when not found
void IDXARRAY_ChainAdd(IDXARRAY* a, int32_t* head, int32_t index);
int32_t IDXARRAY_ChainDelete(IDXARRAY* a, const IDXARRAY_ENTRY* entry, int32_t index);
int32_t IDXARRAY_Count(const IDXARRAY* a);  // live entries
void IDXARRAY_Rewind(IDXARRAY* a);
IDXARRAY_ENTRY* IDXARRAY_Next(IDXARRAY* a);
// Head cell of a name (row 0..25, column 0..36); names need two characters.
void IDXARRAY_HeadCell(const char* name, int* row, int* col);
