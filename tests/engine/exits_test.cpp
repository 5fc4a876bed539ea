// The ways the engine ends, each in a child process: exit statuses, the
// signals and their messages, the single save under a second signal, stop
// signals held until a request's end, and the start-up replay that must never
// save.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/catalog.h"
#include "engine/exits.h"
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
// success after it: exit's status becomes 1 (every stream flushed), and
// the fatal path ends with 1 as always.
TEST(ExitsTest, FailedSaveIsReportedAndTheProcessEndsWithOne) {
    for (int code : {0, 7}) {
        const ChildResult r = RunInChild([code] {
            Arm(SaveFails);
            std::exit(code);
        });
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("SAVED\n" + kSaveFailed + "out", r.output);
    }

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

// Faults raised by the processor rather than by raise().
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

// A fault once saving has begun ends at once, with no message and no second save.
TEST(ExitsTest, FaultDuringSaveEndsWithoutMessage) {
    const ChildResult r = RunInChild([] {
        Arm(SaveFaults);
        std::exit(0);
    });
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("SAVING\nout", r.output);

    // The same after a completed save: a later signal adds nothing.
    const ChildResult later = RunInChild([] {
        Arm(SaveOk);
        DB_ExitHandler();
        std::raise(SIGTERM);
    });
    EXPECT_EQ(1, later.status);
    EXPECT_EQ("SAVED\nout", later.output);
}

// Stop signals inside a request wait until the request ends; the request
// finishes its work first. Faults do not wait.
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
            std::fputs("INNER\n", stderr);
            EXIT_RequestEnd();
            std::fputs("REPLY\n", stderr);
            EXIT_RequestEnd();
            std::fputs("NOT REACHED\n", stderr);
        });
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("INNER\nREPLY\n" + c.message + "SAVED\nout", r.output);
    }

    const ChildResult fpe = RunInChild([] {
        Arm(SaveOk);
        EXIT_RequestBegin();
        std::raise(SIGFPE);
        std::fputs("NOT REACHED\n", stderr);
    });
    EXPECT_EQ(1, fpe.status);
    EXPECT_EQ(kFpe + "SAVED\nout", fpe.output);

    // Between requests a stop signal acts at once, and a request without a
    // signal changes nothing.
    const ChildResult after = RunInChild([] {
        Arm(SaveOk);
        EXIT_RequestBegin();
        EXIT_RequestEnd();
        std::raise(SIGTERM);
        std::fputs("NOT REACHED\n", stderr);
    });
    EXPECT_EQ(1, after.status);
    EXPECT_EQ(kAbnormal + "SAVED\nout", after.output);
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
        });
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(c.message + "out", r.output);
    }
}

}  // namespace
