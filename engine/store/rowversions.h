// The store's operations on the row versions of a transaction: the new
// version of an updated row, the commit at END, and the undo of every change
// made under a timestamp with the repair of the table's indexes.
#pragma once

#include <cstdint>

#include "engine/store/store.h"

struct TABLE;   // engine/catalog/catalog.h
struct ATTRIB;  // engine/catalog/catalog.h

// The version an update writes into (its row data a copy of the row's). May
// grow the slot array: re-fetch any ROWSLOT pointer held across the call.
ROWSLOT* STORE_Change(STORE* store, int32_t row_id, int32_t timestamp);
// Undoes every change made under the timestamp, repairing the unique and
// attribute indexes; attribs/count as for Insert_RowAttribIdxs (NULL, 0: all).
void STORE_DeleteTimestamp(STORE* store, TABLE* table, int32_t timestamp, ATTRIB** attribs, int count);
// Makes the ended transaction's changes final; no index work. Looks only at
// the rows recorded with STORE_MarkChanged (STORE_Change records its own).
void STORE_Commit(STORE* store);
