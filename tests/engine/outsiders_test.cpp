// What another local user of the machine may try on a database, and what
// must come of it: a link, fifo or directory planted where a file of the
// database should be is never followed, opened or waited on, but refused
// with its reason and left as it is, and no byte a link leads to is read or
// copied; the directories the data lives in are used only when no one else
// can replace what they hold; only the owner can take a database's lock.
// CI runs as root: the cases that need a second user run a child as
// "nobody" (and are skipped, saying so, where the test cannot switch).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/support/engine_child.h"
#include "foundation/testhooks.h"

using namespace tarvel_test;

namespace {

constexpr const char* kSys = "OUT";
constexpr const char* kSecret = "TOP SECRET: for its owner's eyes only";
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Why a second user cannot be played here ("" when it can).
std::string CannotSwitchUsers() {
    if (geteuid() != 0) return "not root: cannot switch to a second user";
    return "";
}

// Becomes "nobody" (in a child). Ends the child with 3 when it cannot.
void BecomeStranger() {
    if (setgroups(0, nullptr) != 0 || setresgid(kNogroup, kNogroup, kNogroup) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0)
        _exit(3);
}

// Every regular file below dir (no link followed) whose bytes hold text.
std::vector<std::string> FilesHolding(const std::string& dir, const std::string& text) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->symlink_status(ec).type() != std::filesystem::file_type::regular) continue;
        if (ReadFile(it->path().string()).find(text) != std::string::npos) out.push_back(it->path().string());
    }
    return out;
}

// The prefix's replies and messages: "<what>: <reply message or ok>\n".
void Say(const char* what, const Reply& r) {
    std::printf("%s: %s\n", what, r.ok() ? "ok" : r.message.c_str());
    std::fflush(stdout);
}

// ODB of system OUT: TB (ID, NAME) secure with an index on ID, rows 1 and 2
// saved in its data and index files. The process ends without a save.
void MakeOdb() {
    ChildResult made = RunEngineChild([] {
        ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
        ASSERT_TRUE(CreateDatabase(1, "ODB").ok());
        MakeSecureTableTB();
        ASSERT_TRUE(Send(1, ReqCreateIndex("XTB", "TB", {"ID"})).ok());
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
        ASSERT_TRUE(Send(1, InsertIdName("TB", 1, "one")).ok());
        ASSERT_TRUE(Send(1, InsertIdName("TB", 2, "two")).ok());
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_SaveDatabase)).ok());
    });
    ASSERT_EQ(made.status, 0) << made.output;
}

// Starts the engine on system OUT, then opens ODB, commits a row to its
// secure table and saves it, saying how each step went; all within a few
// seconds, or the child says HUNG.
ChildResult StartAndUse() {
    return RunEngineChild([] {
        HangWatchdog(5);
        Tarvel1_Init(kSys, "");  // a refused start ends the process with 1
        std::printf("started\n");
        const Reply c = Connect(1, "ODB");
        Say("CONNECT", c);
        if (!c.ok()) return;
        Say("BEGIN", Send(1, ReqBare(DBCMD_Begin)));
        Say("INSERT", Send(1, InsertIdName("TB", 3, "three")));
        Say("END", Send(1, ReqBare(DBCMD_End)));
        Say("SAVE", Send(1, ReqBare(DBCMD_SaveDatabase)));
    });
}

// ---- a link, a fifo and a directory in place of each file -----------------------------

enum Kind { kLink, kFifo, kDir };
const char* const kKindNames[] = {"a link to a secret file", "a fifo", "a directory"};

// Puts the kind at path, after whatever stood there: a link leads to secret.
void Plant(const std::string& path, Kind kind, const std::string& secret) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    switch (kind) {
        case kLink: ASSERT_EQ(symlink(secret.c_str(), path.c_str()), 0); break;
        case kFifo: ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); break;
        case kDir: ASSERT_EQ(mkdir(path.c_str(), 0755), 0); break;
    }
}

// The kind still stands at path as planted; where the name is one the
// database's steps remove or replace (a link in a file's place, anything
// at a temporary's name), it may be gone, never followed.
bool StillPlanted(const std::string& path, Kind kind, bool ours) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return (ours || kind == kLink) && errno == ENOENT;
    return kind == kLink ? S_ISLNK(st.st_mode) : kind == kFifo ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode);
}

