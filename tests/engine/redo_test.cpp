// Redo log: the connection buffer and its growth, the byte-exact file that
// END appends, reading, deleting, walking records, and failed appends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/engine_fixture.h"
#include "engine/support/requests.h"
#include "foundation/testhooks.h"

using namespace tarvel_test;

namespace {

struct Redo : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(CreateDatabase(1, "DB1").ok());
    }
    void TearDown() override {
        EngineTest::TearDown();
        Redo_Replaying = 0;
    }
    std::string Log() { return ReadFile(DbFilePath("DB1", "redo.log")); }
    // The log's records, read through REDOLOG as the replay reads them; last:
    // REDO_NextRecord's final result.
    std::vector<std::string> Records(int* last = nullptr) {
        REDOLOG log;
        std::vector<std::string> out;
        if (REDO_OpenLog(Db(), &log) == 1) {
            const char* req = nullptr;
            int32_t n = 0;
            int r;
            while ((r = REDO_NextRecord(&log, &req, &n)) == 1) out.emplace_back(req, size_t(n));
            if (last != nullptr) *last = r;
        }
        REDO_CloseLog(&log);
        return out;
    }
    // REDO_Scan of a log holding the bytes (1 and nothing applied for none).
    int ScanOf(const std::string& bytes, REDOSCAN* scan) {
        WriteFile(DbFilePath("DB1", "redo.log"), bytes);
        REDOLOG log;
        const int open = REDO_OpenLog(Db(), &log);
        const int r = open == 1 ? REDO_Scan(&log, scan) : open == 0 ? 1 : -1;
        if (open == 0) *scan = REDOSCAN{0, 0};
        REDO_CloseLog(&log);
        return r;
    }
};

TEST_F(Redo, BufferGrowth) {
    struct Case {
        std::vector<int> lengths;
        int32_t capacity, used;
    };
    const std::vector<Case> cases = {
        {{30}, 50000, 34},
        {{120000}, 120004, 120004},  // at least what the record needs
        {{49995}, 50000, 49999},
        {{49996}, 50000, 50000},  // filled to the last byte
        {{49997}, 75000, 50001},  // half again
        {{30000, 30000}, 75000, 60008},
        {{0}, 50000, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lengths[0]);
        EngineFresh("TSYS");
        ASSERT_TRUE(CreateDatabase(1, "DB1").ok());
        CONNECTION* cn = Conn();
        // The slot keeps its buffer for the process; start each case without one.
        MEM_Free(cn->redo_buf);
        cn->redo_buf = nullptr;
        cn->redo_capacity = -1;
        std::string last;
        for (int n : c.lengths) {
            std::string req(size_t(n), 'E');
            for (int k = 0; k < n; k++) req[size_t(k)] = char('A' + k % 26);
            REDO_AddEntry(cn, req.data(), n);
            last = Le32(n) + req;
        }
        EXPECT_EQ(cn->redo_capacity, c.capacity);
        EXPECT_EQ(cn->redo_used, c.used);
        EXPECT_EQ(std::string(cn->redo_buf + c.used - last.size(), last.size()), last);
    }
}

TEST_F(Redo, NothingIsBufferedWhileReplaying) {
    Redo_Replaying = 1;
    REDO_AddEntry(Conn(), "E", 1);
    EXPECT_EQ(Conn()->redo_used, 0);
    Redo_Replaying = 0;
    REDO_AddEntry(Conn(), "E", 1);
    Redo_Replaying = 1;
    REDO_Flush(Conn());  // nothing appended, nothing dropped
    EXPECT_EQ(Conn()->redo_used, 5);
    EXPECT_FALSE(FileExists(DbFilePath("DB1", "redo.log")));
}

