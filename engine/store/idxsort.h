// The sorted attribute index: the row ids of a table ordered by one
// attribute's value, in blocks of at most 2000 ids, with a process-wide pool
// of free blocks. It holds the newest version of every row.
#pragma once

#include <cstdint>

#include "engine/store/store.h"
#include "foundation/foundation.h"

struct TABLE;      // engine/catalog/catalog.h
struct ATTRIB;     // engine/catalog/catalog.h
struct IDXPLACES;  // engine/store/idxsort_internal.h

// Sizes of blocks and of the block pointer array.
enum {
    IDXSORT_BLOCK_IDS = 2000,  // ids a block holds
    IDXSORT_FIRST_BLOCKS = 5,  // room in a new pointer array (it grows by half)
    IDXSORT_MAX_LISTED = 20,   // attribute lists this long or longer mean "all"
    IDXSORT_FILL_IDS = 1333,   // ids a block gets when an index is filled whole (room for inserts)
    IDXSORT_SHORT_IDS = 1400,  // room of a short block: a fill's ids and a few inserts
};

// One attribute's index; owned by its ATTRIB (made by IDXSORT_Init, given
// back by IDXSORT_Free). Blocks come from and go back to the pool.
struct IDXSORT {
    int32_t count;       // blocks in use
    int32_t capacity;    // room in the block pointer array
    int32_t** blocks;    // blocks in key order; block[0] = ids in it, block[1..] the ids
    char key_type;       // data-type code of the attribute
    int32_t key_offset;  // the attribute's offset in the row
    int32_t key_size;    // the attribute's bytes in the row; 0 when not known
    STORE* store;        // leads from a row id to its row data
    // Number keys (SMALLINT, INTEGER, FLOAT) are also held beside their ids,
    // as unsigned images in the index's order, so that finding a place reads
    // no row: a row read is a cache miss in a large table, and a search makes
    // about twenty of them.
    int32_t key_width;  // bytes of one held key: 4 (SMALLINT, INTEGER), 8 (FLOAT), 0 (none held)
    void** keys;        // per block, in step with blocks: key k of its id k + 1
    uint64_t* lasts;    // per block: the key of its last id
    // The block of each id, for an index whose deletes meet long runs of
    // equal keys (made by the first such delete); null otherwise.
    IDXPLACES* places;
    // Deletes that did not find their id, and the last such id: the index
    // had lost track of a row (an internal error that IDXSORT_Check reports).
    int32_t missed;
    int32_t missed_row;
    // Counts every change of the index's ids (and held keys).
    uint32_t edits;
    // The index as it was when a held statement took out every id it held
    // (IDXSORT_HoldEnd sets it aside whole instead of emptying it), kept
    // until the transaction ends in case its undo enters the same ids
    // again; null when none. It stands for the rows only while nothing has
    // changed the index since: its own `edits` equals the index's.
    IDXSORT* aside;
};

