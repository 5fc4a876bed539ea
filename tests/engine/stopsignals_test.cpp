// A host program stopped by signals, as process managers, closed terminals
// and the interrupt key stop programs: tests/engine/host/stop_host.cpp,
// linked with the real library, commits rows to a STATIC or a SECURE table
// and then works on its own (allocating on one thread or two, idle, sending
// requests), and a signal comes at a random moment. Every run must end
// within a few seconds with status 1 and the signal's message once, and the
// next start must find every row whose END was answered. The same with the
// signal in the middle of a request (its END still commits), with a second
// signal during the save (the save completes), for a fault of the program's
// own (saved), and for a forked child (saves nothing of its parent's and
// ends). Many runs, spread over cases that ctest runs side by side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "support/forkchild.h"

namespace {

using tarvel_test::CountOf;
using tarvel_test::TempRoot;

const std::string kAbnormal = "(REZIVUZA) Abnormal termination\n";
const std::string kBanner = "Tarvel1 version 1.0\n";
constexpr int kRows = 2000;
// How long a stopped host may take to end: far more than a save of its
// rows takes, far less than a process manager waits before it kills.
constexpr double kEndSeconds = 10;
// How long a host may take to start and commit its rows on a busy machine.
constexpr double kStartSeconds = 60;

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The host program in a process of its own, its standard output and
// standard error read through pipes.
class Host {
   public:
    explicit Host(const std::vector<std::string>& args) {
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            std::vector<std::string> all = {TARVEL_STOP_HOST};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(TARVEL_STOP_HOST, argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
    }
    ~Host() {
        if (pid_ > 0 && status_ == kRunning) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0) close(out_fd_);
        if (err_fd_ >= 0) close(err_fd_);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

    // The next line of standard output that starts with prefix (the lines
    // before it are passed over); "" when the output ended or time ran out.
    std::string WaitLine(const std::string& prefix, double seconds) {
        const double until = Now() + seconds;
        for (;;) {
            size_t end;
            while ((end = out_.find('\n', scanned_)) != std::string::npos) {
                const std::string line = out_.substr(scanned_, end - scanned_);
                scanned_ = end + 1;
                if (line.compare(0, prefix.size(), prefix) == 0) return line;
            }
            if (!Pump(until)) return "";
        }
    }

    // Waits for the end and gives the exit status (128 + the signal for a
    // killed one); -1 when the host had not ended in time (it is then killed).
    int Finish(double seconds) {
        const double until = Now() + seconds;
        while (Pump(until)) {
        }
        for (;;) {
            int st = 0;
            const pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return status_;
            }
            if (Now() > until) return -1;
            usleep(2000);
        }
    }

   private:
    static constexpr int kRunning = -100;

