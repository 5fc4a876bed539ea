// The WHERE reader and the evaluation of what it leaves: AND, OR and NOT of
// row-list items (checked against the single predicates' lists), what stays
// for run time, name resolution and upper references, the subselect nesting
// limit, EXISTS, the restricting item of an AND chain, the evaluator's value
// kinds and every error text, both at unit level and end to end through
// SELECT requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/checks.h"
#include "engine/support/requests.h"

using namespace tarvel_test;

namespace {

// Table T, row i (0..kRows-1): A = i % 4, B = i % 3, C = i.
constexpr int kRows = 12;
// Twelve rows are 4 times 3, and 4 and 3 have no common divisor, so each pair of an AA and a BB
// value occurs in exactly one row. AA = 1 with BB = 2, for instance, is row 5 alone (5 % 4 = 1, 5
// % 3 = 2). Expected results below count on this, so changing kRows or a modulus changes them.
int ModelA(int i) { return i % 4; }
int ModelB(int i) { return i % 3; }
// Table U: K in kUKeys (partners of T.C), N "u".
const std::vector<int> kUKeys = {0, 3, 6, 9, 30};
// Whether row i of T (T.C = i) has a partner in U.
bool Partner(int i) { return std::find(kUKeys.begin(), kUKeys.end(), i) != kUKeys.end(); }

// Text the engine reports through its message output, as opposed to the reply buffer. It is a
// global that grows until cleared, so a test that compares it for equality clears it just before
// the call it checks.
std::string Messages;
// Appends rather than replaces, so two messages from one call show up as one longer string and
// fail an equality check that expects a single text.
int CaptureMsg(const char* text) {
    Messages += text;
    return 0;
}

using Body = std::function<void(Request&)>;

// Condition builders (postfix, as the client writes them).
Body Cmp(const char* attr, char op, int v) {
    // The lambda copies the pointer and not the characters, so attr has to outlive the Body; the
    // callers here pass string literals. The order is operand, operand, operator, as postfix
    // needs.
    return [=](Request& r) { r.Name(attr).Int(v).Tok(op); };
}
// The operands are held by value, so one Body can be used in several conditions. The left operand
// is written first, which matters: the order of a combined row list, and the item that
// Reduce_ResultIdxs finds, depend on which side is which.
Body Both(Body a, Body b, char op) {
    return [=](Request& r) {
        a(r);
        b(r);
        r.Tok(op);
    };
}
Body Not(Body a) {
    return [=](Request& r) {
        a(r);
        r.Tok(DBTK_NOT);
    };
}

// Keeps everything that Parse_Where takes as arguments, so a test can call the reader directly and
// look at the items it leaves, or send whole SELECT requests to the same database. The usual order
// is From, then Parse, then Item or ListOf.
class Where : public ::testing::Test {
   protected:
    // The containers are initialised before the first ASSERT. GoogleTest runs TearDown even when
    // SetUp fails fatally, and TearDown frees them all.
    void SetUp() override {
        INTLIST_Init(&tablelist_);
        NAMELIST_Init(&idents_);
        for (INTLIST& l : cands_) INTLIST_Init(&l);
        PTRSTACK_Init(&ve_);
        EngineFresh("TSYS");
        ASSERT_TRUE(CreateDatabase(1, "D1").ok());
        ASSERT_TRUE(
            Send(1, ReqCreateTable("TT", {{"AA", DBTK_INTEGER}, {"BB", DBTK_INTEGER}, {"CC", DBTK_INTEGER}}))
                .ok());
        ASSERT_TRUE(Send(1, ReqCreateTable("UU", {{"KK", DBTK_INTEGER}, {"NN", DBTK_CHARACTER, 5}})).ok());
        ASSERT_TRUE(Send(1, ReqCreateTable("EE", {{"KK", DBTK_INTEGER}})).ok());
        ASSERT_TRUE(Send(1, ReqCreateTable("DT", {{"XC", DBTK_CHARACTER, 10},
                                                  {"YC", DBTK_CHARACTER, 20},
                                                  {"DD", DBTK_DATE},
                                                  {"FF", DBTK_FLOAT},
                                                  {"BN", DBTK_BINARY, 6}}))
                        .ok());
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
        // Rows go in with CC rising from 0 to 11, so CC names a row uniquely and serves as its
        // identity in the expected results.
        for (int i = 0; i < kRows; i++) {
            Reply r = Send(
                1,
                Request(DBCMD_Insert).Name("TT").Tok(DBTK_VALUES).Int(ModelA(i)).Int(ModelB(i)).Int(i).End());
            ASSERT_TRUE(r.ok()) << r.message;
        }
        // Of the five keys, 0, 3, 6 and 9 have a partner in TT.CC while 30 has none, so joins and
        // IN conditions also meet a key without a match.
        for (int k : kUKeys)
            ASSERT_TRUE(
                Send(1, Request(DBCMD_Insert).Name("UU").Tok(DBTK_VALUES).Int(k).Str("u").End()).ok());
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
        tables_ = &DB_Get(0)->tables;
        // One past the database's timestamp, so that the rows just committed are visible to the
        // reader. A test that commits more rows later has to compute ts_ again before it reads
        // them.
        ts_ = DB_Get(0)->timestamp + 1;
        // The global still holds what the previous test captured, so it is emptied before the
        // capture function goes in. The hook is set last, which keeps the output of the set-up
        // requests out of Messages.
        Messages.clear();
        MSG_SetOutputFunc(CaptureMsg);
    }

    void TearDown() override {
        ExpectEngineSound();
        MSG_SetOutputFunc(nullptr);
        // The items go back first, while the stack still holds the pointers to them; PTRSTACK_Free
        // then gives up the stack itself.
        Where_FreeItems(&ve_);
        PTRSTACK_Free(&ve_);
        for (INTLIST& l : cands_) INTLIST_Free(&l);
        INTLIST_Free(&tablelist_);
        NAMELIST_Free(&idents_);
        // Both are engine globals that some tests set by hand. A failed ASSERT leaves such a test
        // before its own clean-up, so they are put back here for the next one.
        Where_Depth = 0;
        Where_DeferScans = 0;
    }

    // INSERT INTO DT VALUES (xc, yc, dd, ff, bn)
    static std::string InsertDT(const char* xc, const char* yc, const char* dd, double ff, const char* bn) {
        // Builds the request without sending it; the caller opens and ends the transaction around
        // it. The values follow the column order of DT, as no attribute names are given.
        return Request(DBCMD_Insert)
            .Name("DT")
            .Tok(DBTK_VALUES)
            .Str(xc)
            .Str(yc)
            .Str(dd)
            .Float(ff)
            .Str(bn)
            .End();
    }
    // The result of the lookup is dereferenced at once, so the name has to be that of an existing
    // table. The same holds for both names given to Attr.
    TABLE* Table(const char* name) {
        return static_cast<TABLE*>(IDXARRAY_Find(tables_, name, nullptr)->data);
    }
    ATTRIB* Attr(const char* table, const char* name) {
        return static_cast<ATTRIB*>(IDXARRAY_Find(&Table(table)->attribs, name, nullptr)->data);
    }

    // The FROM list of the select being read: (table, identifier) pairs.
    void From(const std::vector<std::pair<const char*, const char*>>& list) {
        // Replaces the previous list, so a test can call it repeatedly. The position of a pair in
        // the list is the table position that items, row lists and cands_ are indexed by. An empty
        // identifier means the table was given none, and then a qualified name cannot reach it,
        // not even by the table's own name.
        INTLIST_Reset(&tablelist_);
        NAMELIST_Reset(&idents_);
        for (const auto& t : list) {
            INTLIST_Add(&tablelist_, IDXARRAY_FindIndex(tables_, t.first));
            NAMELIST_Add(&idents_, t.second);
        }
        // One fresh candidate list for each FROM entry. Parse does not do this itself, so what one
        // read leaves in cands_ is what the next read starts with, unless From or
        // Start_CandidateLists comes between.
        Start_CandidateLists(cands_, tablelist_.count);
    }

    // Reads 'w' body 'w' with Parse_Where; the reply is in reply_ on failure.
    int Parse(const Body& body) {
        // Items of an earlier Parse are given back here, so pointers obtained from Item before
        // this call must not be used after it.
        Where_FreeItems(&ve_);
        upper_count_ = 0;
        Request q(DBCMD_Select);
        q.Tok(DBTK_Where);
        body(q);
        q.Tok(DBTK_Where).End();
        request_ = q.bytes();
        // Empties the shared result buffer, so that reply_ decodes what this read wrote and
        // nothing from an earlier request.
        DBresult_reset();
        char tok = 0;
        // Offset 2 is the first byte after the command byte and the opening DBTK_Where. The return
        // value is negative on failure; otherwise the token read last must be the DBTK_End that
        // follows the closing DBTK_Where, which shows that the whole condition was consumed.
        int off = Parse_Where(1, 2, &tok, request_.data(), static_cast<int>(request_.size()), ts_, &ve_,
                              cands_, tables_, &tablelist_, &idents_, uppers_, &upper_count_);
        reply_ = Decode(DB_ResultBuffer.data, static_cast<size_t>(DB_ResultBuffer.used));
        if (off >= 0) {
            EXPECT_EQ(tok, DBTK_End);
        }
        return off;
    }

    // Index 0 is the bottom of the stack and so the first item in postfix order; an operator comes
    // after its operands.
    EXPRITEM* Item(int i) { return static_cast<EXPRITEM*>(ve_.items[i]); }
    static std::vector<int32_t> Ids(const ROWLIST& l) {
        return std::vector<int32_t>(l.ids.items, l.ids.items + l.ids.count);
    }

