// File views: copies out of a mapping of a file equal its bytes, stay inside
// the view, and fail without ending the process when the file shrank after
// the view was made; the bus-error action in force before a copy stays, and
// takes every bus error that is not of the copying thread's own pages, from
// other threads, from the copying thread's own mappings and from signals
// sent, while copies run on several threads, and in a child forked during
// another thread's copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/testutil.h"
#include "foundation/platform.h"
#include "foundation/testhooks.h"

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

// ---- other threads and sent signals ------------------------------------------------

// Waits (yielding) until the flag is set; false after ten seconds.
bool WaitFor(const std::atomic<int>& flag, int value = 1) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (flag.load() < value) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// The program's own bus-error action, in force before the copies: a thread
// that reads pages of its own mapping catches its bus error itself.
thread_local sigjmp_buf t_own_jump;
thread_local volatile sig_atomic_t t_own_reading = 0;
std::atomic<int> g_own_caught{0};
std::atomic<int> g_sent_seen{0};
void OwnAction(int) {
    if (t_own_reading) {
        g_own_caught++;
        siglongjmp(t_own_jump, 1);
    }
    g_sent_seen++;
}

// Reads a byte under the program's own catch (OwnAction): a bus error there
// comes back here.
void ReadUnderOwnCatch(const char* p) {
    if (sigsetjmp(t_own_jump, 1) == 0) {
        t_own_reading = 1;
        volatile char c = *p;
        (void)c;
    }
    t_own_reading = 0;
}

// Two pages of a file of the test's own, mapped, whose file then shrinks
// to 10 bytes: reading the second page raises a bus error.
struct OwnShrunkMapping {
    int fd = -1;
    char* pages = nullptr;
    explicit OwnShrunkMapping(const std::string& path) {
        WriteFile(path, std::string(2 * 4096, 'x'));
        fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) return;
        void* m = mmap(nullptr, 2 * 4096, PROT_READ, MAP_PRIVATE, fd, 0);
        if (m != MAP_FAILED && truncate(path.c_str(), 10) == 0) pages = static_cast<char*>(m);
    }
    ~OwnShrunkMapping() {
        if (pages != nullptr) munmap(pages, 2 * 4096);
        if (fd >= 0) close(fd);
    }
    OwnShrunkMapping(const OwnShrunkMapping&) = delete;
    OwnShrunkMapping& operator=(const OwnShrunkMapping&) = delete;
};

struct Threads : View {
    struct sigaction before = {};
    void SetUp() override {
        View::SetUp();
        struct sigaction own = {};
        own.sa_handler = OwnAction;
        sigemptyset(&own.sa_mask);
        ASSERT_EQ(sigaction(SIGBUS, &own, &before), 0);
    }
    void TearDown() override {
        PLAT_SetViewHook(nullptr);
        struct sigaction now = {};
        sigaction(SIGBUS, &before, &now);
        EXPECT_EQ(now.sa_handler, OwnAction) << "the program's action is back after the copies";
        View::TearDown();
    }
    // A copy of the whole file, which must succeed with its bytes.
    void CopyWhole() {
        PlatFileView v;
        ASSERT_EQ(PLAT_ViewOpen(&v, fd, bytes.size()), 1);
        std::string out(bytes.size(), '\0');
        EXPECT_EQ(PLAT_ViewCopy(&v, 0, out.data(), out.size()), 1);
        EXPECT_EQ(out, bytes);
        PLAT_ViewClose(&v);
    }
};

// Set by the test for the hook, which runs on the copying thread with the
// catch in force.
std::atomic<int> g_go{0};
std::atomic<int> g_in_copy{0};
pthread_t g_other;

TEST_F(Threads, ABusErrorOfAnotherThreadsOwnPagesGoesToTheProgramsAction) {
    // The other thread maps a file of its own that then shrinks, and reads
    // past the new end while this thread's copy holds the catch.
    const OwnShrunkMapping own(root.path() + "/own");
    ASSERT_NE(own.pages, nullptr);
    std::atomic<int> done{0};
    std::thread reader([&] {
        WaitFor(g_go);
        ReadUnderOwnCatch(own.pages + 4096 + 5);
        done = 1;
    });
    g_go = 0;
    PLAT_SetViewHook([] {
        g_go = 1;
        // Held until the other thread's bus error has been handled.
        while (g_own_caught.load() == 0) std::this_thread::yield();
    });
    CopyWhole();
    ASSERT_TRUE(WaitFor(done));
    reader.join();
    EXPECT_EQ(g_own_caught.load(), 1) << "the other thread caught its own bus error";
    EXPECT_EQ(g_sent_seen.load(), 0);
}

// The copying thread itself reads pages of its own mapping, past the end of
// its file, while its copy holds the catch: that bus error is not the
// copy's (its address lies outside the pages the copy maps), so it goes to
// the program's action, and the copy goes on and succeeds.
const char* g_own_pages = nullptr;
TEST_F(Threads, ABusErrorOfTheCopyingThreadsOwnPagesGoesToTheProgramsAction) {
    const OwnShrunkMapping own(root.path() + "/own");
    ASSERT_NE(own.pages, nullptr);
    g_own_pages = own.pages;
    PLAT_SetViewHook([] { ReadUnderOwnCatch(g_own_pages + 4096 + 5); });
    CopyWhole();
    EXPECT_EQ(g_own_caught.load(), 1) << "the thread's own bus error did not reach the program's action";
    EXPECT_EQ(g_sent_seen.load(), 0);
}

