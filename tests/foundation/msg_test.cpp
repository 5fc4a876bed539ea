// Message formatting, delivery to log / output function / standard error,
// log naming, and the exit path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>

#include "common/testutil.h"
#include "foundation/foundation.h"
#include "foundation/support/foundation_testutil.h"

namespace {

using foundation_test::Messages;

// Tests on this fixture run between StartCapture and StopCapture, so what MSG_Print delivers can
// be read back as one string through Messages(). The text adds up within a test, which is why
// tests that check several prints clear it in between.
class MsgTest : public ::testing::Test {
   protected:
    void SetUp() override { foundation_test::StartCapture(); }
    void TearDown() override { foundation_test::StopCapture(); }
};

// The call is held as a function taking no arguments, so each case can pass its own number and
// types of variadic arguments. The expected text is the whole captured output.
struct FormatCase {
    const char* what;
    std::function<void()> print;
    const char* expected;
};

// The compiler checks MSG_Print's formats as printf's; these cases are the
// places where the module's own subset differs, so the check is off here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

TEST_F(MsgTest, ConversionsFollowTheirOwnSubset) {
    const FormatCase cases[] = {
        {"plain d", [] { MSG_Print("%d rows", 5); }, "5 rows"},
        {"width pads", [] { MSG_Print("[%5d]", 42); }, "[   42]"},
        {"zero width", [] { MSG_Print("[%05d]", 42); }, "[00042]"},
        {"negative d", [] { MSG_Print("%d", INT_MIN); }, "-2147483648"},
        {"x is unknown and takes nothing", [] { MSG_Print("%x then %d", 7); }, "??? then 7"},
        {"minus flag is a conversion char", [] { MSG_Print("%-5d %d", 3); }, "???5d 3"},
        {"plus flag likewise", [] { MSG_Print("%+d|%d", 4); }, "???d|4"},
        {"double percent adds nothing", [] { MSG_Print("100%% sure"); }, "100 sure"},
        {"string", [] { MSG_Print("%s!", "hi"); }, "hi!"},
        {"string width", [] { MSG_Print("[%4s]", "ab"); }, "[  ab]"},
        {"string precision", [] { MSG_Print("%.2s", "abc"); }, "ab"},
        {"f", [] { MSG_Print("%f", 1.5); }, "1.500000"},
        {"f precision", [] { MSG_Print("%5.1f|", 2.0); }, "  2.0|"},
        {"lf", [] { MSG_Print("%lf", 2.25); }, "2.250000"},
        {"lf precision", [] { MSG_Print("%.2lf", 3.14159); }, "3.14"},
        {"ld is an int32", [] { MSG_Print("%ld %d", -1, 2); }, "-1 2"},
        {"ld width", [] { MSG_Print("[%6ld]", 123); }, "[   123]"},
        {"l with anything else", [] { MSG_Print("%lx%d", 9); }, "???9"},
        {"trailing percent", [] { MSG_Print("end%"); }, "end???"},
        {"format ends inside a conversion", [] { MSG_Print("a%12"); }, "a???"},
        {"format ends after l", [] { MSG_Print("a%l"); }, "a???"},
        {"mixed", [] { MSG_Print("%s=%d (%f)\n", "n", 3, 0.5); }, "n=3 (0.500000)\n"},
    };
    for (const FormatCase& c : cases) {
        // The cases share one capture, so without this each comparison would also see the text of
        // the cases before it.
        foundation_test::ClearMessages();
        c.print();
        EXPECT_EQ(Messages(), c.expected) << c.what;
    }
}

TEST_F(MsgTest, LongTextIsCutAt999Characters) {
    std::string big(3000, 'x');
    // The limit is reached in three ways: here through a string argument, then through padding,
    // then through plain format text.
    MSG_Print("%s", big.c_str());
    EXPECT_EQ(Messages(), std::string(999, 'x'));

    foundation_test::ClearMessages();
    // Width 5000 turns the number into 4999 spaces and a final "1". The cut at 999 characters
    // falls inside the padding, so the digit never appears and the text starts with "ab" and
    // spaces.
    MSG_Print("ab%5000d", 1);
    ASSERT_EQ(Messages().size(), 999u);
    EXPECT_EQ(Messages().substr(0, 4), "ab  ");

    foundation_test::ClearMessages();
    std::string fmt(1500, 'y');
    MSG_Print(fmt.c_str());
    EXPECT_EQ(Messages(), std::string(999, 'y'));
}

#pragma GCC diagnostic pop

int g_output_result = 0;
std::string g_output_text;
int fixed_output(const char* text) {
    // Appending rather than assigning means a message delivered twice would show up in the
    // comparison.
    g_output_text += text;
    return g_output_result;
}

TEST(MsgDelivery, OutputFunctionReplacesStandardErrorAndGivesTheResult) {
    g_output_text.clear();
    // The message is 18 characters long, so a result of 77 can come from the output function but
    // not from a count of characters.
    g_output_result = 77;
    MSG_SetOutputFunc(fixed_output);
    testing::internal::CaptureStderr();
    int r = MSG_Print("to the function %d\n", 1);
    std::string err = testing::internal::GetCapturedStderr();
    // The output function is global to the module. It has to be cleared here so that the second
    // half, and later tests, reach standard error again.
    MSG_SetOutputFunc(nullptr);
    EXPECT_EQ(r, 77);
    EXPECT_EQ(g_output_text, "to the function 1\n");
    EXPECT_EQ(err, "");

    testing::internal::CaptureStderr();
    r = MSG_Print("to stderr %s\n", "now");
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "to stderr now\n");
    // Without an output function the result is the number of characters written, here 14 for "to
    // stderr now\n".
    EXPECT_EQ(r, static_cast<int>(err.size()));
}

