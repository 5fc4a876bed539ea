// Standard input, output and error are the program's: the engine opens
// /dev/null on those that are closed when it starts, and none of its own
// files (lock, definition, data, index, log, temporaries) ever takes
// descriptor 0, 1 or 2, also when the program closes one later: standard
// output and error together, or standard error alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/support/engine_child.h"

using namespace tarvel_test;

namespace {

// What a descriptor is open on, "" when it is closed.
std::string OpenOn(int fd) {
    char buf[4096];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, size_t(n));
}

// Writes a line to standard error without the test's own streams, so that
// what lands in a file opened there shows.
void Say(const char* text) { (void)!write(STDERR_FILENO, text, strlen(text)); }

// The program closes standard output and error once the engine runs, or
// only standard error: then descriptor 2 is the lowest free one, which the
// engine's next file would take.
TEST(Descriptors, ClosedStandardDescriptorsGetDevNullAndNoFileOfTheEngine) {
    struct Case {
        const char* what;
        std::vector<int> closed_later;
    } cases[] = {{"output and error closed", {STDOUT_FILENO, STDERR_FILENO}},
                 {"error alone closed", {STDERR_FILENO}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        const std::string report_path = root.path() + "/report";
        ChildResult cr = RunInChild([&] {
            // The child reports through a file of its own: its standard streams go.
            const int report = open(report_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const int keep = fcntl(report, F_DUPFD_CLOEXEC, 10);
            close(report);
            close(STDIN_FILENO);
            close(STDOUT_FILENO);
            close(STDERR_FILENO);
            std::string out;
            auto check = [&](bool ok, const std::string& what) {
                if (!ok) out += what + "\n";
            };
            Tarvel1_Init("DESC", "");
            for (int fd = 0; fd <= 2; fd++)
                check(OpenOn(fd) == "/dev/null",
                      "descriptor " + std::to_string(fd) + " is on '" + OpenOn(fd) + "'");
            Say("after start\n");  // to /dev/null
            // Closed once the engine runs: lock, definition, data, index files
            // and the log still go elsewhere.
            for (int fd : c.closed_later) close(fd);
            check(CreateDatabase(1, "D1").ok(), "CREATE DATABASE refused");
            check(Send(1, ReqCreateTable("TT", {{"ID", DBTK_INTEGER}})).ok(), "CREATE TABLE refused");
            check(Send(1, ReqCreateIndex("XT", "TT", {"ID"})).ok(), "CREATE INDEX refused");
            check(Send(1, ReqSetTable("TT", true)).ok(), "SET TABLE refused");
            check(Send(1, ReqBare(DBCMD_Begin)).ok(), "BEGIN refused");
            check(Send(1, Request(DBCMD_Insert).Name("TT").Tok(DBTK_VALUES).Int(7).End()).ok(),
                  "INSERT refused");
            check(Send(1, ReqBare(DBCMD_End)).ok(), "END refused");
            Say("after END\n");
            check(Send(1, ReqBare(DBCMD_SaveDatabase)).ok(), "SAVE DATABASE refused");
            Say("after SAVE\n");
            for (int fd : c.closed_later)
                check(OpenOn(fd).empty(), "descriptor " + std::to_string(fd) + " was taken");
            (void)!write(keep, out.data(), out.size());
            _exit(0);
        });
        ASSERT_EQ(cr.status, 0) << cr.output;
        EXPECT_EQ(ReadFile(report_path), "");
        const std::string lock = root.path() + "/DESC.dat/D1.lock";
        ASSERT_TRUE(FileExists(lock));
        EXPECT_EQ(ReadFile(lock), "") << "nothing was written into the lock file";
        EXPECT_TRUE(FileExists(root.path() + "/DESC.dat/D1/TT.dat"));
    }
}

}  // namespace
