// The platform layer's file views: copies out of read-only mappings of a
// file's pages, mapped for one copy each, that a file shrunk meanwhile
// cannot end the process with (the bus error such a copy meets is caught,
// and the copy fails). The loader of data files reads large files through them.
//
// The program that embeds the engine may run threads of its own, and may
// map files of its own. So the state of a copy is the copying thread's, and
// the catch takes only a bus error of this thread's copy, raised by the
// system on an address of the pages it maps: any other bus error goes on to
// the action that was in force before the copies installed theirs.
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "foundation/platform.h"
#include "foundation/testhooks.h"

namespace {

// The copy this thread runs. Initial-exec: the handler reads it without
// any allocation the first touch of a thread's storage could make.
struct CopyState {
    sigjmp_buf jump;
    const char* from;  // the pages mapped for the copy
    const char* end;
    volatile sig_atomic_t active;
};
__attribute__((tls_model("initial-exec"))) thread_local CopyState t_copy;

// The guard's handler is installed while any thread copies; the action in
// force before it is kept and put back after the last copy.
pthread_mutex_t g_install_lock = PTHREAD_MUTEX_INITIALIZER;
int g_copies = 0;
struct sigaction g_previous;

// A fork() while other threads copy: the child has none of those threads,
// so it must start with no copy counted, the action from before the guard
// back in force, and a lock that nobody holds. The lock is held across the
// fork, so the count and the action are never seen half changed.
void ForkPrepare() { pthread_mutex_lock(&g_install_lock); }
void ForkParent() { pthread_mutex_unlock(&g_install_lock); }
void ForkChild() {
    if (g_copies > 0) sigaction(SIGBUS, &g_previous, nullptr);
    g_copies = 0;
    pthread_mutex_unlock(&g_install_lock);
}
void RegisterForkHandlers() {
    static const bool registered = pthread_atfork(ForkPrepare, ForkParent, ForkChild) == 0;
    (void)registered;
}

// Holds g_install_lock for a scope.
struct InstallLock {
    InstallLock() { pthread_mutex_lock(&g_install_lock); }
    ~InstallLock() { pthread_mutex_unlock(&g_install_lock); }
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;
};

void (*g_view_hook)(void) = nullptr;

// The bus error goes to the action in force before the guard, as if the
// guard were not there.
void PassOn(int sig, siginfo_t* info, void* context) {
    const bool raised_by_fault = info != nullptr && info->si_code > 0;
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction != nullptr) {
            g_previous.sa_sigaction(sig, info, context);
            return;
        }
    } else if (g_previous.sa_handler == SIG_IGN) {
        // A fault cannot be ignored: the system would end the process.
        if (!raised_by_fault) return;
    } else if (g_previous.sa_handler != SIG_DFL) {
        g_previous.sa_handler(sig);
        return;
    }
    // The default action: ends the process once this handler returns
    // (the signal is held until then).
    signal(sig, SIG_DFL);
    raise(sig);
}

void OnBusError(int sig, siginfo_t* info, void* context) {
    CopyState& c = t_copy;
    if (c.active && info != nullptr && info->si_code > 0) {
        const char* at = static_cast<const char*>(info->si_addr);
        if (at >= c.from && at < c.end) siglongjmp(c.jump, 1);
    }
    PassOn(sig, info, context);
}

// Installs the guard for one more running copy; 0 when the system refuses.
int GuardBegin() {
    RegisterForkHandlers();
    InstallLock hold;
    if (g_copies == 0) {
        // The previous action is known before the guard can take a signal
        // that it must pass on.
        if (sigaction(SIGBUS, nullptr, &g_previous) != 0) return 0;
        struct sigaction guard;
        memset(&guard, 0, sizeof guard);
        guard.sa_sigaction = OnBusError;
        guard.sa_flags = SA_SIGINFO;
        sigemptyset(&guard.sa_mask);
        if (sigaction(SIGBUS, &guard, nullptr) != 0) return 0;
    }
    g_copies++;
    return 1;
}

// After the last copy the action from before comes back, unless the
// program set one of its own meanwhile: that one stays.
void GuardEnd() {
    InstallLock hold;
    if (--g_copies != 0) return;
    struct sigaction now;
    if (sigaction(SIGBUS, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 &&
        now.sa_sigaction == OnBusError)
        sigaction(SIGBUS, &g_previous, nullptr);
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
    volatile int ok = 0;
    if (GuardBegin()) {
        CopyState& c = t_copy;
        c.from = static_cast<const char*>(map);
        c.end = c.from + len;
        if (sigsetjmp(c.jump, 1) == 0) {
            c.active = 1;
            if (g_view_hook != nullptr) g_view_hook();
            memcpy(dst, static_cast<const char*>(map) + (offset - from), n);
            ok = 1;
        }
        c.active = 0;
        GuardEnd();
    }
    munmap(map, len);
    return ok;
}

void PLAT_ViewClose(PlatFileView* v) {
    v->fd = -1;
    v->size = 0;
}

void PLAT_SetViewHook(void (*hook)(void)) { g_view_hook = hook; }
