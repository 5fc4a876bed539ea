// RESDATA from the inside: what the engine and the client do with a result
// table beyond its interface (foundation/resdata.h). Tables made fresh
// without giving their first memory back, kept working memory, tables whose
// rows point into records instead of holding copies, and removing many rows
// at once. Not installed.
#pragma once

#include <cstdint>

#include "foundation/resdata.h"

// Makes the table what RESDATA_Free and RESDATA_Init would make it (no
// columns, no rows, the estimate and the slot and block sizes of a fresh
// table), keeping the first block and the first slots for reuse instead of
// giving them back and taking them anew. Any table: one in use, a freed or
// a preset one.
void RESDATA_Renew(RESDATA* t);
// RESDATA_Renew, but the row slots and the arrays of cell pointers that a
// larger result made stay allocated for the next one while they hold at
// most `keep` bytes in all (the rest is given back); the table counts them
// nowhere, so it is as fresh as after Renew. Gives the bytes kept.
int64_t RESDATA_Recycle(RESDATA* t, int64_t keep);
// Makes the table's rows point into the caller's records instead of holding
// cells: each row will be `count` record pointers (RESDATA_Fill_Records),
// and RESDATA_ReferColumn tells where each column's value lies in them (at
// first: record 0, offset 0). Only on a table with its columns and no cell
// yet; the records must stay as they are while the table's cells are read
// (until the next Reset, Renew or Free, which make it hold cells again).
void RESDATA_Refer(RESDATA* t, int32_t count);
// Column col's values lie in record `record` of each row at `offset`;
// before the first row of a referring table.
void RESDATA_ReferColumn(RESDATA* t, int32_t col, int32_t record, int32_t offset);
// Appends a row of a referring table: its records. The pool and the
// estimate count every value as RESDATA_Fill_Binary of it with its
// column's size would, checks included, so that the table grows and is
// cut exactly as one filled with copies. The records' BINARY values must
// have their lengths within their columns (a refused one is reported, but
// its cell stays the record's bytes).
void RESDATA_Fill_Records(RESDATA* t, const char* const* records);
// The cell at row, column of a complete row, in either form of table (a
// referring table's rows are no arrays of cells).
inline const char* RESDATA_Cell(const RESDATA* t, int32_t row, int32_t col) {
    if (t->ref_count == 0) return t->rows[row][col];
    return t->rows[row][t->ref_index[col]] + t->ref_offset[col];
}
// Removes, in one pass, every complete row whose flag in drop (one per row)
// is set; the other rows keep their order. The same as RESDATA_DelRow of
// each of them, from the last. drop must hold row_count flags.
void RESDATA_DelRows(RESDATA* t, const unsigned char* drop);
// The bytes of memory the table holds beyond the struct itself: its slot
// and pointer arrays and the blocks written into (not the estimate, which
// counts by the rules of the result-size limit). 0 for a preset table.
int64_t RESDATA_HeldBytes(const RESDATA* t);
