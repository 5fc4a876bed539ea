// Predicates applied while a WHERE expression is read: each comparison, LIKE,
// IN and BETWEEN is run on a small fixture (tables filled by INSERT requests
// through process_sql) and the row-list item it leaves is checked against a
// model of the rows; constants of every attribute type, subselect values
// through hand-made results, the AND narrowing of candidates, what stays for
// run time, and every error text (with the items given back to the pool).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/checks.h"
#include "engine/support/requests.h"
#include "engine/support/values.h"

using namespace tarvel_test;

namespace {

// The models build their texts from a single digit per row, so ten rows is the limit: with row 10
// the time would become "10:00:010" and the timestamp would gain a digit as well.
constexpr int kRows = 10;

// Model of table T, row i (0..9).
int32_t ModelS(int i) { return static_cast<int32_t>(i * 10); }
// Steps of one half have an exact binary form, so the models and the engine can compare them with
// == and no tolerance: row 3 is exactly 1.5, row 4 exactly 2.0.
double ModelF(int i) { return i * 0.5; }
// Three characters in a column of five, so the stored value is shorter than the attribute and the
// blank padding matters to the comparisons and to LIKE.
std::string ModelC(int i) { return "ab" + std::to_string(i); }
// The day is the row number plus one: row 3 is "2000-01-04". The zero is put in front up to row 8,
// and row 9 gives "2000-01-10".
std::string ModelD(int i) { return "2000-01-" + std::string(i + 1 < 10 ? "0" : "") + std::to_string(i + 1); }
std::string ModelTm(int i) { return "10:00:0" + std::to_string(i); }
std::string ModelTs(int i) { return "2000-01-01-00.00.0" + std::to_string(i) + ".000000"; }
std::string ModelB(int i) { return "b" + std::to_string(i); }
int32_t ModelK(int i) { return i * 2; }  // table U, rows 0..4

// Case tables hold plain function pointers (captureless lambdas): a
// std::function per lambda would cost this file most of its compile time.
using Pred = bool (*)(int);
using Make = EXPRITEM* (*)();
using MakeAll = std::vector<EXPRITEM*> (*)();
using WhereFn = int (*)(char, int, IDXARRAY*, int, INTLIST*, int32_t, VALEXPR*);

// Lists the row numbers for which the model holds, in ascending order. As IV equals the row number
// in table TT, the list compares directly with the sorted IV values of a result. It is a template,
// and not a function taking Pred, because one test passes a lambda with captures, which does not
// convert to a plain function pointer.
template <class P>
std::vector<int32_t> Want(P p, int rows = kRows) {
    std::vector<int32_t> v;
    for (int i = 0; i < rows; i++)
        if (p(i)) v.push_back(i);
    return v;
}

// The tests play the part of the expression reader: they push operand items on stack_, call one
// predicate through Run, and look at the item it leaves on top. The fixture supplies the filled
// tables, builders for the items, and checks that turn a row list back into key values.
class Predicates : public ::testing::Test {
   protected:
    // The candidate lists and the stack are set up before the first ASSERT. A failed ASSERT leaves
    // SetUp early, but gtest still calls TearDown, which then frees lists and a stack that are at
    // least initialised.
    void SetUp() override {
        for (INTLIST& l : cands_) INTLIST_Init(&l);
        // Two lists, one for each table position; two is also the highest table count that the
        // tests pass to Run.
        Start_CandidateLists(cands_, 2);
        PTRSTACK_Init(&stack_);
        EngineFresh("TSYS");
        ASSERT_TRUE(CreateDatabase(1, "D1").ok());
        // One column for each attribute type. The INSERT below gives its values without column
        // names, so their order has to follow this list.
        ASSERT_TRUE(Send(1, ReqCreateTable("TT", {{"IV", DBTK_INTEGER},
                                                  {"SV", DBTK_SMALLINT},
                                                  {"FV", DBTK_FLOAT},
                                                  {"CV", DBTK_CHARACTER, 5},
                                                  {"DV", DBTK_DATE},
                                                  {"TM", DBTK_TIME},
                                                  {"TS", DBTK_TIMESTAMP},
                                                  {"BV", DBTK_BINARY, 4}}))
                        .ok());
        // The second table serves as position 1 of a two-table query, as the table of an outer
        // attribute, and as the source of the subselects.
        ASSERT_TRUE(Send(1, ReqCreateTable("UU", {{"KV", DBTK_INTEGER}, {"NV", DBTK_CHARACTER, 5}})).ok());
        // Every search path: one-attribute unique indexes (IV, CV, FV, TS; '='
        // only), sorted indexes (SV, DV, CV), and scans (TM, BV, and FV/TS
        // for the other operators).
        ASSERT_TRUE(Send(1, ReqCreateIndex("UI", "TT", {"IV"}, true)).ok());
        ASSERT_TRUE(Send(1, ReqCreateIndex("XS", "TT", {"SV"})).ok());
        ASSERT_TRUE(Send(1, ReqCreateIndex("XD", "TT", {"DV"})).ok());
        ASSERT_TRUE(Send(1, ReqCreateIndex("XC", "TT", {"CV"})).ok());
        // CV carries both kinds of index, the sorted XC and the unique UC, so its comparisons
        // cover both search paths.
        ASSERT_TRUE(Send(1, ReqCreateIndex("UC", "TT", {"CV"}, true)).ok());
        ASSERT_TRUE(Send(1, ReqCreateIndex("UF", "TT", {"FV"}, true)).ok());
        ASSERT_TRUE(Send(1, ReqCreateIndex("UTS", "TT", {"TS"}, true)).ok());
        // All rows of both tables go in between one Begin and one End, and the time stamp for the
        // searches is taken after that End.
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
        for (int i = 0; i < kRows; i++) {
            Reply r = Send(1, Request(DBCMD_Insert)
                                  .Name("TT")
                                  .Tok(DBTK_VALUES)
                                  .Int(i)
                                  .Int(ModelS(i))
                                  .Float(ModelF(i))
                                  .Str(ModelC(i))
                                  .Str(ModelD(i))
                                  .Str(ModelTm(i))
                                  .Str(ModelTs(i))
                                  .Str(ModelB(i))
                                  .End());
            ASSERT_TRUE(r.ok()) << r.message;
        }
        // NV holds the same text "u" in all five rows, so a single '=' on it yields five matches.
        // The match counting test relies on this.
        for (int i = 0; i < 5; i++)
            ASSERT_TRUE(
                Send(1, Request(DBCMD_Insert).Name("UU").Tok(DBTK_VALUES).Int(ModelK(i)).Str("u").End())
                    .ok());
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
        // Points into the engine's own database, which owns the tables. The fixture just passes it
        // on to the predicates and does not free it.
        tables_ = &DB_Get(0)->tables;
        // One past the time stamp that the database has once the rows are in. Reading it before
        // the inserts would give the searches an earlier time than the rows.
        ts_ = DB_Get(0)->timestamp + 1;
    }

    // Tests may end with items still on the stack: whatever is left goes back to the pool here,
    // and only then is the stack itself freed. The engine check comes first, while the fixture's
    // lists still exist.
    void TearDown() override {
        ExpectEngineSound();
        while (stack_.count > 0) EXPRITEM_Free(static_cast<EXPRITEM*>(PTRSTACK_Pop(&stack_)));
        PTRSTACK_Free(&stack_);
        for (INTLIST& l : cands_) INTLIST_Free(&l);
    }

    // The find result is used without a look at it, so the name must be a table that SetUp has
    // created in the first database.
    static TABLE* Table(const char* name) {
        return static_cast<TABLE*>(IDXARRAY_Find(&DB_Get(0)->tables, name, nullptr)->data);
    }
    // Gives the engine's own attribute record, so that items made from it carry the true type,
    // size and offset. As with Table, the name must exist.
    static ATTRIB* Attr(const char* table, const char* name) {
        return static_cast<ATTRIB*>(IDXARRAY_Find(&Table(table)->attribs, name, nullptr)->data);
    }

