// What a host program does to its environment after the engine started moves
// no file: it clears its environment, changes HOME (the data root under it),
// points TARVEL_PATH elsewhere, or changes its working directory under a
// relative TARVEL_PATH. Each case runs a host in a child process on the
// library: it commits rows of a static and a secure table, makes its change,
// saves, commits more, and then ends through exit (the exit save) or is
// killed (the log); the next start, in the host's first environment, finds
// every acknowledged row in the original root, and nothing was written where
// the changed environment points. A database the exit save cannot save is
// reported with its reason, and the process ends with status 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "client/client.h"
#include "client/support/db_fixture.h"
#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/forkchild.h"

using namespace tarvel_test;

namespace {

// Where the case's host keeps its data before its change, and the places
// its change points at.
struct Places {
    std::string top;        // a fresh folder of the test
    std::string root;       // the data root the host starts with
    std::string elsewhere;  // where the changed environment points
};

struct HostCase {
    const char* name;
    // The host's environment and working directory before it starts the
    // engine; the same for the start that checks.
    std::function<void(const Places&)> before;
    // What the host does after the engine started.
    std::function<void(const Places&)> change;
};

const HostCase kCases[] = {
    {"ClearEnv", [](const Places& p) { setenv("TARVEL_PATH", p.root.c_str(), 1); },
     [](const Places&) { clearenv(); }},
    {"HomeChanged",
     [](const Places& p) {
         unsetenv("TARVEL_PATH");
         setenv("HOME", p.root.c_str(), 1);
     },
     [](const Places& p) { setenv("HOME", p.elsewhere.c_str(), 1); }},
    {"TarvelPathChanged", [](const Places& p) { setenv("TARVEL_PATH", p.root.c_str(), 1); },
     [](const Places& p) { setenv("TARVEL_PATH", p.elsewhere.c_str(), 1); }},
    {"WorkingDirectoryChanged",
     [](const Places& p) {
         setenv("TARVEL_PATH", "data", 1);  // p.root, seen from p.top
         if (chdir(p.top.c_str()) != 0) std::_Exit(97);
     },
     [](const Places& p) {
         if (chdir(p.elsewhere.c_str()) != 0) std::_Exit(97);
     }},
};

// How the host ends after its last commit.
enum class End { kExit, kKill };

struct Param {
    const HostCase* host;
    End end;
};

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    return std::string(info.param.host->name) + (info.param.end == End::kExit ? "_Exit" : "_Kill");
}

std::vector<Param> AllParams() {
    std::vector<Param> out;
    for (const HostCase& c : kCases)
        for (End e : {End::kExit, End::kKill}) out.push_back(Param{&c, e});
    return out;
}

// The IDs of a table, in the order SELECT ... ORDER BY ID gives them.
std::string Ids(DBCONNECTION* conn, const char* table) {
    DBRESULT* r = DBexec(conn, (std::string("SELECT ID FROM ") + table + " ORDER BY ID").c_str());
    std::string out;
    if (DBresstatus(r) != DB_TUPLES_OK) out = std::string("<") + r->message + ">";
    for (int i = 0; DBresstatus(r) == DB_TUPLES_OK && i < DBrescount(r); i++)
        out += std::string(DBresvalue(r, i, 0)) + " ";
    DBresfree(r);
    return out;
}

// One committed transaction that inserts the id into both tables.
void CommitBoth(DBCONNECTION* conn, int id) {
    ExecOk(conn, "BEGIN");
    ExecOk(conn, "INSERT INTO ST (ID) VALUES (" + std::to_string(id) + ")");
    ExecOk(conn, "INSERT INTO SE (ID) VALUES (" + std::to_string(id) + ")");
    ExecOk(conn, "END");
}

[[noreturn]] void ExitAsTheTestWent() { std::exit(::testing::Test::HasFailure() ? 1 : 0); }

class HostEnvironment : public ::testing::TestWithParam<Param> {};

