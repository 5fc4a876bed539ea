// Test fixture shared by the UPDATE, DELETE and cursor tests: a database D1
// with table T (K INTEGER unique, A INTEGER indexed, C CHARACTER(6)) holding
// three committed rows, and readers that look at the store and the indexes
// directly, so the checks do not depend on the statements under test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/checks.h"
#include "engine/support/engine_fixture.h"
#include "engine/support/requests.h"
#include "engine/support/values.h"

namespace tarvel_test {

// INSERT INTO <table> VALUES (k, a, c) for the fixture's table layout.
inline std::string InsertKAC(const std::string& table, int32_t k, int32_t a, const std::string& c) {
    return Request(DBCMD_Insert).Name(table).Tok(DBTK_VALUES).Int(k).Int(a).Str(c).End();
}

// "K|A|C" of the fixture's three rows, as Rows() gives them.
inline const std::vector<std::string> kFixtureRows = {"1|10|one", "2|20|two", "3|30|three"};

// The statement with WHERE K <> A AND A > 15 appended and ended: a condition
// between two attributes, evaluated per row, ahead of a row list in one AND
// chain. It holds for the fixture's rows 2 and 3.
inline std::string WhereKNotAAndAOver15(Request statement) {
    return statement.Tok(DBTK_Where)
        .Name("KK")
        .Name("AA")
        .Tok(DBTK_NE)
        .Name("AA")
        .Int(15)
        .Tok(DBTK_GT)
        .Tok(DBTK_AND)
        .Tok(DBTK_Where)
        .End();
}

// The statement with WHERE K IN (SELECT K FROM TK) appended and ended: a
// subselect that gives every key of the fixture's table.
inline std::string WhereKInEveryKey(Request statement) {
    return statement.Tok(DBTK_Where)
        .Name("KK")
        .Tok(DBTK_Select)
        .Name("KK")
        .Tok(DBTK_From)
        .Name("TK")
        .Int(1)
        .Tok(DBTK_IN)
        .Tok(DBTK_Where)
        .End();
}

// A statement that changes rows, the count it answers and the rows after it.
struct ChangeCase {
    const char* what;
    std::string request;
    int32_t count;
    std::vector<std::string> rows;
};

class ChangesFixture : public ::testing::Test {
   protected:
    void SetUp() override {
        EngineFresh("TSYS");
        ASSERT_TRUE(CreateDatabase(1, "D1").ok());
        MakeTable("TK");
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
        for (const auto& r :
             std::vector<std::tuple<int, int, const char*>>{{1, 10, "one"}, {2, 20, "two"}, {3, 30, "three"}})
            ASSERT_TRUE(Send(1, InsertKAC("TK", std::get<0>(r), std::get<1>(r), std::get<2>(r))).ok());
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
    }
    void TearDown() override { ExpectEngineSound(); }

    void MakeTable(const std::string& name) {
        ASSERT_TRUE(
            Send(1, ReqCreateTable(name,
                                   {{"KK", DBTK_INTEGER}, {"AA", DBTK_INTEGER}, {"CC", DBTK_CHARACTER, 6}}))
                .ok());
        ASSERT_TRUE(Send(1, ReqCreateIndex(name + "_K", name, {"KK"}, true)).ok());
        ASSERT_TRUE(Send(1, ReqCreateIndex(name + "_A", name, {"AA"})).ok());
    }

