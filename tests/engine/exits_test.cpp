// The ways the engine ends, each in a child process: exit statuses, the
// signals and their messages, the single save under a second signal, the
// saver thread that acts on them (never the handler), the engine lock that
// keeps it and other threads' requests out of a running request, faults
// inside and outside the engine and a saver that cannot go on, forked
// children, and the start-up replay that must never save.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "engine/catalog/catalog.h"
#include "engine/entry/exits.h"
#include "engine/testhooks.h"
#include "foundation/foundation.h"
#include "support/forkchild.h"

namespace {

using tarvel_test::ChildResult;
using tarvel_test::CountOf;
using tarvel_test::RunInChild;

const std::string kAbnormal = "(REZIVUZA) Abnormal termination\n";
const std::string kFpe = "(REZIVUZA) Abnormal termination (Floating point exception)\n";
const std::string kSegv = "(REZIVUZA) Abnormal termination (Segmentation fault)\n";
const std::string kSaveFailed = "(REZIVUZA) Saving data failed (data may be corrupted)\n";
const std::string kNotSavedInEngine = "(REZIVUZA) Data not saved (the fault came inside the engine)\n";
const std::string kStalled = "(REZIVUZA) Saving data failed (no progress after the fault)\n";
const std::string kCut = "(REZIVUZA) Saving data failed (a fault cut the save short)\n";

int SaveOk() {
    std::fputs("SAVED\n", stderr);
    return 1;
}
int SaveFails() {
    std::fputs("SAVED\n", stderr);
    return 0;
}
// An interrupt that arrives while the data are being saved.
int SaveInterrupted() {
    std::fputs("SAVING\n", stderr);
    std::raise(SIGINT);
    std::fputs("SAVED\n", stderr);
    return 1;
}
// A fault inside the save itself.
int SaveFaults() {
    std::fputs("SAVING\n", stderr);
    std::raise(SIGSEGV);
    std::fputs("SAVED\n", stderr);
    return 1;
}
void SayAtExit() { std::fputs("ATEXIT\n", stderr); }

// What Tarvel1_Init sets up, after its replay.
void Arm(int (*save)(void)) {
    Redo_Replaying = 0;
    DB_SaveAllHook = save;
    std::atexit(SayAtExit);  // runs only when the process ends through exit
    if (!EXIT_InstallSignals()) std::_Exit(98);
    EXIT_RegisterHandlers();
    std::fputs("out", stdout);  // buffered: must be flushed by every path
}

// A stop signal's handler returns at once; the saver thread ends the
// process. The program goes on meanwhile, as a real one would; an end that
// does not come within a few seconds shows as status 97.
[[noreturn]] void GoOnUntilTheEnd() {
    for (int i = 0; i < 500; i++) usleep(10000);
    std::fputs("NO END\n", stderr);
    _exit(97);
}

TEST(ExitsTest, ExitKeepsItsStatusAndSavesOnce) {
    for (int code : {0, 1, 7}) {
        const ChildResult r = RunInChild([code] {
            Arm(SaveOk);
            std::exit(code);
        });
        EXPECT_EQ(code, r.status);
        EXPECT_EQ(1, CountOf(r.output, "SAVED\n")) << r.output;
        EXPECT_EQ(1, CountOf(r.output, "out")) << r.output;
        EXPECT_EQ(1, CountOf(r.output, "ATEXIT\n")) << r.output;
    }
}

// A save that failed is reported, and the process does not end with
// success after it: exit's status becomes 1. The rest of the exit list runs
// first (the program's own exit-list functions, registered before the
// engine's, and the C++ streams' flush, here of a stream the program
// decoupled from stdio); the fatal path ends with 1 as always.
TEST(ExitsTest, FailedSaveIsReportedAndTheProcessEndsWithOne) {
    for (int code : {0, 7}) {
        const ChildResult r = RunInChild([code] {
            Arm(SaveFails);
            std::exit(code);
        });
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("SAVED\n" + kSaveFailed + "ATEXIT\nout", r.output);
    }

    const ChildResult streams = RunInChild([] {
        std::ios::sync_with_stdio(false);
        Arm(SaveFails);
        std::cout << "[cout]";
        std::clog << "[clog]";
        std::exit(0);
    });
    EXPECT_EQ(1, streams.status);
    EXPECT_EQ(1, CountOf(streams.output, "[cout]")) << streams.output;
    EXPECT_EQ(1, CountOf(streams.output, "[clog]")) << streams.output;
    EXPECT_EQ(1, CountOf(streams.output, "ATEXIT\n")) << streams.output;

    const ChildResult f = RunInChild([] {
        Arm(SaveFails);
        DB_FatalExit(0);
    });
    EXPECT_EQ(1, f.status);
    EXPECT_EQ("SAVED\n" + kSaveFailed + "out", f.output);
}

// Every signal: its message (none for the interrupt), one save, both streams
// flushed, status 1, and no exit-list handler.
TEST(ExitsTest, SignalsEndWithTheirMessage) {
    const struct {
        int sig;
        std::string message;
    } cases[] = {
        {SIGINT, ""},         {SIGTERM, kAbnormal}, {SIGQUIT, kAbnormal}, {SIGILL, kAbnormal},
        {SIGABRT, kAbnormal}, {SIGFPE, kFpe},       {SIGSEGV, kSegv},     {SIGHUP, kAbnormal},
        {SIGPIPE, kAbnormal}, {SIGXCPU, kAbnormal}, {SIGPWR, kAbnormal},  {SIGUSR1, kAbnormal},
        {SIGUSR2, kAbnormal}, {SIGALRM, kAbnormal}, {SIGBUS, kAbnormal},  {SIGSYS, kAbnormal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sig);
        const int sig = c.sig;
        const ChildResult r = RunInChild([sig] {
            Arm(SaveOk);
            std::raise(sig);
            GoOnUntilTheEnd();
        });
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(c.message + "SAVED\nout", r.output);
    }
}

// A stop signal the process ignores or handles itself before the engine
// starts keeps that action: a hang-up under nohup ends nothing, and a
// program's own handler of a user signal stays its own.
TEST(ExitsTest, SignalsTheProgramIgnoresOrHandlesStayItsOwn) {
    const ChildResult ignored = RunInChild([] {
        std::signal(SIGHUP, SIG_IGN);
        std::signal(SIGPIPE, SIG_IGN);
        Arm(SaveOk);
        std::raise(SIGHUP);
        std::raise(SIGPIPE);
        std::exit(0);
    });
    EXPECT_EQ(0, ignored.status);
    EXPECT_EQ("SAVED\noutATEXIT\n", ignored.output);

    const ChildResult handled = RunInChild([] {
        std::signal(SIGUSR1, [](int) { std::fputs("OWN\n", stderr); });
        Arm(SaveOk);
        std::raise(SIGUSR1);
        std::exit(3);
    });
    EXPECT_EQ(3, handled.status);
    EXPECT_EQ("OWN\nSAVED\noutATEXIT\n", handled.output);
}

// Never reached; keeps the recursion formally finite.
volatile int g_depth_limit = 1 << 30;

int Recurse(int depth) {
    if (depth >= g_depth_limit) return 0;
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return Recurse(depth + 1) + frame[0];
}

// Faults raised by the processor rather than by raise(), outside the
// engine: the saver saves.
TEST(ExitsTest, RealFaults) {
    const ChildResult fpe = RunInChild([] {
        Arm(SaveOk);
        int r = 1;
        const int zero = 0;
        // Integer division by zero is what raises SIGFPE on this processor.
        asm volatile("cltd\n\tidivl %1" : "+a"(r) : "r"(zero) : "edx", "cc");
        std::printf("%d", r);
    });
    EXPECT_EQ(1, fpe.status);
    EXPECT_EQ(kFpe + "SAVED\nout", fpe.output);

    const ChildResult segv = RunInChild([] {
        Arm(SaveOk);
        volatile uintptr_t address = 64;
        *reinterpret_cast<volatile int*>(address) = 1;
    });
    EXPECT_EQ(1, segv.status);
    EXPECT_EQ(kSegv + "SAVED\nout", segv.output);

    // A stack overflow is reported too: the handler runs on its own stack.
    const ChildResult overflow = RunInChild([] {
        Arm(SaveOk);
        std::printf("%d", Recurse(0));
    });
    EXPECT_EQ(1, overflow.status);
    EXPECT_EQ(kSegv + "SAVED\nout", overflow.output);
}

TEST(ExitsTest, FatalAndInterruptExitsSkipTheExitList) {
    const ChildResult fatal = RunInChild([] {
        Arm(SaveOk);
        DB_FatalExit(5);
    });
    EXPECT_EQ(1, fatal.status);
    EXPECT_EQ("SAVED\nout", fatal.output);

    const ChildResult stop = RunInChild([] {
        Arm(SaveOk);
        DB_InterruptExit();
    });
    EXPECT_EQ(1, stop.status);
    EXPECT_EQ("SAVED\nout", stop.output);
}

// An interrupt during the exit handler's save waits for the save, then ends
// the process with status 1 without saving again.
TEST(ExitsTest, InterruptDuringSaveDoesNotSaveTwice) {
    const ChildResult r = RunInChild([] {
        Arm(SaveInterrupted);
        std::exit(0);
    });
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("SAVING\nSAVED\nout", r.output);
}

// A program whose stop signal's handler returned and that then ends through
// exit (its main returned): the saver's end holds, status 1 and one save.
TEST(ExitsTest, ExitAfterAStopSignalEndsAsTheSignalAsked) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        const ChildResult r = RunInChild([sig] {
            Arm(SaveOk);
            std::raise(sig);
            std::exit(0);
        });
        EXPECT_EQ(1, r.status);
        EXPECT_EQ((sig == SIGINT ? "" : kAbnormal) + "SAVED\nout", r.output);
    }
}

