// One process owns a database. Each case runs engines in processes of their
// own, side by side, stepping them in turn: a second process is refused at
// CONNECT, SET and CREATE DATABASE once its wait for the lock has run out,
// and leaves the first one's log alone at its start; once the first has
// ended, however it ended, the next connects at once and finds everything
// the first acknowledged; two databases of one data root are used side by
// side; a start-up locks only what it recovers, while it recovers it, and
// passes over a database dropped meanwhile; the copy a start-up recovered
// answers as the replay left it unless another process changed the files,
// also on a file system that keeps whole seconds, and no copy is kept of
// files that could not be examined; a child made by fork() owns nothing and
// opens its parent's databases afresh.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>
#include <time.h>
#include <cerrno>
#include <cstring>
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
        Begin();
        Done();
    }
    // Starts the next step and returns at once; Done waits for its end.
    void Begin() {
        next_++;
        char c = 's';
        (void)!write(cmd_, &c, 1);
    }
    void Done() {
        char c = 0;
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

// The database with the secure table TA, saved empty; each of several.
void MakeDatabase(const char* db = "T1");
void MakeDatabases(const std::vector<const char*>& dbs) {
    for (const char* db : dbs) ASSERT_NO_FATAL_FAILURE(MakeDatabase(db));
}
void MakeDatabase(const char* db) {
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

// The data file of TA holding these ids, in this order.
std::string Dat(const std::vector<int32_t>& ids) {
    std::string out = "##" + Le32(4);
    for (int32_t id : ids) out += Le32(id);
    return out;
}

// A process commits the ids into TA of each database and is killed: the
// databases' logs hold the commits, their files nothing of them.
void LeaveLogs(const std::vector<const char*>& dbs, const std::vector<int32_t>& ids) {
    ChildResult killed = RunInChild([&] {
        Start();
        for (size_t i = 0; i < dbs.size(); i++) {
            ExpectOk(Connect(int(i) + 1, dbs[i]));
            for (int32_t id : ids) Commit(int(i) + 1, id);
        }
        std::fflush(stdout);
        raise(SIGKILL);
    });
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
}

// The ids of TA in the order SELECT * gives them.
std::string SelectIds(int conn) {
    Reply r = Send(conn, Request(DBCMD_Select).Tok(DBTK_Star).Tok(DBTK_From).Name("TA").End());
    EXPECT_TRUE(r.decoded) << r.message;
    std::string out;
    for (size_t i = 0; i < r.rows.size(); i++) out += r.Text(i, 0) + " ";
    return out;
}

}  // namespace

// While one process has T1 open, another leaves its log alone at start and
// is refused at CONNECT and SET DATABASE, after the wait for the lock has
// run out; once the first is killed, the next process connects at once and
// finds every acknowledged END. The second process's own exit saves nothing
// of T1.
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
        ExpectOk(Connect(2, ""));
        // Each is refused once its wait for the lock has run out.
        struct Refused {
            int conn;
            std::string request, message;
        };
        const Refused refused[] = {
            {1, ReqConnect("T1"), "(CONNECT) Database 'T1' is in use by another process"},
            {2, ReqSetDatabase("T1"), "(SET DATABASE) Database 'T1' is in use by another process"},
        };
        for (const Refused& r : refused) {
            const int64_t from = PLAT_Counter();
            EXPECT_EQ(Send(r.conn, r.request).message, r.message);
            EXPECT_GE(PLAT_Counter() - from, int64_t(DBLOCK_WAIT_MS) * 900000) << r.message;
        }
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

    // The start finds T4 among the definitions and creates nothing; having
    // nothing of T4 to recover, it does not even try its lock.
    Proc maker({[] { EXPECT_EQ(Tarvel1_Init(kSys, "T4"), 1); }});
    maker.Step();
    ChildResult refused = RunEngineChild([] { EXPECT_EQ(Tarvel1_Init(kSys, "T4"), 0); });
    EXPECT_EQ(refused.status, 0) << refused.output;
    EXPECT_EQ(CountOf(refused.output, "in use by another process"), 0) << refused.output;
    EXPECT_EQ(maker.Finish().status, 0);
}

