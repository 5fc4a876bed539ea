// Statement undo on random statements: streams of INSERT, UPDATE, UPDATE STD
// and DELETE inside transactions, over few distinct values so that unique
// clashes and WHERE evaluation errors stop statements at random rows, after
// rows the statement already changed (committed rows given new versions,
// versions of this transaction rewritten, rows deleted). The model of a
// failed statement is the table before it: every row and the row order the
// same, the indexes holding exactly what a full scan sees. A second database
// runs the same stream without the failed statements and must answer every
// later statement byte for byte alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/support/engine_fixture.h"
#include "engine/support/indexcheck.h"
#include "engine/support/requests.h"
#include "engine/support/values.h"

using namespace tarvel_test;

namespace {

// Connection 1 works on database A<seed>, which gets every statement;
// connection 2 on B<seed>, which gets only those that A answered without an
// error.
constexpr int kA = 1;
constexpr int kB = 2;

// RT (ID INTEGER, GRP INTEGER, TX CHARACTER(10), DD DATE): unique on
// (ID, GRP), sorted indexes on ID, GRP and TX. A TX that is no date text
// makes "TX = DD" fail to evaluate on that row.
const char* const kTexts[] = {"2000-01-01", "2000-01-02", "bad"};
const char* const kDates[] = {"2000-01-01", "2000-01-02"};
const std::string kDateBytes[] = {std::string("\xd0\x07\x01\x01", 4), std::string("\xd0\x07\x01\x02", 4)};

void MakeTable(int conn) {
    ASSERT_TRUE(Send(conn, ReqCreateTable("RT", {{"ID", DBTK_INTEGER},
                                                 {"GRP", DBTK_INTEGER},
                                                 {"TX", DBTK_CHARACTER, 10},
                                                 {"DD", DBTK_DATE}}))
                    .ok());
    ASSERT_TRUE(Send(conn, ReqCreateIndex("UK", "RT", {"ID", "GRP"}, true)).ok());
    ASSERT_TRUE(Send(conn, ReqCreateIndex("XID", "RT", {"ID"})).ok());
    ASSERT_TRUE(Send(conn, ReqCreateIndex("XGRP", "RT", {"GRP"})).ok());
    ASSERT_TRUE(Send(conn, ReqCreateIndex("XTX", "RT", {"TX"})).ok());
}

// Which statements a stream is made of, in parts of 100.
struct Mix {
    int insert, update, update_std, remove;
};

class Streams {
   public:
    Streams(uint32_t seed, Mix mix) : rng_(seed), mix_(mix) {}

    // The statement with a random WHERE part (or none) appended and ended.
    std::string Where(Request r) {
        // TX = DD fails to evaluate on a row whose TX is no date text.
        auto tx_is_dd = [&r]() -> Request& { return r.Tok(DBTK_Where).Name("TX").Name("DD").Tok(DBTK_EQ); };
        switch (Pick(7)) {
            case 0: return r.End();
            case 1: return tx_is_dd().Tok(DBTK_Where).End();
            case 2:  // evaluated per row over the GRP index's rows
                return tx_is_dd().Name("GRP").Int(Pick(3)).Tok(DBTK_GE).Tok(DBTK_AND).Tok(DBTK_Where).End();
            case 3: return r.Tok(DBTK_Where).Name("TX").Name("DD").Tok(DBTK_NE).Tok(DBTK_Where).End();
            case 4: return r.Tok(DBTK_Where).Name("ID").Int(Pick(6)).Tok(DBTK_EQ).Tok(DBTK_Where).End();
            case 5: return r.Tok(DBTK_Where).Name("GRP").Int(Pick(3)).Tok(DBTK_LE).Tok(DBTK_Where).End();
            default:
                return tx_is_dd().Name("ID").Int(Pick(6)).Tok(DBTK_EQ).Tok(DBTK_OR).Tok(DBTK_Where).End();
        }
    }

    std::string Insert() {
        return Request(DBCMD_Insert)
            .Name("RT")
            .Tok(DBTK_VALUES)
            .Int(Pick(6))
            .Int(Pick(3))
            .Str(kTexts[Pick(3)])
            .Str(kDates[Pick(2)])
            .End();
    }