// What a case of the table below asks for: TB.dat is cut inside a row first
// (kDamaged); the name is one the database's own steps may remove, never
// follow (kOurs); a fifo there may be opened, without waiting, to learn it
// is one (kOpens).
constexpr int kDamaged = 1, kOurs = 2, kOpens = 4;

// One file of the database and what planting each kind there comes to.
struct FileCase {
    const char* name;  // the ctest case
    const char* leaf;  // below the data root
    std::vector<Kind> kinds;
    int flags;  // kDamaged, kOurs, kOpens
    // The start's status and the texts the run prints, for the kind; in the
    // texts {D} stands for the data root and {R} for the kind's reason.
    int (*status)(Kind);
    std::vector<std::string> (*expect)(Kind);
};

const char* Reason(Kind k) { return k == kDir ? "Is a directory" : "Not a regular file"; }

int StartEnds(Kind) { return 1; }
int StartGoesOn(Kind) { return 0; }

const FileCase kFiles[] = {
    {"DefinitionFile",
     "ODB.def",
     {kLink, kFifo, kDir},
     0,
     StartEnds,
     [](Kind) -> std::vector<std::string> {
         return {
             "(TARVEL) Database-file '{D}/ODB.def' could not be read!\n"
             "(TARVEL1) Invalid database-definition data\n  ({R})\n"};
     }},
    {"DefinitionBeside",
     "ZZ.def",
     {kLink, kFifo, kDir},
     0,
     StartEnds,
     [](Kind) -> std::vector<std::string> {
         return {
             "(TARVEL) Database-file '{D}/ZZ.def' could not be read!\n"
             "(TARVEL1) Invalid database-definition data\n  ({R})\n"};
     }},
    {"DataFile",
     "ODB/TB.dat",
     {kLink, kFifo, kDir},
     0,
     StartGoesOn,
     [](Kind) -> std::vector<std::string> {
         return {"(TARVEL) Warning: Data-file '{D}/ODB/TB.dat' could not be opened!\n  ({R})\n",
                 "CONNECT: (CONNECT) Data of table 'TB' in database 'ODB' could not be loaded!\n  ({R})\n"};
     }},
    {"IndexFile",
     "ODB/TB.idx",
     {kLink, kFifo, kDir},
     0,
     StartGoesOn,
     [](Kind) -> std::vector<std::string> {
         return {"(TARVEL) Warning: Index-file '{D}/ODB/TB.idx' could not be read!\n  ({R})\n",
                 "CONNECT: (CONNECT) Data of table 'TB' in database 'ODB' could not be loaded!\n  ({R})\n"};
     }},
    {"RedoLog",
     "ODB/redo.log",
     {kLink, kFifo, kDir},
     0,
     StartGoesOn,
     [](Kind) -> std::vector<std::string> {
         return {"(TARVEL) Error reading redo-log-file '{D}/ODB/redo.log'!\n  ({R})\n", "CONNECT: ok\n",
                 "(TARVEL) Warning: Redo-log-file '{D}/ODB/redo.log' could not be opened!\n  ({R})\n",
                 "END: (END) Redo-log could not be written; transaction rolled back\n"};
     }},
    {"CommitFile",
     "ODB/save.commit",
     {kLink, kFifo, kDir},
     0,
     StartEnds,
     [](Kind) -> std::vector<std::string> {
         return {
             "(TARVEL1) Commit file '{D}/ODB/save.commit' cannot be read!\n"
             "  (the database's files are kept as they are)\n  ({R})\n"};
     }},
    {"LockFile",
     "ODB.lock",
     {kLink, kFifo, kDir},
     kOpens,
     StartGoesOn,
     [](Kind) -> std::vector<std::string> {
         return {"(TARVEL) Lock-file '{D}/ODB.lock' could not be opened!\n  ({R})\n",
                 "CONNECT: (CONNECT) Database 'ODB' could not be locked\n  ({R})\n"};
     }},
    // A temporary's name is the save's own: a link or fifo there goes (its
    // target stays), a directory makes the save fail.
    {"Temporary",
     "ODB/TB.dat.tmp",
     {kLink, kFifo, kDir},
     kOurs,
     StartGoesOn,
     [](Kind k) -> std::vector<std::string> {
         if (k != kDir) return {"CONNECT: ok\n", "END: ok\n", "SAVE: ok\n"};
         return {"(TARVEL) Data-file '{D}/ODB/TB.dat' could not be created!\n  (File exists)\n",
                 "SAVE: (SAVE DATABASE) Could not save database 'ODB'\n  (File exists)\n"};
     }},
    // The damaged data file is kept under the next free name, never
    // written through what stands at the first.
    {"DamagedCopy",
     "ODB/TB.dat.damaged",
     {kLink, kFifo, kDir},
     kDamaged,
     StartGoesOn,
     [](Kind) -> std::vector<std::string> {
         return {"the file is kept as '{D}/ODB/TB.dat.damaged.2'!\n", "CONNECT: ok\n"};
     }},
    {"DatabaseDirectory",
     "ODB",
     {kLink, kFifo},
     0,
     [](Kind k) { return k == kFifo ? 1 : 0; },
     [](Kind k) -> std::vector<std::string> {
         if (k == kLink)
             return {"CONNECT: (CONNECT) Directory '{D}/ODB' is not trusted: it is a symbolic link\n"};
         return {"(TARVEL) Database-directory '{D}/ODB' could not be read!\n  (Not a directory)\n"};
     }},
};