TEST_F(Redo, FlushAppendsByteExactRecords) {
    const std::string r1 = std::string("E") + "\x61\x03\x00T1" + "x";
    const std::string r2(30, 'G');
    REDO_AddEntry(Conn(), r1.data(), int(r1.size()));
    REDO_AddEntry(Conn(), r2.data(), int(r2.size()));
    EXPECT_EQ(REDO_Flush(Conn()), 1);
    EXPECT_EQ(Conn()->redo_used, 0);
    // The new log begins with an end record; the transaction ends with one.
    const std::string end = Le32(1) + "K";
    EXPECT_EQ(Hex(Log()), Hex(end + Le32(int(r1.size())) + r1 + Le32(30) + r2 + end));
    EXPECT_EQ(Log().size(), 5 + 4 + r1.size() + 34 + 5);  // a 30-byte request takes 34 bytes
    EXPECT_EQ(std::string(Conn()->redo_path), DbFilePath("DB1", "redo.log"));

    // A later flush appends after what is there, without a second lead.
    REDO_AddEntry(Conn(), "F", 1);
    EXPECT_EQ(REDO_Flush(Conn()), 1);
    EXPECT_EQ(Hex(Log()), Hex(end + Le32(int(r1.size())) + r1 + Le32(30) + r2 + end + Le32(1) + "F" + end));

    // Walking the records gives the requests back.
    int last = -9;
    EXPECT_EQ(Records(&last), (std::vector<std::string>{"K", r1, r2, "K", "F", "K"}));
    EXPECT_EQ(last, 0);
    REDOLOG log;
    ASSERT_EQ(REDO_OpenLog(Db(), &log), 1);
    EXPECT_EQ(std::string(log.path), DbFilePath("DB1", "redo.log"));
    REDOSCAN scan{};
    ASSERT_EQ(REDO_Scan(&log, &scan), 1);
    EXPECT_EQ(scan.applied_end, int64_t(Log().size()));
    EXPECT_EQ(scan.incomplete, 0);
    REDO_CloseLog(&log);

    EXPECT_EQ(REDO_Delete(Conn()->redo_path, Db()), 1);
    EXPECT_FALSE(FileExists(DbFilePath("DB1", "redo.log")));
    EXPECT_EQ(REDO_Delete("", Db()), 1);  // none there: still done
}

TEST_F(Redo, NextRecordRefusesRecordsOutsideTheBytes) {
    struct Case {
        std::string bytes;
        int records;  // complete records before the end or the fault
        int last;     // REDO_NextRecord's final result
    };
    const std::vector<Case> cases = {
        {"", 0, 0},
        {Le32(1) + "E", 1, 0},
        {Le32(1) + "E" + Le32(3).substr(0, 2), 1, -1},  // length field cut
        {Le32(1) + "E" + Le32(5) + "GG", 1, -1},        // bytes cut
        {Le32(0) + "E", 0, -2},                         // empty record
        {Le32(-7) + "E", 0, -2},
        {Le32(0x7fffffff) + "E", 0, -1},
        {Le32(1) + "E" + Le32(0x7ffffff0) + "GG", 1, -1},  // a damaged length at the tail
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.bytes));
        WriteFile(DbFilePath("DB1", "redo.log"), c.bytes);
        int last = 0;  // (an empty log is none: nothing to walk)
        const uint64_t asked = FOUNDATION_Work.bytes_asked;
        EXPECT_EQ(int(Records(&last).size()), c.records);
        EXPECT_EQ(last, c.last);
        // A length the log does not hold the bytes of takes no memory for
        // them: the walk asks for its first piece, never for the record.
        EXPECT_LE(FOUNDATION_Work.bytes_asked - asked, uint64_t(REDO_READ_CHUNK));
    }
}

TEST_F(Redo, ReadMissingEmptyAndUnreadable) {
    REDOLOG rl;
    EXPECT_EQ(REDO_OpenLog(Db(), &rl), 0);
    REDO_CloseLog(&rl);
    EXPECT_EQ(g_msgs, "");

    const std::string log = DbFilePath("DB1", "redo.log");
    WriteFile(log, "");
    EXPECT_EQ(REDO_OpenLog(Db(), &rl), 0);
    REDO_CloseLog(&rl);
    EXPECT_EQ(g_msgs, "(TARVEL) Error reading redo-log-file '" + log + "'!\n");

    unlink(log.c_str());
    mkdir(log.c_str(), 0700);
    g_msgs.clear();
    EXPECT_EQ(REDO_OpenLog(Db(), &rl), 0);
    REDO_CloseLog(&rl);
    EXPECT_EQ(g_msgs, "(TARVEL) Error reading redo-log-file '" + log + "'!\n  (Is a directory)\n");
    rmdir(log.c_str());

    // Without a database directory there is no log, and nothing can be appended.
    DIR_DeleteTree(DbDirPath("DB1").c_str());
    EXPECT_EQ(REDO_OpenLog(Db(), &rl), 0);
    REDO_CloseLog(&rl);
    char cache[DB_PATHSIZE] = "";
    EXPECT_EQ(REDO_Append(cache, Db(), "x", 1), 0);
    EXPECT_STREQ(cache, "");
    EXPECT_EQ(REDO_Delete("", Db()), 0);
}