// A fault once saving has begun: no abnormal-termination message and no
// second save, but the save it cut is reported.
TEST(ExitsTest, FaultDuringSaveEndsWithoutSavingAgain) {
    const ChildResult r = RunInChild([] {
        Arm(SaveFaults);
        std::exit(0);
    });
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("SAVING\n" + kCut + "out", r.output);

    // The same after a completed save: a later signal adds nothing.
    const ChildResult later = RunInChild([] {
        Arm(SaveOk);
        DB_ExitHandler();
        std::raise(SIGTERM);
        GoOnUntilTheEnd();
    });
    EXPECT_EQ(1, later.status);
    EXPECT_EQ("SAVED\nout", later.output);

    // The saver's own save faults: nothing is left to hand over to, and the
    // process ends there (a save step is all or nothing on disk).
    const ChildResult saver = RunInChild([] {
        Arm(SaveFaults);
        std::raise(SIGTERM);
        GoOnUntilTheEnd();
    });
    EXPECT_EQ(1, saver.status);
    EXPECT_EQ(kAbnormal + "SAVING\n" + kCut, saver.output);
}

// Stop signals inside a request wait until the request ends; the request
// finishes its work first, and the thread that ran it goes no further.
TEST(ExitsTest, StopSignalsWaitForTheRequestEnd) {
    const struct {
        int sig;
        std::string message;
    } cases[] = {
        {SIGINT, ""}, {SIGTERM, kAbnormal}, {SIGQUIT, kAbnormal}, {SIGHUP, kAbnormal}, {SIGPIPE, kAbnormal}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sig);
        const int sig = c.sig;
        const ChildResult r = RunInChild([sig] {
            Arm(SaveOk);
            EXIT_RequestBegin();
            EXIT_RequestBegin();  // nested
            std::raise(sig);
            std::raise(SIGINT);  // a second one adds nothing
            usleep(50000);       // the saver is awake and waits for the lock
            std::fputs("INNER\n", stderr);
            EXIT_RequestEnd();
            std::fputs("REPLY\n", stderr);
            EXIT_RequestEnd();
            std::fputs("NOT REACHED\n", stderr);
        });
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("INNER\nREPLY\n" + c.message + "SAVED\nout", r.output);
    }

    // Between requests a stop signal acts at once, and a request without a
    // signal changes nothing.
    const ChildResult after = RunInChild([] {
        Arm(SaveOk);
        EXIT_RequestBegin();
        EXIT_RequestEnd();
        std::raise(SIGTERM);
        GoOnUntilTheEnd();
    });
    EXPECT_EQ(1, after.status);
    EXPECT_EQ(kAbnormal + "SAVED\nout", after.output);
}