// Makes the process-wide pools of free blocks ready; later calls do nothing.
void IDXSORT_InitPool();
// Makes an empty index over the attribute of the given type, row offset and
// size (0: not known, which only costs speed) and allocates its first block
// pointers; earlier storage is forgotten.
void IDXSORT_Init(IDXSORT* index, STORE* store, char key_type, int32_t key_offset, int32_t key_size = 0);
// A block from the pool of whole blocks (or newly allocated) holding no ids:
// room for IDXSORT_BLOCK_IDS ids.
int32_t* IDXSORT_NewBlock();
// A block holding no ids with room for at least `ids` (1..IDXSORT_BLOCK_IDS)
// ids: a short block (room for IDXSORT_SHORT_IDS) when that is enough,
// unless none waits in its pool and a whole one does; else a whole one. An
// index takes either kind; an insert widens a short block that is full
// before it adds an id.
int32_t* IDXSORT_NewBlockFor(int32_t ids);
// The ids a block has room for: IDXSORT_BLOCK_IDS or IDXSORT_SHORT_IDS.
int32_t IDXSORT_BlockRoom(const int32_t* block);
// Puts a block into the pool of its room; blocks are never given back to
// the system.
void IDXSORT_FreeBlock(int32_t* block);
// Whole blocks waiting in their pool.
int32_t IDXSORT_PoolCount();
// Short blocks waiting in their pool (the next splits take them first).
int32_t IDXSORT_ShortPoolCount();
// Before n blocks are filled at once with IDXSORT_SHORT_IDS ids or fewer (a
// load): the pool of short blocks gets at least n free ones and, for an
// index that holds keys, the pool of their arrays of keys of its width at
// least n, the missing ones made as one piece and made resident in one go;
// the index gets room for n more blocks. Arrays of keys, like blocks, are
// kept for reuse once taken from the system.
void IDXSORT_Reserve(IDXSORT* index, int32_t n);
// Every block back to the pool of its room; the pointer array stays.
void IDXSORT_Clear(IDXSORT* index);
// Clear, then free the pointer array (the attribute's last index was dropped).
void IDXSORT_Free(IDXSORT* index);
// Enters the row id under key (the value it is filed by), before the ids of
// equal keys; a full block is split at the insertion point.
void IDXSORT_Insert(IDXSORT* index, const void* key, int32_t row_id);
// Removes the row id, filed under key: 1. An id that is not there (or an
// index without blocks) changes nothing and gives 0; the index has then lost
// track of a row, which is printed and counted in `missed` for the checker.
int IDXSORT_Delete(IDXSORT* index, const void* key, int32_t row_id);
// Clears the index and enters every row visible at the timestamp, in the
// order one insert after another in scan order would give.
void IDXSORT_Build(IDXSORT* index, int32_t timestamp);
// Clears the index and enters the ids in key order, ids of equal keys in the
// order given: the order that inserting them one by one from the last to the
// first would give. Blocks get IDXSORT_FILL_IDS ids.
void IDXSORT_BuildFrom(IDXSORT* index, const int32_t* ids, int32_t n);
// Puts a block (from IDXSORT_NewBlock or IDXSORT_NewBlockFor, its ids in
// key order after the index's last) at the end of the index; the keys of
// the ids it holds now are taken from their rows (ids written later:
// IDXSORT_TakeFilled).
void IDXSORT_AppendBlock(IDXSORT* index, int32_t* block);
// Appends the ids whose key satisfies key-of-row <op> key for 'N' < 'O' > 'P' <=
// 'Q' >= 'R' =; returns 0 (nothing appended) for other codes, an empty index
// or a FLOAT NaN key (the caller then scans). Order: '=', '>=' and '>'
// ascending by key; '<' descending; '<=' the equal keys ascending, then the
// lower ones descending. FLOAT keys compare with CmpDouble's tolerance, and
// NaN row keys count as equal to every key.
int IDXSORT_Search(IDXSORT* index, char op, const void* key, INTLIST* rows);
// Appends the ids with low <= key <= high in ascending key order (FLOAT: by
// tolerance, NaN row keys last); 0 when empty or a FLOAT bound is NaN.
int IDXSORT_Between(IDXSORT* index, const void* low, const void* high, INTLIST* rows);
// Number of ids held (COUNT(*) of a whole table).
int32_t IDXSORT_Count(const IDXSORT* index);
// 1 when every id's key is not less than the key before it and no block is
// empty, else 0. Reads the rows, not the held keys.
int IDXSORT_InOrder(const IDXSORT* index);
// For an index whose blocks were filled by hand with IDXSORT_AppendBlock (an
// index file): takes the held keys from the rows, then IDXSORT_InOrder.
int IDXSORT_TakeFilled(IDXSORT* index);
// The image under which the index holds a key (number keys only): images
// order as the keys do, and equal images are equal keys.
uint64_t IDXSORT_KeyImage(const IDXSORT* index, const void* key);
// Checks the index against its store (idxsort_check.cpp): no delete that
// missed its id, blocks of 1 to IDXSORT_BLOCK_IDS ids, each id once, exactly
// the current version of every row the open transaction has not deleted, in
// key order, held keys that are their rows' keys, and a map of blocks (where
// the index has one) that gives each id's block. 1 when that holds;
// 0 with the first fault in msg (size bytes, may be null). Reads only.
int IDXSORT_Check(const IDXSORT* index, char* msg, int size);

// IDXSORT_Delete of old_id under old_key, then IDXSORT_Insert of new_id
// under new_key, with the same outcome. When the keys are equal, the new id
// takes the place at the front of their run without a second search. An
// index that holds its keys reads no row here; in one that does not, the
// row old_id must still hold old_key (the delete compares with it).
void IDXSORT_Replace(IDXSORT* index, const void* old_key, int32_t old_id, const void* new_key,
                     int32_t new_id);

