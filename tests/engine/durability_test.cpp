// Durability under crashes and failing file operations. Each case runs a
// workload in a child process with a fault at one file operation (a kill
// before it, a torn write, or a failure with ENOSPC or EIO), then starts the
// engine again in a fresh child and compares what it finds with what the
// workload had acknowledged: every acknowledged END exactly once, nothing of
// an unacknowledged transaction in part, static tables as of one completed
// save, and every index in step with a full scan.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/engine_child.h"
#include "engine/support/engine_fixture.h"
#include "engine/support/faults.h"
#include "engine/support/indexcheck.h"
#include "engine/support/requests.h"

using namespace tarvel_test;

namespace {

constexpr const char* kSys = "X";
constexpr const char* kDb = "CDB";

void ExpectOk(const Reply& r, const std::string& what = "") {
    EXPECT_TRUE(r.status == DBRS_Ok || r.status == DBRS_Count) << what << ": " << r.message;
}

// ---- the workload ----------------------------------------------------------------------
//
// LG (KK, VV) is secure, with a unique index on KK and an index on VV; SA and
// SB (KK, VV) are static only, SA with an index on VV. Transaction k inserts
// LG rows 10k+1 and 10k+2, sets VV of row 10(k-1)+1 to 1000+k, deletes row
// 10(k-1)+2, and inserts (k, k) into SA and SB.

std::string InsertKV(const std::string& table, int32_t k, int32_t v) {
    return Request(DBCMD_Insert).Name(table).Tok(DBTK_VALUES).Int(k).Int(v).End();
}

std::string WhereKK(Request r, int32_t k) {
    return r.Tok(DBTK_Where).Name("KK").Int(k).Tok(DBTK_EQ).Tok(DBTK_Where).End();
}

// Sends transaction k's statements; notes "ack k" once END answered success.
bool Txn(int k) {
    if (!Send(1, ReqBare(DBCMD_Begin)).ok()) return false;
    ExpectOk(Send(1, InsertKV("LG", 10 * k + 1, k)), "insert");
    ExpectOk(Send(1, InsertKV("LG", 10 * k + 2, k)), "insert");
    if (k > 1) {
        ExpectOk(
            Send(1, WhereKK(Request(DBCMD_Update).Name("LG").Name("VV").Int(1000 + k), 10 * (k - 1) + 1)),
            "update");
        ExpectOk(Send(1, WhereKK(Request(DBCMD_Delete).Name("LG"), 10 * (k - 1) + 2)), "delete");
    }
    ExpectOk(Send(1, InsertKV("SA", k, k)), "insert SA");
    ExpectOk(Send(1, InsertKV("SB", k, k)), "insert SB");
    if (!Send(1, ReqBare(DBCMD_End)).ok()) return false;
    SideNote("ack " + std::to_string(k));
    return true;
}

// LG's rows after the given transactions committed, as "K|V".
std::vector<std::string> ModelLG(const std::set<int>& committed) {
    std::map<int, int> m;
    for (int k : committed) {
        m[10 * k + 1] = k;
        m[10 * k + 2] = k;
        if (k > 1) {
            auto it = m.find(10 * (k - 1) + 1);
            if (it != m.end()) it->second = 1000 + k;
            m.erase(10 * (k - 1) + 2);
        }
    }
    std::vector<std::string> out;
    for (auto& [k, v] : m) out.push_back(std::to_string(k) + "|" + std::to_string(v));
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> ModelStatic(const std::set<int>& saved) {
    std::vector<std::string> out;
    for (int k : saved) out.push_back(std::to_string(k) + "|" + std::to_string(k));
    std::sort(out.begin(), out.end());
    return out;
}

void MakeTables() {
    const std::vector<AttrDef> kv = {{"KK", DBTK_INTEGER}, {"VV", DBTK_INTEGER}};
    for (const char* t : {"LG", "SA", "SB"}) ExpectOk(Send(1, ReqCreateTable(t, kv)), t);
    ExpectOk(Send(1, ReqCreateIndex("LGK", "LG", {"KK"}, true)));
    ExpectOk(Send(1, ReqCreateIndex("LGV", "LG", {"VV"})));
    ExpectOk(Send(1, ReqCreateIndex("SAV", "SA", {"VV"})));
    ExpectOk(Send(1, ReqSetTable("LG", true)));
    ExpectOk(Send(1, ReqSetTable("SA")));
    ExpectOk(Send(1, ReqSetTable("SB")));
}

// The files a finished start leaves: no temporaries, no commit file.
void ExpectNoLeftovers() {
    const std::string dir = DbDirPath(kDb);
    for (const char* leaf : {"save.commit", "save.commit.tmp", "LG.dat.tmp", "LG.idx.tmp", "SA.dat.tmp",
                             "SA.idx.tmp", "SB.dat.tmp"})
        EXPECT_FALSE(FileExists(dir + "/" + leaf)) << leaf;
}

// What a restart must find: LG as one of the allowed models, SA and SB equal
// and as one of the allowed saves.
struct Expect {
    std::vector<std::set<int>> lg;     // committed transactions, any one of these
    std::vector<std::set<int>> saves;  // static tables as of one of these saves
};

// Starts again and compares; with and_again, a change made then must last
// through one more start.
void VerifyRestart(const Expect& e, const std::string& what, bool and_again) {
    SCOPED_TRACE(what);
    ChildResult cr = RunEngineChild([&] {
        PLAT_SetFsHook(SkipSyncs);
        ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
        ExpectNoLeftovers();
        ASSERT_TRUE(Connect(1, kDb).ok());
        const std::vector<std::string> lg = CommittedRows(kDb, "LG");
        bool lg_ok = false;
        std::string allowed;
        for (const auto& set : e.lg) {
            lg_ok = lg_ok || lg == ModelLG(set);
            allowed += " {";
            for (int k : set) allowed += std::to_string(k) + ",";
            allowed += "}";
        }
        std::string got;
        for (const auto& r : lg) got += r + " ";
        EXPECT_TRUE(lg_ok) << "LG holds " << got << "; allowed:" << allowed;
        const std::vector<std::string> sa = CommittedRows(kDb, "SA");
        EXPECT_EQ(sa, CommittedRows(kDb, "SB")) << "static tables from different saves";
        bool sa_ok = false;
        for (const auto& set : e.saves) sa_ok = sa_ok || sa == ModelStatic(set);
        EXPECT_TRUE(sa_ok) << "SA holds " << sa.size() << " rows";
        for (const char* t : {"LG", "SA", "SB"}) ExpectIndexesAgree(kDb, t);
        // The database takes changes again, and they last.
        ASSERT_TRUE(Txn(9));
        EndChildNow();
    });
    ASSERT_EQ(cr.status, 0) << cr.output;
    if (!and_again) return;
    ChildResult again = RunEngineChild([&] {
        PLAT_SetFsHook(SkipSyncs);
        ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
        ASSERT_TRUE(Connect(1, kDb).ok());
        const std::vector<std::string> lg = CommittedRows(kDb, "LG");
        EXPECT_NE(std::find(lg.begin(), lg.end(), "91|9"), lg.end());
        for (const char* t : {"LG", "SA", "SB"}) ExpectIndexesAgree(kDb, t);
    });
    ASSERT_EQ(again.status, 0) << again.output;
}

// ---- the matrix ------------------------------------------------------------------------

struct Scenario {
    const char* name;
    std::function<void()> prepare;  // in a child: the disk state the run starts from
    std::function<void()> run;      // in a child: arms the faults around the part under test
    // What a restart must find, given the transactions the run acknowledged.
    std::function<Expect(const std::set<int>& acked, bool killed)> expect;
};

void PrepareBase() {
    ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
    ASSERT_TRUE(CreateDatabase(1, kDb).ok());
    MakeTables();
    ASSERT_TRUE(Txn(1));
    ExpectOk(Send(1, ReqBare(DBCMD_SaveDatabase)));
    EndChildNow();
}

struct RunResult {
    ChildResult child;
    std::set<int> acked;
    long count = -1;
    std::vector<std::string> ops;
};

// Builds the scenario's starting files once, under the template root.
void Prepare(const Scenario& s) {
    ChildResult prep = RunEngineChild([&] {
        PLAT_SetFsHook(SkipSyncs);
        s.prepare();
    });
    ASSERT_EQ(prep.status, 0) << prep.output;
}

// Runs the scenario in a fresh root holding a copy of the template's files.
RunResult RunCase(const Scenario& s, const FaultPlan& plan, const std::string& from, const TempRoot& root) {
    RunResult r;
    std::error_code ec;
    std::filesystem::copy(from + "/" + kSys + ".dat", root.path() + "/" + kSys + ".dat",
                          std::filesystem::copy_options::recursive, ec);
    EXPECT_FALSE(ec) << ec.message();
    const std::string side = root.path() + "/side";
    r.child = RunEngineChild([&] {
        PLAT_SetFsHook(SkipSyncs);
        g_fault_side = side;
        g_fault_plan = plan;
        s.run();
    });
    const std::vector<std::string> lines = SideLines(side);
    for (const std::string& l : lines)
        if (l.compare(0, 4, "ack ") == 0) r.acked.insert(std::atoi(l.c_str() + 4));
    r.count = SideCount(lines, &r.ops);
    return r;
}

// Kills before each file operation of the part under test, and fails each
// one once with ENOSPC and once with EIO; after each, a restart must find
// what was acknowledged.
void RunMatrix(const Scenario& s) {
    TempRoot prepared;
    ASSERT_NO_FATAL_FAILURE(Prepare(s));
    long count = 0;
    std::vector<std::string> ops;
    {
        TempRoot root;
        RunResult counting = RunCase(s, FaultPlan{}, prepared.path(), root);
        ASSERT_EQ(counting.child.status, 0) << counting.child.output;
        ASSERT_GT(counting.count, 0) << "no file operation in the part under test";
        count = counting.count;
        ops = counting.ops;
        VerifyRestart(s.expect(counting.acked, false), std::string(s.name) + ": no fault", true);
    }
    struct Kind {
        const char* name;
        Fault action;
        int err;
    };
    const Kind kinds[] = {
        {"kill before", Fault::kKill, 0}, {"ENOSPC at", Fault::kFail, ENOSPC}, {"EIO at", Fault::kFail, EIO}};
    for (long at = 1; at <= count; at++) {
        for (const Kind& k : kinds) {
            FaultPlan plan;
            plan.at = at;
            plan.action = k.action;
            plan.err = k.err;
            const std::string what = std::string(s.name) + ": " + k.name + " operation " +
                                     std::to_string(at) + " (" +
                                     (at <= long(ops.size()) ? ops[size_t(at - 1)] : "?") + ")";
            SCOPED_TRACE(what);
            TempRoot root;
            RunResult r = RunCase(s, plan, prepared.path(), root);
            const bool killed = k.action == Fault::kKill;
            EXPECT_EQ(r.child.status, killed ? 128 + SIGKILL : 0) << r.child.output;
            VerifyRestart(s.expect(r.acked, killed), what, false);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

std::set<int> With(std::set<int> a, std::initializer_list<int> more) {
    a.insert(more);
    return a;
}

// The base state in the present root, made by a child.
void PrepareBaseOnDisk() {
    ChildResult prep = RunEngineChild([] {
        PLAT_SetFsHook(SkipSyncs);
        PrepareBase();
    });
    ASSERT_EQ(prep.status, 0) << prep.output;
}

// Starts on the base state and commits transaction 2.
void StartWithTwoCommitted() {
    PLAT_SetFsHook(SkipSyncs);
    ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
    ASSERT_TRUE(Connect(1, kDb).ok());
    ASSERT_TRUE(Txn(2));
}

}  // namespace

// A kill before any file operation of SAVE DATABASE, or a failure of any one
// of them: the committed transactions are there once, the static tables
// hold the old save or the new one, never a mix.
TEST(DurabilityMatrix, SaveDatabase) {
    Scenario s{"SAVE DATABASE", PrepareBase,
               [] {
                   ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
                   ASSERT_TRUE(Connect(1, kDb).ok());
                   ASSERT_TRUE(Txn(2));
                   ASSERT_TRUE(Txn(3));
                   FaultArm(g_fault_plan);
                   ExpectOk(Send(1, ReqBare(DBCMD_SaveDatabase)));
                   FaultDisarm();
                   Txn(4);
                   EndChildNow();
               },
               [](const std::set<int>& acked, bool) {
                   return Expect{{With(acked, {1})}, {{1}, {1, 2, 3}}};
               }};
    RunMatrix(s);
}

// The save of the exit handler.
TEST(DurabilityMatrix, ExitSave) {
    Scenario s{"exit save", PrepareBase,
               [] {
                   // Runs after the engine's exit handler (registered later).
                   std::atexit([] { FaultDisarm(); });
                   ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
                   ASSERT_TRUE(Connect(1, kDb).ok());
                   ASSERT_TRUE(Txn(2));
                   ASSERT_TRUE(Txn(3));
                   FaultArm(g_fault_plan);
                   std::exit(0);
               },
               [](const std::set<int>& acked, bool) {
                   return Expect{{With(acked, {1})}, {{1}, {1, 2, 3}}};
               }};
    RunMatrix(s);
}

// The start-up replay and the save that ends it.
TEST(DurabilityMatrix, ReplayAndItsSave) {
    Scenario s{"replay",
               [] {
                   RunEngineChild([] { PrepareBase(); });
                   ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
                   ASSERT_TRUE(Connect(1, kDb).ok());
                   ASSERT_TRUE(Txn(2));
                   ASSERT_TRUE(Txn(3));
                   EndChildNow();  // the log holds 2 and 3
               },
               [] {
                   FaultArm(g_fault_plan);
                   ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
                   FaultDisarm();
                   ASSERT_TRUE(Connect(1, kDb).ok());
                   Txn(4);
                   EndChildNow();
               },
               [](const std::set<int>& acked, bool) {
                   return Expect{{With(acked, {1, 2, 3})}, {{1}}};
               }};
    RunMatrix(s);
}

// Starts on the base state; unless starts_log, transaction 2 starts the log.
void StartForEnd(bool starts_log) {
    ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
    ASSERT_TRUE(Connect(1, kDb).ok());
    if (!starts_log) {
        ASSERT_TRUE(Txn(2));
    }
}

// Faults around one END (transaction 3): with starts_log it is the first END
// after a save, which creates the log and syncs its directory entry too;
// otherwise it appends to a log transaction 2 started.
Scenario EndScenario(const char* name, bool starts_log) {
    return Scenario{name, PrepareBase,
                    [starts_log] {
                        ASSERT_NO_FATAL_FAILURE(StartForEnd(starts_log));
                        FaultArm(g_fault_plan);
                        Txn(3);
                        FaultDisarm();
                        ASSERT_TRUE(Txn(4));
                        EndChildNow();
                    },
                    [](const std::set<int>& acked, bool killed) {
                        Expect e{{With(acked, {1})}, {{1}}};
                        if (killed) e.lg.push_back(With(acked, {1, 3}));
                        return e;
                    }};
}

// A kill before the write or the syncs of an END, or a failure of any of
// them: an END that answered success is there after a restart, one that did
// not is there whole or not at all; after a failed END the transaction is
// rolled back and the next one commits as usual.
TEST(DurabilityMatrix, EndAppending) { RunMatrix(EndScenario("END", false)); }

TEST(DurabilityMatrix, EndStartingTheLog) { RunMatrix(EndScenario("first END", true)); }

// A multi-record END whose write is torn at many points: what reached the
// log is passed over at the restart, with the warning, and nothing of it is
// applied. With starts_log the END is the first after a save, and its write
// also carries the end record that begins the new log.
void RunTornEnd(bool starts_log) {
    Scenario s{"torn END", PrepareBase,
               [starts_log] {
                   ASSERT_NO_FATAL_FAILURE(StartForEnd(starts_log));
                   FaultArm(g_fault_plan);
                   Txn(3);
                   FaultDisarm();
                   EndChildNow();
               },
               nullptr};
    const std::set<int> before = starts_log ? std::set<int>{} : std::set<int>{2};
    TempRoot prepared;
    ASSERT_NO_FATAL_FAILURE(Prepare(s));
    size_t size = 0;
    {
        TempRoot root;
        RunResult counting = RunCase(s, FaultPlan{}, prepared.path(), root);
        ASSERT_EQ(counting.child.status, 0) << counting.child.output;
        ASSERT_FALSE(counting.ops.empty());
        ASSERT_EQ(counting.ops[0].rfind("write redo.log ", 0), 0u) << counting.ops[0];
        size = size_t(std::atol(counting.ops[0].c_str() + 15));
        ASSERT_GT(size, 60u) << "the END should write several records";
    }
    std::set<size_t> keeps;
    for (size_t k = 1; k < 10; k++) keeps.insert(k);
    for (size_t k = 10; k < size; k += 9) keeps.insert(k);
    for (size_t k = size - 6; k < size; k++) keeps.insert(k);
    for (size_t keep : keeps) {
        const std::string what =
            "torn after " + std::to_string(keep) + " of " + std::to_string(size) + " bytes";
        SCOPED_TRACE(what);
        TempRoot root;
        FaultPlan plan;
        plan.at = 1;
        plan.action = Fault::kTear;
        plan.keep = keep;
        RunResult r = RunCase(s, plan, prepared.path(), root);
        ASSERT_EQ(r.child.status, 128 + SIGKILL) << r.child.output;
        EXPECT_EQ(r.acked, before);
        const std::string log = root.path() + "/" + kSys + ".dat/" + kDb + "/redo.log";
        ChildResult warned = RunEngineChild([&] {
            PLAT_SetFsHook(SkipSyncs);
            ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
            EndChildNow();  // the replay saved; its warning is what matters here
        });
        // (A new log cut right after its leading end record holds nothing cut.)
        const bool lead_only = starts_log && keep == 5;
        EXPECT_EQ(CountOf(warned.output, "(TARVEL1) Warning: Redo-log '" + log +
                                             "' ends in an incomplete transaction (not applied)\n"),
                  lead_only ? 0 : 1)
            << warned.output;
        VerifyRestart(Expect{{With(before, {1})}, {{1}}}, what, false);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(DurabilityMatrix, TornEnd) { RunTornEnd(false); }

TEST(DurabilityMatrix, TornFirstEnd) { RunTornEnd(true); }

// When the log cannot even be cut back after a failed END, secure tables
// take no changes until SAVE DATABASE has deleted the log; static tables go on.
TEST(Durability, LogThatCannotBeCutBackBlocksSecureChangesUntilSaved) {
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(PrepareBaseOnDisk());
    ChildResult cr = RunEngineChild([] {
        ASSERT_NO_FATAL_FAILURE(StartWithTwoCommitted());
        // The write fails, and so does the cut back to the old length.
        PLAT_SetFsHook([](PlatFsOp op, const char*, const char*, size_t*) -> int {
            if (op == PLAT_OP_WRITE || op == PLAT_OP_TRUNCATE) return EIO;
            return op == PLAT_OP_FSYNC ? PLAT_FAULT_SKIP : 0;
        });
        EXPECT_FALSE(Txn(3));
        PLAT_SetFsHook(SkipSyncs);
        ExpectOk(Send(1, ReqBare(DBCMD_Begin)));
        Reply r = Send(1, InsertKV("LG", 77, 7));
        EXPECT_EQ(r.message,
                  "(INSERT) Redo-log of database 'CDB' is damaged: secure tables take no changes until "
                  "SAVE DATABASE succeeds");
        r = Send(1, WhereKK(Request(DBCMD_Delete).Name("LG"), 21));
        EXPECT_EQ(r.message,
                  "(DELETE) Redo-log of database 'CDB' is damaged: secure tables take no changes until "
                  "SAVE DATABASE succeeds");
        ExpectOk(Send(1, InsertKV("SA", 77, 77)));
        ExpectOk(Send(1, InsertKV("SB", 77, 77)));
        ExpectOk(Send(1, ReqBare(DBCMD_End)));
        ExpectOk(Send(1, ReqBare(DBCMD_SaveDatabase)));
        ASSERT_TRUE(Txn(4));
        EndChildNow();
    });
    ASSERT_EQ(cr.status, 0) << cr.output;
    EXPECT_EQ(CountOf(cr.output, "is corrupted!\n"), 1) << cr.output;
    VerifyRestart(Expect{{{1, 2, 4}}, {{1, 2, 77}}}, "after the save", false);
}

// A file-size limit (ulimit -f) makes END fail instead of ending the process.
TEST(Durability, FileSizeLimitFailsTheEndNotTheProcess) {
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(PrepareBaseOnDisk());
    ChildResult cr = RunEngineChild([] {
        ASSERT_NO_FATAL_FAILURE(StartWithTwoCommitted());
        struct rlimit old;
        getrlimit(RLIMIT_FSIZE, &old);
        struct rlimit lim = old;
        lim.rlim_cur = 120;  // the log holds one transaction; the next does not fit
        setrlimit(RLIMIT_FSIZE, &lim);
        EXPECT_FALSE(Txn(3));
        setrlimit(RLIMIT_FSIZE, &old);
        ASSERT_TRUE(Txn(4));
        EndChildNow();
    });
    ASSERT_EQ(cr.status, 0) << cr.output;
    VerifyRestart(Expect{{{1, 2, 4}}, {{1}}}, "after the limit", false);
}
