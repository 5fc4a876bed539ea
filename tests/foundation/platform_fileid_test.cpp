// File identities, by which a process tells whether a database's files are
// still exactly those it left: once the file clock has passed a noted
// identity, every change of the file shows, even one that leaves its bytes,
// its size and its inode as they were; an entry that cannot be examined is
// never taken for the same.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
        ASSERT_EQ(PLAT_WaitFileClockPast(before.ctime_ns), 1);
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

}  // namespace
