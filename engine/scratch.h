// Scratch space of the statements: byte buffers kept for the process's life
// and grown on demand. One statement runs at a time and none nests in
// another, so each buffer serves every statement in turn.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/mem.h"

// A buffer; zero-initialised it holds nothing.
struct SCRATCH {
    char* data;
    int32_t capacity;
};

// Room for n bytes at s->data, which moves when it grows; the bytes already
// there are kept. Gives s->data. Ends the process when memory runs out.
inline char* SCRATCH_Reserve(SCRATCH* s, int32_t n) {
    if (n > s->capacity) {
        s->data = static_cast<char*>(MEM_Realloc(s->data, static_cast<size_t>(n)));
        s->capacity = n;
    }
    return s->data;
}