// A reason frame keeps the first reason line printed while it is open; an
// inner frame has its own, and the outer ones see its reasons too; without
// a frame nothing is kept.
TEST_F(MsgTest, ReasonFramesKeepTheFirstReasonEach) {
    // No frame is open yet, so this reason is printed but must not appear in the frame opened
    // next.
    MSG_PrintReason(EIO);
    MSG_ReasonBegin();
    EXPECT_EQ(MSG_ReasonEnd(), 0) << "a reason before the frame opened";
    MSG_ReasonBegin();
    MSG_ReasonBegin();
    MSG_PrintReason(EACCES);
    MSG_PrintReason(ENOSPC);
    // Both frames were open for EACCES and ENOSPC, and each kept the first. The EIO that follows
    // reaches an outer frame that already holds EACCES and does not replace it.
    EXPECT_EQ(MSG_ReasonEnd(), EACCES);
    MSG_PrintReason(EIO);
    EXPECT_EQ(MSG_ReasonEnd(), EACCES) << "the outer frame saw the inner one's first";
    EXPECT_EQ(MSG_ReasonEnd(), 0) << "no frame open";
    // Frames affect what is remembered, not what is printed: all four reasons are in the output,
    // including the one printed with no frame open.
    EXPECT_EQ(Messages(),
              "  (Input/output error)\n  (Permission denied)\n  (No space left on device)\n"
              "  (Input/output error)\n");
    // Deeper than the frames kept: the outer ones still get the reason.
    for (int i = 0; i < MSG_REASONDEPTH + 3; i++) MSG_ReasonBegin();
    // With MSG_REASONDEPTH + 3 frames open, the three innermost have no slot and end with 0, and
    // the rest end with ESTALE. Begin and end calls must still pair up beyond the depth, or the
    // outer frames would be closed too early.
    MSG_PrintReason(ESTALE);
    for (int i = 0; i < 3; i++) EXPECT_EQ(MSG_ReasonEnd(), 0);
    for (int i = 0; i < MSG_REASONDEPTH; i++) EXPECT_EQ(MSG_ReasonEnd(), ESTALE);
}

// Each successful MSG_Init changes process state for good, so those cases run
// in a child process.
class MsgInitTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // On success getcwd returns the buffer it was given, so comparing the pointers checks the
        // call.
        ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
        ASSERT_EQ(chdir(root_.path().c_str()), 0);
    }
    // TearDown runs before the fixture's members are destroyed, so the process has left the
    // temporary directory before root_ goes away.
    void TearDown() override { EXPECT_EQ(chdir(old_cwd_), 0); }
    tarvel_test::TempRoot root_;
    char old_cwd_[4096];
};

TEST_F(MsgInitTest, RefusedNamesLeaveTheModuleUninitialised) {
    EXPECT_EQ(MSG_Init("trace.txt", 1), 2);
    EXPECT_EQ(MSG_Init("trace.LOG", 1), 2);
    EXPECT_EQ(MSG_Init("trace.log.old", 1), 2);
    EXPECT_EQ(MSG_Init("missing_dir/x", 1), 3);  // '_' stops the scan: "missing_dir/x.log"
    // 996 characters and the four of ".log" make 1000, before any terminator.
    std::string too_long(996, 'a');
    EXPECT_EQ(MSG_Init(too_long.c_str(), 1), 3);  // no room for ".log"
    EXPECT_FALSE(tarvel_test::FileExists(too_long + ".log"));
    // None of these initialised the module: a good name still opens.
    EXPECT_EQ(MSG_Init("good", 1), 0);
    EXPECT_TRUE(tarvel_test::FileExists("good.log"));
    MSG_Close();
}