// Two processes use two databases of one data root side by side, each
// saving and logging its own.
TEST(OneOwner, TwoDatabasesOfOneRootSideBySide) {
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeDatabases({"T1", "T2"}));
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

// A child made by fork() owns none of its parent's databases: every request
// on a connection it inherited that reads or changes the database is
// refused (BEGIN, INSERT and END among them, so nothing reaches the
// parent's log), a CONNECT of its own is refused while the parent holds the
// database, its exit saves nothing of it, and its closing the descriptors
// it inherited leaves the parent's lock in place. The parent goes on as if
// there had been no child.
TEST(OneOwner, AForkedChildIsRefusedItsParentsDatabase) {
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeDatabase());
    const std::string dat = root.path() + "/X.dat/T1/TA.dat";
    const std::string log = root.path() + "/X.dat/T1/redo.log";
    const std::string lock = root.path() + "/X.dat/T1.lock";
    Proc parent(
        {[] {
             Start();
             ExpectOk(Connect(1, "T1"));
             Commit(1, 1);
         },
         [&] {
             const std::string saved = ReadFile(dat);
             const std::string logged = ReadFile(log);
             ASSERT_FALSE(logged.empty());
             ChildResult child = RunInChild([] {
                 const std::string held = "Database 'T1' is not held by this process";
                 const std::vector<std::pair<std::string, std::string>> refused = {
                     {ReqBare(DBCMD_Begin), "(BEGIN) " + held},
                     {Request(DBCMD_Insert).Name("TA").Tok(DBTK_VALUES).Int(7).End(), "(INSERT) " + held},
                     {ReqBare(DBCMD_End), "(END) " + held},
                     {ReqBare(DBCMD_Abort), "(ABORT) " + held},
                     {Request(DBCMD_Select).Tok(DBTK_Star).Tok(DBTK_From).Name("TA").End(),
                      "(SELECT) " + held},
                     {Request(DBCMD_Show).Tok(DBTK_TABLES), "(SHOW TABLES) " + held},
                     {ReqCreateTable("TN", {{"ID", DBTK_INTEGER}}), "(CREATE TABLE) " + held},
                     {ReqSetTable("TA"), "(SET TABLE) " + held},
                     {ReqBare(DBCMD_SaveDatabase), "(SAVE DATABASE) " + held},
                     {ReqDropDatabase(), "(DROP DATABASE) " + held},
                     {ReqBare(DBCMD_StopDatabase), "(STOP DATABASE) " + held},
                 };
                 for (const auto& [request, message] : refused) EXPECT_EQ(Send(1, request).message, message);
                 EXPECT_EQ(Send(1, ReqDisconnect()).raw, "\\");
                 // Refused after the wait: the parent holds it.
                 const int64_t from = PLAT_Counter();
                 EXPECT_EQ(Connect(2, "T1").message, "(CONNECT) Database 'T1' is in use by another process");
                 EXPECT_GE(PLAT_Counter() - from, int64_t(DBLOCK_WAIT_MS) * 900000);
                 ExitSaving();
             });
             EXPECT_EQ(child.status, 0) << child.output;
             EXPECT_EQ(ReadFile(dat), saved) << "the child saved its parent's table";
             EXPECT_EQ(ReadFile(log), logged) << "the child wrote to its parent's log";
             // The lock is the kernel's, on the open file: another
             // descriptor of the lock file, opened and closed here,
             // neither gets it nor drops it.
             const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
             EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), -1);
             close(fd);
         },
         [] {
             EXPECT_EQ(Ids("T1"), "1 ");
             Commit(1, 2);
             ExpectOk(Send(1, ReqBare(DBCMD_SaveDatabase)));
         }});
    parent.Step();
    parent.Step();
    ChildResult p = parent.Finish();
    EXPECT_EQ(p.status, 0) << p.output;
    ExpectRows("T1", "1 2 ");
}

