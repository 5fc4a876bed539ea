// Signals for the engine's exit paths: sigaction handlers on an alternate
// stack, the thread of the engine's own that those handlers wake (the
// handlers may only note a signal and wake it: everything else waits for
// that thread), and the async-signal-safe steps a handler may take.
#include "foundation/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

// Room for a handler that only notes, waits and writes a line, with plenty
// to spare: a stack overflow leaves no room on the ordinary stack.
constexpr size_t kAltStackSize = 1u << 16;
alignas(64) unsigned char g_alt_stack[kAltStackSize];

// Termination signals whose default action ends the process without the
// exit list, besides SIGINT, SIGQUIT and SIGTERM: the hang-up of a closed
// terminal, a pipe whose reader went away, the CPU-time limit a process
// manager set, power failing, and the signals a process manager may be told
// to stop with (the user signals, the alarm clock). A process that ignores
// or handles one of them already keeps its own action: nohup's ignored
// hang-up stays ignored, and a program's own handler stays its own.
constexpr int kAlsoStop[] = {SIGHUP, SIGPIPE, SIGXCPU, SIGPWR, SIGUSR1, SIGUSR2, SIGALRM};
// The signals a fault raises on the thread that faulted; blocking one of
// them would make the kernel end the process without its handler.
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGSYS, SIGABRT};

// A stop handler does not interrupt another stop handler.
void StopSet(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGQUIT);
    sigaddset(set, SIGTERM);
    for (int sig : kAlsoStop) sigaddset(set, sig);
}

int Install(int sig, PLAT_SIGHANDLER fn, bool stop_signal) {
    if (fn == nullptr) return 1;
    struct sigaction sa = {};
    sa.sa_handler = fn;
    sa.sa_flags = SA_ONSTACK;
    if (stop_signal) {
        // The handler returns, so whatever the thread was waiting for in a
        // system call goes on rather than failing with EINTR.
        StopSet(&sa.sa_mask);
        sa.sa_flags |= SA_RESTART;
    } else {
        // A fault inside a fault handler must reach the handler again
        // instead of killing the process unreported.
        sigemptyset(&sa.sa_mask);
        sa.sa_flags |= SA_NODEFER;
    }
    return sigaction(sig, &sa, nullptr) == 0 ? 1 : 0;
}

// Whether the signal still has its default action.
bool AtDefault(int sig) {
    struct sigaction now = {};
    return sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
           now.sa_handler == SIG_DFL;
}

// ---- the waiting thread ----------------------------------------------------------
// Everything a handler reads is a lock-free atomic or a thread-local of the
// initial-exec model (a fixed offset from the thread pointer, never
// allocated on first use), so reading it is safe in a handler.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

void (*g_waiter_fn)(void) = nullptr;
int g_read_fd = -1;
std::atomic<int> g_wake_fd{-1};
// The process the waiter belongs to: a child made by fork() has none.
std::atomic<pid_t> g_waiter_pid{0};
std::atomic<int> g_clock_set{0};
clockid_t g_waiter_clock;
std::atomic<int> g_waiter_ready{0};
__attribute__((tls_model("initial-exec"))) thread_local int t_on_waiter = 0;
bool g_fork_registered = false;

void* WaiterMain(void*) {
    t_on_waiter = 1;
    clockid_t clock;
    if (pthread_getcpuclockid(pthread_self(), &clock) == 0) {
        g_waiter_clock = clock;
        g_clock_set.store(1);
    }
    pthread_setname_np(pthread_self(), "tarvel1-saver");
    g_waiter_ready.store(1);
    for (;;) {
        char bytes[64];
        const ssize_t n = read(g_read_fd, bytes, sizeof bytes);
        if (n > 0) {
            g_waiter_fn();
        } else if (n == 0 || errno != EINTR) {
            // The write end cannot close while the process runs; should the
            // read fail for good, waiting on is all that is left.
            for (;;) pause();
        }
    }
    return nullptr;
}

// A child made by fork() has no waiter: the thread stays in the parent, and
// the pipe would wake the parent's.
void ForgetWaiterInChild(void) {
    const int w = g_wake_fd.exchange(-1);
    if (w >= 0) close(w);
    if (g_read_fd >= 0) close(g_read_fd);
    g_read_fd = -1;
    g_waiter_pid.store(0);
    g_clock_set.store(0);
}

// A descriptor off standard input, output and error (which belong to the
// program), close-on-exec.
int AboveStd(int fd) {
    if (fd > STDERR_FILENO) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int err = errno;
    close(fd);
    errno = err;
    return moved;
}

}  // namespace