std::string Fill(std::string text, const std::string& data, const char* reason) {
    for (size_t at; (at = text.find("{D}")) != std::string::npos;) text.replace(at, 3, data);
    for (size_t at; (at = text.find("{R}")) != std::string::npos;) text.replace(at, 3, reason);
    return text;
}

// A writer that waits to open a fifo until some process opens it for
// reading: whether that happened tells whether the fifo was opened.
class FifoWriter {
   public:
    explicit FifoWriter(const std::string& fifo) {
        if (pipe(said_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(said_[0]);
            const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
            (void)!write(said_[1], fd >= 0 ? "o" : "f", 1);
            _exit(0);
        }
        close(said_[1]);
    }
    // Whether a reader came (waiting a little for the writer to say so).
    bool Released() {
        struct pollfd p = {said_[0], POLLIN, 0};
        return poll(&p, 1, 200) == 1 && (p.revents & POLLIN) != 0;
    }
    ~FifoWriter() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(said_[0]);
    }

   private:
    int said_[2] = {-1, -1};
    pid_t pid_ = -1;
};

class PlantedEntry : public ::testing::TestWithParam<FileCase> {};

TEST_P(PlantedEntry, IsRefusedWithItsReasonAndLeftAlone) {
    const FileCase& fc = GetParam();
    for (Kind kind : fc.kinds) {
        SCOPED_TRACE(std::string(fc.leaf) + " is " + kKindNames[kind]);
        TempRoot root;
        const std::string data = root.path() + "/" + kSys + ".dat";
        const std::string secret = root.path() + "/secret";
        WriteFile(secret, kSecret);
        ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
        ASSERT_NO_FATAL_FAILURE(MakeOdb());
        const std::string dat = data + "/ODB/TB.dat";
        if ((fc.flags & kDamaged) != 0) WriteFile(dat, ReadFile(dat) + "cut");
        const std::string planted = data + "/" + fc.leaf;
        ASSERT_NO_FATAL_FAILURE(Plant(planted, kind, secret));

        // A writer waits on a planted fifo: only an open for reading lets it go.
        std::unique_ptr<FifoWriter> writer;
        if (kind == kFifo) writer = std::make_unique<FifoWriter>(planted);
        ChildResult cr = StartAndUse();
        EXPECT_EQ(CountOf(cr.output, "HUNG"), 0) << cr.output;
        if (writer != nullptr && (fc.flags & kOpens) == 0) {
            EXPECT_FALSE(writer->Released()) << "the fifo was opened";
        }
        EXPECT_EQ(cr.status, fc.status(kind)) << cr.output;
        for (const std::string& e : fc.expect(kind)) {
            const std::string text = Fill(e, data, Reason(kind));
            EXPECT_EQ(CountOf(cr.output, text), 1) << text << "---\n" << cr.output;
        }
        // Left as it stood; nothing of the secret read or copied.
        EXPECT_TRUE(StillPlanted(planted, kind, (fc.flags & kOurs) != 0));
        EXPECT_EQ(ReadFile(secret), kSecret);
        EXPECT_EQ(FilesHolding(data, kSecret), std::vector<std::string>{});
        if ((fc.flags & kDamaged) != 0) {
            struct stat st;
            ASSERT_EQ(stat((dat + ".damaged.2").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << "the damaged copy is its owner's alone";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PlantedEntry, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; });

// ---- the directories the data lives in -----------------------------------------

// Points TARVEL_PATH at a directory every user may write, as /tmp is
// (sticky), below a test root every user may pass through. Gives its path.
std::string SharedTmp(const TempRoot& root) {
    const std::string shared = root.path() + "/tmp";
    EXPECT_EQ(mkdir(shared.c_str(), 0777), 0);
    EXPECT_EQ(chmod(shared.c_str(), 01777), 0);
    EXPECT_EQ(chmod(root.path().c_str(), 0755), 0);
    setenv("TARVEL_PATH", shared.c_str(), 1);
    return shared;
}

// The attack of a user who owns the data root: made first in a directory all
// may write (/tmp), its database directory swapped for one of the user's
// own holding a link to a file only root may read. Root's start, CREATE
// DATABASE and CONNECT refuse the root, saying why, before reading anything
// in it; no byte of the file becomes readable by the other user.
TEST(OtherUsers, ADataRootAnotherUserMadeIsRefused) {
    const std::string why = CannotSwitchUsers();
    if (!why.empty()) GTEST_SKIP() << why;
    TempRoot root;
    const std::string secret = root.path() + "/secret";
    WriteFile(secret, kSecret);
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const std::string data = SharedTmp(root) + "/" + kSys + ".dat";
    const std::string refusal =
        "Directory '" + data + "' is not trusted: it is owned by another user (uid 65534)";

    // Root's process runs before the other user makes the root: its CREATE
    // DATABASE comes after.
    ChildResult early = RunEngineChild([&] {
        ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
        ChildResult made = RunInChild([&] {
            BecomeStranger();
            _exit(mkdir(data.c_str(), 0777) == 0 && chmod(data.c_str(), 0777) == 0 ? 0 : 1);
        });
        ASSERT_EQ(made.status, 0) << made.output;
        Say("CREATE", CreateDatabase(1, "ODB"));
    });
    EXPECT_EQ(early.status, 0) << early.output;
    EXPECT_EQ(CountOf(early.output, "CREATE: (CREATE DATABASE) " + refusal + "\n"), 1) << early.output;
    struct stat st;
    ASSERT_EQ(stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);

    // A start on it ends at once.
    ChildResult start = RunEngineChild([] { Tarvel1_Init(kSys, "ODB"); });
    EXPECT_EQ(start.status, 1) << start.output;
    EXPECT_EQ(CountOf(start.output, "(TARVEL) " + refusal + "\n"), 1) << start.output;

    // A database root made there before the other user took the root over
    // (as the engine once did): its directory swapped for the user's own,
    // its data file a link to the secret. CONNECT refuses the root.
    std::filesystem::remove_all(data);
    ChildResult owned = RunEngineChild([] {
        ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
        ASSERT_TRUE(CreateDatabase(1, "ODB").ok());
        MakeSecureTableTB();
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_SaveDatabase)).ok());
    });
    ASSERT_EQ(owned.status, 0) << owned.output;
    ChildResult connect = RunEngineChild([&] {
        ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
        ASSERT_EQ(chown(data.c_str(), kNobody, kNogroup), 0);
        ChildResult swapped = RunInChild([&] {
            BecomeStranger();
            const bool ok = rename((data + "/ODB").c_str(), (data + "/ODB.old").c_str()) == 0 &&
                            mkdir((data + "/ODB").c_str(), 0777) == 0 &&
                            symlink(secret.c_str(), (data + "/ODB/TB.dat").c_str()) == 0;
            _exit(ok ? 0 : 1);
        });
        ASSERT_EQ(swapped.status, 0) << swapped.output;
        Say("CONNECT", Connect(1, "ODB"));
    });
    EXPECT_EQ(connect.status, 0) << connect.output;
    EXPECT_EQ(CountOf(connect.output, "CONNECT: (CONNECT) " + refusal + "\n"), 1) << connect.output;
    EXPECT_EQ(FilesHolding(root.path() + "/tmp", kSecret), std::vector<std::string>{});
    // What the other user can read of it: nothing.
    ChildResult looks = RunInChild([&] {
        BecomeStranger();
        const std::vector<std::string> found = FilesHolding(root.path() + "/tmp", kSecret);
        _exit(found.empty() && ReadFile(secret).empty() ? 0 : 1);
    });
    EXPECT_EQ(looks.status, 0) << looks.output;
}