// The parent commits a row into a secure and a static table after the
// fork and ends, saving; the child, still running, then connects: it takes
// the lock and loads the database afresh, so it sees the parent's row, and
// its own exit saves those rows, not the copy it inherited. A transaction
// it inherited goes with the inherited copy.
TEST(OneOwner, AForkedChildOpensItsParentsDatabaseAfresh) {
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeDatabase());
    ChildResult made = RunEngineChild([] {
        Start();
        ExpectOk(Connect(1, "T1"));
        ExpectOk(Send(1, ReqCreateTable("TS", {{"ID", DBTK_INTEGER}})));
        ExpectOk(Send(1, ReqSetTable("TS")));
    });
    ASSERT_EQ(made.status, 0) << made.output;
    auto insert_both = [](int32_t id) {
        ExpectOk(Send(1, ReqBare(DBCMD_Begin)));
        for (const char* t : {"TA", "TS"})
            ExpectOk(Send(1, Request(DBCMD_Insert).Name(t).Tok(DBTK_VALUES).Int(id).End()));
        ExpectOk(Send(1, ReqBare(DBCMD_End)));
    };
    auto both = [] {
        std::string out;
        for (const char* t : {"TA", "TS"}) {
            for (const std::string& r : CommittedRows("T1", t)) out += r + " ";
            out += "| ";
        }
        return out;
    };
    // The parent's standard output is the child's too: the test reads it to
    // its end, which comes when both have ended.
    ChildResult run = RunInChild([&] {
        Start();
        ExpectOk(Connect(1, "T1"));
        insert_both(1);
        // A transaction open at the fork, which the child inherits too.
        ExpectOk(Connect(3, "T1"));
        ExpectOk(Send(3, ReqBare(DBCMD_Begin)));
        ExpectOk(Send(3, Request(DBCMD_Insert).Name("TA").Tok(DBTK_VALUES).Int(5).End()));
        int parent_alive[2];
        ASSERT_EQ(pipe(parent_alive), 0);
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            close(parent_alive[1]);
            char c = 0;
            (void)!read(parent_alive[0], &c, 1);  // the end of input: the parent has ended
            ExpectOk(Connect(2, "T1"));
            EXPECT_EQ(both(), "1 888 | 1 888 | ");
            // The inherited transaction went with the copy it was made in.
            EXPECT_EQ(Send(3, ReqDisconnect()).raw, "\\");
            EXPECT_EQ(both(), "1 888 | 1 888 | ");
            if (!::testing::Test::HasFailure()) std::printf("child saw the parent's rows\n");
            ExitSaving();
        }
        close(parent_alive[0]);
        ExpectOk(Send(3, ReqBare(DBCMD_Abort)));
        insert_both(888);
        ExitSaving();
    });
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(CountOf(run.output, "child saw the parent's rows"), 1) << run.output;
    ChildResult after = RunEngineChild([&] {
        Start();
        ExpectOk(Connect(1, "T1"));
        EXPECT_EQ(both(), "1 888 | 1 888 | ");
    });
    EXPECT_EQ(after.status, 0) << after.output;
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

// A start-up locks only a database a crash left something to recover, and
// only while it recovers it: while another process holds T1, which has
// nothing to recover, a start that recovers T2 neither tries T1's lock
// (it would warn that T1 is in use) nor keeps T2's.
TEST(OneOwner, AStartUpLocksOnlyWhatItRecovers) {
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeDatabases({"T1", "T2"}));
    ASSERT_NO_FATAL_FAILURE(LeaveLogs({"T2"}, {5}));
    Proc holder({[] {
        Start();
        ExpectOk(Connect(1, "T1"));
    }});
    holder.Step();
    ChildResult starter = RunEngineChild([] {
        Start();
        EXPECT_EQ(DBLOCK_Holds("T1"), 0);
        EXPECT_EQ(DBLOCK_Holds("T2"), 0);
    });
    EXPECT_EQ(starter.status, 0) << starter.output;
    EXPECT_EQ(CountOf(starter.output, "in use by another process"), 0) << starter.output;
    EXPECT_FALSE(FileExists(root.path() + "/X.dat/T2/redo.log"));
    EXPECT_EQ(ReadFile(root.path() + "/X.dat/T2/TA.dat"), Dat({5}));
    EXPECT_EQ(holder.Finish().status, 0);
    ExpectRows("T2", "5 ");
}

