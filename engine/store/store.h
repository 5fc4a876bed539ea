// The row-version store of a table: an array of row-version slots linked into
// one chain from the newest row to the oldest, a LIFO free list of slots, one
// scan cursor, and the lists of the table's ordinary and unique indexes.
// A row is named everywhere by its slot index (its row id). The slot array
// moves when it grows, so callers hold row ids, never ROWSLOT pointers, across
// any call that can add a slot (STORE_NewRow, STORE_Change).
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/foundation.h"

// One row version. Timestamps compare signed, so -1 is below every timestamp.
// A slot's row id is its index in the array, and its row buffer is fixed by
// that id (STORE_Data), so neither is kept in the slot.
struct ROWSLOT {
    int32_t insert_ts;  // timestamp of the inserting transaction; -1 in a version made by an update
    int32_t delete_ts;  // timestamp of the transaction that deleted this version; -1 when not deleted
    int32_t update_ts;  // timestamp of the transaction that made this version by an update; -1 otherwise
    int32_t prev;       // next newer slot in the chain; -1 at the head and outside the chain
    int32_t next;       // next older slot in the chain (-1 at the end); for a free slot the next free slot
    int32_t before;     // in an after-version, the row it replaces; -1 otherwise
    int32_t after;      // in a row changed by the open transaction, its new version; -1 otherwise
    int32_t chain_no;   // while in the chain: larger than every older row's (the chain's order)
};

// Row buffers lie in chunks: chunk k holds the buffers of the
// STORE_CHUNK0_ROWS << k row ids from STORE_CHUNK0_ROWS * (2^k - 1) on, one
// after the other. Small tables stay small, and a chunk is made when the
// first of its ids is handed out.
enum {
    STORE_CHUNK0_SHIFT = 6,
    STORE_CHUNK0_ROWS = 1 << STORE_CHUNK0_SHIFT,  // buffers in chunk 0
    STORE_CHUNKS = 32 - STORE_CHUNK0_SHIFT,       // enough for every int32 row id
};

// One table's store; the TABLE owns it (STORE_Init, STORE_Free). It owns
// its slots, row buffers and the INDEX and UIDX records of its index lists.
struct STORE {
    int32_t used;       // slots handed out from the array so far (free ones included)
    int32_t capacity;   // slots allocated; -1 before the first row
    int32_t row_size;   // bytes of one row; -1 until set
    ROWSLOT* slots;     // NULL until the first row
    int32_t head;       // newest row of the chain; -1 when empty
    int32_t free_list;  // first free slot; -1 when none
    int32_t cursor;     // slot where the next scan step starts
    IDXARRAY indexes;   // index name -> INDEX
    IDXARRAY uindexes;  // index name -> UIDX

    // Row buffers (see STORE_CHUNKS); chunks[k] is NULL until made. Chunks
    // made together are one allocation, owned by the first of them (its bit
    // in chunk_owners); a slot keeps its buffer for life.
    char* chunks[STORE_CHUNKS];
    uint32_t chunk_owners;
    int32_t stride;  // bytes between two row buffers: the row size rounded up to 8; 0 without row bytes

    // Chain slots that changes of the open transaction have marked (an id may
    // repeat, and may no longer be marked), so that a commit visits these
    // rows instead of the whole chain.
    int32_t* changed;
    int32_t changed_count;
    int32_t changed_cap;
    int32_t chain_count;  // chain numbers handed out so far

    // 1 while the rows may repeat a key of a unique index: some were entered
    // without the duplicate check (INSERT LOAD, or a load of a data file
    // that holds equal unique keys). 0 again once the chain is empty after a
    // commit or an undo. The checkers allow equal keys only here.
    int32_t equal_keys;

    // 1 once a statement changed the rows (an insert, update or delete,
    // undone or not) since they were read from the table's files or last
    // written to them whole; 0 while the rows are those the files hold (a
    // table without files: since the store was made). A save clears it
    // (files/savestep.h); the replay rule reads it (files/replayable.h).
    int32_t unsaved;
};

// Room made by the first append; the slot array then grows by half
// (foundation/growth.h).
enum { STORE_FIRST_SLOTS = 50 };

