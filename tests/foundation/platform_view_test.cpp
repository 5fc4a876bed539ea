// File views: copies out of a mapping of a file equal its bytes, stay inside
// the view, and fail without ending the process when the file shrank after
// the view was made; the bus-error action in force before a copy stays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "common/testutil.h"
#include "foundation/platform.h"

using namespace tarvel_test;

namespace {

struct View : ::testing::Test {
    TempRoot root;
    std::string path;
    std::string bytes;
    int fd = -1;

    void SetUp() override {
        path = root.path() + "/viewed";
        for (int i = 0; i < 3 * 4096 + 100; i++) bytes += static_cast<char>(i * 7 + i / 251);
        WriteFile(path, bytes);
        fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { close(fd); }
};

TEST_F(View, CopiesAreTheFilesBytesWithinTheView) {
    PlatFileView v;
    ASSERT_EQ(PLAT_ViewOpen(&v, fd, bytes.size()), 1);
    struct Case {
        size_t at, n;
        int ok;
    } cases[] = {
        {0, bytes.size(), 1}, {6, 4096, 1},         {4095, 2, 1},
        {bytes.size(), 0, 1}, {1, bytes.size(), 0}, {bytes.size() + 1, 0, 0},
    };
    for (const Case& c : cases) {
        std::string out(c.n, '\0');
        EXPECT_EQ(PLAT_ViewCopy(&v, c.at, out.data(), c.n), c.ok) << c.at << " " << c.n;
        if (c.ok) {
            EXPECT_EQ(out, bytes.substr(c.at, c.n)) << c.at;
        }
    }
    PLAT_ViewClose(&v);
    PLAT_ViewClose(&v);
    EXPECT_EQ(v.fd, -1);
    EXPECT_EQ(PLAT_ViewOpen(&v, fd, 0), 0) << "nothing to view";
    EXPECT_EQ(PLAT_ViewOpen(&v, -1, 10), 0) << "no file";
    char c;
    EXPECT_EQ(PLAT_ViewCopy(&v, 0, &c, 1), 0) << "no view, no copy";
    PLAT_ViewClose(&v);
}

int g_bus_seen = 0;
void CountBus(int) { g_bus_seen++; }

TEST_F(View, AFileThatShrankFailsTheCopyAndTheProcessGoesOn) {
    struct sigaction mine = {}, before = {}, after = {};
    mine.sa_handler = CountBus;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(sigaction(SIGBUS, &mine, &before), 0);

    PlatFileView v;
    ASSERT_EQ(PLAT_ViewOpen(&v, fd, bytes.size()), 1);
    ASSERT_EQ(truncate(path.c_str(), 100), 0);
    std::string out(4096, '\0');
    EXPECT_EQ(PLAT_ViewCopy(&v, 2 * 4096, out.data(), out.size()), 0) << "past the file's new end";
    EXPECT_EQ(PLAT_ViewCopy(&v, 0, out.data(), 100), 1) << "what the file still holds";
    EXPECT_EQ(out.substr(0, 100), bytes.substr(0, 100));
    PLAT_ViewClose(&v);

    ASSERT_EQ(sigaction(SIGBUS, &before, &after), 0);
    EXPECT_EQ(after.sa_handler, CountBus) << "the action in force before the copies is back";
    EXPECT_EQ(g_bus_seen, 0);
}

}  // namespace