// Set by a test before the recovering process starts: the file whose
// making tells that the recovery holds the database, paused.
std::string g_pause_marker;

// Holds the first rename of a save in T1's directory for 300 ms, after
// making the marker file (outside the hooked layer); syncs are skipped.
int PauseInT1Save(PlatFsOp op, const char* path, const char*, size_t*) {
    static bool paused = false;
    if (op == PLAT_OP_FSYNC) return PLAT_FAULT_SKIP;
    if (op == PLAT_OP_RENAME && !paused && std::strstr(path, "/T1/") != nullptr) {
        paused = true;
        close(open(g_pause_marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        PLAT_SleepMillis(300);
    }
    return 0;
}

// A CONNECT that finds the lock held by another process's start-up, which
// recovers that database, waits for it and then opens what the recovery
// saved; it is not refused.
TEST(OneOwner, AConnectWaitsWhileAnotherStartUpRecoversTheDatabase) {
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeDatabase());
    g_pause_marker = root.path() + "/recovering";
    Proc user({[] { Start(); },
               [] {
                   ExpectOk(Connect(1, "T1"));
                   EXPECT_EQ(Ids("T1"), "1 2 ");
               }});
    user.Step();  // started while T1 had nothing to recover
    ASSERT_NO_FATAL_FAILURE(LeaveLogs({"T1"}, {1, 2}));
    Proc recoverer({[] {
        PLAT_SetFsHook(PauseInT1Save);
        ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
    }});
    recoverer.Begin();
    for (int i = 0; i < 1000 && !FileExists(g_pause_marker); i++) PLAT_SleepMillis(10);
    ASSERT_TRUE(FileExists(g_pause_marker)) << recoverer.Output();
    user.Step();  // while the recoverer holds T1
    recoverer.Done();
    ChildResult u = user.Finish();
    EXPECT_EQ(u.status, 0) << u.output;
    ChildResult r = recoverer.Finish();
    EXPECT_EQ(r.status, 0) << r.output;
}

// The definition file of T9, which a hook removes (as a DROP DATABASE of
// another process would) or makes fail at the operation the case names.
struct DropCase {
    const char* what;
    PlatFsOp op;         // at the first of these on the path
    const char* suffix;  // the path's end
    int err;             // 0: remove T9.def then go on; kDangle: make it a link to nothing; else fail with it
    int status;          // the start's status
    const char* message;  // printed once ("" for nothing)
};
constexpr int kDangle = -1;
DropCase g_drop;
std::string g_drop_def;

int DropT9(PlatFsOp op, const char* path, const char*, size_t*) {
    static bool done = false;
    if (op == PLAT_OP_FSYNC) return PLAT_FAULT_SKIP;
    const size_t n = std::strlen(path), sn = std::strlen(g_drop.suffix);
    if (done || op != g_drop.op || n < sn || std::strcmp(path + n - sn, g_drop.suffix) != 0) return 0;
    done = true;
    if (g_drop.err > 0) return g_drop.err;
    unlink(g_drop_def.c_str());
    if (g_drop.err == kDangle && symlink((g_drop_def + ".missing").c_str(), g_drop_def.c_str()) != 0)
        return EIO;
    return 0;
}

// A definition file gone when the start-up comes to read it is a database
// another process dropped: it is passed over without a word, and so is one
// whose definition goes while the start-up looks for what to recover. A
// definition file that is there but cannot be read still ends the start,
// with the reason; so does a link that leads nowhere, which is no dropped
// database.
TEST(OneOwner, AStartUpPassesOverADatabaseDroppedMeanwhile) {
    const DropCase cases[] = {
        {"gone before it is read", PLAT_OP_STAT, "/T9.def", 0, 0, ""},
        {"gone while its log is found", PLAT_OP_LIST, "/T9", 0, 0, ""},
        {"cannot be opened", PLAT_OP_OPEN, "/T9.def", EACCES, 1,
         "(TARVEL1) Invalid database-definition data\n  (Permission denied)\n"},
        {"cannot be read", PLAT_OP_READ, "/T9.def", EIO, 1,
         "(TARVEL1) Invalid database-definition data\n  (Input/output error)\n"},
        {"a link to nothing", PLAT_OP_OPEN, "/T9.def", kDangle, 1,
         "(TARVEL1) Invalid database-definition data\n  (Not a regular file)\n"},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        ASSERT_NO_FATAL_FAILURE(MakeDatabases({"T1", "T9"}));
        ASSERT_NO_FATAL_FAILURE(LeaveLogs({"T9"}, {9}));
        g_drop = c;
        g_drop_def = root.path() + "/X.dat/T9.def";
        ChildResult r = RunEngineChild([] {
            PLAT_SetFsHook(DropT9);
            EXPECT_EQ(Tarvel1_Init(kSys, ""), 1);
            EXPECT_EQ(DB_Find("T9"), -1);
            ExpectOk(Connect(1, "T1"));
        });
        EXPECT_EQ(r.status, c.status) << r.output;
        if (c.message[0] != '\0')
            EXPECT_EQ(CountOf(r.output, c.message), 1) << r.output;
        else
            EXPECT_EQ(CountOf(r.output, "(TARVEL"), 0) << r.output;
    }
}

// With one process at a time, a start-up that replays a log keeps the
// tables the replay loaded, and the first CONNECT answers from them: the
// rows come newest first, as the replay entered them, and the exit save
// writes them so. A database recovered too but never opened keeps the
// files the replay saved. A later process loads the file, whose rows then
// come the other way round.
TEST(OneOwner, ACrashRecoveryAnswersInTheOrderOfTheReplay) {
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeDatabases({"T1", "T2"}));
    ASSERT_NO_FATAL_FAILURE(LeaveLogs({"T1", "T2"}, {1, 2}));
    const std::string t1 = root.path() + "/X.dat/T1/TA.dat";
    const std::string t2 = root.path() + "/X.dat/T2/TA.dat";
    ChildResult second = RunEngineChild([&] {
        Start();
        EXPECT_EQ(DBLOCK_Holds("T1"), 0);
        EXPECT_EQ(ReadFile(t1), Dat({2, 1}));
        ExpectOk(Connect(1, "T1"));
        EXPECT_EQ(SelectIds(1), "2 1 ");
        ExitSaving();
    });
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(ReadFile(t1), Dat({2, 1}));
    EXPECT_EQ(ReadFile(t2), Dat({2, 1}));
    ChildResult third = RunEngineChild([] {
        Start();
        ExpectOk(Connect(1, "T1"));
        EXPECT_EQ(SelectIds(1), "1 2 ");
    });
    EXPECT_EQ(third.status, 0) << third.output;
}