// The engine lock between threads: a request of another thread waits for
// the running one, and once a stop signal was noted a new request waits
// for the end instead of running, while the saver acts after the running
// request.
TEST(ExitsTest, RequestsOfOtherThreadsWait) {
    const ChildResult order = RunInChild([] {
        Arm(SaveOk);
        EXIT_RequestBegin();
        std::atomic<int> entered{0};
        std::thread other([&entered] {
            EXIT_RequestBegin();
            entered = 1;
            std::fputs("OTHER\n", stderr);
            EXIT_RequestEnd();
        });
        usleep(100000);
        std::fputs(entered.load() != 0 ? "OVERLAP\n" : "FIRST\n", stderr);
        EXIT_RequestEnd();
        other.join();
        std::exit(0);
    });
    EXPECT_EQ(0, order.status);
    EXPECT_EQ("FIRST\nOTHER\nSAVED\noutATEXIT\n", order.output);

    const ChildResult stopped = RunInChild([] {
        Arm(SaveOk);
        EXIT_RequestBegin();
        std::raise(SIGTERM);
        std::thread late([] {
            EXIT_RequestBegin();
            std::fputs("LATE REQUEST RAN\n", stderr);
            EXIT_RequestEnd();
        });
        late.detach();
        usleep(100000);
        std::fputs("REPLY\n", stderr);
        EXIT_RequestEnd();
        std::fputs("NOT REACHED\n", stderr);
    });
    EXPECT_EQ(1, stopped.status);
    EXPECT_EQ("REPLY\n" + kAbnormal + "SAVED\nout", stopped.output);
}

