// One process owns a database. Each case runs engines in processes of their
// own, side by side, stepping them in turn: a second process is refused at
// CONNECT, CREATE and DROP DATABASE and leaves the first one's log alone at
// its start; once the first has ended, however it ended, the next connects
// at once and finds everything the first acknowledged; two databases of one
// data root are used side by side; a child made by fork() owns nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/engine_child.h"
#include "engine/support/engine_fixture.h"
#include "engine/support/faults.h"
#include "engine/support/requests.h"

using namespace tarvel_test;

namespace {

constexpr const char* kSys = "X";

// An engine process of its own that runs its steps one at a time, each when
// the test asks for it, so that several processes can interleave.
class Proc {
   public:
    explicit Proc(std::vector<std::function<void()>> steps) : steps_(std::move(steps)) {
        out_ = std::string(std::getenv("TARVEL_PATH")) + "/proc" + std::to_string(++count_) + ".out";
        int cmd[2], ack[2];
        if (pipe(cmd) != 0 || pipe(ack) != 0) return;
        std::fflush(stdout);
        std::fflush(stderr);
        pid_ = fork();
        if (pid_ == 0) {
            // Another process's pipe ends stay with the test alone, or that
            // process would never see its end of input.
            for (int fd : parent_ends_) close(fd);
            close(cmd[1]);
            close(ack[0]);
            const int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            // Lives until the test closes its end of the pipe (or kills it).
            char c = 0;
            for (size_t i = 0; read(cmd[0], &c, 1) == 1; i++) {
                if (i < steps_.size()) steps_[i]();
                std::fflush(stdout);
                std::fflush(stderr);
                (void)!write(ack[1], &c, 1);
            }
            EndChildNow();
        }
        close(cmd[0]);
        close(ack[1]);
        cmd_ = cmd[1];
        ack_ = ack[0];
        parent_ends_.push_back(cmd_);
        parent_ends_.push_back(ack_);
    }
    ~Proc() {
        if (pid_ > 0) Kill();
    }
    Proc(const Proc&) = delete;
    Proc& operator=(const Proc&) = delete;

    // Runs the next step and waits for it (or for the process to end in it).
    void Step() {
        next_++;
        char c = 's';
        (void)!write(cmd_, &c, 1);
        (void)!read(ack_, &c, 1);
    }
    // Runs the remaining steps; the process then ends. Its status and output.
    ChildResult Finish() {
        while (next_ < steps_.size()) Step();
        return Wait();
    }
    ChildResult Kill() {
        kill(pid_, SIGKILL);
        return Wait();
    }
    std::string Output() const { return ReadFile(out_); }

   private:
    ChildResult Wait() {
        close(cmd_);
        close(ack_);
        std::erase(parent_ends_, cmd_);
        std::erase(parent_ends_, ack_);
        ChildResult r;
        int st = 0;
        if (pid_ > 0 && waitpid(pid_, &st, 0) == pid_)
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid_ = -1;
        r.output = Output();
        return r;
    }

    std::vector<std::function<void()>> steps_;
    size_t next_ = 0;
    pid_t pid_ = -1;
    int cmd_ = -1, ack_ = -1;
    std::string out_;
    static inline int count_ = 0;
    static inline std::vector<int> parent_ends_;
};

// Ends a process through exit(), so the engine's exit save runs.
[[noreturn]] void ExitSaving() { std::exit(::testing::Test::HasFailure() ? 1 : 0); }

void ExpectOk(const Reply& r) { EXPECT_TRUE(r.ok() || r.status == DBRS_Count) << r.message; }

// Starts the engine on the data root; syncs need not wait for the disk here.
void Start() {
    PLAT_SetFsHook(SkipSyncs);
    ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
}

// One committed insert into the secure table TA (ID INTEGER).
void Commit(int conn, int32_t id) {
    ExpectOk(Send(conn, ReqBare(DBCMD_Begin)));
    ExpectOk(Send(conn, Request(DBCMD_Insert).Name("TA").Tok(DBTK_VALUES).Int(id).End()));
    ExpectOk(Send(conn, ReqBare(DBCMD_End)));
}

// The database with the secure table TA, saved empty.
void MakeDatabase(const char* db = "T1") {
    ChildResult made = RunEngineChild([db] {
        Start();
        ExpectOk(CreateDatabase(1, db));
        ExpectOk(Send(1, ReqCreateTable("TA", {{"ID", DBTK_INTEGER}})));
        ExpectOk(Send(1, ReqSetTable("TA", true)));
    });
    ASSERT_EQ(made.status, 0) << made.output;
}

std::string Ids(const char* db) {
    std::string out;
    for (const std::string& r : CommittedRows(db, "TA")) out += r + " ";
    return out;
}

// A new process finds exactly these rows of TA in the database.
void ExpectRows(const char* db, const std::string& ids) {
    ChildResult after = RunEngineChild([&] {
        Start();
        ExpectOk(Connect(1, db));
        EXPECT_EQ(Ids(db), ids);
    });
    EXPECT_EQ(after.status, 0) << after.output;
}

}  // namespace

