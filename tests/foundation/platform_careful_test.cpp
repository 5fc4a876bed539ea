// Every file the system opens is opened the careful way: never through a
// final symbolic link, never waiting on a fifo or device, never anything
// but a regular file (a directory where a listing wants one), and never
// onto descriptor 0, 1 or 2, which belong to the program. Each opener of
// the file layer (reads, replacements, appends, cuts, locks, streams, the
// message log, listings) meets a link, a fifo, a directory and a device in
// place of its file: it refuses with the kind's reason, in time, and leaves
// the entry and whatever a link leads to as they were.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/support/forkchild.h"
#include "foundation/foundation.h"
#include "foundation/platform.h"

using namespace tarvel_test;

namespace {

enum Kind { kLink, kFifo, kDir, kDevice };

struct Planted {
    Kind kind;
    const char* what;
    int reason;  // errno of the refusal
};
const Planted kPlanted[] = {{kLink, "a link to a file", PLAT_ENOTREG},
                            {kFifo, "a fifo", PLAT_ENOTREG},
                            {kDir, "a directory", EISDIR},
                            {kDevice, "a device", PLAT_ENOTREG}};

// Puts the kind at path; a link leads to target, which holds "kept".
void Plant(const std::string& path, Kind kind, const std::string& target) {
    WriteFile(target, "kept");
    switch (kind) {
        case kLink: ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0); break;
        case kFifo: ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); break;
        case kDir: ASSERT_EQ(mkdir(path.c_str(), 0755), 0); break;
        case kDevice: break;  // made by the caller, where it may
    }
}

// The opener run on path: 1 when it opened (and closed again), 0 when it
// refused (errno set).
struct Opener {
    const char* what;
    std::function<int(const std::string& path)> open;
};

std::vector<Opener> Openers() {
    return {
        {"PLAT_ReadOpen",
         [](const std::string& p) {
             PlatReadFile f;
             const int ok = PLAT_ReadOpen(&f, p.c_str());
             PLAT_ReadClose(&f);
             return ok;
         }},
        {"PLAT_AppendSync",
         [](const std::string& p) {
             return PLAT_AppendSync(p.c_str(), nullptr, 0, "x", 1) == PLAT_APPEND_OK ? 1 : 0;
         }},
        {"PLAT_Truncate", [](const std::string& p) { return PLAT_Truncate(p.c_str(), 0); }},
        {"PLAT_LockFile",
         [](const std::string& p) {
             int fd = -1;
             const PlatLockResult r = PLAT_LockFile(p.c_str(), &fd);
             if (r == PLAT_LOCK_TAKEN) PLAT_UnlockFile(fd, nullptr);
             return r == PLAT_LOCK_TAKEN ? 1 : 0;
         }},
        {"PLAT_OpenStream read",
         [](const std::string& p) {
             std::FILE* f = PLAT_OpenStream(p.c_str(), PLAT_STREAM_READ);
             if (f != nullptr) std::fclose(f);
             return f != nullptr ? 1 : 0;
         }},
        {"PLAT_OpenStream write",
         [](const std::string& p) {
             std::FILE* f = PLAT_OpenStream(p.c_str(), PLAT_STREAM_WRITE);
             if (f != nullptr) std::fclose(f);
             return f != nullptr ? 1 : 0;
         }},
        {"PLAT_OpenStream append",
         [](const std::string& p) {
             std::FILE* f = PLAT_OpenStream(p.c_str(), PLAT_STREAM_APPEND);
             if (f != nullptr) std::fclose(f);
             return f != nullptr ? 1 : 0;
         }},
    };
}

TEST(CarefulOpen, EveryOpenerRefusesAnythingButARegularFile) {
    TempRoot root;
    for (const Opener& o : Openers()) {
        for (const Planted& k : kPlanted) {
            SCOPED_TRACE(std::string(o.what) + " on " + k.what);
            const std::string path = root.path() + "/entry";
            const std::string target = root.path() + "/target";
            ASSERT_NO_FATAL_FAILURE(Plant(path, k.kind, target));
            if (k.kind == kDevice) {
                // A device of its own (the null device's numbers): only root
                // may make one; elsewhere /dev/null stands in, by its own name.
                if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                    ChildResult cr = RunInChild([&] {
                        HangWatchdog(5);
                        errno = 0;
                        const int opened = o.open("/dev/null");
                        std::printf("%d %d\n", opened, errno);
                        std::fflush(stdout);
                        _exit(0);
                    });
                    EXPECT_EQ(cr.output, "0 " + std::to_string(k.reason) + "\n");
                    continue;
                }
            }
            ChildResult cr = RunInChild([&] {
                HangWatchdog(5);
                errno = 0;
                const int opened = o.open(path);
                std::printf("%d %d\n", opened, errno);
                std::fflush(stdout);
                _exit(0);
            });
            EXPECT_EQ(cr.status, 0) << cr.output;
            EXPECT_EQ(cr.output, "0 " + std::to_string(k.reason) + "\n") << PLAT_ReasonText(k.reason);
            // Left as it was, and so is what a link leads to.
            struct stat st;
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_EQ(k.kind == kLink   ? S_ISLNK(st.st_mode)
                      : k.kind == kFifo ? S_ISFIFO(st.st_mode)
                      : k.kind == kDir  ? S_ISDIR(st.st_mode)
                                        : S_ISCHR(st.st_mode),
                      true);
            EXPECT_EQ(ReadFile(target), "kept");
            if (k.kind == kDir)
                rmdir(path.c_str());
            else
                unlink(path.c_str());
        }
    }
    EXPECT_STREQ(PLAT_ReasonText(PLAT_ENOTREG), "Not a regular file");
    EXPECT_STREQ(PLAT_ReasonText(PLAT_EFOREIGN), "Owned by another user");
    EXPECT_STREQ(PLAT_ReasonText(ENOENT), strerror(ENOENT));
}

