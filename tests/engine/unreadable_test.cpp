// Only "does not exist" is absence. A database whose files the process
// cannot examine, open, read or list (EACCES, EIO, ESTALE, through the file
// layer's hook) is refused, at CONNECT, at SET DATABASE and at start-up,
// with the reason that actually happened; nothing of it counts as missing,
// no table loads empty, and its files stay byte for byte as they were
// through the saves and the exit that follow. (Where a failed status call
// is followed by an open that reads the file all the same, the definition
// file's, the database may open: then whole.) Access back, every row is
// there.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/testutil.h"
#include "engine/support/engine_child.h"
#include "engine/support/faults.h"

using namespace tarvel_test;

namespace {

constexpr const char* kSys = "AF";
constexpr const char* kDb = "ADB";

// Every file below a directory, by path relative to it, with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file())
            out[it->path().lexically_relative(dir).string()] = ReadFile(it->path().string());
    }
    return out;
}

// ADB's files alone: its definition file and its directory.
std::map<std::string, std::string> AdbFiles(const std::string& root) {
    std::map<std::string, std::string> files = Snapshot(root + "/" + kSys + ".dat/" + kDb);
    files["ADB.def"] = ReadFile(root + "/" + kSys + ".dat/" + kDb + ".def");
    return files;
}

std::string InsertKV(int32_t k) {
    return Request(DBCMD_Insert).Name("LG").Tok(DBTK_VALUES).Int(k).Int(k).End();
}

// ADB: LG (KK, VV) secure with an index on VV; rows 1 and 2 saved in its
// data and index files, row 3 acknowledged in redo.log alone.
void MakeAdb() {
    PLAT_SetFsHook(SkipSyncs);
    ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
    ASSERT_TRUE(CreateDatabase(1, kDb).ok());
    ASSERT_TRUE(Send(1, ReqCreateTable("LG", {{"KK", DBTK_INTEGER}, {"VV", DBTK_INTEGER}})).ok());
    ASSERT_TRUE(Send(1, ReqCreateIndex("LGV", "LG", {"VV"})).ok());
    ASSERT_TRUE(Send(1, ReqSetTable("LG", true)).ok());
    for (int32_t k = 1; k <= 3; k++) {
        if (k == 3) {
            ASSERT_TRUE(Send(1, ReqBare(DBCMD_SaveDatabase)).ok());
        }
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
        ASSERT_TRUE(Send(1, InsertKV(k)).ok());
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
    }
    EndChildNow();  // no exit save: row 3 stays in the log
}

// The operation the hook fails, on the path that ends so, with err.
struct Failing {
    PlatFsOp op = PLAT_OP_STAT;
    std::string path_end;
    int err = 0;
    int hits = 0;
};
Failing g_failing;

int FailIt(PlatFsOp op, const char* path, const char*, size_t*) {
    const std::string p = path != nullptr ? path : "";
    const std::string& end = g_failing.path_end;
    if (op == g_failing.op && p.size() >= end.size() &&
        p.compare(p.size() - end.size(), end.size(), end) == 0) {
        g_failing.hits++;
        return g_failing.err;
    }
    return op == PLAT_OP_FSYNC ? PLAT_FAULT_SKIP : 0;
}

enum Entry { kConnect, kSetDatabase, kStartup };

struct Case {
    PlatFsOp op;
    const char* path_end;
    bool commit_file;  // a (finished, empty) commit file lies in the directory
    bool startup_only;
};

// Every status call, open, read and listing of ADB's files and of the data
// root that opening ADB makes.
const Case kCases[] = {
    {PLAT_OP_STAT, "/AF.dat", false, true},       {PLAT_OP_LIST, "/AF.dat", false, true},
    {PLAT_OP_STAT, "/ADB.def", false, false},     {PLAT_OP_OPEN, "/ADB.def", false, false},
    {PLAT_OP_READ, "/ADB.def", false, false},     {PLAT_OP_OPEN, "/ADB.lock", false, false},
    {PLAT_OP_STAT, "/ADB", false, false},         {PLAT_OP_LIST, "/ADB", false, false},
    {PLAT_OP_STAT, "/save.commit", false, false}, {PLAT_OP_OPEN, "/save.commit", true, false},
    {PLAT_OP_READ, "/save.commit", true, false},  {PLAT_OP_STAT, "/redo.log", false, false},
    {PLAT_OP_OPEN, "/redo.log", false, false},    {PLAT_OP_READ, "/redo.log", false, false},
    {PLAT_OP_STAT, "/LG.dat", false, false},      {PLAT_OP_OPEN, "/LG.dat", false, false},
    {PLAT_OP_READ, "/LG.dat", false, false},      {PLAT_OP_STAT, "/LG.idx", false, false},
    {PLAT_OP_OPEN, "/LG.idx", false, false},      {PLAT_OP_READ, "/LG.idx", false, false},
};

