// Redo logs of any size: the replay reads a log record by record, holding
// one piece or the largest record, never the log, so a log far past the
// record format's limit replays whole; and a request longer than a record
// can hold is refused at END, before anything is acknowledged. The limit is
// lowered (REDO_RecordLimit) so that "far past it" takes kilobytes, not
// gigabytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/support/engine_child.h"
#include "engine/support/faults.h"
#include "engine/testhooks.h"

using namespace tarvel_test;

namespace {

constexpr int32_t kLimit = 200;  // the lowered record limit
constexpr int kRows = 300;       // one transaction each

std::string InsertW(int32_t id, size_t name_len) {
    return Request(DBCMD_Insert).Name("TW").Tok(DBTK_VALUES).Int(id).Str(std::string(name_len, 'n')).End();
}

// TW (ID INTEGER, NAME CHARACTER(400)), secure, in database RDB.
void MakeTW() {
    ASSERT_EQ(Tarvel1_Init("RS", ""), 1);
    ASSERT_TRUE(CreateDatabase(1, "RDB").ok());
    ASSERT_TRUE(Send(1, ReqCreateTable("TW", {{"ID", DBTK_INTEGER}, {"NAME", DBTK_CHARACTER, 400}})).ok());
    ASSERT_TRUE(Send(1, ReqSetTable("TW", true)).ok());
}

bool Txn(const std::string& insert) {
    if (!Send(1, ReqBare(DBCMD_Begin)).ok() || !Send(1, insert).ok()) return false;
    return Send(1, ReqBare(DBCMD_End)).ok();
}

// The reads of redo.log during the replay: the largest one and their sum.
size_t g_largest_read = 0;
size_t g_read_sum = 0;
int CountLogReads(PlatFsOp op, const char* path, const char*, size_t* n) {
    if (op == PLAT_OP_READ && std::strstr(path, "/redo.log") != nullptr) {
        g_largest_read = std::max(g_largest_read, *n);
        g_read_sum += *n;
    }
    return op == PLAT_OP_FSYNC ? PLAT_FAULT_SKIP : 0;
}

TEST(RedoSize, ALogFarPastTheRecordLimitReplaysWholeOneRecordAtATime) {
    TempRoot root;
    const std::string log = root.path() + "/RS.dat/RDB/redo.log";
    ChildResult made = RunEngineChild([] {
        REDO_RecordLimit = kLimit;
        PLAT_SetFsHook(SkipSyncs);
        ASSERT_NO_FATAL_FAILURE(MakeTW());
        for (int k = 1; k <= kRows; k++) ASSERT_TRUE(Txn(InsertW(k, 100 + k % 50))) << k;
        // Ends without the exit save: everything is in the log alone.
    });
    ASSERT_EQ(made.status, 0) << made.output;
    const size_t log_size = ReadFile(log).size();
    ASSERT_GT(log_size, size_t(100 * kLimit)) << "the log reaches far past the limit";

    ChildResult replayed = RunEngineChild([&] {
        REDO_RecordLimit = kLimit;
        PLAT_SetFsHook(CountLogReads);
        ASSERT_EQ(Tarvel1_Init("RS", ""), 1);
        PLAT_SetFsHook(SkipSyncs);
        // Read twice (checked, then applied), never more than a record and
        // its length field at a time.
        EXPECT_LE(g_largest_read, size_t(kLimit) + 4);
        EXPECT_GE(g_read_sum, 2 * log_size);
        EXPECT_FALSE(FileExists(log)) << "the replay's save took the log away";
        ASSERT_TRUE(Connect(1, "RDB").ok());
        const std::vector<std::string> rows = CommittedRows("RDB", "TW");
        ASSERT_EQ(rows.size(), size_t(kRows));
        for (int k = 1; k <= kRows; k++)
            EXPECT_EQ(std::count(rows.begin(), rows.end(),
                                 std::to_string(k) + "|" + std::string(100 + k % 50, 'n')),
                      1)
                << k;
    });
    ASSERT_EQ(replayed.status, 0) << replayed.output;
}

// A request longer than a record holds makes its END answer the rollback,
// write nothing and acknowledge nothing; the transactions around it go on.
TEST(RedoSize, ARecordPastTheLimitIsRefusedAtEnd) {
    TempRoot root;
    const std::string log = root.path() + "/RS.dat/RDB/redo.log";
    ChildResult cr = RunEngineChild([&] {
        REDO_RecordLimit = kLimit;
        PLAT_SetFsHook(SkipSyncs);
        ASSERT_NO_FATAL_FAILURE(MakeTW());
        ASSERT_TRUE(Txn(InsertW(1, 10)));
        const std::string before = ReadFile(log);
        const std::string big = InsertW(2, 300);
        ASSERT_GT(big.size(), size_t(kLimit));
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
        ASSERT_TRUE(Send(1, InsertW(3, 10)).ok());
        ASSERT_TRUE(Send(1, big).ok()) << "the statement itself runs";
        EXPECT_EQ(Send(1, ReqBare(DBCMD_End)).message,
                  "(END) Redo-log could not be written; transaction rolled back");
        EXPECT_EQ(ReadFile(log), before) << "nothing of it was written";
        EXPECT_EQ(CommittedRows("RDB", "TW"), std::vector<std::string>{"1|" + std::string(10, 'n')});
        // Nothing of the refusal stays with the connection.
        ASSERT_TRUE(Txn(InsertW(4, 10)));
        // An ABORT drops a too long request as it drops the others.
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
        ASSERT_TRUE(Send(1, big).ok());
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_Abort)).ok());
        ASSERT_TRUE(Txn(InsertW(5, 10)));
    });
    ASSERT_EQ(cr.status, 0) << cr.output;
    EXPECT_EQ(CountOf(cr.output,
                      "(TARVEL) Redo-log record longer than 200 bytes: the transaction cannot be "
                      "logged!\n"),
              1)
        << cr.output;

    ChildResult restarted = RunEngineChild([] {
        REDO_RecordLimit = kLimit;
        PLAT_SetFsHook(SkipSyncs);
        ASSERT_EQ(Tarvel1_Init("RS", ""), 1);
        ASSERT_TRUE(Connect(1, "RDB").ok());
        const std::string n10(10, 'n');
        EXPECT_EQ(CommittedRows("RDB", "TW"), (std::vector<std::string>{"1|" + n10, "4|" + n10, "5|" + n10}));
    });
    ASSERT_EQ(restarted.status, 0) << restarted.output;
}

}  // namespace
