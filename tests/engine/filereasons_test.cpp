// Every failed file operation says why: the message keeps its text and is
// followed by the system's reason, "  (<strerror>)". Faults come through the
// file layer's hook (ENOSPC and EACCES at each kind of operation the engine
// reports), and from a data root the process may only read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/engine_child.h"
#include "engine/support/engine_fixture.h"
#include "engine/support/requests.h"
#include "foundation/testhooks.h"

using namespace tarvel_test;

namespace {

// The one operation the hook makes fail.
struct Failing {
    PlatFsOp op;
    std::string path_end;  // the operation's path ends so
    int err;
};
Failing g_failing;

int FailOne(PlatFsOp op, const char* path, const char*, size_t*) {
    const std::string p = path != nullptr ? path : "";
    if (op == g_failing.op && p.size() >= g_failing.path_end.size() &&
        p.compare(p.size() - g_failing.path_end.size(), g_failing.path_end.size(), g_failing.path_end) == 0)
        return g_failing.err;
    return op == PLAT_OP_FSYNC ? PLAT_FAULT_SKIP : 0;
}

struct FileReasons : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(CreateDatabase(1, "DB1").ok());
        ASSERT_TRUE(Send(1, ReqCreateTable("LG", {{"KK", DBTK_INTEGER}, {"VV", DBTK_INTEGER}})).ok());
        ASSERT_TRUE(Send(1, ReqCreateIndex("LGK", "LG", {"KK"}, true)).ok());
        ASSERT_TRUE(Send(1, ReqCreateIndex("LGV", "LG", {"VV"})).ok());
        ASSERT_TRUE(Send(1, ReqSetTable("LG", true)).ok());
    }
    void TearDown() override {
        PLAT_SetFsHook(nullptr);
        EngineTest::TearDown();
    }
    // One committed row (k, k) of LG; the reply of END.
    Reply Commit(int32_t k) {
        EXPECT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
        EXPECT_TRUE(Send(1, Request(DBCMD_Insert).Name("LG").Tok(DBTK_VALUES).Int(k).Int(k).End()).ok());
        return Send(1, ReqBare(DBCMD_End));
    }
};

}  // namespace

// Each kind of file operation the engine reports, failing with ENOSPC and
// then with EACCES: the message, then the reason on a line of its own.
TEST_F(FileReasons, EachFailureIsFollowedByItsReason) {
    const std::string dir = DbDirPath("DB1");
    const std::string log = dir + "/redo.log";
    int32_t next = 1;
    struct Case {
        const char* what;
        PlatFsOp op;
        std::string path_end;
        std::function<void()> act;  // runs into the failure
        std::string message;        // the message the reason follows
    };
    // A save that fails says so in its reply, with the same reason.
    std::string reason;
    auto save = [&] {
        EXPECT_EQ(Send(1, ReqBare(DBCMD_SaveDatabase)).message,
                  "(SAVE DATABASE) Could not save database 'DB1'\n" + reason.substr(0, reason.size() - 1));
    };
    const std::vector<Case> cases = {
        {"definition file", PLAT_OP_WRITE, "DB1.def.tmp",
         [] {
             EXPECT_FALSE(Send(1, ReqCreateTable("TX", {{"AA", DBTK_INTEGER}})).ok());
         },
         "(TARVEL) Database-file '" + DefPath("DB1") + "' could not be created!\n"},
        {"data file", PLAT_OP_WRITE, "LG.dat.tmp", save,
         "(TARVEL) Data-file '" + dir + "/LG.dat' could not be created!\n"},
        {"index file", PLAT_OP_WRITE, "LG.idx.tmp", save,
         "(TARVEL) Index-file '" + dir + "/LG.idx' could not be created!\n"},
        {"commit file", PLAT_OP_WRITE, "save.commit.tmp", save,
         "(TARVEL) Error creating commit file '" + dir + "/save.commit'!\n"},
        {"renaming a new file into place", PLAT_OP_RENAME, "LG.dat.tmp", save,
         "(TARVEL) Error renaming file '" + dir + "/LG.dat.tmp'!\n"},
        {"removing the log", PLAT_OP_UNLINK, "redo.log", save,
         "(TARVEL) Error deleting file '" + log + "'!\n"},
        {"syncing the directory", PLAT_OP_FSYNC, "/DB1", save,
         "(TARVEL) Error syncing directory '" + dir + "'!\n"},
        {"the log", PLAT_OP_WRITE, "redo.log", [&] { EXPECT_FALSE(Commit(next++).ok()); },
         "(TARVEL) Error writing redo-log-file '" + log + "'!\n"},
    };
    const struct {
        int err;
        const char* reason;
    } errs[] = {{ENOSPC, "  (No space left on device)\n"}, {EACCES, "  (Permission denied)\n"}};
    for (const Case& c : cases) {
        for (const auto& e : errs) {
            SCOPED_TRACE(std::string(c.what) + ", " + e.reason);
            reason = e.reason;
            // What a failed step left is finished first (the next save does that too).
            PLAT_SetFsHook(nullptr);
            ASSERT_TRUE(Send(1, ReqBare(DBCMD_SaveDatabase)).ok());
            ASSERT_TRUE(Commit(next++).ok());  // a log for a save to remove
            g_failing = Failing{c.op, c.path_end, e.err};
            PLAT_SetFsHook(FailOne);
            g_msgs.clear();
            c.act();
            PLAT_SetFsHook(nullptr);
            EXPECT_NE(g_msgs.find(c.message + e.reason), std::string::npos) << g_msgs;
        }
    }
}

