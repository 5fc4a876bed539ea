// The file layer's looking side: reading a file through PlatReadFile gives
// its bytes and its end, and every status call, open, read and listing
// reaches the fault hook, fails with the errno the hook names and says so
// in errno, so that callers can tell "does not exist" from every other
// failure.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/testutil.h"
#include "foundation/platform.h"
#include "foundation/testhooks.h"

using namespace tarvel_test;

namespace {

struct Seen {
    PlatFsOp op;
    std::string path;
    size_t n;
};
std::vector<Seen> g_seen;
PlatFsOp g_fail_op;
int g_fail_err = 0;

int Record(PlatFsOp op, const char* path, const char*, size_t* n) {
    g_seen.push_back(Seen{op, path != nullptr ? path : "", *n});
    return op == g_fail_op ? g_fail_err : 0;
}

struct FileSeam : ::testing::Test {
    TempRoot root;
    std::string file;
    void SetUp() override {
        file = root.path() + "/f";
        WriteFile(file, std::string(10000, 'x') + "end");
        g_seen.clear();
        g_fail_err = 0;
    }
    void TearDown() override { PLAT_SetFsHook(nullptr); }
};

void Collect(const char* name, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(name); }

TEST_F(FileSeam, ReadsGiveTheBytesAndTheEnd) {
    PlatReadFile f;
    ASSERT_EQ(PLAT_ReadOpen(&f, file.c_str()), 1);
    uint64_t size = 0;
    ASSERT_EQ(PLAT_ReadSize(&f, &size), 1);
    EXPECT_EQ(size, 10003u);
    std::string got(20000, '\0');
    EXPECT_EQ(PLAT_Read(&f, got.data(), 9999), 9999u);
    EXPECT_EQ(f.pos, 9999u);
    EXPECT_EQ(PLAT_Read(&f, got.data() + 9999, 10000), 4u) << "short only at the end";
    EXPECT_EQ(f.err, 0);
    got.resize(10003);
    EXPECT_EQ(got, ReadFile(file));
    ASSERT_EQ(PLAT_ReadSeek(&f, 10000), 1);
    char tail[4] = {};
    EXPECT_EQ(PLAT_Read(&f, tail, 3), 3u);
    EXPECT_EQ(std::string(tail), "end");
    PLAT_ReadClose(&f);
    PLAT_ReadClose(&f);

    // A move that fails fails the file: the reads after it are no end of it.
    ASSERT_EQ(PLAT_ReadOpen(&f, file.c_str()), 1);
    EXPECT_EQ(PLAT_ReadSeek(&f, UINT64_MAX), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(f.err, EINVAL);
    EXPECT_EQ(PLAT_Read(&f, tail, 3), 0u);
    EXPECT_EQ(errno, EINVAL);
    PLAT_ReadClose(&f);

    errno = 0;
    EXPECT_EQ(PLAT_ReadOpen(&f, (root.path() + "/none").c_str()), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(f.err, ENOENT);
    PLAT_ReadClose(&f);
}

// What is at a path, in one answer: each kind of entry, with a final link
// looked at itself or followed; only "does not exist" is absence, and a
// path that could not be examined carries its reason in the answer.
TEST_F(FileSeam, WhatIsAtAnswersInOneValue) {
    const std::string dir = root.path();
    ASSERT_EQ(symlink(file.c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/none").c_str(), (dir + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        PlatEntryKind itself, followed;
        int err;  // of a failed answer
    } cases[] = {
        {file, PLAT_ENTRY_FILE, PLAT_ENTRY_FILE, 0},
        {dir, PLAT_ENTRY_DIR, PLAT_ENTRY_DIR, 0},
        {dir + "/link", PLAT_ENTRY_LINK, PLAT_ENTRY_FILE, 0},
        {dir + "/dangling", PLAT_ENTRY_LINK, PLAT_ENTRY_ABSENT, 0},
        {dir + "/fifo", PLAT_ENTRY_OTHER, PLAT_ENTRY_OTHER, 0},
        {dir + "/none", PLAT_ENTRY_ABSENT, PLAT_ENTRY_ABSENT, 0},
        {file + "/below", PLAT_ENTRY_FAILED, PLAT_ENTRY_FAILED, ENOTDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const PlatEntry itself = PLAT_WhatIsAt(c.path.c_str(), PLAT_LINK_ITSELF);
        const PlatEntry followed = PLAT_WhatIsAt(c.path.c_str(), PLAT_LINK_FOLLOWED);
        EXPECT_EQ(itself.kind, c.itself);
        EXPECT_EQ(followed.kind, c.followed);
        EXPECT_EQ(itself.err, c.err);
        if (itself.kind != PLAT_ENTRY_ABSENT && itself.kind != PLAT_ENTRY_FAILED) {
            EXPECT_EQ(itself.uid, uint32_t(geteuid()));
        }
    }
    EXPECT_EQ(PLAT_WhatIsAt(file.c_str(), PLAT_LINK_ITSELF).size, 10003u);
    EXPECT_EQ(PLAT_WhatIsAt(nullptr, PLAT_LINK_ITSELF).err, EINVAL);
    g_fail_op = PLAT_OP_STAT;
    for (int err : {EACCES, EIO, ESTALE}) {
        g_fail_err = err;
        PLAT_SetFsHook(Record);
        const PlatEntry e = PLAT_WhatIsAt(file.c_str(), PLAT_LINK_ITSELF);
        PLAT_SetFsHook(nullptr);
        EXPECT_EQ(e.kind, PLAT_ENTRY_FAILED);
        EXPECT_EQ(e.err, err);
    }
}

// Each looking operation, made to fail by the hook with each errno: it
// fails, errno tells the hook's error, and the hook saw its path (and, for
// a read, the byte count).
TEST_F(FileSeam, EveryLookingOperationReachesTheHook) {
    struct Case {
        const char* what;
        PlatFsOp op;
        std::function<bool()> fails;  // runs the operation: true when it failed
        std::string path;
    };
    const std::string dir = root.path();
    std::vector<std::string> names;
    PlatReadFile rf;
    rf.fd = -1;
    const std::vector<Case> cases = {
        {"WhatIsAt followed", PLAT_OP_STAT,
         [&] {
             const PlatEntry e = PLAT_WhatIsAt(dir.c_str(), PLAT_LINK_FOLLOWED);
             errno = e.err;
             return e.kind == PLAT_ENTRY_FAILED;
         },
         dir},
        {"WhatIsAt itself", PLAT_OP_STAT,
         [&] {
             const PlatEntry e = PLAT_WhatIsAt(file.c_str(), PLAT_LINK_ITSELF);
             errno = e.err;
             return e.kind == PLAT_ENTRY_FAILED;
         },
         file},
        {"ListDir", PLAT_OP_LIST, [&] { return PLAT_ListDir(dir.c_str(), Collect, &names) == 0; }, dir},
        {"ReadOpen", PLAT_OP_OPEN, [&] { return PLAT_ReadOpen(&rf, file.c_str()) == 0; }, file},
        {"Read", PLAT_OP_READ,
         [&] {
             PlatReadFile f;
             if (!PLAT_ReadOpen(&f, file.c_str())) return false;
             char buf[100];
             const bool failed = PLAT_Read(&f, buf, sizeof buf) == 0 && f.err == g_fail_err;
             const int err = errno;
             PLAT_ReadClose(&f);
             errno = err;
             return failed;
         },
         file},
    };
    for (const Case& c : cases) {
        for (int err : {EACCES, EIO, ESTALE}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(err));
            g_seen.clear();
            g_fail_op = c.op;
            g_fail_err = err;
            PLAT_SetFsHook(Record);
            errno = 0;
            EXPECT_TRUE(c.fails());
            EXPECT_EQ(errno, err);
            PLAT_SetFsHook(nullptr);
            PLAT_ReadClose(&rf);
            bool seen = false;
            for (const Seen& s : g_seen)
                if (s.op == c.op && s.path == c.path) seen = seen || c.op != PLAT_OP_READ || s.n == 100;
            EXPECT_TRUE(seen);
        }
    }
    EXPECT_TRUE(names.empty()) << "a failed listing names nothing";
}

}  // namespace