// While one process has T1 open, another leaves its log alone at start and
// is refused at CONNECT and SET DATABASE; once the first is killed, the
// next process connects at once and finds every acknowledged END. The
// second process's own exit saves nothing of T1.
TEST(OneOwner, SecondProcessIsRefusedUntilTheFirstEnds) {
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeDatabase());
    const std::string log = root.path() + "/X.dat/T1/redo.log";
    Proc first({[] {
        Start();
        ExpectOk(Connect(1, "T1"));
        Commit(1, 1);
        Commit(1, 2);
    }});
    first.Step();
    const std::string held_log = ReadFile(log);
    ASSERT_FALSE(held_log.empty());

    ChildResult second = RunEngineChild([] {
        Start();
        Reply r = Connect(1, "T1");
        EXPECT_EQ(r.message, "(CONNECT) Database 'T1' is in use by another process");
        ExpectOk(Connect(2, ""));
        r = Send(2, ReqSetDatabase("T1"));
        EXPECT_EQ(r.message, "(SET DATABASE) Database 'T1' is in use by another process");
        EXPECT_EQ(DB_ConnCount, 1);
        ExitSaving();
    });
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(CountOf(second.output,
                      "(TARVEL1) Warning: Database 'T1' is in use by another process; its "
                      "redo-log is left alone\n"),
              1)
        << second.output;
    EXPECT_EQ(ReadFile(log), held_log) << "the second process touched the first one's log";

    ChildResult killed = first.Kill();
    EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.output;
    ExpectRows("T1", "1 2 ");
}

// A process that started while another had T1 open opens it itself once
// the other has ended: it reads the definition the other changed, and
// replays the log the other left, before it loads a row.
TEST(OneOwner, ALaterConnectOpensWhatTheOwnerLeft) {
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeDatabase());
    Proc first({[] {
                    Start();
                    ExpectOk(Connect(1, "T1"));
                    Commit(1, 1);
                },
                [] {
                    // A new table, and a commit the log alone holds.
                    ExpectOk(Send(1, ReqCreateTable("TN", {{"ID", DBTK_INTEGER}})));
                    Commit(1, 2);
                }});
    Proc second(
        {[] { Start(); },
         [] { EXPECT_EQ(Connect(1, "T1").message, "(CONNECT) Database 'T1' is in use by another process"); },
         [] {
             ExpectOk(Connect(1, "T1"));
             EXPECT_EQ(Ids("T1"), "1 2 ");
             ExpectOk(Send(1, ReqBare(DBCMD_Begin)));
             ExpectOk(Send(1, Request(DBCMD_Insert).Name("TN").Tok(DBTK_VALUES).Int(5).End()));
             ExpectOk(Send(1, ReqBare(DBCMD_End)));
             Commit(1, 3);
         }});
    first.Step();
    second.Step();  // starts while T1 is held
    first.Step();
    second.Step();
    EXPECT_EQ(first.Kill().status, 128 + SIGKILL);
    second.Step();
    ChildResult done = second.Finish();
    EXPECT_EQ(done.status, 0) << done.output;
    ExpectRows("T1", "1 2 3 ");
}

