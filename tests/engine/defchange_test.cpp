// Definition changes under failing, killed and cut file operations: SET TABLE
// and SET TABLE SECURE from each kind, DROP TABLE, DROP INDEX, DROP DATABASE
// and STOP DATABASE. A change writes what it needs on disk first and its
// commit point last, so each case puts a fault at every file operation of
// the change in turn and checks: a change refused with the reason leaves
// the catalogue, and the files byte for byte, as they were (unless its save
// passed its own commit point, which only finishes later); after a kill -9
// and a restart every acknowledged row is there, and the table, index or
// database has its old definition or its new one with its rows, never a mix.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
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
constexpr const char* kDb2 = "DDB";
constexpr int kRows = 300;   // TA's rows R: keys 1000 .. 1000 + kRows - 1
constexpr int kLate = 5000;  // the row X committed after the change

const std::vector<AttrDef> kKV = {{"KK", DBTK_INTEGER}, {"VV", DBTK_INTEGER}};

std::string InsertKV(const std::string& table, int32_t k) {
    return Request(DBCMD_Insert).Name(table).Tok(DBTK_VALUES).Int(k).Int(k).End();
}

// Commits the rows keys of table through conn, in one transaction.
bool Commit(int conn, const char* table, const std::vector<int>& keys) {
    if (!Send(conn, ReqBare(DBCMD_Begin)).ok()) return false;
    for (int k : keys) {
        const Reply r = Send(conn, InsertKV(table, k));
        EXPECT_TRUE(r.ok()) << table << " " << k << ": " << r.message;
        if (!r.ok()) return false;
    }
    return Send(conn, ReqBare(DBCMD_End)).ok();
}

// Commits the row and notes it as acknowledged ("ack <table> <key>").
void CommitNoted(int conn, const char* table, int key) {
    if (Commit(conn, table, {key})) SideNote(std::string("ack ") + table + " " + std::to_string(key));
}

std::vector<int> Range(int from, int n) {
    std::vector<int> out;
    for (int i = 0; i < n; i++) out.push_back(from + i);
    return out;
}

void Ok(const Reply& r, const std::string& what) { EXPECT_TRUE(r.ok()) << what << ": " << r.message; }

// ---- starting files ----------------------------------------------------------------------
//
// CDB: LG (KK, VV) secure with a unique index on KK, rows 1; SA (KK, VV)
// static with an index on VV, rows 1; TA (KK, VV) with an index on VV, of
// the given kind and, unless memory, with R saved. Everything saved, no log.

enum TableKind { kMemory, kStatic, kSecure };

const char* KindName(TableKind k) { return k == kMemory ? "memory" : k == kStatic ? "static" : "secure"; }

void MakeBase(TableKind ta) {
    ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
    ASSERT_TRUE(CreateDatabase(1, kDb).ok());
    for (const char* t : {"LG", "SA", "TA"}) Ok(Send(1, ReqCreateTable(t, kKV)), t);
    Ok(Send(1, ReqCreateIndex("LGK", "LG", {"KK"}, true)), "LGK");
    Ok(Send(1, ReqCreateIndex("SAV", "SA", {"VV"})), "SAV");
    Ok(Send(1, ReqCreateIndex("TAV", "TA", {"VV"})), "TAV");
    Ok(Send(1, ReqSetTable("LG", true)), "LG");
    Ok(Send(1, ReqSetTable("SA")), "SA");
    if (ta != kMemory) Ok(Send(1, ReqSetTable("TA", ta == kSecure)), "TA");
    ASSERT_TRUE(Commit(1, "LG", {1}));
    ASSERT_TRUE(Commit(1, "SA", {1}));
    if (ta != kMemory) {
        ASSERT_TRUE(Commit(1, "TA", Range(1000, kRows)));
    }
    Ok(Send(1, ReqBare(DBCMD_SaveDatabase)), "save");
}

TableKind KindOf(const char* db, const char* table) {
    const TABLE* t = FindTable(DB_Get(DB_Find(db)), table);
    if (t == nullptr) return kMemory;
    return t->secure == '1' ? kSecure : t->is_static == '1' ? kStatic : kMemory;
}

// Every file under the directory, with its bytes (a directory as "<dir>").
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string p = it->path().string().substr(dir.size());
        out[p] = it->is_directory() ? "<dir>" : ReadFile(it->path().string());
    }
    return out;
}