// A stranger's process: it opens a file as "nobody" (read-only, or for
// writing too) and tries to take flock on it, then holds what it got until
// it is let go.
class Stranger {
   public:
    // "held", or "refused" when the file could not be opened or locked.
    std::string Try(const std::string& path, int flags) {
        int ask[2], tell[2];
        if (pipe(ask) != 0 || pipe(tell) != 0) return "no pipe";
        pid_ = fork();
        if (pid_ == 0) {
            close(ask[1]);
            close(tell[0]);
            BecomeStranger();
            const int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
            const bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
            (void)!write(tell[1], held ? "h" : "r", 1);
            char c;
            (void)!read(ask[0], &c, 1);  // until let go
            _exit(0);
        }
        close(ask[0]);
        close(tell[1]);
        go_ = ask[1];
        char c = 0;
        const bool answered = read(tell[0], &c, 1) == 1;
        close(tell[0]);
        return !answered ? "no answer" : c == 'h' ? "held" : "refused";
    }
    ~Stranger() {
        if (pid_ <= 0) return;
        close(go_);
        int st = 0;
        waitpid(pid_, &st, 0);
    }

   private:
    pid_t pid_ = -1;
    int go_ = -1;
};

ChildResult OwnerConnects() {
    return RunEngineChild([] {
        HangWatchdog(5);
        ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
        Say("CONNECT", Connect(1, "ODB"));
    });
}

