// Row finding: rows inserted end to end through process_sql (INSERT,
// INSERT STD and INSERT LOAD in one transaction) are found again per
// operator through each path (unique index, sorted index, scan, explicit
// candidates) with the same rows; candidate handling, no row twice in a
// list, BETWEEN, and the match cut at DB_MAXMATCHES.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/checks.h"
#include "engine/support/requests.h"
#include "engine/support/values.h"

using namespace tarvel_test;

namespace {

constexpr int kRows = 60;

int32_t KeyOf(int i) { return i % 7 - 3; }  // -3..3, repeated
std::string NameOf(int i) { return "n" + std::to_string(i % 5); }
std::string BinOf(int i) {
    return std::string{static_cast<char>('A' + i / 26), static_cast<char>('a' + i % 26)};
}
std::string Padded(const std::string& s) { return s + std::string(6 - s.size(), ' ') + '\0'; }

std::vector<int32_t> Sorted(const ROWLIST& l) {
    std::vector<int32_t> v(l.ids.items, l.ids.items + l.ids.count);
    std::sort(v.begin(), v.end());
    return v;
}

bool NoRepeats(const ROWLIST& l) {
    std::vector<int32_t> v = Sorted(l);
    return std::adjacent_find(v.begin(), v.end()) == v.end();
}

bool Holds(char op, int c) {
    switch (op) {
        case 'N': return c < 0;
        case 'O': return c > 0;
        case 'P': return c <= 0;
        case 'Q': return c >= 0;
        case 'R': return c == 0;
        default: return c != 0;
    }
}

// A list that owns its storage for the length of a test.
struct List {
    ROWLIST l;
    List() { ROWLIST_Init(&l); }
    ~List() { ROWLIST_Free(&l); }
    ROWLIST* p() { return &l; }
};

struct Cands {
    INTLIST l;
    explicit Cands(const std::vector<int32_t>& ids) {
        INTLIST_Init(&l);
        for (int32_t id : ids) INTLIST_Add(&l, id);
    }
    ~Cands() { INTLIST_Free(&l); }
    const INTLIST* get() const { return &l; }
    int32_t n() const { return l.count; }
};

// Table RT: ID INTEGER (unique index alone), K INTEGER (sorted index), KN
// INTEGER (the same values, no index), NM CHARACTER(6) (sorted index), NN
// CHARACTER(6) (no index), BV BINARY(2) (unique index alone).
class FindRows : public ::testing::Test {
   protected:
    void SetUp() override {
        EngineFresh("TSYS");
        ASSERT_TRUE(CreateDatabase(1, "D1").ok());
        ASSERT_TRUE(Send(1, ReqCreateTable("RT", {{"ID", DBTK_INTEGER},
                                                  {"KK", DBTK_INTEGER},
                                                  {"KN", DBTK_INTEGER},
                                                  {"NM", DBTK_CHARACTER, 6},
                                                  {"NN", DBTK_CHARACTER, 6},
                                                  {"BV", DBTK_BINARY, 2}}))
                        .ok());
        ASSERT_TRUE(Send(1, ReqCreateIndex("UX", "RT", {"ID"}, true)).ok());
        ASSERT_TRUE(Send(1, ReqCreateIndex("KX", "RT", {"KK"})).ok());
        ASSERT_TRUE(Send(1, ReqCreateIndex("NX", "RT", {"NM"})).ok());
        ASSERT_TRUE(Send(1, ReqCreateIndex("BX", "RT", {"BV"}, true)).ok());
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
        for (int i = 0; i < kRows; i++) ASSERT_EQ(Send(1, InsertRow(i)).status, DBRS_Ok) << i;
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
        t_ = static_cast<TABLE*>(IDXARRAY_Find(&DB_Get(0)->tables, "RT", nullptr)->data);
        ts_ = DB_Get(0)->timestamp + 1;
        STORE_SetCursor(&t_->store, t_->store.head);
        for (int32_t r = STORE_NextIdx(&t_->store, ts_); r != -1; r = STORE_NextIdx(&t_->store, ts_))
            all_.push_back(r);
        ASSERT_EQ(static_cast<int>(all_.size()), kRows);
    }
    void TearDown() override { ExpectEngineSound(); }

