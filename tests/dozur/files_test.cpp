// DOZUR's file helpers (under a fresh temporary root) and the command-line
// database name.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "dozur/alloc.h"
#include "dozur/files.h"
#include "dozur/support/messages.h"
#include "dozur/testhooks.h"
#include "foundation/msg.h"

namespace {

using dozur_test::CollectMessage;
using dozur_test::g_messages;

class FilesTest : public ::testing::Test {
   protected:
    void SetUp() override {
        g_messages.clear();
        MSG_SetOutputFunc(CollectMessage);
    }
    void TearDown() override { MSG_SetOutputFunc(nullptr); }
    std::string P(const std::string& leaf) const { return root_.path() + "/" + leaf; }
    tarvel_test::TempRoot root_;
};

std::string Backslashed(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

TEST_F(FilesTest, PathTurnsEitherSeparatorIntoThePlatformOne) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"a/b/c", "a/b/c"},
                 {"a\\b\\c", "a/b/c"},
                 {"dir\\sub/file.txt", "dir/sub/file.txt"},
                 {"plain", "plain"},
                 {"", ""}};
    for (const Case& c : cases) {
        char* p = dbio_path(c.in);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p, c.out);
        EXPECT_NE(p, c.in);
        std::free(p);
    }
}

TEST_F(FilesTest, ExistsRemoveAndEmptyDirectories) {
    tarvel_test::WriteFile(P("f.txt"), "x");
    ASSERT_EQ(mkdir(P("d").c_str(), 0777), 0);
    EXPECT_EQ(dbio_exists(P("f.txt").c_str()), 1);
    EXPECT_EQ(dbio_exists(Backslashed(P("f.txt")).c_str()), 1);
    EXPECT_EQ(dbio_exists(P("d").c_str()), 0);
    EXPECT_EQ(dbio_exists(P("missing").c_str()), 0);

    EXPECT_EQ(dbio_dir_is_empty(P("d").c_str()), 1);
    EXPECT_EQ(dbio_dir_is_empty(P("nowhere").c_str()), 1);  // cannot be listed
    tarvel_test::WriteFile(P("d/inner"), "");
    EXPECT_EQ(dbio_dir_is_empty(P("d").c_str()), 0);
    EXPECT_EQ(dbio_dir_is_empty(Backslashed(P("d")).c_str()), 0);
    EXPECT_EQ(dbio_dir_is_empty(root_.path().c_str()), 0);  // holds a file and a directory

    EXPECT_EQ(dbio_remove(Backslashed(P("d/inner")).c_str()), 1);
    EXPECT_FALSE(tarvel_test::FileExists(P("d/inner")));
    EXPECT_EQ(dbio_dir_is_empty(P("d").c_str()), 1);
    EXPECT_EQ(dbio_remove(P("d/inner").c_str()), 0);
    EXPECT_EQ(dbio_remove(P("d").c_str()), 0);  // a directory is no file
    struct stat st;
    EXPECT_EQ(stat(P("d").c_str(), &st), 0);
    EXPECT_EQ(g_messages, "");
}

TEST_F(FilesTest, WriteAppendAndReadBack) {
    const std::string path = Backslashed(P("out.txt"));
    EXPECT_EQ(dbio_write_file(path.c_str(), "first line\n"), 1);
    EXPECT_EQ(dbio_append_file(path.c_str(), "second\n"), 1);
    EXPECT_EQ(tarvel_test::ReadFile(P("out.txt")), "first line\nsecond\n");
    char* text = dbio_read_file(path.c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "first line\nsecond\n");
    std::free(text);
    EXPECT_EQ(dbio_write_file(path.c_str(), "replaced"), 1);
    EXPECT_EQ(tarvel_test::ReadFile(P("out.txt")), "replaced");

    FILE* f = dbio_open_append(P("out.txt").c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dbio_write(f, "+more"), 1);
    EXPECT_EQ(dbio_close(f), 1);
    f = dbio_open_output(P("new.txt").c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dbio_close(f), 1);
    EXPECT_EQ(tarvel_test::ReadFile(P("out.txt")), "replaced+more");
    EXPECT_TRUE(tarvel_test::FileExists(P("new.txt")));
    EXPECT_EQ(g_messages, "");
}