// A fault on a thread of the program while another thread runs a request:
// the saver waits for that request's end, then saves. A fault inside a
// request saves nothing: what the request was changing may be half-changed.
TEST(ExitsTest, FaultsInsideAndOutsideTheEngine) {
    const ChildResult outside = RunInChild([] {
        Arm(SaveOk);
        std::thread request([] {
            EXIT_RequestBegin();
            usleep(100000);
            std::fputs("REPLY\n", stderr);
            EXIT_RequestEnd();
        });
        usleep(20000);
        std::raise(SIGSEGV);
        std::fputs("NOT REACHED\n", stderr);
    });
    EXPECT_EQ(1, outside.status);
    EXPECT_EQ("REPLY\n" + kSegv + "SAVED\nout", outside.output);

    for (int sig : {SIGFPE, SIGABRT, SIGSEGV}) {
        SCOPED_TRACE(sig);
        const ChildResult inside = RunInChild([sig] {
            Arm(SaveOk);
            EXIT_RequestBegin();
            std::raise(sig);
            std::fputs("NOT REACHED\n", stderr);
        });
        EXPECT_EQ(1, inside.status);
        const std::string message = sig == SIGFPE ? kFpe : sig == SIGSEGV ? kSegv : kAbnormal;
        EXPECT_EQ(message + kNotSavedInEngine + "out", inside.output);
    }
}