    // The row list that a single-item condition leaves for table position 0.
    std::vector<int32_t> ListOf(const Body& body) {
        // Needs a From call first and a condition that folds into one item. The ids are returned
        // as a copy, because the next Parse gives the item back, and the tests hold several of
        // these lists at once. EXPECT is used since a GoogleTest ASSERT cannot return from a
        // function that has a result.
        EXPECT_GE(Parse(body), 0) << reply_.message;
        EXPECT_EQ(ve_.count, 1);
        EXPECT_EQ(Item(0)->kind, EXPR_RowList);
        EXPECT_TRUE(EXPRITEM_Restricts(Item(0), 0));
        return Ids(Item(0)->rows[0]);
    }

    // The value of T.C in a row id.
    int32_t CofRow(int32_t id) {
        // The id must be one of table TT. memcpy avoids reading an int through a pointer that may
        // not be aligned for it.
        int32_t v;
        memcpy(&v, STORE_Data(&Table("TT")->store, id) + Attr("TT", "CC")->offset, 4);
        return v;
    }
    // A set drops order and duplicates, so this checks which rows were chosen; comparing the
    // vectors from ListOf also checks their order.
    std::set<int> CValues(const std::vector<int32_t>& ids) {
        std::set<int> s;
        for (int32_t id : ids) s.insert(CofRow(id));
        return s;
    }