TEST_F(Threads, BusErrorSignalsSentDuringACopyGoToTheProgramsAction) {
    // One sent to this thread while it copies, one to another thread.
    std::atomic<int> stop{0};
    std::thread idle([&] { WaitFor(stop); });
    g_other = idle.native_handle();
    PLAT_SetViewHook([] {
        raise(SIGBUS);
        pthread_kill(g_other, SIGBUS);
        WaitFor(g_sent_seen, 2);
    });
    CopyWhole();
    stop = 1;
    idle.join();
    EXPECT_EQ(g_sent_seen.load(), 2);
    EXPECT_EQ(g_own_caught.load(), 0);
}

TEST_F(Threads, CopiesOnTwoThreadsAtOnceEachMeetTheirOwnFile) {
    // Both copies hold the catch at once; one meets the end of a file that
    // shrank, the other copies a whole file.
    const std::string short_path = root.path() + "/shrinking";
    WriteFile(short_path, bytes);
    int short_fd = open(short_path.c_str(), O_RDONLY);
    ASSERT_GE(short_fd, 0);
    PlatFileView shrunk;
    ASSERT_EQ(PLAT_ViewOpen(&shrunk, short_fd, bytes.size()), 1);
    ASSERT_EQ(truncate(short_path.c_str(), 100), 0);
    g_in_copy = 0;
    PLAT_SetViewHook([] {
        g_in_copy++;
        WaitFor(g_in_copy, 2);
    });
    int failed_copy = -1;
    std::thread other([&] {
        std::string out(4096, '\0');
        failed_copy = PLAT_ViewCopy(&shrunk, 2 * 4096, out.data(), out.size());
    });
    // This thread's copy begins after the other one's holds the catch.
    ASSERT_TRUE(WaitFor(g_in_copy));
    CopyWhole();
    other.join();
    EXPECT_EQ(failed_copy, 0) << "the shrunk file's copy fails on its own thread";
    EXPECT_EQ(g_own_caught.load() + g_sent_seen.load(), 0) << "no bus error reached the program";
    PLAT_ViewClose(&shrunk);
    close(short_fd);
}

// A fork while another thread copies: the child, which has no such thread,
// finds the program's own action in force, and copies (and puts that
// action back) as any process does: a whole file, and one that shrank,
// whose copy fails with its bus error caught by the copy's catch.
TEST_F(Threads, AChildForkedDuringAnotherThreadsCopyStartsWithNone) {
    const std::string short_path = root.path() + "/shrinking";
    WriteFile(short_path, bytes);
    int short_fd = open(short_path.c_str(), O_RDONLY);
    ASSERT_GE(short_fd, 0);
    PlatFileView shrunk;
    ASSERT_EQ(PLAT_ViewOpen(&shrunk, short_fd, bytes.size()), 1);
    ASSERT_EQ(truncate(short_path.c_str(), 100), 0);
    g_in_copy = 0;
    g_go = 0;
    PLAT_SetViewHook([] {
        if (g_in_copy++ == 0) WaitFor(g_go);
    });
    std::thread copier([&] { CopyWhole(); });
    ASSERT_TRUE(WaitFor(g_in_copy));
    const pid_t pid = fork();
    if (pid == 0) {
        struct sigaction now = {};
        sigaction(SIGBUS, nullptr, &now);
        int bad = now.sa_handler == OwnAction ? 0 : 1;
        PlatFileView v;
        std::string out(bytes.size(), '\0');
        if (PLAT_ViewOpen(&v, fd, bytes.size()) != 1 || PLAT_ViewCopy(&v, 0, out.data(), out.size()) != 1 ||
            out != bytes)
            bad |= 2;
        if (sigsetjmp(t_own_jump, 1) == 0) {
            t_own_reading = 1;  // a bus error that reaches the program's action comes back here
            if (PLAT_ViewCopy(&shrunk, 2 * 4096, out.data(), 4096) != 0) bad |= 8;
        } else {
            bad |= 16;
        }
        t_own_reading = 0;
        sigaction(SIGBUS, nullptr, &now);
        if (now.sa_handler != OwnAction) bad |= 4;
        _exit(bad);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    g_go = 1;
    copier.join();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: the guard still in force; 2: the copy failed; 4: not put back; "
           "8: the shrunk file's copy succeeded; 16: its bus error was not caught";
    PLAT_ViewClose(&shrunk);
    close(short_fd);
}

// An action the program sets while a copy runs is the one in force after it.
void LaterAction(int) {}
TEST_F(Threads, AnActionSetDuringACopyStays) {
    PLAT_SetViewHook([] {
        struct sigaction later = {};
        later.sa_handler = LaterAction;
        sigemptyset(&later.sa_mask);
        sigaction(SIGBUS, &later, nullptr);
    });
    CopyWhole();
    struct sigaction now = {};
    sigaction(SIGBUS, nullptr, &now);
    EXPECT_EQ(now.sa_handler, LaterAction);
    // TearDown expects the program's first action back.
    struct sigaction own = {};
    own.sa_handler = OwnAction;
    sigemptyset(&own.sa_mask);
    sigaction(SIGBUS, &own, nullptr);
}

}  // namespace
