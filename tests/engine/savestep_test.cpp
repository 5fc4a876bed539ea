// The save step's commit file: a step cut short is finished at start-up, an
// unfinished one is taken back, an unreadable commit file stops the start
// with everything kept, and DROP DATABASE leaves none of these files behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/files/savestep.h"
#include "engine/support/engine_child.h"
#include "engine/support/faults.h"
#include "engine/support/requests.h"

using namespace tarvel_test;

namespace {

void ExpectOk(const Reply& r) { EXPECT_TRUE(r.ok() || r.status == DBRS_Count) << r.message; }

std::string InsertKV(int32_t k, int32_t v) {
    return Request(DBCMD_Insert).Name("LG").Tok(DBTK_VALUES).Int(k).Int(v).End();
}

// One transaction inserting (k, v) into LG, through connection 1.
void Commit(int32_t k, int32_t v) {
    ExpectOk(Send(1, ReqBare(DBCMD_Begin)));
    ExpectOk(Send(1, InsertKV(k, v)));
    ExpectOk(Send(1, ReqBare(DBCMD_End)));
}

// Database SDB with the secure table LG (KK INTEGER, VV INTEGER), a unique
// index on KK, and one committed row (1, 10), in redo.log only; connection 1.
void StartWithLG() {
    PLAT_SetFsHook(SkipSyncs);
    ASSERT_EQ(Tarvel1_Init("SV", ""), 1);
    ASSERT_TRUE(CreateDatabase(1, "SDB").ok());
    ExpectOk(Send(1, ReqCreateTable("LG", {{"KK", DBTK_INTEGER}, {"VV", DBTK_INTEGER}})));
    ExpectOk(Send(1, ReqCreateIndex("LGK", "LG", {"KK"}, true)));
    ExpectOk(Send(1, ReqSetTable("LG", true)));
    Commit(1, 10);
}

// StartWithLG in a child that ends without saving.
void MakeLGWithOneRow() {
    ChildResult made = RunEngineChild([] {
        StartWithLG();
        EndChildNow();
    });
    ASSERT_EQ(made.status, 0) << made.output;
}

std::vector<std::string> RowsAfterStart() {
    if (Tarvel1_Init("SV", "") != 1) return {"<start refused>"};
    if (!Connect(1, "SDB").ok()) return {"<connect refused>"};
    return CommittedRows("SDB", "LG");
}

// A child that starts the engine on the files as they stand finds these rows
// in LG; `also` then runs in the child.
void ExpectRowsAfterRestart(const std::vector<std::string>& rows, const std::function<void()>& also = {}) {
    ChildResult restarted = RunEngineChild([&] {
        EXPECT_EQ(RowsAfterStart(), rows);
        if (also) also();
    });
    EXPECT_EQ(restarted.status, 0) << restarted.output;
}

// Kills the process before the removal of redo.log.
int KillAtLogRemoval(PlatFsOp op, const char* path, const char*, size_t*) {
    if (op == PLAT_OP_FSYNC) return PLAT_FAULT_SKIP;
    const char* leaf = std::strrchr(path, '/');
    if (op == PLAT_OP_UNLINK && leaf != nullptr && std::strcmp(leaf, "/redo.log") == 0)
        return PLAT_FAULT_KILL;
    return 0;
}

}  // namespace

// The save that replaced the data file but was killed before deleting the
// log used to leave both, and the row came back twice.
TEST(SaveStep, KilledBetweenDataFileAndLogDeletionKeepsRowsOnce) {
    TempRoot root;
    ChildResult killed = RunEngineChild([] {
        StartWithLG();
        PLAT_SetFsHook(KillAtLogRemoval);
        Send(1, ReqBare(DBCMD_SaveDatabase));
    });
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
    const std::string dir = root.path() + "/SV.dat/SDB";
    EXPECT_TRUE(FileExists(dir + "/save.commit"));
    EXPECT_TRUE(FileExists(dir + "/redo.log"));
    ExpectRowsAfterRestart({"1|10"}, [&] {
        EXPECT_FALSE(FileExists(dir + "/save.commit"));
        EXPECT_FALSE(FileExists(dir + "/redo.log"));
        EXPECT_FALSE(FileExists(dir + "/LG.dat.tmp"));
    });
}