TEST_P(HostEnvironment, RowsStayInTheRootFixedAtStart) {
    const HostCase& host = *GetParam().host;
    const bool kill = GetParam().end == End::kKill;
    TempRoot tmp;
    const Places p{tmp.path(), tmp.path() + "/data", tmp.path() + "/elsewhere"};
    ASSERT_EQ(mkdir(p.root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(p.elsewhere.c_str(), 0755), 0);

    const ChildResult ran = RunInChild([&] {
        host.before(p);
        ASSERT_EQ(Tarvel1_Init("HOST", ""), 1);
        char name[] = "SHOP";
        DBCONNECTION* conn = DBcreatedb(nullptr, nullptr, nullptr, name);
        ASSERT_EQ(DBconnstatus(conn), DBCONN_OK) << conn->message;
        ExecOk(conn, "CREATE TABLE ST (ID INTEGER)");
        ExecOk(conn, "CREATE TABLE SE (ID INTEGER)");
        ExecOk(conn, "SET TABLE ST STATIC");
        ExecOk(conn, "SET TABLE SE SECURE");
        CommitBoth(conn, 1);
        host.change(p);
        ExecOk(conn, "SAVE DATABASE");
        CommitBoth(conn, 2);
        std::fflush(stdout);
        std::fflush(stderr);
        if (::testing::Test::HasFailure()) std::_Exit(1);
        if (kill) raise(SIGKILL);
        ExitAsTheTestWent();
    });
    ASSERT_EQ(ran.status, kill ? 128 + SIGKILL : 0) << ran.output;
    // The changed environment got nothing.
    EXPECT_FALSE(FileExists(p.elsewhere + "/HOST.dat")) << ran.output;
    EXPECT_TRUE(FileExists(p.root + "/HOST.dat/SHOP.def")) << ran.output;

    const ChildResult next = RunInChild([&] {
        host.before(p);
        ASSERT_EQ(Tarvel1_Init("HOST", ""), 1);
        char name[] = "SHOP";
        DBCONNECTION* conn = DBconnectdb(nullptr, nullptr, nullptr, name);
        ASSERT_EQ(DBconnstatus(conn), DBCONN_OK) << conn->message;
        // The secure table has every acknowledged END; the static one what
        // the last save wrote (the exit save, or SAVE DATABASE before a kill).
        EXPECT_EQ(Ids(conn, "SE"), "1 2 ");
        EXPECT_EQ(Ids(conn, "ST"), kill ? "1 " : "1 2 ");
        std::fflush(stdout);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    });
    EXPECT_EQ(next.status, 0) << next.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostEnvironment, ::testing::ValuesIn(AllParams()), ParamName);

// A database of this process that the exit save cannot save (its directory
// was moved away under it) is named with the reason, and the process ends
// with status 1 although the program gave exit 0.
TEST(HostEnvironmentExit, AnUnsaveableDatabaseIsReportedAndTheStatusIsOne) {
    TempRoot tmp;
    const ChildResult ran = RunInChild([&] {
        ASSERT_EQ(Tarvel1_Init("HOST", ""), 1);
        char name[] = "SHOP";
        DBCONNECTION* conn = DBcreatedb(nullptr, nullptr, nullptr, name);
        ASSERT_EQ(DBconnstatus(conn), DBCONN_OK) << conn->message;
        ExecOk(conn, "CREATE TABLE ST (ID INTEGER)");
        ExecOk(conn, "SET TABLE ST STATIC");
        ExecOk(conn, "BEGIN");
        ExecOk(conn, "INSERT INTO ST (ID) VALUES (1)");
        ExecOk(conn, "END");
        const std::string dir = tmp.path() + "/HOST.dat/SHOP";
        ASSERT_EQ(rename(dir.c_str(), (dir + ".moved").c_str()), 0);
        ExitAsTheTestWent();
    });
    EXPECT_EQ(ran.status, 1) << ran.output;
    EXPECT_EQ(CountOf(ran.output, "(TARVEL) Database 'SHOP' could not be saved\n"), 1) << ran.output;
    EXPECT_EQ(CountOf(ran.output, "(No such file or directory)"), 1) << ran.output;
    EXPECT_EQ(CountOf(ran.output, "(REZIVUZA) Saving data failed (data may be corrupted)\n"), 1)
        << ran.output;
}

}  // namespace