// ---- what a run tells the restart -----------------------------------------------------

// The change answered success, was refused, or the process died in it.
enum class State { kDone, kRefused, kUnknown };

struct Outcome {
    State state = State::kUnknown;
    std::set<std::string> acked;  // "<table> <key>" committed and acknowledged
    bool Acked(const char* table, int key) const {
        return acked.count(std::string(table) + " " + std::to_string(key)) > 0;
    }
};

// The keys of table that the starting files hold, plus those acknowledged.
std::set<int> AckedKeys(const Outcome& o, const char* table, std::set<int> base) {
    for (const std::string& a : o.acked) {
        const size_t sp = a.find(' ');
        if (a.compare(0, sp, table) == 0) base.insert(std::atoi(a.c_str() + sp + 1));
    }
    return base;
}

// LG (secure) holds row 1 and every acknowledged row, whatever happened.
void CheckLG(const Outcome& o) { EXPECT_EQ(CommittedRows(kDb, "LG"), KeyRows(AckedKeys(o, "LG", {1}))); }

// A change under test (run in a child with the engine started, connection 1
// on CDB).
struct Scenario {
    const char* name;
    std::function<void()> prepare;              // the starting files (a child, engine not started)
    std::function<void()> before;               // work before the change
    std::function<Reply()> change;              // the change itself, between FaultArm and FaultDisarm
    std::function<void(bool)> after;            // acknowledged work after it (done: true)
    std::function<void(const Outcome&)> check;  // in the restarted engine
    bool ends_process = false;                  // success ends the process with status 1
};

// SET TABLE (secure: SET TABLE SECURE) of TA from kind `from`: R saved or
// inserted before; with log_waits a committed LG row waits in the log.
// After the change one more TA row (X) and one LG row are committed. A
// restart finds TA's old kind or its new one, and the rows that kind keeps
// (memory: none; static: R, as saved; secure: R and X, if acknowledged).
Scenario SetTable(const char* name, TableKind from, bool secure, bool log_waits) {
    const TableKind to = secure ? kSecure : kStatic;
    Scenario s;
    s.name = name;
    s.prepare = [from] { MakeBase(from); };
    s.before = [from, log_waits] {
        if (from == kMemory) {
            ASSERT_TRUE(Commit(1, "TA", Range(1000, kRows)));
        }
        if (log_waits) CommitNoted(1, "LG", 2);
    };
    s.change = [secure] { return Send(1, ReqSetTable("TA", secure)); };
    s.after = [](bool) {
        CommitNoted(1, "TA", kLate);
        CommitNoted(1, "LG", 3);
    };
    s.check = [from, to](const Outcome& o) {
        CheckLG(o);
        const TableKind kind = KindOf(kDb, "TA");
        if (o.state == State::kDone) {
            EXPECT_EQ(kind, to) << "an acknowledged change of kind is gone";
        }
        if (o.state == State::kRefused) {
            EXPECT_EQ(kind, from) << "a refused change of kind took hold";
        }
        EXPECT_TRUE(kind == from || kind == to) << KindName(kind);
        std::set<int> want;
        if (kind != kMemory) {
            for (int k : Range(1000, kRows)) want.insert(k);
            if (kind == kSecure && o.Acked("TA", kLate)) want.insert(kLate);
        }
        EXPECT_EQ(CommittedRows(kDb, "TA"), KeyRows(want)) << KindName(kind) << " TA";
        ExpectIndexesAgree(kDb, "TA");
    };
    return s;
}

Scenario SetSecureFromMemory() {
    return SetTable("SET TABLE SECURE, memory table, log waiting", kMemory, true, true);
}
Scenario SetStaticFromMemory() { return SetTable("SET TABLE, memory table", kMemory, false, false); }
Scenario SetSecureFromStatic() { return SetTable("SET TABLE SECURE, static table", kStatic, true, false); }
Scenario SetStaticFromSecure() {
    return SetTable("SET TABLE, secure table, log waiting", kSecure, false, true);
}