    // Reads what is there within the time; false once both streams ended or
    // the time ran out.
    bool Pump(double until) {
        if (out_fd_ < 0 && err_fd_ < 0) return false;
        const double left = until - Now();
        if (left <= 0) return false;
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left * 1000) + 1) < 0) return true;
        ReadFrom(fds[0], &out_fd_, &out_);
        ReadFrom(fds[1], &err_fd_, &err_);
        return true;
    }
    static void ReadFrom(const pollfd& p, int* fd, std::string* into) {
        if (*fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
        char buf[4096];
        const ssize_t n = read(*fd, buf, sizeof buf);
        if (n > 0) {
            into->append(buf, static_cast<size_t>(n));
        } else {
            close(*fd);
            *fd = -1;
        }
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int status_ = kRunning;
    std::string out_;
    std::string err_;
    size_t scanned_ = 0;
};

// What the next start finds: "ROWS <n> whole" when the IDs are 1..n.
std::string RowsAtNextStart() {
    Host count({"count"});
    const std::string line = count.WaitLine("ROWS ", kStartSeconds);
    EXPECT_EQ(0, count.Finish(kStartSeconds)) << count.err();
    return line;
}

std::string Rows(int n) { return "ROWS " + std::to_string(n) + " whole"; }

// Standard error without the engine's banners: the messages of the end.
std::string Messages(const std::string& err) {
    std::string rest = err;
    for (size_t at; (at = rest.find(kBanner)) != std::string::npos;) rest.erase(at, kBanner.size());
    return rest;
}

std::string MessageOf(int sig) { return sig == SIGINT ? "" : kAbnormal; }

const char* SigName(int sig) {
    switch (sig) {
        case SIGTERM: return "TERM";
        case SIGHUP: return "HUP";
        case SIGINT: return "INT";
        default: return "OTHER";
    }
}

// ---- at random moments while the program does its own work -----------------------

struct WorkCase {
    const char* kind;  // STATIC or SECURE
    const char* work;  // busy1, busy2, idle
    int sig;
};

std::string WorkName(const testing::TestParamInfo<WorkCase>& info) {
    return std::string(info.param.kind) + "_" + info.param.work + "_" + SigName(info.param.sig);
}

class StopWhileWorking : public testing::TestWithParam<WorkCase> {};

// Ten runs per case: the signal comes 0 to 40 ms into the work, which on
// the busy threads means inside malloc or free as often as not.
TEST_P(StopWhileWorking, EndsWithStatusOneAndEveryRowSaved) {
    const WorkCase& c = GetParam();
    std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>()(WorkName({c, 0}))));
    for (int run = 0; run < 10; run++) {
        const int delay_us = static_cast<int>(rng() % 40000);
        SCOPED_TRACE("run " + std::to_string(run) + ", signal after " + std::to_string(delay_us) + " us");
        TempRoot root;
        Host host({"run", c.kind, std::to_string(kRows), c.work});
        ASSERT_EQ("READY", host.WaitLine("READY", kStartSeconds)) << host.err();
        usleep(static_cast<useconds_t>(delay_us));
        kill(host.pid(), c.sig);
        ASSERT_EQ(1, host.Finish(kEndSeconds)) << host.err();
        EXPECT_EQ(MessageOf(c.sig), Messages(host.err()));
        EXPECT_EQ(Rows(kRows), RowsAtNextStart());
    }
}

std::vector<WorkCase> WorkCases() {
    std::vector<WorkCase> cases;
    for (const char* kind : {"STATIC", "SECURE"})
        for (const char* work : {"busy1", "busy2", "idle"})
            for (int sig : {SIGTERM, SIGHUP, SIGINT}) cases.push_back({kind, work, sig});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Runs, StopWhileWorking, testing::ValuesIn(WorkCases()), WorkName);

// ---- a fault of the program's own -------------------------------------------------

struct FaultCase {
    const char* kind;
    const char* work;  // throw (an exception nothing catches: abort), segv
};

std::string FaultName(const testing::TestParamInfo<FaultCase>& info) {
    return std::string(info.param.kind) + "_" + info.param.work;
}

class FaultOutsideTheEngine : public testing::TestWithParam<FaultCase> {};

// A fault on a thread of the program, outside any request, while another of
// its threads allocates: the saver saves (no request is half-way), the
// process ends with status 1 and the fault's message.
TEST_P(FaultOutsideTheEngine, SavesAndEnds) {
    const FaultCase& c = GetParam();
    const std::string message =
        std::string(c.work) == "segv" ? "(REZIVUZA) Abnormal termination (Segmentation fault)\n" : kAbnormal;
    std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>()(FaultName({c, 0}))));
    for (int run = 0; run < 3; run++) {
        const int delay_ms = static_cast<int>(rng() % 40);
        SCOPED_TRACE("run " + std::to_string(run) + ", fault after " + std::to_string(delay_ms) + " ms");
        TempRoot root;
        Host host({"run", c.kind, std::to_string(kRows), c.work, std::to_string(delay_ms)});
        ASSERT_EQ(1, host.Finish(kStartSeconds)) << host.err();
        EXPECT_EQ(1, CountOf(host.err(), message)) << host.err();
        EXPECT_EQ(0, CountOf(host.err(), "(REZIVUZA) Saving data failed")) << host.err();
        EXPECT_EQ(Rows(kRows), RowsAtNextStart());
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultOutsideTheEngine,
                         testing::Values(FaultCase{"STATIC", "throw"}, FaultCase{"STATIC", "segv"},
                                         FaultCase{"SECURE", "throw"}, FaultCase{"SECURE", "segv"}),
                         FaultName);