    // Rows by all three commands in turn.
    static std::string InsertRow(int i) {
        switch (i % 3) {
            case 0:
                return Request(DBCMD_Insert)
                    .Name("RT")
                    .Tok(DBTK_VALUES)
                    .Int(i)
                    .Int(KeyOf(i))
                    .Int(KeyOf(i))
                    .Str(NameOf(i))
                    .Str(NameOf(i))
                    .Str(BinOf(i))
                    .End();
            default: {
                std::string nm = NameOf(i) + '\0';
                return Request(i % 3 == 1 ? DBCMD_StdInsert : DBCMD_InsertLoad)
                    .Name("RT")
                    .Data(DBTK_INTEGER, I32(i))
                    .Data(DBTK_INTEGER, I32(KeyOf(i)))
                    .Data(DBTK_INTEGER, I32(KeyOf(i)))
                    .Data(DBTK_CHARACTER, nm)
                    .Data(DBTK_CHARACTER, nm)
                    .Data(DBTK_BINARY, I16(2) + BinOf(i))
                    .End();
            }
        }
    }

    ATTRIB* Attr(const char* name) {
        return static_cast<ATTRIB*>(IDXARRAY_Find(&t_->attribs, name, nullptr)->data);
    }
    int32_t IdOf(int32_t row) {
        int32_t v;
        memcpy(&v, STORE_Data(&t_->store, row) + Attr("ID")->offset, 4);
        return v;
    }
    // Rows (ids) whose source index i satisfies the predicate.
    template <typename F>
    std::vector<int32_t> Expected(F pred) {
        std::vector<int32_t> v;
        for (int32_t r : all_)
            if (pred(IdOf(r))) v.push_back(r);
        std::sort(v.begin(), v.end());
        return v;
    }

    std::vector<int32_t> Search(char op, const char* attr, const void* value,
                                const std::vector<int32_t>& cands) {
        List out;
        Cands c(cands);
        Find_RowIdxs(op, &t_->store, ts_, Attr(attr), c.get(), out.p(), value, c.n());
        EXPECT_TRUE(NoRepeats(out.l));
        return Sorted(out.l);
    }

    TempRoot root_;
    TABLE* t_ = nullptr;
    int32_t ts_ = 0;
    std::vector<int32_t> all_;
};

}  // namespace

TEST_F(FindRows, IntegerOperatorsGiveTheSameRowsOnEveryPath) {
    for (char op : {'N', 'O', 'P', 'Q', 'R', 'S'}) {
        for (int32_t v : {-4, -3, 0, 2, 3, 4}) {
            SCOPED_TRACE(std::string(1, op) + " " + std::to_string(v));
            std::vector<int32_t> want =
                Expected([&](int i) { return Holds(op, (KeyOf(i) > v) - (KeyOf(i) < v)); });
            EXPECT_EQ(Search(op, "KK", &v, {-1}), want);  // sorted index (scan for <>)
            EXPECT_EQ(Search(op, "KN", &v, {-1}), want);  // scan
            EXPECT_EQ(Search(op, "KK", &v, all_), want);  // explicit candidates
        }
    }
    for (char op : {'N', 'R', 'S', 'Q'}) {
        for (int32_t v : {-1, 0, 31, 59, 60}) {
            SCOPED_TRACE(std::string("ID ") + op + " " + std::to_string(v));
            std::vector<int32_t> want = Expected([&](int i) { return Holds(op, (i > v) - (i < v)); });
            EXPECT_EQ(Search(op, "ID", &v, {-1}), want);  // unique index for '=', else scan
            EXPECT_EQ(Search(op, "ID", &v, all_), want);
        }
    }
}