// DROP TABLE of TA (static, R saved), a row of LG waiting in the log: TA is
// gone, or there with R.
Scenario DropTable() {
    Scenario s;
    s.name = "DROP TABLE";
    s.prepare = [] { MakeBase(kStatic); };
    s.before = [] { CommitNoted(1, "LG", 2); };
    s.change = [] { return Send(1, ReqDropTable("TA")); };
    s.after = [](bool done) {
        // A refused drop left the table in the running engine too.
        EXPECT_EQ(FindTable(DB_Get(DB_Find(kDb)), "TA") != nullptr, !done);
        if (!done) {
            EXPECT_EQ(CommittedRows(kDb, "TA").size(), size_t(kRows));
        }
        CommitNoted(1, "LG", 3);
    };
    s.check = [](const Outcome& o) {
        CheckLG(o);
        const bool there = FindTable(DB_Get(DB_Find(kDb)), "TA") != nullptr;
        if (o.state == State::kDone) {
            EXPECT_FALSE(there) << "an acknowledged DROP TABLE came back";
        }
        if (o.state == State::kRefused) {
            EXPECT_TRUE(there) << "a refused DROP TABLE took hold";
        }
        if (!there) return;
        std::set<int> want;
        for (int k : Range(1000, kRows)) want.insert(k);
        EXPECT_EQ(CommittedRows(kDb, "TA"), KeyRows(want));
        ExpectIndexesAgree(kDb, "TA");
    };
    return s;
}

// DROP INDEX TAV (TA static, R saved).
Scenario DropIndex() {
    Scenario s;
    s.name = "DROP INDEX";
    s.prepare = [] { MakeBase(kStatic); };
    s.before = [] { CommitNoted(1, "LG", 2); };
    s.change = [] { return Send(1, ReqDropIndex("TAV")); };
    s.after = [](bool done) {
        // A refused drop left the index in the running engine too.
        DATABASE* db = DB_Get(DB_Find(kDb));
        EXPECT_EQ(IDXARRAY_FindIndex(&db->indexes, "TAV") >= 0, !done);
        EXPECT_EQ(IDXARRAY_FindIndex(&FindTable(db, "TA")->store.indexes, "TAV") >= 0, !done);
        CommitNoted(1, "LG", 3);
    };
    s.check = [](const Outcome& o) {
        CheckLG(o);
        DATABASE* db = DB_Get(DB_Find(kDb));
        TABLE* t = FindTable(db, "TA");
        ASSERT_NE(t, nullptr);
        const bool there = IDXARRAY_FindIndex(&db->indexes, "TAV") >= 0;
        EXPECT_EQ(IDXARRAY_FindIndex(&t->store.indexes, "TAV") >= 0, there);
        if (o.state == State::kDone) {
            EXPECT_FALSE(there) << "an acknowledged DROP INDEX came back";
        }
        if (o.state == State::kRefused) {
            EXPECT_TRUE(there) << "a refused DROP INDEX took hold";
        }
        std::set<int> want;
        for (int k : Range(1000, kRows)) want.insert(k);
        EXPECT_EQ(CommittedRows(kDb, "TA"), KeyRows(want));
        ExpectIndexesAgree(kDb, "TA");
    };
    return s;
}

// DROP DATABASE of DDB: TS (KK, VV) static with R saved, TL secure with a
// unique index and rows waiting in its log. DDB is gone, or there whole
// (after a refusal, with a TL row committed afterwards).
Scenario DropDatabase() {
    Scenario s;
    s.name = "DROP DATABASE";
    s.prepare = [] {
        MakeBase(kMemory);
        ASSERT_TRUE(CreateDatabase(2, kDb2).ok());
        for (const char* t : {"TS", "TL"}) Ok(Send(2, ReqCreateTable(t, kKV)), t);
        Ok(Send(2, ReqCreateIndex("TLK", "TL", {"KK"}, true)), "TLK");
        Ok(Send(2, ReqSetTable("TS")), "TS");
        Ok(Send(2, ReqSetTable("TL", true)), "TL");
        ASSERT_TRUE(Commit(2, "TS", Range(1000, kRows)));
        Ok(Send(2, ReqBare(DBCMD_SaveDatabase)), "save");
        ASSERT_TRUE(Commit(2, "TL", {1, 2, 3}));  // in the log only
    };
    s.before = [] { ASSERT_TRUE(Connect(2, kDb2).ok()); };
    s.change = [] { return Send(2, ReqDropDatabase()); };
    s.after = [](bool done) {
        if (!done) CommitNoted(2, "TL", 4);
        CommitNoted(1, "LG", 3);
    };
    s.check = [](const Outcome& o) {
        CheckLG(o);
        const bool there = DB_Find(kDb2) >= 0;
        if (o.state == State::kDone) {
            EXPECT_FALSE(there) << "an acknowledged DROP DATABASE came back";
        }
        if (o.state == State::kRefused) {
            EXPECT_TRUE(there) << "a refused DROP DATABASE took hold";
        }
        if (!there) {
            EXPECT_FALSE(FileExists(DefPath(kDb2)));
            // A database made again under the name starts with nothing of
            // the dropped one: no log to replay, no save to finish, no files.
            ASSERT_TRUE(CreateDatabase(3, kDb2).ok());
            const std::string dir = DataRootPath() + "/" + kDb2;
            EXPECT_TRUE(Snapshot(dir).empty()) << "left in " << dir;
            return;
        }
        ASSERT_TRUE(Connect(2, kDb2).ok());
        std::set<int> want;
        for (int k : Range(1000, kRows)) want.insert(k);
        EXPECT_EQ(CommittedRows(kDb2, "TS"), KeyRows(want));
        EXPECT_EQ(CommittedRows(kDb2, "TL"), KeyRows(AckedKeys(o, "TL", {1, 2, 3})));
        ExpectIndexesAgree(kDb2, "TL");
    };
    return s;
}