// A listing does not follow a link in the directory's place, and neither
// does a replacement's temporary, which is made anew where a link stood.
TEST(CarefulOpen, ListingsAndReplacementsFollowNoLink) {
    TempRoot root;
    const std::string dir = root.path() + "/dir", elsewhere = root.path() + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    WriteFile(elsewhere + "/inside", "x");
    ASSERT_EQ(symlink(elsewhere.c_str(), dir.c_str()), 0);
    int seen = 0;
    errno = 0;
    EXPECT_EQ(PLAT_ListDir(
                  dir.c_str(), [](const char*, void* n) { ++*static_cast<int*>(n); }, &seen),
              0);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(seen, 0);

    const std::string file = root.path() + "/file", target = root.path() + "/target";
    WriteFile(target, "kept");
    ASSERT_EQ(symlink(target.c_str(), (file + ".tmp").c_str()), 0);
    PlatReplaceFile* f = new PlatReplaceFile;
    ASSERT_EQ(PLAT_ReplaceOpen(f, file.c_str(), 0600), 1);
    ASSERT_EQ(PLAT_ReplaceWrite(f, "new", 3), 1);
    ASSERT_EQ(PLAT_ReplaceCommit(f), 1);
    delete f;
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_EQ(ReadFile(target), "kept");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the mode asked for, under the umask";
}

// With some of the standard descriptors closed (a program may close them
// after the start), nothing the file layer opens takes one of them: not a
// file read, a stream, a lock, an append, the message log, nor a listing.
// Each set is closed on its own: the lowest closed descriptor is the one an
// open would take.
TEST(CarefulOpen, NoOpenTakesTheProgramsDescriptors) {
    TempRoot root;
    const std::string file = root.path() + "/f";
    WriteFile(file, "bytes");
    const std::vector<std::vector<int>> sets = {
        {STDIN_FILENO}, {STDOUT_FILENO, STDERR_FILENO}, {STDERR_FILENO}};
    for (size_t i = 0; i < sets.size(); i++) {
        const std::vector<int>& shut = sets[i];
        SCOPED_TRACE("closed: " + std::to_string(shut.front()) + (shut.size() > 1 ? " and more" : ""));
        const std::string report = root.path() + "/report" + std::to_string(i);
        const std::string log = root.path() + "/messages" + std::to_string(i);
        ChildResult cr = RunInChild([&] {
            const int out = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const int keep = fcntl(out, F_DUPFD_CLOEXEC, 10);
            close(out);
            for (int fd : shut) close(fd);
            std::string said;
            auto closed = [&](const char* what) {
                for (int fd : shut)
                    if (fcntl(fd, F_GETFD) != -1)
                        said += std::string(what) + " took " + std::to_string(fd) + "\n";
            };
            PlatReadFile rf;
            if (!PLAT_ReadOpen(&rf, file.c_str())) said += "read open failed\n";
            closed("PLAT_ReadOpen");
            std::FILE* s = PLAT_OpenStream((root.path() + "/s").c_str(), PLAT_STREAM_WRITE);
            if (s == nullptr) said += "stream failed\n";
            closed("PLAT_OpenStream");
            int lock = -1;
            if (PLAT_LockFile((root.path() + "/l.lock").c_str(), &lock) != PLAT_LOCK_TAKEN)
                said += "lock failed\n";
            closed("PLAT_LockFile");
            if (MSG_Init(log.c_str(), 1) != 0) said += "log failed\n";
            closed("MSG_Init");
            MSG_Print("into the log\n");
            static std::vector<int> g_shut;
            g_shut = shut;
            std::string names;
            PLAT_ListDir(
                root.path().c_str(),
                [](const char* name, void* ctx) {
                    std::string* n = static_cast<std::string*>(ctx);
                    *n += name;
                    for (int fd : g_shut)
                        if (fcntl(fd, F_GETFD) != -1) *n += "(took " + std::to_string(fd) + ")";
                    *n += "|";
                },
                &names);
            if (names.find("took") != std::string::npos) said += "PLAT_ListDir: " + names + "\n";
            if (PLAT_AppendSync((root.path() + "/a").c_str(), nullptr, 0, "x", 1) != PLAT_APPEND_OK)
                said += "append failed\n";
            closed("PLAT_AppendSync");
            (void)!write(keep, said.data(), said.size());
            _exit(0);
        });
        EXPECT_EQ(cr.status, 0) << cr.output;
        EXPECT_EQ(ReadFile(report), "");
        EXPECT_EQ(ReadFile(log + ".log"), "into the log\n");
    }
}

// The message log is made where nothing else stands: a planted link is not
// written through, a fifo does not hold the program.
TEST(CarefulOpen, TheMessageLogIsNoPlantedLinkOrFifo) {
    TempRoot root;
    for (const Planted& k : kPlanted) {
        if (k.kind == kDevice) continue;
        SCOPED_TRACE(k.what);
        const std::string log = root.path() + "/trace.log", target = root.path() + "/target";
        ASSERT_NO_FATAL_FAILURE(Plant(log, k.kind, target));
        ChildResult cr = RunInChild([&] {
            HangWatchdog(5);
            std::printf("%d\n", MSG_Init((root.path() + "/trace").c_str(), 1));
            std::fflush(stdout);
            _exit(0);
        });
        EXPECT_EQ(cr.output, "3\n");
        EXPECT_EQ(ReadFile(target), "kept");
        if (k.kind == kDir)
            rmdir(log.c_str());
        else
            unlink(log.c_str());
    }
}

}  // namespace