// A stranger's flock cannot keep the owner out: the lock file is 0600, so
// the stranger cannot even open it, nor one an earlier version left 0644
// once its owner has opened it; and a lock file the stranger made where
// every user may make files is refused as theirs, with that reason, never
// reported as a database in use.
TEST(OtherUsers, AStrangersFlockCannotKeepTheOwnerOut) {
    const std::string why = CannotSwitchUsers();
    if (!why.empty()) GTEST_SKIP() << why;
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeOdb());
    const std::string data = root.path() + "/" + kSys + ".dat";
    const std::string lock = data + "/ODB.lock";
    // A root that others may pass through, as older versions made them.
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(data.c_str(), 0755), 0);
    struct stat st;
    ASSERT_EQ(stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        Stranger s;
        EXPECT_EQ(s.Try(lock, O_RDONLY), "refused");
        ChildResult owner = OwnerConnects();
        EXPECT_EQ(CountOf(owner.output, "CONNECT: ok\n"), 1) << owner.output;
    }
    // A lock file an earlier version left 0644 is 0600 once its owner opened it.
    ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
    ChildResult owner = OwnerConnects();
    EXPECT_EQ(CountOf(owner.output, "CONNECT: ok\n"), 1) << owner.output;
    ASSERT_EQ(stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        Stranger s;
        EXPECT_EQ(s.Try(lock, O_RDONLY), "refused");
    }
    // Where every user may make files, a lock file the stranger made (and
    // holds) is theirs: refused as such, not "in use".
    ASSERT_EQ(chmod(data.c_str(), 01777), 0);
    ASSERT_EQ(unlink(lock.c_str()), 0);
    {
        Stranger s;
        EXPECT_EQ(s.Try(lock, O_RDWR | O_CREAT | O_EXCL), "held");
        owner = OwnerConnects();
        EXPECT_EQ(CountOf(owner.output,
                          "CONNECT: (CONNECT) Database 'ODB' could not be locked\n  (Owned by "
                          "another user)\n"),
                  1)
            << owner.output;
    }
}

