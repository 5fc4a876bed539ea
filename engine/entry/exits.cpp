// The engine's exit paths. Whatever ends the process (exit, an interrupt,
// STOP DATABASE, a signal, an unrepairable state), the static tables are
// saved once: DB_Saved is claimed atomically by the first path that saves,
// and every later path finds it set.
//
// Nothing runs in a signal handler but noting the signal, waking the saver
// thread and (for a fault) waiting for it: a handler runs on top of whatever
// the interrupted thread was doing, inside the allocator or stdio as like as
// not, where a save would find their locks held and their state half-made.
// The saver takes the engine lock that every request holds, so it acts
// between requests, never on a half-changed table. Ending "at once" is _Exit
// after flushing both streams, so a path that may run inside the exit list
// never calls exit again.
#include "engine/entry/exits.h"

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "engine/catalog/catalog.h"
#include "engine/testhooks.h"
#include "foundation/foundation.h"
#include "foundation/platform.h"

int (*DB_SaveAllHook)(void) = nullptr;
int EXIT_FaultStallMs = 5000;

namespace {

const char kAbnormal[] = "(REZIVUZA) Abnormal termination\n";
const char kFpe[] = "(REZIVUZA) Abnormal termination (Floating point exception)\n";
const char kSegv[] = "(REZIVUZA) Abnormal termination (Segmentation fault)\n";
const char kSaveFailed[] = "(REZIVUZA) Saving data failed (data may be corrupted)\n";
const char kNotSavedInEngine[] = "(REZIVUZA) Data not saved (the fault came inside the engine)\n";
const char kStalled[] = "(REZIVUZA) Saving data failed (no progress after the fault)\n";
const char kCut[] = "(REZIVUZA) Saving data failed (a fault cut the save short)\n";

// What the first stop signal asked for, and which fault came first.
enum { STOP_NONE = 0, STOP_INTERRUPT = 1, STOP_SIGNAL = 2 };
enum { FAULT_NONE = 0, FAULT_FPE = 1, FAULT_SEGV = 2, FAULT_OTHER = 3 };

// The notes the handlers leave. Handlers touch nothing else but the
// thread-local depth below: lock-free atomics are safe in a handler.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> g_stop{STOP_NONE};
std::atomic<int> g_fault{FAULT_NONE};
std::atomic<int> g_noted{0};             // either of them: the one thing a request looks at
std::atomic<int> g_fault_in_engine{0};   // a faulting thread held the engine lock
std::atomic<int> g_fault_after_save{0};  // saving had begun when the first fault came
// Each line of a fault's end is written once, by the saver or, when the
// saver makes no progress (it may be stuck in the very writing of one), by
// the handler: 0 not begun, 1 being written, 2 written.
std::atomic<int> g_said_abnormal{0};
std::atomic<int> g_said_outcome{0};
std::atomic<int> g_save_state{0};  // 0 not begun, 1 saving, 2 done (failure reported)

// Set under the lock by the path that ends the process; a second arrival
// (a fatal exit inside that path's save) ends at once.
std::atomic<int> g_ending{0};
// Set in a child made by fork(): it starts a saver of its own at its next request.
std::atomic<int> g_need_saver{0};
bool g_saver_wanted = false;
bool g_save_warned = false;
// The exit save failed: the last exit-list function ends with status 1.
int g_exit_save_failed = 0;

// The engine lock: 0 free, 1 held, 2 held with threads waiting for it (a
// lock of two atomic instructions when nobody waits, the waiters asleep in
// the kernel otherwise), and how deep this thread is inside it (requests,
// the start-up, an exit path). Initial-exec: a fault handler reads the depth.
std::atomic<int> g_lock{0};
__attribute__((tls_model("initial-exec"))) thread_local int t_depth = 0;
thread_local int t_fork_took = 0;

void Lock() {
    int seen = 0;
    if (g_lock.compare_exchange_strong(seen, 1, std::memory_order_acquire)) return;
    if (seen != 2) seen = g_lock.exchange(2, std::memory_order_acquire);
    while (seen != 0) {
        g_lock.wait(2, std::memory_order_relaxed);
        seen = g_lock.exchange(2, std::memory_order_acquire);
    }
}

bool TryLock() {
    int seen = 0;
    return g_lock.compare_exchange_strong(seen, 1, std::memory_order_acquire);
}

void Unlock() {
    if (g_lock.exchange(0, std::memory_order_release) == 2) g_lock.notify_one();
}

bool Noted() { return g_noted.load(std::memory_order_relaxed) != 0; }

// The saver ends the process; a thread that comes to the engine after a
// stop signal or a fault was noted waits for that.
[[noreturn]] void WaitForTheEnd() {
    for (;;) PLAT_SleepMillis(1000);
}

void Enter() {
    Lock();
    t_depth = 1;
}

void Leave() {
    t_depth = 0;
    Unlock();
}

// An exit path on a thread outside the engine: the lock, once a running
// request has ended; or, when the saver has the process's end in hand, the end.
void EnterForEnd() {
    if (Noted()) WaitForTheEnd();
    Enter();
}

void FlushStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
}