    // ---- items ----
    static EXPRITEM* AttrItem(const char* name, const char* table = "TT", int pos = 0,
                              char kind = EXPR_LocalAttrib) {
        // The defaults describe an attribute of TT at position 0 of the query being read. A test
        // passes another position for a second table, or EXPR_UpperAttrib for an attribute that is
        // not local to this query.
        EXPRITEM* e = EXPRITEM_New();
        e->kind = kind;
        e->attrib = Attr(table, name);
        e->table_pos = pos;
        return e;
    }
    static EXPRITEM* IntItem(int32_t v) {
        EXPRITEM* e = EXPRITEM_New();
        e->kind = EXPR_IntConst;
        e->ival = v;
        return e;
    }
    static EXPRITEM* FloatItem(double v) {
        EXPRITEM* e = EXPRITEM_New();
        e->kind = EXPR_FloatConst;
        e->fval = v;
        return e;
    }
    static EXPRITEM* TextItem(const std::string& s) {
        EXPRITEM* e = EXPRITEM_New();
        e->kind = EXPR_TextConst;
        EXPRITEM_SetText(e, s.c_str());
        return e;
    }
    // An operator that waits for run time is an item whose kind is the operator token itself, so
    // no further field has to be set.
    static EXPRITEM* OpItem(char op) {
        EXPRITEM* e = EXPRITEM_New();
        e->kind = op;
        return e;
    }
    // A subselect item whose result has the given columns (type, size) and
    // rows of cells in binary form.
    static EXPRITEM* SubselItem(const std::vector<std::pair<char, int32_t>>& cols,
                                const std::vector<std::vector<std::string>>& rows) {
        EXPRITEM* e = EXPRITEM_New();
        e->kind = EXPR_RowList;
        // The item comes from a pool and may have been used before, so its result is emptied
        // before the columns are declared.
        RESDATA_Reset(EXPRITEM_Result(e));
        // The tests address the columns by position, so all of them can share one name.
        for (const auto& c : cols) RESDATA_Header_Data(EXPRITEM_Result(e), "X", c.first, c.second);
        // The cells go in one after the other without a mark at the end of a row. Each row must
        // therefore hold as many cells as there are columns, or the later cells would shift into
        // the wrong column.
        for (const auto& row : rows)
            for (const std::string& cell : row)
                RESDATA_Fill_Binary(EXPRITEM_Result(e), cell.data(), static_cast<int32_t>(cell.size()));
        return e;
    }
    // The four bytes as they lie in memory, in the machine's own byte order. CellD does the same
    // with the eight bytes of a double.
    static std::string Cell(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
    static std::string CellD(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
    // The closing zero byte is part of the cell, so the column sizes count it: "hello" needs 6 and
    // a date text like "2000-01-02" needs 11.
    static std::string CellText(const std::string& s) { return s + '\0'; }
    static std::string CellDate(const std::string& s) {
        DBDATE d;
        // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot stand
        // in a function that returns a string.
        EXPECT_TRUE(StrgToDate(&d, s.c_str()));
        // Takes DBDATE_SIZE bytes, the stored length of a date, and leaves the size of the C++
        // structure out of it.
        return std::string(reinterpret_cast<const char*>(&d), DBDATE_SIZE);
    }

    // The items are pushed in the order given, so the last one is on top, as in a postfix
    // expression. From here on the stack holds them: the predicate consumes them, or the test or
    // TearDown gives them back.
    void Push(std::initializer_list<EXPRITEM*> items) {
        for (EXPRITEM* e : items) PTRSTACK_Push(&stack_, e);
    }
    EXPRITEM* Top() { return static_cast<EXPRITEM*>(PTRSTACK_Top(&stack_)); }
    // Counts from the bottom: At(0) is the item pushed first.
    EXPRITEM* At(int i) { return static_cast<EXPRITEM*>(PTRSTACK_Get(&stack_, i)); }

    // Clears the reply buffer before the call, so that LastError shows the text of this call and
    // not of an earlier one. The result is 1 for success and 0 for an error. A test that calls an
    // engine function directly has to do the reset itself.
    int Run(WhereFn fn, char op, int and_follows = 0, int ntables = 1) {
        DBresult_reset();
        return fn(op, and_follows, tables_, ntables, cands_, ts_, &stack_);
    }
    // Decodes the reply buffer. It also serves as the message of failing assertions, where there
    // may be no error reply at all, and so it returns a fixed text in that case.
    static std::string LastError() {
        Reply r = Decode(DB_ResultBuffer.data, static_cast<size_t>(DB_ResultBuffer.used));
        return r.error() ? r.message : std::string("<no error reply>");
    }
    // Every item is either on the stack or back in the pool.
    void ExpectNoItemLost() { EXPECT_EQ(EXPRITEM_PoolFree() + stack_.count, EXPRITEM_PoolMade()); }

    // ---- results ----
    // The values of the key attribute (T.I or U.K) of the rows in a list, in list order.
    std::vector<int32_t> Keys(const ROWLIST& l, const char* table = "TT") {
        // The row list holds store ids, not key values. Each id is looked up in the table's store
        // and the key is read at the attribute's offset. The order is left as it is, because some
        // tests check it.
        TABLE* t = Table(table);
        // The first letter decides: "TT" reads IV, any other name reads KV, which suits the two
        // tables of the fixture.
        const ATTRIB* a = Attr(table, table[0] == 'T' ? "IV" : "KV");
        std::vector<int32_t> v;
        for (int32_t k = 0; k < l.ids.count; k++) {
            int32_t x;
            // The attribute may start at any byte offset in the record, so the integer is copied
            // out instead of being read through a cast pointer.
            memcpy(&x, STORE_Data(&t->store, l.ids.items[k]) + a->offset, 4);
            v.push_back(x);
        }
        return v;
    }
    // The single row-list item on the stack restricting position 0 of T: its rows' I values, sorted.
    std::vector<int32_t> ResultRows() {
        // These are EXPECTs because the function returns a value. The item stays on the stack, and
        // the caller has to free it before the next case, or this count would be wrong.
        EXPECT_EQ(stack_.count, 1);
        EXPRITEM* e = Top();
        EXPECT_EQ(e->kind, EXPR_RowList);
        EXPECT_EQ(EXPRITEM_Restricts(e, 0), 1);
        std::vector<int32_t> v = Keys(e->rows[0]);
        // Sorted because the order depends on the search path. Duplicates are kept on purpose: a
        // row listed twice gives {3, 3} and fails against {3}.
        std::sort(v.begin(), v.end());
        return v;
    }

    // As a member it is constructed before SetUp runs and destroyed after TearDown, so it outlives
    // the engine work of the test.
    TempRoot root_;
    IDXARRAY* tables_ = nullptr;
    int32_t ts_ = 0;
    INTLIST cands_[2];
    VALEXPR stack_;
};

// ---- comparisons with constants ----------------------------------------------------

TEST_F(Predicates, ComparisonWithConstantsOfEveryType) {
    struct Case {
        const char* attr;
        char op;
        // A function that makes the item, not the item itself. The items have to come from the
        // pool when their case runs: if the table held them all from the start, ExpectNoItemLost
        // would count them as neither on the stack nor in the pool.
        Make value;
        Pred model;
    };
    // The edge cases are a value that no row has (42), both ends of the SMALLINT range, an integer
    // constant for a FLOAT attribute (FV = 2 is row 4), and a text with trailing blanks, which
    // must equal the same text without them. SV >= 40 gives rows 4 to 9, since row 4 holds 40.
    const std::vector<Case> cases = {
        {"IV", DBTK_LT, [] { return IntItem(5); }, [](int i) { return i < 5; }},
        {"IV", DBTK_EQ, [] { return IntItem(3); }, [](int i) { return i == 3; }},
        {"IV", DBTK_EQ, [] { return IntItem(42); }, [](int) { return false; }},
        {"IV", DBTK_NE, [] { return IntItem(3); }, [](int i) { return i != 3; }},
        {"SV", DBTK_GE, [] { return IntItem(40); }, [](int i) { return ModelS(i) >= 40; }},
        {"SV", DBTK_LE, [] { return IntItem(-32768); }, [](int) { return false; }},
        {"SV", DBTK_LT, [] { return IntItem(32767); }, [](int) { return true; }},
        {"FV", DBTK_EQ, [] { return IntItem(2); }, [](int i) { return ModelF(i) == 2.0; }},
        {"FV", DBTK_GT, [] { return FloatItem(1.5); }, [](int i) { return ModelF(i) > 1.5; }},
        {"FV", DBTK_LE, [] { return FloatItem(1.5); }, [](int i) { return ModelF(i) <= 1.5; }},
        {"CV", DBTK_EQ, [] { return TextItem("ab3"); }, [](int i) { return i == 3; }},
        {"CV", DBTK_EQ, [] { return TextItem("ab3  "); }, [](int i) { return i == 3; }},
        {"CV", DBTK_LT, [] { return TextItem("ab3"); }, [](int i) { return i < 3; }},
        {"DV", DBTK_EQ, [] { return TextItem("2000-01-04"); }, [](int i) { return i == 3; }},
        {"DV", DBTK_GT, [] { return TextItem("2000-01-08"); }, [](int i) { return i > 7; }},
        {"TM", DBTK_LE, [] { return TextItem("10:00:02"); }, [](int i) { return i <= 2; }},
        {"TS", DBTK_EQ, [] { return TextItem("2000-01-01-00.00.05.000000"); }, [](int i) { return i == 5; }},
        {"TS", DBTK_GE, [] { return TextItem("2000-01-01-00.00.08.000000"); }, [](int i) { return i >= 8; }},
        {"BV", DBTK_EQ, [] { return TextItem("b7"); }, [](int i) { return i == 7; }},
        {"BV", DBTK_EQ, [] { return TextItem("$627"); }, [](int i) { return i == 7; }},
        {"BV", DBTK_NE, [] { return TextItem("b7"); }, [](int i) { return i != 7; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attr) + " " + c.op);
        Push({AttrItem(c.attr), c.value()});
        // ASSERT, because after a failed call there is no result item and the checks below would
        // read an empty stack.
        ASSERT_EQ(Run(Where_Compare, c.op), 1) << LastError();
        EXPECT_EQ(ResultRows(), Want(c.model));
        // Removes the result, so that the next case starts with an empty stack and ResultRows
        // again finds a single item.
        EXPRITEM_Free(static_cast<EXPRITEM*>(PTRSTACK_Pop(&stack_)));
        // With the stack empty, both operands and the result must be back in the pool.
        ExpectNoItemLost();
    }
}

// The search needs the attribute on the left, so exchanging the operands must also turn the
// operator round: 5 < IV means IV > 5 and gives rows 6 to 9. Keeping the '<' would give rows 0 to
// 4.
TEST_F(Predicates, ConstantOnTheLeftMirrorsTheOperator) {
    struct Case {
        char op;
        Pred model;  // 5 op I
    };
    const std::vector<Case> cases = {
        {DBTK_LT, [](int i) { return 5 < i; }},  {DBTK_GT, [](int i) { return 5 > i; }},
        {DBTK_LE, [](int i) { return 5 <= i; }}, {DBTK_GE, [](int i) { return 5 >= i; }},
        {DBTK_EQ, [](int i) { return 5 == i; }}, {DBTK_NE, [](int i) { return 5 != i; }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        Push({IntItem(5), AttrItem("IV")});
        ASSERT_EQ(Run(Where_Compare, c.op), 1) << LastError();
        EXPECT_EQ(ResultRows(), Want(c.model));
        EXPRITEM_Free(static_cast<EXPRITEM*>(PTRSTACK_Pop(&stack_)));
    }
    // A text on the left, too.
    Push({TextItem("2000-01-03"), AttrItem("DV")});
    // Row 2 holds 2000-01-03 itself, so "greater than DV" leaves rows 0 and 1.
    ASSERT_EQ(Run(Where_Compare, DBTK_GT), 1) << LastError();
    EXPECT_EQ(ResultRows(), Want([](int i) { return i < 2; }));
}

// With two tables in the query, a condition on position 1 must leave position 0 free. A wrong flag
// there would restrict a table that the condition does not mention.
TEST_F(Predicates, ResultRestrictsOnlyTheAttributesTablePosition) {
    // Both operands are taken from the pool before the stale item is made and freed, so neither of
    // them can be that item.
    EXPRITEM* k = AttrItem("KV", "UU", 1);
    EXPRITEM* four = IntItem(4);
    // The result item is the recycled one: its old flag and rows must not survive.
    EXPRITEM* stale = EXPRITEM_New();
    // Marks position 0 as restricted and gives it a row. That is the very position the new result
    // must leave open, so any leftover shows up in the check of EXPRITEM_Restricts(e, 0).
    EXPRITEM_UseList(stale, 0);
    ROWLIST_Add(&stale->rows[0], 1);
    EXPRITEM_Free(stale);
    Push({k, four});
    // The table count is 2 here, because the attribute stands at position 1.
    ASSERT_EQ(Run(Where_Compare, DBTK_GE, 0, 2), 1) << LastError();
    ASSERT_EQ(stack_.count, 1);
    EXPRITEM* e = Top();
    EXPECT_EQ(e->kind, EXPR_RowList);
    EXPECT_EQ(EXPRITEM_Restricts(e, 0), 0);
    EXPECT_EQ(EXPRITEM_Restricts(e, 1), 1);
    std::vector<int32_t> keys = Keys(e->rows[1], "UU");
    std::sort(keys.begin(), keys.end());
    // KV holds 0, 2, 4, 6 and 8, so KV >= 4 keeps the last three rows of UU.
    EXPECT_EQ(keys, (std::vector<int32_t>{4, 6, 8}));
}

// Where the value cannot be searched for while reading, the call succeeds without a row list: it
// leaves both operands in place and puts an item for the operator on top. The same happens for two
// constants and for a constant with a subselect, although no attribute is involved.
TEST_F(Predicates, PairsThatNeedTwoRowsStayForRunTime) {
    struct Case {
        std::string name;
        Make left, right;
    };
    const std::vector<Case> cases = {
        {"attribute, attribute", [] { return AttrItem("IV"); }, [] { return AttrItem("SV"); }},
        {"upper, local", [] { return AttrItem("KV", "UU", 0, EXPR_UpperAttrib); },
         [] { return AttrItem("IV"); }},
        {"local, upper", [] { return AttrItem("IV"); },
         [] { return AttrItem("KV", "UU", 0, EXPR_UpperAttrib); }},
        {"two constants", [] { return IntItem(1); }, [] { return IntItem(1); }},
        {"constant, subselect", [] { return IntItem(1); },
         [] {
             return SubselItem({{DBTK_INTEGER, 4}}, {});
         }},
        {"attribute, operator", [] { return AttrItem("IV"); }, [] { return OpItem(DBTK_LT); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointers are kept so that the test can tell that the very same items are still
        // there, in the same order, and not copies or exchanged operands.
        EXPRITEM* l = c.left();
        EXPRITEM* r = c.right();
        Push({l, r});
        ASSERT_EQ(Run(Where_Compare, DBTK_LT), 1) << LastError();
        ASSERT_EQ(stack_.count, 3);
        EXPECT_EQ(At(0), l);
        EXPECT_EQ(At(1), r);
        // The operator is unchanged as well: it is mirrored only when the operands change places.
        EXPECT_EQ(At(2)->kind, DBTK_LT);
        while (stack_.count > 0) EXPRITEM_Free(static_cast<EXPRITEM*>(PTRSTACK_Pop(&stack_)));
        ExpectNoItemLost();
    }
}

// After an error both operands have left the stack and are back in the pool, so the caller has
// nothing to clean up for them.
TEST_F(Predicates, ComparisonErrorsAndTheirTexts) {
    struct Case {
        Make left, right;
        std::string message;
    };
    // The texts are compared letter for letter, including their differences: the DATE message puts
    // the attribute name in quotes, while the TIME and TIMESTAMP messages do not. The SMALLINT
    // cases include -32769, one below the smallest value. A FLOAT constant is refused for an
    // INTEGER attribute, while the reverse is allowed.
    const std::vector<Case> cases = {
        {[] { return AttrItem("SV"); }, [] { return IntItem(40000); },
         "(WHERE) illegal SMALLINT-value '40000' for attribute 'SV'"},
        {[] { return AttrItem("SV"); }, [] { return IntItem(-32769); },
         "(WHERE) illegal SMALLINT-value '-32769' for attribute 'SV'"},
        {[] { return AttrItem("IV"); }, [] { return FloatItem(2.5); },
         "(WHERE) illegal value for attribute 'IV'"},
        {[] { return AttrItem("IV"); }, [] { return TextItem("x"); },
         "(WHERE) illegal value for attribute 'IV'"},
        {[] { return AttrItem("CV"); }, [] { return IntItem(5); },
         "(WHERE) illegal value for attribute 'CV'"},
        {[] { return AttrItem("DV"); }, [] { return FloatItem(1.0); },
         "(WHERE) illegal value for attribute 'DV'"},
        {[] { return AttrItem("CV"); }, [] { return TextItem("abcdef"); },
         "(WHERE) string 'abcdef' (size 6) too long for attribute 'CV' (size 5)"},
        {[] { return AttrItem("DV"); }, [] { return TextItem("hello"); },
         "(WHERE) illegal DATE value 'hello' given for attribute 'DV'"},
        {[] { return AttrItem("TM"); }, [] { return TextItem("25:00:00"); },
         "(WHERE) illegal TIME value '25:00:00' given for attribute TM"},
        {[] { return AttrItem("TS"); }, [] { return TextItem("2000-01-01"); },
         "(WHERE) illegal TIMESTAMP value '2000-01-01' given for attribute TS"},
        {[] { return AttrItem("BV"); }, [] { return TextItem("$G1"); },
         "(WHERE) Binary value '$G1' invalid for attribute 'BV' (size 4)"},
        {[] { return AttrItem("BV"); }, [] { return TextItem("abcde"); },
         "(WHERE) Binary value 'abcde' invalid for attribute 'BV' (size 4)"},
        {[] { return AttrItem("KV", "UU", 0, EXPR_UpperAttrib); }, [] { return IntItem(5); },
         "(WHERE) Invalid usage of non-local attribute"},
        {[] { return TextItem("x"); }, [] { return AttrItem("KV", "UU", 0, EXPR_UpperAttrib); },
         "(WHERE) Invalid usage of non-local attribute"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Push({c.left(), c.right()});
        EXPECT_EQ(Run(Where_Compare, DBTK_EQ), 0);
        EXPECT_EQ(LastError(), c.message);
        EXPECT_EQ(stack_.count, 0);
        ExpectNoItemLost();
    }
    // Exactly four bytes still fit a BINARY(4).
    Push({AttrItem("BV"), TextItem("abcd")});
    EXPECT_EQ(Run(Where_Compare, DBTK_EQ), 1) << LastError();
    // No row holds this value, yet the call succeeds. The result is a row list that restricts the
    // table to nothing, which is not the same as an item without a restriction.
    EXPECT_TRUE(ResultRows().empty());
    EXPRITEM_Free(static_cast<EXPRITEM*>(PTRSTACK_Pop(&stack_)));
    // Too few operands.
    Push({AttrItem("IV")});
    // One operand where two are needed. The pool check after it holds whether the single item is
    // left on the stack or given back.
    EXPECT_EQ(Run(Where_Compare, DBTK_EQ), 0);
    EXPECT_EQ(LastError(), "(WHERE) operands missing");
    ExpectNoItemLost();
}

// When an AND follows, the predicate may take the row list below its own operands as its
// candidates and need not search the whole table. The test checks the rows, their order, and two
// cases in which no narrowing may take place.
TEST_F(Predicates, RightSideOfAndSearchesOnlyTheRowsTheLeftSideKept) {
    // I < 5, then S >= 30 with AND following: only rows 3 and 4 remain.
    Push({AttrItem("IV"), IntItem(5)});
    ASSERT_EQ(Run(Where_Compare, DBTK_LT), 1);
    Push({AttrItem("SV"), IntItem(30)});
    ASSERT_EQ(Run(Where_Compare, DBTK_GE, 1), 1) << LastError();
    // The left side's item is read but not consumed: the AND itself still needs both items.
    ASSERT_EQ(stack_.count, 2);
    std::vector<int32_t> narrowed = Keys(Top()->rows[0]);
    std::sort(narrowed.begin(), narrowed.end());
    EXPECT_EQ(narrowed, Want([](int i) { return i < 5 && ModelS(i) >= 30; }));
    // The narrowed search keeps the left side's order.
    std::vector<int32_t> left = Keys(At(0)->rows[0]);
    std::vector<int32_t> kept;
    for (int32_t k : left)
        if (ModelS(k) >= 30) kept.push_back(k);
    // Compared unsorted this time. Walking through the left side's list and testing each row gives
    // the matches in that list's order, whereas an index search could give another.
    EXPECT_EQ(Keys(Top()->rows[0]), kept);
    // Takes off the narrowed result only, so the left side's item is on top again for the next
    // step.
    EXPRITEM_Free(static_cast<EXPRITEM*>(PTRSTACK_Pop(&stack_)));
    // Without AND following, the whole table is searched.
    Push({AttrItem("SV"), IntItem(30)});
    // The same operands and the same item below, but and_follows is 0. The result is rows 3 to 9
    // and not just 3 and 4, since the item below need not belong to an AND with this one.
    ASSERT_EQ(Run(Where_Compare, DBTK_GE, 0), 1);
    std::vector<int32_t> full = Keys(Top()->rows[0]);
    std::sort(full.begin(), full.end());
    EXPECT_EQ(full, Want([](int i) { return ModelS(i) >= 30; }));
    EXPRITEM_Free(static_cast<EXPRITEM*>(PTRSTACK_Pop(&stack_)));
    // A left side on another table position narrows nothing here.
    EXPRITEM_Free(static_cast<EXPRITEM*>(PTRSTACK_Pop(&stack_)));
    Push({AttrItem("KV", "UU", 1), IntItem(4)});
    ASSERT_EQ(Run(Where_Compare, DBTK_EQ, 0, 2), 1);
    Push({AttrItem("IV"), IntItem(7)});
    // The item below restricts position 1, while IV is at position 0. Its rows belong to UU and
    // mean nothing in TT, so rows 8 and 9 must both be found.
    ASSERT_EQ(Run(Where_Compare, DBTK_GT, 1, 2), 1);
    std::vector<int32_t> other = Keys(Top()->rows[0]);
    std::sort(other.begin(), other.end());
    EXPECT_EQ(other, Want([](int i) { return i > 7; }));
}

// ---- subselect values --------------------------------------------------------------

TEST_F(Predicates, ResultValueOfEveryColumnTypeInStoredOrder) {
    // The binary forms of date, time and time stamp come from the engine's own conversions, so the
    // test does not depend on how their bytes are laid out.
    DBDATE d;
    ASSERT_TRUE(StrgToDate(&d, "1999-12-31"));
    DBTIME t;
    ASSERT_TRUE(StrgToTime(&t, "12:34:56"));
    DBDATI ts;
    ASSERT_TRUE(StrgToDati(&ts, "1999-12-31-12.34.56.000001"));
    // A binary cell starts with a two-byte length, followed by that many bytes: 2 and then "xy",
    // four bytes in all, which is also the column size.
    std::string bin = I16(2) + "xy";
    struct Case {
        char type;
        int32_t size;
        std::string cell;
        // Numbers and texts come back as constants, and SMALLINT and INTEGER share one kind. The
        // other types keep their type token as the kind and are handed over as a pointer to their
        // bytes.
        char kind;
    };
    const std::vector<Case> cases = {
        {DBTK_CHARACTER, 6, CellText("hello"), EXPR_TextConst},
        {DBTK_SMALLINT, 2, I16(-7), EXPR_IntConst},
        {DBTK_INTEGER, 4, Cell(123456), EXPR_IntConst},
        {DBTK_FLOAT, 8, CellD(2.25), EXPR_FloatConst},
        {DBTK_DATE, 4, std::string(reinterpret_cast<const char*>(&d), 4), DBTK_DATE},
        {DBTK_TIME, 3, std::string(reinterpret_cast<const char*>(&t), 3), DBTK_TIME},
        {DBTK_TIMESTAMP, 12, std::string(reinterpret_cast<const char*>(&ts), 12), DBTK_TIMESTAMP},
        {DBTK_BINARY, 4, bin, DBTK_BinaryValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Two rows; the output order is reversed, but the row number means the stored row.
        EXPRITEM* e = SubselItem({{c.type, c.size}}, {{c.cell}, {c.cell}});
        // The output order is turned round while the row number asked for stays 0. Both cells hold
        // equal bytes, so the content cannot show which row was read; the comparison of addresses
        // further down does that.
        EXPRITEM_Result(e)->row_order[0] = 1;
        EXPRITEM_Result(e)->row_order[1] = 0;
        RESULTVALUE v;
        ASSERT_EQ(Get_ResultValue(EXPRITEM_Result(e), 0, &v), 1);
        EXPECT_EQ(v.kind, c.kind);
        switch (c.kind) {
            case EXPR_TextConst: EXPECT_STREQ(v.text, "hello"); break;
            case EXPR_FloatConst: EXPECT_EQ(v.fval, 2.25); break;
            // A SMALLINT is widened to the integer field with its sign, so the two bytes of -7
            // must arrive as -7 and not as 65529.
            case EXPR_IntConst: EXPECT_EQ(v.ival, c.type == DBTK_SMALLINT ? -7 : 123456); break;
            default:
                ASSERT_NE(v.data, nullptr);
                EXPECT_EQ(std::string(static_cast<const char*>(v.data), c.cell.size()), c.cell);
                // The value points into the result, so it may be used only as long as the
                // subselect item lives. A copy would pass the content check above but fail here.
                EXPECT_EQ(
                    v.data,
                    static_cast<const void*>(EXPRITEM_Result(e)->rows[0][0]));  // refers to the cell, no copy
        }
        // This item was never pushed, so it is freed by hand, after the last use of the value that
        // points into it.
        EXPRITEM_Free(e);
    }
    // A column type that the function does not know must end in an error, not in a value of
    // unknown kind.
    EXPRITEM* bad = SubselItem({{'x', 4}}, {{Cell(1)}});
    RESULTVALUE v;
    // The function is called directly and not through Run, so the reply buffer has to be cleared
    // here.
    DBresult_reset();
    EXPECT_EQ(Get_ResultValue(EXPRITEM_Result(bad), 0, &v), 0);
    EXPECT_EQ(LastError(), "(WHERE) IN-subselect return datatype unknown");
    EXPRITEM_Free(bad);
}

// A comparison with a subselect holds if it holds for at least one of the values, so the result is
// the union of one search per value. IV < {2, 5} therefore gives rows 0 to 4.
TEST_F(Predicates, ComparisonWithSubselectValues) {
    struct Case {
        const char* attr;
        char op;
        std::pair<char, int32_t> col;
        std::vector<std::string> cells;
        Pred model;
    };
    // The value 3 appears twice in the first case, and row 3 must still be listed once. An empty
    // subselect gives an empty row list. An INTEGER column may serve a SMALLINT or FLOAT
    // attribute, and a CHARACTER column a DATE attribute if the text can be read as a date.
    const std::vector<Case> cases = {
        {"IV",
         DBTK_EQ,
         {DBTK_INTEGER, 4},
         {Cell(3), Cell(7), Cell(3)},
         [](int i) { return i == 3 || i == 7; }},
        {"IV", DBTK_LT, {DBTK_INTEGER, 4}, {Cell(2), Cell(5)}, [](int i) { return i < 5; }},
        {"IV", DBTK_EQ, {DBTK_INTEGER, 4}, {}, [](int) { return false; }},
        {"IV", DBTK_EQ, {DBTK_SMALLINT, 2}, {I16(4)}, [](int i) { return i == 4; }},
        {"SV", DBTK_EQ, {DBTK_INTEGER, 4}, {Cell(50), Cell(60)}, [](int i) { return i == 5 || i == 6; }},
        {"FV", DBTK_GE, {DBTK_INTEGER, 4}, {Cell(4)}, [](int i) { return ModelF(i) >= 4.0; }},
        {"FV", DBTK_EQ, {DBTK_FLOAT, 8}, {CellD(1.5), CellD(9.9)}, [](int i) { return i == 3; }},
        {"CV", DBTK_EQ, {DBTK_CHARACTER, 6}, {CellText("ab1"), CellText("zz")}, [](int i) { return i == 1; }},
        {"DV", DBTK_EQ, {DBTK_CHARACTER, 11}, {CellText("2000-01-02")}, [](int i) { return i == 1; }},
        {"DV", DBTK_LE, {DBTK_DATE, 4}, {CellDate("2000-01-03")}, [](int i) { return i <= 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attr) + " " + c.op + " " + c.col.first);
        std::vector<std::vector<std::string>> rows;
        // One column, so each cell becomes a row of its own.
        for (const std::string& s : c.cells) rows.push_back({s});
        Push({AttrItem(c.attr), SubselItem({c.col}, rows)});
        ASSERT_EQ(Run(Where_Compare, c.op), 1) << LastError();
        // The list is read before ResultRows so that its length can be checked with a message that
        // names the likely cause.
        std::vector<int32_t> got = Keys(Top()->rows[0]);
        EXPECT_EQ(EXPRITEM_Restricts(Top(), 0), 1);
        EXPECT_EQ(got.size(), Want(c.model).size()) << "a row listed twice";
        EXPECT_EQ(ResultRows(), Want(c.model));
        EXPRITEM_Free(static_cast<EXPRITEM*>(PTRSTACK_Pop(&stack_)));
        ExpectNoItemLost();
    }
}

TEST_F(Predicates, NullCellsOfASubselectMatchNoRow) {
    // A NULL cell must neither crash nor lift the restriction.
    for (bool with_value : {false, true}) {
        for (bool in_list : {false, true}) {
            SCOPED_TRACE(std::string(with_value ? "NULL and 3" : "NULL only") + (in_list ? ", IN" : ", ="));
            EXPRITEM* sub = SubselItem({{DBTK_INTEGER, 4}}, {});
            // Builds the NULL as a cell of its own row in the single column. In the second round
            // the value 3 follows it, which shows that the search goes on after a NULL.
            RESDATA_Fill_Null(EXPRITEM_Result(sub));
            if (with_value) {
                int32_t three = 3;
                RESDATA_Fill_Binary(EXPRITEM_Result(sub), &three, 4);
            }
            RESULTVALUE v;
            // A NULL is not an error: the call returns 1 and reports it with kind 0. Callers have
            // to look at the kind before they use a field of the value.
            ASSERT_EQ(Get_ResultValue(EXPRITEM_Result(sub), 0, &v), 1);
            EXPECT_EQ(v.kind, 0);
            Push({AttrItem("IV"), sub});
            // IN expects the number of its arguments on top of the stack, and the subselect counts
            // as one. The comparison takes just the two operands.
            if (in_list) Push({IntItem(1)});
            ASSERT_EQ(Run(in_list ? Where_In : Where_Compare, in_list ? DBTK_IN : DBTK_EQ), 1) << LastError();
            EXPECT_EQ(ResultRows(), Want([&](int i) { return with_value && i == 3; }));
            EXPRITEM_Free(static_cast<EXPRITEM*>(PTRSTACK_Pop(&stack_)));
            ExpectNoItemLost();
        }
    }
}

// Some types that go together as constants do not as subselect columns: BV accepts a text constant
// in a comparison, but not a CHARACTER column. A FLOAT column is refused for an INTEGER attribute
// even if its value is whole, as 1.0 is here.
TEST_F(Predicates, SubselectComparisonErrors) {
    struct Case {
        const char* attr;
        std::vector<std::pair<char, int32_t>> cols;
        std::vector<std::string> row;
        std::string message;
    };
    // The unknown column type gives the same text as a direct call of Get_ResultValue, so the
    // message speaks of an IN-subselect although this is a plain comparison.
    const std::vector<Case> cases = {
        {"IV",
         {{DBTK_INTEGER, 4}, {DBTK_INTEGER, 4}},
         {Cell(1), Cell(2)},
         "(WHERE) subselect returns more than one column"},
        {"SV",
         {{DBTK_INTEGER, 4}},
         {Cell(70000)},
         "(WHERE) illegal SMALLINT-value '70000' for attribute 'SV'"},
        {"IV", {{DBTK_FLOAT, 8}}, {CellD(1.0)}, "(WHERE) illegal value for attribute 'IV'"},
        {"CV",
         {{DBTK_CHARACTER, 10}},
         {CellText("abcdefg")},
         "(WHERE) string 'abcdefg' (size 7) too long for attribute 'CV' (size 5)"},
        {"BV", {{DBTK_CHARACTER, 6}}, {CellText("b1")}, "(WHERE) illegal value for attribute 'BV'"},
        {"TS", {{DBTK_DATE, 4}}, {CellDate("2000-01-01")}, "(WHERE) illegal value for attribute 'TS'"},
        {"BV", {{DBTK_BINARY, 4}}, {I16(2) + "b1"}, "(WHERE) invalid operands"},
        {"TM",
         {{DBTK_CHARACTER, 6}},
         {CellText("nope")},
         "(WHERE) illegal TIME value 'nope' given for attribute TM"},
        {"IV", {{'x', 4}}, {Cell(1)}, "(WHERE) IN-subselect return datatype unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Push({AttrItem(c.attr), SubselItem(c.cols, {c.row})});
        EXPECT_EQ(Run(Where_Compare, DBTK_EQ), 0);
        EXPECT_EQ(LastError(), c.message);
        ExpectNoItemLost();
    }
}

// Calls the search functions for single subselect values directly, because here the caller passes
// the running match counter and can set it close to the limit.
TEST_F(Predicates, SubselectMatchesAreCutAtTheLimit) {
    EXPRITEM* attr = AttrItem("KV", "UU", 0);
    // Stands in for the result item that the comparison would collect its matches in. It does not
    // go on the stack, so the test frees it at the end.
    EXPRITEM* result = EXPRITEM_New();
    result->kind = EXPR_RowList;
    // This flag is global and outlives a single call. It is cleared before the first check, and
    // again after the limit has been tested, so that later searches do not start with it set.
    TooManyResults = 0;
    // Below the limit every match counts.
    int32_t counter = 0;
    // KV >= 0 holds for all five rows of UU, so both the list and the counter must reach 5.
    ASSERT_EQ(Where_SubselInt(DBTK_GE, tables_, &cands_[0], ts_, 0, attr, result, &counter), 1);
    EXPECT_EQ(result->rows[0].ids.count, 5);
    EXPECT_EQ(counter, 5);
    EXPECT_EQ(TooManyResults, 0);
    // At the limit the first further match is kept and the search ends.
    Clear_RowLists(result, 1);
    // Pretends that earlier values have already used up the limit, so the test does not need a
    // table with that many rows.
    counter = DB_MAXMATCHES;
    // Reaching the limit is not an error: the call still returns 1, and the flag tells the caller
    // that the list was cut.
    ASSERT_EQ(Where_SubselInt(DBTK_GE, tables_, &cands_[0], ts_, 0, attr, result, &counter), 1);
    EXPECT_EQ(EXPRITEM_Restricts(result, 0), 1);
    EXPECT_EQ(result->rows[0].ids.count, 1);
    // The counter ends one above the limit, because the match that goes past it is still counted
    // and kept.
    EXPECT_EQ(counter, DB_MAXMATCHES + 1);
    EXPECT_EQ(TooManyResults, 1);
    TooManyResults = 0;
    // Float and text values count the same way.
    Clear_RowLists(result, 1);
    counter = 0;
    EXPRITEM* n = AttrItem("NV", "UU", 0);
    ASSERT_EQ(Where_SubselString(DBTK_EQ, tables_, &cands_[0], ts_, "u", n, result, &counter), 1);
    EXPECT_EQ(counter, 5);
    DBresult_reset();
    // A floating-point value for the INTEGER attribute KV is refused here as well, by the search
    // function itself.
    EXPECT_EQ(Where_SubselFloat(DBTK_EQ, tables_, &cands_[0], ts_, 1.0, attr, result, &counter), 0);
    EXPECT_EQ(LastError(), "(WHERE) illegal value for attribute 'KV'");
    EXPRITEM_Free(n);
    EXPRITEM_Free(attr);
    EXPRITEM_Free(result);
}

// ---- LIKE ---------------------------------------------------------------------------

TEST_F(Predicates, LikeOnCharacterAttributes) {
    struct Case {
        const char* pattern;
        bool pattern_first;
        // The model speaks of rows, so it is the same whichever side the pattern stands on: both
        // orders of the operands must give one result.
        Pred model;
    };
    // Stored values are blank-padded to 5 characters: "ab3  ".
    const std::vector<Case> cases = {
        {"ab%", false, [](int) { return true; }},      {"ab%", true, [](int) { return true; }},
        {"%3%", false, [](int i) { return i == 3; }},  {"%3", false, [](int) { return false; }},
        {"ab7  ", true, [](int i) { return i == 7; }}, {"x%", false, [](int) { return false; }},
        {"%%%%%", false, [](int) { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + (c.pattern_first ? " LIKE C" : ""));
        if (c.pattern_first)
            Push({TextItem(c.pattern), AttrItem("CV")});
        else
            Push({AttrItem("CV"), TextItem(c.pattern)});
        ASSERT_EQ(Run(Where_Like, DBTK_LIKE), 1) << LastError();
        EXPECT_EQ(ResultRows(), Want(c.model));
        EXPRITEM_Free(static_cast<EXPRITEM*>(PTRSTACK_Pop(&stack_)));
        ExpectNoItemLost();
    }
    // AND narrowing: the item below the operands restricts the candidates.
    Push({AttrItem("IV"), IntItem(4)});
    ASSERT_EQ(Run(Where_Compare, DBTK_GT), 1);
    Push({AttrItem("CV"), TextItem("%")});
    // The pattern matches each stored value, so only the row list of IV > 4 can make the result
    // smaller. Rows 5 to 9 are left.
    ASSERT_EQ(Run(Where_Like, DBTK_LIKE, 1), 1);
    std::vector<int32_t> got = Keys(Top()->rows[0]);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, Want([](int i) { return i > 4; }));
}

TEST_F(Predicates, LikeLeftForRunTimeAndErrors) {
    // Attribute LIKE a non-text stays for run time.
    EXPRITEM* a = AttrItem("CV");
    EXPRITEM* five = IntItem(5);
    Push({five, a});
    ASSERT_EQ(Run(Where_Like, DBTK_LIKE), 1);
    ASSERT_EQ(stack_.count, 3);
    EXPECT_EQ(At(0), a);  // exchanged: the attribute first
    EXPECT_EQ(At(1), five);
    EXPECT_EQ(At(2)->kind, DBTK_LIKE);
    while (stack_.count > 0) EXPRITEM_Free(static_cast<EXPRITEM*>(PTRSTACK_Pop(&stack_)));

    struct Case {
        Make left, right;
        std::string message;
    };
    // The right side is checked as text before the attribute's type matters. A text pattern is
    // then refused for INTEGER and DATE attributes. The percent sign counts as a character:
    // "abcd%" has five and fits, "abcde%" has six and does not. An empty message marks a case that
    // must succeed.
    const std::vector<Case> cases = {
        {[] { return AttrItem("CV"); }, [] { return AttrItem("CV"); },
         "(WHERE) LIKE-operator requires string operand"},
        {[] { return AttrItem("CV"); }, [] { return AttrItem("KV", "UU", 0, EXPR_UpperAttrib); },
         "(WHERE) LIKE-operator requires string operand"},
        {[] { return AttrItem("NV", "UU", 0, EXPR_UpperAttrib); }, [] { return TextItem("x%"); },
         "(WHERE) Invalid usage of non-local attribute"},
        {[] { return AttrItem("IV"); }, [] { return TextItem("x%"); },
         "(WHERE) illegal value for attribute 'IV'"},
        {[] { return AttrItem("DV"); }, [] { return TextItem("2000%"); },
         "(WHERE) illegal value for attribute 'DV'"},
        {[] { return AttrItem("CV"); }, [] { return TextItem("abcd%"); }, ""},  // 5 characters fit
        {[] { return AttrItem("CV"); }, [] { return TextItem("abcde%"); },
         "(WHERE) string 'abcde%' (size 6) too long for attribute 'CV' (size 5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Push({c.left(), c.right()});
        // The pattern is accepted, but no stored value starts with "abcd", so the success shows as
        // an empty row list.
        if (c.message.empty()) {
            EXPECT_EQ(Run(Where_Like, DBTK_LIKE), 1) << LastError();
            EXPECT_TRUE(ResultRows().empty());
            EXPRITEM_Free(static_cast<EXPRITEM*>(PTRSTACK_Pop(&stack_)));
            continue;
        }
        EXPECT_EQ(Run(Where_Like, DBTK_LIKE), 0);
        EXPECT_EQ(LastError(), c.message);
        ExpectNoItemLost();
    }
    // A single operand. It may remain on the stack after the error, since TearDown clears whatever
    // is left.
    Push({AttrItem("CV")});
    EXPECT_EQ(Run(Where_Like, DBTK_LIKE), 0);
    EXPECT_EQ(LastError(), "(WHERE) operands missing for LIKE-operator");
}

// ---- IN -----------------------------------------------------------------------------

TEST_F(Predicates, InWithConstantLists) {
    struct Case {
        const char* attr;
        MakeAll values;
        Pred model;
    };
    // A value listed twice must not list its row twice, and a value without a row adds nothing.
    // For FV the integer 1 and the float 2.5 stand in one list and give rows 2 and 5. Trailing
    // blanks in "ab8 " make no difference.
    const std::vector<Case> cases = {
        {"IV",
         [] {
             return std::vector<EXPRITEM*>{IntItem(1), IntItem(2), IntItem(3)};
         },
         [](int i) { return i >= 1 && i <= 3; }},
        {"IV",
         [] {
             return std::vector<EXPRITEM*>{IntItem(1), IntItem(1)};
         },
         [](int i) { return i == 1; }},
        {"IV", [] { return std::vector<EXPRITEM*>{IntItem(99)}; }, [](int) { return false; }},
        {"SV",
         [] {
             return std::vector<EXPRITEM*>{IntItem(20), IntItem(90)};
         },
         [](int i) { return i == 2 || i == 9; }},
        {"FV",
         [] {
             return std::vector<EXPRITEM*>{IntItem(1), FloatItem(2.5)};
         },
         [](int i) { return i == 2 || i == 5; }},
        {"CV",
         [] {
             return std::vector<EXPRITEM*>{TextItem("ab1"), TextItem("ab8 ")};
         },
         [](int i) { return i == 1 || i == 8; }},
        {"DV",
         [] {
             return std::vector<EXPRITEM*>{TextItem("2000-01-02"), TextItem("2000-01-10")};
         },
         [](int i) { return i == 1 || i == 9; }},
        {"TM", [] { return std::vector<EXPRITEM*>{TextItem("10:00:04")}; }, [](int i) { return i == 4; }},
        {"TS", [] { return std::vector<EXPRITEM*>{TextItem("2000-01-01-00.00.06.000000")}; },
         [](int i) { return i == 6; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attr);
        std::vector<EXPRITEM*> values = c.values();
        Push({AttrItem(c.attr)});
        for (EXPRITEM* v : values) Push({v});
        // The operands of IN lie on the stack as the attribute, then the values, then their number
        // on top. The predicate reads the number first and from it finds how far down the
        // attribute is.
        Push({IntItem(static_cast<int32_t>(values.size()))});
        ASSERT_EQ(Run(Where_In, DBTK_IN), 1) << LastError();
        EXPECT_EQ(Keys(Top()->rows[0]).size(), Want(c.model).size()) << "a row listed twice";
        EXPECT_EQ(ResultRows(), Want(c.model));
        EXPRITEM_Free(static_cast<EXPRITEM*>(PTRSTACK_Pop(&stack_)));
        ExpectNoItemLost();
    }
    // The last value of the list is searched first.
    Push({AttrItem("IV"), IntItem(1), IntItem(2), IntItem(3), IntItem(3)});
    ASSERT_EQ(Run(Where_In, DBTK_IN), 1);
    // Compared without sorting: the values are taken from the stack downwards, so the order of the
    // rows shows the order of the searches.
    EXPECT_EQ(Keys(Top()->rows[0]), (std::vector<int32_t>{3, 2, 1}));
}

// A subselect takes the place of the value list. Its rows give the values, so the operator handles
// results of any length, including an empty one, which matches no row.
TEST_F(Predicates, InWithSubselect) {
    struct Case {
        const char* attr;
        std::pair<char, int32_t> col;
        std::vector<std::string> cells;
        Pred model;
    };
    const std::vector<Case> cases = {
        {"IV", {DBTK_INTEGER, 4}, {Cell(4), Cell(8), Cell(4)}, [](int i) { return i == 4 || i == 8; }},
        {"IV", {DBTK_INTEGER, 4}, {}, [](int) { return false; }},
        {"SV", {DBTK_SMALLINT, 2}, {I16(30)}, [](int i) { return i == 3; }},
        {"FV", {DBTK_FLOAT, 8}, {CellD(0.5), CellD(4.5)}, [](int i) { return i == 1 || i == 9; }},
        {"CV", {DBTK_CHARACTER, 6}, {CellText("ab2")}, [](int i) { return i == 2; }},
        {"TS", {DBTK_CHARACTER, 30}, {CellText("2000-01-01-00.00.03.000000")}, [](int i) { return i == 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attr) + " " + c.col.first);
        std::vector<std::vector<std::string>> rows;
        for (const std::string& s : c.cells) rows.push_back({s});
        // The count is 1 however many rows the subselect has, because it counts the arguments and
        // not the values.
        Push({AttrItem(c.attr), SubselItem({c.col}, rows), IntItem(1)});
        ASSERT_EQ(Run(Where_In, DBTK_IN), 1) << LastError();
        EXPECT_EQ(Keys(Top()->rows[0]).size(), Want(c.model).size());
        EXPECT_EQ(ResultRows(), Want(c.model));
        EXPRITEM_Free(static_cast<EXPRITEM*>(PTRSTACK_Pop(&stack_)));
        ExpectNoItemLost();
    }
}

// Covers three groups of errors: values that do not suit the attribute, a wrong count or left
// operand, and subselects that cannot serve as a list.
TEST_F(Predicates, InErrors) {
    struct Case {
        MakeAll items;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[] {
             // The wrong value stands between two good ones. The whole predicate must fail,
             // without a partial row list for the values that were fine.
             return std::vector<EXPRITEM*>{AttrItem("SV"), IntItem(1), IntItem(70000), IntItem(2)};
         },
         "(WHERE) illegal SMALLINT-value '70000' for attribute 'SV'"},
        {[] {
             return std::vector<EXPRITEM*>{AttrItem("IV"), FloatItem(1.5), IntItem(1)};
         },
         "(WHERE) illegal value for attribute 'IV'"},
        {[] {
             return std::vector<EXPRITEM*>{AttrItem("BV"), TextItem("b1"), IntItem(1)};
         },
         "(WHERE) illegal value for attribute 'BV'"},
        {[] {
             return std::vector<EXPRITEM*>{AttrItem("CV"), TextItem("abcdef"), IntItem(1)};
         },
         "(WHERE) string 'abcdef' (size 6) too long for attribute 'CV' (size 5)"},
        {[] {
             return std::vector<EXPRITEM*>{AttrItem("DV"), TextItem("2000-02-30"), IntItem(1)};
         },
         "(WHERE) illegal DATE value '2000-02-30' given for attribute 'DV'"},
        {[] {
             return std::vector<EXPRITEM*>{AttrItem("TM"), TextItem("x"), IntItem(1)};
         },
         "(WHERE) illegal TIME value 'x' given for attribute TM"},
        {[] {
             return std::vector<EXPRITEM*>{AttrItem("TS"), TextItem("x"), IntItem(1)};
         },
         "(WHERE) illegal TIMESTAMP value 'x' given for attribute TS"},
        {[] {
             return std::vector<EXPRITEM*>{AttrItem("IV"), IntItem(1), IntItem(0)};
         },
         "(WHERE) IN-operands-count invalid"},
        {[] {
             // The count says two values, but only one lies above the attribute. Followed blindly,
             // it would look for the attribute below the bottom of the stack.
             return std::vector<EXPRITEM*>{AttrItem("IV"), IntItem(1), IntItem(2)};
         },
         "(WHERE) IN-operands-count invalid"},
        {[] {
             // The largest 32-bit integer: adding to such a count in the range check would
             // overflow, so it has to be refused like any other count that is too high.
             return std::vector<EXPRITEM*>{AttrItem("IV"), IntItem(1), IntItem(0x7fffffff)};
         },
         "(WHERE) IN-operands-count invalid"},
        {[] {
             // The count must be an integer item; a float is refused even if its value is whole.
             return std::vector<EXPRITEM*>{AttrItem("IV"), IntItem(1), FloatItem(1.0)};
         },
         "(WHERE) IN-operands-count invalid"},
        {[] {
             return std::vector<EXPRITEM*>{AttrItem("KV", "UU", 0, EXPR_UpperAttrib), IntItem(1), IntItem(1)};
         },
         "(WHERE) Invalid usage of non-local attribute"},
        {[] {
             return std::vector<EXPRITEM*>{IntItem(5), IntItem(1), IntItem(1)};
         },
         "(WHERE) IN-left-operand not an attribute"},
        {[] {
             return std::vector<EXPRITEM*>{AttrItem("IV"), OpItem(DBTK_LT), IntItem(1)};
         },
         "(WHERE) invalid operands for IN-operator"},
        {[] {
             // A subselect must be the only argument. Here it shares the list with a constant, so
             // the count is 2.
             return std::vector<EXPRITEM*>{AttrItem("IV"), IntItem(1),
                                           SubselItem({{DBTK_INTEGER, 4}}, {{Cell(1)}}), IntItem(2)};
         },
         "(WHERE) IN-subselect with more than one argument"},
        {[] {
             return std::vector<EXPRITEM*>{
                 AttrItem("IV"), SubselItem({{DBTK_INTEGER, 4}, {DBTK_INTEGER, 4}}, {{Cell(1), Cell(2)}}),
                 IntItem(1)};
         },
         "(WHERE) IN-subselect returns more than one column"},
        {[] {
             return std::vector<EXPRITEM*>{
                 AttrItem("DV"), SubselItem({{DBTK_DATE, 4}}, {{CellDate("2000-01-01")}}), IntItem(1)};
         },
         "(WHERE) invalid operands for IN-operator"},
        {[] {
             return std::vector<EXPRITEM*>{AttrItem("BV"), SubselItem({{DBTK_BINARY, 4}}, {{I16(2) + "b1"}}),
                                           IntItem(1)};
         },
         "(WHERE) invalid operands for IN-operator"},
        {[] {
             // The first row fits SMALLINT and the second does not. The error must come even after
             // a value that could be searched for.
             return std::vector<EXPRITEM*>{
                 AttrItem("SV"), SubselItem({{DBTK_INTEGER, 4}}, {{Cell(5)}, {Cell(99999)}}), IntItem(1)};
         },
         "(WHERE) illegal SMALLINT-value '99999' for attribute 'SV'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        for (EXPRITEM* e : c.items()) Push({e});
        EXPECT_EQ(Run(Where_In, DBTK_IN), 0);
        EXPECT_EQ(LastError(), c.message);
        // Unlike the comparison test, this one does not demand an empty stack after an error. It
        // only checks that no item is lost, and the loop after it clears what is left before the
        // next case.
        ExpectNoItemLost();
        while (stack_.count > 0) EXPRITEM_Free(static_cast<EXPRITEM*>(PTRSTACK_Pop(&stack_)));
    }
    // IN needs at least three items: the attribute, one value and the count.
    Push({AttrItem("IV"), IntItem(1)});
    EXPECT_EQ(Run(Where_In, DBTK_IN), 0);
    EXPECT_EQ(LastError(), "(WHERE) operands for IN-operator missing");
}

// The row list to narrow by is not directly below the top: the attribute, three values and the
// count lie over it. The predicate has to use the count to find it.
TEST_F(Predicates, InNarrowsToTheItemBelowItsOperands) {
    Push({AttrItem("IV"), IntItem(6)});
    ASSERT_EQ(Run(Where_Compare, DBTK_LT), 1);
    Push({AttrItem("SV"), IntItem(10), IntItem(50), IntItem(80), IntItem(3)});
    ASSERT_EQ(Run(Where_In, DBTK_IN, 1), 1) << LastError();
    ASSERT_EQ(stack_.count, 2);
    std::vector<int32_t> got = Keys(Top()->rows[0]);
    std::sort(got.begin(), got.end());
    // The values 10, 50 and 80 belong to rows 1, 5 and 8, and IV < 6 removes row 8.
    EXPECT_EQ(got, Want([](int i) { return i < 6 && (i == 1 || i == 5 || i == 8); }));
}

// ---- BETWEEN ------------------------------------------------------------------------

TEST_F(Predicates, BetweenOnEveryConstantKind) {
    struct Case {
        const char* attr;
        Make low, high;
        Pred model;
    };
    // Both ends belong to the range, so equal limits still find one row. Limits in the wrong order
    // give an empty list and no error. For FV the limits may be an integer and a float in either
    // order: 1 to 2.5 gives rows 2 to 5.
    const std::vector<Case> cases = {
        {"IV", [] { return IntItem(2); }, [] { return IntItem(4); }, [](int i) { return i >= 2 && i <= 4; }},
        {"IV", [] { return IntItem(5); }, [] { return IntItem(1); }, [](int) { return false; }},
        {"SV", [] { return IntItem(-32768); }, [] { return IntItem(20); }, [](int i) { return i <= 2; }},
        {"FV", [] { return IntItem(1); }, [] { return FloatItem(2.5); },
         [](int i) { return ModelF(i) >= 1.0 && ModelF(i) <= 2.5; }},
        {"FV", [] { return FloatItem(3.5); }, [] { return IntItem(4); },
         [](int i) { return i == 7 || i == 8; }},
        {"FV", [] { return IntItem(1); }, [] { return IntItem(2); }, [](int i) { return i >= 2 && i <= 4; }},
        {"CV", [] { return TextItem("ab2"); }, [] { return TextItem("ab4"); },
         [](int i) { return i >= 2 && i <= 4; }},
        {"DV", [] { return TextItem("2000-01-05"); }, [] { return TextItem("2000-01-31"); },
         [](int i) { return i >= 4; }},
        {"TM", [] { return TextItem("09:00:00"); }, [] { return TextItem("10:00:01"); },
         [](int i) { return i <= 1; }},
        {"TS", [] { return TextItem("2000-01-01-00.00.03.000000"); },
         [] { return TextItem("2000-01-01-00.00.03.000000"); }, [](int i) { return i == 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attr);
        // The stack holds the attribute, the lower limit and the upper limit, with the upper one
        // on top. The number of operands is fixed, so there is no count item as with IN.
        Push({AttrItem(c.attr), c.low(), c.high()});
        ASSERT_EQ(Run(Where_Between, DBTK_BETWEEN), 1) << LastError();
        EXPECT_EQ(ResultRows(), Want(c.model));
        EXPRITEM_Free(static_cast<EXPRITEM*>(PTRSTACK_Pop(&stack_)));
        ExpectNoItemLost();
    }
    // AND narrowing.
    Push({AttrItem("IV"), IntItem(2)});
    ASSERT_EQ(Run(Where_Compare, DBTK_NE), 1);
    Push({AttrItem("IV"), IntItem(0), IntItem(3)});
    // The left side keeps all rows but 2, and the range 0 to 3 then leaves 0, 1 and 3.
    ASSERT_EQ(Run(Where_Between, DBTK_BETWEEN, 1), 1);
    std::vector<int32_t> got = Keys(Top()->rows[0]);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Want([](int i) { return i <= 3 && i != 2; })));
}

// BETWEEN is settled while reading or not at all: an attribute as a limit is an error here,
// whereas a comparison would leave it for run time.
TEST_F(Predicates, BetweenErrors) {
    struct Case {
        Make attr, low, high;
        std::string message;
    };
    // Shorthand for the attribute used most in the table. It has no captures, so it converts to
    // the plain function pointer Make.
    auto I = [] { return AttrItem("IV"); };
    // Where both limits are wrong, the lower one is reported: '70000' and not '80000', 'abcdefg'
    // and not 'toolongtoo'. Where only the upper one is wrong, it must be found too. Limits of
    // different kinds, such as an integer and a text, get a message of their own.
    const std::vector<Case> cases = {
        {I, [] { return IntItem(1); }, [] { return FloatItem(2.5); },
         "(WHERE) illegal value for attribute 'IV'"},
        {I, [] { return IntItem(1); }, [] { return TextItem("x"); },
         "(WHERE) incompatible operands for BETWEEN-operator"},
        {I, [] { return AttrItem("SV"); }, [] { return IntItem(5); },
         "(WHERE) BETWEEN-operator requires constant operands"},
        {[] { return IntItem(1); }, [] { return IntItem(1); }, [] { return IntItem(5); },
         "(WHERE) BETWEEN-operator requires constant operands"},
        {I, [] { return AttrItem("KV", "UU", 0, EXPR_UpperAttrib); }, [] { return IntItem(5); },
         "(WHERE) Invalid usage of non-local attribute"},
        {[] { return AttrItem("SV"); }, [] { return IntItem(0); }, [] { return IntItem(40000); },
         "(WHERE) illegal SMALLINT-value '40000' for attribute 'SV'"},
        {[] { return AttrItem("SV"); }, [] { return IntItem(70000); }, [] { return IntItem(80000); },
         "(WHERE) illegal SMALLINT-value '70000' for attribute 'SV'"},
        {[] { return AttrItem("CV"); }, [] { return TextItem("abcdefg"); },
         [] { return TextItem("toolongtoo"); },
         "(WHERE) string 'abcdefg' (size 7) too long for attribute 'CV' (size 5)"},
        {[] { return AttrItem("DV"); }, [] { return TextItem("2000-01-01"); }, [] { return TextItem("bad"); },
         "(WHERE) illegal DATE value 'bad' given for attribute 'DV'"},
        {[] { return AttrItem("BV"); }, [] { return TextItem("a"); }, [] { return TextItem("b"); },
         "(WHERE) illegal value for attribute 'BV'"},
        {[] { return AttrItem("CV"); }, [] { return FloatItem(1); }, [] { return FloatItem(2); },
         "(WHERE) illegal value for attribute 'CV'"},
        {I,
         [] {
             // Two subselects are of the same kind, so they pass the check for compatible limits
             // and are refused later as operands. A subselect with a constant, in the next case,
             // already fails that check.
             return SubselItem({{DBTK_INTEGER, 4}}, {});
         },
         [] {
             return SubselItem({{DBTK_INTEGER, 4}}, {});
         },
         "(WHERE) invalid operands for BETWEEN-operator"},
        {I,
         [] {
             return SubselItem({{DBTK_INTEGER, 4}}, {});
         },
         [] { return IntItem(1); }, "(WHERE) incompatible operands for BETWEEN-operator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Push({c.attr(), c.low(), c.high()});
        EXPECT_EQ(Run(Where_Between, DBTK_BETWEEN), 0);
        EXPECT_EQ(LastError(), c.message);
        // All three operands are gone from the stack, in each of the error cases.
        EXPECT_EQ(stack_.count, 0);
        ExpectNoItemLost();
    }
    Push({AttrItem("IV"), IntItem(1)});
    EXPECT_EQ(Run(Where_Between, DBTK_BETWEEN), 0);
    EXPECT_EQ(LastError(), "(WHERE) operands missing for BETWEEN-operator");
}

}  // namespace

// ---- end to end through SELECT ------------------------------------------------------

namespace {

using WhereBuilder = void (*)(Request&);

// SELECT IV FROM TT WHERE <postfix>; the IV values of the reply, sorted.
Reply SelectWhere(const WhereBuilder& where) {
    // Writes the request in the form the reader expects: the first DBTK_Where opens the expression
    // and the second closes it. The builder in between adds the expression in postfix order.
    Request r(DBCMD_Select);
    r.Name("IV").Tok(DBTK_From).Name("TT").Tok(DBTK_Where);
    where(r);
    r.Tok(DBTK_Where).End();
    return Send(1, r);
}

// Takes column 0 of each row, which is IV, the only column selected. Sorting makes the result
// independent of the order in which the engine sends the rows.
std::vector<int32_t> Values(const Reply& r) {
    std::vector<int32_t> v;
    for (size_t i = 0; i < r.rows.size(); i++) v.push_back(std::stoi(r.Text(i, 0)));
    std::sort(v.begin(), v.end());
    return v;
}

// A subselect body: SELECT <attr> FROM UU [WHERE KV <op> k].
void SubKV(Request& r, char op = 0, int32_t k = 0) {
    r.Tok(DBTK_Select).Name("KV").Tok(DBTK_From).Name("UU");
    // The condition is written in postfix order as well, name, constant, operator, and has its own
    // pair of DBTK_Where marks. With op 0 the subselect returns all five values of KV.
    if (op != 0) r.Tok(DBTK_Where).Name("KV").Int(k).Tok(op).Tok(DBTK_Where);
}

}  // namespace

// The same predicates as above, but reached through a whole SELECT request. This covers what the
// direct calls cannot: how the reader builds the operands, runs a subselect and combines the
// results with AND and NOT.
TEST_F(Predicates, SelectWherePredicatesEndToEnd) {
    struct Case {
        std::string name;
        WhereBuilder where;
        Pred model;
    };
    const std::vector<Case> cases = {
        {"IV < 3", [](Request& r) { r.Name("IV").Int(3).Tok(DBTK_LT); }, [](int i) { return i < 3; }},
        {"5 < IV", [](Request& r) { r.Int(5).Name("IV").Tok(DBTK_LT); }, [](int i) { return i > 5; }},
        {"FV = 2", [](Request& r) { r.Name("FV").Int(2).Tok(DBTK_EQ); }, [](int i) { return i == 4; }},
        {"DV >= '2000-01-08'", [](Request& r) { r.Name("DV").Str("2000-01-08").Tok(DBTK_GE); },
         [](int i) { return i >= 7; }},
        {"BV = 'b3'", [](Request& r) { r.Name("BV").Str("b3").Tok(DBTK_EQ); }, [](int i) { return i == 3; }},
        {"CV LIKE 'ab%' AND IV IN (1, 2, 3)",
         [](Request& r) {
             // The second Int(3) is the count of the IN list, not a fourth value. The AND comes
             // right after the IN operator, which is the situation that and_follows describes in
             // the direct tests.
             r.Name("CV").Str("ab%").Tok(DBTK_LIKE).Name("IV").Int(1).Int(2).Int(3).Int(3).Tok(DBTK_IN).Tok(
                 DBTK_AND);
         },
         [](int i) { return i >= 1 && i <= 3; }},
        {"IV BETWEEN 2 AND 4 AND SV <> 30",
         [](Request& r) {
             // The limits 2 and 4 give rows 2 to 4, and SV <> 30 then takes out row 3.
             r.Name("IV").Int(2).Int(4).Tok(DBTK_BETWEEN).Name("SV").Int(30).Tok(DBTK_NE).Tok(DBTK_AND);
         },
         [](int i) { return i >= 2 && i <= 4 && i != 3; }},
        {"FV BETWEEN 1 AND 2.5", [](Request& r) { r.Name("FV").Int(1).Float(2.5).Tok(DBTK_BETWEEN); },
         [](int i) { return i >= 2 && i <= 5; }},
        {"IV IN (SELECT KV FROM UU)",
         [](Request& r) {
             r.Name("IV");
             SubKV(r);
             // The count of IN follows the subselect, which is a single argument.
             r.Int(1).Tok(DBTK_IN);
         },
         [](int i) { return i % 2 == 0 && i <= 8; }},
        {"IV IN (SELECT KV FROM UU WHERE KV > 100)",
         [](Request& r) {
             r.Name("IV");
             SubKV(r, DBTK_GT, 100);
             r.Int(1).Tok(DBTK_IN);
         },
         [](int) { return false; }},
        {"IV = (SELECT KV FROM UU WHERE KV = 6)",
         [](Request& r) {
             r.Name("IV");
             SubKV(r, DBTK_EQ, 6);
             r.Tok(DBTK_EQ);
         },
         [](int i) { return i == 6; }},
        {"IV < (SELECT KV FROM UU)",
         [](Request& r) {
             r.Name("IV");
             SubKV(r);
             // The comparison holds if one value of the subselect satisfies it, so the largest KV
             // decides: 8, which gives rows 0 to 7.
             r.Tok(DBTK_LT);
         },
         [](int i) { return i < 8; }},
        {"NOT IV IN (1, 2)", [](Request& r) { r.Name("IV").Int(1).Int(2).Int(2).Tok(DBTK_IN).Tok(DBTK_NOT); },
         [](int i) { return i != 1 && i != 2; }},
        {"1 = 1", [](Request& r) { r.Int(1).Int(1).Tok(DBTK_EQ); }, [](int) { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply r = SelectWhere(c.where);
        // ASSERT, because an error reply carries no rows to compare; its message is shown instead.
        ASSERT_EQ(r.status, DBRS_Rows) << r.message;
        EXPECT_EQ(Values(r), Want(c.model));
    }
}

// An error found while the expression is read must reach the client as the reply to the whole
// SELECT, with its text unchanged.
TEST_F(Predicates, SelectWherePredicateErrorsEndToEnd) {
    struct Case {
        WhereBuilder where;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[](Request& r) { r.Name("SV").Int(40000).Tok(DBTK_EQ); },
         "(WHERE) illegal SMALLINT-value '40000' for attribute 'SV'"},
        {[](Request& r) { r.Name("IV").Float(2.5).Tok(DBTK_EQ); },
         "(WHERE) illegal value for attribute 'IV'"},
        {[](Request& r) { r.Name("CV").Str("abcdef").Tok(DBTK_EQ); },
         "(WHERE) string 'abcdef' (size 6) too long for attribute 'CV' (size 5)"},
        {[](Request& r) { r.Name("IV").Name("SV").Tok(DBTK_LIKE); },
         "(WHERE) LIKE-operator requires string operand"},
        {[](Request& r) { r.Name("IV").Int(1).Str("x").Tok(DBTK_BETWEEN); },
         "(WHERE) incompatible operands for BETWEEN-operator"},
        {[](Request& r) {
             // The subselect names two columns, KV and NV. The column check has to catch this on a
             // real result, not just on one made by hand.
             r.Name("IV")
                 .Tok(DBTK_Select)
                 .Name("KV")
                 .Name("NV")
                 .Tok(DBTK_From)
                 .Name("UU")
                 .Int(1)
                 .Tok(DBTK_IN);
         },
         "(WHERE) IN-subselect returns more than one column"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Reply r = SelectWhere(c.where);
        // Both the status and the text are checked with EXPECT, so one wrong case does not hide
        // the cases after it.
        EXPECT_EQ(r.status, DBRS_Error);
        EXPECT_EQ(r.message, c.message);
    }
}