// A directory others could change, and whether the engine refuses it: the
// data root or a database directory made so by the case's change.
struct DirCase {
    const char* what;
    bool data_root;     // else a database directory
    int mode;           // chmod to it (-1: leave)
    bool foreign;       // chown to nobody (root only)
    const char* wrong;  // what the refusal says ("" accepted)
};

// Makes the change of the case at dir.
void Change(const DirCase& c, const std::string& dir) {
    if (c.mode >= 0) {
        ASSERT_EQ(chmod(dir.c_str(), mode_t(c.mode)), 0);
    }
    if (c.foreign) {
        ASSERT_EQ(chown(dir.c_str(), kNobody, kNogroup), 0);
    }
}

const DirCase kDirCases[] = {
    {"a world-writable data root", true, 0777, false,
     "users other than its owner may write it and it has no sticky bit (mode 0777)"},
    {"a group-writable data root", true, 0770, false,
     "users other than its owner may write it and it has no sticky bit (mode 0770)"},
    {"a world-writable data root with the sticky bit", true, 01777, false, ""},
    {"a data root others may read", true, 0755, false, ""},
    {"a data root of another user", true, -1, true, "it is owned by another user (uid 65534)"},
    {"a database directory others may write", false, 0777, false,
     "users other than its owner may write it and it has no sticky bit (mode 0777)"},
    {"a database directory of another user", false, -1, true, "it is owned by another user (uid 65534)"},
};

class TrustedDirectory : public ::testing::TestWithParam<DirCase> {};

// A start refuses a data root others could change, and leaves such a
// database directory alone (its recovery included); CONNECT and CREATE
// DATABASE refuse either, naming the directory and what is wrong, before
// anything in it is read.
TEST_P(TrustedDirectory, IsRefusedWhereOthersCouldChangeIt) {
    const DirCase& c = GetParam();
    if (c.foreign && !CannotSwitchUsers().empty()) GTEST_SKIP() << CannotSwitchUsers();
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeOdb());
    const std::string data = root.path() + "/" + kSys + ".dat";
    // CREATE DATABASE of a process started before the change.
    const std::string made = data + (c.data_root ? "" : "/NEW");
    ChildResult create = RunEngineChild([&] {
        HangWatchdog(5);
        ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
        if (!c.data_root) {
            ASSERT_EQ(mkdir(made.c_str(), 0755), 0);
        }
        Change(c, made);
        Say("CREATE", CreateDatabase(1, "NEW"));
    });
    ASSERT_EQ(create.status, 0) << create.output;
    const std::string refusal = "Directory '" + made + "' is not trusted: " + c.wrong;
    if (c.wrong[0] == '\0') {
        EXPECT_EQ(CountOf(create.output, "CREATE: ok\n"), 1) << create.output;
    } else {
        EXPECT_EQ(CountOf(create.output, "CREATE: (CREATE DATABASE) " + refusal + "\n"), 1) << create.output;
        EXPECT_FALSE(FileExists(data + "/NEW.def"));
    }
    if (!c.data_root) {
        ASSERT_NO_FATAL_FAILURE(Change(c, data + "/ODB"));
    }
    const std::string dir = data + (c.data_root ? "" : "/ODB");
    ChildResult cr = StartAndUse();
    if (c.wrong[0] == '\0') {
        EXPECT_EQ(cr.status, 0) << cr.output;
        EXPECT_EQ(CountOf(cr.output, "CONNECT: ok\n"), 1) << cr.output;
        return;
    }
    const std::string use_refusal = "Directory '" + dir + "' is not trusted: " + c.wrong;
    EXPECT_EQ(cr.status, c.data_root ? 1 : 0) << cr.output;
    EXPECT_EQ(CountOf(cr.output, "(TARVEL) " + use_refusal + "\n"), c.data_root ? 1 : 2) << cr.output;
    if (!c.data_root) {
        EXPECT_EQ(CountOf(cr.output, "CONNECT: (CONNECT) " + use_refusal + "\n"), 1) << cr.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Directories, TrustedDirectory, ::testing::ValuesIn(kDirCases),
                         [](const ::testing::TestParamInfo<DirCase>& info) {
                             std::string n;
                             for (const char* p = info.param.what; *p != '\0'; p++)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
                             return n;
                         });