// Enter a row version into / remove it from its table's attribute indexes: the
// listed attributes for a count of 1..19, every indexed attribute otherwise.
// Every attribute's move is held instead while the table's moves are held
// (IDXSORT_HoldBegin).
void Insert_RowAttribIdxs(TABLE* table, ROWSLOT* slot, ATTRIB** attribs, int count);
void Delete_RowAttribIdxs(TABLE* table, ROWSLOT* slot, ATTRIB** attribs, int count);  // see above
// Enter a row version into / remove it from every index of its table: the
// unique hashes (UIDX_AddRow / UIDX_DeleteRow) and the attribute indexes as
// above; the unique moves too are held where the hold holds them
// (IDXSORT_HoldingUnique) and every attribute's are. Insert gives 0 when a unique hash outgrew its
// buckets (UIDX_AddRow), never while held.
int Insert_RowIdxs(TABLE* table, ROWSLOT* slot, ATTRIB** attribs, int count);
void Delete_RowIdxs(TABLE* table, ROWSLOT* slot, ATTRIB** attribs, int count);  // see above
// An update's move of a row through every attribute index of its table, in
// two halves around the change of the row's bytes. First the version slot
// leaves the indexes that compare keys read from the rows, under the bytes
// it still holds. Then, with the new bytes in the version slot (which may be
// old_id itself, rewritten in place), Replace enters it into those indexes
// and, in the indexes that hold their keys, replaces old_id, held under the
// values old_data, by it (IDXSORT_Replace, which reads no row there).
void Leave_RowAttribIdxs(TABLE* table, const ROWSLOT* slot);
void Replace_RowAttribIdxs(TABLE* table, const char* old_data, int32_t old_id,
                           const ROWSLOT* slot);  // the second half, see above

// Changes to the attribute indexes of one table held back while a
// statement or an undo moves most of its rows, then made in one go: when
// they take out every id an index holds, the index is built from the ids
// that entered (a sort instead of a shift of a block per row), else they
// are made one by one as they came. Either way the index ends as the moves
// made one at a time would leave it. Nothing may read or change the
// table's indexes while they are held, and a version that leaves must keep
// its bytes until IDXSORT_HoldEnd. One table at a time.
//
// The kinds of hold, by what holds.
enum {
    IDXSORT_HOLD_SORTED = 0,  // a statement that checks its unique keys (UPDATE)
    IDXSORT_HOLD_DELETE = 1,  // a DELETE of every row
    IDXSORT_HOLD_UNDO = 2,    // the undo of a transaction
};
// The kind of a hold says what else it does. A DELETE of every row and an
// undo hold the changes to the table's unique indexes too (the caller makes
// none itself; neither looks anything up in them). A DELETE sets each index
// that loses every id aside whole rather than emptying it; an undo that
// enters exactly those ids again takes it back (in the order entering them
// one by one gives) instead of building it. What is set aside lasts until
// IDXSORT_DropAsides.
// A hold begun while another is on makes the other's moves first.
void IDXSORT_HoldBegin(TABLE* table, int kind);
// 1 while the changes to the table's indexes are held.
int IDXSORT_Holding(const TABLE* table);
// 1 while the changes to the table's unique indexes are held too.
int IDXSORT_HoldingUnique(const TABLE* table);
// Notes that old_id (-1: none) leaves every attribute index of the held
// table, then new_id (-1: none) enters them, each under the key its row
// holds; while the table's moves are not held, makes that move at once.
void IDXSORT_Hold(TABLE* table, int32_t old_id, int32_t new_id);
// Makes the held changes and stops holding; nothing when none are held.
void IDXSORT_HoldEnd();
// Frees what the table's indexes set aside: its transaction ended (committed
// or undone), so no undo can enter those ids again.
void IDXSORT_DropAsides(TABLE* table);

// The arrays of a hold (its moves, per-id marks and turns, the ids that
// leave and enter) grow with the rows it moves and the row ids of the
// table. They are kept from one hold for the next up to this many bytes in
// all; a hold that ends with more gives them back to the system, so a
// statement over a large table keeps nothing of them after it.
inline constexpr int64_t IDXSORT_HOLD_KEEP_LIMIT = int64_t{4} << 20;
// The bytes the arrays of holds keep now (their room); between holds at
// most IDXSORT_HoldKeepLimit.
int64_t IDXSORT_HeldBytes(void);