    DATABASE* Db() { return DB_Get(0); }
    CONNECTION* Conn(int id = 1) { return CONN_Get(CONN_Find(id)); }
    TABLE* Table(const char* name = "TK") { return FindTable(Db(), name); }
    static ATTRIB* Attr(TABLE* t, const char* name) { return FindAttrib(t, name); }
    // The reading timestamp of connection 1.
    int32_t Ts() {
        CONNECTION* c = Conn();
        return c->timestamp != -1 ? c->timestamp : Db()->timestamp + 1;
    }
    static int32_t IntAt(TABLE* t, int32_t row, const char* attr) {
        int32_t v = 0;
        memcpy(&v, STORE_Data(&t->store, row) + Attr(t, attr)->offset, 4);
        return v;
    }
    static std::string TextAt(TABLE* t, int32_t row, const char* attr) {
        const char* p = STORE_Data(&t->store, row) + Attr(t, attr)->offset;
        std::string s(p, strnlen(p, static_cast<size_t>(Attr(t, attr)->size)));
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    std::vector<int32_t> VisibleIds(TABLE* t, int32_t ts) {
        std::vector<int32_t> ids;
        STORE_SetCursor(&t->store, t->store.head);
        for (int32_t id = STORE_NextIdx(&t->store, ts); id != -1; id = STORE_NextIdx(&t->store, ts))
            ids.push_back(id);
        return ids;
    }
    // "K|A|C" of every row visible at the reading timestamp, sorted.
    std::vector<std::string> Rows(const char* table = "TK") {
        TABLE* t = Table(table);
        std::vector<std::string> out;
        for (int32_t id : VisibleIds(t, Ts()))
            out.push_back(std::to_string(IntAt(t, id, "KK")) + "|" + std::to_string(IntAt(t, id, "AA")) +
                          "|" + TextAt(t, id, "CC"));
        std::sort(out.begin(), out.end());
        return out;
    }
    // Both indexes hold exactly the visible rows, under their current keys.
    void ExpectIndexesInStep(const char* table = "TK") {
        TABLE* t = Table(table);
        std::vector<int32_t> ids = VisibleIds(t, Ts());
        ATTRIB* k = Attr(t, "KK");
        ATTRIB* a = Attr(t, "AA");
        EXPECT_EQ(IDXSORT_Count(a->sortidx), static_cast<int32_t>(ids.size()));
        IDXARRAY_ENTRY* ue = IDXARRAY_Get(&t->store.uindexes, 0);
        ASSERT_NE(ue, nullptr);
        EXPECT_EQ(static_cast<UIDX*>(ue->data)->hash.count, static_cast<int32_t>(ids.size()));
        for (int32_t id : ids) {
            int32_t kv = IntAt(t, id, "KK");
            EXPECT_EQ(Find_UniqueRow(&t->store, k, &kv), id) << "K=" << kv;
            int32_t av = IntAt(t, id, "AA");
            INTLIST found;
            INTLIST_Init(&found);
            IDXSORT_Search(a->sortidx, DBTK_EQ, &av, &found);
            bool has = false;
            for (int32_t i = 0; i < found.count; i++) has = has || found.items[i] == id;
            EXPECT_TRUE(has) << "A=" << av << " row " << id;
            INTLIST_Free(&found);
        }
    }
    Reply Begin(int conn = 1) { return Send(conn, ReqBare(DBCMD_Begin)); }
    Reply End(int conn = 1) { return Send(conn, ReqBare(DBCMD_End)); }
    Reply Abort(int conn = 1) { return Send(conn, ReqBare(DBCMD_Abort)); }

    // The case's statement answers its count; afterwards the rows are the
    // case's rows and both indexes are in step.
    void ExpectChanged(const ChangeCase& c) {
        Reply r = Send(1, c.request);
        ASSERT_EQ(r.status, DBRS_Count) << c.what << ": " << r.message;
        EXPECT_EQ(r.count, c.count) << c.what;
        EXPECT_EQ(Rows(), c.rows) << c.what;
        ExpectIndexesInStep();
    }
    // ABORT brings back the three rows with their index entries; a new
    // transaction is open again afterwards.
    void ExpectAbortRestores(const char* what = "") {
        ASSERT_TRUE(Abort().ok());
        EXPECT_EQ(Rows(), kFixtureRows) << what;
        ExpectIndexesInStep();
        ASSERT_TRUE(Begin().ok());
    }

    TempRoot root_;
};

// The fixture with a transaction of connection 1 open, as the statements
// under test need.
class ChangesInTransaction : public ChangesFixture {
   protected:
    void SetUp() override {
        ChangesFixture::SetUp();
        ASSERT_TRUE(Begin().ok());
    }
};

}  // namespace tarvel_test