TEST_F(FilesTest, UnopenableFilesGiveNullAfterAMessage) {
    const std::string missing = P("no/such/file");
    const std::string written = Backslashed(missing);
    struct Case {
        FILE* (*open)(const char*);
        const char* what;
    } cases[] = {{dbio_open_input, "input"}, {dbio_open_output, "output"}, {dbio_open_append, "output"}};
    for (const Case& c : cases) {
        g_messages.clear();
        EXPECT_EQ(c.open(written.c_str()), nullptr);
        EXPECT_EQ(g_messages, "(dbio) Cannot open file '" + missing + "' for " + c.what +
                                  "!\n  (No such file or directory)\n");
    }
    g_messages.clear();
    EXPECT_EQ(dbio_write_file(missing.c_str(), "x"), 0);
    EXPECT_EQ(dbio_append_file(missing.c_str(), "x"), 0);
    EXPECT_EQ(dbio_read_file(missing.c_str()), nullptr);
    // A failed open passed straight on fails instead of crashing.
    EXPECT_EQ(dbio_write(nullptr, "x"), 0);
    EXPECT_EQ(dbio_close(nullptr), 0);
    const std::string why = "  (No such file or directory)\n";
    EXPECT_EQ(g_messages, "(dbio) Cannot open file '" + missing + "' for output!\n" + why +
                              "(dbio) Cannot open file '" + missing + "' for output!\n" + why +
                              "(dbio) Cannot open file '" + missing + "' for input!\n" + why);
}

// A write the system refuses is a failure, also when it shows only as the
// buffered bytes are flushed at the close. (A limit on the size of the
// files the process writes refuses every byte, in a child of its own.)
TEST_F(FilesTest, WritesThatFailAreFailures) {
    const std::string path = P("full.txt");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit none = {0, 0};
        if (setrlimit(RLIMIT_FSIZE, &none) != 0) _exit(2);
        struct Case {
            const char* text;
            int want;
        } cases[] = {{"x", 0}, {"a longer text that still fits the stdio buffer\n", 0}, {"", 1}};
        for (const Case& c : cases) {
            EXPECT_EQ(dbio_write_file(path.c_str(), c.text), c.want) << c.text;
            EXPECT_EQ(dbio_append_file(path.c_str(), c.text), c.want) << c.text;
        }
        // Past the buffer the write itself fails; the close must not hide it.
        const std::string big(1 << 20, 'b');
        EXPECT_EQ(dbio_write_file(path.c_str(), big.c_str()), 0);
        FILE* f = dbio_open_output(path.c_str());
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(dbio_write(f, "x"), 1);  // only buffered so far
        EXPECT_EQ(dbio_close(f), 0);
        EXPECT_EQ(g_messages, "");
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A file that opens but cannot be read gives no content, after a message
// with the reason (reading the process's own memory from its start fails).
TEST_F(FilesTest, ReadFailureGivesNull) {
    if (!tarvel_test::FileExists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem here";
    EXPECT_EQ(dbio_read_file("/proc/self/mem"), nullptr);
    EXPECT_EQ(g_messages, "(dbio) Cannot read file '/proc/self/mem'!\n  (Input/output error)\n");
}

// Nothing but a regular file is opened, read or written: a directory, a
// device, a fifo (which would hold the program) and a symbolic link (which
// could lead to another user's file) are refused at the open, with the
// reason, and stay as they were.
TEST_F(FilesTest, OnlyRegularFilesAreOpened) {
    // An open that waits on the fifo fails the test at once, saying so.
    signal(SIGALRM, [](int) {
        const char m[] = "HUNG: an open waited on a fifo\n";
        (void)!write(STDERR_FILENO, m, sizeof m - 1);
        _exit(124);
    });
    alarm(10);
    ASSERT_EQ(mkdir(P("dir").c_str(), 0777), 0);
    ASSERT_EQ(mkfifo(P("fifo").c_str(), 0666), 0);
    tarvel_test::WriteFile(P("target"), "kept");
    ASSERT_EQ(symlink(P("target").c_str(), P("link").c_str()), 0);
    const struct {
        std::string path;
        const char* reason;
    } kinds[] = {{P("dir"), "Is a directory"},
                 {P("fifo"), "Not a regular file"},
                 {P("link"), "Not a regular file"},
                 {"/dev/null", "Not a regular file"}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.path);
        g_messages.clear();
        EXPECT_EQ(dbio_read_file(k.path.c_str()), nullptr);
        EXPECT_EQ(dbio_write_file(k.path.c_str(), "over"), 0);
        EXPECT_EQ(dbio_append_file(k.path.c_str(), "more"), 0);
        const std::string why = std::string("  (") + k.reason + ")\n";
        EXPECT_EQ(g_messages, "(dbio) Cannot open file '" + k.path + "' for input!\n" + why +
                                  "(dbio) Cannot open file '" + k.path + "' for output!\n" + why +
                                  "(dbio) Cannot open file '" + k.path + "' for output!\n" + why);
    }
    EXPECT_EQ(tarvel_test::ReadFile(P("target")), "kept");
    EXPECT_EQ(dbio_exists(P("link").c_str()), 1) << "a link to a file is one, for dbio_exists";
    alarm(0);
}

// Sizes around the local buffer and the heap steps; every byte value but 0.
TEST_F(FilesTest, ReadFileReturnsTheWholeContent) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{10000}, size_t{10001}, size_t{100000}, size_t{100001},
                        size_t{250000}}) {
        std::string content(size, '\0');
        for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(1 + (i * 7) % 255);
        if (size > 0) content[size - 1] = static_cast<char>(0xFF);
        tarvel_test::WriteFile(P("r.bin"), content);
        char* text = dbio_read_file(P("r.bin").c_str());
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::strlen(text), size);
        EXPECT_TRUE(std::string(text) == content) << "size " << size;
        myfree(text);
    }
    tarvel_test::WriteFile(P("nul.bin"), std::string("ab\0cd", 5));
    char* text = dbio_read_file(P("nul.bin").c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "ab");
    std::free(text);
}

