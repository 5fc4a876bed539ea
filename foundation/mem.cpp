// Memory module: size-class rounding, the growth rule of growing buffers, and
// the single place where running out of memory is reported and turned into
// the fatal path.
#include "foundation/mem.h"

#include <cstdlib>
#include <cstring>

#include "foundation/growth.h"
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

int64_t MEM_TryGrowSize(int64_t have, int64_t need, int64_t limit) {
    if (have < 0) have = 0;
    if (need <= have) return have;
    if (need > limit) return -1;
    // have < need <= limit, so have / 2 more cannot pass INT64_MAX when it
    // stays within the limit.
    const int64_t half_again = have / 2 > limit - have ? limit : have + have / 2;
    return half_again > need ? half_again : need;
}

int64_t MEM_GrowSize(int64_t have, int64_t need, int64_t limit) {
    const int64_t size = MEM_TryGrowSize(have, need, limit);
    if (size >= 0) return size;
    OutOfMemory();
    MSG_Exit(1);
}