// The copy a start-up kept is dropped when another process changed the
// database's files meanwhile, whether it saved them or logged a commit and
// was killed: the next CONNECT reads (and replays) what it left.
TEST(OneOwner, AKeptCopyIsDroppedWhenAnotherProcessChangedTheFiles) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "logged, then killed" : "saved at its exit");
        TempRoot root;
        ASSERT_NO_FATAL_FAILURE(MakeDatabase());
        ASSERT_NO_FATAL_FAILURE(LeaveLogs({"T1"}, {1, 2}));
        Proc first({[] { Start(); },
                    [] {
                        ExpectOk(Connect(1, "T1"));
                        EXPECT_EQ(Ids("T1"), "1 2 3 ");
                    }});
        first.Step();  // recovers T1 and gives it up, keeping its copy
        ChildResult other = RunInChild([killed] {
            Start();
            ExpectOk(Connect(1, "T1"));
            Commit(1, 3);
            std::fflush(stdout);
            if (killed) raise(SIGKILL);
            ExitSaving();
        });
        EXPECT_EQ(other.status, killed ? 128 + SIGKILL : 0) << other.output;
        ChildResult f = first.Finish();
        EXPECT_EQ(f.status, 0) << f.output;
    }
}

// On a file system that keeps whole seconds (the seam cuts the times of the
// identities down to them), a change another process makes in place, in the
// second the start-up noted the files in, still drops the copy: the lock
// goes only once the file clock is past the noted second. Unchanged files
// keep the copy.
TEST(OneOwner, AKeptCopyHoldsOnAFileSystemOfWholeSeconds) {
    constexpr int64_t kSecond = 1000000000;
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed in place" : "unchanged");
        TempRoot root;
        ASSERT_NO_FATAL_FAILURE(MakeDatabase());
        ASSERT_NO_FATAL_FAILURE(LeaveLogs({"T1"}, {1, 2}));
        const std::string dat = root.path() + "/X.dat/T1/TA.dat";
        // The start-up's save and a change right after it fall in one second.
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        PLAT_SleepMillis(int((kSecond - now.tv_nsec) / 1000000) + 5);
        Proc first({[] {
                        PLAT_SetFileTimeUnit(kSecond);
                        Start();
                    },
                    [changed] {
                        ExpectOk(Connect(1, "T1"));
                        EXPECT_EQ(SelectIds(1), changed ? "8 9 " : "2 1 ");
                    }});
        first.Step();  // recovers T1 and gives it up, keeping its copy
        if (changed) {
            ASSERT_EQ(ReadFile(dat), Dat({2, 1}));
            const std::string rows = Dat({9, 8});
            const int fd = open(dat.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(pwrite(fd, rows.data(), rows.size(), 0), ssize_t(rows.size()));
            close(fd);
        }
        ChildResult f = first.Finish();
        EXPECT_EQ(f.status, 0) << f.output;
    }
}

