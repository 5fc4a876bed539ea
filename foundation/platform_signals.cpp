// Signal installation for the engine's exit paths: sigaction handlers on an
// alternate stack, and the blocking of the stop signals while data is saved.
#include "foundation/platform.h"

#include <pthread.h>
#include <signal.h>

namespace {

// Large enough for the save that the fatal handlers run on it: a stack
// overflow leaves no room on the ordinary stack, and the save opens files
// and formats messages.
constexpr size_t kAltStackSize = 1u << 20;
alignas(64) unsigned char g_alt_stack[kAltStackSize];

sigset_t g_saved_mask;
int g_block_depth = 0;

// Termination signals whose default action ends the process without the
// exit list, besides SIGINT, SIGQUIT and SIGTERM: the hang-up of a closed
// terminal, a pipe whose reader went away, the CPU-time limit a process
// manager set, power failing, and the signals a process manager may be told
// to stop with (the user signals, the alarm clock). A process that ignores
// or handles one of them already keeps its own action: nohup's ignored
// hang-up stays ignored, and a program's own handler stays its own.
constexpr int kAlsoStop[] = {SIGHUP, SIGPIPE, SIGXCPU, SIGPWR, SIGUSR1, SIGUSR2, SIGALRM};
// The ones of them whose handler was installed here.
sigset_t g_also_stop;
bool g_also_stop_set = false;

void StopSet(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGQUIT);
    sigaddset(set, SIGTERM);
    if (!g_also_stop_set) return;
    for (int sig : kAlsoStop)
        if (sigismember(&g_also_stop, sig) == 1) sigaddset(set, sig);
}

int Install(int sig, PLAT_SIGHANDLER fn, bool stop_signal) {
    if (fn == nullptr) return 1;
    struct sigaction sa = {};
    sa.sa_handler = fn;
    sa.sa_flags = SA_ONSTACK;
    if (stop_signal) {
        // A stop signal does not interrupt another stop signal's handler.
        StopSet(&sa.sa_mask);
    } else {
        // A fault inside a fault handler must reach the handler again (which
        // then ends at once) instead of killing the process unreported.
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
        // Recorded first: each handler blocks the whole set while it runs.
        sigset_t also;
        sigemptyset(&also);
        for (int sig : kAlsoStop)
            if (AtDefault(sig)) sigaddset(&also, sig);
        g_also_stop = also;
        g_also_stop_set = true;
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

void PLAT_BlockStopSignals(void) {
    sigset_t set;
    StopSet(&set);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &set, &old);
    // Only the outermost block remembers the mask to return to.
    if (g_block_depth++ == 0) g_saved_mask = old;
}

void PLAT_UnblockStopSignals(void) {
    if (g_block_depth <= 0) return;
    if (--g_block_depth == 0) pthread_sigmask(SIG_SETMASK, &g_saved_mask, nullptr);
}
