// INSERT ('E', from SQL text), INSERT STD ('D', ready values in row layout)
// and INSERT LOAD ('L', INSERT STD without the unique check and without the
// transaction's insert list): one new row version per request, entered in
// the unique hashes and sorted attribute indexes, logged for secure tables.
// The reading of their values lives in fieldvalues.h, shared with UPDATE.
//
// The handlers themselves (Exec_Insert, Exec_StdInsert, Exec_InsertLoad) are
// declared in engine/entry/dispatch.h and registered in its command table.
// SQUERY_GetValue, the reader of a STD value, lives with the codec (codec.h).
#pragma once

#include <cstdint>

#include "engine/catalog/catalog.h"

// Attributes one INSERT fills at most: its attribute list, or the table's
// attributes when it has none.
inline constexpr int DB_MAXINSERTATTRIBS = 256;

// Writes the value that a left-out attribute gets into its field of the row:
// its type's null marker (nulls.h), the rest of the field zero-filled.
void INSERT_SetNull(const ATTRIB* attrib, char* row);
