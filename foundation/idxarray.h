// IDXARRAY: the engine's name-keyed array. Entries keep their index for the
// life of the array (a deleted entry keeps its slot with an empty name); a
// name is found through a head cell chosen by its first two characters and a
// short chain of entry indexes kept in 9-slot blocks. The array never
// copies or frees what an entry's data pointer reaches, except in FreeAll.
#pragma once

#include <cstdint>

// Longest name an entry holds; longer names are cut to this length on store
// and on lookup alike.
constexpr int IDXARRAY_MAXNAME = 31;
// Size of the head table: one row per first character, one column per second.
constexpr int IDXARRAY_ROWS = 26;
constexpr int IDXARRAY_COLS = 37;
// Chain block: slots 0..8 entry indexes, slot 9 the link to the next block.
constexpr int IDXARRAY_SLOTS = 9;
constexpr int IDXARRAY_LINK = 9;          // index of the link slot
constexpr int32_t IDXARRAY_END = -1;      // ends a chain / no next block
constexpr int32_t IDXARRAY_DELETED = -2;  // slot of a deleted entry, reusable

// One entry: its name (cut to IDXARRAY_MAXNAME) and the caller's pointer.
struct IDXARRAY_ENTRY {
    char name[IDXARRAY_MAXNAME + 1];  // empty marks a deleted entry
    void* data;
};

// One block of a chain (see IDXARRAY_SLOTS).
struct IDXARRAY_BLOCK {
    int32_t slot[10];
};

// The array; the caller owns the struct and starts it with IDXARRAY_Init.
// Entries and chain blocks grow 100 first, then 500 more at a time, or half
// again once that is more. An array of many entries also keeps an index of
// its own beside the chains (`fast`), so that adding and finding a name
// cost the same however many names share its first two characters; the
// chains stay the order that decides which of two equal names is found.
struct IDXARRAY {
    int32_t count;     // entries ever added, deleted ones included
    int32_t capacity;  // -1 without storage
    IDXARRAY_ENTRY* entries;
    int32_t head[IDXARRAY_ROWS][IDXARRAY_COLS];  // -1 or pool index of first block
    int32_t pool_count;
    int32_t pool_capacity;  // -1 without storage
    IDXARRAY_BLOCK* pool;
    int32_t cursor;              // iteration position
    struct IDXARRAY_FAST* fast;  // the array's own index; NULL for a small array
};

// Makes an empty array without storage; earlier storage is forgotten, not freed.
void IDXARRAY_Init(IDXARRAY* a);
// Forgets every entry (data pointers untouched, so FreeAll no longer reaches
// them) and keeps the storage for reuse.
void IDXARRAY_Reset(IDXARRAY* a);
// Gives the storage back and leaves the array as after Init; data pointers
// untouched. May be called again.
void IDXARRAY_Free(IDXARRAY* a);
// MEM_Free of the data pointer of every entry ever added, deleted ones
// included, then Free: the data must come from MEM_ (or be NULL).
void IDXARRAY_FreeAll(IDXARRAY* a);
// Appends an entry (name copied, cut to IDXARRAY_MAXNAME) and returns its
// index. It does not look for an entry of the same name: the caller checks
// first, or the older entry keeps being the one found. Ends the program for
// a NULL, empty or one-character name. Returned entry pointers of this array
// die on the next Add.
int32_t IDXARRAY_Add(IDXARRAY* a, const char* name, void* data);
// The entry at an index; NULL outside 0..count-1 or for a deleted entry.
IDXARRAY_ENTRY* IDXARRAY_Get(IDXARRAY* a, int32_t index);
// The same as IDXARRAY_Get.
IDXARRAY_ENTRY* IDXARRAY_GetName(IDXARRAY* a, int32_t index);
// The live entry of that name (compared cut to IDXARRAY_MAXNAME), with its
// index in *index_out when index_out is not NULL; NULL when there is none or
// the name has fewer than two characters.
IDXARRAY_ENTRY* IDXARRAY_Find(IDXARRAY* a, const char* name, int32_t* index_out);
// The index IDXARRAY_Find would give, or -1.
int32_t IDXARRAY_FindIndex(const IDXARRAY* a, const char* name);
// Marks an entry deleted: it leaves its chain and its name is emptied, but
// the slot and the data pointer stay (FreeAll still frees it). Ends the
// program ("(IDXARRAY_Delete) Index not found") for an index outside the
// array or an entry already deleted.
void IDXARRAY_Delete(IDXARRAY* a, int32_t index);
int32_t IDXARRAY_Count(const IDXARRAY* a);  // live entries (a scan of all entries)
// Starts an iteration with IDXARRAY_Next at the first entry.
void IDXARRAY_Rewind(IDXARRAY* a);
// The next live entry in index order, or NULL at the end; one cursor per
// array, so iterations cannot nest.
IDXARRAY_ENTRY* IDXARRAY_Next(IDXARRAY* a);
