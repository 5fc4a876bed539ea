// File identities, by which a process tells whether a database's files are
// still exactly those it left: once the file clock has passed a noted
// identity, every change of the file shows, even one that leaves its bytes,
// its size and its inode as they were, also where the file system keeps
// whole seconds; an entry that cannot be examined is never taken for the
// same; a noted time ahead of the clock is not waited for.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "foundation/platform.h"
#include "foundation/testhooks.h"

using namespace tarvel_test;

namespace {

PlatEntry IdOf(const std::string& path) { return PLAT_WhatIsAt(path.c_str(), PLAT_LINK_ITSELF); }

TEST(FileIdentity, EveryChangeAfterTheClockPassedShows) {
    TempRoot root;
    const std::string file = root.path() + "/f";
    const std::string other = root.path() + "/g";
    struct Case {
        const char* what;
        std::function<void()> change;
        bool same;
    };
    const std::vector<Case> cases = {
        {"untouched", [] {}, true},
        {"the same bytes written over them",
         [&] {
             const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_EQ(pwrite(fd, "abc", 3, 0), 3);
             close(fd);
         },
         false},
        {"replaced by a copy through a rename",
         [&] {
             WriteFile(other, "abc");
             ASSERT_EQ(rename(other.c_str(), file.c_str()), 0);
         },
         false},
        {"renamed away and back",
         [&] {
             ASSERT_EQ(rename(file.c_str(), other.c_str()), 0);
             ASSERT_EQ(rename(other.c_str(), file.c_str()), 0);
         },
         false},
        {"appended to", [&] { WriteFile(file, "abcd"); }, false},
        {"removed", [&] { ASSERT_EQ(unlink(file.c_str()), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(file, "abc");
        const PlatEntry before = IdOf(file);
        ASSERT_EQ(before.kind, PLAT_ENTRY_FILE);
        EXPECT_EQ(before.size, 3u);
        ASSERT_EQ(PLAT_WaitFileClockPast(&before.ctime_ns, 1), 1);
        c.change();
        const PlatEntry after = IdOf(file);
        EXPECT_EQ(PLAT_SameFileId(&before, &after), c.same ? 1 : 0);
        (void)unlink(file.c_str());
    }
    // No file is no file, both times.
    const PlatEntry none = IdOf(file);
    EXPECT_EQ(none.kind, PLAT_ENTRY_ABSENT);
    const PlatEntry still_none = IdOf(file);
    EXPECT_EQ(PLAT_SameFileId(&none, &still_none), 1);
}

int FailStatus(PlatFsOp op, const char*, const char*, size_t*) { return op == PLAT_OP_STAT ? EACCES : 0; }

TEST(FileIdentity, AnEntryThatCannotBeExaminedIsNeverTheSame) {
    TempRoot root;
    const std::string file = root.path() + "/f";
    WriteFile(file, "abc");
    PLAT_SetFsHook(FailStatus);
    const PlatEntry a = IdOf(file);
    const PlatEntry b = IdOf(root.path() + "/missing");
    PLAT_SetFsHook(nullptr);
    EXPECT_EQ(a.kind, PLAT_ENTRY_FAILED);
    EXPECT_EQ(b.kind, PLAT_ENTRY_FAILED);
    EXPECT_EQ(PLAT_SameFileId(&a, &a), 0);
    EXPECT_EQ(PLAT_SameFileId(&b, &b), 0);
}

int64_t CoarseNow() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return int64_t(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The wait passes the granularity the times show, whatever it is: after it
// the file clock stands at or past the first multiple of the unit after
// the latest time; a time ahead of the clock by more than a tick is given
// up at once.
TEST(FileClock, WaitsPastTheGranularityTheTimesShow) {
    constexpr int64_t kSecond = 1000000000;
    struct Case {
        const char* what;
        std::function<std::vector<int64_t>(int64_t now)> times;
        int64_t unit;  // the least the clock must pass the latest by
        int result;
    };
    const std::vector<Case> cases = {
        {"nanoseconds",
         [](int64_t now) {
             return std::vector<int64_t>{now - 7, now - 123456789};
         },
         1, 1},
        {"whole seconds",
         [](int64_t now) {
             return std::vector<int64_t>{now - now % kSecond - kSecond, now - now % kSecond};
         },
         kSecond, 1},
        {"two seconds", [](int64_t now) { return std::vector<int64_t>{now - now % (2 * kSecond)}; },
         2 * kSecond, 1},
        {"a finer time among whole seconds",
         [](int64_t now) {
             return std::vector<int64_t>{now - now % kSecond, now - now % kSecond - 3};
         },
         1, 1},
        {"a tick ahead", [](int64_t now) { return std::vector<int64_t>{now + 5000001}; }, 1, 1},
        {"an hour ahead",
         [](int64_t now) {
             return std::vector<int64_t>{now - 5, now + 3600 * kSecond};
         },
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<int64_t> times = c.times(CoarseNow());
        const int64_t began = PLAT_Counter();
        EXPECT_EQ(PLAT_WaitFileClockPast(times.data(), times.size()), c.result);
        if (c.result == 1) {
            int64_t latest = times[0];
            for (int64_t t : times) latest = t > latest ? t : latest;
            EXPECT_GE(CoarseNow(), latest + c.unit);
        } else {
            // Given up without waiting for the clock (a wait would take a
            // second at the least, as it did).
            EXPECT_LT(PLAT_Counter() - began, kSecond / 2);
        }
    }
    int64_t none = 0;
    EXPECT_EQ(PLAT_WaitFileClockPast(&none, 0), 1);
}

// Where the file system keeps whole seconds (the seam cuts the times the
// identity gives down to them), a change in place in the same second would
// leave the identity as it was; once the wait has passed the noted times,
// every change shows.
TEST(FileClock, AChangeShowsOnAFileSystemOfWholeSeconds) {
    TempRoot root;
    const std::string file = root.path() + "/f";
    WriteFile(file, "abc");
    PLAT_SetFileTimeUnit(1000000000);
    const PlatEntry before = IdOf(file);
    ASSERT_EQ(before.ctime_ns % 1000000000, 0);
    ASSERT_EQ(PLAT_WaitFileClockPast(&before.ctime_ns, 1), 1);
    const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(pwrite(fd, "xyz", 3, 0), 3);
    close(fd);
    const PlatEntry after = IdOf(file);
    PLAT_SetFileTimeUnit(0);
    EXPECT_EQ(PLAT_SameFileId(&before, &after), 0);
}

}  // namespace