namespace {

// A path whose status calls fail with EACCES once the start-up's replay
// has saved its database (the commit file of the save removed).
std::string g_unexaminable;
bool g_saved = false;
int UnexaminableAfterTheSave(PlatFsOp op, const char* path, const char*, size_t*) {
    if (op == PLAT_OP_FSYNC) return PLAT_FAULT_SKIP;
    const std::string p = path != nullptr ? path : "";
    if (op == PLAT_OP_UNLINK && p.ends_with("/save.commit")) g_saved = true;
    return g_saved && op == PLAT_OP_STAT && p == g_unexaminable ? EACCES : 0;
}

}  // namespace

// An entry of the database directory that cannot be examined (EACCES) when
// the copy is noted is no absent file: nothing can be told of it, so no
// copy is kept, and the next CONNECT opens the database afresh or refuses
// it with the reason; it never answers from the copy, which a change of
// that file (here in place) may have outdated.
TEST(OneOwner, AnEntryThatCannotBeExaminedKeepsNoCopy) {
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeDatabase());
    ASSERT_NO_FATAL_FAILURE(LeaveLogs({"T1"}, {1, 2}));
    const std::string dat = root.path() + "/X.dat/T1/TA.dat";
    ChildResult r = RunEngineChild([&] {
        g_unexaminable = dat;
        PLAT_SetFsHook(UnexaminableAfterTheSave);
        ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
        ASSERT_TRUE(g_saved);
        WriteFile(dat, Dat({7, 8}));
        const Reply c = Connect(1, "T1");
        if (c.ok()) {
            EXPECT_EQ(SelectIds(1), "8 7 ") << "answered from the copy";
        } else {
            EXPECT_NE(c.message.find(strerror(EACCES)), std::string::npos) << c.message;
        }
    });
    EXPECT_EQ(r.status, 0) << r.output;
}
