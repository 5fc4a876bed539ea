// IDXARRAY from the inside: how a name finds its chain. Not installed.
#pragma once

#include <cstdint>

#include "foundation/idxarray.h"

// Head cell of a name (row 0..25, column 0..36): 'A'..'Z' first characters
// get their own row; any name, even an empty one, gets some cell.
void IDXARRAY_HeadCell(const char* name, int* row, int* col);
// Entries from which an array keeps its fast index (IDXARRAY.fast): the last
// block of each chain and a hash of the names. Below it every chain is
// short enough to walk.
inline constexpr int32_t IDXARRAY_FAST_FROM = 64;