TEST_F(Redo, FailedAppendLeavesTheLogAsItWasAndEmptiesTheBuffer) {
    REDO_AddEntry(Conn(), "EE", 2);
    ASSERT_EQ(REDO_Flush(Conn()), 1);
    const std::string before = Log();
    ASSERT_EQ(before.size(), 16u);

    // A write cut short by the file size limit: the partial record is cut off again.
    std::string big(5000, 'I');
    REDO_AddEntry(Conn(), big.data(), int(big.size()));
    {
        FileSizeLimit limit(1000);
        g_msgs.clear();
        EXPECT_EQ(REDO_Flush(Conn()), 0);
    }
    const std::string path = DbFilePath("DB1", "redo.log");
    EXPECT_EQ(g_msgs, "(TARVEL) Error writing redo-log-file '" + path + "'!\n  (File too large)\n");
    EXPECT_EQ(Log(), before);
    EXPECT_EQ(Conn()->redo_used, 0);
    EXPECT_EQ(Db()->redo_damaged, '0');

    // A log that cannot be opened.
    unlink(path.c_str());
    mkdir(path.c_str(), 0700);
    REDO_AddEntry(Conn(), "EE", 2);
    g_msgs.clear();
    EXPECT_EQ(REDO_Flush(Conn()), 0);
    rmdir(path.c_str());
    EXPECT_EQ(g_msgs,
              "(TARVEL) Warning: Redo-log-file '" + path + "' could not be opened!\n  (Is a directory)\n");
    EXPECT_EQ(Conn()->redo_used, 0);
}

// What the replay applies of a log: the transactions up to the last end
// record, or, in a log without end records, every whole record.
TEST_F(Redo, ScanFindsTheWholeTransactions) {
    const std::string end = Le32(1) + "K";
    const std::string e = Le32(2) + "EE", d = Le32(3) + "DDD";
    struct Case {
        const char* what;
        std::string bytes;
        int ok;
        int64_t applied_end;
        int incomplete;
    };
    const std::vector<Case> cases = {
        {"empty", "", 1, 0, 0},
        {"an end record alone", end, 1, 5, 0},
        {"two whole transactions", end + e + end + d + e + end, 1, 34, 0},
        {"a transaction without its end", end + e + end + d + e, 1, 16, 1},
        {"its last record cut", end + e + end + d.substr(0, 5), 1, 16, 1},
        {"a length field cut", end + e + end + d.substr(0, 2), 1, 16, 1},
        {"a damaged length at the tail", end + e + end + Le32(0x7ffffff0) + "DD", 1, 16, 1},
        {"only the lead and a cut record", end + e.substr(0, 3), 1, 5, 1},
        {"legacy: whole records", e + d, 1, 13, 0},
        {"legacy: last record cut", e + d.substr(0, 6), 1, 6, 1},
        {"legacy, then logged transactions", e + d + e + end + d, 1, 24, 1},
        {"an empty record", end + Le32(0) + end, 0, 0, 0},
        {"a negative length", end + e + Le32(-3) + "EEE", 0, 0, 0},
        {"not a change", end + Le32(1) + "S" + end, 0, 0, 0},
        {"damage after the last end", end + e + end + Le32(1) + "J", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        REDOSCAN scan{-1, -1};
        ASSERT_EQ(ScanOf(c.bytes, &scan), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(scan.applied_end, c.applied_end);
        EXPECT_EQ(scan.incomplete, c.incomplete);
    }
}

TEST(RedoCodes, OnlyChangeCommandsAreLogged) {
    const std::string logged = {DBCMD_Insert,    DBCMD_StdInsert, DBCMD_InsertLoad, DBCMD_Update,
                                DBCMD_StdUpdate, DBCMD_Delete,    DBCMD_StdDelete};
    for (int c = -128; c < 128; c++)
        EXPECT_EQ(REDO_IsLoggedCommand(char(c)), logged.find(char(c)) != std::string::npos ? 1 : 0) << c;
}

}  // namespace