// A start-up that found no log to replay gives the database up at once and
// keeps the catalogue the definition file gave: another process opens it
// and changes it meanwhile, and a later CONNECT of the first reads what the
// other left.
TEST(OneOwner, AStartUpWithoutALogLeavesTheDatabaseFree) {
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeDatabase());
    Proc first({[] {
                    Start();
                    EXPECT_EQ(DBLOCK_Holds("T1"), 0);
                    TABLE* t = FindTable(DB_Get(DB_Find("T1")), "TA");
                    ASSERT_NE(t, nullptr);
                    EXPECT_EQ(t->loaded, '0');
                    EXPECT_EQ(t->secure, '1');
                },
                [] {
                    ExpectOk(Connect(1, "T1"));
                    EXPECT_EQ(Ids("T1"), "1 ");
                    EXPECT_NE(FindTable(DB_Get(DB_Find("T1")), "TN"), nullptr);
                    ExitSaving();
                }});
    first.Step();
    ChildResult second = RunEngineChild([] {
        Start();
        ExpectOk(Connect(1, "T1"));
        ExpectOk(Send(1, ReqCreateTable("TN", {{"ID", DBTK_INTEGER}})));
        Commit(1, 1);
        ExitSaving();
    });
    EXPECT_EQ(second.status, 0) << second.output;
    ChildResult done = first.Finish();
    EXPECT_EQ(done.status, 0) << done.output;
}

// A database another process dropped since this one started is not found,
// and leaves no lock file behind.
TEST(OneOwner, ADatabaseAnotherProcessDroppedIsNotFound) {
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeDatabase());
    Proc knows({[] { Start(); },
                [] {
                    EXPECT_EQ(Connect(1, "T1").message, "(CONNECT) Database 'T1' not found!");
                    EXPECT_EQ(DB_Find("T1"), -1);
                }});
    knows.Step();
    ChildResult dropped = RunEngineChild([] {
        Start();
        ExpectOk(Connect(1, "T1"));
        ExpectOk(Send(1, ReqDropDatabase()));
    });
    EXPECT_EQ(dropped.status, 0) << dropped.output;
    knows.Step();
    EXPECT_EQ(knows.Finish().status, 0);
    EXPECT_FALSE(FileExists(root.path() + "/X.dat/T1.lock"));
}

// CREATE DATABASE of a name another process holds is refused; once that
// process has ended, the database it made is not made over. A start that
// would create a database another process holds leaves it alone.
TEST(OneOwner, CreateDatabaseOfAnotherProcesssDatabase) {
    TempRoot root;
    Proc other({[] { Start(); }, [] { ExpectOk(CreateDatabase(1, "T2")); }});
    Proc late(
        {[] { Start(); },
         [] {
             EXPECT_EQ(CreateDatabase(1, "T2").message,
                       "(CREATE DATABASE) Database 'T2' is in use by another process");
         },
         [] { EXPECT_EQ(CreateDatabase(1, "T2").message, "(CREATE DATABASE) Database 'T2' exists!"); }});
    other.Step();
    late.Step();  // starts knowing no T2
    other.Step();
    late.Step();
    EXPECT_EQ(other.Finish().status, 0);
    ChildResult l = late.Finish();
    EXPECT_EQ(l.status, 0) << l.output;
    EXPECT_TRUE(FileExists(root.path() + "/X.dat/T2.def"));

    Proc maker({[] { EXPECT_EQ(Tarvel1_Init(kSys, "T4"), 1); }});
    maker.Step();
    ChildResult refused = RunEngineChild([] { EXPECT_EQ(Tarvel1_Init(kSys, "T4"), 0); });
    EXPECT_EQ(refused.status, 0) << refused.output;
    EXPECT_EQ(CountOf(refused.output, "(TARVEL1) Warning: Database 'T4' is in use by another process"), 1)
        << refused.output;
    EXPECT_EQ(maker.Finish().status, 0);
}

