// Scratch space of the statements: byte buffers kept and grown on demand,
// and given back where a buffer grew past what is worth keeping. One
// statement runs at a time and none nests in another, so each buffer serves
// every statement in turn.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/growth.h"
#include "foundation/mem.h"

// A buffer; zero-initialised it holds nothing.
struct SCRATCH {
    char* data;
    int64_t capacity;
};

// Room for n bytes at s->data, which moves when it grows (by half,
// foundation/growth.h); the bytes already there are kept. Gives s->data.
// Ends the process when memory runs out.
inline char* SCRATCH_Reserve(SCRATCH* s, int64_t n) {
    if (n > s->capacity) {
        s->capacity = MEM_GrowSize(s->capacity, n, PTRDIFF_MAX);
        s->data = static_cast<char*>(MEM_Realloc(s->data, static_cast<size_t>(s->capacity)));
    }
    return s->data;
}

// Keeps the buffer while it holds at most `keep` bytes, else gives it back
// (empty again, it grows anew on the next reserve). Gives the bytes kept.
inline int64_t SCRATCH_Keep(SCRATCH* s, int64_t keep) {
    if (s->capacity > keep) {
        MEM_Free(s->data);
        s->data = nullptr;
        s->capacity = 0;
    }
    return s->capacity;
}
