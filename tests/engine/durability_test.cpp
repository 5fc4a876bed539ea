// Durability under crashes, power cuts and failing file operations. Each
// case runs a workload in a child process with a fault at one file
// operation (a kill before it, a power cut before it or after the last one,
// a torn write, or a failure with ENOSPC or EIO), then starts the engine
// again in a fresh child and compares what it finds with what the workload
// had acknowledged: every acknowledged END exactly once, nothing of an
// unacknowledged transaction in part, static tables as of one completed
// save, every index in step with a full scan, and no file found damaged.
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

// Sends transaction k's statements; notes "try k" first and "ack k" once
// END answered success. `also`, when given, is sent before END.
bool Txn(int k, const std::string& also = "") {
    SideNote("try " + std::to_string(k));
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
    if (!also.empty()) ExpectOk(Send(1, also), "also");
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

// What a run acknowledged: the transactions whose END answered success, the
// one that was running when the process was killed (it may be there whole),
// and other acknowledgements the run noted ("ddl").
struct Outcome {
    std::set<int> acked;
    std::set<int> unsure;
    std::set<std::string> notes;
};

// What a restart must find: LG as one of the allowed models, SA and SB equal
// and as one of the allowed saves, and whatever `check` checks besides.
struct Expect {
    std::vector<std::set<int>> lg;          // committed transactions, any one of these
    std::vector<std::set<int>> saves;       // static tables as of one of these saves
    std::function<void()> check = nullptr;  // in the restarted engine
};

std::set<int> With(std::set<int> a, const std::set<int>& more) {
    a.insert(more.begin(), more.end());
    return a;
}

// LG holds base and every acknowledged transaction, and perhaps the one
// that was cut off, whole.
Expect Allowing(const Outcome& o, const std::set<int>& base, std::vector<std::set<int>> saves) {
    Expect e{{With(base, o.acked)}, std::move(saves), nullptr};
    for (int k : o.unsure) e.lg.push_back(With(e.lg[0], {k}));
    return e;
}

// Starts again and compares; with and_again, a change made then must last
// through one more start. A file found damaged (reported by the load) is a
// failure too: every file a save leaves must be whole.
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
        for (const auto& set : e.saves) sa_ok = sa_ok || sa == KeyRows(set);
        EXPECT_TRUE(sa_ok) << "SA holds " << sa.size() << " rows";
        for (const char* t : {"LG", "SA", "SB"}) ExpectIndexesAgree(kDb, t);
        if (e.check) e.check();
        // The database takes changes again, and they last.
        ASSERT_TRUE(Txn(9));
        EndChildNow();
    });
    ASSERT_EQ(cr.status, 0) << cr.output;
    EXPECT_EQ(CountOf(cr.output, "Warning: Data-file"), 0) << cr.output;
    EXPECT_EQ(CountOf(cr.output, "Warning: Index-file"), 0) << cr.output;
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
    // What a restart must find, given what the run acknowledged.
    std::function<Expect(const Outcome&)> expect;
    // The run's status tells whether the part under test succeeded (0) or
    // failed (1): the exit save's. A success is noted as "saved".
    bool status_tells = false;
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
    Outcome outcome;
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
        g_cut_scope = root.path() + "/" + kSys + ".dat";
        s.run();
    });
    const bool killed = r.child.status == 128 + SIGKILL;
    std::set<int> tried;
    const std::vector<std::string> lines = SideLines(side);
    for (const std::string& l : lines) {
        if (l.compare(0, 4, "ack ") == 0) r.outcome.acked.insert(std::atoi(l.c_str() + 4));
        if (l.compare(0, 4, "try ") == 0) tried.insert(std::atoi(l.c_str() + 4));
        if (l.compare(0, 5, "note ") == 0) r.outcome.notes.insert(l.substr(5));
    }
    // A failed END takes its transaction back; only a killed one may be there.
    if (killed)
        for (int k : tried)
            if (r.outcome.acked.count(k) == 0) r.outcome.unsure.insert(k);
    r.count = SideCount(lines, &r.ops);
    return r;
}

