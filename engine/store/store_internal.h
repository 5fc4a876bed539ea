// Slot handling shared by the store's own files (store.cpp, rowversions.cpp):
// taking a slot from the free list or the array, giving one back, and
// unlinking one from the chain. Not for use outside the store.
#pragma once

#include <cstdint>

#include "engine/store/store.h"

// A slot from the free list (its buffer kept) or appended (with a new buffer);
// only row_id, data and, for an appended slot, save_no are set. May move the array.
int32_t STORE_TakeSlot(STORE* store);
// Puts the slot at the front of the free list (links cleared).
void STORE_PutFree(STORE* store, int32_t row_id);
// Takes a slot out of the chain, moving the head when it was the head.
void STORE_Unlink(STORE* store, int32_t row_id);
