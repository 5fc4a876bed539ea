// Engine start-up: Tarvel1_Init's steps, the database created at start, the
// redo replay after a crash (SIGKILL) and its refusals, and the memory limit.
// Every start runs in a child process of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/engine_child.h"
#include "engine/support/requests.h"
#include "engine/testhooks.h"
#include "foundation/platform.h"
#include "foundation/testhooks.h"

using namespace tarvel_test;

namespace {

void ExpectOk(const Reply& r) { EXPECT_EQ(r.status, DBRS_Ok) << r.message; }

std::string Record(const std::string& request) { return Le32(int32_t(request.size())) + request; }

uint64_t g_phys = 0;
uint64_t g_swap = 0;
int g_source_ok = 1;
int FakeMemory(uint64_t* phys, uint64_t* swap) {
    *phys = g_phys;
    *swap = g_swap;
    return g_source_ok;
}

// Every entry under dir, one per line: its path below dir and, for a file,
// its size.
std::string ListTree(const std::string& dir) {
    std::vector<std::string> lines;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        std::string line = std::filesystem::relative(e.path(), dir).string();
        if (e.is_regular_file()) line += " " + std::to_string(e.file_size());
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

constexpr uint64_t MiB = 1024ull * 1024;
constexpr uint64_t GiB = 1024 * MiB;

// Starts "X", creates database CDB with table TB (ID INTEGER, NAME
// CHARACTER(10)) marked secure, all through connection 1.
void StartWithSecureTable() {
    ASSERT_EQ(Tarvel1_Init("X", ""), 1);
    ExpectOk(CreateDatabase(1, "CDB"));
    MakeSecureTableTB();
}

// StartWithSecureTable in a child that ends without saving: the files of
// CDB with its empty secure table TB, and no redo log.
void MakeSecureTableOnDisk() {
    ChildResult made = RunEngineChild([] {
        StartWithSecureTable();
        EndChildNow();
    });
    ASSERT_EQ(made.status, 0) << made.output;
}

}  // namespace

// ---- memory limit ----------------------------------------------------------------------

TEST(StartupMemory, WorkedValues) {
    struct Case {
        const char* what;
        uint64_t phys, swap;
        int ok;
        int32_t limit;
    } cases[] = {
        {"3 GiB overflows 32 bits", 2 * GiB, 1 * GiB, 1, 0x1800000},
        {"1 GiB", 768 * MiB, 256 * MiB, 1, 107374182},
        {"50 MiB", 50 * MiB, 0, 1, 0x800000},
        {"just 0x800000", 0x800000, 0, 1, 0x800000},
        {"below 0x800000", 0x7FFFFF, 0, 1, 0x1800000},
        {"nothing", 0, 0, 1, 0x1800000},
        {"INT32_MAX: capped at the block pool", uint64_t(INT32_MAX), 0, 1, STARTUP_MEMLIMIT_MAX},
        {"INT32_MAX + 1", uint64_t(INT32_MAX) + 1, 0, 1, 0x1800000},
        {"64-bit sum would wrap", UINT64_MAX, 16, 1, 0x1800000},
        {"source fails", 1 * GiB, 0, 0, 0x1800000},
    };
    STARTUP_SetMemorySource(FakeMemory);
    for (const Case& c : cases) {
        g_phys = c.phys;
        g_swap = c.swap;
        g_source_ok = c.ok;
        Result_MemLimit = 12345;
        Set_MemoryLimit();
        EXPECT_EQ(Result_MemLimit, c.limit) << c.what;
    }
    STARTUP_SetMemorySource(nullptr);
    EXPECT_EQ(STARTUP_MEMLIMIT_MAX, 199850000);
}

TEST(StartupMemory, ThisMachine) {
    uint64_t phys = 0, swap = 0;
    ASSERT_EQ(PLAT_MemoryTotals(&phys, &swap), 1);
    EXPECT_GT(phys, 0u);
    Set_MemoryLimit();
    EXPECT_EQ(Result_MemLimit, STARTUP_MemLimitFor(phys + swap));
}

// ---- Tarvel1_Init ---------------------------------------------------------------------

TEST(StartupInit, InMemoryWithDatabaseAndSecondCallRefused) {
    TempRoot root;
    ChildResult cr = RunEngineChild([&] {
        g_phys = 1 * GiB;
        g_swap = 0;
        g_source_ok = 1;
        STARTUP_SetMemorySource(FakeMemory);
        DB_SaveAllHook = nullptr;
        ASSERT_EQ(Tarvel1_Init("", "testdb"), 1);
        EXPECT_STREQ(SysName, "");
        ASSERT_EQ(DB_DbCount, 1);
        EXPECT_STREQ(DB_Get(0)->name, "TESTDB");
        EXPECT_EQ(DB_Get(0)->timestamp, 0);
        EXPECT_EQ(DB_ConnCount, 0);
        EXPECT_EQ(Redo_Replaying, 0);
        EXPECT_EQ(DB_SaveAllHook, &DB_SaveAll);
        EXPECT_EQ(Result_MemLimit, 107374182);
        EXPECT_TRUE(STARTUP_Started());
        // No cursor's result table holds storage before its first DECLARE.
        EXPECT_EQ(DB_Conns[DB_MAXCONNS - 1].cursors[DB_MAXCURSORS - 1].result.block_count, 0);
        EXPECT_EQ(DB_Conns[DB_MAXCONNS - 1].cursors[DB_MAXCURSORS - 1].result.rows, nullptr);
        EXPECT_EQ(DB_Conns[0].redo_capacity, -1);
        // The database created at start gets no files.
        EXPECT_FALSE(FileExists(root.path() + "/.dat/TESTDB.def"));
        ExpectOk(Connect(1, "TESTDB"));
        // A second start changes nothing.
        EXPECT_EQ(Tarvel1_Init("OTHER", "SECOND"), 0);
        EXPECT_STREQ(SysName, "");
        EXPECT_EQ(DB_DbCount, 1);
        EXPECT_EQ(DB_ConnCount, 1);
        EXPECT_EQ(Send(1, ReqBare(DBCMD_Begin)).status, DBRS_Ok);
    });
    EXPECT_EQ(cr.status, 0) << cr.output;
    EXPECT_EQ(CountOf(cr.output, "(TARVEL1) Engine already started\n"), 1) << cr.output;
}

// A system name that cannot give the data root's paths is refused with the
// reason: 0, nothing started, no file made; a usable name then starts.
TEST(StartupInit, UnusableSystemNamesAreRefused) {
    TempRoot root;
    ChildResult made = RunEngineChild([] { EXPECT_EQ(Tarvel1_Init("OK", "DB1"), 1); });
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string long_name(5000, 'N');
    struct Case {
        std::string name;
        std::string message;
    } cases[] = {
        {"../X", "(TARVEL1) System name '../X' cannot be used: the name must not hold a '/'\n"},
        {"A/B", "(TARVEL1) System name 'A/B' cannot be used: the name must not hold a '/'\n"},
        {long_name, "(TARVEL1) System name '" + long_name.substr(0, 64) +
                        "...' cannot be used: the name or the paths of its files are too long\n"},
        // One more than a directory entry takes, with ".dat".
        {std::string(252, 'N'), "(TARVEL1) System name '" + std::string(64, 'N') +
                                    "...' cannot be used: the name or the paths of its files are too long\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 20));
        ASSERT_EQ(Tarvel1_SysNameUsable(c.name.c_str()), 0);
        ChildResult cr = RunEngineChild([&] {
            const std::string before = SysName;
            EXPECT_EQ(Tarvel1_Init(c.name.c_str(), "DB1"), 0);
            EXPECT_FALSE(STARTUP_Started());
            EXPECT_EQ(DB_DbCount, 0);
            EXPECT_EQ(SysName, before);
            // Nothing was started: a usable name starts now.
            EXPECT_EQ(Tarvel1_Init("OK", ""), 1);
            EXPECT_GE(DB_Find("DB1"), 0);
        });
        EXPECT_EQ(cr.status, 0) << cr.output;
        EXPECT_EQ(CountOf(cr.output, c.message), 1) << cr.output;
        EXPECT_EQ(CountOf(cr.output, "Tarvel1 version"), 1) << cr.output;  // one start
    }
    // The refused names made no file.
    EXPECT_FALSE(FileExists(root.path() + "/X.dat"));
    EXPECT_FALSE(FileExists(root.path() + "/" + std::string(252, 'N') + ".dat"));
    // The shell's and the test program's names are usable, and so is the
    // longest one a directory entry takes.
    for (const std::string& name :
         {std::string("Tarvel1"), std::string(""), std::string(".."), std::string(251, 'N')})
        EXPECT_EQ(Tarvel1_SysNameUsable(name.c_str()), 1) << name;
    // Under a root too long for the paths in it even the empty name is refused.
    ChildResult deep = RunEngineChild([&] {
        const std::string deep_root = root.path() + "/" + std::string(9990, 'r');
        setenv("TARVEL_PATH", deep_root.c_str(), 1);
        EXPECT_EQ(Tarvel1_Init("", "TESTDB"), 0);
        EXPECT_FALSE(STARTUP_Started());
    });
    EXPECT_EQ(deep.status, 0) << deep.output;
    EXPECT_EQ(
        CountOf(deep.output,
                "(TARVEL1) System name '' cannot be used: the name or the paths of its files are too long\n"),
        1)
        << deep.output;
}

TEST(StartupInit, DatabaseAtStartWithFilesThenExistingOnRestart) {
    TempRoot root;
    ChildResult first = RunEngineChild([&] {
        ASSERT_EQ(Tarvel1_Init("Tarvel1", ""), 1);  // empty data root
        EXPECT_EQ(DB_DbCount, 0);
        EXPECT_EQ(Redo_Replaying, 0);
        // A created database written by CREATE DATABASE and one made at start.
        ExpectOk(CreateDatabase(1, "OLD"));
        EndChildNow();
    });
    ASSERT_EQ(first.status, 0) << first.output;
    ChildResult second = RunEngineChild([&] {
        ASSERT_EQ(Tarvel1_Init("Tarvel1", "NEW"), 1);
        EXPECT_EQ(DB_DbCount, 2);
        EXPECT_GE(DB_Find("OLD"), 0);
        EXPECT_GE(DB_Find("NEW"), 0);
        EXPECT_TRUE(FileExists(root.path() + "/Tarvel1.dat/NEW.def"));
        EndChildNow();
    });
    ASSERT_EQ(second.status, 0) << second.output;
    ChildResult third = RunEngineChild([&] {
        // Exists already: refused without a message.
        EXPECT_EQ(Tarvel1_Init("Tarvel1", "NEW"), 0);
        EXPECT_EQ(DB_DbCount, 2);
        EXPECT_EQ(Redo_Replaying, 0);
    });
    EXPECT_EQ(third.status, 0) << third.output;
    EXPECT_EQ(CountOf(third.output, "(CREATE DATABASE)"), 0) << third.output;
}

TEST(StartupInit, DatabaseAtStartRefused) {
    TempRoot root;
    // Fifteen databases exist.
    ChildResult fill = RunEngineChild([] {
        ASSERT_EQ(Tarvel1_Init("FULL", ""), 1);
        for (int i = 0; i < DB_MAXDBS; i++) ExpectOk(CreateDatabase(100 + i, "DB" + std::to_string(i)));
        EndChildNow();
    });
    ASSERT_EQ(fill.status, 0) << fill.output;
    ChildResult full = RunEngineChild([] {
        EXPECT_EQ(Tarvel1_Init("FULL", "EXTRA"), 0);
        EXPECT_EQ(DB_DbCount, DB_MAXDBS);
    });
    EXPECT_EQ(full.status, 0) << full.output;
    EXPECT_EQ(CountOf(full.output, "(CREATE DATABASE) No more databases available (DB_MAXDBS = 15)!"), 1)
        << full.output;

    // A file stands where the data root belongs: it cannot be listed, so
    // nothing is known of the databases, and the start ends.
    WriteFile(root.path() + "/BLOCKED.dat", "x");
    ChildResult blocked = RunEngineChild([] { Tarvel1_Init("BLOCKED", "NEWDB"); });
    EXPECT_EQ(blocked.status, 1) << blocked.output;
    EXPECT_EQ(CountOf(blocked.output, "(TARVEL) Database-directory '" + root.path() +
                                          "/BLOCKED.dat' could not be read!\n  (Not a directory)\n"
                                          "(TARVEL1) Invalid database-definition data\n"),
              1)
        << blocked.output;

    ChildResult invalid = RunEngineChild([] { EXPECT_EQ(Tarvel1_Init("", "../x"), 0); });
    EXPECT_EQ(invalid.status, 0) << invalid.output;
}

namespace {

// The definition file of the database made at start, and what the hook
// below does to it when the start opens that database's lock file.
std::string g_late_def;
int g_late_stat_err = 0;  // fails the status calls of the file with this (0: none)
int AtLateLock(PlatFsOp op, const char* path, const char*, size_t*) {
    const std::string p = path != nullptr ? path : "";
    // Another process's CREATE DATABASE, finished just before the lock is taken.
    if (op == PLAT_OP_OPEN && p.size() > 10 && p.compare(p.size() - 10, 10, "/LATE.lock") == 0 &&
        g_late_stat_err == 0)
        (void)rename((g_late_def + ".aside").c_str(), g_late_def.c_str());
    if (op == PLAT_OP_STAT && p == g_late_def && g_late_stat_err != 0) return g_late_stat_err;
    return op == PLAT_OP_FSYNC ? PLAT_FAULT_SKIP : 0;
}

}  // namespace

// The database made at start is written only where no definition file of
// it stands: one that another process made since the start read the
// definitions stays as it is, and so does a path that cannot be examined.
TEST(StartupInit, DatabaseAtStartNeverWritesOverAnotherProcesssDefinition) {
    TempRoot root;
    ChildResult made = RunEngineChild([] {
        ASSERT_EQ(Tarvel1_Init("MW", ""), 1);
        ExpectOk(CreateDatabase(1, "LATE"));
        ExpectOk(Send(1, ReqCreateTable("TB", {{"ID", DBTK_INTEGER}})));
        EndChildNow();
    });
    ASSERT_EQ(made.status, 0) << made.output;
    g_late_def = root.path() + "/MW.dat/LATE.def";
    const std::string text = ReadFile(g_late_def);
    ASSERT_FALSE(text.empty());
    // Out of sight while the start reads the definitions.
    ASSERT_EQ(rename(g_late_def.c_str(), (g_late_def + ".aside").c_str()), 0);
    g_late_stat_err = 0;
    ChildResult start = RunEngineChild([] {
        PLAT_SetFsHook(AtLateLock);
        EXPECT_EQ(Tarvel1_Init("MW", "LATE"), 0);
        PLAT_SetFsHook(nullptr);
        EXPECT_LT(DB_Find("LATE"), 0);
    });
    EXPECT_EQ(start.status, 0) << start.output;
    EXPECT_EQ(CountOf(start.output, "(CREATE DATABASE)"), 0) << start.output;
    EXPECT_EQ(ReadFile(g_late_def), text);

    ASSERT_EQ(rename(g_late_def.c_str(), (g_late_def + ".aside").c_str()), 0);
    g_late_stat_err = EACCES;
    ChildResult unseen = RunEngineChild([] {
        PLAT_SetFsHook(AtLateLock);
        EXPECT_EQ(Tarvel1_Init("MW", "LATE"), 0);
        PLAT_SetFsHook(nullptr);
    });
    EXPECT_EQ(unseen.status, 0) << unseen.output;
    EXPECT_EQ(CountOf(unseen.output, "(TARVEL) Database-file '" + g_late_def +
                                         "' could not be created!\n  (Permission denied)\n"
                                         "(CREATE DATABASE) Database file could not be generated\n"),
              1)
        << unseen.output;
    EXPECT_FALSE(FileExists(g_late_def));
}

// A program that forgot Tarvel1_Init: every request is refused with the
// reason before it reaches a handler (a connection record would be started
// on parts that are not set up), nothing is written under the data root the
// program never chose, and the engine starts normally afterwards.
TEST(StartupInit, RequestsBeforeTheStartAreRefused) {
    if (CATALOG_SlotsReady()) GTEST_SKIP() << "an earlier test of this process set the engine up";
    TempRoot root;
    // A database of the system name the engine has before any start.
    const std::string sysname = SysName;
    ChildResult made = RunEngineChild([&] {
        ASSERT_EQ(Tarvel1_Init(sysname.c_str(), "APPDB"), 1);
        EndChildNow();
    });
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string before = ListTree(root.path());
    ChildResult early = RunEngineChild([&] {
        const std::string refusal = "(TARVEL1) Engine not started (Tarvel1_Init comes first)";
        const std::vector<std::string> requests = {ReqConnect("APPDB"), ReqCreateDatabase("NEWDB"),
                                                   ReqConnect(""), ReqBare(DBCMD_Begin), ReqDisconnect()};
        for (const std::string& request : requests) {
            Reply r = Send(0, request);
            EXPECT_TRUE(r.error()) << Hex(request);
            EXPECT_EQ(r.message, refusal) << Hex(request);
        }
        EXPECT_EQ(DB_ConnCount, 0);
        EXPECT_EQ(DB_DbCount, 0);
        ASSERT_EQ(Tarvel1_Init(sysname.c_str(), ""), 1);
        ExpectOk(Connect(0, "APPDB"));
        EndChildNow();
    });
    EXPECT_EQ(early.status, 0) << early.output;
    EXPECT_EQ(ListTree(root.path()), before);
}

TEST(StartupInit, UnreadableDefinitionFileEndsWithStatusOne) {
    TempRoot root;
    ASSERT_EQ(mkdir((root.path() + "/BAD.dat").c_str(), 0777), 0);
    WriteFile(root.path() + "/BAD.dat/BROKEN.def", "this is no definition");
    ExpectStartRefused("BAD", "(TARVEL1) Invalid database-definition data\n");
}

// ---- redo replay -------------------------------------------------------------------------

TEST(StartupReplay, CommittedRowsSurviveSigkill) {
    TempRoot root;
    const std::string dir = root.path() + "/X.dat/CDB";
    ChildResult killed = RunEngineChild([] {
        StartWithSecureTable();
        ExpectOk(Send(1, ReqBare(DBCMD_Begin)));
        ExpectOk(Send(1, InsertIdName("TB", 1, "one")));
        ExpectOk(Send(1, InsertIdName("TB", 2, "two")));
        ExpectOk(Send(1, ReqBare(DBCMD_End)));
        ExpectOk(Send(1, ReqBare(DBCMD_Begin)));
        ExpectOk(Send(1, InsertIdName("TB", 3, "three")));
        ExpectOk(Send(1, ReqBare(DBCMD_End)));
        // A second connection's transaction that never commits.
        ExpectOk(Connect(2, "CDB"));
        ExpectOk(Send(2, ReqBare(DBCMD_Begin)));
        ExpectOk(Send(2, InsertIdName("TB", 9, "open")));
        if (::testing::Test::HasFailure()) _exit(1);
        std::fflush(stdout);
        raise(SIGKILL);
    });
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
    ASSERT_TRUE(FileExists(dir + "/redo.log"));

    ChildResult replayed = RunEngineChild([&] {
        ASSERT_EQ(Tarvel1_Init("X", ""), 1);
        EXPECT_FALSE(FileExists(dir + "/redo.log"));
        EXPECT_EQ(DB_ConnCount, 0);  // the replay's connection is gone
        ExpectOk(Connect(1, "CDB"));
        EXPECT_EQ(CommittedRows("CDB", "TB"), (std::vector<std::string>{"1|one", "2|two", "3|three"}));
        // Nothing left open: a new transaction starts at once.
        ExpectOk(Send(1, ReqBare(DBCMD_Begin)));
        ExpectOk(Send(1, ReqBare(DBCMD_Abort)));
        EndChildNow();  // no save at exit
    });
    ASSERT_EQ(replayed.status, 0) << replayed.output;

    // The replay saved the rows to the table's files: no log is needed now.
    ChildResult reloaded = RunEngineChild([&] {
        ASSERT_EQ(Tarvel1_Init("X", ""), 1);
        ExpectOk(Connect(1, "CDB"));
        EXPECT_EQ(CommittedRows("CDB", "TB"), (std::vector<std::string>{"1|one", "2|two", "3|three"}));
    });
    EXPECT_EQ(reloaded.status, 0) << reloaded.output;
}

TEST(StartupReplay, DamagedOrForbiddenLogsEndWithStatusOne) {
    TempRoot root;
    const std::string log = root.path() + "/X.dat/CDB/redo.log";
    // One committed record, left in the log by a process that ends without saving.
    ChildResult made = RunEngineChild([] {
        StartWithSecureTable();
        ExpectOk(Send(1, ReqBare(DBCMD_Begin)));
        ExpectOk(Send(1, InsertIdName("TB", 1, "one")));
        ExpectOk(Send(1, ReqBare(DBCMD_End)));
        EndChildNow();
    });
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string good = ReadFile(log);
    const std::string end = Record("K");
    ASSERT_EQ(good, end + Record(InsertIdName("TB", 1, "one")) + end);

    struct Case {
        const char* what;
        std::string tail;
    };
    const std::vector<Case> cases = {
        {"negative length", Le32(-4) + "abcd"},
        {"empty record", Le32(0)},
        {"CREATE TABLE", Record(ReqCreateTable("U", {{"ID", DBTK_INTEGER}}))},
        {"SELECT", Record(std::string(1, DBCMD_Select))},
        {"DROP DATABASE", Record(ReqDropDatabase())},
        {"unknown code", Record("W")},
        {"insert into a missing table", Record(InsertIdName("NOPE", 2, "two")) + end},
        {"BEGIN after the last end record", Record("J")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = good + c.tail;
        WriteFile(log, bytes);
        ExpectStartRefused(
            "X", "(TARVEL1) Redo-log '" + log + "' cannot be executed!\n  (delete it to continue)\n");
        EXPECT_EQ(ReadFile(log), bytes);
    }

    // The good log alone replays.
    WriteFile(log, good);
    ChildResult ok = RunEngineChild([&] {
        ASSERT_EQ(Tarvel1_Init("X", ""), 1);
        EXPECT_FALSE(FileExists(log));
        ExpectOk(Connect(1, "CDB"));
        EXPECT_EQ(CommittedRows("CDB", "TB"), (std::vector<std::string>{"1|one"}));
    });
    EXPECT_EQ(ok.status, 0) << ok.output;
}

// A transaction cut by a crash (records without their end record, or a
// record cut short) is not applied and the start says so; so is a cut last
// record of a log written before end records existed, whose whole records
// all apply. Transactions apply each in its own transaction, in order.
TEST(StartupReplay, IncompleteTransactionsAreNotApplied) {
    TempRoot root;
    const std::string log = root.path() + "/X.dat/CDB/redo.log";
    ASSERT_NO_FATAL_FAILURE(MakeSecureTableOnDisk());
    const std::string end = Record("K");
    const std::string one = Record(InsertIdName("TB", 1, "one")), two = Record(InsertIdName("TB", 2, "two")),
                      three = Record(InsertIdName("TB", 3, "three"));
    const std::string renamed = Record(Request(DBCMD_Update)
                                           .Name("TB")
                                           .Name("NAME")
                                           .Str("uno")
                                           .Tok(DBTK_Where)
                                           .Name("ID")
                                           .Int(1)
                                           .Tok(DBTK_EQ)
                                           .Tok(DBTK_Where)
                                           .End());
    struct Case {
        const char* what;
        std::string bytes;
        bool warned;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {"two transactions, the second changes the first's row",
         end + one + two + end + renamed + end,
         false,
         {"1|uno", "2|two"}},
        {"a transaction without its end record", end + one + end + two + three, true, {"1|one"}},
        {"its last record cut", end + one + end + two + three.substr(0, 9), true, {"1|one"}},
        {"a length field cut", end + one + end + two.substr(0, 2), true, {"1|one"}},
        {"nothing whole after the lead", end + one.substr(0, 6), true, {}},
        {"legacy log: every whole record", one + two, false, {"1|one", "2|two"}},
        {"legacy log: last record cut", one + two + three.substr(0, 9), true, {"1|one", "2|two"}},
        {"legacy log: length field cut", one + std::string("\x05\x00", 2), true, {"1|one"}},
        {"legacy log: record far too long", one + Le32(100) + "E\x61", true, {"1|one"}},
        {"legacy log with transactions logged after it", one + two + end + renamed, true, {"1|one", "2|two"}},
    };
    const std::string warning =
        "(TARVEL1) Warning: Redo-log '" + log + "' ends in an incomplete transaction (not applied)\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(log, c.bytes);
        ChildResult cr = RunEngineChild([&] {
            ASSERT_EQ(Tarvel1_Init("X", ""), 1);
            EXPECT_FALSE(FileExists(log));  // replayed and saved
            ExpectOk(Connect(1, "CDB"));
            EXPECT_EQ(CommittedRows("CDB", "TB"), c.rows);
            // Nothing left open by the replay.
            ExpectOk(Send(1, ReqBare(DBCMD_Begin)));
            ExpectOk(Send(1, ReqBare(DBCMD_Abort)));
            ExpectOk(Send(1, ReqBare(DBCMD_Begin)));
            ExpectOk(Send(1, InsertIdName("TB", 9, "nine")));
            ExpectOk(Send(1, ReqBare(DBCMD_End)));
            ExpectOk(Send(1, ReqBare(DBCMD_SaveDatabase)));  // back to a clean state for the next case
            ExpectOk(Send(1, ReqBare(DBCMD_Begin)));
            Reply del = Send(1, Request(DBCMD_StdDelete).Name("TB").End());
            EXPECT_EQ(del.status, DBRS_Count) << del.message;
            ExpectOk(Send(1, ReqBare(DBCMD_End)));
            ExpectOk(Send(1, ReqBare(DBCMD_SaveDatabase)));
            EndChildNow();
        });
        EXPECT_EQ(cr.status, 0) << cr.output;
        EXPECT_EQ(CountOf(cr.output, warning), c.warned ? 1 : 0) << cr.output;
    }
}

// When the replay's save fails, the log stays for the next start: what the
// replay did not apply is cut off first, so transactions committed after the
// start are read as whole ones.
TEST(StartupReplay, FailedReplaySaveKeepsTheLogAppendable) {
    TempRoot root;
    const std::string dir = root.path() + "/X.dat/CDB";
    const std::string log = dir + "/redo.log";
    ASSERT_NO_FATAL_FAILURE(MakeSecureTableOnDisk());
    const std::string end = Record("K");
    const std::string whole = end + Record(InsertIdName("TB", 1, "one")) + end;
    WriteFile(log, whole + Record(InsertIdName("TB", 2, "two")));
    ASSERT_EQ(mkdir((dir + "/TB.dat.tmp").c_str(), 0777), 0);  // the save cannot write
    ChildResult first = RunEngineChild([&] {
        ASSERT_EQ(Tarvel1_Init("X", ""), 1);
        EXPECT_EQ(ReadFile(log), whole);
        ExpectOk(Connect(1, "CDB"));
        ExpectOk(Send(1, ReqBare(DBCMD_Begin)));
        ExpectOk(Send(1, InsertIdName("TB", 3, "three")));
        ExpectOk(Send(1, ReqBare(DBCMD_End)));
        EndChildNow();
    });
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(CountOf(first.output, "(REZIVUZA) Warning: Could not save database 'CDB'\n"), 1)
        << first.output;
    rmdir((dir + "/TB.dat.tmp").c_str());
    ChildResult second = RunEngineChild([&] {
        ASSERT_EQ(Tarvel1_Init("X", ""), 1);
        EXPECT_FALSE(FileExists(log));
        ExpectOk(Connect(1, "CDB"));
        EXPECT_EQ(CommittedRows("CDB", "TB"), (std::vector<std::string>{"1|one", "3|three"}));
    });
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(CountOf(second.output, "incomplete transaction"), 0) << second.output;
}

TEST(StartupReplay, UnreadableLogEndsWithStatusOneEmptyLogIsPassedOver) {
    TempRoot root;
    const std::string log = root.path() + "/X.dat/CDB/redo.log";
    ASSERT_NO_FATAL_FAILURE(MakeSecureTableOnDisk());

    enum Kind { kEmpty, kPast2GiB, kDirectory };
    struct Case {
        const char* what;
        Kind kind;
        int status;  // of the start
    };
    const std::vector<Case> cases = {
        {"empty log: reported, nothing replayed, start goes on", kEmpty, 0},
        {"a log past 2 GiB of zero bytes: read, found damaged, never deleted", kPast2GiB, 1},
        {"a directory in place of the log: nothing to lose, start goes on", kDirectory, 0},
    };
    const std::string read_error = "(TARVEL) Error reading redo-log-file '" + log + "'!\n";
    const std::string refused =
        "(TARVEL1) Redo-log '" + log + "' cannot be executed!\n  (delete it to continue)\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.kind == kDirectory) {
            ASSERT_EQ(mkdir(log.c_str(), 0777), 0);
        } else {
            WriteFile(log, "");
            if (c.kind == kPast2GiB) {
                ASSERT_EQ(truncate(log.c_str(), off_t(1) << 31), 0);  // sparse
            }
        }
        // The start ends here or goes on; going on, the exit's save runs as usual.
        ChildResult cr = RunEngineChild([] {
            if (Tarvel1_Init("X", "") == 1) {
                ExpectOk(Connect(1, "CDB"));
                EXPECT_EQ(CommittedRows("CDB", "TB"), std::vector<std::string>{});
                std::exit(0);
            }
        });
        EXPECT_EQ(cr.status, c.status) << cr.output;
        EXPECT_EQ(CountOf(cr.output, read_error), c.kind == kPast2GiB ? 0 : 1) << cr.output;
        EXPECT_EQ(CountOf(cr.output, refused), c.status == 1 ? 1 : 0) << cr.output;
        struct stat st {};
        if (c.kind == kEmpty) {
            EXPECT_FALSE(FileExists(log));  // the save at exit deleted the empty log
        } else if (c.kind == kPast2GiB) {
            ASSERT_EQ(lstat(log.c_str(), &st), 0);
            EXPECT_EQ(st.st_size, off_t(1) << 31);
            unlink(log.c_str());
        } else {
            EXPECT_EQ(lstat(log.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            rmdir(log.c_str());
        }
    }
}

TEST(StartupReplay, EmptySystemNameReplaysNothing) {
    TempRoot root;
    // A log under the data root of the empty system name stays untouched.
    ChildResult made = RunEngineChild([] {
        ASSERT_EQ(Tarvel1_Init("", ""), 1);
        ExpectOk(CreateDatabase(1, "MEM"));
        EndChildNow();
    });
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string log = root.path() + "/.dat/MEM/redo.log";
    mkdir((root.path() + "/.dat/MEM").c_str(), 0777);
    ASSERT_EQ(PLAT_WhatIsAt((root.path() + "/.dat/MEM").c_str(), PLAT_LINK_ITSELF).kind, PLAT_ENTRY_DIR);
    WriteFile(log, "garbage");
    ChildResult cr = RunEngineChild([] {
        ASSERT_EQ(Tarvel1_Init("", ""), 1);
        EXPECT_EQ(DB_DbCount, 0);  // no definition file is read either
    });
    EXPECT_EQ(cr.status, 0) << cr.output;
    EXPECT_EQ(ReadFile(log), "garbage");
}