[[noreturn]] void EndAtOnce() {
    FlushStreams();
    std::_Exit(1);
}

// During the start-up replay nothing may be saved: a half-replayed database
// must not overwrite its files, and the logs not yet replayed must survive.
bool MaySave() { return Redo_Replaying == 0; }

// The save-once step, under the engine lock. 0 when this call's save failed;
// 1 when it saved, or when another path had begun saving.
int SaveOnce() {
    if (__atomic_exchange_n(&DB_Saved, 1, __ATOMIC_SEQ_CST) == 1) return 1;
    g_save_state.store(1);
    const int ok = DB_SaveAllHook != nullptr ? DB_SaveAllHook() : 1;
    if (!ok) MSG_Print("%s", kSaveFailed);
    g_save_state.store(2);
    return ok;
}

const char* FaultMessage(int fault) {
    if (fault == FAULT_FPE) return kFpe;
    if (fault == FAULT_SEGV) return kSegv;
    return kAbnormal;
}

void SayOnce(std::atomic<int>& said, const char* text) {
    if (said.exchange(1) != 0) return;
    MSG_Print("%s", text);
    said.store(2);
}

// ---- the saver thread ------------------------------------------------------------

// The lock for the saver, once the request that holds it has ended; false
// when the thread that holds it faulted (it will never let go).
bool SaverEnter() {
    while (g_fault.load() == FAULT_NONE) {
        if (TryLock()) {
            t_depth = 1;
            return true;
        }
        PLAT_SleepMillis(5);
    }
    if (g_fault_in_engine.load() != 0) return false;
    // Once a fault was noted the saver waits without spinning: a request
    // that never ends (its thread waits for a lock the faulting thread
    // holds) then shows as no progress to the fault handler's wait.
    Enter();
    return true;
}

[[noreturn]] void EndForFault() {
    const char* message = FaultMessage(g_fault.load());
    // A fault once saving had begun says nothing more, as a signal then did.
    const bool quiet = g_fault_after_save.load() != 0;
    if (g_fault_in_engine.load() == 0 && SaverEnter()) {
        // The fault came outside the engine: no request is half-way, so the
        // tables are whole, and a save step is all or nothing on disk. Should
        // the allocator or a stream be locked by the faulting thread, the
        // handler's wait runs out and ends the process; a step cut short
        // leaves the old files or the new ones.
        g_ending.store(1);
        if (quiet)
            g_said_abnormal.store(2);
        else
            SayOnce(g_said_abnormal, message);
        if (MaySave()) SaveOnce();
        EndAtOnce();
    }
    // The faulting thread was inside the engine: what it was changing may be
    // half-changed and its memory broken, so nothing is written from it. The
    // files keep the last save; the redo logs keep every committed change of
    // a secure table. When it was saving, its save is what the fault cut.
    if (g_save_state.load() == 1) {
        SayOnce(g_said_outcome, kCut);
    } else if (!quiet) {
        SayOnce(g_said_abnormal, message);
        SayOnce(g_said_outcome, kNotSavedInEngine);
    }
    EndAtOnce();
}