    std::string Update() {
        Request r = Request(DBCMD_Update).Name("RT");
        // One or two assignments; GRP and ID clash on the unique index.
        for (int n = 1 + Pick(2); n > 0; n--) {
            switch (Pick(4)) {
                case 0: r.Name("GRP").Int(Pick(3)); break;
                case 1: r.Name("ID").Int(Pick(6)); break;
                case 2: r.Name("TX").Str(kTexts[Pick(3)]); break;
                default: r.Name("DD").Str(kDates[Pick(2)]); break;
            }
        }
        return Where(r);
    }

    std::string UpdateStd() {
        const int id = Pick(6);
        const int grp = Pick(3);
        const std::string tx = kTexts[Pick(3)];
        return Where(Request(DBCMD_StdUpdate)
                         .Name("RT")
                         .Data(DBTK_INTEGER, I32(id))
                         .Data(DBTK_INTEGER, I32(grp))
                         .Data(DBTK_CHARACTER, tx + std::string(1, '\0'))
                         .Data(DBTK_DATE, kDateBytes[Pick(2)]));
    }

    std::string Delete() { return Where(Request(DBCMD_Delete).Name("RT")); }

    std::string Next() {
        int p = Pick(mix_.insert + mix_.update + mix_.update_std + mix_.remove);
        if ((p -= mix_.insert) < 0) return Insert();
        if ((p -= mix_.update) < 0) return Update();
        if ((p -= mix_.update_std) < 0) return UpdateStd();
        return Delete();
    }

    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

