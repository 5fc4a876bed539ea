// IDXARRAY from the inside: how a name finds its chain. Not installed.
#pragma once

#include "foundation/idxarray.h"

// Head cell of a name (row 0..25, column 0..36): 'A'..'Z' first characters
// get their own row; any name, even an empty one, gets some cell.
void IDXARRAY_HeadCell(const char* name, int* row, int* col);