// STOP DATABASE with rows of the static SA committed since its last save
// (and one of LG in the log). A refused STOP leaves the process running,
// and STOP is asked again without a fault: once a STOP ended the process,
// SA holds its rows.
Scenario StopDatabase() {
    Scenario s;
    s.name = "STOP DATABASE";
    s.prepare = [] { MakeBase(kMemory); };
    s.before = [] {
        CommitNoted(1, "LG", 2);
        if (Commit(1, "SA", {2, 3})) SideNote("ack SA 2");
    };
    s.change = [] { return Send(1, ReqBare(DBCMD_StopDatabase)); };
    s.after = [](bool) {
        // (Only after a refusal.) It ends the process with status 1.
        const Reply r = Send(1, ReqBare(DBCMD_StopDatabase));
        ADD_FAILURE() << "STOP asked again did not end the process: " << r.message;
    };
    s.check = [](const Outcome& o) {
        CheckLG(o);
        const std::vector<std::string> sa = CommittedRows(kDb, "SA");
        const bool saved = sa == KeyRows({1, 2, 3});
        if (o.state != State::kUnknown) {
            EXPECT_TRUE(saved) << "SA lost rows a STOP should have saved";
        }
        EXPECT_TRUE(saved || sa == KeyRows({1})) << sa.size() << " rows";
        ExpectIndexesAgree(kDb, "SA");
    };
    s.ends_process = true;
    return s;
}

// ---- running a case ---------------------------------------------------------------------

std::string DataRoot(const TempRoot& root) { return root.path() + "/" + kSys + ".dat"; }

struct RunResult {
    ChildResult child;
    Outcome outcome;
    long count = -1;
    std::vector<std::string> ops;
};

// Runs the scenario with the plan in a fresh root holding a copy of the
// starting files. With unchanged, a refusal of the save or removal that
// comes first must leave every file as it was (the fault lay before the
// save's commit point).
RunResult RunCase(const Scenario& s, const FaultPlan& plan, const std::string& from, const TempRoot& root,
                  bool unchanged = false) {
    RunResult r;
    std::error_code ec;
    std::filesystem::copy(from + "/" + kSys + ".dat", DataRoot(root),
                          std::filesystem::copy_options::recursive, ec);
    EXPECT_FALSE(ec) << ec.message();
    const std::string side = root.path() + "/side";
    const std::string data = DataRoot(root);
    r.child = RunEngineChild([&] {
        PLAT_SetFsHook(SkipSyncs);
        g_fault_side = side;
        g_fault_plan = plan;
        g_cut_scope = data;
        ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
        ASSERT_TRUE(Connect(1, kDb).ok());
        s.before();
        if (::testing::Test::HasFailure()) return;
        const std::map<std::string, std::string> files = Snapshot(data);
        FaultArm(g_fault_plan);
        const Reply reply = s.change();
        SideNote(reply.ok() ? "done" : "refused");
        FaultDisarm();
        // A change refused because a definition file could not be written
        // has saved what it needed first (files that fit the old definition
        // too); any other refusal is one of the save or removal that comes
        // first, and says why.
        if (!reply.ok() && reply.message.find("Database file could not be generated") == std::string::npos) {
            EXPECT_NE(reply.message.find("\n  ("), std::string::npos) << reply.message;
            // Before the save's commit point nothing changed (after it, the
            // save is finished now or by whoever finds its commit file).
            if (unchanged) {
                EXPECT_TRUE(Snapshot(data) == files)
                    << "files changed by a refused change: " << reply.message;
            }
        }
        s.after(reply.ok());
        EndChildNow();  // as a kill: nothing saved on the way out
    });
    for (const std::string& l : SideLines(side)) {
        if (l == "done") r.outcome.state = State::kDone;
        if (l == "refused") r.outcome.state = State::kRefused;
        if (l.compare(0, 4, "ack ") == 0) r.outcome.acked.insert(l.substr(4));
    }
    // A STOP that succeeded ends the process before it can say so.
    if (s.ends_process && r.child.status == 1 && r.outcome.state == State::kUnknown)
        r.outcome.state = State::kDone;
    r.count = SideCount(SideLines(side), &r.ops);
    // (A process that the change ended counted no more than its operations.)
    if (r.count < 0) r.count = long(r.ops.size());
    return r;
}

