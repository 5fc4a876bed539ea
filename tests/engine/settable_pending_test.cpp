// SET TABLE and SET TABLE SECURE wait for the open transactions that changed
// the table: its changes made before the table became static or secure would
// reach neither its files nor the redo log.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/engine_child.h"
#include "engine/support/engine_fixture.h"
#include "engine/support/faults.h"
#include "engine/support/requests.h"
#include "engine/support/values.h"

using namespace tarvel_test;

namespace {

struct SetTablePending : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(CreateDatabase(1, "DB1").ok());
        for (const char* t : {"BB", "CC"})
            ASSERT_TRUE(
                Send(1, ReqCreateTable(t, {{"ID", DBTK_INTEGER}, {"NAME", DBTK_CHARACTER, 10}})).ok());
        ASSERT_TRUE(Connect(2, "DB1").ok());
    }
};

const char kRefused[] = "(SET TABLE) Table 'BB' has uncommitted changes";

}  // namespace

TEST_F(SetTablePending, RefusedWhileAnOpenTransactionChangedTheTable) {
    struct Case {
        const char* what;
        int conn;            // the connection whose transaction changes a table
        std::string change;  // its change
        bool refused;        // SET TABLE BB is refused meanwhile
    };
    const std::vector<Case> cases = {
        {"an insert of the same connection", 1, InsertIdName("BB", 1, "one"), true},
        {"an insert of another connection", 2, InsertIdName("BB", 1, "one"), true},
        {"an update", 2, Request(DBCMD_Update).Name("BB").Name("NAME").Str("x").End(), true},
        {"a delete", 1, Request(DBCMD_Delete).Name("BB").End(), true},
        {"an INSERT LOAD (on no list)", 2,
         Request(DBCMD_InsertLoad)
             .Name("BB")
             .Data(DBTK_INTEGER, I32(7))
             .Data(DBTK_CHARACTER, std::string("l\0", 2))
             .End(),
         true},
        {"a change of another table only", 2, InsertIdName("CC", 1, "one"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Send(c.conn, ReqBare(DBCMD_Begin)).ok());
        Reply r = Send(c.conn, c.change);
        ASSERT_FALSE(r.error()) << r.message;
        for (bool secure : {false, true}) {
            const std::string def = ReadFile(DefPath("DB1"));
            EXPECT_EQ(Msg(Send(1, ReqSetTable("BB", secure))), c.refused ? kRefused : "1");
            if (c.refused) {
                EXPECT_EQ(ReadFile(DefPath("DB1")), def);  // nothing changed
            }
        }
        ASSERT_TRUE(Send(c.conn, ReqBare(DBCMD_End)).ok());
        // Once committed, the change is in the files the statement writes.
        EXPECT_EQ(Msg(Send(1, ReqSetTable("BB", true))), "1");
    }
}

// The case: rows inserted before SET TABLE SECURE in the same
// transaction were never logged and were lost at a crash. Now the statement
// waits for END; afterwards both the rows and later changes survive a kill.
TEST(SetTablePendingCrash, RowsInsertedBeforeSecureSurviveAKill) {
    TempRoot root;
    ChildResult killed = RunEngineChild([] {
        PLAT_SetFsHook(SkipSyncs);
        ASSERT_EQ(Tarvel1_Init("ST", ""), 1);
        ASSERT_TRUE(CreateDatabase(1, "SDB").ok());
        ASSERT_TRUE(Send(1, ReqCreateTable("BB", {{"ID", DBTK_INTEGER}, {"NAME", DBTK_CHARACTER, 10}})).ok());
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
        ASSERT_TRUE(Send(1, InsertIdName("BB", 1, "one")).ok());
        EXPECT_EQ(Send(1, ReqSetTable("BB", true)).message, kRefused);
        ASSERT_TRUE(Send(1, InsertIdName("BB", 2, "two")).ok());
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
        ASSERT_TRUE(Send(1, ReqSetTable("BB", true)).ok());
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
        ASSERT_TRUE(Send(1, InsertIdName("BB", 3, "three")).ok());
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
        if (::testing::Test::HasFailure()) _exit(1);
        raise(SIGKILL);
    });
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
    ChildResult restarted = RunEngineChild([] {
        PLAT_SetFsHook(SkipSyncs);
        ASSERT_EQ(Tarvel1_Init("ST", ""), 1);
        ASSERT_TRUE(Connect(1, "SDB").ok());
        EXPECT_EQ(CommittedRows("SDB", "BB"), (std::vector<std::string>{"1|one", "2|two", "3|three"}));
    });
    EXPECT_EQ(restarted.status, 0) << restarted.output;
}
