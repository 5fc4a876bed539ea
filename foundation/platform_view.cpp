// The platform layer's file views: copies out of read-only mappings of a
// file's pages, mapped for one copy each, that a file shrunk meanwhile
// cannot end the process with (the bus error such a copy meets is caught,
// and the copy fails). The loader of data files reads large files through them.
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "foundation/platform.h"

namespace {

sigjmp_buf g_jump;
volatile sig_atomic_t g_copying = 0;

// A bus error while a copy runs ends the copy; any other takes the action
// it would have had.
void OnBusError(int sig) {
    if (g_copying) siglongjmp(g_jump, 1);
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

int PLAT_ViewOpen(PlatFileView* v, int fd, size_t n) {
    v->fd = -1;
    v->size = 0;
    if (n == 0 || fd < 0) return 0;
    v->fd = fd;
    v->size = n;
    return 1;
}

int PLAT_ViewCopy(const PlatFileView* v, size_t offset, void* dst, size_t n) {
    if (v->fd < 0 || offset > v->size || n > v->size - offset) return 0;
    if (n == 0) return 1;
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t from = offset / page * page;
    const size_t len = offset + n - from;
    void* map = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, v->fd, static_cast<off_t>(from));
    if (map == MAP_FAILED) return 0;
    struct sigaction guard, old;
    memset(&guard, 0, sizeof guard);
    guard.sa_handler = OnBusError;
    sigemptyset(&guard.sa_mask);
    volatile int ok = 0;
    if (sigaction(SIGBUS, &guard, &old) == 0) {
        if (sigsetjmp(g_jump, 1) == 0) {
            g_copying = 1;
            memcpy(dst, static_cast<const char*>(map) + (offset - from), n);
            ok = 1;
        }
        g_copying = 0;
        sigaction(SIGBUS, &old, nullptr);
    }
    munmap(map, len);
    return ok;
}

void PLAT_ViewClose(PlatFileView* v) {
    v->fd = -1;
    v->size = 0;
}
