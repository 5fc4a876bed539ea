// ORDER BY: the row order of a finished result table. The order is the one
// that an exchange sort over the keys leaves (for each position i and each
// later position j, rows i and j are exchanged when row j's keys compare
// below row i's), ties included; it is computed in n log n time whenever the
// keys form a consistent order.
#pragma once

#include <cstdint>

#include "foundation/foundation.h"

// Sets the first `n` entries of `order` (row indexes of `res`, in their
// starting sequence) to the exchange sort's order over the key columns
// `cols` with directions `dirs` (1 ascending, -1 descending), `nkeys` keys,
// compared with CmpData of each column's type.
void ORDERBY_Sort(const RESDATA* res, const int32_t* cols, const int32_t* dirs, int32_t nkeys, int32_t* order,
                  int32_t n);

// The exchange sort itself, pair by pair (quadratic). It serves keys that
// form no consistent order (FLOAT values chained within the comparison
// tolerance, NaN) and tests that compare with it.
void ORDERBY_SortLiteral(const RESDATA* res, const int32_t* cols, const int32_t* dirs, int32_t nkeys,
                         int32_t* order, int32_t n);