// Runs the part under test once without a fault, and with kNoFault checks
// that a restart finds what it acknowledged and takes changes that last;
// otherwise puts the fault kFaultKinds[kind] at each of its file operations in
// turn (a power cut also once after the last one) and checks that a
// restart finds what was acknowledged. With parts > 1 only every parts-th
// operation from operation 1 + part: the parts of a kind of fault together
// put it at every operation.
void RunMatrix(const Scenario& s, int kind, int part = 0, int parts = 1) {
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
        if (kind == kNoFault) {
            VerifyRestart(s.expect(counting.outcome), std::string(s.name) + ": no fault", true);
            return;
        }
    }
    const FaultKind& k = kFaultKinds[kind];
    // After the last operation only a power cut has anything to undo.
    const long last = k.action == Fault::kCut ? count + 1 : count;
    for (long at = 1 + part; at <= last; at += parts) {
        const FaultPlan plan = PlanOf(k, at);
        const std::string what = FaultCaseName(s.name, k, at, ops);
        SCOPED_TRACE(what);
        TempRoot root;
        RunResult r = RunCase(s, plan, prepared.path(), root);
        const bool killed = k.action == Fault::kKill || k.action == Fault::kCut;
        if (s.status_tells && !killed) {
            EXPECT_TRUE(r.child.status == 0 || r.child.status == 1) << r.child.output;
            if (r.child.status == 0) r.outcome.notes.insert("saved");
        } else {
            EXPECT_EQ(r.child.status, killed ? 128 + SIGKILL : 0) << r.child.output;
        }
        VerifyRestart(s.expect(r.outcome), what, false);
        if (::testing::Test::HasFatalFailure()) return;
    }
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

// Starts on the base state, commits the given transactions, then runs the
// part under test between FaultArm and FaultDisarm.
void Around(std::initializer_list<int> before, const std::function<void()>& part) {
    ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
    ASSERT_TRUE(Connect(1, kDb).ok());
    for (int k : before) ASSERT_TRUE(Txn(k));
    FaultArm(g_fault_plan);
    part();
    FaultDisarm();
    EndChildNow();
}

// ---- the scenarios of the matrix -------------------------------------------------------

// A kill before any file operation of SAVE DATABASE, or a failure of any one
// of them, or a power cut: the committed transactions are there once, the
// static tables hold the old save or the new one, never a mix.
Scenario SaveDatabase() {
    Scenario s{"SAVE DATABASE", PrepareBase,
               [] {
                   Around({2, 3}, [] {
                       if (Send(1, ReqBare(DBCMD_SaveDatabase)).ok()) SideNote("note saved");
                   });
               },
               [](const Outcome& o) {
                   // A save that answered success is the one a restart finds.
                   if (o.notes.count("saved") > 0) return Allowing(o, {1, 2, 3}, {{1, 2, 3}});
                   return Allowing(o, {1, 2, 3}, {{1}, {1, 2, 3}});
               }};
    return s;
}

// The save of the exit handler.
Scenario ExitSave() {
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
               [](const Outcome& o) {
                   if (o.notes.count("saved") > 0) return Allowing(o, {1, 2, 3}, {{1, 2, 3}});
                   return Allowing(o, {1, 2, 3}, {{1}, {1, 2, 3}});
               },
               true};
    return s;
}

// The start-up replay and the save that ends it.
Scenario ReplayAndItsSave() {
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
                   EndChildNow();
               },
               [](const Outcome& o) {
                   return Allowing(o, {1, 2, 3}, {{1}});
               }};
    return s;
}

// Faults around one END (transaction 3): with starts_log it is the first END
// after a save, which creates the log and syncs its directory entry too;
// otherwise it appends to a log transaction 2 started.
Scenario EndScenario(const char* name, bool starts_log) {
    return Scenario{name, PrepareBase,
                    [starts_log] {
                        if (starts_log)
                            Around({}, [] { Txn(3); });
                        else
                            Around({2}, [] { Txn(3); });
                    },
                    [](const Outcome& o) { return Allowing(o, {1}, {{1}}); }};
}

// A kill before the write or the syncs of an END, a failure of any of them,
// or a power cut: an END that answered success is there after a restart,
// one that did not is there whole or not at all; after a failed END the
// transaction is rolled back and the next one commits as usual.
Scenario EndAppending() { return EndScenario("END", false); }

