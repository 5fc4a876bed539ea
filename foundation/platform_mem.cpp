// The platform layer's memory-size query (sysinfo), used to size the memory
// limit of result tables at start-up.
#include <sys/sysinfo.h>

#include "foundation/platform.h"

int PLAT_MemoryTotals(uint64_t* phys, uint64_t* swap) {
    *phys = 0;
    *swap = 0;
    struct sysinfo si;
    if (sysinfo(&si) != 0) return 0;
    const uint64_t unit = si.mem_unit != 0 ? si.mem_unit : 1;
    *phys = static_cast<uint64_t>(si.totalram) * unit;
    *swap = static_cast<uint64_t>(si.totalswap) * unit;
    return 1;
}