void VerifyRestart(const Scenario& s, const Outcome& o) {
    ChildResult cr = RunEngineChild([&] {
        PLAT_SetFsHook(SkipSyncs);
        ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
        ASSERT_TRUE(Connect(1, kDb).ok());
        s.check(o);
        for (const char* t : {"LG", "SA"}) ExpectIndexesAgree(kDb, t);
        // The database takes changes again.
        EXPECT_TRUE(Commit(1, "LG", {99}));
    });
    ASSERT_EQ(cr.status, 0) << cr.output;
    EXPECT_EQ(CountOf(cr.output, "Warning: Data-file"), 0) << cr.output;
    EXPECT_EQ(CountOf(cr.output, "Warning: Index-file"), 0) << cr.output;
}

void RunMatrix(const Scenario& s, int kind) {
    TempRoot prepared;
    {
        ChildResult prep = RunEngineChild([&] {
            PLAT_SetFsHook(SkipSyncs);
            s.prepare();
        });
        ASSERT_EQ(prep.status, 0) << prep.output;
    }
    long count = 0;
    std::vector<std::string> ops;
    {
        TempRoot root;
        RunResult counting = RunCase(s, FaultPlan{}, prepared.path(), root);
        ASSERT_EQ(counting.child.status, s.ends_process ? 1 : 0) << counting.child.output;
        ASSERT_EQ(counting.outcome.state, State::kDone) << counting.child.output;
        ASSERT_GT(counting.count, 0) << "no file operation in the change";
        count = counting.count;
        ops = counting.ops;
        if (kind == kNoFault) {
            VerifyRestart(s, counting.outcome);
            return;
        }
    }
    // A save step's commit point: its commit file renamed into place and
    // the directory synced. A change without one commits by its first
    // operation (a removal or a rename).
    long commit_at = 1;
    for (size_t i = 0; i + 1 < ops.size(); i++)
        if (ops[i].rfind("rename save.commit.tmp", 0) == 0) commit_at = long(i) + 2;
    const FaultKind& k = kFaultKinds[kind];
    // After the last operation only a power cut has anything to undo (and
    // only where the change returns).
    const long last = k.action == Fault::kCut && !s.ends_process ? count + 1 : count;
    for (long at = 1; at <= last; at++) {
        const FaultPlan plan = PlanOf(k, at);
        SCOPED_TRACE(FaultCaseName(s.name, k, at, ops));
        TempRoot root;
        RunResult r = RunCase(s, plan, prepared.path(), root, k.action == Fault::kFail && at <= commit_at);
        if (k.action == Fault::kFail) {
            // A failure before the commit point refuses the change, one
            // after it does not; the process goes on either way (a refused
            // STOP is asked again, which ends it).
            EXPECT_NE(r.outcome.state, State::kUnknown) << r.child.output;
            EXPECT_EQ(r.child.status, s.ends_process ? 1 : 0) << r.child.output;
        } else {
            EXPECT_EQ(r.child.status, 128 + SIGKILL) << r.child.output;
        }
        VerifyRestart(s, r.outcome);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

struct Cell {
    Scenario (*scenario)();
    int kind;
};

std::vector<Cell> Cells(Scenario (*scenario)()) {
    std::vector<Cell> out{{scenario, kNoFault}};
    for (int k = 0; k < int(std::size(kFaultKinds)); k++) out.push_back({scenario, k});
    return out;
}

std::string CellName(const ::testing::TestParamInfo<Cell>& info) {
    return info.param.kind == kNoFault ? "NoFault" : kFaultKinds[info.param.kind].tag;
}

void PrintTo(const Cell& c, std::ostream* os) {
    *os << c.scenario().name << ", " << (c.kind == kNoFault ? "no fault" : kFaultKinds[c.kind].name);
}

// Each scenario with each kind of fault is a test case of its own.
class DefinitionChange : public ::testing::TestWithParam<Cell> {};

TEST_P(DefinitionChange, RefusedOrDoneNeverAMix) { RunMatrix(GetParam().scenario(), GetParam().kind); }

INSTANTIATE_TEST_SUITE_P(SetSecureFromMemory, DefinitionChange,
                         ::testing::ValuesIn(Cells(SetSecureFromMemory)), CellName);
INSTANTIATE_TEST_SUITE_P(SetStaticFromMemory, DefinitionChange,
                         ::testing::ValuesIn(Cells(SetStaticFromMemory)), CellName);
INSTANTIATE_TEST_SUITE_P(SetSecureFromStatic, DefinitionChange,
                         ::testing::ValuesIn(Cells(SetSecureFromStatic)), CellName);
INSTANTIATE_TEST_SUITE_P(SetStaticFromSecure, DefinitionChange,
                         ::testing::ValuesIn(Cells(SetStaticFromSecure)), CellName);
INSTANTIATE_TEST_SUITE_P(DropTable, DefinitionChange, ::testing::ValuesIn(Cells(DropTable)), CellName);
INSTANTIATE_TEST_SUITE_P(DropIndex, DefinitionChange, ::testing::ValuesIn(Cells(DropIndex)), CellName);
INSTANTIATE_TEST_SUITE_P(DropDatabase, DefinitionChange, ::testing::ValuesIn(Cells(DropDatabase)), CellName);
INSTANTIATE_TEST_SUITE_P(StopDatabase, DefinitionChange, ::testing::ValuesIn(Cells(StopDatabase)), CellName);

}  // namespace

// What the change was first found by: a memory table of 2,000 committed rows
// made secure while a file-size limit keeps its data file from being
// written. The change is refused with the reason; the row committed after
// it is no secure table's, and after a kill the table is what it was (a
// memory table, empty), never a secure table holding one row.
TEST(DefinitionChangeLimit, SetTableSecureUnderAFileSizeLimitIsRefused) {
    TempRoot root;
    ChildResult run = RunEngineChild([] {
        PLAT_SetFsHook(SkipSyncs);
        ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
        ASSERT_TRUE(CreateDatabase(1, kDb).ok());
        Ok(Send(1, ReqCreateTable("TA", kKV)), "TA");
        ASSERT_TRUE(Commit(1, "TA", Range(1, 2000)));
        struct rlimit old;
        getrlimit(RLIMIT_FSIZE, &old);
        struct rlimit lim = old;
        lim.rlim_cur = 4096;  // the data file needs 16,006 bytes
        setrlimit(RLIMIT_FSIZE, &lim);
        const std::string def = ReadFile(DefPath(kDb));
        EXPECT_EQ(Send(1, ReqSetTable("TA", true)).message,
                  "(SET TABLE SECURE) Could not save table 'TA'\n  (File too large)");
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_EQ(KindOf(kDb, "TA"), kMemory);
        EXPECT_EQ(ReadFile(DefPath(kDb)), def);
        EXPECT_FALSE(FileExists(DbFilePath(kDb, "TA.dat")));
        EXPECT_TRUE(Commit(1, "TA", {2001}));
    });
    ASSERT_EQ(run.status, 0) << run.output;
    ChildResult restart = RunEngineChild([] {
        PLAT_SetFsHook(SkipSyncs);
        ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
        ASSERT_TRUE(Connect(1, kDb).ok());
        EXPECT_EQ(KindOf(kDb, "TA"), kMemory);
        EXPECT_TRUE(CommittedRows(kDb, "TA").empty());
    });
    ASSERT_EQ(restart.status, 0) << restart.output;
}
