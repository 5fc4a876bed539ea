// Chains of entry numbers by a 64-bit hash: the small hash table in which
// the join planner files list positions by value and DISTINCT files rows.
// Entries are the numbers 0..n-1 of a table made for n of them; an entry
// added later stands first in its chain, so adding from the last entry
// backwards makes every chain run in entry order. Callers compare the
// stored hash before the values behind an entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/foundation.h"

// Zero-filled it holds no storage (Free accepts it); Init makes it.
struct HASHCHAINS {
    int32_t* head;   // per bucket: its first entry, -1 for none
    int32_t* next;   // per entry: the next entry of its chain, -1 for none
    uint64_t* hash;  // per entry: the hash it was added with
    uint64_t mask;   // buckets - 1 (a power of two, at least 2n)

    // Empty chains with room for entries 0..n-1.
    void Init(int32_t n) {
        size_t size = 16;
        while (size < 2 * static_cast<size_t>(n)) size <<= 1;
        mask = size - 1;
        head = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * size));
        for (size_t b = 0; b < size; b++) head[b] = -1;
        next = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * (static_cast<size_t>(n) + 1)));
        hash = static_cast<uint64_t*>(MEM_Malloc(sizeof(uint64_t) * (static_cast<size_t>(n) + 1)));
    }
    // Gives the storage back; left as zero-filled.
    void Free() {
        MEM_Free(head);
        MEM_Free(next);
        MEM_Free(hash);
        head = next = nullptr;
        hash = nullptr;
    }
    // Files the entry (not filed before) under h, first in its chain.
    void Add(int32_t entry, uint64_t h) {
        int32_t* b = &head[h & mask];
        hash[entry] = h;
        next[entry] = *b;
        *b = entry;
    }
    // The first entry of the chain h falls in (entries of other hashes
    // included), -1 for none; next[] leads on.
    int32_t First(uint64_t h) const { return head[h & mask]; }
};