TEST_F(FindRows, TextOperatorsAndLikeAgreeWithAndWithoutIndex) {
    struct Case {
        char op;
        const char* value;
    };
    const std::vector<Case> cases = {{'N', "n2"},  {'O', "n2"}, {'P', "n2"}, {'Q', "n0"},
                                     {'R', "n4"},  {'R', "n9"}, {'S', "n1"}, {'R', "n2  "},
                                     {'V', "%2%"}, {'V', "n_"}, {'V', "n_%"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.op) + " '" + c.value + "'");
        std::vector<int32_t> want = Expected([&](int i) {
            std::string s = Padded(NameOf(i)).substr(0, 6);
            if (c.op == 'V') return StrgLike(s.c_str(), c.value) != 0;
            std::string v = c.value;
            while (!v.empty() && v.back() == ' ') v.pop_back();
            std::string k = NameOf(i);
            return Holds(c.op, k.compare(v) < 0 ? -1 : k.compare(v) > 0);
        });
        EXPECT_EQ(Search(c.op, "NM", c.value, {-1}), want);
        EXPECT_EQ(Search(c.op, "NN", c.value, {-1}), want);
        EXPECT_EQ(Search(c.op, "NM", c.value, all_), want);
    }
    // LIKE sees the stored blanks: "n2" alone matches no padded value.
    char exact[] = "n2";
    EXPECT_TRUE(Search('V', "NM", exact, {-1}).empty());
}

TEST_F(FindRows, UniqueIndexAnswersEqualsButNeverForBinary) {
    // A later transaction's row is in the unique indexes but not visible at
    // the committed timestamp, at which these searches read.
    ts_ = DB_Get(0)->timestamp;
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
    ASSERT_TRUE(Send(1, InsertRow(1000)).ok());
    int32_t v = 1000;
    // The unique index answers '=' itself: the newer row comes back.
    std::vector<int32_t> found = Search('R', "ID", &v, {-1});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(IdOf(found[0]), 1000);
    // A value it does not hold gives nothing.
    int32_t absent = 5000;
    EXPECT_TRUE(Search('R', "ID", &absent, {-1}).empty());
    // BINARY '=' scans: the invisible row is not found, a visible one is.
    std::string b = I16(2) + BinOf(1000);
    EXPECT_TRUE(Search('R', "BV", b.data(), {-1}).empty());
    std::string b7 = I16(2) + BinOf(7);
    found = Search('R', "BV", b7.data(), {-1});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(IdOf(found[0]), 7);
}

TEST_F(FindRows, CandidatesLimitAndOrderTheResult) {
    int32_t zero = 0;
    EXPECT_TRUE(Search('Q', "KK", &zero, {}).empty());
    // Explicit rows in their own order; only the first ncand entries count.
    std::vector<int32_t> cands(all_.rbegin(), all_.rend());
    List out;
    Cands c(cands);
    Find_RowIdxs('Q', &t_->store, ts_, Attr("KK"), c.get(), out.p(), &zero, 30);
    std::vector<int32_t> want;
    for (int k = 0; k < 30; k++)
        if (KeyOf(IdOf(cands[static_cast<size_t>(k)])) >= 0) want.push_back(cands[static_cast<size_t>(k)]);
    EXPECT_EQ(std::vector<int32_t>(out.l.ids.items, out.l.ids.items + out.l.ids.count), want);
    // Entries after -1 are not looked at: the whole-table search ends the walk.
    std::vector<int32_t> mixed = {all_[0], -1, all_[1]};
    EXPECT_EQ(Search('Q', "KN", &zero, mixed), Expected([](int i) { return KeyOf(i) >= 0; }));
}

TEST_F(FindRows, SecondValueAppendsOnlyNewRows) {
    for (const char* attr : {"KK", "KN"}) {
        SCOPED_TRACE(attr);
        List out;
        Cands all({-1});
        int32_t a = 0, b = 1;
        Find_RowIdxs('P', &t_->store, ts_, Attr(attr), all.get(), out.p(), &a, 1);
        int32_t first = out.l.ids.count;
        Find_RowIdxs('P', &t_->store, ts_, Attr(attr), all.get(), out.p(), &b, 1);
        EXPECT_TRUE(NoRepeats(out.l));
        EXPECT_EQ(Sorted(out.l), Expected([](int i) { return KeyOf(i) <= 1; }));
        EXPECT_EQ(out.l.ids.count - first,
                  static_cast<int32_t>(Expected([](int i) { return KeyOf(i) == 1; }).size()));
        // The same search once more adds nothing and counts nothing.
        int32_t counter = 0;
        int too_many = 0;
        Find_RowIdxsCut('P', &t_->store, ts_, Attr(attr), all.get(), out.p(), &b, 1, &counter, &too_many);
        EXPECT_EQ(counter, 0);
        EXPECT_EQ(Sorted(out.l), Expected([](int i) { return KeyOf(i) <= 1; }));
    }
}