// The buffer grows by half, not by fixed steps, and a file longer than one
// allocation can hold (an int32 size with the NUL) is refused with a
// message rather than read into a size that wrapped (the bound lowered, so
// that a small file meets it).
TEST_F(FilesTest, ReadFileGrowsByHalfAndRefusesWhatNoSizeHolds) {
    std::string content(4000000, 'x');
    content[0] = 'a';
    content.back() = 'z';
    tarvel_test::WriteFile(P("big.txt"), content);
    MYCHECK_STATE before, after;
    mycheck_state(&before);
    mycount_on();
    char* text = dbio_read_file(P("big.txt").c_str());
    mycount_off();
    mycheck_state(&after);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(std::string(text) == content);
    myfree(text);
    // Fixed steps of 100,000 bytes took 39 reallocations here; by half, 11.
    EXPECT_EQ(after.count_malloc - before.count_malloc, 1);
    EXPECT_LE(after.count_realloc - before.count_realloc, 12);

    const int32_t limit = DBIO_ReadFileLimit;
    EXPECT_EQ(limit, INT32_MAX - 1);
    DBIO_ReadFileLimit = 100000;
    for (size_t size : {size_t{99999}, size_t{100000}}) {
        tarvel_test::WriteFile(P("edge.txt"), std::string(size, 'e'));
        char* edge = dbio_read_file(P("edge.txt").c_str());
        ASSERT_NE(edge, nullptr);
        EXPECT_EQ(std::strlen(edge), size);
        myfree(edge);
    }
    EXPECT_EQ(g_messages, "");
    const std::string path = Backslashed(P("big.txt"));
    EXPECT_EQ(dbio_read_file(path.c_str()), nullptr);
    EXPECT_EQ(g_messages, "(dbio) File '" + P("big.txt") + "' too long (max = 100000 bytes)!\n");
    g_messages.clear();
    tarvel_test::WriteFile(P("edge.txt"), std::string(100001, 'e'));
    EXPECT_EQ(dbio_read_file(P("edge.txt").c_str()), nullptr);
    EXPECT_EQ(g_messages, "(dbio) File '" + P("edge.txt") + "' too long (max = 100000 bytes)!\n");
    DBIO_ReadFileLimit = limit;
}

TEST_F(FilesTest, CommandLineDatabaseName) {
    struct Case {
        std::vector<std::string> args;
        const char* before;
        const char* name;
    } cases[] = {
        {{"prog", "-dbalpha", "-dbbeta"}, "x", "beta"},
        {{"prog", "-dbalpha", "other", "-x"}, "-", "alpha"},
        {{"prog", "other"}, "-", ""},
        {{"prog"}, "anything", "kelsys"},
        {{"prog"}, "", "kelsys"},
        {{"-dbprog", "-d", "db"}, "-", ""},  // the program name is never an option
        {{"prog", "-db"}, "x", ""},
        {{"prog", "-db1234567890123456789"}, "x", "1234567890123456789"},  // 19 characters fit
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
        char name[ARGV_DBNAME_SIZE];
        std::snprintf(name, sizeof name, "%s", c.before);
        ARGV_GetDB_Name(argv.data(), static_cast<int>(argv.size()), name);
        EXPECT_STREQ(name, c.name);
    }
    EXPECT_EQ(g_messages, "");
}

void GetOverlongName() {
    MSG_SetOutputFunc(nullptr);
    char prog[] = "prog";
    char arg[] = "-db12345678901234567890";
    char* argv[] = {prog, arg};
    char name[ARGV_DBNAME_SIZE] = "x";
    ARGV_GetDB_Name(argv, 2, name);
}

TEST_F(FilesTest, OverlongCommandLineNameEndsTheProgram) {
    EXPECT_EXIT(GetOverlongName(), ::testing::ExitedWithCode(1),
                "\\(ARGV_GetDB_Name\\) DB-name 12345678901234567890 is too long \\(max. 19\\)");
}

}  // namespace
