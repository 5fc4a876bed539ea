// DELETE ('G', rows that an optional WHERE expression selects) and DELETE STD
// ('F', every row the transaction sees, from generated table-access code). A
// deleted row version keeps its slot with the transaction's timestamp as its
// Delete-Timestamp until END frees it or ABORT takes the mark back; it leaves
// the unique hashes and sorted indexes at once.
//
// The handlers themselves (Exec_Delete, Exec_StdDelete) are declared in
// engine/entry/dispatch.h and registered in its command table.
#pragma once

#include <cstdint>

#include "engine/catalog/catalog.h"

// Deletes one row version (the newest version of the row), or, for -1, every
// row visible at the timestamp; adds the number deleted to *count. A version
// that is deleted already is left alone and not counted. Cannot fail: 1.
int Delete_Rows(TABLE* table, int32_t row, int32_t timestamp, int32_t* count);
