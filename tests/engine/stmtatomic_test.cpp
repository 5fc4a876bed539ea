// Statement atomicity: an UPDATE, UPDATE STD, DELETE or INSERT that fails
// part-way takes back its own changes, rows and index entries, before it
// answers the error; the transaction stays open with what came before. What
// END then commits is what the redo log holds, so a kill and a restart give
// back exactly the acknowledged rows.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/engine_child.h"
#include "engine/support/faults.h"
#include "engine/support/indexcheck.h"
#include "engine/support/requests.h"
#include "engine/support/values.h"

using namespace tarvel_test;

namespace {

// AA (ID INTEGER, GRP INTEGER, TX CHARACTER(10), DD DATE), secure, with a
// unique index on (ID, GRP) and an index on GRP.
struct Row {
    int32_t id, grp;
    const char* tx;
};

std::string Insert(const Row& r) {
    return Request(DBCMD_Insert)
        .Name("AA")
        .Tok(DBTK_VALUES)
        .Int(r.id)
        .Int(r.grp)
        .Str(r.tx)
        .Str("2000-01-01")
        .End();
}

std::string Where(Request r, const std::function<void(Request&)>& body) {
    r.Tok(DBTK_Where);
    body(r);
    return r.Tok(DBTK_Where).End();
}

Request Update(const char* attr, int32_t v) { return Request(DBCMD_Update).Name("AA").Name(attr).Int(v); }

Request UpdateText(const char* attr, const char* text) {
    return Request(DBCMD_Update).Name("AA").Name(attr).Str(text);
}

std::string IdIs(Request r, int32_t id) {
    return Where(r, [id](Request& q) { q.Name("ID").Int(id).Tok(DBTK_EQ); });
}

// A full row image for UPDATE STD and INSERT STD.
Request Image(char command, int32_t id, int32_t grp, const std::string& tx) {
    return Request(command)
        .Name("AA")
        .Data(DBTK_INTEGER, I32(id))
        .Data(DBTK_INTEGER, I32(grp))
        .Data(DBTK_CHARACTER, tx + std::string(1, '\0'))
        .Data(DBTK_DATE, std::string("\xd0\x07\x01\x01", 4));
}

struct Step {
    std::string request;
    bool fails;  // the statement must answer an error
};

struct Case {
    const char* what;
    std::vector<Row> rows;              // committed first, in this order
    std::vector<Step> steps;            // one transaction
    std::vector<std::string> expected;  // "ID|GRP|TX" after END
};

void ExpectOk(const Reply& r, const std::string& what) {
    EXPECT_TRUE(r.ok() || r.status == DBRS_Count) << what << ": " << r.message;
}

void StartWithRows(const Case& c) {
    PLAT_SetFsHook(SkipSyncs);
    ASSERT_EQ(Tarvel1_Init("AT", ""), 1);
    ASSERT_TRUE(CreateDatabase(1, "ADB").ok());
    ExpectOk(Send(1, ReqCreateTable("AA", {{"ID", DBTK_INTEGER},
                                           {"GRP", DBTK_INTEGER},
                                           {"TX", DBTK_CHARACTER, 10},
                                           {"DD", DBTK_DATE}})),
             "create");
    ExpectOk(Send(1, ReqCreateIndex("UAA", "AA", {"ID", "GRP"}, true)), "unique index");
    ExpectOk(Send(1, ReqCreateIndex("XGRP", "AA", {"GRP"})), "index");
    ExpectOk(Send(1, ReqSetTable("AA", true)), "secure");
    ExpectOk(Send(1, ReqBare(DBCMD_Begin)), "begin");
    for (const Row& r : c.rows) ExpectOk(Send(1, Insert(r)), "row");
    ExpectOk(Send(1, ReqBare(DBCMD_End)), "end");
}

void RunCase(const Case& c) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    ChildResult killed = RunEngineChild([&] {
        StartWithRows(c);
        ExpectOk(Send(1, ReqBare(DBCMD_Begin)), "begin");
        for (size_t i = 0; i < c.steps.size(); i++) {
            Reply r = Send(1, c.steps[i].request);
            if (c.steps[i].fails) {
                EXPECT_TRUE(r.error()) << "step " << i;
                // Still in the transaction, and the indexes in step.
                EXPECT_NE(CONN_Get(CONN_Find(1))->timestamp, -1) << "step " << i;
            } else {
                ExpectOk(r, "step " + std::to_string(i));
            }
        }
        ExpectOk(Send(1, ReqBare(DBCMD_End)), "end");
        EXPECT_EQ(CommittedRows("ADB", "AA"), c.expected);
        ExpectIndexesAgree("ADB", "AA");
        if (::testing::Test::HasFailure()) _exit(1);
        raise(SIGKILL);
    });
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
    ChildResult restarted = RunEngineChild([&] {
        PLAT_SetFsHook(SkipSyncs);
        ASSERT_EQ(Tarvel1_Init("AT", ""), 1);
        ASSERT_TRUE(Connect(1, "ADB").ok());
        EXPECT_EQ(CommittedRows("ADB", "AA"), c.expected);
        ExpectIndexesAgree("ADB", "AA");
    });
    EXPECT_EQ(restarted.status, 0) << restarted.output;
}

}  // namespace