// Where the directory of a new database is made by another hand between
// CREATE DATABASE's look at it and the writing of its files (here while the
// lock is taken), it is judged again where it is found, and refused.
std::string g_late_dir;
int MakeDirAtLock(PlatFsOp op, const char* path, const char*, size_t*) {
    const std::string p = path;
    if (op == PLAT_OP_OPEN && p.size() > 9 && p.compare(p.size() - 9, 9, "/NEW.lock") == 0 &&
        mkdir(g_late_dir.c_str(), 0777) == 0)
        (void)chmod(g_late_dir.c_str(), 0777);
    return op == PLAT_OP_FSYNC ? PLAT_FAULT_SKIP : 0;
}

TEST(OtherUsers, ADirectoryMadeMeanwhileIsJudgedWhereItIsFound) {
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeOdb());
    g_late_dir = root.path() + "/" + kSys + ".dat/NEW";
    ChildResult cr = RunEngineChild([] {
        ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
        PLAT_SetFsHook(MakeDirAtLock);
        Say("CREATE", CreateDatabase(1, "NEW"));
        PLAT_SetFsHook(nullptr);
    });
    EXPECT_EQ(cr.status, 0) << cr.output;
    EXPECT_EQ(
        CountOf(cr.output, "(TARVEL) Directory '" + g_late_dir +
                               "' is not trusted: users other than its owner may write it and it has no "
                               "sticky bit (mode 0777)\n"),
        1)
        << cr.output;
    EXPECT_EQ(CountOf(cr.output, "CREATE: (CREATE DATABASE) Database file could not be generated\n"), 1)
        << cr.output;
    EXPECT_FALSE(FileExists(g_late_dir + ".def"));
}

// The modes the engine gives: a data root it makes is its owner's alone
// (the files inside keep the umask), a database directory is never
// writable by others whatever the umask, the lock file is 0600; a data root
// that exists keeps its mode.
TEST(OtherUsers, TheModesTheEngineGives) {
    TempRoot root;
    const std::string data = root.path() + "/" + kSys + ".dat";
    auto mode = [](const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    ChildResult made = RunEngineChild([] {
        umask(0);
        ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
        ASSERT_TRUE(CreateDatabase(1, "ODB").ok());
        MakeSecureTableTB();
    });
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_EQ(mode(data), 0700);
    EXPECT_EQ(mode(data + "/ODB"), 0755);
    EXPECT_EQ(mode(data + "/ODB.lock"), 0600);
    EXPECT_EQ(mode(data + "/ODB.def"), 0666) << "the files keep the umask";
    EXPECT_EQ(mode(data + "/ODB/TB.dat"), 0666) << "the files keep the umask";

    ASSERT_EQ(chmod(data.c_str(), 0755), 0);
    made = RunEngineChild([] {
        ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
        ASSERT_TRUE(CreateDatabase(1, "TWO").ok());
    });
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_EQ(mode(data), 0755);
}

// A read-only session on another user's data root: the definitions are
// read, but a database cannot be opened, as its lock file can be opened for
// writing only by its owner (also one an older version left readable to
// all); the refusal says why.
TEST(OtherUsers, AReadOnlySessionOnAnotherUsersRootIsRefusedTheLock) {
    const std::string why = CannotSwitchUsers();
    if (!why.empty()) GTEST_SKIP() << why;
    TempRoot root;
    ASSERT_NO_FATAL_FAILURE(MakeOdb());
    const std::string data = root.path() + "/" + kSys + ".dat";
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(data.c_str(), 0755), 0);  // as an older version made them
    ASSERT_EQ(chmod((data + "/ODB.lock").c_str(), 0644), 0);
    ChildResult cr = RunEngineChild([] {
        BecomeStranger();
        ASSERT_EQ(Tarvel1_Init(kSys, ""), 1);
        EXPECT_GE(DB_Find("ODB"), 0);
        Say("CONNECT", Connect(1, "ODB"));
    });
    EXPECT_EQ(cr.status, 0) << cr.output;
    EXPECT_EQ(
        CountOf(cr.output, "CONNECT: (CONNECT) Database 'ODB' could not be locked\n  (Permission denied)\n"),
        1)
        << cr.output;
}

}  // namespace