// Start-up finishes a commit file by hand: the log goes, the listed
// temporaries take their names, the listed files go; temporaries that no
// commit file lists go too, their files untouched.
TEST(SaveStep, StartFinishesACommitFileAndRemovesStrayTemporaries) {
    TempRoot root;
    ChildResult made = RunEngineChild([] {
        StartWithLG();
        ExpectOk(Send(1, ReqBare(DBCMD_SaveDatabase)));
        Commit(2, 20);
        EndChildNow();
    });
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string dir = root.path() + "/SV.dat/SDB";
    const std::string saved = ReadFile(dir + "/LG.dat");
    const std::string log = ReadFile(dir + "/redo.log");
    ASSERT_FALSE(log.empty());

    // An unfinished step: temporaries without a commit file. The old data
    // file and the log stand; the start takes the temporaries away.
    WriteFile(dir + "/LG.dat.tmp", "half");
    WriteFile(dir + "/save.commit.tmp", "TARVEL1 SAVE\nrem");
    WriteFile(dir + "/other.tmp", "x");
    ChildResult first = RunEngineChild([&] {
        PLAT_SetFsHook(SkipSyncs);
        EXPECT_EQ(RowsAfterStart(), (std::vector<std::string>{"1|10", "2|20"}));
        for (const char* leaf : {"LG.dat.tmp", "save.commit.tmp", "other.tmp"})
            EXPECT_FALSE(FileExists(dir + "/" + leaf)) << leaf;
        EndChildNow();
    });
    ASSERT_EQ(first.status, 0) << first.output;

    // A finished step's commit file: the data file of that step holds both
    // rows; the log, now stale, must not be replayed over it.
    const std::string both = ReadFile(dir + "/LG.dat");
    ASSERT_NE(both, saved);
    WriteFile(dir + "/LG.dat", saved);
    WriteFile(dir + "/LG.dat.tmp", both);
    WriteFile(dir + "/redo.log", log);
    WriteFile(dir + "/LG.idx", "stale");
    WriteFile(dir + "/save.commit", "TARVEL1 SAVE\nremove redo.log\nrename LG.dat\nremove LG.idx\nend\n");
    ChildResult second = RunEngineChild([&] {
        PLAT_SetFsHook(SkipSyncs);
        EXPECT_EQ(RowsAfterStart(), (std::vector<std::string>{"1|10", "2|20"}));
        for (const char* leaf : {"save.commit", "redo.log", "LG.dat.tmp", "LG.idx"})
            EXPECT_FALSE(FileExists(dir + "/" + leaf)) << leaf;
        EndChildNow();
    });
    ASSERT_EQ(second.status, 0) << second.output;
}

// What start-up takes for a temporary (to recover, then remove): a name that
// ends in ".tmp" and has more before it.
TEST(SaveStep, TemporariesAreNamesEndingInTheSuffix) {
    for (const char* name : {"LG.dat.tmp", "save.commit.tmp", "other.tmp", "x.tmp"})
        EXPECT_EQ(SAVE_IsTemporary(name), 1) << name;
    for (const char* name : {".tmp", "tmp", "LG.dat", "x.tmpx", "", "save.commit"})
        EXPECT_EQ(SAVE_IsTemporary(name), 0) << name;
}

// A commit file that cannot be read stops the start with a clear message and
// keeps every file as it is; so does one that names what it must not.
TEST(SaveStep, UnreadableCommitFileStopsTheStartAndKeepsEverything) {
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeLGWithOneRow());
    const std::string dir = root.path() + "/SV.dat/SDB";
    const std::string commit = dir + "/save.commit";
    WriteFile(dir + "/LG.dat.tmp", "new rows");
    const std::vector<std::string> bad = {
        "",
        "TARVEL1 SAVE\nremove redo.log\n",                        // cut: no end line
        "TARVEL1 SAVE\nrename LG.dat\nend",                       // last line cut
        "TARVEL1 SAVF\nend\n",                                    // not a commit file
        "TARVEL1 SAVE\ncopy LG.dat\nend\n",                       // unknown operation
        "TARVEL1 SAVE\nremove ../SDB.def\nend\n",                 // outside the directory
        "TARVEL1 SAVE\nremove \nend\n",                           // empty name
        "TARVEL1 SAVE\nrename LG.dat.tmp\nend\n",                 // a temporary
        std::string("TARVEL1 SAVE\nremove LG\0.dat\nend\n", 31),  // a NUL
    };
    const std::string log = ReadFile(dir + "/redo.log");
    const std::string dat = ReadFile(dir + "/LG.dat");
    for (const std::string& text : bad) {
        SCOPED_TRACE(Hex(text));
        WriteFile(commit, text);
        ExpectStartRefused("SV", "(TARVEL1) Commit file '" + commit +
                                     "' cannot be read!\n  (the database's files are kept as they are)\n");
        EXPECT_EQ(ReadFile(commit), text);
        EXPECT_EQ(ReadFile(dir + "/redo.log"), log);
        EXPECT_EQ(ReadFile(dir + "/LG.dat"), dat);
        EXPECT_EQ(ReadFile(dir + "/LG.dat.tmp"), "new rows");
        EXPECT_TRUE(FileExists(root.path() + "/SV.dat/SDB.def"));
    }
}