[[noreturn]] void EndForStop() {
    if (!SaverEnter()) EndForFault();
    g_ending.store(1);
    // A save an exit path has already made or begun is not followed by a message.
    if (g_stop.load() == STOP_SIGNAL && __atomic_load_n(&DB_Saved, __ATOMIC_SEQ_CST) != 1)
        MSG_Print("%s", kAbnormal);
    if (MaySave()) SaveOnce();
    EndAtOnce();
}

// Runs on the saver thread each time a handler wakes it.
void SaverWoken() {
    if (g_fault.load() != FAULT_NONE) EndForFault();
    if (g_stop.load() != STOP_NONE) EndForStop();
}

// ---- the handlers (async-signal-safe) --------------------------------------------

void NoteStop(int kind) {
    int none = STOP_NONE;
    g_stop.compare_exchange_strong(none, kind);  // the first stop signal decides
    g_noted.store(1);
    if (PLAT_WakeWaiter()) return;
    // No saver in this process: a child made by fork() that has made no
    // request holds no database, so there is nothing to save.
    if (g_stop.load() == STOP_SIGNAL && g_said_abnormal.exchange(2) == 0) PLAT_WriteError(kAbnormal);
    PLAT_EndNow(1);
}

void OnInterrupt(int) { NoteStop(STOP_INTERRUPT); }
void OnStopSignal(int) { NoteStop(STOP_SIGNAL); }

// What is left to say when the saver cannot say it: waited is false when
// this process has no saver (nothing to save), true when it stopped making
// progress.
void LastWords(bool waited) {
    const bool quiet = g_fault_after_save.load() != 0;
    if (!quiet && g_said_abnormal.exchange(2) != 2) PLAT_WriteError(FaultMessage(g_fault.load()));
    const int state = g_save_state.load();
    if (!waited || state == 2 || (quiet && state == 0)) return;
    const bool in_engine = g_fault_in_engine.load() != 0;
    const char* outcome = !in_engine ? kStalled : state == 1 ? kCut : kNotSavedInEngine;
    if (g_said_outcome.exchange(2) != 2) PLAT_WriteError(outcome);
}

// Not declared noreturn, for the reason PLAT_EndNow is not.
void OnFault(int kind) {
    // The saver itself faulted: there is no one to hand over to. A save step
    // it was in is all or nothing on disk.
    if (PLAT_OnWaiter()) {
        if (g_save_state.load() == 1) PLAT_WriteError(kCut);
        PLAT_EndNow(1);
    }
    if (t_depth > 0) g_fault_in_engine.store(1);
    if (g_fault.load() == FAULT_NONE)
        g_fault_after_save.store(__atomic_load_n(&DB_Saved, __ATOMIC_SEQ_CST) == 1 ? 1 : 0);
    int none = FAULT_NONE;
    g_fault.compare_exchange_strong(none, kind);
    g_noted.store(1);
    if (!PLAT_WakeWaiter()) {
        LastWords(false);
        PLAT_EndNow(1);
    }
    // The saver ends the process. A saver that uses no processor time for
    // EXIT_FaultStallMs waits for something it will never get (an allocator
    // or stream lock the faulting thread holds): the process ends from here.
    int64_t last = PLAT_WaiterCpuNanos();
    int still = 0;
    while (still < EXIT_FaultStallMs) {
        PLAT_SleepMillis(10);
        const int64_t now = PLAT_WaiterCpuNanos();
        if (now != last) {
            last = now;
            still = 0;
        } else {
            still += 10;
        }
    }
    LastWords(true);
    PLAT_EndNow(1);
}

// ---- fork ------------------------------------------------------------------------
// The child gets the engine as the lock left it: fork waits for a running
// request (unless the forking thread is inside one). The child holds none of
// its parent's databases (engine/files/dblock.cpp), has no saver until its next
// request, and none of the parent's notes.

