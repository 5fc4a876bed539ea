// Tests of the DOZUR message collector (formatting, printing or collecting,
// the 999-character limit) and of the table-change cache and its file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "common/testutil.h"
#include "dozur/msgcache.h"
#include "dozur/support/messages.h"
#include "foundation/msg.h"
#include "foundation/testhooks.h"

namespace {

using dozur_test::CollectMessage;
using dozur_test::g_messages;

// Runs each test in a fresh directory (the cache file lives in the current
// directory) with the process-wide state back at its start values.
class MsgCache : public ::testing::Test {
   protected:
    void SetUp() override {
        char buf[PATH_MAX];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        old_cwd_ = buf;
        ASSERT_EQ(chdir(root_.path().c_str()), 0);
        MSG_SetOutputFunc(CollectMessage);
        g_messages.clear();
        dberror_print = 1;
        dberror_clear();
        dbcache_on();
        dbcache_setbaseline("");
    }
    void TearDown() override {
        MSG_SetOutputFunc(nullptr);
        ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    }
    std::string CacheFile() const { return root_.path() + "/.dbcache"; }
    tarvel_test::TempRoot root_;
    std::string old_cwd_;
};

// The collector's directives are not printf's: the cases below use forms
// that printf's checker refuses on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#if !defined(__clang__)  // a GCC warning clang does not know
#pragma GCC diagnostic ignored "-Wformat-overflow"
#endif
TEST_F(MsgCache, FormatsItsOwnDirectives) {
    struct Case {
        std::string expect;
        std::string got;
    };
    dberror_print = 0;
    auto run = [](auto fn) {
        dberror_clear();
        fn();
        return std::string(dberror_text);
    };
    const Case cases[] = {
        {"[   42]", run([] { dberror("[%5d]", 42); })},
        {"a???b", run([] { dberror("a%xb", 42); })},  // no argument taken by %x...
        {"x=7 y=2.50 s=hi", run([] { dberror("x=%d y=%.2f s=%s", 7, 2.5, "hi"); })},
        {"3 1.500000 1.2", run([] { dberror("%ld %lf %.1lf", 3, 1.5, 1.25); })},
        {"t=??? n=9", run([] { dberror("t=%q n=%d", 9); })},  // ...so %d gets the first
        {"100???", run([] { dberror("100%"); })},
        {"(null)", run([] { dberror("%s", static_cast<const char*>(nullptr)); })},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expect);
    EXPECT_EQ(g_messages, "");
}
#pragma GCC diagnostic pop

TEST_F(MsgCache, PrintsOrCollects) {
    dberror("(x) one %d\n", 1);
    EXPECT_EQ(g_messages, "(x) one 1\n");
    EXPECT_STREQ(dberror_text, "");
    dberror_print = 0;
    dberror("(x) two\n");
    dberror("(x) three %s\n", "3");
    EXPECT_STREQ(dberror_text, "(x) two\n(x) three 3\n");
    EXPECT_EQ(g_messages, "(x) one 1\n");
}

TEST_F(MsgCache, CollectedTextStopsAt999Characters) {
    dberror_print = 0;
    const std::string a(600, 'a'), b(600, 'b');
    dberror("%s", a.c_str());
    dberror("%s", b.c_str());
    ASSERT_EQ(strlen(dberror_text), 999u);
    EXPECT_EQ(std::string(dberror_text), a + std::string(399, 'b'));
    dberror_append("more");
    EXPECT_EQ(strlen(dberror_text), 999u);
    // A single message longer than the formatting buffer is cut, not overrun.
    const std::string huge(20000, 'h');
    dberror_print = 1;
    dberror("%s", huge.c_str());
    EXPECT_FALSE(g_messages.empty());
    EXPECT_EQ(huge.compare(0, g_messages.size(), g_messages), 0);
}

TEST_F(MsgCache, ReadsAndConsumesTheFile) {
    tarvel_test::WriteFile(CacheFile(), "B1\norders\n  Items  trailing\n\n");
    EXPECT_EQ(dbcache_read(), 1);
    EXPECT_STREQ(dbcache_baseline(), "B1");
    ASSERT_EQ(dbcache_count(), 2);
    EXPECT_STREQ(dbcache_name(0), "ORDERS");
    EXPECT_STREQ(dbcache_name(1), "ITEMS");
    EXPECT_FALSE(tarvel_test::FileExists(CacheFile()));
    EXPECT_EQ(dbcache_check("items"), 1);
    EXPECT_EQ(dbcache_check("stock"), 0);
    // No file: empty list and baseline, 1.
    EXPECT_EQ(dbcache_read(), 1);
    EXPECT_STREQ(dbcache_baseline(), "");
    EXPECT_EQ(dbcache_count(), 0);
    EXPECT_EQ(g_messages, "");
}

TEST_F(MsgCache, CorruptedFilesAreReportedLoadedAndRemoved) {
    struct Case {
        std::string file, message, baseline;
        int count;
    } cases[] = {
        {"", "(dbcache_read) DB-cache-file corrupted!\n", "", 0},
        {"   \nT1\n", "(dbcache_read) DB-cache-file corrupted (baseline)!\n", "", 1},
        // An over-long line is one line: its rest is not read as a name.
        {"B\n" + std::string(1500, 'x') + "\nT2\n", "", "B", 1},
    };
    for (const auto& c : cases) {
        g_messages.clear();
        tarvel_test::WriteFile(CacheFile(), c.file);
        EXPECT_EQ(dbcache_read(), 1);
        EXPECT_EQ(g_messages, c.message);
        EXPECT_EQ(dbcache_baseline(), c.baseline);
        EXPECT_EQ(dbcache_count(), c.count);
        EXPECT_FALSE(tarvel_test::FileExists(CacheFile()));
    }
}

TEST_F(MsgCache, RecordsOnceUpperCasedOnlyWithBaselineAndRecordingOn) {
    EXPECT_EQ(dbcache_add("orders"), 1);
    EXPECT_EQ(dbcache_count(), 0);  // no baseline
    dbcache_setbaseline("B1");
    dbcache_add("orders");
    dbcache_add("Orders");
    dbcache_off();
    dbcache_add("stock");
    dbcache_on();
    dbcache_add("items");
    ASSERT_EQ(dbcache_count(), 2);
    EXPECT_STREQ(dbcache_name(0), "ORDERS");
    EXPECT_STREQ(dbcache_name(1), "ITEMS");
    EXPECT_EQ(dbcache_check("ORDERS"), 1);
    EXPECT_EQ(dbcache_check("stock"), 0);
}

TEST_F(MsgCache, CheckAnswersYesWithoutBaselineOrWithEmptyList) {
    EXPECT_EQ(dbcache_check("anything"), 1);
    dbcache_setbaseline("B");
    EXPECT_EQ(dbcache_check("anything"), 1);
    dbcache_add("T");
    EXPECT_EQ(dbcache_check("anything"), 0);
    EXPECT_EQ(dbcache_check("t"), 1);
}

TEST_F(MsgCache, BaselineChangeEmptiesListAndRemovesFile) {
    dbcache_setbaseline("B1");
    dbcache_add("T1");
    ASSERT_EQ(dbcache_write(), 1);
    ASSERT_TRUE(tarvel_test::FileExists(CacheFile()));
    dbcache_setbaseline("B1");
    EXPECT_EQ(dbcache_count(), 1);
    EXPECT_TRUE(tarvel_test::FileExists(CacheFile()));
    dbcache_setbaseline("B2");
    EXPECT_EQ(dbcache_count(), 0);
    EXPECT_FALSE(tarvel_test::FileExists(CacheFile()));
}

TEST_F(MsgCache, WriteMakesTheExactFileAndRoundTrips) {
    EXPECT_EQ(dbcache_write(), 1);
    EXPECT_FALSE(tarvel_test::FileExists(CacheFile()));  // no baseline, no file
    dbcache_setbaseline("WEEK7");
    dbcache_add("orders");
    dbcache_add("Items");
    ASSERT_EQ(dbcache_write(), 1);
    EXPECT_EQ(tarvel_test::ReadFile(CacheFile()), "WEEK7\nORDERS\nITEMS\n");
    EXPECT_FALSE(tarvel_test::FileExists(CacheFile() + ".tmp"));
    dbcache_setbaseline("OTHER");  // forget everything (removes the file)
    tarvel_test::WriteFile(CacheFile(), "WEEK7\nORDERS\nITEMS\n");
    dbcache_read();
    EXPECT_STREQ(dbcache_baseline(), "WEEK7");
    EXPECT_EQ(dbcache_count(), 2);
}

// A failed write says so, and why.
TEST_F(MsgCache, WriteFailureIsReported) {
    // A directory in the way of the temporary makes the write fail.
    ASSERT_EQ(mkdir((CacheFile() + ".tmp").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((CacheFile() + ".tmp/x").c_str(), 0700), 0);
    dbcache_setbaseline("B");
    EXPECT_EQ(dbcache_write(), 0);
    EXPECT_NE(g_messages.find("(dbio) Cannot open file '.dbcache' for output!\n  (File exists)\n"
                              "(dbcache_write) DB-cache-file write-error!\n"),
              std::string::npos)
        << g_messages;
    // The new file cannot take its place for want of space.
    ASSERT_EQ(rmdir((CacheFile() + ".tmp/x").c_str()), 0);
    ASSERT_EQ(rmdir((CacheFile() + ".tmp").c_str()), 0);
    g_messages.clear();
    PLAT_SetFsHook(
        [](PlatFsOp op, const char*, const char*, size_t*) { return op == PLAT_OP_RENAME ? ENOSPC : 0; });
    EXPECT_EQ(dbcache_write(), 0);
    PLAT_SetFsHook(nullptr);
    EXPECT_EQ(g_messages, "(dbcache_write) DB-cache-file write-error!\n  (No space left on device)\n");
    EXPECT_FALSE(tarvel_test::FileExists(CacheFile()));
}

TEST_F(MsgCache, ChangesBeyondTheListCountEveryTableAsChanged) {
    dbcache_setbaseline("B");
    dbcache_add("SHORT");
    EXPECT_EQ(dbcache_check("OTHER"), 0);
    // A name longer than an entry cannot be listed without losing it.
    dbcache_add("A_VERY_LONG_TABLE_NAME_X");
    EXPECT_EQ(dbcache_check("OTHER"), 1);
    // The mark travels through the file.
    ASSERT_EQ(dbcache_write(), 1);
    dbcache_read();
    EXPECT_EQ(dbcache_count(), 1);
    EXPECT_EQ(dbcache_check("OTHER"), 1);

    // A full list.
    dbcache_setbaseline("C");
    for (int i = 0; i < DBCACHE_MAXNAMES; i++) dbcache_add(("T" + std::to_string(i)).c_str());
    EXPECT_EQ(dbcache_count(), DBCACHE_MAXNAMES);
    EXPECT_EQ(dbcache_check("NOPE"), 0);
    EXPECT_EQ(dbcache_check("t9999"), 1);
    dbcache_add("T0");  // already listed: nothing lost
    EXPECT_EQ(dbcache_check("NOPE"), 0);
    dbcache_add("EXTRA");
    EXPECT_EQ(dbcache_check("NOPE"), 1);
}

}  // namespace
