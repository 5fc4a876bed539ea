// Memory module: size-class rounding and the single place where running out
// of memory is reported and turned into the fatal path.
#include "foundation/mem.h"

#include <cstdlib>
#include <cstring>

#include "foundation/msg.h"
#include "foundation/testhooks.h"

FOUNDATION_WORK FOUNDATION_Work = {0, 0};

namespace {

MEM_FATALFUNC g_fatal = nullptr;

void OutOfMemory() {
    MSG_Print("(TARVEL) Out of memory!\n");
    if (g_fatal != nullptr)
        g_fatal(1);
    else
        MSG_Exit(1);
}

}  // namespace

void MEM_SetFatalFunc(MEM_FATALFUNC fn) { g_fatal = fn; }

size_t MEM_SizeClass(size_t n) {
    if (n < 32) return 32;
    if (n < 128) return 128;
    if (n < 256) return 256;
    if (n < 512) return 512;
    if (n < 1024) return 1024;
    return n;
}

void* MEM_Malloc(size_t n) {
    FOUNDATION_Work.bytes_asked += n;
    void* p = malloc(MEM_SizeClass(n));
    if (p == nullptr) OutOfMemory();
    return p;
}

void* MEM_Realloc(void* p, size_t n) {
    FOUNDATION_Work.bytes_asked += n;
    void* q = realloc(p, MEM_SizeClass(n));
    if (q == nullptr) OutOfMemory();
    return q;
}

void MEM_Free(void* p) { free(p); }

char* MEM_StrDup(const char* s) {
    size_t n = strlen(s) + 1;
    FOUNDATION_Work.bytes_asked += n;
    char* p = static_cast<char*>(malloc(MEM_SizeClass(n)));
    if (p == nullptr) {
        OutOfMemory();
        return nullptr;
    }
    memcpy(p, s, n);
    return p;
}