    // Rows of a SELECT sent through process_sql, each as "c1|c2|...", sorted.
    static std::vector<std::string> Rows(const Reply& r) {
        // Sorted as text, so "10" comes before "2". Expected lists must therefore be sorted as
        // strings too, which is why the tests sort theirs even after generating them in numeric
        // order.
        std::vector<std::string> out;
        for (size_t i = 0; i < r.rows.size(); i++) {
            std::string line;
            for (size_t c = 0; c < r.columns.size(); c++) line += (c ? "|" : "") + r.Text(i, c);
            out.push_back(line);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    IDXARRAY* tables_ = nullptr;
    int32_t ts_ = 0;
    INTLIST tablelist_;
    NAMELIST idents_;
    // Indexed by table position, in parallel with tablelist_ and idents_. A list that holds just
    // -1 has not been expanded yet; Fill_TableIdxs turns it into the row ids of the table.
    INTLIST cands_[DB_MAXEXPRTABLES];
    VALEXPR ve_;
    // Backing storage for the references to enclosing selects. Attribute items point at these
    // entries, so the array has to stay in place while the items are in use.
    UPPERREF uppers_[DB_MAXUPPERATTRIBS];
    int upper_count_ = 0;
    std::string request_;
    Reply reply_;
    // As a member it exists before SetUp runs and is destroyed after TearDown, so it spans the
    // whole life of the engine in a test.
    TempRoot root_;
};

// ---- AND, OR and NOT of row-list items --------------------------------------------

TEST_F(Where, AndOrNotOfRowListsFollowTheSinglePredicatesLists) {
    From({{"TT", ""}});
    const Body a1 = Cmp("AA", DBTK_EQ, 1), b2 = Cmp("BB", DBTK_EQ, 2), a0 = Cmp("AA", DBTK_EQ, 0),
               cbig = Cmp("CC", DBTK_GT, 3);
    struct Case {
        Body left, right;
    };
    // The pairs cover a shorter left list, a shorter right list and a tie. AA = 1 gives 3 rows, BB
    // = 2 gives 4, AA = 0 gives 3 and CC > 3 gives 8. The pair AA = 1 and AA = 0 has equal lengths
    // and nothing in common, so its AND must be empty.
    const std::vector<Case> cases = {{a1, b2}, {b2, a1}, {a0, cbig}, {cbig, a0}, {a1, a0}};
    for (const Case& c : cases) {
        const std::vector<int32_t> l = ListOf(c.left), r = ListOf(c.right);
        ASSERT_FALSE(l.empty());
        // AND: the entries of the shorter list (the right one when equally
        // long), in its order, that the other holds.
        const std::vector<int32_t>& shorter = r.size() <= l.size() ? r : l;
        // The conditional yields a reference to r or l itself, not a copy, so comparing addresses
        // tells which of the two was picked.
        const std::vector<int32_t>& other = &shorter == &r ? l : r;
        std::vector<int32_t> want_and;
        for (int32_t id : shorter)
            if (std::find(other.begin(), other.end(), id) != other.end()) want_and.push_back(id);
        EXPECT_EQ(ListOf(Both(c.left, c.right, DBTK_AND)), want_and);
        // OR: the longer list (the left one when equally long), then the rest.
        const std::vector<int32_t>& longer = l.size() >= r.size() ? l : r;
        const std::vector<int32_t>& rest = &longer == &l ? r : l;
        // Starts as a copy of the longer list, and each id of the other is added if it is not
        // there yet. For AA = 1 OR BB = 2 the four rows of BB = 2 come first, then rows 1 and 9;
        // row 5 is in both and is not repeated.
        std::vector<int32_t> want_or = longer;
        for (int32_t id : rest)
            if (std::find(want_or.begin(), want_or.end(), id) == want_or.end()) want_or.push_back(id);
        EXPECT_EQ(ListOf(Both(c.left, c.right, DBTK_OR)), want_or);
        // NOT: every candidate row not in the list, in scan order.
        INTLIST all;
        INTLIST_Init(&all);
        // The -1 marks the list as not expanded, and Fill_TableIdxs then replaces it with the
        // visible rows in scan order. That gives the test its own full list, independent of
        // cands_.
        INTLIST_Add(&all, -1);
        Fill_TableIdxs(&tablelist_, 0, tables_, ts_, &all);
        std::vector<int32_t> want_not;
        for (int32_t i = 0; i < all.count; i++)
            if (std::find(l.begin(), l.end(), all.items[i]) == l.end()) want_not.push_back(all.items[i]);
        INTLIST_Free(&all);
        // The reads above worked on cands_, so NOT gets fresh candidates; its expected result is
        // measured against the full table.
        Start_CandidateLists(cands_, 1);
        EXPECT_EQ(ListOf(Not(c.left)), want_not);
    }
    // The lists hold what the conditions say.
    EXPECT_EQ(CValues(ListOf(Both(a1, b2, DBTK_AND))), (std::set<int>{5}));
    // AA = 1 holds for 1, 5 and 9, and BB = 2 for 2, 5, 8 and 11, so the union has six values.
    // These checks use literal sets, so they do not depend on the single-predicate lists that the
    // loop above compares with.
    EXPECT_EQ(CValues(ListOf(Both(a1, b2, DBTK_OR))), (std::set<int>{1, 2, 5, 8, 9, 11}));
    EXPECT_EQ(CValues(ListOf(Not(a1))), (std::set<int>{0, 2, 3, 4, 6, 7, 8, 10, 11}));
}

// Deferred row lists stand for exactly the lists a scan makes. Random
// conditions on one table (comparisons of every type, LIKE, BETWEEN, chains
// of them under AND, OR and NOT, some answered through an index) are read
// once with every list made at once and once with lists left deferred:
// every row id, of a version the scan shows or not, is held by the one as
// by the other; a deferred list, once made, equals the other entry for
// entry; and the candidate lists are left alike. The table has NULL
// markers, many ties, near-equal FLOATs and rows that an open transaction
// updated or deleted.
TEST_F(Where, DeferredListsAreTheListsAScanMakes) {
    ASSERT_TRUE(Send(1, ReqCreateTable("RR", {{"KK", DBTK_INTEGER},
                                              {"SS", DBTK_SMALLINT},
                                              {"TX", DBTK_CHARACTER, 6},
                                              {"FF", DBTK_FLOAT},
                                              {"DD", DBTK_DATE}}))
                    .ok());
    // Only KK is indexed, so a comparison on KK can be answered through the index while those on
    // the other columns need a scan.
    ASSERT_TRUE(Send(1, ReqCreateIndex("RR_K", "RR", {"KK"})).ok());
    // A fixed seed, with plain remainders instead of library distributions, keeps the generated
    // numbers the same from run to run.
    std::mt19937 rng(2606);
    const char* texts[] = {"", "a", "ab", "b a", "a  ", "ba"};
    // The second value differs from 1.0 only in the last digits, to exercise how close FLOATs
    // compare. -1e20 is also what the rows of markers store, so conditions can hit a marker
    // directly.
    const double floats[] = {1.0, 1.000000000000004, 2.5, -1e20, 0.0};
    const char* dates[] = {"2000-01-01", "1999-12-31", "1800-01-01"};
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
    for (int i = 0; i < 300; i++) {
        // About one row in ten carries the marker values in all five columns. The ordinary rows
        // can also draw "", -1e20 and 1800-01-01 from the pools, so these values are not confined
        // to the marker rows.
        const bool null_row = rng() % 10 == 0;
        Request q(DBCMD_Insert);
        q.Name("RR").Tok(DBTK_VALUES);
        if (null_row)
            q.Int(-2147483647).Int(-32768).Str("").Float(-1e20).Str("1800-01-01");
        else
            q.Int(static_cast<int32_t>(rng() % 8))
                .Int(static_cast<int32_t>(rng() % 6) - 2)
                .Str(texts[rng() % 6])
                .Float(floats[rng() % 5])
                .Str(dates[rng() % 3]);
        ASSERT_TRUE(Send(1, q.End()).ok());
    }
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
    // New versions and deleted rows of an open transaction, which the reader sees.
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
    // Gives every row with KK = 2 a new version while the older one stays in the store; the delete
    // that follows does the same sort of thing for KK = 5. The transaction stays open until the
    // end of the test, so both kinds of version are present during all rounds.
    Reply changed = Send(1, WithWhere(Request(DBCMD_Update).Name("RR").Name("SS").Int(3), "KK", 2));
    ASSERT_FALSE(changed.error()) << changed.message;
    changed = Send(1, WithWhere(Request(DBCMD_Delete).Name("RR"), "KK", 5));
    ASSERT_FALSE(changed.error()) << changed.message;
    // The value from SetUp is older than the rows of RR, so it is taken again now that they are
    // committed and the second transaction is open.
    ts_ = DB_Get(0)->timestamp + 1;
    From({{"RR", ""}});
    const STORE* store = &Table("RR")->store;

    // All operands are drawn up front, whichever shape is then chosen, so each call takes the same
    // number of random values. The returned lambdas hold copies, because the same Body is written
    // twice, once for each way of reading.
    auto simple = [&]() -> Body {
        const int32_t k = static_cast<int32_t>(rng() % 8);
        // Relies on the six comparison tokens having consecutive codes that start at DBTK_LT.
        // Reordering those codes would make this produce something other than comparisons.
        const char op = static_cast<char>(DBTK_LT + rng() % 6);
        const std::string t = texts[rng() % 6], d = dates[rng() % 3];
        const double f = floats[rng() % 5], g = floats[rng() % 5];
        switch (rng() % 9) {
            case 0: return [=](Request& r) { r.Name("KK").Int(k).Tok(op); };  // through the index
            // k - 3 runs from -3 to 4 while the ordinary rows hold -2 to 3, so the comparison
            // values reach past the stored ones on both sides and give empty and nearly full lists
            // as well.
            case 1: return [=](Request& r) { r.Name("SS").Int(k - 3).Tok(op); };
            case 2: return [=](Request& r) { r.Name("TX").Str(t).Tok(op); };
            case 3: return [=](Request& r) { r.Name("TX").Str(k % 2 ? "a%" : "%b%").Tok(DBTK_LIKE); };
            case 4: return [=](Request& r) { r.Name("FF").Float(f).Tok(op); };
            case 5: return [=](Request& r) { r.Name("DD").Str(d).Tok(op); };
            // The bounds are drawn independently, so the lower one can exceed the upper one. The
            // SMALLINT range below cannot be reversed, as k - 4 is less than k - 2.
            case 6: return [=](Request& r) { r.Name("FF").Float(f).Float(g).Tok(DBTK_BETWEEN); };
            case 7: return [=](Request& r) { r.Name("SS").Int(k - 4).Int(k - 2).Tok(DBTK_BETWEEN); };
            default: return [=](Request& r) { r.Name("TX").Str("a").Str(t).Tok(DBTK_BETWEEN); };
        }
    };
    // A std::function rather than auto, because the lambda has to name itself to recurse. From
    // depth 3 on a simple comparison is forced, which bounds the nesting.
    std::function<Body(int)> condition = [&](int depth) -> Body {
        switch (depth > 2 ? 0 : rng() % 6) {
            case 0:
            case 1: return simple();
            case 2: {  // a chain under AND, long enough at times to pass what a condition holds
                Body b = simple();
                // Between 1 and 12 further comparisons, so a chain has 2 to 13 of them.
                const int n = 1 + static_cast<int>(rng() % 12);
                for (int i = 0; i < n; i++) b = Both(b, simple(), DBTK_AND);
                return b;
            }
            case 3: return Both(condition(depth + 1), condition(depth + 1), DBTK_AND);
            case 4: return Both(condition(depth + 1), condition(depth + 1), DBTK_OR);
            default: return Not(condition(depth + 1));
        }
    };
    // Reads the condition into ve with the candidate lists cands.
    auto read = [&](const Body& body, VALEXPR* ve, INTLIST* cands, int defer) {
        Where_FreeItems(ve);
        Start_CandidateLists(cands, 1);
        Request q(DBCMD_Select);
        q.Tok(DBTK_Where);
        body(q);
        const std::string bytes = q.Tok(DBTK_Where).End();
        char tok = 0;
        int upper_count = 0;
        // A global switch, on during this one read. It goes back to 0 straight afterwards, before
        // the return, so later reads and requests do not defer by accident.
        Where_DeferScans = defer;
        const int off = Parse_Where(1, 2, &tok, bytes.data(), static_cast<int>(bytes.size()), ts_, ve, cands,
                                    tables_, &tablelist_, &idents_, uppers_, &upper_count);
        Where_DeferScans = 0;
        return off;
    };
    VALEXPR deferred;
    PTRSTACK_Init(&deferred);
    // A separate candidate list for the deferred reading. With a shared one, the second read would
    // start from what the first left, and the comparison of the two at the end of a round would
    // mean nothing.
    INTLIST dcands;
    INTLIST_Init(&dcands);
    // Counts the lists that really were still deferred. Without the check after the loop, the test
    // would pass even if nothing was ever deferred and the interesting branch never ran.
    int nfiltered = 0;
    for (int round = 0; round < 400; round++) {
        const Body body = condition(0);
        // The immediate reading goes into ve_ and serves as the reference; the deferred one is
        // compared with it item by item.
        ASSERT_GE(read(body, &ve_, cands_, 0), 0);
        ASSERT_GE(read(body, &deferred, &dcands, 1), 0);
        ASSERT_EQ(deferred.count, ve_.count) << "round " << round;
        for (int32_t i = 0; i < ve_.count; i++) {
            EXPRITEM* e = Item(i);
            EXPRITEM* d = static_cast<EXPRITEM*>(deferred.items[i]);
            ASSERT_EQ(d->kind, e->kind) << "round " << round << " item " << i;
            // Attributes and operators carry no row list; for them the equal kind is all that is
            // checked.
            if (e->kind != EXPR_RowList) continue;
            ASSERT_EQ(EXPRITEM_Restricts(d, 0), EXPRITEM_Restricts(e, 0)) << "round " << round;
            if (!EXPRITEM_Restricts(e, 0)) continue;
            // With deferral off, no list may have a filter left, otherwise the reference itself
            // would not be a finished list.
            ASSERT_EQ(e->rows[0].filter, nullptr);
            ROWLIST* dl = &d->rows[0];
            // A filter that is set marks a list not made yet. Its answers are compared before
            // ROWLIST_Make, while it is still deferred. The ids run from -2 to two past the last
            // slot in use, so ids outside the store are asked for too, and both forms must agree
            // on them.
            if (dl->filter != nullptr) {
                nfiltered++;
                // Asked twice: the second answer is the one kept.
                for (int pass = 0; pass < 2; pass++)
                    for (int32_t id = -2; id < store->used + 2; id++)
                        ASSERT_EQ(ROWLIST_Holds(dl, id), ROWLIST_Has(&e->rows[0], id) != 0)
                            << "round " << round << " row " << id << " pass " << pass;
                ROWLIST_Make(dl);
            }
            // Compares entry by entry, so the order has to match as well as the rows. This also
            // covers lists that the deferred reading made at once, for which the branch above was
            // skipped.
            EXPECT_EQ(Ids(*dl), Ids(e->rows[0])) << "round " << round;
        }
        // Reading a condition can change the candidates. Deferral must not make a difference
        // there, as later steps of a select work from these lists.
        EXPECT_EQ(std::vector<int32_t>(dcands.items, dcands.items + dcands.count),
                  std::vector<int32_t>(cands_[0].items, cands_[0].items + cands_[0].count))
            << "round " << round;
    }
    EXPECT_GT(nfiltered, 100);
    // A chain of six comparisons no index answers stays one deferred list
    // (each adds its own condition once), not lists that whole scans make.
    Body chain = [](Request& r) { r.Name("SS").Int(-3).Tok(DBTK_GT); };
    for (int i = 0; i < 5; i++)
        chain = Both(
            chain, [i](Request& r) { r.Name("FF").Float(-1e30 + i).Tok(DBTK_GT); }, DBTK_AND);
    ASSERT_GE(read(chain, &deferred, &dcands, 1), 0);
    ASSERT_EQ(deferred.count, 1);
    EXPECT_NE(static_cast<EXPRITEM*>(deferred.items[0])->rows[0].filter, nullptr);
    Where_FreeItems(&deferred);
    PTRSTACK_Free(&deferred);
    INTLIST_Free(&dcands);
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
}

TEST_F(Where, ComparisonOfTwoAttributesStaysForRunTime) {
    From({{"TT", ""}});
    ASSERT_GE(Parse([](Request& r) { r.Name("AA").Name("BB").Tok(DBTK_LT); }), 0) << reply_.message;
    // Neither operand is a constant, so no row list can be made in advance. The two attributes and
    // the operator stay as three items in postfix order.
    ASSERT_EQ(ve_.count, 3);
    EXPECT_EQ(Item(0)->kind, EXPR_LocalAttrib);
    EXPECT_EQ(Item(0)->attrib, Attr("TT", "AA"));
    EXPECT_EQ(Item(1)->attrib, Attr("TT", "BB"));
    EXPECT_EQ(Item(2)->kind, DBTK_LT);
    // AND with a row-list item keeps both; NOT of a run-time operand stays a 'T'.
    ASSERT_GE(
        Parse([](Request& r) {
            r.Name("AA").Name("BB").Tok(DBTK_LT).Tok(DBTK_NOT).Name("CC").Int(3).Tok(DBTK_EQ).Tok(DBTK_AND);
        }),
        0);
    // AA, BB, less-than, NOT, the list for CC = 3, AND. The left side is known only per row, so
    // AND cannot merge the list into it and both operands remain.
    ASSERT_EQ(ve_.count, 6);
    EXPECT_EQ(Item(3)->kind, DBTK_NOT);
    EXPECT_EQ(Item(4)->kind, EXPR_RowList);
    EXPECT_EQ(Item(5)->kind, DBTK_AND);
}

// Conditions on two tables: AND is exact table by table; OR and NOT of
// conditions on different tables are evaluated per combination, so the
// result is what the condition says.
TEST_F(Where, ConditionsOverTwoTablesGiveExactResults) {
    struct Case {
        std::function<void(Request&)> cond;
        bool (*holds)(int, int);  // T1 row i, T2 row j
        // Shows whether the reader folded the condition. One item means a single row-list item
        // with a list for each table; three means two lists and an operator that is evaluated per
        // pair of rows.
        size_t items;             // items left in the ValExpr
    };
    auto t1a = [](int v) {
        return [=](Request& r) { r.Tok(DBTK_Dot).Name("T1").Name("AA").Int(v).Tok(DBTK_EQ); };
    };
    auto t2b = [](int v) {
        return [=](Request& r) { r.Tok(DBTK_Dot).Name("T2").Name("BB").Int(v).Tok(DBTK_EQ); };
    };
    const std::vector<Case> cases = {
        {[&](Request& r) {
             // An AND over two tables can keep one list for each table in the same item: a pair
             // qualifies exactly when each row is in its own list. Here 3 rows of T1 meet 4 rows
             // of T2, which gives 12 pairs.
             t1a(1)(r);
             t2b(2)(r);
             r.Tok(DBTK_AND);
         },
         [](int i, int j) { return ModelA(i) == 1 && ModelB(j) == 2; }, 1},
        {[&](Request& r) {
             // An OR cannot be split by table. The pair of row 1 in T1 and row 0 in T2 qualifies
             // although row 0 fails its own condition, so both lists and the operator stay for run
             // time. That leaves 72 of the 144 pairs.
             t1a(1)(r);
             t2b(2)(r);
             r.Tok(DBTK_OR);
         },
         [](int i, int j) { return ModelA(i) == 1 || ModelB(j) == 2; }, 3},
        {[&](Request& r) {
             // AA never reaches 99, so the first list is empty. An empty list on one side of an OR
             // must not rule out the pairs that the other side admits: 12 times 4 = 48 remain.
             t1a(99)(r);
             t2b(2)(r);
             r.Tok(DBTK_OR);
         },
         [](int, int j) { return ModelB(j) == 2; }, 3},
        {[&](Request& r) {
             // The AND folds into one item, but its negation is not the negation of each list. Row
             // 1 of T1 with row 0 of T2 must qualify, so NOT stays as a second item, and 144 - 12
             // = 132 pairs are left.
             t1a(1)(r);
             t2b(2)(r);
             r.Tok(DBTK_AND).Tok(DBTK_NOT);
         },
         [](int i, int j) { return !(ModelA(i) == 1 && ModelB(j) == 2); }, 2},
        {[&](Request& r) {
             // Both operands of this OR concern T1, so it can be merged into one list, and the AND
             // then adds the list for T2. Everything folds into one item that admits 6 times 4 =
             // 24 pairs.
             t1a(1)(r);
             t1a(2)(r);
             r.Tok(DBTK_OR);
             t2b(0)(r);
             r.Tok(DBTK_AND);
         },
         [](int i, int j) { return (ModelA(i) == 1 || ModelA(i) == 2) && ModelB(j) == 0; }, 1},
    };
    for (const Case& c : cases) {
        // The same table appears twice under different identifiers, so positions 0 and 1 have
        // separate candidates although the row ids come from one store.
        From({{"TT", "T1"}, {"TT", "T2"}});
        ASSERT_GE(Parse(c.cond), 0) << reply_.message;
        EXPECT_EQ(static_cast<size_t>(ve_.count), c.items);
        Where_FreeItems(&ve_);

        Request s(DBCMD_Select);
        s.TokText(DBTK_StringValue, "T1")
            .Name("CC")
            .TokText(DBTK_StringValue, "T2")
            .Name("CC")
            .Tok(DBTK_From)
            .Name("TT")
            .Str("T1")
            .Name("TT")
            .Str("T2")
            .Tok(DBTK_Where);
        // The Body that was read directly above is written into the request as well, so the item
        // count and the rows of the SELECT belong to the same condition.
        c.cond(s);
        s.Tok(DBTK_Where).End();
        Reply r = Send(1, s);
        ASSERT_EQ(r.status, DBRS_Rows) << r.message;
        std::vector<std::string> want;
        // Tries all 144 pairs against the plain C++ predicate. This yields the expected rows
        // without any help from the engine's own evaluation.
        for (int i = 0; i < kRows; i++)
            for (int j = 0; j < kRows; j++)
                if (c.holds(i, j)) want.push_back(std::to_string(i) + "|" + std::to_string(j));
        std::sort(want.begin(), want.end());
        EXPECT_EQ(Rows(r), want);
    }
}

// NOT of a row-list item that holds for every combination (an EXISTS whose
// select has rows) holds for none.
TEST_F(Where, NotOfAnAlwaysTrueItemHoldsForNoRow) {
    Request q(DBCMD_Select);
    q.Name("CC")
        .Tok(DBTK_From)
        .Name("TT")
        .Tok(DBTK_Where)
        .Tok(DBTK_SelectExists)
        .Tok(DBTK_Star)
        .Tok(DBTK_From)
        .Name("UU")
        .Tok(DBTK_EXISTS)
        .Tok(DBTK_NOT)
        .Tok(DBTK_Where)
        .End();
    Reply r = Send(1, q);
    ASSERT_EQ(r.status, DBRS_Rows) << r.message;
    EXPECT_TRUE(r.rows.empty());
}

// ---- names and upper references ---------------------------------------------------

TEST_F(Where, NameResolutionAndItsErrors) {
    From({{"TT", "X"}, {"UU", ""}});
    // Unqualified: first table of the FROM list that has it.
    ASSERT_GE(Parse([](Request& r) { r.Name("KK").Name("CC").Tok(DBTK_LT); }), 0);
    // KK is found in UU at position 1 and CC in TT at position 0, so table positions follow the
    // FROM list and not the order in the condition.
    EXPECT_EQ(Item(0)->table_pos, 1);
    EXPECT_EQ(Item(1)->table_pos, 0);
    ASSERT_GE(Parse([](Request& r) { r.Tok(DBTK_Dot).Name("X").Name("AA").Name("KK").Tok(DBTK_LT); }), 0);
    EXPECT_EQ(Item(0)->kind, EXPR_LocalAttrib);
    EXPECT_EQ(Item(0)->attrib, Attr("TT", "AA"));

    struct Case {
        Body body;
        std::string message;
    };
    // UU is in the FROM list without an identifier, so its table name does not work as a
    // qualifier. X does resolve, and its error then names the table TT behind it. The later cases
    // leave operators without operands, or give EXISTS an operand that is not a select.
    const std::vector<Case> cases = {
        {[](Request& r) { r.Tok(DBTK_Dot).Name("UU").Name("KK").Int(1).Tok(DBTK_EQ); },
         "(WHERE) Table-identifier 'UU' does not exist"},
        {[](Request& r) { r.Tok(DBTK_Dot).Name("X").Name("KK").Int(1).Tok(DBTK_EQ); },
         "(WHERE) Table 'TT' does not contain attribute 'KK'"},
        {[](Request& r) { r.Name("ZZ").Int(1).Tok(DBTK_EQ); }, "(WHERE) Attribute 'ZZ' not found"},
        {[](Request& r) { r.Name("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA").Int(1).Tok(DBTK_EQ); },
         "(WHERE) Attribute 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' not found"},
        {[](Request& r) { r.Name("AA").Int(1).Tok(DBTK_EQ).Tok(DBTK_AND); }, "(WHERE) operands missing"},
        {[](Request& r) { r.Name("AA").Int(1).Tok(DBTK_EQ).Tok(DBTK_OR); }, "(WHERE) operands missing"},
        {[](Request& r) { r.Tok(DBTK_NOT); }, "(WHERE) operand missing for NOT-operator"},
        {[](Request& r) { r.Tok(DBTK_EXISTS); }, "(WHERE) operand for EXISTS-operator missing"},
        {[](Request& r) { r.Name("AA").Tok(DBTK_EXISTS); }, "(WHERE) EXISTS-subselect error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Parse(c.body), -1);
        EXPECT_EQ(reply_.status, DBRS_Error);
        EXPECT_EQ(reply_.message, c.message);
        // Items taken for the failed element went back to the pool.
        Where_FreeItems(&ve_);
        // As many free items as were ever made means that none is still out. An error path that
        // drops an item shows up here as a difference.
        EXPECT_EQ(EXPRITEM_PoolFree(), EXPRITEM_PoolMade()) << c.message;
    }
    // A table list entry that the database does not have.
    INTLIST_Reset(&tablelist_);
    // The identifier Q is found, but the index beside it names no table of the database; that must
    // end in an error reply.
    INTLIST_Add(&tablelist_, 999);
    NAMELIST_Reset(&idents_);
    NAMELIST_Add(&idents_, "Q");
    EXPECT_EQ(Parse([](Request& r) { r.Tok(DBTK_Dot).Name("Q").Name("AA").Int(1).Tok(DBTK_EQ); }), -1);
    EXPECT_EQ(reply_.message, "(WHERE) Table not found");
}

TEST_F(Where, ReaderFailuresCarryTheReadersText) {
    From({{"TT", ""}});
    struct Case {
        std::string body;  // raw bytes after the opening 'w'
        std::string tag;
    };
    const std::vector<Case> cases = {
        {std::string(1, DBTK_Name) + "\x05", "(WHERE) attrib-identifier missing\n"},
        {std::string(1, DBTK_IntValue) + "\x01", "(WHERE)\n"},
        {std::string(1, DBTK_Dot) + "x", "(WHERE)\n"},
        {std::string(1, DBTK_StringValue) + "\x09\x00ab", "(WHERE)\n"},
    };
    // The requests are put together by hand because they have to break off in the middle. They
    // also lack the closing DBTK_Where and DBTK_End that Parse would add.
    for (const Case& c : cases) {
        std::string req = std::string(1, DBCMD_Select) + std::string(1, DBTK_Where) + c.body;
        char tok = 0;
        DBresult_reset();
        upper_count_ = 0;
        EXPECT_EQ(Parse_Where(1, 2, &tok, req.data(), static_cast<int>(req.size()), ts_, &ve_, cands_,
                              tables_, &tablelist_, &idents_, uppers_, &upper_count_),
                  -1);
        Reply r = Decode(DB_ResultBuffer.data, static_cast<size_t>(DB_ResultBuffer.used));
        // Compares just the opening part. The check that follows requires more text after it,
        // which is the reader's own message.
        EXPECT_EQ(r.message.substr(0, c.tag.size()), c.tag);
        EXPECT_GT(r.message.size(), c.tag.size());
        Where_FreeItems(&ve_);
    }
}

TEST_F(Where, UpperReferencesAreSharedPerTableAndOnlyExactOnesAreRead) {
    // The enclosing select: 4 table positions, T under identifiers X0..X3.
    constexpr int kOuter = 4;
    INTLIST outer_tables;
    NAMELIST outer_idents;
    INTLIST outer_cands[kOuter];
    INTLIST_Init(&outer_tables);
    NAMELIST_Init(&outer_idents);
    std::vector<std::string> names;
    for (int i = 0; i < kOuter; i++) {
        INTLIST_Init(&outer_cands[i]);
        // Table TT four times, so the positions differ by identifier alone and a mix-up between
        // them would show in table_pos.
        INTLIST_Add(&outer_tables, IDXARRAY_FindIndex(tables_, "TT"));
        names.push_back("X" + std::to_string(i));
        NAMELIST_Add(&outer_idents, names.back().c_str());
    }
    Start_CandidateLists(outer_cands, kOuter);
    From({{"UU", ""}});

    // Read from an EXISTS select one level in: X3.A and X3.B share one
    // reference; a local X3-less name stays local.
    DB_UpperSelects[0] = UPPERSELECT{&outer_tables, &outer_idents, outer_cands, 1};
    Where_Depth = 1;
    ASSERT_GE(Parse([](Request& r) {
                  r.Name("KK").Tok(DBTK_Dot).Name("X3").Name("AA").Tok(DBTK_EQ);
                  r.Name("KK").Tok(DBTK_Dot).Name("X3").Name("BB").Tok(DBTK_EQ).Tok(DBTK_AND);
              }),
              0)
        << reply_.message;
    EXPECT_EQ(upper_count_, 1);
    // Two comparisons of three items and an AND. The references to X3 sit at 1 and 4 and point at
    // the same entry, so moving its current position moves both attributes together.
    ASSERT_EQ(ve_.count, 7);
    EXPECT_EQ(Item(1)->kind, EXPR_UpperAttrib);
    EXPECT_EQ(Item(1)->upper, Item(4)->upper);
    EXPECT_EQ(Item(1)->upper->table_pos, 3);
    EXPECT_EQ(Item(1)->upper->depth, 0);
    EXPECT_EQ(Item(1)->upper->cur_pos, -1);
    // The address of the enclosing select's own list, not a copy, so expanding it through the
    // reference fills the list of the outer select too.
    EXPECT_EQ(Item(1)->upper->candidates, &outer_cands[3]);
    EXPECT_EQ(Item(4)->attrib, Attr("TT", "BB"));

    // What the design cannot answer exactly is refused by name as written:
    // a second enclosing table, a value subselect, a select two levels out.
    const Body second = [](Request& r) {
        r.Name("KK").Tok(DBTK_Dot).Name("X1").Name("AA").Tok(DBTK_EQ);
        r.Name("KK").Tok(DBTK_Dot).Name("X2").Name("CC").Tok(DBTK_EQ).Tok(DBTK_AND);
    };
    const Body one = [](Request& r) { r.Name("KK").Tok(DBTK_Dot).Name("X1").Name("AA").Tok(DBTK_EQ); };
    struct Case {
        const char* what;
        int exists_inside;  // of level 0
        int depth;          // Where_Depth while reading
        Body body;
        std::string message;  // empty: read
    };
    const std::vector<Case> cases = {
        {"one table of an EXISTS", 1, 1, one, ""},
        {"two tables of an EXISTS", 1, 1, second, "(WHERE) Correlated subselect not supported: X2.CC"},
        {"value subselect", 0, 1, one, "(WHERE) Correlated subselect not supported: X1.AA"},
        {"two levels out", 1, 2, one, "(WHERE) Correlated subselect not supported: X1.AA"},
    };
    for (const Case& c : cases) {
        // Set anew for each case because the flag differs. With the flag at 0 the same condition
        // that is accepted for an EXISTS must be refused.
        DB_UpperSelects[0] = UPPERSELECT{&outer_tables, &outer_idents, outer_cands, c.exists_inside};
        // Level 1, when read from two levels in, is a select of its own
        // without identifiers.
        DB_UpperSelects[1] = UPPERSELECT{&tablelist_, &idents_, cands_, 1};
        Where_Depth = c.depth;
        int off = Parse(c.body);
        if (c.message.empty()) {
            EXPECT_GE(off, 0) << c.what << ": " << reply_.message;
        } else {
            EXPECT_EQ(off, -1) << c.what;
            EXPECT_EQ(reply_.message, c.message) << c.what;
        }
    }

    // The items refer to entries that point into outer_cands, so they are given back before those
    // lists are freed.
    Where_FreeItems(&ve_);
    Where_Depth = 0;
    // The entries hold addresses of this function's local variables. They are cleared so that
    // nothing points at them once the test returns.
    DB_UpperSelects[0] = DB_UpperSelects[1] = UPPERSELECT{nullptr, nullptr, nullptr, 0};
    for (INTLIST& l : outer_cands) INTLIST_Free(&l);
    INTLIST_Free(&outer_tables);
    NAMELIST_Free(&outer_idents);
}

// ---- subselects -------------------------------------------------------------------

// Builds "C IN (SELECT K FROM U WHERE K IN (SELECT ... ))" with `depth`
// subselects, the innermost without WHERE.
void NestedIn(Request& r, int depth, const char* attr) {
    // The closing Int(1) is the number of alternatives that IN takes from the stack, and the
    // subselect counts as one. For depth 2 the inner "KK IN (SELECT KK FROM UU)" is written
    // completely between the two DBTK_Where tokens before the outer count and IN follow.
    r.Name(attr).Tok(DBTK_Select).Name("KK").Tok(DBTK_From).Name("UU");
    if (depth > 1) {
        r.Tok(DBTK_Where);
        NestedIn(r, depth - 1, "KK");
        r.Tok(DBTK_Where);
    }
    r.Int(1).Tok(DBTK_IN);
}

TEST_F(Where, SubselectNestingIsLimitedToTenLevels) {
    // One plain case, then both sides of the limit. Each level selects KK from UU where KK is in
    // the level below, so more depth does not change the result: 0, 3, 6 and 9, since 30 has no
    // row in TT.
    for (int depth : {1, 10, 11}) {
        Request q(DBCMD_Select);
        q.Name("CC").Tok(DBTK_From).Name("TT").Tok(DBTK_Where);
        NestedIn(q, depth, "CC");
        q.Tok(DBTK_Where).End();
        Reply r = Send(1, q);
        if (depth <= 10) {
            ASSERT_EQ(r.status, DBRS_Rows) << depth << " " << r.message;
            std::vector<std::string> want;
            for (int k : kUKeys)
                if (k < kRows) want.push_back(std::to_string(k));
            std::sort(want.begin(), want.end());
            EXPECT_EQ(Rows(r), want);
        } else {
            EXPECT_EQ(r.status, DBRS_Error);
            EXPECT_EQ(r.message, "(WHERE) Subselect-nesting too deep");
        }
        // The depth counter must be back at 0 after the refusal too; otherwise later requests on
        // the engine would have fewer levels left.
        EXPECT_EQ(Where_Depth, 0);
    }
}

// EXISTS (SELECT * FROM UU WHERE EXISTS (SELECT * FROM UU WHERE ...)) with
// `depth` EXISTS selects.
void NestedExists(Request& r, int depth) {
    // No level refers to an enclosing one and UU has rows, so every EXISTS holds, and at depth 10
    // all twelve rows of TT are returned.
    r.Tok(DBTK_SelectExists).Tok(DBTK_Star).Tok(DBTK_From).Name("UU");
    if (depth > 1) {
        r.Tok(DBTK_Where);
        NestedExists(r, depth - 1);
        r.Tok(DBTK_Where);
    }
    r.Tok(DBTK_EXISTS);
}

TEST_F(Where, ExistsNestingIsLimitedToTenLevels) {
    for (int depth : {10, 11}) {
        Request q(DBCMD_Select);
        q.Name("CC").Tok(DBTK_From).Name("TT").Tok(DBTK_Where);
        NestedExists(q, depth);
        q.Tok(DBTK_Where).End();
        Reply r = Send(1, q);
        if (depth == 10) {
            ASSERT_EQ(r.status, DBRS_Rows) << r.message;
            EXPECT_EQ(r.rows.size(), static_cast<size_t>(kRows));
        } else {
            EXPECT_EQ(r.status, DBRS_Error);
            EXPECT_EQ(r.message, "(WHERE) Subselect-nesting too deep");
        }
        EXPECT_EQ(Where_Depth, 0);
    }
}

TEST_F(Where, CorrelatedValueSubselectIsRefused) {
    // K IN (SELECT K FROM U WHERE K = X.C) would stand for every row of T
    // at once; it is refused before any row is looked at.
    Request q(DBCMD_Select);
    q.Name("CC").Tok(DBTK_From).Name("TT").Str("X").Tok(DBTK_Where);
    q.Name("CC").Tok(DBTK_Select).Name("KK").Tok(DBTK_From).Name("UU").Tok(DBTK_Where);
    q.Name("KK").Tok(DBTK_Dot).Name("X").Name("CC").Tok(DBTK_EQ).Tok(DBTK_Where);
    q.Int(1).Tok(DBTK_IN).Tok(DBTK_Where).End();
    Reply r = Send(1, q);
    EXPECT_EQ(r.status, DBRS_Error);
    EXPECT_EQ(r.message, "(WHERE) Correlated subselect not supported: X.CC");
    EXPECT_EQ(Where_Depth, 0);
    // The refusal comes in the middle of reading two nested conditions, so the items of both must
    // have gone back to the pool.
    EXPECT_EQ(EXPRITEM_PoolFree(), EXPRITEM_PoolMade());
}

// ---- EXISTS -----------------------------------------------------------------------

Request ExistsQuery(const char* inner_table, const Body& inner_where, bool negate = false) {
    // The outer table has the identifier X, which an inner condition uses to refer to it, while
    // the inner table gets none. An empty Body leaves out the inner WHERE, and negate puts NOT
    // after EXISTS.
    Request q(DBCMD_Select);
    q.Name("CC").Tok(DBTK_From).Name("TT").Str("X").Tok(DBTK_Where);
    q.Tok(DBTK_SelectExists).Tok(DBTK_Star).Tok(DBTK_From).Name(inner_table);
    if (inner_where) {
        q.Tok(DBTK_Where);
        inner_where(q);
        q.Tok(DBTK_Where);
    }
    q.Tok(DBTK_EXISTS);
    if (negate) q.Tok(DBTK_NOT);
    q.Tok(DBTK_Where).End();
    return q;
}

TEST_F(Where, ExistsRestrictsTheEnclosingTable) {
    auto all_c = [](bool (*keep)(int)) {
        std::vector<std::string> v;
        for (int i = 0; i < kRows; i++)
            if (keep(i)) v.push_back(std::to_string(i));
        std::sort(v.begin(), v.end());
        return v;
    };
    const Body correlated = [](Request& r) { r.Name("KK").Tok(DBTK_Dot).Name("X").Name("CC").Tok(DBTK_EQ); };
    struct Case {
        const char* table;
        Body where;
        bool negate;
        bool (*keep)(int);
    };
    // For KK < X.CC the smallest key, 0, is below every CC except 0, so all rows but the first
    // stay. Conditions without a reference to X give one answer for all rows: KK = 3 is found and
    // keeps all twelve, KK = 4 is not and keeps none. EE is empty and covers EXISTS without rows.
    const std::vector<Case> cases = {
        {"UU", correlated, false, Partner},
        {"UU", correlated, true, [](int i) { return !Partner(i); }},
        {"UU", [](Request& r) { r.Name("KK").Tok(DBTK_Dot).Name("X").Name("CC").Tok(DBTK_LT); }, false,
         [](int i) { return i > 0; }},
        {"UU", Body(), false, [](int) { return true; }},
        {"EE", Body(), false, [](int) { return false; }},
        {"EE", Body(), true, [](int) { return true; }},
        {"UU", Body(), true, [](int) { return false; }},
        {"UU", [](Request& r) { r.Name("KK").Int(3).Tok(DBTK_EQ); }, false, [](int) { return true; }},
        {"UU", [](Request& r) { r.Name("KK").Int(4).Tok(DBTK_EQ); }, false, [](int) { return false; }},
    };
    for (const Case& c : cases) {
        Reply r = Send(1, ExistsQuery(c.table, c.where, c.negate));
        ASSERT_EQ(r.status, DBRS_Rows) << r.message;
        EXPECT_EQ(Rows(r), all_c(c.keep)) << c.table << " " << c.negate;
    }

    // The inner table has no identifier: U.K does not resolve.
    Reply bad =
        Send(1, ExistsQuery("UU", [](Request& r) {
                 r.Tok(DBTK_Dot).Name("UU").Name("KK").Tok(DBTK_Dot).Name("X").Name("CC").Tok(DBTK_EQ);
             }));
    EXPECT_EQ(bad.message, "(WHERE) Table-identifier 'UU' does not exist");
}

TEST_F(Where, ExistsErrors) {
    struct Case {
        Body where;
        std::string message;
    };
    // A lone attribute is not a truth value, which the reader reports itself. Comparing the
    // CHARACTER NN with an INTEGER passes the reader and fails when rows are evaluated, so that
    // text comes from SELECT.
    const std::vector<Case> cases = {
        {[](Request& r) { r.Name("KK"); }, "(WHERE) Illegal expression result"},
        {[](Request& r) { r.Name("NN").Tok(DBTK_Dot).Name("X").Name("CC").Tok(DBTK_EQ); },
         "(SELECT) Error in evaluation of WHERE-expression"},
        {[](Request& r) { r.Name("NN").Name("KK").Tok(DBTK_EQ); },
         "(SELECT) Error in evaluation of WHERE-expression"},
    };
    for (const Case& c : cases) {
        Messages.clear();
        Reply r = Send(1, ExistsQuery("UU", c.where));
        EXPECT_EQ(r.status, DBRS_Error);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(Where_Depth, 0);
    }
    EXPECT_EQ(EXPRITEM_PoolFree(), EXPRITEM_PoolMade());
}

TEST_F(Where, ExistsWithOrderByFails) {
    Request q(DBCMD_Select);
    // KK is an attribute of UU and not of TT, so the text expected is the one for a name that the
    // enclosing FROM list lacks.
    q.Name("CC").Tok(DBTK_From).Name("TT").Tok(DBTK_Where);
    q.Tok(DBTK_SelectExists)
        .Tok(DBTK_Star)
        .Tok(DBTK_From)
        .Name("UU")
        .Tok(DBTK_OrderBy)
        .Name("KK")
        .Tok(DBTK_OrderBy);
    q.Tok(DBTK_EXISTS).Tok(DBTK_Where).End();
    Reply r = Send(1, q);
    EXPECT_EQ(r.status, DBRS_Error);
    EXPECT_EQ(r.message, "(WHERE) Attribute 'KK' not found");
}

// ---- the restricting item of an AND chain -------------------------------------------

TEST_F(Where, ReduceResultIdxsWalksTheAndChain) {
    ASSERT_TRUE(Send(1, ReqCreateTable("WW", {{"AA", DBTK_INTEGER},
                                              {"BB", DBTK_INTEGER},
                                              {"CC", DBTK_INTEGER},
                                              {"DD", DBTK_INTEGER},
                                              {"EE", DBTK_INTEGER}}))
                    .ok());
    From({{"WW", ""}});
    const Body ab = [](Request& r) { r.Name("AA").Name("BB").Tok(DBTK_LT); };
    const Body de = [](Request& r) { r.Name("DD").Name("EE").Tok(DBTK_GT); };
    const Body c5 = Cmp("CC", DBTK_EQ, 5);
    struct Case {
        Body body;
        int want;  // index of the expected item, -1 none
        bool message;
    };
    // The wanted number is a place in postfix order. With AA < BB first, its three items take 0 to
    // 2 and the list for CC = 5 is at 3; two comparisons and their AND push it to 7. A list that
    // is the left operand beside a comparison on the right is not found, and that is no error. A
    // NOT in the chain stops the walk with a message.
    const std::vector<Case> cases = {
        {Both(ab, c5, DBTK_AND), 3, false},
        {Both(c5, ab, DBTK_AND), -1, false},
        {Both(Both(ab, de, DBTK_AND), c5, DBTK_AND), 7, false},
        {Both(Both(de, c5, DBTK_AND), ab, DBTK_AND), 3, false},
        {ab, -1, false},
        {Both(c5, Not(ab), DBTK_AND), -1, true},
        {Both(ab, de, DBTK_AND), -1, false},
        // Skipping a comparison runs off the start of the list.
        {[](Request& r) { r.Name("AA").Name("BB").Tok(DBTK_LT).Tok(DBTK_AND); }, -1, true},
    };
    for (const Case& c : cases) {
        ASSERT_GE(Parse(c.body), 0) << reply_.message;
        Messages.clear();
        EXPRITEM* got = Reduce_ResultIdxs(&ve_);
        // Compares pointers: the function returns an item that still belongs to ve_, so the caller
        // must not free it separately.
        EXPECT_EQ(got, c.want < 0 ? nullptr : Item(c.want));
        if (got != nullptr) {
            EXPECT_EQ(got->kind, EXPR_RowList);
        }
        EXPECT_EQ(Messages, c.message ? "(Reduce_ResultIdxs) Illegal function\n" : "");
    }
}

// ---- evaluation -------------------------------------------------------------------

class Eval : public Where {
   public:  // the case tables' builders reach these through a reference
    // The item comes from the pool and belongs to ve_ from then on; Reset or TearDown gives it
    // back.
    EXPRITEM* Push(char kind) {
        EXPRITEM* e = EXPRITEM_New();
        e->kind = kind;
        PTRSTACK_Push(&ve_, e);
        return e;
    }
    void PushInt(int32_t v) { Push(EXPR_IntConst)->ival = v; }
    void PushFloat(double v) { Push(EXPR_FloatConst)->fval = v; }
    void PushText(const char* s) { EXPRITEM_SetText(Push(EXPR_TextConst), s); }
    void PushAttr(const char* table, const char* name, int pos = 0) {
        EXPRITEM* e = Push(EXPR_LocalAttrib);
        e->attrib = Attr(table, name);
        e->table_pos = pos;
    }
    // Evaluates with table position 0 at the given index of its candidate list.
    int Run(int* err, int32_t pos0 = 0, EXPRITEM* restrict_item = nullptr) {
        // Each entry is an index into the candidate list of that table position, not a row id.
        // There are two entries, so this helper suits FROM lists of up to two tables.
        int32_t rowpos[2] = {pos0, 0};
        Messages.clear();
        return Eval_ValExpr(&ve_, err, tables_, ts_, tablelist_.count, cands_, restrict_item, rowpos);
    }
    void Reset() { Where_FreeItems(&ve_); }
};

// One item of a case's expression, pushed onto the fixture's stack.
using Step = std::function<void(Eval&)>;
Step Col(const char* name) {  // an attribute of table DT
    return [=](Eval& f) { f.PushAttr("DT", name); };
}
Step Num(int32_t v) {
    return [=](Eval& f) { f.PushInt(v); };
}
Step Real(double v) {
    return [=](Eval& f) { f.PushFloat(v); };
}
Step Txt(const char* s) {
    return [=](Eval& f) { f.PushText(s); };
}
Step Op(char kind) {  // an operator, or an item of a kind without a value
    return [=](Eval& f) { f.Push(kind); };
}
// lists row-list items followed by ands AND operators.
std::vector<Step> AndChain(int lists, int ands) {
    // Pushing all lists first makes the stack of values as deep as there are lists. Fifty lists
    // with 49 ANDs are 99 items and are accepted; one more AND makes 100, and the expression is
    // refused as too big.
    std::vector<Step> steps(static_cast<size_t>(lists), Op(EXPR_RowList));
    steps.insert(steps.end(), static_cast<size_t>(ands), Op(DBTK_AND));
    return steps;
}

TEST_F(Eval, RowListItemAdmitsTheListedRowsOnly) {
    From({{"TT", ""}});
    // Candidates and list are chosen to overlap in part: the candidates are rows 4 and 5, the list
    // holds 3 and 5. Index 1 is row 5, which is listed; index 0 is row 4, which is not.
    INTLIST_Reset(&cands_[0]);
    INTLIST_Add(&cands_[0], 4);
    INTLIST_Add(&cands_[0], 5);
    EXPRITEM* h = Push(EXPR_RowList);
    ROWLIST_Add(EXPRITEM_UseList(h, 0), 3);
    ROWLIST_Add(EXPRITEM_UseList(h, 0), 5);
    // Starts at -1, a value that means neither success nor failure, so the checks show that the
    // evaluation really set it.
    int err = -1;
    EXPECT_EQ(Run(&err, 1), 1);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(Run(&err, 0), 0);
    EXPECT_EQ(err, 0);
    // An item restricting no table holds for every row.
    Clear_RowLists(h, 1);
    EXPECT_EQ(Run(&err, 0), 1);
}

TEST_F(Eval, ValueKindsAndConversions) {
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
    ASSERT_TRUE(Send(1, InsertDT("1999-12-31", "1999-12-31", "1999-12-31", 2.0, "ab")).ok());
    ASSERT_TRUE(Send(1, InsertDT("hello", "x", "2000-01-01", 2.5, "ab")).ok());
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
    ts_ = DB_Get(0)->timestamp + 1;
    From({{"DT", ""}});
    // Expands the candidates by hand, since these expressions do not go through Parse and an index
    // into the list has to lead to a row.
    Fill_TableIdxs(&tablelist_, 0, tables_, ts_, &cands_[0]);
    ASSERT_EQ(cands_[0].count, 2);
    // Scan order is newest first: position 0 is the "hello" row.
    struct Case {
        std::vector<Step> steps;  // the expression, postfix
        int32_t pos;
        int want;
        bool error;
        std::string message;
    };
    const Step eq = Op(DBTK_EQ), list = Op(EXPR_RowList);
    // XC has size 10, exactly the length of a date, so its text converts in either operand
    // position. YC holds the same date but has size 20, and CHARACTER values are padded with
    // blanks, so the comparison is an error. "hello" in XC fails as well. INTEGER and FLOAT
    // compare with each other, but a number does not compare with text.
    const std::vector<Case> cases = {
        {{Col("XC"), Col("DD"), eq}, 1, 1, false, ""},
        {{Col("DD"), Col("XC"), eq}, 1, 1, false, ""},
        {{Col("XC"), Col("DD"), Op(DBTK_LT)}, 1, 0, false, ""},
        {{Col("XC"), Col("DD"), eq}, 0, 0, true, ""},
        {{Col("YC"), Col("DD"), eq}, 1, 0, true, ""},
        {{Col("FF"), Num(2), eq}, 1, 1, false, ""},
        {{Num(2), Col("FF"), Op(DBTK_LT)}, 0, 1, false, ""},
        {{Num(2), Real(2.0), eq}, 0, 1, false, ""},
        {{Num(1), Num(2), Op(DBTK_GE)}, 0, 0, false, ""},
        {{Txt("ab"), Col("BN"), eq}, 0, 1, false, ""},
        {{Col("BN"), Txt("ab"), eq}, 0, 1, false, ""},
        {{Col("BN"), Txt("ac"), Op(DBTK_LT)}, 0, 1, false, ""},
        {{Txt("abc"), Col("BN"), Op(DBTK_GT)}, 0, 1, false, ""},
        {{Txt("h%"), Txt("h%"), Op(DBTK_LIKE)}, 0, 1, false, ""},
        {{Col("XC"), Txt("hel%"), Op(DBTK_LIKE)}, 0, 1, false, ""},
        {{Col("XC"), Txt("hel%"), Op(DBTK_LIKE), Op(DBTK_NOT)}, 0, 0, false, ""},
        {{Col("XC"), Num(1), Op(DBTK_LIKE)},
         0,
         0,
         true,
         "(Compute_ValExpr) Invalid datatype for LIKE-operator\n"},
        {{Num(1), Op(DBTK_LIKE)}, 0, 0, true, "(Compute_ValExpr) Operands missing for LIKE-operator\n"},
        {{Num(1), eq}, 0, 0, true, "(Compute_ValExpr) Operands missing\n"},
        {{Num(1), Txt("1"), eq}, 0, 0, true, "(Compute_ValExpr) Invalid datatype\n"},
        {{Col("DD"), Num(1), eq}, 0, 0, true, "(Compute_ValExpr) Invalid datatype\n"},
        {{Num(1), Num(1), eq, Num(1), eq}, 0, 0, true, "(Compute_ValExpr) Invalid datatype boolean\n"},
        {{Op(DBTK_NOT)}, 0, 0, true, "(Compute_ValExpr) Operand missing\n"},
        {{Num(1), Op(DBTK_NOT)}, 0, 0, true, "(Compute_ValExpr) Boolean operand expected\n"},
        {{Num(1), Num(1), Op(DBTK_AND)}, 0, 0, true, "(Compute_ValExpr) Boolean operands expected\n"},
        {{list, Op(DBTK_OR)}, 0, 0, true, "(Compute_ValExpr) Operands missing\n"},
        {{list, list, Op(DBTK_OR)}, 0, 1, false, ""},
        {{list, Op(DBTK_BETWEEN)}, 0, 0, true, "(Compute_ValExpr) Invalid operator\n"},
        {{Num(1)}, 0, 0, true, "(Eval_ValExpr) Invalid result datatype (boolean expected)\n"},
        {{list, list}, 0, 0, true, "(Eval_ValExpr) Invalid expression result\n"},
        {{}, 0, 0, true, "(Eval_ValExpr) Invalid expression result\n"},
        {AndChain(50, 49), 0, 1, false, ""},
        {AndChain(50, 50), 0, 0, true, "(Gen_ValExpr) Values-expression too big (DB_EXPRVALMAX = 100)\n"},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        Reset();
        for (const Step& step : c.steps) step(*this);
        int err = -1;
        EXPECT_EQ(Run(&err, c.pos), c.want) << "case " << i;
        EXPECT_EQ(err, c.error ? 1 : 0) << "case " << i;
        if (!c.message.empty()) {
            EXPECT_EQ(Messages, c.message) << "case " << i;
        }
        if (c.error) {
            // Some cases leave the message open because its wording is not fixed here. An error
            // must still say something, so an empty text fails.
            EXPECT_FALSE(Messages.empty()) << "case " << i;
        }
    }
}

TEST_F(Eval, UnknownOperandKindIsRefused) {
    int err = 0;
    // Compute_ValExpr works on the global value stack, so the two operands are placed there
    // directly. Pushing items could not produce an operand of kind 'z' by the normal way.
    DB_ExprValCount = 2;
    DB_ExprVal[0].kind = 'z';
    DB_ExprVal[1].kind = EXPRVAL_Int;
    EXPECT_EQ(Compute_ValExpr(DBTK_EQ, &err), 0);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(Messages, "(Compute_ValExpr) Operand has unknown datatype\n");
}

TEST_F(Eval, AttributeValuesOfEveryType) {
    ASSERT_TRUE(Send(1, ReqCreateTable("AL", {{"CH", DBTK_CHARACTER, 4},
                                              {"SM", DBTK_SMALLINT},
                                              {"IN", DBTK_INTEGER},
                                              {"FL", DBTK_FLOAT},
                                              {"DA", DBTK_DATE},
                                              {"TI", DBTK_TIME},
                                              {"TS", DBTK_TIMESTAMP},
                                              {"BI", DBTK_BINARY, 3}}))
                    .ok());
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
    Reply ins = Send(1, Request(DBCMD_Insert)
                            .Name("AL")
                            .Tok(DBTK_VALUES)
                            .Str("ab")
                            .Int(-7)
                            .Int(70000)
                            .Float(1.5)
                            .Str("2001-02-03")
                            .Str("04:05:06")
                            .Str("2001-02-03-04.05.06.000007")
                            .Str("xyz")
                            .End());
    ASSERT_TRUE(ins.ok()) << ins.message;
    TABLE* t = Table("AL");
    // The table holds a single row, so the head of the store is the one just inserted.
    const int32_t row = t->store.head;
    EXPRVAL v;
    auto get = [&](const char* name) {
        // Clears the value of the previous attribute; otherwise a field that the call leaves
        // untouched could pass a check with old contents.
        memset(&v, 0, sizeof v);
        return Get_AttribValue(tables_, Attr("AL", name), row, &v);
    };
    ASSERT_EQ(get("CH"), 1);
    EXPECT_EQ(v.kind, EXPRVAL_Text);
    EXPECT_EQ(std::string(v.text), "ab  ");
    ASSERT_EQ(get("SM"), 1);
    EXPECT_EQ(v.kind, EXPRVAL_Int);
    EXPECT_EQ(v.ival, -7);
    ASSERT_EQ(get("IN"), 1);
    EXPECT_EQ(v.ival, 70000);
    ASSERT_EQ(get("FL"), 1);
    EXPECT_EQ(v.kind, EXPRVAL_Float);
    EXPECT_EQ(v.fval, 1.5);
    ASSERT_EQ(get("DA"), 1);
    EXPECT_EQ(v.kind, EXPRVAL_Date);
    EXPECT_EQ(DBDATE_Year(&v.date), 2001);
    EXPECT_EQ(DBDATE_Day(&v.date), 3u);
    ASSERT_EQ(get("TI"), 1);
    EXPECT_EQ(v.kind, EXPRVAL_Time);
    EXPECT_EQ(DBTIME_Second(&v.time), 6u);
    ASSERT_EQ(get("TS"), 1);
    EXPECT_EQ(v.kind, EXPRVAL_Dati);
    EXPECT_EQ(DBDATI_Micro(&v.dati), 7);
    ASSERT_EQ(get("BI"), 1);
    EXPECT_EQ(v.kind, EXPRVAL_Binary);
    int16_t n;
    // A BINARY value starts with its own length in two bytes, followed by the data. The length is
    // copied out because it may not be aligned for a 16-bit read.
    memcpy(&n, v.text, 2);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::string(v.text + 2, 3), "xyz");
    // The value points into the row: nothing is copied.
    EXPECT_EQ(v.text, STORE_Data(&t->store, row) + Attr("AL", "BI")->offset);
}

TEST_F(Eval, UpperAttributesCompareWithEveryEnclosingRow) {
    // Enclosing select: T with every row a candidate; the reference stands
    // for all of them until a current position is set.
    INTLIST outer_tables;
    NAMELIST outer_idents;
    INTLIST outer_cands[1];
    INTLIST_Init(&outer_tables);
    NAMELIST_Init(&outer_idents);
    INTLIST_Init(&outer_cands[0]);
    INTLIST_Add(&outer_tables, IDXARRAY_FindIndex(tables_, "TT"));
    NAMELIST_Add(&outer_idents, "X");
    Start_CandidateLists(outer_cands, 1);
    DB_UpperSelects[0] = UPPERSELECT{&outer_tables, &outer_idents, outer_cands, 1};
    Where_Depth = 1;
    From({{"UU", ""}});
    // Unlike the outer list, which is left unexpanded on purpose, the rows of UU are needed at
    // once, as the loop below goes through them by index.
    Fill_TableIdxs(&tablelist_, 0, tables_, ts_, &cands_[0]);

    struct Case {
        Body body;
        int32_t pos;                        // index of U's current row
        int32_t cur_pos;                    // the reference's current position, -1 every row
        int (*want)(int32_t k, int32_t c);  // k: U.K, c: T.C at cur_pos
        std::string message;
    };
    auto KofPos = [&](int32_t p) {
        int32_t v;
        memcpy(&v, STORE_Data(&Table("UU")->store, cands_[0].items[p]) + Attr("UU", "KK")->offset, 4);
        return v;
    };
    // With cur_pos at -1 a comparison holds if some enclosing row satisfies it. KK = X.CC is then
    // true for 0, 3, 6 and 9 and false for 30, and X.CC < KK is true for each key above 0. Two
    // such attributes in one comparison are an error.
    const std::vector<Case> cases = {
        {[](Request& r) { r.Name("KK").Tok(DBTK_Dot).Name("X").Name("CC").Tok(DBTK_EQ); }, 0, -1,
         [](int32_t k, int32_t) { return k < kRows ? 1 : 0; }, ""},
        {[](Request& r) { r.Tok(DBTK_Dot).Name("X").Name("CC").Name("KK").Tok(DBTK_LT); }, 0, -1,
         [](int32_t k, int32_t) { return k > 0 ? 1 : 0; }, ""},
        {[](Request& r) { r.Name("KK").Tok(DBTK_Dot).Name("X").Name("CC").Tok(DBTK_EQ); }, 0, 3,
         [](int32_t k, int32_t c) { return k == c ? 1 : 0; }, ""},
        {[](Request& r) {
             r.Tok(DBTK_Dot).Name("X").Name("CC").Tok(DBTK_Dot).Name("X").Name("AA").Tok(DBTK_EQ);
         },
         0, -1, [](int32_t, int32_t) { return -1; },
         "(Compute_ValExpr) illegal use of upper attributes in subselect\n"},
    };
    for (const Case& c : cases) {
        for (int32_t pos = 0; pos < cands_[0].count; pos++) {
            ASSERT_GE(Parse(c.body), 0) << reply_.message;
            ASSERT_EQ(upper_count_, 1);
            // Set after Parse, which builds the reference anew with every row as its default
            // position.
            uppers_[0].cur_pos = c.cur_pos;
            int err = -1;
            int got = Run(&err, pos);
            // The reference's list was expanded at the first use.
            ASSERT_EQ(outer_cands[0].count, kRows);
            // Read after Run, because the outer list is expanded by the first evaluation; before
            // that there is no row id at cur_pos to look up.
            int32_t cval = c.cur_pos >= 0 ? CofRow(outer_cands[0].items[c.cur_pos]) : -1;
            int want = c.want(KofPos(pos), cval);
            // The builder returns -1 for a case in which evaluation must fail; the result value is
            // then not compared.
            if (want < 0) {
                EXPECT_EQ(err, 1);
                EXPECT_EQ(Messages, c.message);
            } else {
                EXPECT_EQ(err, 0) << Messages;
                EXPECT_EQ(got, want) << "U.K " << KofPos(pos);
            }
        }
    }
    Where_FreeItems(&ve_);
    Where_Depth = 0;
    INTLIST_Free(&outer_cands[0]);
    INTLIST_Free(&outer_tables);
    NAMELIST_Free(&outer_idents);
}

// End to end: a comparison evaluated per row that fails makes SELECT fail.
TEST_F(Where, FailedEvaluationFailsTheSelect) {
    // Both text columns receive the same date as DD. Only the declared size differs, so the two
    // queries separate a comparison that converts from one that fails on the very same row.
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
    ASSERT_TRUE(Send(1, InsertDT("1999-12-31", "1999-12-31", "1999-12-31", 1, "ab")).ok());
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
    auto query = [](const char* attr) {
        Request q(DBCMD_Select);
        q.Name("DD")
            .Tok(DBTK_From)
            .Name("DT")
            .Tok(DBTK_Where)
            .Name(attr)
            .Name("DD")
            .Tok(DBTK_EQ)
            .Tok(DBTK_Where)
            .End();
        return q;
    };
    Reply ok = Send(1, query("XC"));
    ASSERT_EQ(ok.status, DBRS_Rows) << ok.message;
    EXPECT_EQ(ok.rows.size(), 1u);
    // The padded YC does not convert to a date, and one failing row must turn the whole SELECT
    // into an error instead of being skipped.
    Reply bad = Send(1, query("YC"));
    EXPECT_EQ(bad.status, DBRS_Error);
    EXPECT_EQ(bad.message, "(SELECT) Error in evaluation of WHERE-expression");
}

}  // namespace