// A data root the process may only read (as a user other than root: root
// writes anyway, so a root run drops to "nobody" first), but for the lock
// file, which it may still open for writing (only a process that can holds
// a database's lock): the databases open and read, and every write refused
// says "Permission denied".
TEST(FileReasonsReadOnly, ReadOnlyDataRootSaysPermissionDenied) {
    TempRoot root;
    ChildResult made = RunEngineChild([] {
        ASSERT_EQ(Tarvel1_Init("RO", ""), 1);
        ASSERT_TRUE(CreateDatabase(1, "DB1").ok());
        ASSERT_TRUE(Send(1, ReqCreateTable("TB", {{"ID", DBTK_INTEGER}, {"NAME", DBTK_CHARACTER, 10}})).ok());
        ASSERT_TRUE(Send(1, ReqSetTable("TB", true)).ok());
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
        ASSERT_TRUE(Send(1, InsertIdName("TB", 1, "one")).ok());
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_SaveDatabase)).ok());
    });
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string data = root.path() + "/RO.dat";
    for (const auto& e : std::filesystem::recursive_directory_iterator(data))
        chmod(e.path().c_str(), e.is_directory() ? 0555 : 0444);
    chmod(data.c_str(), 0555);
    chmod((data + "/DB1.lock").c_str(), 0666);
    chmod(root.path().c_str(), 0755);

    ChildResult ro = RunEngineChild([&] {
        if (geteuid() == 0) {
            ASSERT_EQ(setgid(65534), 0);
            ASSERT_EQ(setuid(65534), 0);
        }
        ASSERT_EQ(Tarvel1_Init("RO", ""), 1);
        ASSERT_TRUE(Connect(1, "DB1").ok());
        EXPECT_EQ(CommittedRows("DB1", "TB"), (std::vector<std::string>{"1|one"}));
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
        ASSERT_TRUE(Send(1, InsertIdName("TB", 2, "two")).ok());
        EXPECT_EQ(Send(1, ReqBare(DBCMD_End)).message,
                  "(END) Redo-log could not be written; transaction rolled back");
        EXPECT_EQ(Send(1, ReqBare(DBCMD_SaveDatabase)).message,
                  "(SAVE DATABASE) Could not save database 'DB1'\n  (Permission denied)");
        EXPECT_FALSE(Send(1, ReqCreateTable("TX", {{"AA", DBTK_INTEGER}})).ok());
        EXPECT_EQ(CreateDatabase(2, "DB2").message,
                  "(CREATE DATABASE) Database file could not be generated\n");
    });
    for (const auto& e : std::filesystem::recursive_directory_iterator(data)) chmod(e.path().c_str(), 0755);
    chmod(data.c_str(), 0755);
    EXPECT_EQ(ro.status, 0) << ro.output;
    const std::string why = "  (Permission denied)\n";
    for (const std::string& m :
         {"(TARVEL) Warning: Redo-log-file '" + data + "/DB1/redo.log' could not be opened!\n",
          "(TARVEL) Data-file '" + data + "/DB1/TB.dat' could not be created!\n",
          "(TARVEL) Database-file '" + data + "/DB1.def' could not be created!\n",
          "(TARVEL) Lock-file '" + data + "/DB2.lock' could not be opened!\n"})
        EXPECT_EQ(CountOf(ro.output, m + why), 1) << m << ro.output;
}
