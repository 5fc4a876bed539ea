// Stop signals against real requests: each case runs process_sql in a child
// process with the engine's signal handlers installed and a test handler that
// raises the signal in the middle of its work. Inside a request a stop signal
// must wait until the reply is complete, then end the process after exactly
// one save with both streams flushed (process_sql does not return); outside
// a request the saver acts at once while the program goes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/testutil.h"
#include "engine/catalog/catalog.h"
#include "engine/codec.h"
#include "engine/codes.h"
#include "engine/entry/dispatch.h"
#include "engine/entry/exits.h"
#include "engine/testhooks.h"
#include "support/forkchild.h"
#include "support/requests.h"

namespace {

using tarvel_test::ChildResult;
using tarvel_test::CountOf;
using tarvel_test::RunInChild;

const std::string kAbnormal = "(REZIVUZA) Abnormal termination\n";
// Written to the fully buffered standard output of the child: it reaches the
// pipe only if the exit path flushes.
const std::string kFlushed = "<stdout flushed>";
// What the child writes when the save finds a complete OK reply.
const std::string kSavedAfterOk = std::string("SAVE 1 reply=") + DBRS_Ok + " done=1\n";
const std::string kReturnedOk = std::string("RETURNED ") + DBRS_Ok + "\n";
// The command code the test handler is registered on.
constexpr char kTestCommand = DBCMD_Show;

// What the child's handler and save do; set before the request is sent.
std::vector<int> g_raise_in_request;  // raised one after the other mid-request
int g_raise_in_save = 0;              // sent to the process inside the save (0: none)
bool g_write_reply = true;            // false: the handler leaves the reply empty
int g_request_done = 0;               // set once the handler has finished
int g_saves = 0;

// Progress goes to the unbuffered standard error so its order is exact.
int TestHandler(int, const char*, int) {
    std::fputs("WORK\n", stderr);
    for (int sig : g_raise_in_request) std::raise(sig);
    // A stop signal raised above must not have ended the process here.
    std::fputs("WORK DONE\n", stderr);
    if (g_write_reply) DBresult_ok();
    std::fputs(kFlushed.c_str(), stdout);
    g_request_done = 1;
    std::fputs("REPLIED\n", stderr);
    return 0;
}

// Counts saves and records what state the save found: the first byte of the
// reply and whether the request had finished.
int CountingSave() {
    ++g_saves;
    const char reply = DB_ResultBuffer.used > 0 ? DB_ResultBuffer.data[0] : '-';
    std::fprintf(stderr, "SAVE %d reply=%c done=%d\n", g_saves, reply, g_request_done);
    if (g_raise_in_save != 0) {
        // To the process, as a signal from outside comes: the saver takes
        // none, so another thread's handler runs while the save goes on.
        kill(getpid(), g_raise_in_save);
        usleep(50000);
        std::fputs("SAVE FINISHED\n", stderr);
    }
    return 1;
}

// The state Tarvel1_Init leaves after its replay, plus the test handler.
void Arm() {
    tarvel_test::EngineFresh("TSYS");
    Redo_Replaying = 0;
    DB_SaveAllHook = CountingSave;
    if (!EXIT_InstallSignals()) std::_Exit(98);
    EXIT_RegisterHandlers();
    DB_SetCommandHandler(kTestCommand, TestHandler);
}

// The program goes on after a stop signal's handler returned; the saver
// ends the process meanwhile (status 97 when it does not).
[[noreturn]] void GoOnUntilTheEnd() {
    for (int i = 0; i < 500; i++) usleep(10000);
    std::fputs("NO END\n", stderr);
    _exit(97);
}

void SendTestRequest() {
    const tarvel_test::Reply r = tarvel_test::Send(1, tarvel_test::ReqBare(kTestCommand));
    std::fprintf(stderr, "RETURNED %c\n", r.status);
}

// Checks the flush marker separately (the streams interleave by buffering)
// and returns the rest of the output.
std::string WithoutFlushMarker(const ChildResult& r) {
    EXPECT_EQ(1, CountOf(r.output, kFlushed)) << "standard output was not flushed:\n" << r.output;
    std::string rest = r.output;
    const size_t at = rest.find(kFlushed);
    if (at != std::string::npos) rest.erase(at, kFlushed.size());
    return rest;
}

// A stop signal raised inside the handler: the handler finishes, its reply
// (or process_sql's own error reply) is complete before the one save, the
// signal's message follows the request, and process_sql never returns.
TEST(InterruptTest, SignalInsideRequestWaitsForTheReply) {
    const struct {
        const char* name;
        std::vector<int> sigs;
        bool write_reply;
        std::string message;
        char reply;  // first byte of the reply the save must find
    } cases[] = {
        {"interrupt", {SIGINT}, true, "", DBRS_Ok},
        {"termination request", {SIGTERM}, true, kAbnormal, DBRS_Ok},
        {"break key", {SIGQUIT}, true, kAbnormal, DBRS_Ok},
        // The first signal decides the path; the second adds nothing.
        {"termination then interrupt", {SIGTERM, SIGINT}, true, kAbnormal, DBRS_Ok},
        {"interrupt then break key", {SIGINT, SIGQUIT}, true, "", DBRS_Ok},
        // The handler writes nothing: process_sql's error reply completes first.
        {"interrupt, empty reply", {SIGINT}, false, "", DBRS_Error},
    };
    tarvel_test::TempRoot root;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> sigs = c.sigs;
        const bool write_reply = c.write_reply;
        const ChildResult r = RunInChild([&sigs, write_reply] {
            Arm();
            g_raise_in_request = sigs;
            g_write_reply = write_reply;
            SendTestRequest();
        });
        EXPECT_EQ(1, r.status) << r.output;
        const std::string save = std::string("SAVE 1 reply=") + c.reply + " done=1\n";
        EXPECT_EQ("WORK\nWORK DONE\nREPLIED\n" + c.message + save, WithoutFlushMarker(r));
    }
}

