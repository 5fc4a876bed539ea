// Unique hash indexes: the key hash of a row and the operations on all unique
// indexes (UIDX, a key attribute list and an IDXHASH key hash -> row id) of a
// store, plus the look-up of one value through a single-attribute index.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/store/store.h"

struct UIDX;    // engine/catalog/catalog.h
struct ATTRIB;  // engine/catalog/catalog.h

// Bucket counts: an index starts with UIDX_NEW_BUCKETS and, each time it
// holds more entries than buckets, is rebuilt with the next step that exceeds
// its entries: 30011, 300017, then primes near each double.
enum {
    UIDX_NEW_BUCKETS = 1003,    // CREATE UNIQUE INDEX
    UIDX_MID_BUCKETS = 30011,   // first rebuild
    UIDX_BIG_BUCKETS = 300017,  // second rebuild; later ones about double it each time
    UIDX_HASH_TEXT_MAX = 15,    // bytes of a CHARACTER key that enter the hash
};

// The key hash of a row: over the key attributes in order, CHARACTER values
// by their first UIDX_HASH_TEXT_MAX bytes (trailing blanks and the end of
// the text hash alike), other values by all their bytes.
uint32_t UIDX_Hash(const UIDX* uidx, const char* row);
// UIDX_Hash of a one-attribute CHARACTER key of the given size.
uint32_t Hash_String(const char* text, int32_t size);
// UIDX_Hash of a one-attribute key of another type, over at most
// UIDX_HASH_TEXT_MAX bytes: it matches UIDX_Hash only for values of at most
// that size (every type but a longer BINARY).
uint32_t Hash_Data(const void* bytes, int32_t size);

// A unique index over the key attributes (the list is taken over) with
// UIDX_NEW_BUCKETS buckets; MEM_Free frees it after UIDX_Release.
UIDX* UIDX_New(PTRLIST attribs);
// Gives back the key list, the hash and what is set aside.
void UIDX_Release(UIDX* u);

// The bucket count an index reaches when n entries are entered one by one.
int32_t UIDX_BucketsFor(int64_t n);
// Enters the version's row id into every unique index of the store (no
// duplicate check: UIDX_FindClash first). 1, or 0 when afterwards an index
// holds more entries than buckets (below the last step): the caller then
// calls UIDX_Rebuild with its reading timestamp.
int UIDX_AddRow(STORE* store, ROWSLOT* slot);
// Removes the version's row id from every unique index, found by the key the
// row holds now. A missing entry means the index is inconsistent and ends
// the process through the fatal exit.
void UIDX_DeleteRow(STORE* store, ROWSLOT* slot);
// UIDX_AddRow of the version with that row id.
int UIDX_AddId(STORE* store, int32_t id);
// UIDX_DeleteRow of the version with that row id.
void UIDX_DeleteId(STORE* store, int32_t id);
// A statement that takes out the n distinct row ids, each from every unique
// index (as UIDX_DeleteId would, in turn): when every index holds n
// entries (so exactly those ids), each is set aside whole and the index
// left empty at its bucket count, as the deletes one by one would leave
// it; 1. Otherwise 0, nothing changed.
int UIDX_SetAside(STORE* store, const int32_t* ids, int32_t n);
// An undo that enters n distinct row ids (as UIDX_AddId would, in turn;
// enter_at[id] is an id's turn, -1 for one that does not enter): when every
// index is empty, unchanged since it was set aside, and what it set aside
// holds exactly those ids, each takes it back with every bucket's ids in
// their turns, the order entering them one by one leaves (a bucket that was
// tagged may stay tagged below IDXHASH_TAG_FROM ids); 1. Otherwise 0,
// nothing changed.
int UIDX_TakeBack(STORE* store, const int32_t* enter_at, int32_t n);
// Frees what the store's unique indexes set aside (its transaction ended).
void UIDX_DropAsides(STORE* store);
// 1 when some unique index of the store has something set aside.
int UIDX_AnyAside(const STORE* store);
// 1 when the version clashes with no other entry of any unique index, 0 on a duplicate.
int UIDX_CheckRow(STORE* store, ROWSLOT* slot);
// UIDX_CheckRow of a changed version that held the row data `before` when
// it left the indexes: while no keys repeat (STORE's equal_keys clear) a
// version whose every unique key still has those bytes cannot clash (the
// key was its own), and nothing is looked up.
int UIDX_CheckChange(STORE* store, ROWSLOT* slot, const char* before);
// The row whose key the version repeats in a unique index, -1 when none.
int32_t UIDX_FindClash(STORE* store, ROWSLOT* slot);
// A load's step per row, the row named by its id (its row data in place; its
// slot need not be handed out yet): UIDX_AddRow (*outgrown set when it
// would have given 0), with no duplicate check, hashing each key once. With
// look, 1 when the version's key repeats that of a row entered before in
// some index, else 0; without look, 0 and no search.
int UIDX_AddLoadedRow(STORE* store, int32_t row_id, int look, int* outgrown);
// A load's run: the row ids first .. first+n-1 entered in turn as
// UIDX_AddLoadedRow would, while none repeats a key: the number of them
// entered. It stops before the first row that repeats a key (not entered),
// or after a row with which an index outgrew its buckets (*outgrown set).
int32_t UIDX_AddNewRows(STORE* store, int32_t first, int32_t n, int* outgrown);
// Empties every unique index of the store (bucket counts kept).
void UIDX_Clear(STORE* store);
// UIDX_Clear, then enters every row visible at the timestamp (no rebuild,
// whatever UIDX_AddRow says). Nothing for a store without unique indexes.
void UIDX_Refill(STORE* store, int32_t timestamp);
// Every index to the next step above its bucket count that exceeds its
// entries, then refilled from the rows visible at the timestamp.
void UIDX_Rebuild(STORE* store, int32_t timestamp);
// Before n rows are entered into empty indexes (a load): each index gets the
// bucket count those rows would lead it to, so that no rebuild follows.
void UIDX_Reserve(STORE* store, int64_t n);
// Remakes every unique index as a load that enters the rows one by one
// leaves it: the ids (in the order they were read; -1 for a row left out)
// enter indexes of UIDX_NEW_BUCKETS buckets (what the definition reader
// gives), and each time one outgrows its buckets all are rebuilt from the
// rows read so far, newest first. Where keys repeat, this decides which of
// the equal rows a look-up by value meets first.
void UIDX_EnterAsLoaded(STORE* store, const int32_t* ids, int64_t n);
// Checks every unique index against the rows: each holds exactly the newest
// version of every row that is not deleted, once, in the bucket of its key
// hash, no two with equal keys (unless the store records that rows entered
// without the duplicate check may repeat one: STORE's equal_keys), every
// long bucket tagged with its rows' key tags, and its hash is sound. 1 when
// all hold, else 0 with a description in msg.
int UIDX_Check(STORE* store, char* msg, size_t msgsize);
// Row id holding the value (compared as CmpStrg for CHARACTER, bytewise
// over the attribute's size otherwise: a BINARY value as the row holds it,
// length, bytes and a zeroed tail), -1 when none, -2 when no
// single-attribute unique index over the attribute's offset exists. Hashes
// as the index does, so values of any size are found. The newest version
// counts, whoever made it: no visibility check.
int32_t Find_UniqueRow(STORE* store, const ATTRIB* attrib, const void* value);