TEST_F(MsgInitTest, LogFileNames) {
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {"trace", "trace.log"},
        {"trace.log", "trace.log"},
        {"my-trace", "my-trace.log"},
        {"Trace2.log", "Trace2.log"},
    };
    for (const Case& c : cases) {
        // The child works on its own copy of the module's state, so a successful init in one case
        // does not make the next one return 1. Files are shared, though: the first two names both
        // give trace.log, so the child removes it before leaving. The exit code combines the init
        // result and the file's contents.
        EXPECT_EXIT(
            {
                int r = MSG_Init(c.name, 1);
                MSG_Print("hello");
                bool there = tarvel_test::ReadFile(c.file) == "hello";
                unlink(c.file);
                _exit(r == 0 && there ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}

TEST_F(MsgInitTest, LogGetsEveryMessageFlushedAndStandardErrorToo) {
    // The existing contents show that mode 2 keeps them. The test needs a process in which the
    // module is not initialised yet, as the first init must return 0.
    tarvel_test::WriteFile("run.log", "old;");
    ASSERT_EQ(MSG_Init("run", 2), 0);  // append
    testing::internal::CaptureStderr();
    MSG_Print("one %d;", 1);
    // Flushed at once: readable while still open.
    EXPECT_EQ(tarvel_test::ReadFile("run.log"), "old;one 1;");
    MSG_Print("two;");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "one 1;two;");
    EXPECT_EQ(tarvel_test::ReadFile("run.log"), "old;one 1;two;");

    // A second init changes nothing and the first log stays in use.
    EXPECT_EQ(MSG_Init("other", 1), 1);
    EXPECT_FALSE(tarvel_test::FileExists("other.log"));
    // Captured messages still go to the log, so the output function takes the place of standard
    // error but not of the file.
    foundation_test::StartCapture();
    MSG_Print("three;");
    foundation_test::StopCapture();
    EXPECT_EQ(Messages(), "three;");
    EXPECT_EQ(tarvel_test::ReadFile("run.log"), "old;one 1;two;three;");
    MSG_Close();

    // After the close the log no longer receives messages.
    foundation_test::StartCapture();
    MSG_Print("four;");
    foundation_test::StopCapture();
    EXPECT_EQ(tarvel_test::ReadFile("run.log"), "old;one 1;two;three;");
}

TEST_F(MsgInitTest, ModeOneTruncates) {
    tarvel_test::WriteFile("t.log", "old;");
    ASSERT_EQ(MSG_Init("t", 1), 0);
    foundation_test::StartCapture();
    MSG_Print("new;");
    foundation_test::StopCapture();
    EXPECT_EQ(tarvel_test::ReadFile("t.log"), "new;");
    MSG_Close();
}

TEST_F(MsgInitTest, NullNameCountsAsInitialised) {
    // Init without a name succeeds and opens no log, yet it uses up the one initialisation: the
    // named call after it returns 1 and creates no file.
    EXPECT_EQ(MSG_Init(nullptr, 1), 0);
    EXPECT_EQ(MSG_Init("later", 1), 1);
    EXPECT_FALSE(tarvel_test::FileExists("later.log"));
}

std::string g_closed;
// The brackets tell a call with an empty name, "[]", from no call at all, which leaves the string
// empty.
void record_close(const char* name) { g_closed = std::string("[") + name + "]"; }

TEST_F(MsgInitTest, CloseFunctionGetsTheLogName) {
    MSG_SetCloseFunc(record_close);
    g_closed.clear();
    // The close function runs even when no log was opened, and then gets an empty name.
    MSG_Close();
    EXPECT_EQ(g_closed, "[]");
    ASSERT_EQ(MSG_Init("closing", 1), 0);
    MSG_Close();
    EXPECT_EQ(g_closed, "[closing.log]");
    MSG_SetCloseFunc(nullptr);
    g_closed.clear();
    MSG_Close();
    EXPECT_EQ(g_closed, "");
}

// A death test matches what the child writes to standard error, so these two functions report
// there, and the order of their lines shows the order of the calls.
void say_closed(const char*) { fprintf(stderr, "close function ran\n"); }
void say_handler() { fprintf(stderr, "exit handler ran\n"); }

TEST(MsgExit, ClosesThenRunsTheExitHandlers) {
    EXPECT_EXIT(
        {
            MSG_SetCloseFunc(say_closed);
            atexit(say_handler);
            MSG_Exit(3);
        },
        ::testing::ExitedWithCode(3), "close function ran\nexit handler ran\n");
}

void last_handler() { _exit(9); }
// Calls MSG_Exit while the exit started by the first MSG_Exit is still running its handlers.
void failing_handler() { MSG_Exit(7); }

// Handlers run in reverse order of registration, so failing_handler comes first. The code tells
// the outcomes apart: 7 is the second call's code, 2 would be the first call's, and 9 would mean
// last_handler still ran.
TEST(MsgExit, SecondExitFromAnExitHandlerEndsAtOnceWithItsCode) {
    // last_handler would run after failing_handler if exit were entered again.
    EXPECT_EXIT(
        {
            atexit(last_handler);
            atexit(failing_handler);
            MSG_Exit(2);
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
