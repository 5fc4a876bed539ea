// The foundation's test seams: state that only tests set. Production code
// reads them and never sets them. Not installed. (The file layer's fault
// hook, PLAT_SetFsHook, is in foundation/platform.h beside the operations
// it reaches.)
#pragma once

#include <cstdint>

// ---- file views (foundation/platform_view.cpp) ----

// A function PLAT_ViewCopy calls on the copying thread with the catch in
// force, just before it copies (nullptr: none).
void PLAT_SetViewHook(void (*hook)(void));

// ---- work counted (foundation/mem.cpp, foundation/idxarray.cpp) ----

// Work the foundation has done since the process started, for tests that
// check that a statement of n items costs work in proportion to n: bytes
// asked of MEM_Malloc and MEM_Realloc (a buffer grown by a fixed step each
// time asks for the square of its length), and slots of IDXARRAY name
// chains and name-hash probes read. Counting costs an addition per call.
struct FOUNDATION_WORK {
    uint64_t bytes_asked;
    uint64_t name_steps;
};
extern FOUNDATION_WORK FOUNDATION_Work;  // the counts so far (never reset)