// A step whose commit point passed but whose renames failed leaves its
// commit file; the next END finishes it before it appends, so the log the
// step deleted never takes the new commit with it.
TEST(SaveStep, UnfinishedStepIsFinishedBeforeTheNextAppend) {
    TempRoot root;
    ChildResult cr = RunEngineChild([] {
        StartWithLG();
        const std::string dir = DbDirPath("SDB");
        // The rename of the data file fails once.
        PLAT_SetFsHook([](PlatFsOp op, const char* path, const char*, size_t*) -> int {
            if (op == PLAT_OP_FSYNC) return PLAT_FAULT_SKIP;
            static bool failed = false;
            if (op == PLAT_OP_RENAME && !failed && std::strstr(path, "LG.dat.tmp") != nullptr) {
                failed = true;
                return EIO;
            }
            return 0;
        });
        EXPECT_EQ(Send(1, ReqBare(DBCMD_SaveDatabase)).message,
                  "(SAVE DATABASE) Could not save database 'SDB'\n  (Input/output error)");
        EXPECT_TRUE(FileExists(dir + "/save.commit"));
        EXPECT_FALSE(FileExists(dir + "/redo.log"));
        Commit(2, 20);
        EXPECT_FALSE(FileExists(dir + "/save.commit"));
        EXPECT_TRUE(FileExists(dir + "/redo.log"));
        EndChildNow();
    });
    ASSERT_EQ(cr.status, 0) << cr.output;
    EXPECT_EQ(CountOf(cr.output, "(REZIVUZA) Warning: Could not save database 'SDB'\n"), 1) << cr.output;
    ExpectRowsAfterRestart({"1|10", "2|20"});
}

// DROP DATABASE removes the commit file and temporaries with the rest; a
// database made again under the name starts empty.
TEST(SaveStep, DropDatabaseRemovesStepFiles) {
    TempRoot root;
    ChildResult cr = RunEngineChild([] {
        StartWithLG();
        const std::string dir = DbDirPath("SDB");
        WriteFile(dir + "/save.commit", "TARVEL1 SAVE\nremove redo.log\nend\n");
        WriteFile(dir + "/LG.dat.tmp", "x");
        ExpectOk(Send(1, ReqDropDatabase()));
        EXPECT_FALSE(FileExists(dir));
        EXPECT_FALSE(FileExists(DefPath("SDB")));
        EXPECT_TRUE(FileExists(DataRootPath()));
        EndChildNow();
    });
    ASSERT_EQ(cr.status, 0) << cr.output;
}

// A file-size limit makes a write fail; the process goes on.
TEST(SaveStep, FileSizeSignalIsIgnoredAfterStart) {
    TempRoot root;
    ChildResult cr = RunEngineChild([] {
        signal(SIGXFSZ, SIG_DFL);
        ASSERT_EQ(Tarvel1_Init("SV", ""), 1);
        struct sigaction now = {};
        sigaction(SIGXFSZ, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_IGN);
    });
    EXPECT_EQ(cr.status, 0) << cr.output;
}

// A termination request that arrives during the replay's save waits for the
// step to end: the process then ends without a further save, and the
// database's files are whole, the log gone.
TEST(SaveStep, StopSignalWaitsForTheReplaysSave) {
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeLGWithOneRow());
    const std::string dir = root.path() + "/SV.dat/SDB";
    ChildResult stopped = RunEngineChild([] {
        PLAT_SetFsHook([](PlatFsOp op, const char*, const char*, size_t*) -> int {
            if (op == PLAT_OP_RENAME) raise(SIGTERM);  // inside the step
            return op == PLAT_OP_FSYNC ? PLAT_FAULT_SKIP : 0;
        });
        Tarvel1_Init("SV", "");
    });
    EXPECT_EQ(stopped.status, 1) << stopped.output;
    EXPECT_EQ(CountOf(stopped.output, "(REZIVUZA) Abnormal termination\n"), 1) << stopped.output;
    for (const char* leaf : {"save.commit", "redo.log", "LG.dat.tmp"})
        EXPECT_FALSE(FileExists(dir + "/" + leaf)) << leaf;
    ExpectRowsAfterRestart({"1|10"});
}

// DROP TABLE removes a table's files only once the definition file no longer
// lists it: a kill just before the new definition file takes its place
// leaves the table with its rows, not listed and empty.
TEST(SaveStep, DropTableKilledBeforeTheDefinitionFileKeepsTheRows) {
    TempRoot root;
    ChildResult killed = RunEngineChild([] {
        StartWithLG();
        ExpectOk(Send(1, ReqBare(DBCMD_SaveDatabase)));
        PLAT_SetFsHook([](PlatFsOp op, const char* path, const char*, size_t*) -> int {
            if (op == PLAT_OP_FSYNC) return PLAT_FAULT_SKIP;
            return op == PLAT_OP_RENAME && std::strstr(path, "SDB.def.tmp") != nullptr ? PLAT_FAULT_KILL : 0;
        });
        Send(1, ReqDropTable("LG"));
    });
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
    ExpectRowsAfterRestart({"1|10"});
}