void ForkPrepare() {
    if (t_depth > 0) return;
    Lock();
    t_fork_took = 1;
}

void ForkParent() {
    if (t_fork_took == 0) return;
    t_fork_took = 0;
    Unlock();
}

void ForkChild() {
    ForkParent();
    g_stop.store(STOP_NONE);
    g_fault.store(FAULT_NONE);
    g_noted.store(0);
    g_fault_in_engine.store(0);
    g_fault_after_save.store(0);
    g_said_abnormal.store(0);
    g_said_outcome.store(0);
    g_ending.store(0);
    if (g_saver_wanted) g_need_saver.store(1);
}

// ---- the end of the exit list ----------------------------------------------------

// Registered before anything the program registers (the highest priority
// a program may use), so it runs after the program's own exit-list
// functions and the destructors of its static objects; the C++ streams are
// flushed here as their own flush at exit comes later.
void LastExitFunction() {
    if (g_exit_save_failed == 0) return;
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::wcout.flush();
    std::wcerr.flush();
    std::wclog.flush();
    std::fflush(nullptr);
    std::_Exit(1);
}

__attribute__((constructor(101))) void RegisterLastExitFunction() { std::atexit(LastExitFunction); }

}  // namespace

void DB_ExitHandler(void) {
    if (!MaySave()) EndAtOnce();
    const bool entered = t_depth == 0;
    if (entered) EnterForEnd();
    const int ok = SaveOnce();
    // A stop signal that came before or during the save ends the process
    // now, as it asked, with nothing saved twice.
    if (g_stop.load() != STOP_NONE) EndAtOnce();
    if (entered) Leave();
    if (!ok) {
        // A program that ends with exit(0) after its data could not be
        // saved must not report success.
        g_exit_save_failed = 1;
        return;
    }
    FlushStreams();
}

void DB_FatalExit(int code) {
    (void)code;
    if (t_depth == 0) EnterForEnd();
    // A fatal exit inside the save of this path ends at once instead of
    // starting over.
    if (g_ending.exchange(1) != 0) std::_Exit(1);
    if (MaySave()) SaveOnce();
    EndAtOnce();
}

void DB_InterruptExit(void) { DB_FatalExit(1); }

void DB_OnSigFpe(int) { OnFault(FAULT_FPE); }
void DB_OnSigSegv(int) { OnFault(FAULT_SEGV); }
void DB_OnSignal(int) { OnFault(FAULT_OTHER); }

int EXIT_InstallSignals(void) {
    if (!g_saver_wanted) {
        g_saver_wanted = true;
        PLAT_OnFork(ForkPrepare, ForkParent, ForkChild);
    }
    if (!PLAT_StartWaiter(SaverWoken)) return 0;
    g_need_saver.store(0);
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

void EXIT_RequestBegin(void) {
    if (t_depth > 0) {
        t_depth++;
        return;
    }
    Enter();
    if (Noted()) {
        // The saver may be waiting for the lock: it is let go at once.
        Leave();
        WaitForTheEnd();
    }
    if (g_need_saver.load(std::memory_order_relaxed) != 0) {
        // A child made by fork(): its own saver, now that it may come to hold databases.
        if (PLAT_StartWaiter(SaverWoken)) {
            g_need_saver.store(0);
        } else if (!g_save_warned) {
            g_save_warned = true;
            const int err = errno;
            MSG_Print("(TARVEL) Warning: The saver thread could not be started\n");
            MSG_PrintReason(err);
        }
    }
}

void EXIT_RequestEnd(void) {
    assert(t_depth > 0 && "EXIT_RequestEnd without EXIT_RequestBegin");
    if (t_depth <= 0) return;
    if (--t_depth > 0) return;
    Unlock();
    // The reply is complete; a stop signal or a fault noted meanwhile is the
    // saver's to act on now, and this thread goes no further.
    if (Noted()) WaitForTheEnd();
}
