// Unique hash indexes: the key hash of a row and the operations on all unique
// indexes (UIDX, a key attribute list and an IDXHASH key hash -> row id) of a
// store, plus the look-up of one value through a single-attribute index.
#pragma once

#include <cstdint>

#include "engine/store.h"

struct UIDX;
struct ATTRIB;

enum {
    UIDX_NEW_BUCKETS = 1003,       // CREATE UNIQUE INDEX
    UIDX_MID_BUCKETS = 30011,      // first rebuild
    UIDX_MAX_BUCKETS = 300017,     // rebuild of an index holding UIDX_MID_BUCKETS entries or more
    UIDX_HASH_TEXT_MAX = 15,       // bytes of a CHARACTER key that enter the hash
};

uint32_t UIDX_Hash(const UIDX* uidx, const char* row);
uint32_t Hash_String(const char* text, int32_t size);
uint32_t Hash_Data(const void* bytes, int32_t size);

// 0 when afterwards an index below UIDX_MAX_BUCKETS buckets holds more entries
// than buckets: the caller then calls UIDX_Rebuild with its reading timestamp.
int UIDX_AddRow(STORE* store, ROWSLOT* slot);
// A missing entry means the index is inconsistent and ends the process.
void UIDX_DeleteRow(STORE* store, ROWSLOT* slot);
// 1 when the version clashes with no other entry of any unique index, 0 on a duplicate.
int UIDX_CheckRow(STORE* store, ROWSLOT* slot);
void UIDX_Clear(STORE* store);
void UIDX_Refill(STORE* store, int32_t timestamp);
void UIDX_Rebuild(STORE* store, int32_t timestamp);
// Row id holding the value, -1 when none, -2 when no single-attribute unique
// index over the attribute's offset exists.
int32_t Find_UniqueRow(STORE* store, const ATTRIB* attrib, const void* value);