// Outside a request a stop signal acts at once: one save, its message, status 1.
TEST(InterruptTest, SignalBetweenRequestsActsAtOnce) {
    const struct {
        int sig;
        std::string message;
    } cases[] = {{SIGINT, ""}, {SIGTERM, kAbnormal}, {SIGQUIT, kAbnormal}};
    tarvel_test::TempRoot root;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sig);
        const int sig = c.sig;
        const ChildResult r = RunInChild([sig] {
            Arm();
            SendTestRequest();  // a finished request leaves nothing pending
            std::raise(sig);
            GoOnUntilTheEnd();
        });
        EXPECT_EQ(1, r.status) << r.output;
        EXPECT_EQ("WORK\nWORK DONE\nREPLIED\n" + kReturnedOk + c.message + kSavedAfterOk,
                  WithoutFlushMarker(r));
    }
}

// A second stop signal while the exit path saves: the save runs to its end,
// nothing is saved twice, no second message, both streams flushed, status 1.
TEST(InterruptTest, SecondSignalDuringTheSaveDoesNotSaveTwice) {
    const struct {
        const char* name;
        bool in_request;
        int first;
        int during_save;
        std::string message;
    } cases[] = {
        {"request: interrupt, then termination", true, SIGINT, SIGTERM, ""},
        {"request: termination, then interrupt", true, SIGTERM, SIGINT, kAbnormal},
        {"between: interrupt, then termination", false, SIGINT, SIGTERM, ""},
        {"between: termination, then interrupt", false, SIGTERM, SIGINT, kAbnormal},
    };
    tarvel_test::TempRoot root;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool in_request = c.in_request;
        const int first = c.first;
        const int during_save = c.during_save;
        const ChildResult r = RunInChild([in_request, first, during_save] {
            Arm();
            g_raise_in_save = during_save;
            if (in_request) g_raise_in_request = {first};
            SendTestRequest();
            if (!in_request) std::raise(first);
            GoOnUntilTheEnd();
        });
        EXPECT_EQ(1, r.status) << r.output;
        const std::string request = "WORK\nWORK DONE\nREPLIED\n" + (in_request ? std::string() : kReturnedOk);
        EXPECT_EQ(request + c.message + kSavedAfterOk + "SAVE FINISHED\n", WithoutFlushMarker(r));
    }
}

// Requests of several threads at once take their turns: the engine lock
// keeps one out of another (an overlap would find the first one's state
// half-changed; process_sql's own check would end the process).
int g_inside = 0;  // plain on purpose: the lock alone guards it
int g_overlaps = 0;
int g_served = 0;

int TurnHandler(int, const char*, int) {
    if (++g_inside != 1) ++g_overlaps;
    volatile int spin = 0;
    while (spin < 200) spin = spin + 1;
    ++g_served;
    --g_inside;
    DBresult_ok();
    return 1;
}

TEST(InterruptTest, RequestsOfSeveralThreadsTakeTurns) {
    const ChildResult r = RunInChild([] {
        Arm();
        DB_SetCommandHandler(kTestCommand, TurnHandler);
        const std::string request = tarvel_test::ReqBare(kTestCommand);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; t++)
            threads.emplace_back([&request] {
                for (int i = 0; i < 3000; i++)
                    process_sql(1, request.data(), static_cast<int>(request.size()));
            });
        for (std::thread& t : threads) t.join();
        std::fprintf(stderr, "SERVED %d OVERLAPS %d\n", g_served, g_overlaps);
        std::fflush(stdout);
        _exit(0);
    });
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_EQ(1, CountOf(r.output, "SERVED 12000 OVERLAPS 0\n")) << r.output;
}

}  // namespace