// Makes an empty store (row size -1, no slots, empty index lists); earlier
// storage is forgotten, not freed.
void STORE_Init(STORE* store);
// Records that the row's delete_ts or after was set by the open transaction;
// every change that sets them on a chain slot calls this.
void STORE_MarkChanged(STORE* store, int32_t row_id);
// Before rows rows are loaded into a store that holds no slot yet: room for
// their slots and their row buffers in one piece each. Gives the buffer of
// row id 0; the buffers of row ids 1 .. rows-1 follow it, STORE_RowStride
// bytes apart (nullptr, nothing done, for a store with slots or rows of no bytes).
char* STORE_Reserve(STORE* store, int32_t rows);
// Bytes between two row buffers of a chunk: the row size rounded up to 8.
int32_t STORE_RowStride(const STORE* store);
// Sets the row size; only for a store that holds no slot yet (or the same size again).
void STORE_SetRowSize(STORE* store, int32_t size);
// A new row at the chain head with the given Insert-Timestamp; its row data is
// zero-filled.
ROWSLOT* STORE_NewRow(STORE* store, int32_t timestamp);
// STORE_NewRow with the row data copied from row-size bytes (a load); bytes
// may be the very buffer the row gets, or one of a later row.
ROWSLOT* STORE_NewRowFrom(STORE* store, int32_t timestamp, const char* bytes);
// Room for n more slots to be appended, and their row buffers, so that a
// load can write rows into the buffers of ids not yet handed out.
void STORE_MakeRoom(STORE* store, int32_t n);
// n (1 or more) STORE_NewRowFrom calls with each row's own buffer, made at
// once: the slots after the last one handed out, whose buffers already hold
// their rows (a load). Only while the free list is empty. Gives the first row id.
int32_t STORE_AppendRows(STORE* store, int32_t timestamp, int32_t n);
// Gives a slot back (a failed insert, a spare loader row, a failed update's
// version): a chain slot is unlinked, an after-version detached from its
// row; the slot goes to the front of the free list, its buffer kept. Never
// for a slot that has an after-version.
void STORE_FreeRow(STORE* store, int32_t row_id);
// Scans start with STORE_SetCursor(store, store->head).
void STORE_SetCursor(STORE* store, int32_t slot);
// Next row version visible at the timestamp (STORE_Visible), walking the
// chain from the cursor, newest first; -1 at the chain's end (the cursor
// then stays). One scan per store at a time.
int32_t STORE_NextIdx(STORE* store, int32_t timestamp);
// STORE_NextIdx as a slot pointer (valid until the array grows); NULL at the end.
ROWSLOT* STORE_Next(STORE* store, int32_t timestamp);
// Frees rows, buffers and index records; the attribute indexes are not
// touched. Leaves the store as STORE_Init does; safe to call twice.
void STORE_Free(STORE* store);
// 1 when the chain holds no version (uncommitted and deleted ones count as held).
int STORE_IsEmpty(const STORE* store);

// Whether a slot (not its after-version) is visible at the timestamp, and
// which version a reader sees: the slot's id, its after-version's id, or -1.
int32_t STORE_Visible(const STORE* store, int32_t row_id, int32_t timestamp);

// The chain slot a row version stands in: its own, or for an after-version
// the row it replaces.
inline int32_t STORE_ChainSlot(const STORE* store, int32_t row_id) {
    const int32_t before = store->slots[row_id].before;
    return before != -1 ? before : row_id;
}

// Whether a scan at the timestamp yields the row id (any id accepted):
// the id is the version STORE_Visible shows of a row in the chain.
bool STORE_Yields(const STORE* store, int32_t row_id, int32_t timestamp);

// The slot of a row id (unchecked); the pointer dies when the array grows.
inline ROWSLOT* STORE_Slot(STORE* store, int32_t row_id) { return &store->slots[row_id]; }

// The row id of a slot of the store.
inline int32_t STORE_IdOf(const STORE* store, const ROWSLOT* slot) {
    return static_cast<int32_t>(slot - store->slots);
}

// The row data of a row id handed out by the store (unchecked): row-size
// bytes that stay at their place for the life of the store, whatever the
// slot array does; NULL when the row size is 0 or less.
inline char* STORE_Data(const STORE* store, int32_t row_id) {
    // q lies in [2^top, 2^(top+1)), never 0: chunk top - STORE_CHUNK0_SHIFT.
    // A store without row bytes has a stride of 0 and no chunk: NULL + 0.
    const uint32_t q = static_cast<uint32_t>(row_id) + STORE_CHUNK0_ROWS;
    const int top = 31 - __builtin_clz(q);
    return store->chunks[top - STORE_CHUNK0_SHIFT] +
           static_cast<size_t>(q - (uint32_t{1} << top)) * static_cast<size_t>(store->stride);
}

// STORE_Data of a slot of the store.
inline char* STORE_SlotData(const STORE* store, const ROWSLOT* slot) {
    return STORE_Data(store, STORE_IdOf(store, slot));
}

// Checks the store's invariants (store_check.cpp): the chain linked both ways
// with falling chain numbers, the free list, each after-version hanging off
// one chain slot, every slot in exactly one of them, and every changed chain
// slot recorded for the commit. 1 when they hold; 0 with the first fault in
// msg (size bytes, may be null). Reads only; costs O(slots).
int STORE_Check(const STORE* store, char* msg, int size);
