// The platform layer's memory services: the memory-size query (sysinfo),
// used to size the memory limit of result tables at start-up, and making
// fresh memory resident in one go (madvise) before a load fills it.
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdint>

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

void PLAT_Prefault(void* p, size_t n) {
#ifdef MADV_POPULATE_WRITE
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    if (page == 0 || page & (page - 1)) return;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
    // Only a hint: a kernel without it answers EINVAL, and the pages then
    // come one fault at a time.
    if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)n;
#endif
}