// ---- while requests run ----------------------------------------------------------

struct KindSig {
    const char* kind;
    int sig;
};

std::string KindSigName(const testing::TestParamInfo<KindSig>& info) {
    return std::string(info.param.kind) + "_" + SigName(info.param.sig);
}

std::vector<KindSig> KindSigs() {
    std::vector<KindSig> cases;
    for (const char* kind : {"STATIC", "SECURE"})
        for (int sig : {SIGTERM, SIGHUP, SIGINT}) cases.push_back({kind, sig});
    return cases;
}

class StopWhileRequesting : public testing::TestWithParam<KindSig> {};

// The host commits one transaction after another, so the signal mostly
// lands inside a request: the request ends first, no transaction is saved
// in part, and every END the host saw answered is there.
TEST_P(StopWhileRequesting, EveryAnsweredEndIsSavedWhole) {
    const KindSig& c = GetParam();
    std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>()(KindSigName({c, 0}))));
    for (int run = 0; run < 5; run++) {
        const int delay_us = static_cast<int>(rng() % 300000);
        SCOPED_TRACE("run " + std::to_string(run) + ", signal after " + std::to_string(delay_us) + " us");
        TempRoot root;
        Host host({"run", c.kind, std::to_string(kRows), "stream"});
        ASSERT_EQ("READY", host.WaitLine("READY", kStartSeconds)) << host.err();
        usleep(static_cast<useconds_t>(delay_us));
        kill(host.pid(), c.sig);
        ASSERT_EQ(1, host.Finish(kEndSeconds)) << host.err();
        EXPECT_EQ(MessageOf(c.sig), Messages(host.err()));
        int acked = kRows;
        for (std::string line; !(line = host.WaitLine("ACK ", 0.01)).empty();)
            acked = std::stoi(line.substr(4));
        const std::string rows = RowsAtNextStart();
        int n = 0;
        ASSERT_EQ(1, std::sscanf(rows.c_str(), "ROWS %d", &n)) << rows;
        EXPECT_EQ(Rows(n), rows);
        EXPECT_GE(n, acked);
        EXPECT_LE(n, acked + 10);  // at most the transaction whose END was running
        EXPECT_EQ(0, (n - kRows) % 10) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, StopWhileRequesting, testing::ValuesIn(KindSigs()), KindSigName);

class StopInsideEnd : public testing::TestWithParam<KindSig> {};

// The signal comes in the middle of an END (the host sends it from inside
// the request and waits there): the END commits its 500 rows and the save
// that follows has them; the END never returns to the host.
TEST_P(StopInsideEnd, TheRequestEndsBeforeTheSave) {
    const KindSig& c = GetParam();
    TempRoot root;
    Host host({"run", c.kind, std::to_string(kRows), "inside", std::to_string(c.sig)});
    ASSERT_EQ("READY", host.WaitLine("READY", kStartSeconds)) << host.err();
    ASSERT_EQ(1, host.Finish(kEndSeconds)) << host.err();
    EXPECT_EQ(MessageOf(c.sig), Messages(host.err()));
    EXPECT_EQ(0, CountOf(host.out(), "RETURNED")) << host.out();
    EXPECT_EQ(Rows(kRows + 500), RowsAtNextStart());
}

INSTANTIATE_TEST_SUITE_P(Runs, StopInsideEnd, testing::ValuesIn(KindSigs()), KindSigName);

