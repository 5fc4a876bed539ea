// DISTINCT: removes from a finished result table every row that equals some
// later row in every column (CmpData of the column's type), so that of equal
// rows the last one stays and the rows kept keep their order.
#pragma once

#include "foundation/foundation.h"

// Finds the rows to remove through a hash of the rows (FLOAT cells in
// buckets as wide as the comparison tolerance, probed with their
// neighbours) and removes them in one pass.
void DISTINCT_Apply(RESDATA* res);

// The same found pair by pair (quadratic), for tests that compare with it.
void DISTINCT_ApplyLiteral(RESDATA* res);

// Keeps the arrays DISTINCT works in for the next one while they hold at
// most `keep` bytes in all, giving back the rest. Gives the bytes kept.
int64_t DISTINCT_Keep(int64_t keep);