int PLAT_InstallSignals(const PlatSignalHandlers* h) {
    stack_t ss = {};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = kAltStackSize;
    ss.ss_flags = 0;
    int ok = sigaltstack(&ss, nullptr) == 0 ? 1 : 0;
    ok &= Install(SIGINT, h->on_interrupt, true);
    ok &= Install(SIGQUIT, h->on_stop, true);
    ok &= Install(SIGTERM, h->on_stop, true);
    ok &= Install(SIGFPE, h->on_fpe, false);
    ok &= Install(SIGSEGV, h->on_segv, false);
    ok &= Install(SIGILL, h->on_other, false);
    ok &= Install(SIGABRT, h->on_other, false);
    ok &= Install(SIGBUS, h->on_other, false);
    ok &= Install(SIGSYS, h->on_other, false);
    if (h->on_stop != nullptr) {
        sigset_t also;
        sigemptyset(&also);
        for (int sig : kAlsoStop)
            if (AtDefault(sig)) sigaddset(&also, sig);
        for (int sig : kAlsoStop)
            if (sigismember(&also, sig) == 1) ok &= Install(sig, h->on_stop, true);
    }
    // A file-size limit must show as a failed write that the caller can
    // answer, not end the process in the middle of an append.
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ok &= sigaction(SIGXFSZ, &ign, nullptr) == 0 ? 1 : 0;
    return ok;
}

int PLAT_StartWaiter(void (*fn)(void)) {
    if (g_waiter_pid.load() == getpid()) return 1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 0;
    const int r = AboveStd(fds[0]);
    const int w = AboveStd(fds[1]);
    if (r < 0 || w < 0) {
        const int err = errno;
        if (r >= 0) close(r);
        if (w >= 0) close(w);
        errno = err;
        return 0;
    }
    // A handler's wake-up never blocks: with the pipe full, the thread has
    // bytes to read already.
    (void)fcntl(w, F_SETFL, O_NONBLOCK);
    g_waiter_fn = fn;
    g_read_fd = r;
    g_waiter_ready.store(0);
    // The thread takes no signal but the faults: the program's signals stay
    // with the program's threads, which expect them, and a stop signal's
    // handler never runs on the thread it is to wake.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    for (int sig : kFaults) sigdelset(&all, sig);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int err = pthread_create(&thread, &attr, WaiterMain, nullptr);
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (err != 0) {
        close(r);
        close(w);
        g_read_fd = -1;
        errno = err;
        return 0;
    }
    if (!g_fork_registered) {
        g_fork_registered = true;
        pthread_atfork(nullptr, nullptr, ForgetWaiterInChild);
    }
    g_wake_fd.store(w);
    g_waiter_pid.store(getpid());
    // Returns once the thread is set up and waits: a fork() from now on
    // finds it holding nothing (the allocator's locks included) that a
    // child could inherit held.
    while (g_waiter_ready.load() == 0) {
        struct timespec nap = {0, 100000};
        nanosleep(&nap, nullptr);
    }
    return 1;
}

int PLAT_WakeWaiter(void) {
    const int saved = errno;
    int woke = 0;
    const int fd = g_wake_fd.load();
    if (fd >= 0 && g_waiter_pid.load() == getpid()) {
        const char byte = 1;
        const ssize_t n = write(fd, &byte, 1);
        woke = n == 1 || (n < 0 && errno == EAGAIN) ? 1 : 0;
    }
    errno = saved;
    return woke;
}

int PLAT_OnWaiter(void) { return t_on_waiter; }

int64_t PLAT_WaiterCpuNanos(void) {
    if (g_clock_set.load() == 0 || g_waiter_pid.load() != getpid()) return -1;
    const int saved = errno;
    struct timespec ts;
    const int rc = clock_gettime(g_waiter_clock, &ts);
    errno = saved;
    if (rc != 0) return -1;
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void PLAT_OnFork(void (*prepare)(void), void (*parent)(void), void (*child)(void)) {
    pthread_atfork(prepare, parent, child);
}

void PLAT_WriteError(const char* text) {
    const int saved = errno;
    size_t n = 0;
    while (text[n] != '\0') n++;
    while (n > 0) {
        const ssize_t w = write(STDERR_FILENO, text, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        text += w;
        n -= static_cast<size_t>(w);
    }
    errno = saved;
}

__attribute__((no_sanitize("address"))) void PLAT_EndNow(int status) { _exit(status); }