   private:
    std::mt19937 rng_;
    Mix mix_;
};

std::string SelectAll() { return Request(DBCMD_Select).Tok(DBTK_Star).Tok(DBTK_From).Name("RT").End(); }

// The reads compared between the databases: the whole table, and the rows
// found through each index.
std::vector<std::string> Reads() {
    std::vector<std::string> reads = {SelectAll()};
    for (int v = 0; v < 6; v++)
        reads.push_back(WithWhere(Request(DBCMD_Select).Tok(DBTK_Star).Tok(DBTK_From).Name("RT"), "ID", v));
    for (int v = 0; v < 3; v++)
        reads.push_back(WithWhere(Request(DBCMD_Select).Tok(DBTK_Star).Tok(DBTK_From).Name("RT"), "GRP", v));
    for (const char* t : kTexts)
        reads.push_back(Request(DBCMD_Select)
                            .Tok(DBTK_Star)
                            .Tok(DBTK_From)
                            .Name("RT")
                            .Tok(DBTK_Where)
                            .Name("TX")
                            .Str(t)
                            .Tok(DBTK_EQ)
                            .Tok(DBTK_Where)
                            .End());
    return reads;
}

// The whole table in the same order (the scan order, newest first, is the
// same whatever failed before); the rows found through an index as the same
// set: an undone row goes back to the front of its run of equal keys, as
// ABORT puts rows back, so the order of ties may differ.
void ExpectSameReads(const std::string& where) {
    const std::vector<std::string> reads = Reads();
    for (size_t i = 0; i < reads.size(); i++) {
        Reply a = Send(kA, reads[i]);
        Reply b = Send(kB, reads[i]);
        ASSERT_EQ(a.status, DBRS_Rows) << where << ": " << a.message;
        if (i == 0) {
            EXPECT_EQ(a.raw, b.raw) << where << ": the whole table";
            continue;
        }
        std::sort(a.rows.begin(), a.rows.end());
        std::sort(b.rows.begin(), b.rows.end());
        EXPECT_EQ(a.rows, b.rows) << where << ", read " << i;
    }
}

// Both catalogues' checkers, and each index against a full scan.
void ExpectSound(uint32_t seed, const std::string& where) {
    char msg[512];
    EXPECT_EQ(DB_CheckAll(nullptr, nullptr, msg, sizeof msg), 1) << where << ": " << msg;
    SCOPED_TRACE(where);
    ExpectIndexesAgree(("A" + std::to_string(seed)).c_str(), "RT");
    ExpectIndexesAgree(("B" + std::to_string(seed)).c_str(), "RT");
}

struct Tally {
    int failed = 0;  // statements that answered an error
    int run = 0;
};

// One statement: A gets it; when A refuses it, A must hold exactly what it
// held before; when A takes it, B takes it with the same answer.
void Step(uint32_t seed, const std::string& request, const std::string& where, Tally* tally) {
    const Reply before = Send(kA, SelectAll());
    const Reply a = Send(kA, request);
    tally->run++;
    if (a.error()) {
        tally->failed++;
        EXPECT_EQ(Send(kA, SelectAll()).raw, before.raw) << where << ": " << a.message;
        EXPECT_NE(CONN_Get(CONN_Find(kA))->timestamp, -1) << where << ": the transaction stays open";
        ExpectSound(seed, where);
        return;
    }
    const Reply b = Send(kB, request);
    EXPECT_EQ(a.raw, b.raw) << where;
}

// Streams of `transactions` transactions of `statements` statements each,
// every one ended by END or ABORT, over a table that starts with committed
// rows; every failed statement checked against the table before it.
Tally RunStreams(uint32_t seed, Mix mix, int transactions, int statements) {
    Tally tally;
    Streams gen(seed, mix);
    for (int conn : {kA, kB}) {
        EXPECT_TRUE(CreateDatabase(conn, (conn == kA ? "A" : "B") + std::to_string(seed)).ok());
        MakeTable(conn);
    }
    // The committed start: the same rows in both (a refused insert is
    // refused in both).
    for (int conn : {kA, kB}) EXPECT_TRUE(Send(conn, ReqBare(DBCMD_Begin)).ok());
    for (int i = 0; i < 14; i++) {
        const std::string ins = gen.Insert();
        EXPECT_EQ(Send(kA, ins).raw, Send(kB, ins).raw);
    }
    for (int conn : {kA, kB}) EXPECT_TRUE(Send(conn, ReqBare(DBCMD_End)).ok());

    for (int t = 0; t < transactions && !::testing::Test::HasFailure(); t++) {
        for (int conn : {kA, kB}) EXPECT_TRUE(Send(conn, ReqBare(DBCMD_Begin)).ok());
        for (int s = 0; s < statements && !::testing::Test::HasFailure(); s++) {
            const std::string where = "seed " + std::to_string(seed) + ", transaction " + std::to_string(t) +
                                      ", statement " + std::to_string(s);
            Step(seed, gen.Next(), where, &tally);
            ExpectSameReads(where);
        }
        const char end = gen.Pick(3) == 0 ? DBCMD_Abort : DBCMD_End;
        for (int conn : {kA, kB}) EXPECT_TRUE(Send(conn, ReqBare(end)).ok());
        ExpectSameReads("seed " + std::to_string(seed) + " after transaction " + std::to_string(t));
        ExpectSound(seed, "seed " + std::to_string(seed) + " after transaction " + std::to_string(t));
    }
    return tally;
}

// Six streams from seeds first.. with the mix; enough of their statements
// fail to matter, and enough succeed to build the versions failures meet.
void RunSeeds(uint32_t first, Mix mix) {
    Tally all;
    for (uint32_t seed = first; seed < first + 6 && !::testing::Test::HasFailure(); seed++) {
        EngineFresh("TSYS");
        Tally t = RunStreams(seed, mix, 6, 25);
        all.failed += t.failed;
        all.run += t.run;
    }
    EXPECT_GT(all.failed, all.run / 5);
    EXPECT_LT(all.failed, all.run * 4 / 5);
}

struct StatementUndo : EngineTest {};

// UPDATE and UPDATE STD that clash or fail to evaluate part-way, after the
// same transaction changed, inserted and deleted rows: new versions go, and
// rewritten versions get their bytes and index entries back.
TEST_F(StatementUndo, UpdatesFailingAtRandomRows) { RunSeeds(1, {20, 45, 20, 15}); }

// DELETE that fails to evaluate part-way, among updates and inserts: the
// rows it marked are alive again and back in every index.
TEST_F(StatementUndo, DeletesFailingAtRandomRows) { RunSeeds(101, {35, 25, 5, 35}); }

}  // namespace