Scenario EndStartingTheLog() { return EndScenario("first END", true); }

// A definition change saves the static tables and deletes the log first,
// then replaces the definition file: CREATE INDEX on SB. Once it answered
// success the index is there after any restart; before, it may be either
// way, and every index agrees with its table.
Scenario CreateIndex() {
    Scenario s{"CREATE INDEX", PrepareBase,
               [] {
                   Around({2}, [] {
                       if (Send(1, ReqCreateIndex("SBV", "SB", {"VV"})).ok()) SideNote("note ddl");
                   });
               },
               [](const Outcome& o) {
                   Expect e = Allowing(o, {1, 2}, {{1}, {1, 2}});
                   const bool done = o.notes.count("ddl") > 0;
                   e.check = [done] {
                       DATABASE* db = DB_Get(DB_Find(kDb));
                       const bool there = IDXARRAY_Find(&db->indexes, "SBV", nullptr) != nullptr;
                       if (done) {
                           EXPECT_TRUE(there) << "an acknowledged CREATE INDEX is gone";
                       }
                   };
                   return e;
               }};
    return s;
}

// DROP TABLE of the static table SD (with an index and three saved rows):
// the table is gone once the statement answered success; before, it is
// there whole with its rows or gone.
Scenario DropTable() {
    Scenario s{
        "DROP TABLE",
        [] {
            ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
            ASSERT_TRUE(CreateDatabase(1, kDb).ok());
            MakeTables();
            ExpectOk(Send(1, ReqCreateTable("SD", {{"KK", DBTK_INTEGER}, {"VV", DBTK_INTEGER}})));
            ExpectOk(Send(1, ReqCreateIndex("SDV", "SD", {"VV"})));
            ExpectOk(Send(1, ReqSetTable("SD")));
            ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
            for (int k = 1; k <= 3; k++) ExpectOk(Send(1, InsertKV("SD", k, 10 * k)));
            ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
            ASSERT_TRUE(Txn(1));
            ExpectOk(Send(1, ReqBare(DBCMD_SaveDatabase)));
            EndChildNow();
        },
        [] {
            Around({2}, [] {
                if (Send(1, ReqDropTable("SD")).ok()) SideNote("note ddl");
            });
        },
        [](const Outcome& o) {
            Expect e = Allowing(o, {1, 2}, {{1}, {1, 2}});
            const bool done = o.notes.count("ddl") > 0;
            e.check = [done] {
                DATABASE* db = DB_Get(DB_Find(kDb));
                const bool there = IDXARRAY_Find(&db->tables, "SD", nullptr) != nullptr;
                if (done) {
                    EXPECT_FALSE(there) << "an acknowledged DROP TABLE came back";
                }
                if (!there) return;
                EXPECT_EQ(CommittedRows(kDb, "SD"), (std::vector<std::string>{"1|10", "2|20", "3|30"}));
                ExpectIndexesAgree(kDb, "SD");
            };
            return e;
        }};
    return s;
}

// An END that saves instead of logging (transaction 3 deletes from LG the
// rows whose KK a memory-only table holds; it holds none of LG's): once it
// answered success, LG and the static tables hold transaction 3 after any
// restart; before, the old files and the log are whole.
Scenario EndSaving() {
    Scenario s{"END that saves", PrepareBase,
               [] {
                   ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
                   ASSERT_TRUE(Connect(1, kDb).ok());
                   ExpectOk(Send(1, ReqCreateTable("MT", {{"KK", DBTK_INTEGER}})));
                   ASSERT_TRUE(Txn(2));
                   ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
                   ExpectOk(Send(1, Request(DBCMD_Insert).Name("MT").Tok(DBTK_VALUES).Int(999).End()));
                   ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
                   // DELETE FROM LG WHERE KK IN (SELECT KK FROM MT)
                   const std::string reads = Request(DBCMD_Delete)
                                                 .Name("LG")
                                                 .Tok(DBTK_Where)
                                                 .Name("KK")
                                                 .Tok(DBTK_Select)
                                                 .Name("KK")
                                                 .Tok(DBTK_From)
                                                 .Name("MT")
                                                 .Int(1)
                                                 .Tok(DBTK_IN)
                                                 .Tok(DBTK_Where)
                                                 .End();
                   FaultArm(g_fault_plan);
                   const bool acked = Txn(3, reads);
                   FaultDisarm();
                   // (Without a fault the save removed the log.)
                   if (acked && g_fault_plan.at == 0 && FileExists(DbFilePath(kDb, "redo.log")))
                       ADD_FAILURE() << "END logged the transaction";
                   EndChildNow();
               },
               [](const Outcome& o) {
                   Expect e = Allowing(o, {1, 2}, {{1}, {1, 2, 3}});
                   if (o.acked.count(3) > 0) e.saves = {{1, 2, 3}};
                   if (o.acked.count(3) == 0 && o.unsure.count(3) == 0) e.saves = {{1}};
                   return e;
               }};
    return s;
}