// Two processes use two databases of one data root side by side, each
// saving and logging its own.
TEST(OneOwner, TwoDatabasesOfOneRootSideBySide) {
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeDatabase("T1"));
    ASSERT_NO_FATAL_FAILURE(MakeDatabase("T2"));
    auto worker = [](const char* db, int32_t base) {
        return std::vector<std::function<void()>>{[db, base] {
                                                      Start();
                                                      ExpectOk(Connect(1, db));
                                                      Commit(1, base + 1);
                                                  },
                                                  [base] {
                                                      Commit(1, base + 2);
                                                      ExpectOk(Send(1, ReqBare(DBCMD_SaveDatabase)));
                                                      Commit(1, base + 3);
                                                      ExitSaving();
                                                  }};
    };
    Proc a(worker("T1", 10));
    Proc b(worker("T2", 20));
    a.Step();
    b.Step();
    ChildResult ra = a.Finish();
    ChildResult rb = b.Finish();
    EXPECT_EQ(ra.status, 0) << ra.output;
    EXPECT_EQ(rb.status, 0) << rb.output;
    // (Each start leaves the other's database alone, with the warning.)
    EXPECT_EQ(CountOf(ra.output + rb.output, "(CONNECT)"), 0) << ra.output << rb.output;
    ExpectRows("T1", "11 12 13 ");
    ExpectRows("T2", "21 22 23 ");
}

// A child made by fork() owns none of its parent's databases: it cannot
// drop or reconnect them, its exit saves nothing of them, and its closing
// the descriptors it inherited leaves the parent's lock in place.
TEST(OneOwner, AForkedChildOwnsNothing) {
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeDatabase());
    const std::string dat = root.path() + "/X.dat/T1/TA.dat";
    const std::string lock = root.path() + "/X.dat/T1.lock";
    Proc parent({[] {
                     Start();
                     ExpectOk(Connect(1, "T1"));
                     Commit(1, 1);
                 },
                 [&] {
                     const std::string saved = ReadFile(dat);
                     ChildResult child = RunInChild([] {
                         EXPECT_EQ(Send(1, ReqDropDatabase()).message,
                                   "(DROP DATABASE) Database 'T1' is in use by another process");
                         EXPECT_EQ(Connect(2, "T1").message,
                                   "(CONNECT) Database 'T1' is in use by another process");
                         ExitSaving();
                     });
                     EXPECT_EQ(child.status, 0) << child.output;
                     EXPECT_EQ(ReadFile(dat), saved) << "the child saved its parent's table";
                     // The lock is the kernel's, on the open file: another
                     // descriptor of the lock file, opened and closed here,
                     // neither gets it nor drops it.
                     const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
                     EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), -1);
                     close(fd);
                 },
                 [] {
                     Commit(1, 2);
                     ExpectOk(Send(1, ReqBare(DBCMD_SaveDatabase)));
                 }});
    parent.Step();
    parent.Step();
    ChildResult stranger = RunEngineChild([] {
        Start();
        EXPECT_EQ(Connect(1, "T1").message, "(CONNECT) Database 'T1' is in use by another process");
    });
    EXPECT_EQ(stranger.status, 0) << stranger.output;
    ChildResult p = parent.Finish();
    EXPECT_EQ(p.status, 0) << p.output;
    ExpectRows("T1", "1 2 ");
}

// DROP DATABASE gives the lock up with the database, and the lock file goes
// too; a new database of the name is made at once by anyone.
TEST(OneOwner, DropDatabaseGivesTheLockUp) {
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeDatabase());
    Proc owner({[] {
                    Start();
                    ExpectOk(Connect(1, "T1"));
                },
                [] { ExpectOk(Send(1, ReqDropDatabase())); }});
    owner.Step();
    EXPECT_TRUE(FileExists(root.path() + "/X.dat/T1.lock"));
    owner.Step();
    EXPECT_FALSE(FileExists(root.path() + "/X.dat/T1.lock"));
    EXPECT_FALSE(FileExists(root.path() + "/X.dat/T1.def"));
    ChildResult again = RunEngineChild([] {
        Start();
        ExpectOk(CreateDatabase(1, "T1"));
    });
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(owner.Finish().status, 0);
}