// ---- a second signal during the save ---------------------------------------------

struct TwoSignals {
    const char* kind;
    int first;
    int second;
};

std::string TwoName(const testing::TestParamInfo<TwoSignals>& info) {
    return std::string(info.param.kind) + "_" + SigName(info.param.first) + "_then_" +
           SigName(info.param.second);
}

class SecondSignal : public testing::TestWithParam<TwoSignals> {};

// The second signal arrives while the save writes its first file: it
// changes nothing, the save completes, the first signal's message is the
// one said, once.
TEST_P(SecondSignal, TheSaveCompletes) {
    const TwoSignals& c = GetParam();
    TempRoot root;
    Host host({"run", c.kind, std::to_string(kRows), "second", std::to_string(c.second)});
    ASSERT_EQ("READY", host.WaitLine("READY", kStartSeconds)) << host.err();
    kill(host.pid(), c.first);
    ASSERT_EQ(1, host.Finish(kEndSeconds)) << host.err();
    EXPECT_EQ(MessageOf(c.first), Messages(host.err()));
    EXPECT_EQ(Rows(kRows), RowsAtNextStart());
}

std::vector<TwoSignals> TwoSignalCases() {
    std::vector<TwoSignals> cases;
    for (const char* kind : {"STATIC", "SECURE"}) {
        cases.push_back({kind, SIGTERM, SIGINT});
        cases.push_back({kind, SIGINT, SIGTERM});
        cases.push_back({kind, SIGHUP, SIGHUP});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Runs, SecondSignal, testing::ValuesIn(TwoSignalCases()), TwoName);

// ---- a forked child --------------------------------------------------------------

struct ForkCase {
    const char* kind;
    const char* work;  // fork-idle, fork-request
};

std::string ForkName(const testing::TestParamInfo<ForkCase>& info) {
    std::string work = info.param.work;
    work[4] = '_';
    return std::string(info.param.kind) + "_" + work;
}

class ForkedChild : public testing::TestWithParam<ForkCase> {};

// A child made by fork() and stopped by a signal, whether or not it made a
// request of its own (and so started its own saver), ends with status 1 and
// the message, and leaves every file of its parent's data root as it was;
// the parent then goes on, and its own stop saves everything.
TEST_P(ForkedChild, SavesNothingOfItsParentsAndEnds) {
    const ForkCase& c = GetParam();
    TempRoot root;
    Host host({"run", c.kind, std::to_string(kRows), c.work});
    if (std::string(c.work) == "fork-request") {
        EXPECT_EQ("CHILD-REQUEST 4", host.WaitLine("CHILD-REQUEST", kStartSeconds)) << host.err();
    }
    const std::string child = host.WaitLine("CHILD ", kStartSeconds);
    ASSERT_FALSE(child.empty()) << host.err();
    kill(std::stoi(child.substr(6)), SIGTERM);
    EXPECT_EQ("CHILD-ENDED 1 SAME", host.WaitLine("CHILD-ENDED", kEndSeconds)) << host.err();
    EXPECT_EQ(kAbnormal, Messages(host.err()));
    ASSERT_EQ("READY2", host.WaitLine("READY2", kStartSeconds)) << host.err();
    kill(host.pid(), SIGTERM);
    ASSERT_EQ(1, host.Finish(kEndSeconds)) << host.err();
    EXPECT_EQ(kAbnormal + kAbnormal, Messages(host.err()));
    EXPECT_EQ(Rows(kRows + 100), RowsAtNextStart());
}

INSTANTIATE_TEST_SUITE_P(Runs, ForkedChild,
                         testing::Values(ForkCase{"STATIC", "fork-idle"}, ForkCase{"STATIC", "fork-request"},
                                         ForkCase{"SECURE", "fork-idle"}, ForkCase{"SECURE", "fork-request"}),
                         ForkName);

}  // namespace