// A case of the matrix: a scenario, and the fault put at each of its file
// operations in turn (kNoFault: none), or at every parts-th of them from
// operation 1 + part.
struct Cell {
    Scenario (*scenario)();
    int kind;
    int part = 0;
    int parts = 1;
};

// The cases of a scenario: each kind of fault in `parts` cases, so that a
// scenario of many file operations runs as cases of a few seconds each.
std::vector<Cell> Cells(Scenario (*scenario)(), int parts = 1) {
    std::vector<Cell> out{{scenario, kNoFault}};
    for (int k = 0; k < int(std::size(kFaultKinds)); k++)
        for (int part = 0; part < parts; part++) out.push_back({scenario, k, part, parts});
    return out;
}

std::string CellName(const ::testing::TestParamInfo<Cell>& info) {
    const Cell& c = info.param;
    if (c.kind == kNoFault) return "NoFault";
    if (c.parts == 1) return kFaultKinds[c.kind].tag;
    return std::string(kFaultKinds[c.kind].tag) + "_" + std::to_string(c.part + 1) + "of" +
           std::to_string(c.parts);
}

void PrintTo(const Cell& c, std::ostream* os) {
    *os << c.scenario().name << ", " << (c.kind == kNoFault ? "no fault" : kFaultKinds[c.kind].name);
    if (c.parts > 1) *os << ", part " << c.part + 1 << " of " << c.parts;
}

// Each scenario with each kind of fault is a test case of its own (or a
// few, for a scenario of many file operations), so that the cases run side
// by side.
class DurabilityMatrix : public ::testing::TestWithParam<Cell> {};

TEST_P(DurabilityMatrix, RestartFindsWhatWasAcknowledged) {
    RunMatrix(GetParam().scenario(), GetParam().kind, GetParam().part, GetParam().parts);
}

// The parts keep each case to some fifteen file operations or fewer: a
// save step has 29, CREATE INDEX with its save 34, DROP TABLE 44.
INSTANTIATE_TEST_SUITE_P(SaveDatabase, DurabilityMatrix, ::testing::ValuesIn(Cells(SaveDatabase, 2)),
                         CellName);
INSTANTIATE_TEST_SUITE_P(ExitSave, DurabilityMatrix, ::testing::ValuesIn(Cells(ExitSave, 2)), CellName);
INSTANTIATE_TEST_SUITE_P(ReplayAndItsSave, DurabilityMatrix, ::testing::ValuesIn(Cells(ReplayAndItsSave, 2)),
                         CellName);
INSTANTIATE_TEST_SUITE_P(EndAppending, DurabilityMatrix, ::testing::ValuesIn(Cells(EndAppending)), CellName);
INSTANTIATE_TEST_SUITE_P(EndStartingTheLog, DurabilityMatrix, ::testing::ValuesIn(Cells(EndStartingTheLog)),
                         CellName);
INSTANTIATE_TEST_SUITE_P(CreateIndex, DurabilityMatrix, ::testing::ValuesIn(Cells(CreateIndex, 3)), CellName);
INSTANTIATE_TEST_SUITE_P(DropTable, DurabilityMatrix, ::testing::ValuesIn(Cells(DropTable, 3)), CellName);
INSTANTIATE_TEST_SUITE_P(EndSaving, DurabilityMatrix, ::testing::ValuesIn(Cells(EndSaving)), CellName);

}  // namespace