TEST_F(FindRows, BetweenIsInclusiveOnEveryPath) {
    struct Case {
        int32_t lo, hi;
    };
    for (Case c : {Case{-1, 1}, Case{-3, -3}, Case{3, 9}, Case{2, 1}, Case{-9, 9}}) {
        SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi));
        std::vector<int32_t> want = Expected([&](int i) { return KeyOf(i) >= c.lo && KeyOf(i) <= c.hi; });
        for (const char* attr : {"KK", "KN"}) {
            for (bool explicit_rows : {false, true}) {
                List out;
                Cands cands(explicit_rows ? all_ : std::vector<int32_t>{-1});
                Find_RowIdxsBetween(&t_->store, ts_, Attr(attr), cands.get(), out.p(), &c.lo, &c.hi,
                                    cands.n());
                EXPECT_TRUE(NoRepeats(out.l));
                EXPECT_EQ(Sorted(out.l), want) << attr << explicit_rows;
            }
        }
    }
}

TEST_F(FindRows, CutCountsComparisonsButNotIndexMatches) {
    int32_t zero = 0;
    Cands all({-1});
    // Index matches are neither counted nor cut.
    {
        List out;
        int32_t counter = DB_MAXMATCHES;
        int too_many = 0;
        Find_RowIdxsCut('Q', &t_->store, ts_, Attr("KK"), all.get(), out.p(), &zero, 1, &counter, &too_many);
        EXPECT_EQ(counter, DB_MAXMATCHES);
        EXPECT_EQ(too_many, 0);
        EXPECT_EQ(Sorted(out.l), Expected([](int i) { return KeyOf(i) >= 0; }));
    }
    // Comparisons count: from DB_MAXMATCHES - 1, two matches are kept and the search ends.
    for (bool explicit_rows : {false, true}) {
        List out;
        Cands cands(explicit_rows ? all_ : std::vector<int32_t>{-1});
        int32_t counter = DB_MAXMATCHES - 1;
        int too_many = 0;
        Find_RowIdxsCut('Q', &t_->store, ts_, Attr(explicit_rows ? "KK" : "KN"), cands.get(), out.p(), &zero,
                        cands.n(), &counter, &too_many);
        EXPECT_EQ(out.l.ids.count, 2);
        EXPECT_EQ(counter, DB_MAXMATCHES + 1);
        EXPECT_EQ(too_many, 1);
    }
}

// One search over more than DB_MAXMATCHES + 1 matching rows keeps exactly
// DB_MAXMATCHES + 1 of them.
TEST(FindRowsCut, StopsAfterOneMillionAndOneMatches) {
    STORE store;
    STORE_Init(&store);
    STORE_SetRowSize(&store, 4);
    const int32_t rows = DB_MAXMATCHES + 5;
    for (int32_t i = 0; i < rows; i++) {
        ROWSLOT* s = STORE_NewRow(&store, 1);
        memcpy(STORE_SlotData(&store, s), &i, 4);
    }
    ATTRIB a;
    memset(&a, 0, sizeof a);
    a.offset = 0;
    a.type = DBTK_INTEGER;
    a.size = 4;
    a.index_count = 0;
    a.sortidx = nullptr;
    INTLIST cands;
    INTLIST_Init(&cands);
    INTLIST_Add(&cands, -1);
    ROWLIST out;
    ROWLIST_Init(&out);
    int32_t counter = 0;
    int too_many = 0;
    int32_t low = 0;
    Find_RowIdxsCut('Q', &store, 1, &a, &cands, &out, &low, 1, &counter, &too_many);
    EXPECT_EQ(out.ids.count, DB_MAXMATCHES + 1);
    EXPECT_EQ(counter, DB_MAXMATCHES + 1);
    EXPECT_EQ(too_many, 1);
    // Newest first: the scan kept the rows from the chain head down.
    EXPECT_EQ(out.ids.items[0], rows - 1);
    EXPECT_EQ(out.ids.items[DB_MAXMATCHES], rows - 1 - DB_MAXMATCHES);
    ROWLIST_Free(&out);
    INTLIST_Free(&cands);
    STORE_Free(&store);
}
