// Row finding for predicates: the rows of one table whose attribute stands in
// a relation to a value (or lies between two values), found among the
// table's candidate rows and appended to a row list. Over all visible rows
// the search prefers a one-attribute unique index ('=' only), then the
// attribute's sorted index, then a scan of the row-version store.
//
// Candidates: an INTLIST of row ids, either explicit ids that an earlier
// search of the same statement produced (compared without a second
// visibility check) or an entry -1, which stands for every row visible at the
// reading timestamp and ends the walk after one search of the whole table.
// Only the first `ncand` entries are looked at (clamped to the list's count).
//
// Output: a ROWLIST. A row that the list already holds is never appended
// again, whichever path finds it, and is not counted towards the cut.
#pragma once

#include <cstdint>

#include "engine/sql/exprs.h"
#include "engine/store/store.h"

struct ATTRIB;  // engine/catalog/catalog.h

// op: 'N' <, 'O' >, 'P' <=, 'Q' >=, 'R' =, 'S' <>, 'V' LIKE (CHARACTER only).
// `value` has the attribute's row layout; the relation is "row value op value".
void Find_RowIdxs(char op, STORE* store, int32_t timestamp, const ATTRIB* attrib, const INTLIST* cands,
                  ROWLIST* out, const void* value, int32_t ncand);

// Find_RowIdxs that counts every match found by comparison (explicit
// candidates and the scan) in *counter. When a match is appended while the
// counter was already DB_MAXMATCHES or more, *too_many (TooManyResults) is
// set to 1 and the search ends: from 0, one search keeps DB_MAXMATCHES + 1
// rows. Matches from the unique or the sorted index are neither counted nor cut.
void Find_RowIdxsCut(char op, STORE* store, int32_t timestamp, const ATTRIB* attrib, const INTLIST* cands,
                     ROWLIST* out, const void* value, int32_t ncand, int32_t* counter, int* too_many);

// Rows with low <= value <= high (both inclusive). Uses the sorted index for
// the whole table when there is one, else compares; no unique-index step,
// no counting.
void Find_RowIdxsBetween(STORE* store, int32_t timestamp, const ATTRIB* attrib, const INTLIST* cands,
                         ROWLIST* out, const void* low, const void* high, int32_t ncand);

// The search of the whole table (the candidate -1) through the indexes
// alone: true when a one-attribute unique index ('=') or the sorted index
// answered it, the matches appended; false when only a scan would answer,
// nothing appended.
bool Find_RowIdxsIndexed(char op, STORE* store, const ATTRIB* attrib, ROWLIST* out, const void* value);
// The same for low <= value <= high (the sorted index only).
bool Find_RowIdxsBetweenIndexed(const ATTRIB* attrib, ROWLIST* out, const void* low, const void* high);