// A multi-record END whose write is torn at many points: what reached the
// log is passed over at the restart, with the warning, and nothing of it is
// applied. With starts_log the END is the first after a save, and its write
// also carries the end record that begins the new log.
void RunTornEnd(bool starts_log) {
    Scenario s{"torn END", PrepareBase,
               [starts_log] {
                   if (starts_log)
                       Around({}, [] { Txn(3); });
                   else
                       Around({2}, [] { Txn(3); });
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
        EXPECT_EQ(r.outcome.acked, before);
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

// ---- power cuts at chosen points -------------------------------------------------------

namespace {

// The hook while the power-cut model runs on its own: every operation is
// noted, no sync waits for the disk.
int NoteOnly(PlatFsOp op, const char* path, const char* to, size_t*) {
    g_power.Note(op, path, to);
    return op == PLAT_OP_FSYNC ? PLAT_FAULT_SKIP : 0;
}

// Cuts the power now: the files become what the model says a disk would
// hold, and the process ends as a machine that lost its power would.
[[noreturn]] void CutNow() {
    g_power.Cut(false);
    raise(SIGKILL);
    _exit(1);  // not reached
}

}  // namespace

// A database made in a data root of its own: once END answered success, a
// power cut leaves the data root, the database and the transaction there.
TEST(Durability, NewDatabaseSurvivesAPowerCut) {
    TempRoot root;
    ChildResult cut = RunEngineChild([&] {
        g_power.Start(root.path());
        PLAT_SetFsHook(NoteOnly);
        ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
        ASSERT_TRUE(CreateDatabase(1, kDb).ok());
        MakeTables();
        ASSERT_TRUE(Txn(1));
        CutNow();
    });
    ASSERT_EQ(cut.status, 128 + SIGKILL) << cut.output;
    VerifyRestart(Expect{{{1}}, {std::set<int>{}}}, "after the cut", false);
}

// An END whose sync failed answered failure and took its records back out
// of the log. Even when they reached the disk despite the failure, a power
// cut afterwards must not bring the transaction back.
TEST(Durability, AFailedEndNeverComesBackAfterAPowerCut) {
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(PrepareBaseOnDisk());
    ChildResult cut = RunEngineChild([&] {
        ASSERT_NO_FATAL_FAILURE(StartWithTwoCommitted());
        g_power.Start(root.path() + "/" + kSys + ".dat");
        PLAT_SetFsHook([](PlatFsOp op, const char* path, const char* to, size_t* n) -> int {
            static bool failed = false;
            if (op == PLAT_OP_FSYNC && !failed && std::strstr(path, "/redo.log") != nullptr) {
                failed = true;
                g_power.Note(op, path, to);  // on the disk all the same
                return EIO;
            }
            return NoteOnly(op, path, to, n);
        });
        EXPECT_FALSE(Txn(3));
        CutNow();
    });
    ASSERT_EQ(cut.status, 128 + SIGKILL) << cut.output;
    VerifyRestart(Expect{{{1, 2}}, {{1}}}, "after the cut", false);
}

// A damaged data file is kept as a copy before the table is saved over it:
// after the save and a power cut, the copy holds the damaged bytes.
TEST(Durability, KeptCopyOfADamagedFileSurvivesAPowerCut) {
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(PrepareBaseOnDisk());
    const std::string dat = root.path() + "/" + kSys + ".dat/" + kDb + "/SB.dat";
    const std::string damaged = ReadFile(dat) + "cut";
    WriteFile(dat, damaged);  // ends inside a row
    ChildResult cut = RunEngineChild([&] {
        g_power.Start(root.path() + "/" + kSys + ".dat");
        PLAT_SetFsHook(NoteOnly);
        ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
        ASSERT_TRUE(Connect(1, kDb).ok());
        ExpectOk(Send(1, ReqBare(DBCMD_SaveDatabase)));
        CutNow();
    });
    ASSERT_EQ(cut.status, 128 + SIGKILL) << cut.output;
    EXPECT_EQ(CountOf(cut.output, "is damaged"), 1) << cut.output;
    EXPECT_EQ(ReadFile(dat + ".damaged"), damaged);
    VerifyRestart(Expect{{{1}}, {{1}}}, "after the cut", false);
}
