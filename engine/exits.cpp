// The engine's exit paths. Whatever ends the process (exit, an interrupt,
// STOP DATABASE, a signal, an unrepairable state), the static tables are
// saved once: DB_Saved is claimed atomically by the first path that saves,
// and every later path finds it set. Ending "at once" is _Exit after flushing
// both streams, so a path that may run inside the exit list never calls exit
// again.
#include "engine/exits.h"

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "engine/catalog.h"
#include "foundation/foundation.h"
#include "foundation/platform.h"

int (*DB_SaveAllHook)(void) = nullptr;

namespace {

// Pending stop signal of the running request: which exit path it asked for.
enum { PENDING_NONE = 0, PENDING_INTERRUPT = 1, PENDING_SIGNAL = 2 };

// Lock-free atomics are safe to touch from a signal handler on this thread.
std::atomic<int> g_request_depth{0};
std::atomic<int> g_pending{PENDING_NONE};
std::atomic<int> g_pending_sig{0};
std::atomic<int> g_ending{0};

void FlushStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
}

// The save-once step. The stop signals are held back for the whole save: one
// arriving now is delivered afterwards, finds DB_Saved set and just ends the
// process. They are blocked before DB_Saved is claimed, so no signal can
// claim it and then skip a save that the interrupted path never finishes.
// 0 when this call's save failed; 1 when it saved, or when another path
// had begun saving.
int SaveOnce() {
    int ok = 1;
    PLAT_BlockStopSignals();
    if (__atomic_exchange_n(&DB_Saved, 1, __ATOMIC_SEQ_CST) != 1) {
        ok = DB_SaveAllHook != nullptr ? DB_SaveAllHook() : 1;
        if (!ok) MSG_Print("(REZIVUZA) Saving data failed (data may be corrupted)\n");
    }
    PLAT_UnblockStopSignals();
    return ok;
}

// During the start-up replay nothing may be saved: a half-replayed database
// must not overwrite its files, and the logs not yet replayed must survive.
bool MaySave() { return Redo_Replaying == 0; }

[[noreturn]] void EndAtOnce() {
    FlushStreams();
    std::_Exit(1);
}

bool InRequest() { return g_request_depth.load() > 0; }

void Defer(int kind, int sig) {
    int expected = PENDING_NONE;
    // The first stop signal decides; later ones add nothing.
    if (g_pending.compare_exchange_strong(expected, kind)) g_pending_sig.store(sig);
}

void OnInterrupt(int sig) {
    if (InRequest()) {
        Defer(PENDING_INTERRUPT, sig);
        return;
    }
    DB_InterruptExit();
}

void OnStopSignal(int sig) {
    if (InRequest()) {
        Defer(PENDING_SIGNAL, sig);
        return;
    }
    DB_OnSignal(sig);
}

void ActOnPending() {
    const int kind = g_pending.exchange(PENDING_NONE);
    if (kind == PENDING_INTERRUPT) DB_InterruptExit();
    if (kind == PENDING_SIGNAL) DB_OnSignal(g_pending_sig.load());
}

// A signal handler whose save has already begun ends without a message.
[[noreturn]] void AbnormalEnd(const char* message) {
    if (__atomic_load_n(&DB_Saved, __ATOMIC_SEQ_CST) != 1) MSG_Print("%s", message);
    DB_FatalExit(1);
}

}  // namespace

void DB_ExitHandler(void) {
    if (!MaySave()) EndAtOnce();
    if (SaveOnce()) {
        FlushStreams();
        return;
    }
    // A program that ends with exit(0) after its data could not be saved must
    // not report success: every stream is flushed (exit would have), and the
    // process ends with 1 without the rest of the exit list.
    std::fflush(nullptr);
    std::_Exit(1);
}

void DB_FatalExit(int code) {
    (void)code;
    // A fault while ending (for instance inside the save) comes back here;
    // the second arrival ends at once instead of starting over.
    if (g_ending.exchange(1) != 0) std::_Exit(1);
    // Hold the stop signals for good: one delivered when the save unblocks
    // them would come back here and end without flushing the output.
    PLAT_BlockStopSignals();
    if (MaySave()) SaveOnce();
    EndAtOnce();
}

void DB_InterruptExit(void) { DB_FatalExit(1); }

void DB_OnSigFpe(int sig) {
    (void)sig;
    AbnormalEnd("(REZIVUZA) Abnormal termination (Floating point exception)\n");
}

void DB_OnSigSegv(int sig) {
    (void)sig;
    AbnormalEnd("(REZIVUZA) Abnormal termination (Segmentation fault)\n");
}

void DB_OnSignal(int sig) {
    (void)sig;
    AbnormalEnd("(REZIVUZA) Abnormal termination\n");
}

int EXIT_InstallSignals(void) {
    PlatSignalHandlers h;
    h.on_interrupt = OnInterrupt;
    h.on_stop = OnStopSignal;
    h.on_fpe = DB_OnSigFpe;
    h.on_segv = DB_OnSigSegv;
    h.on_other = DB_OnSignal;
    return PLAT_InstallSignals(&h);
}

void EXIT_RegisterHandlers(void) {
    std::atexit(DB_ExitHandler);
    MEM_SetFatalFunc(DB_FatalExit);
}

void EXIT_RequestBegin(void) { g_request_depth.fetch_add(1); }

void EXIT_RequestEnd(void) {
    // Leave the request first: a signal arriving from here on acts at once,
    // one that arrived before is pending and is taken below.
    const int before = g_request_depth.fetch_sub(1);
    assert(before > 0 && "EXIT_RequestEnd without EXIT_RequestBegin");
    if (before <= 0) {
        g_request_depth.store(0);
        return;
    }
    if (before == 1 && g_pending.load() != PENDING_NONE) ActOnPending();
}