const char kCommitFile[] = "TARVEL1 SAVE\nend\n";
const std::vector<std::string> kAllRows = {"1|1", "2|2", "3|3"};

class Unreadable : public ::testing::TestWithParam<std::tuple<Entry, int>> {};

TEST_P(Unreadable, IsRefusedWithItsReasonAndNothingIsSavedOverIt) {
    const Entry entry = std::get<0>(GetParam());
    const int err = std::get<1>(GetParam());
    const std::string reason = std::string("  (") + strerror(err) + ")";
    TempRoot prepared;
    {
        ChildResult made = RunEngineChild([] { MakeAdb(); });
        ASSERT_EQ(made.status, 0) << made.output;
    }
    const std::string from = prepared.path() + "/" + kSys + ".dat";
    ASSERT_TRUE(FileExists(from + "/" + kDb + "/redo.log"));

    std::vector<std::string> opened;  // the cases in which the database opened whole
    for (const Case& c : kCases) {
        if (c.startup_only && entry != kStartup) continue;
        SCOPED_TRACE(std::string(FaultOpName(c.op)) + " " + c.path_end);
        TempRoot root;
        const std::string data = root.path() + "/" + kSys + ".dat";
        // Copies the prepared files into the data root (replacing what is there).
        auto restore = [&] {
            std::filesystem::copy(
                from, data,
                std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
            if (c.commit_file) WriteFile(data + "/" + kDb + "/save.commit", kCommitFile);
        };
        restore();
        const std::map<std::string, std::string> before = AdbFiles(root.path());
        g_failing = Failing{c.op, c.path_end, err, 0};

        ChildResult cr = RunInChild([&] {
            PLAT_SetFsHook(SkipSyncs);
            if (entry == kStartup) {
                PLAT_SetFsHook(FailIt);
                Tarvel1_Init(kSys, "");  // ends the process unless it read everything
                PLAT_SetFsHook(SkipSyncs);
                EXPECT_GT(g_failing.hits, 0) << "the operation was never made";
                ASSERT_TRUE(Connect(2, kDb).ok());
                EXPECT_EQ(CommittedRows(kDb, "LG"), kAllRows);
                std::fputs("OPENED\n", stdout);
                EndChildNow();
            }
            ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
            // The start replayed and saved ADB: it is put back as prepared.
            if (entry == kSetDatabase) {
                ASSERT_TRUE(CreateDatabase(1, "OTH").ok());
                ASSERT_TRUE(Send(1, ReqCreateTable("OT", {{"KK", DBTK_INTEGER}})).ok());
                ASSERT_TRUE(Send(1, ReqSetTable("OT")).ok());
            }
            restore();
            PLAT_SetFsHook(FailIt);
            const Reply r = entry == kConnect ? Connect(2, kDb) : Send(1, ReqSetDatabase(kDb));
            PLAT_SetFsHook(SkipSyncs);
            EXPECT_GT(g_failing.hits, 0) << "the operation was never made";
            if (r.ok()) {
                EXPECT_EQ(CommittedRows(kDb, "LG"), kAllRows);
                std::fputs("OPENED\n", stdout);
                EndChildNow();
            }
            const std::string tag = entry == kConnect ? "(CONNECT) " : "(SET DATABASE) ";
            EXPECT_EQ(r.message.compare(0, tag.size(), tag), 0) << r.message;
            EXPECT_TRUE(r.message.size() > reason.size() &&
                        r.message.compare(r.message.size() - reason.size(), reason.size(), reason) == 0)
                << r.message;
            // Access is back: a later save (of the connection's own database)
            // and the exit save leave ADB's files alone.
            if (entry == kSetDatabase) {
                EXPECT_TRUE(Send(1, ReqBare(DBCMD_SaveDatabase)).ok());
            }
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        });
        EXPECT_EQ(CountOf(cr.output, "(No such file or directory)"), 0) << cr.output;
        if (CountOf(cr.output, "OPENED\n") > 0) {
            EXPECT_EQ(cr.status, 0) << cr.output;
            opened.push_back(std::string(FaultOpName(c.op)) + " " + c.path_end);
        } else {
            // Refused: the start ended with 1, CONNECT and SET DATABASE answered
            // the refusal; either way with the reason, and nothing was written.
            EXPECT_EQ(cr.status, entry == kStartup ? 1 : 0) << cr.output;
            EXPECT_GT(CountOf(cr.output, reason + "\n"), 0) << cr.output;
            EXPECT_EQ(AdbFiles(root.path()), before) << "ADB's files changed";
        }

        // Access back, a start finds every acknowledged row.
        ChildResult after = RunEngineChild([] {
            PLAT_SetFsHook(SkipSyncs);
            ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
            ASSERT_TRUE(Connect(3, kDb).ok());
            EXPECT_EQ(CommittedRows(kDb, "LG"), kAllRows);
        });
        EXPECT_EQ(after.status, 0) << after.output;
        if (HasFailure()) return;
    }
    // Only the definition file, which is opened and read whatever its status
    // call said, may let the database open; and a start-up that cannot lock
    // a database leaves it alone, log and all, for the CONNECT that opens it.
    for (const std::string& o : opened)
        EXPECT_TRUE(o == "stat /ADB.def" || (entry == kStartup && o == "open /ADB.lock")) << o;
}

// A save whose status calls fail (the log it removes, the temporary it
// renames, the commit file, the directory) either does its work all the
// same or refuses with the reason; never does it take a file for gone that
// it could not see: after a restart every acknowledged row is there once.
// So does the save a definition change makes first (a log must not outlive
// the definition it was written against).
TEST(UnreadableSave, NeverTakesAFileItCannotSeeForGone) {
    const struct {
        const char* path_end;
        std::string request;
        std::string refusal;  // the reply's text before the reason
    } cases[] = {
        {"/redo.log", ReqBare(DBCMD_SaveDatabase), "(SAVE DATABASE) Could not save database 'ADB'\n"},
        {"/LG.dat.tmp", ReqBare(DBCMD_SaveDatabase), "(SAVE DATABASE) Could not save database 'ADB'\n"},
        {"/save.commit", ReqBare(DBCMD_SaveDatabase), "(SAVE DATABASE) Could not save database 'ADB'\n"},
        {"/ADB", ReqBare(DBCMD_SaveDatabase), "(SAVE DATABASE) Could not save database 'ADB'\n"},
        {"/redo.log", ReqDropTable("LG"),
         "(DROP TABLE) Database could not be saved before the change (redo-log kept)\n"},
    };
    for (const auto& c : cases) {
        for (int err : {EACCES, EIO, ESTALE}) {
            const std::string reason = std::string("  (") + strerror(err) + ")";
            const char* path_end = c.path_end;
            SCOPED_TRACE(std::string(path_end) + " " + c.refusal + reason);
            TempRoot root;
            ChildResult made = RunEngineChild([] { MakeAdb(); });
            ASSERT_EQ(made.status, 0) << made.output;
            g_failing = Failing{PLAT_OP_STAT, path_end, err, 0};
            ChildResult cr = RunEngineChild([&] {
                PLAT_SetFsHook(SkipSyncs);
                ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
                ASSERT_TRUE(Connect(1, kDb).ok());
                ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
                ASSERT_TRUE(Send(1, InsertKV(4)).ok());
                ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());  // in the log alone
                PLAT_SetFsHook(FailIt);
                const Reply r = Send(1, c.request);
                PLAT_SetFsHook(SkipSyncs);
                EXPECT_GT(g_failing.hits, 0);
                if (!r.ok()) {
                    EXPECT_EQ(r.message, c.refusal + reason);
                }
                if (r.ok()) std::fputs("DONE\n", stdout);
            });
            EXPECT_EQ(cr.status, 0) << cr.output;
            const bool dropped = CountOf(cr.output, "DONE\n") > 0 && c.request == ReqDropTable("LG");
            ChildResult after = RunEngineChild([dropped] {
                PLAT_SetFsHook(SkipSyncs);
                ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
                ASSERT_TRUE(Connect(3, kDb).ok());
                if (dropped) return;
                EXPECT_EQ(CommittedRows(kDb, "LG"), (std::vector<std::string>{"1|1", "2|2", "3|3", "4|4"}));
            });
            EXPECT_EQ(after.status, 0) << after.output;
            if (HasFailure()) return;
        }
    }
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Entry, int>>& info) {
    static const char* const kEntries[] = {"Connect", "SetDatabase", "Startup"};
    const int err = std::get<1>(info.param);
    return std::string(kEntries[std::get<0>(info.param)]) + (err == EACCES ? "EACCES"
                                                             : err == EIO  ? "EIO"
                                                                           : "ESTALE");
}

INSTANTIATE_TEST_SUITE_P(Files, Unreadable,
                         ::testing::Combine(::testing::Values(kConnect, kSetDatabase, kStartup),
                                            ::testing::Values(EACCES, EIO, ESTALE)),
                         CaseName);

}  // namespace