// A fault whose thread holds a lock the saver needs (here standard error's,
// as a fault inside the allocator holds the allocator's): the saver makes
// no progress, and the handler ends the process after the wait with what
// is left to say, written past the locked stream.
TEST(ExitsTest, FaultHandlerEndsWhenTheSaverCannotGoOn) {
    const ChildResult r = RunInChild([] {
        Arm(SaveOk);
        EXIT_FaultStallMs = 300;
        flockfile(stderr);
        std::raise(SIGBUS);
        std::fputs("NOT REACHED\n", stderr);
    });
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(kAbnormal + kStalled, r.output);
}

// A child made by fork() has no saver until its next request: stopped
// before one, it holds no database and ends at once with the message; once
// it made a request, its own saver acts (saving what the child holds).
TEST(ExitsTest, ForkedChildGetsItsOwnSaver) {
    const ChildResult idle = RunInChild([] {
        Arm(SaveOk);
        std::fflush(stdout);
        const ChildResult child = RunInChild([] {
            std::raise(SIGTERM);
            GoOnUntilTheEnd();
        });
        std::fprintf(stderr, "CHILD %d [%s]\n", child.status, child.output.c_str());
        std::exit(0);
    });
    EXPECT_EQ(0, idle.status);
    EXPECT_EQ("outCHILD 1 [" + kAbnormal + "]\nSAVED\nATEXIT\n", idle.output);

    const ChildResult requested = RunInChild([] {
        Arm(SaveOk);
        std::fflush(stdout);
        const ChildResult child = RunInChild([] {
            EXIT_RequestBegin();
            EXIT_RequestEnd();
            std::fputs("child", stdout);
            std::raise(SIGTERM);
            GoOnUntilTheEnd();
        });
        std::fprintf(stderr, "CHILD %d [%s]\n", child.status, child.output.c_str());
        std::exit(0);
    });
    EXPECT_EQ(0, requested.status);
    EXPECT_EQ("outCHILD 1 [" + kAbnormal + "SAVED\nchild]\nSAVED\nATEXIT\n", requested.output);
}

// fork() while another thread runs a request waits for its end, so the
// child's copy of the engine is not half-way through it, and the child's
// lock is free: its own requests run.
TEST(ExitsTest, ForkWaitsForARunningRequest) {
    const ChildResult r = RunInChild([] {
        Arm(SaveOk);
        std::fflush(stdout);
        std::thread request([] {
            EXIT_RequestBegin();
            usleep(100000);
            std::fputs("REPLY\n", stderr);
            EXIT_RequestEnd();
        });
        usleep(20000);
        const ChildResult child = RunInChild([] {
            alarm(5);  // a lock left held would make this wait for ever
            EXIT_RequestBegin();
            std::fputs("CHILD REQUEST\n", stderr);
            EXIT_RequestEnd();
            _exit(0);
        });
        std::fprintf(stderr, "CHILD %d [%s]\n", child.status, child.output.c_str());
        request.join();
        std::exit(0);
    });
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("outREPLY\nCHILD 0 [CHILD REQUEST\n]\nSAVED\nATEXIT\n", r.output);
}

// While the start-up replay runs nothing is saved and every path ends with 1.
TEST(ExitsTest, NothingIsSavedDuringReplay) {
    const struct {
        const char* name;
        void (*end)();
        std::string message;
    } cases[] = {
        {"exit", [] { std::exit(0); }, ""},
        {"fatal", [] { DB_FatalExit(1); }, ""},
        {"interrupt", [] { std::raise(SIGINT); }, ""},
        {"term", [] { std::raise(SIGTERM); }, kAbnormal},
        {"segv", [] { std::raise(SIGSEGV); }, kSegv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        void (*end)() = c.end;
        const ChildResult r = RunInChild([end] {
            Arm(SaveOk);
            Redo_Replaying = 1;
            end();
            GoOnUntilTheEnd();
        });
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(c.message + "out", r.output);
    }
}

}  // namespace