// The statement of the issue: a failed UPDATE must not leave its first row
// changed, or the DELETE after it would delete a row the log never changed.
TEST(StatementAtomicity, FailedUpdateThenDeleteOfItsValue) {
    RunCase({"UPDATE SET ID = 50, DELETE WHERE ID = 50",
             {{1, 0, "a"}, {2, 0, "b"}, {3, 0, "c"}},
             {{Update("ID", 50).End(), true}, {IdIs(Request(DBCMD_Delete).Name("AA"), 50), false}},
             {"1|0|a|?", "2|0|b|?", "3|0|c|?"}});
}

// Rows are met newest first. Each failing statement is preceded by a change
// of the same transaction (which stays) and followed by one (which commits).
TEST(StatementAtomicity, FailuresOnTheSecondAndTheLastRow) {
    const std::vector<Case> cases = {
        {"UPDATE fails on its second row, after rewriting an earlier change",
         {{1, 1, "a"}, {2, 1, "b"}, {3, 1, "c"}},
         {{IdIs(UpdateText("TX", "before"), 3), false},
          {Update("ID", 50).End(), true},
          {IdIs(Update("GRP", 9), 2), false}},
         {"1|1|a|?", "2|9|b|?", "3|1|before|?"}},
        {"UPDATE fails on its last row",
         {{3, 1, "x"}, {2, 1, "x"}, {1, 1, "x"}, {3, 7, "y"}},
         {{IdIs(UpdateText("TX", "before"), 2), false},
          {Where(Update("GRP", 7), [](Request& q) { q.Name("TX").Str("x").Tok(DBTK_EQ); }), true},
          {IdIs(Update("GRP", 5), 1), false}},
         {"1|5|x|?", "2|1|before|?", "3|1|x|?", "3|7|y|?"}},
        {"UPDATE STD fails on its second row",
         {{1, 1, "a"}, {2, 1, "b"}, {3, 1, "c"}},
         {{IdIs(UpdateText("TX", "before"), 1), false},
          {Image(DBCMD_StdUpdate, 50, 1, "std").End(), true},
          {IdIs(Image(DBCMD_StdUpdate, 60, 6, "std"), 3), false}},
         {"1|1|before|?", "2|1|b|?", "60|6|std|?"}},
        {"DELETE fails on its second row",
         {{1, 1, "2000-01-01"}, {2, 1, "hello"}, {3, 1, "2000-01-01"}},
         {{IdIs(UpdateText("TX", "2000-01-01"), 3), false},
          {Where(Request(DBCMD_Delete).Name("AA"), [](Request& q) { q.Name("TX").Name("DD").Tok(DBTK_EQ); }),
           true},
          {IdIs(Request(DBCMD_Delete).Name("AA"), 1), false}},
         {"2|1|hello|?", "3|1|2000-01-01|?"}},
        {"DELETE fails on its last row",
         {{1, 1, "hello"}, {2, 1, "2000-01-01"}, {3, 1, "2000-01-01"}},
         {{IdIs(Request(DBCMD_Delete).Name("AA"), 2), false},
          {Where(Request(DBCMD_Delete).Name("AA"), [](Request& q) { q.Name("TX").Name("DD").Tok(DBTK_EQ); }),
           true},
          {IdIs(UpdateText("TX", "after"), 3), false}},
         {"1|1|hello|?", "3|1|after|?"}},
        {"INSERT forms that fail leave nothing",
         {{1, 1, "a"}},
         {{Insert({2, 2, "b"}), false},
          {Insert({1, 1, "dup"}), true},
          {Insert({5, 5, "far too long"}), true},
          {Image(DBCMD_StdInsert, 2, 2, "dup").End(), true},
          {Request(DBCMD_InsertLoad).Name("AA").Data(DBTK_SMALLINT, I16(1)).End(), true},
          {Image(DBCMD_StdInsert, 3, 3, "c").End(), false}},
         {"1|1|a|?", "2|2|b|?", "3|3|c|?"}},
    };
    for (const Case& c : cases) RunCase(c);
}

// The scan orders the cases above rely on: a full scan meets the newest row
// first, so the clashing or failing row is the one named.
TEST(StatementAtomicity, RowsAreMetNewestFirst) {
    TempRoot root;
    ChildResult cr = RunEngineChild([] {
        StartWithRows({"", {{3, 1, "x"}, {2, 1, "x"}, {1, 1, "x"}, {3, 7, "y"}}, {}, {}});
        Reply r = Send(1, Where(Request(DBCMD_Select).Tok(DBTK_Star).Tok(DBTK_From).Name("AA"),
                                [](Request& q) { q.Name("TX").Str("x").Tok(DBTK_EQ); }));
        ASSERT_EQ(r.status, DBRS_Rows) << r.message;
        ASSERT_EQ(r.rows.size(), 3u);
        EXPECT_EQ(r.Text(0, 0), "1");
        EXPECT_EQ(r.Text(2, 0), "3");
    });
    EXPECT_EQ(cr.status, 0) << cr.output;
}
