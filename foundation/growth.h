// The one growth rule of the buffers and arrays that grow with what they
// hold: half as much again, at least what is asked for. Filling one of n
// elements so copies a few times n of them however large it gets, where a
// fixed step copies about n * n / step. Each caller allocates with its own
// allocator; this only says how much. Internal to the system (not installed).
#pragma once

#include <cstdint>

// The capacity, in elements, for a buffer or array that holds `have` (0 or
// less: nothing yet) and must hold `need`: `have` when need fits in it; else
// half as much again as `have`, or `need` when that is more, but never more
// than `limit`, the most elements its size or its index type can describe.
// Computed in 64 bits. -1 when need is more than limit: a size that cannot
// be represented.
int64_t MEM_TryGrowSize(int64_t have, int64_t need, int64_t limit);

// MEM_TryGrowSize for a caller whose only failure is running out of memory:
// a need beyond the limit prints "(TARVEL) Out of memory!" and ends through
// the fatal function, as a failed allocation does (through MSG_Exit(1)
// when none is registered or it returns). Never gives -1.
int64_t MEM_GrowSize(int64_t have, int64_t need, int64_t limit);
