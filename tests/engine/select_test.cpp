// SELECT driven through process_sql: select lists, *, qualified names,
// DISTINCT, COUNT/MIN/MAX on both paths (direct and evaluated), the fast
// count, join enumeration order, ORDER BY, the row and memory cuts, reading
// timestamps across connections, the reply layout for every type, and every
// error text of the reader and the execution.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/engine_fixture.h"
#include "engine/support/requests.h"
#include "engine/support/values.h"
#include "engine/testhooks.h"

using namespace tarvel_test;

namespace {

// Builds SELECT requests token by token, sends them over a connection of a test engine and
// compares status, column names and rows with fixed expectations or with a plain model of the
// rules. The Select fixture supplies database DB1 on connection 1 and helpers that create tables
// and insert rows between Begin and End; SelectEval adds table TW and a WHERE clause in postfix
// form. Rows are enumerated newest first, so expectations usually run against the order of
// insertion. A few tests call the parser, the counting and the comparison directly, and some
// change process-wide limits, which they set back before later requests rely on them.
Request Sel() { return Request(DBCMD_Select); }

// The helpers use ASSERT inside void functions. A failure there ends only the helper: the test
// records it and goes on with its next statement, so the first failure printed is the one to look
// at.
struct Select : EngineTest {
    void SetUp() override {
        // The base set-up must come first, since CreateDatabase already sends through the engine.
        // Creating DB1 also leaves it selected on connection 1, which is why the helpers send
        // there without connecting.
        EngineTest::SetUp();
        ASSERT_TRUE(CreateDatabase(1, "DB1").ok());
    }
    void Table(const std::string& name, const std::vector<AttrDef>& attrs) {
        Reply r = Send(1, ReqCreateTable(name, attrs));
        ASSERT_TRUE(r.ok()) << r.message;
    }
    void Begin(int conn = 1) { ASSERT_TRUE(Send(conn, ReqBare(DBCMD_Begin)).ok()); }
    void End(int conn = 1) { ASSERT_TRUE(Send(conn, ReqBare(DBCMD_End)).ok()); }
    // One INSERT of an INTEGER and a text into (II, CC) of the table.
    void Row(const std::string& table, int32_t i, const std::string& c, int conn = 1) {
        // Both columns are named in the request, so the helper works for a table that has II and
        // CC whatever their positions.
        Reply r = Send(
            conn,
            Request(DBCMD_Insert).Name(table).Name("II").Name("CC").Tok(DBTK_VALUES).Int(i).Str(c).End());
        ASSERT_TRUE(r.ok()) << r.message;
    }
    // A committed table (II INTEGER, CC CHARACTER(8)) with the rows given, the
    // first inserted first (so it comes last in enumeration order).
    void Filled(const std::string& table, const std::vector<std::pair<int, std::string>>& rows) {
        Table(table, {{"II", DBTK_INTEGER}, {"CC", DBTK_CHARACTER, 8}});
        // All rows go into one transaction, opened after the table exists. Enumeration order
        // within it is still newest first: rows 1, 2 given here come back as 2, 1.
        Begin();
        for (auto& [i, c] : rows) Row(table, i, c);
        End();
    }
    // Sets the row limit for later requests on connection 1. The reply is handed back unchecked,
    // so the caller must assert it. The tests below use a positive limit, -1 for no cut, and 0,
    // which cuts only when the first combination makes no row.
    Reply Max(int32_t n) { return Send(1, Request(DBCMD_Max).Int(n).End()); }
    // All rows as "cell|cell|..." lines in reply order; the blanks that pad
    // CHARACTER values stored by INSERT are left out.
    static std::vector<std::string> Lines(const Reply& r) {
        std::vector<std::string> out;
        for (size_t i = 0; i < r.rows.size(); i++) {
            std::string line;
            for (size_t c = 0; c < r.columns.size(); c++) {
                std::string cell = r.Text(i, c);
                // A cell of blanks alone has no last non-blank: find_last_not_of gives npos, npos
                // + 1 wraps to 0, and the whole cell is erased. Other types keep their text as it
                // is, blanks included.
                if (r.columns[c].type == DBTK_CHARACTER) cell.erase(cell.find_last_not_of(' ') + 1);
                line += (c ? "|" : "") + cell;
            }
            out.push_back(line);
        }
        return out;
    }
    static std::vector<std::string> Names(const Reply& r) {
        std::vector<std::string> out;
        for (auto& c : r.columns) out.push_back(c.name);
        return out;
    }
};

using Lines_t = std::vector<std::string>;

// ---- select lists ---------------------------------------------------------------------

TEST_F(Select, SelectListFormsGiveTheirColumnsAndValues) {
    Filled("TA", {{1, "a1"}, {2, "a2"}});
    Filled("TB", {{10, "b1"}});
    struct Case {
        std::string what;
        Request req;
        std::vector<std::string> names;
        Lines_t lines;
    };
    // Expected names follow the way a column was asked for: a table with identifier X gives X.II,
    // one without gives II. In the self join both positions read the same two rows, and P varies
    // fastest, so the pairs run 2|2, 1|2, 2|1, 1|1. MIN over X.* gives plain columns and one line
    // per row, not an aggregate.
    std::vector<Case> cases = {
        {"*", Sel().Tok(DBTK_Star).Tok(DBTK_From).Name("TA").End(), {"II", "CC"}, {"2|a2", "1|a1"}},
        {"attr list",
         Sel().Name("CC").Name("II").Tok(DBTK_From).Name("TA").End(),
         {"CC", "II"},
         {"a2|2", "a1|1"}},
        {"t.* with identifier",
         Sel().Str("X").Tok(DBTK_Star).Tok(DBTK_From).Name("TA").Str("X").End(),
         {"X.II", "X.CC"},
         {"2|a2", "1|a1"}},
        {"qualified attr",
         Sel().Str("Y").Name("CC").Name("II").Tok(DBTK_From).Name("TA").Str("X").Name("TB").Str("Y").End(),
         {"Y.CC", "X.II"},
         {"b1|2", "b1|1"}},
        {"* over two tables, one with identifier",
         Sel().Tok(DBTK_Star).Tok(DBTK_From).Name("TB").Name("TA").Str("X").End(),
         {"II", "CC", "X.II", "X.CC"},
         {"10|b1|2|a2", "10|b1|1|a1"}},
        {"unqualified name resolves to first table having it",
         Sel().Name("CC").Tok(DBTK_From).Name("TB").Name("TA").End(),
         {
             "CC",
         },
         {"b1", "b1"}},
        {"COUNT MIN MAX",
         Sel()
             .Tok(DBTK_COUNT)
             .Tok(DBTK_MIN)
             .Name("II")
             .Tok(DBTK_MAX)
             .Str("X")
             .Name("CC")
             .Tok(DBTK_From)
             .Name("TA")
             .Str("X")
             .End(),
         {"COUNT(*)", "MIN(X.II)", "MAX(X.CC)"},
         {"2|1|a2"}},
        {"MIN of t.* reads as t.*",
         Sel().Tok(DBTK_MIN).Str("X").Tok(DBTK_Star).Tok(DBTK_From).Name("TA").Str("X").End(),
         {"X.II", "X.CC"},
         {"2|a2", "1|a1"}},
        {"self join gives two positions",
         Sel()
             .Str("P")
             .Name("II")
             .Str("Q")
             .Name("II")
             .Tok(DBTK_From)
             .Name("TA")
             .Str("P")
             .Name("TA")
             .Str("Q")
             .End(),
         {"P.II", "Q.II"},
         {"2|2", "1|2", "2|1", "1|1"}},
    };
    for (auto& c : cases) {
        Reply r = Send(1, c.req);
        // The status is asserted before names and lines are compared, so a refused request stops
        // the test with its message and not with a list of empty differences.
        ASSERT_EQ(r.status, DBRS_Rows) << c.what << ": " << r.message;
        EXPECT_EQ(Names(r), c.names) << c.what;
        EXPECT_EQ(Lines(r), c.lines) << c.what;
    }
}

TEST_F(Select, ParseSelectBuildsTheModel) {
    Filled("TA", {{1, "a"}});  // II, CC
    // TB has its own II at position 1, after XX. The second case can then tell a name resolved in
    // TB from one resolved in TA, where II is at position 0.
    Table("TB", {{"XX", DBTK_INTEGER}, {"II", DBTK_INTEGER}});
    DATABASE* db = Db();
    int32_t ta = IDXARRAY_FindIndex(&db->tables, "TA"), tb = IDXARRAY_FindIndex(&db->tables, "TB");
    struct Case {
        Request req;
        int distinct;
        std::vector<int32_t> tables;
        std::vector<std::string> idents;
        std::vector<int32_t> attribs, itables, funcs;
        char token;
    };
    // itables holds positions in the FROM list, not catalogue indexes, and attribs holds positions
    // within that table; -1 stands for none. With FROM TB, TA the name II gives attribute 1 of
    // position 0. A bare * has no table position, while P.* has position 0 and attribute -1. The
    // codes 'C', 'I' and 'J' mark COUNT, MIN and MAX, and MAX over Q.* keeps its code in the model
    // even though such an item is answered as plain columns.
    std::vector<Case> cases = {
        {Sel().Tok(DBTK_DISTINCT).Tok(DBTK_Star).Tok(DBTK_From).Name("TA").End(),
         1,
         {ta},
         {""},
         {-1},
         {-1},
         {-1},
         DBTK_End},
        {Sel().Name("II").Name("XX").Tok(DBTK_From).Name("TB").Name("TA").Tok(DBTK_Where),
         0,
         {tb, ta},
         {"", ""},
         {1, 0},
         {0, 0},
         {-1, -1},
         DBTK_Where},
        {Sel()
             .Tok(DBTK_COUNT)
             .Tok(DBTK_MIN)
             .Str("Q")
             .Name("CC")
             .Tok(DBTK_MAX)
             .Str("Q")
             .Tok(DBTK_Star)
             .Str("P")
             .Tok(DBTK_Star)
             .Tok(DBTK_From)
             .Name("TB")
             .Str("P")
             .Name("TA")
             .Str("Q")
             .Tok(DBTK_OrderBy),
         0,
         {tb, ta},
         {"P", "Q"},
         {-1, 1, -1, -1},
         {-1, 1, 1, 0},
         {'C', 'I', 'J', -1},
         DBTK_OrderBy},
        {Sel().Name("CC").Tok(DBTK_From).Name("TA").Name("TA").Int(1),
         0,
         {ta, ta},
         {"", ""},
         {1},
         {0},
         {-1},
         DBTK_IntValue},
    };
    for (size_t n = 0; n < cases.size(); n++) {
        const std::string& q = cases[n].req.bytes();
        SELECTMODEL m;
        SELECTMODEL_Init(&m);
        char tok = 0;
        // A positive result means the list was read, and tok then holds the token that ended the
        // FROM list: WHERE, ORDER BY, the end token, or the integer that closes a subselect. Each
        // case checks it, because what follows the list is chosen by that token.
        int off = Parse_Select(1, 1, &tok, q.data(), static_cast<int>(q.size()), 1, &db->tables, &m);
        ASSERT_GT(off, 0) << n;
        EXPECT_EQ(tok, cases[n].token) << n;
        EXPECT_EQ(m.distinct, cases[n].distinct) << n;
        auto ints = [](const INTLIST& l) { return std::vector<int32_t>(l.items, l.items + l.count); };
        EXPECT_EQ(ints(m.tables), cases[n].tables) << n;
        EXPECT_EQ(ints(m.attribs), cases[n].attribs) << n;
        EXPECT_EQ(ints(m.itables), cases[n].itables) << n;
        EXPECT_EQ(ints(m.funcs), cases[n].funcs) << n;
        std::vector<std::string> idents;
        for (int32_t i = 0; i < m.idents.count; i++) {
            const char* id = NAMELIST_Get(&m.idents, i);
            // A table without identifier may be given back as null or as empty text; both are
            // taken as none, so the expectation is "" for either.
            idents.push_back(id ? id : "");
        }
        EXPECT_EQ(idents, cases[n].idents) << n;
        SELECTMODEL_Free(&m);
    }
}

TEST_F(Select, JoinEnumerationVariesTheFirstTableFastestNewestFirst) {
    Filled("TA", {{2, "a2"}, {1, "a1"}});  // a1 is newer
    Filled("TB", {{2, "b2"}, {1, "b1"}});
    Reply r = Send(1, Sel().Tok(DBTK_Star).Tok(DBTK_From).Name("TA").Str("A").Name("TB").Str("B").End());
    ASSERT_EQ(r.status, DBRS_Rows) << r.message;
    // Newest first, each table runs 1, 2. TB stays on its row 1 while TA goes through both of its
    // rows, then TB moves to 2: the FROM list works like nested loops with the first table
    // innermost.
    EXPECT_EQ(Lines(r), (Lines_t{"1|a1|1|b1", "2|a2|1|b1", "1|a1|2|b2", "2|a2|2|b2"}));
}

TEST_F(Select, ReplyCarriesEveryTypeInItsLayout) {
    Table("TT", {{"CC", DBTK_CHARACTER, 5},
                 {"SS", DBTK_SMALLINT},
                 {"II", DBTK_INTEGER},
                 {"FF", DBTK_FLOAT},
                 {"DD", DBTK_DATE},
                 {"TI", DBTK_TIME},
                 {"TS", DBTK_TIMESTAMP},
                 {"BB", DBTK_BINARY, 4}});
    // The TIMESTAMP value is put together in place: the date in its first 4 bytes, the time from
    // byte 4, the microseconds by their own setter. It is zeroed beforehand because the cell is
    // compared over all 12 bytes, so each of them needs a known value.
    char date[4], time[3], dati[12] = {};
    DBDATE_Set(date, 2024, 2, 29);
    DBTIME_Set(time, 23, 59, 58);
    DBDATE_Set(dati, 1999, 12, 31);
    DBTIME_Set(dati + 4, 1, 2, 3);
    DBDATI_SetMicro(dati, 456789);
    // A BINARY value carries its own 2-byte length before its bytes, here 3. The bytes include a
    // zero, so a layout that stopped at a NUL would lose the last one.
    std::string bin = I16(3) + std::string("\x01\x00\xff", 3);
    Begin();
    // This insert names no columns, so the values must stand in the order in which TT declares
    // them. The text is given with a length of 4 so that its NUL is part of the value.
    Reply ins = Send(1, Request(DBCMD_StdInsert)
                            .Name("TT")
                            .Data(DBTK_CHARACTER, std::string("abc", 4))
                            .Data(DBTK_SMALLINT, I16(-7))
                            .Data(DBTK_INTEGER, I32(123456))
                            .Data(DBTK_FLOAT, F64(2.5))
                            .Data(DBTK_DATE, std::string(date, 4))
                            .Data(DBTK_TIME, std::string(time, 3))
                            .Data(DBTK_TIMESTAMP, std::string(dati, 12))
                            .Data(DBTK_BINARY, bin));
    ASSERT_TRUE(ins.ok()) << ins.message;
    End();
    Reply r = Send(1, Sel().Tok(DBTK_Star).Tok(DBTK_From).Name("TT").End());
    ASSERT_EQ(r.status, DBRS_Rows) << r.message;
    ASSERT_TRUE(r.decoded);
    struct Col {
        const char* name;
        char type;
        int32_t size;
        std::string cell;
    };
    // Sizes are the stored widths, not the declared ones: CHARACTER(5) takes 6 with its NUL and
    // BINARY(4) takes 6 with its length field. The text cell is 5 characters long although 3 were
    // sent.
    std::vector<Col> want = {
        {"CC", DBTK_CHARACTER, 6, "abc  "},  // stored blank-padded
        {"SS", DBTK_SMALLINT, 2, I16(-7)},
        {"II", DBTK_INTEGER, 4, I32(123456)},
        {"FF", DBTK_FLOAT, 8, F64(2.5)},
        {"DD", DBTK_DATE, 4, std::string(date, 4)},
        {"TI", DBTK_TIME, 3, std::string(time, 3)},
        {"TS", DBTK_TIMESTAMP, 12, std::string(dati, 12)},
        {"BB", DBTK_BINARY, 6, bin},
    };
    // Both counts are asserted before the loop, which indexes columns and the first row without
    // further checks.
    ASSERT_EQ(r.columns.size(), want.size());
    ASSERT_EQ(r.rows.size(), 1u);
    for (size_t c = 0; c < want.size(); c++) {
        EXPECT_EQ(r.columns[c].name, want[c].name);
        EXPECT_EQ(r.columns[c].type, want[c].type) << want[c].name;
        EXPECT_EQ(r.columns[c].size, want[c].size) << want[c].name;
        EXPECT_EQ(r.rows[0][c], want[c].cell) << want[c].name;
    }
    // The BINARY cell's length field covers the value's own length field.
    std::string tail = I16(5) + bin;
    // BB is the last column of the only row, so its cell closes the reply and can be compared from
    // the end. The outer length is 5: 2 bytes of inner length and 3 of value.
    EXPECT_EQ(r.raw.substr(r.raw.size() - tail.size()), tail);
}

// ---- DISTINCT ---------------------------------------------------------------------

TEST_F(Select, DistinctKeepsTheLastOfEqualRowsInOrder) {
    // Enumeration order r1 (x), r2 (y), r3 (x): r1 equals r3.
    Filled("TA", {{1, "x"}, {2, "y"}, {1, "x"}});
    Reply r = Send(1, Sel().Tok(DBTK_DISTINCT).Name("CC").Name("II").Tok(DBTK_From).Name("TA").End());
    ASSERT_EQ(r.status, DBRS_Rows) << r.message;
    // Keeping the first of the equal rows would give x|1 before y|2. The order here shows that a
    // row is dropped when an equal one follows it.
    EXPECT_EQ(Lines(r), (Lines_t{"y|2", "x|1"}));
    // Trailing blanks do not count for equality.
    Begin();
    Row("TA", 2, "y  ");
    End();
    r = Send(1, Sel().Tok(DBTK_DISTINCT).Name("CC").Tok(DBTK_From).Name("TA").End());
    EXPECT_EQ(r.rows.size(), 2u);
    r = Send(
        1,
        Sel().Tok(DBTK_DISTINCT).Tok(DBTK_Star).Tok(DBTK_From).Name("TA").Str("A").Name("TA").Str("B").End());
    // The table now holds four rows, so the self join has 16 combinations. Each side has two
    // distinct values, 1 with x and 2 with y, which leaves 2 x 2 rows.
    EXPECT_EQ(r.rows.size(), 4u);  // pairs of (x|y) x (x|y)
}

// ---- aggregates -------------------------------------------------------------------

TEST_F(Select, AggregatesOverEmptyAndFilledTables) {
    Table("TE", {{"II", DBTK_INTEGER}, {"CC", DBTK_CHARACTER, 8}});
    Reply r = Send(1, Sel().Tok(DBTK_COUNT).Tok(DBTK_From).Name("TE").End());
    ASSERT_EQ(r.status, DBRS_Rows) << r.message;
    EXPECT_EQ(Lines(r), (Lines_t{"0"}));
    r = Send(1, Sel().Tok(DBTK_COUNT).Tok(DBTK_MIN).Name("II").Tok(DBTK_From).Name("TE").End());
    ASSERT_EQ(r.status, DBRS_Rows);
    // COUNT(*) alone answers an empty table with one row holding 0, but adding MIN leaves no row
    // at all. A caller that reads a count beside another aggregate must be ready for an empty
    // result.
    EXPECT_EQ(r.rows.size(), 0u);
    // COUNT(*) alone over a join with an empty table: one row with 0.
    Filled("TA", {{3, "B"}, {1, "A"}, {2, "C"}});
    r = Send(1, Sel().Tok(DBTK_COUNT).Tok(DBTK_From).Name("TA").Name("TE").End());
    EXPECT_EQ(Lines(r), (Lines_t{"0"}));
    r = Send(1, Sel()
                    .Tok(DBTK_COUNT)
                    .Tok(DBTK_MIN)
                    .Name("II")
                    .Tok(DBTK_MAX)
                    .Name("II")
                    .Tok(DBTK_MIN)
                    .Name("CC")
                    .Tok(DBTK_MAX)
                    .Name("CC")
                    .Tok(DBTK_From)
                    .Name("TA")
                    .End());
    // The rows were inserted as 3, 1, 2 with B, A, C, so neither smallest nor largest values sit
    // at an end of the enumeration for II, and a result taken from the first or last row would
    // show.
    EXPECT_EQ(Lines(r), (Lines_t{"3|1|3|A|C"}));
    // COUNT(*) over a join is the product of the table sizes.
    r = Send(1, Sel().Tok(DBTK_COUNT).Tok(DBTK_From).Name("TA").Str("A").Name("TA").Str("B").End());
    EXPECT_EQ(Lines(r), (Lines_t{"9"}));
    // A plain item beside COUNT(*): each row carries the total.
    r = Send(1, Sel().Name("II").Tok(DBTK_COUNT).Tok(DBTK_From).Name("TA").End());
    // A plain column turns the answer from one row into one row per table row, newest first: 2, 1,
    // 3. The count is the full 3 in the first line too, so it cannot be a running number.
    EXPECT_EQ(Lines(r), (Lines_t{"2|3", "1|3", "3|3"}));
}

TEST_F(Select, DirectMinMaxUseUnsignedBytes) {
    Table("TS", {{"CC", DBTK_CHARACTER, 4}});
    Begin();
    // The duplicate "ab" must not disturb the minimum. Each value is sent with its NUL, hence the
    // length plus one.
    for (const char* v : {"ab", "\xe9", "z", "ab"})
        ASSERT_TRUE(
            Send(1, Request(DBCMD_StdInsert).Name("TS").Data(DBTK_CHARACTER, std::string(v, strlen(v) + 1)))
                .ok());
    End();
    Reply r =
        Send(1, Sel().Tok(DBTK_MIN).Name("CC").Tok(DBTK_MAX).Name("CC").Tok(DBTK_From).Name("TS").End());
    ASSERT_EQ(r.status, DBRS_Rows) << r.message;
    // 0xE9 is above 'z' as an unsigned byte (as a signed char it would be below).
    EXPECT_EQ(Lines(r), (Lines_t{"ab|\xe9"}));
}

TEST_F(Select, FastCountUsesTheIndexOrAScan) {
    Filled("TA", {{1, "a"}, {2, "b"}, {3, "c"}});
    Reply r = Send(1, Sel().Tok(DBTK_COUNT).Tok(DBTK_From).Name("TA").End());
    EXPECT_EQ(Lines(r), (Lines_t{"3"}));
    // The same count is asked without and with an index on TA, and the answer must not depend on
    // it. The direct calls below run with the index in place.
    ASSERT_TRUE(Send(1, ReqCreateIndex("IX", "TA", {"CC"})).ok());
    r = Send(1, Sel().Tok(DBTK_COUNT).Tok(DBTK_From).Name("TA").End());
    EXPECT_EQ(Lines(r), (Lines_t{"3"}));
    DATABASE* db = Db();
    INTLIST tl;
    INTLIST_Init(&tl);
    INTLIST_Add(&tl, IDXARRAY_FindIndex(&db->tables, "TA"));
    INTLIST cand;
    INTLIST_Init(&cand);
    // One table in the list needs one entry to start from. Counting leaves that single entry
    // alone, while filling replaces it with one id per row, so the count goes from 1 to 3.
    Start_CandidateLists(&cand, 1);
    EXPECT_EQ(Count_TableRows(&tl, 0, &db->tables, db->timestamp + 1, &cand), 3);
    EXPECT_EQ(cand.count, 1);  // not expanded
    EXPECT_EQ(Fill_TableIdxs(&tl, 0, &db->tables, db->timestamp + 1, &cand), 3);
    ASSERT_EQ(cand.count, 3);
    // Newest row first.
    TABLE* t = FindTable(db, "TA");
    ATTRIB* ii = FindAttrib(t, "II");
    int32_t v;
    // The value is copied out, since a column's offset in the row promises no alignment for
    // reading it through an int32_t pointer.
    memcpy(&v, STORE_Data(&t->store, cand.items[0]) + ii->offset, 4);
    EXPECT_EQ(v, 3);
    INTLIST_Free(&tl);
    INTLIST_Free(&cand);
}

TEST_F(Select, CmpAttribOrdersEveryType) {
    Table("TT",
          {{"CC", DBTK_CHARACTER, 4}, {"FF", DBTK_FLOAT}, {"BB", DBTK_BINARY, 4}, {"II", DBTK_INTEGER}});
    TABLE* t = FindTable(Db(), "TT");
    // Two rows are made in the store directly, without INSERT, so that the compared bytes are
    // exactly those written here. They are kept as ids and their address is asked for again at
    // each write and each comparison.
    int32_t a = STORE_IdOf(&t->store, STORE_NewRow(&t->store, 1));
    int32_t b = STORE_IdOf(&t->store, STORE_NewRow(&t->store, 1));
    ATTRIB* cc = FindAttrib(t, "CC");
    ATTRIB* ff = FindAttrib(t, "FF");
    ATTRIB* bb = FindAttrib(t, "BB");
    ATTRIB* ii = FindAttrib(t, "II");
    auto set = [&](int32_t id, const ATTRIB* at, const std::string& bytes) {
        // Only the bytes given are overwritten; the rest of the column keeps what was there. The
        // texts therefore bring their own NUL and the BINARY values their own length field.
        memcpy(STORE_Data(&t->store, id) + at->offset, bytes.data(), bytes.size());
    };
    auto cmp = [&](const ATTRIB* at) {
        return CmpAttrib(at, STORE_Data(&t->store, a), STORE_Data(&t->store, b));
    };
    set(a, cc, std::string("a \0", 3));
    set(b, cc, std::string("a\0\0", 3));
    // A trailing blank does count at this level: "a " is above "a", because a blank is above the
    // NUL. DISTINCT treats y and y with blanks as equal since INSERT pads both to the column's
    // width before they meet.
    EXPECT_EQ(cmp(cc), 1);
    set(b, cc, std::string("\xe9\0", 2));
    EXPECT_EQ(cmp(cc), -1);
    set(a, ff, F64(1.0));
    set(b, ff, F64(1.0 + 1e-15));
    EXPECT_EQ(cmp(ff), 0);  // within the tolerance
    set(a, bb, I16(1) + "\xff");
    set(b, bb, I16(2) + std::string("\x00\x00", 2));
    // Length decides before content: one byte FF is below two bytes 00, although FF is the larger
    // byte.
    EXPECT_EQ(cmp(bb), -1);  // shorter first
    set(a, ii, I32(-5));
    set(b, ii, I32(7));
    // The signs make the case: compared as unsigned numbers or as raw bytes, -5 would come out
    // above 7.
    EXPECT_EQ(cmp(ii), -1);
}

// ---- evaluating path ---------------------------------------------------------------

struct SelectEval : Select {
    void SetUp() override {
        Select::SetUp();
        Table("TW", {{"AA", DBTK_INTEGER}, {"BB", DBTK_INTEGER}, {"CC", DBTK_CHARACTER, 8}});
    }
    void W(int32_t a, int32_t b, const std::string& c) {
        Reply r = Send(1, Request(DBCMD_Insert)
                              .Name("TW")
                              .Name("AA")
                              .Name("BB")
                              .Name("CC")
                              .Tok(DBTK_VALUES)
                              .Int(a)
                              .Int(b)
                              .Str(c)
                              .End());
        ASSERT_TRUE(r.ok()) << r.message;
    }
    // ... WHERE AA < BB
    static Request& ALtB(Request& r) {
        // Operands come before their operator, and a WHERE token stands on both sides of the
        // expression. The tokens are appended to the request passed in and the same object is
        // returned, so a request can be completed this way once; the tests assign q afresh before
        // each use.
        return r.Tok(DBTK_From)
            .Name("TW")
            .Tok(DBTK_Where)
            .Name("AA")
            .Name("BB")
            .Tok(DBTK_LT)
            .Tok(DBTK_Where)
            .End();
    }
};

TEST_F(SelectEval, AggregatesPerMatchingRow) {
    Begin();
    W(5, 1, "no");
    End();
    Request q = Sel().Tok(DBTK_COUNT);
    Reply r = Send(1, ALtB(q));
    ASSERT_EQ(r.status, DBRS_Rows) << r.message;
    // The same list without WHERE gives one row with 0 for an empty table. Here the aggregates are
    // built up from matching rows, so with none there is nothing to send.
    EXPECT_EQ(r.rows.size(), 0u);  // no match: no row, also for COUNT(*) alone
    Begin();
    W(1, 2, "B");
    W(1, 3, "A");
    W(1, 4, "C");
    End();
    q = Sel().Tok(DBTK_COUNT).Tok(DBTK_MIN).Name("CC").Tok(DBTK_MAX).Name("CC").Tok(DBTK_MAX).Name("BB");
    r = Send(1, ALtB(q));
    // The row (5, 1, "no") does not match and must leave no trace: counted in, it would make the
    // count 4 and the largest text "no".
    EXPECT_EQ(Lines(r), (Lines_t{"3|A|C|4"}));
    q = Sel().Name("CC").Tok(DBTK_COUNT);
    r = Send(1, ALtB(q));
    EXPECT_EQ(Lines(r), (Lines_t{"C|3", "A|3", "B|3"}));
}

TEST_F(SelectEval, EleventhAggregateFailsOnlyWhenEvaluating) {
    Begin();
    W(1, 2, "x");
    End();
    Request q = Sel();
    for (int i = 0; i < 11; i++) q.Tok(DBTK_COUNT);
    // Copied before ALtB adds the WHERE clause to q, so that the same eleven items can be sent
    // again without it.
    Request direct = q;
    Reply r = Send(1, ALtB(q));
    EXPECT_TRUE(r.error());
    EXPECT_EQ(r.message, "(SELECT) Too many functions");
    r = Send(1, direct.Tok(DBTK_From).Name("TW").End());
    ASSERT_EQ(r.status, DBRS_Rows) << r.message;
    EXPECT_EQ(r.columns.size(), 11u);
    // Ten aggregates is the most the evaluated path takes. The last check goes up to that number,
    // the first one exceeds it by one, and the direct path takes eleven without complaint.
    Request ten = Sel();
    for (int i = 0; i < 10; i++) ten.Tok(DBTK_COUNT);
    r = Send(1, ALtB(ten));
    ASSERT_EQ(r.status, DBRS_Rows) << r.message;
    EXPECT_EQ(Lines(r).at(0), "1|1|1|1|1|1|1|1|1|1");
}

TEST_F(SelectEval, WhereErrors) {
    Table("TD", {{"XX", DBTK_CHARACTER, 10}, {"DD", DBTK_DATE}});
    Begin();
    W(1, 2, "x");
    char date[4];
    DBDATE_Set(date, 1999, 12, 31);
    ASSERT_TRUE(Send(1, Request(DBCMD_StdInsert)
                            .Name("TD")
                            .Data(DBTK_CHARACTER, std::string("hello", 6))
                            .Data(DBTK_DATE, std::string(date, 4)))
                    .ok());
    End();
    // The expression is one INTEGER column with no comparison, so what remains at its end is no
    // truth value, and the refusal is reported under (WHERE). The next request has a proper
    // comparison, but of the text "hello" with a DATE, and that failure is reported under
    // (SELECT).
    Reply r = Send(
        1, Sel().Tok(DBTK_Star).Tok(DBTK_From).Name("TW").Tok(DBTK_Where).Name("AA").Tok(DBTK_Where).End());
    EXPECT_EQ(r.message, "(WHERE) Illegal expression result");
    r = Send(1, Sel()
                    .Tok(DBTK_Star)
                    .Tok(DBTK_From)
                    .Name("TD")
                    .Tok(DBTK_Where)
                    .Name("XX")
                    .Name("DD")
                    .Tok(DBTK_EQ)
                    .Tok(DBTK_Where)
                    .End());
    EXPECT_EQ(r.message, "(SELECT) Error in evaluation of WHERE-expression");
}

// ---- ORDER BY ------------------------------------------------------------------------

TEST_F(Select, OrderByExchangeSortIsNotStable) {
    Filled("TA", {{1, "c"}, {2, "b"}, {2, "a"}});  // enumeration: a(2), b(2), c(1)
    Reply r = Send(1, Sel()
                          .Name("II")
                          .Name("CC")
                          .Tok(DBTK_From)
                          .Name("TA")
                          .Tok(DBTK_OrderBy)
                          .Name("II")
                          .Tok(DBTK_OrderBy)
                          .End());
    ASSERT_EQ(r.status, DBRS_Rows) << r.message;
    // The sort compares the first place with each later one and swaps when the later is smaller.
    // From a(2), b(2), c(1) the swap of a and c gives c, b, a, and the tie between b and a is then
    // left alone. A stable sort would give 1|c, 2|a, 2|b, so replacing the algorithm changes
    // replies.
    EXPECT_EQ(Lines(r), (Lines_t{"1|c", "2|b", "2|a"}));
}

TEST_F(Select, OrderByKeysDirectionsAndQualifiers) {
    Filled("TA", {{2, "b"}, {1, "d"}, {3, "a"}, {1, "c"}});
    struct Case {
        std::string what;
        Request req;
        Lines_t lines;
    };
    // Ascending is the default, and DESC belongs to the key just before it, so "II, CC DESC" gives
    // 1|d, 1|c, 2|b, 3|a. A qualified key is a dot followed by two names, and it finds a column
    // listed plainly as well as one listed with the identifier. The clause may be closed by ORDER
    // BY, by the end token or simply by the end of the request.
    std::vector<Case> cases = {
        {"asc",
         Sel().Name("CC").Tok(DBTK_From).Name("TA").Tok(DBTK_OrderBy).Name("CC").Tok(DBTK_OrderBy).End(),
         {"a", "b", "c", "d"}},
        {"desc",
         Sel()
             .Name("CC")
             .Tok(DBTK_From)
             .Name("TA")
             .Tok(DBTK_OrderBy)
             .Name("CC")
             .Tok(DBTK_DESC)
             .Tok(DBTK_OrderBy)
             .End(),
         {"d", "c", "b", "a"}},
        {"two keys",
         Sel()
             .Name("II")
             .Name("CC")
             .Tok(DBTK_From)
             .Name("TA")
             .Tok(DBTK_OrderBy)
             .Name("II")
             .Name("CC")
             .Tok(DBTK_DESC)
             .Tok(DBTK_OrderBy)
             .End(),
         {"1|d", "1|c", "2|b", "3|a"}},
        {"qualified key over a plain column",
         Sel()
             .Name("CC")
             .Tok(DBTK_From)
             .Name("TA")
             .Tok(DBTK_OrderBy)
             .Tok(DBTK_Dot)
             .Name("TA")
             .Name("CC")
             .Tok(DBTK_OrderBy)
             .End(),
         {"a", "b", "c", "d"}},
        {"qualified key over a qualified column",
         Sel()
             .Str("X")
             .Name("CC")
             .Tok(DBTK_From)
             .Name("TA")
             .Str("X")
             .Tok(DBTK_OrderBy)
             .Tok(DBTK_Dot)
             .Name("X")
             .Name("CC")
             .Tok(DBTK_DESC)
             .Tok(DBTK_End),
         {"d", "c", "b", "a"}},
        {"order by with no closing token",
         Sel().Name("II").Tok(DBTK_From).Name("TA").Tok(DBTK_OrderBy).Name("II").Tok(DBTK_DESC),
         {"3", "2", "1", "1"}},
    };
    for (auto& c : cases) {
        Reply r = Send(1, c.req);
        ASSERT_EQ(r.status, DBRS_Rows) << c.what << ": " << r.message;
        EXPECT_EQ(Lines(r), c.lines) << c.what;
    }
}

TEST_F(Select, OrderByFloatKeysAndDistinctTogether) {
    Table("TF", {{"FF", DBTK_FLOAT}, {"CC", DBTK_CHARACTER, 4}});
    Begin();
    for (auto [f, c] :
         std::vector<std::pair<double, const char*>>{{2.5, "x"}, {-1.0, "y"}, {2.5, "x"}, {0.0, "z"}})
        ASSERT_TRUE(
            Send(
                1,
                Request(DBCMD_Insert).Name("TF").Name("FF").Name("CC").Tok(DBTK_VALUES).Float(f).Str(c).End())
                .ok());
    End();
    Reply r = Send(1, Sel()
                          .Tok(DBTK_DISTINCT)
                          .Name("CC")
                          .Name("FF")
                          .Tok(DBTK_From)
                          .Name("TF")
                          .Tok(DBTK_OrderBy)
                          .Name("FF")
                          .Tok(DBTK_DESC)
                          .Tok(DBTK_OrderBy)
                          .End());
    ASSERT_EQ(r.status, DBRS_Rows) << r.message;
    // Only the text before the first bar is compared, which keeps the test free of how a FLOAT is
    // written as text. Enumeration is z, x, y, x; DISTINCT drops the first x, and descending FF
    // then gives x (2.5), z (0.0), y (-1.0).
    std::vector<std::string> cc;
    for (auto& line : Lines(r)) cc.push_back(line.substr(0, line.find('|')));
    EXPECT_EQ(cc, (std::vector<std::string>{"x", "z", "y"}));
}

// The literal rules, over decoded reply rows: the exchange sort and the
// quadratic DISTINCT, with CmpData of each column's type.
struct Literal {
    std::vector<Column> cols;
    int Cmp(const std::vector<std::string>& a, const std::vector<std::string>& b, size_t c) const {
        // The cells are copied because a CHARACTER cell gets its NUL back before the comparison,
        // and the decoded rows must stay unchanged for the comparison with the reply.
        std::string x = a[c], y = b[c];
        if (cols[c].type == DBTK_CHARACTER) {
            x.push_back('\0');
            y.push_back('\0');
        }
        return CmpData(cols[c].type, x.data(), y.data());
    }
    std::vector<std::vector<std::string>> Order(std::vector<std::vector<std::string>> rows,
                                                const std::vector<std::pair<size_t, int>>& keys) const {
        // The swaps happen during the inner loop, so later rows are compared with whatever now
        // stands at i. This order of steps decides where rows with equal keys end up, 1.0 and 1.0
        // + 1e-15 included, and a library sort could not stand in for it.
        for (size_t i = 0; i < rows.size(); i++)
            for (size_t j = i + 1; j < rows.size(); j++)
                for (auto [c, dir] : keys) {
                    int v = Cmp(rows[j], rows[i], c);
                    // A tie passes the decision to the next key. The first key that differs
                    // settles the pair, whether or not it leads to a swap, and the keys after it
                    // are not looked at.
                    if (v == 0) continue;
                    if ((dir > 0 && v < 0) || (dir < 0 && v > 0)) std::swap(rows[i], rows[j]);
                    break;
                }
        return rows;
    }
    std::vector<std::vector<std::string>> Distinct(std::vector<std::vector<std::string>> rows) const {
        size_t i = 0;
        while (i < rows.size()) {
            bool dup = false;
            for (size_t j = i + 1; j < rows.size() && !dup; j++) {
                dup = true;
                for (size_t c = 0; c < cols.size() && dup; c++) dup = Cmp(rows[i], rows[j], c) == 0;
            }
            // After an erase i stays, because the next row has moved into its place. For x, y, x
            // the first x goes since an equal row follows, and y, x remain.
            if (dup)
                rows.erase(rows.begin() + static_cast<long>(i));
            else
                i++;
        }
        return rows;
    }
};

TEST_F(Select, OrderByAndDistinctAgreeWithTheLiteralRules) {
    // TR holds FLOAT values within the comparison tolerance of each other, TQ does not.
    const std::vector<std::pair<std::string, std::vector<double>>> tables = {
        {"TR", {1.0, 1.0 + 1e-15, 2.0, -1.0, 0.0, 1e300}},
        {"TQ", {1.0, 2.5, -1.0, 0.0, 1e300, 7.0}},
    };
    const char* texts[] = {"a", "b", "ab", ""};
    // A fixed seed gives the same rows on each run, so a failure can be repeated. The unsigned
    // arithmetic wraps by definition, and the draws go on from the first table to the second,
    // which therefore gets a different sequence.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    struct Case {
        std::vector<std::string> items;
        std::vector<std::pair<size_t, int>> keys;  // column, direction
    };
    // A key's first number is a position in the items of its own case, not in the table: for FF,
    // CC, II the keys {1, -1}, {2, 1} mean ORDER BY CC DESC, II. Keys must be among the selected
    // columns, as ORDER BY looks nowhere else.
    std::vector<Case> cases = {
        {{"FF", "CC", "II"}, {{0, 1}}},
        {{"FF", "CC", "II"}, {{1, -1}, {2, 1}}},
        {{"CC", "II"}, {{0, 1}, {1, -1}}},
        {{"CC"}, {{0, 1}}},
        {{"II", "FF"}, {{1, -1}, {0, 1}}},
        {{"FF"}, {{0, -1}}},
        {{"II", "CC", "FF"}, {{0, 1}, {1, 1}, {2, 1}}},
        {{"CC", "FF", "II"}, {{1, 1}}},
    };
    for (auto& [table, floats] : tables) {
        Table(table, {{"FF", DBTK_FLOAT}, {"CC", DBTK_CHARACTER, 3}, {"II", DBTK_INTEGER}});
        Begin();
        // At most 6 x 4 x 3 = 72 different rows can be drawn, so 300 of them must contain
        // duplicates and many ties, which is where a faster method could differ from the literal
        // one.
        for (int i = 0; i < 300; i++) {
            Reply r = Send(1, Request(DBCMD_Insert)
                                  .Name(table)
                                  .Name("FF")
                                  .Name("CC")
                                  .Name("II")
                                  .Tok(DBTK_VALUES)
                                  .Float(floats[next(6)])
                                  .Str(texts[next(4)])
                                  .Int(static_cast<int32_t>(next(3)))
                                  .End());
            ASSERT_TRUE(r.ok()) << r.message;
        }
        End();
        for (bool distinct : {false, true}) {
            for (auto& c : cases) {
                Request ordered = Sel();
                if (distinct) ordered.Tok(DBTK_DISTINCT);
                for (auto& item : c.items) ordered.Name(item);
                ordered.Tok(DBTK_From).Name(table).Tok(DBTK_OrderBy);
                for (auto [col, dir] : c.keys) {
                    ordered.Name(c.items[col]);
                    if (dir < 0) ordered.Tok(DBTK_DESC);
                }
                ordered.Tok(DBTK_OrderBy).End();
                // The same items without DISTINCT and ORDER BY supply the rows in enumeration
                // order. That order has to be the starting point of the model, as both rules
                // depend on it.
                Request plain = Sel();
                for (auto& item : c.items) plain.Name(item);
                Reply all = Send(1, plain.Tok(DBTK_From).Name(table).End());
                Reply got = Send(1, ordered);
                ASSERT_EQ(got.status, DBRS_Rows) << got.message;
                Literal lit{all.columns};
                auto want = all.rows;
                // DISTINCT has to come before the sort. It keeps the last of equal rows as
                // enumerated, and the shorter list gives the exchange sort a different run of
                // swaps; the other way round, ties could end in another order.
                if (distinct) want = lit.Distinct(want);
                want = lit.Order(want, c.keys);
                EXPECT_EQ(got.rows, want) << table << " distinct " << distinct << ", items " << c.items.size()
                                          << " first " << c.items[0];
            }
        }
    }
}

// ---- cuts ------------------------------------------------------------------------------

TEST_F(Select, RowCutFollowsEveryCombination) {
    Filled("TA", {{1, "a"}, {2, "b"}, {3, "c"}});
    Filled("TB", {{1, "a"}, {2, "b"}});
    ASSERT_TRUE(Max(2).ok());
    Reply r = Send(1, Sel().Name("II").Tok(DBTK_From).Name("TA").End());
    EXPECT_EQ(r.status, DBRS_RowsPartial);
    EXPECT_EQ(Lines(r), (Lines_t{"3", "2"}));
    r = Send(1, Sel().Name("II").Tok(DBTK_From).Name("TB").End());
    EXPECT_EQ(r.status, DBRS_RowsPartial);  // exactly two rows: still cut
    EXPECT_EQ(r.rows.size(), 2u);
    // An aggregate alone is one row, made without checking the cut.
    r = Send(1, Sel().Tok(DBTK_COUNT).Tok(DBTK_From).Name("TA").End());
    EXPECT_EQ(r.status, DBRS_Rows);
    // With -1 nothing is cut, and all 3 x 2 combinations arrive.
    ASSERT_TRUE(Max(-1).ok());
    r = Send(1, Sel().Tok(DBTK_Star).Tok(DBTK_From).Name("TA").Name("TB").End());
    EXPECT_EQ(r.status, DBRS_Rows);
    EXPECT_EQ(r.rows.size(), 6u);
    // The outcomes in this test fit a limit that is compared for equality once a combination is
    // done: with 2 the second row stops the select, while with 0 the count is already 1 at the
    // first look and never matches.
    ASSERT_TRUE(Max(0).ok());
    r = Send(1, Sel().Name("II").Tok(DBTK_From).Name("TA").End());
    EXPECT_EQ(r.status, DBRS_Rows);  // the first combination made a row: no row limit
    EXPECT_EQ(r.rows.size(), 3u);
}

TEST_F(SelectEval, RowCutWithZeroStopsAfterAFirstCombinationWithoutRow) {
    Begin();
    W(1, 2, "m");
    W(5, 1, "n");  // newest: enumerated first, does not match
    End();
    ASSERT_TRUE(Send(1, Request(DBCMD_Max).Int(0).End()).ok());
    Request q = Sel().Name("CC");
    Reply r = Send(1, ALtB(q));
    // The older row "m" does match, but the select stops after "n" with zero rows made. An empty
    // partial result therefore does not mean that nothing matches.
    EXPECT_EQ(r.status, DBRS_RowsPartial);
    EXPECT_EQ(r.rows.size(), 0u);
}

TEST_F(Select, MemoryCutMarksThePartialResult) {
    Filled("TA", {{1, "a"}, {2, "b"}, {3, "c"}});
    // The limit is shared by the whole process, so it is put back directly after the request,
    // before anything is checked. The second request then shows that the cut leaves nothing
    // behind.
    int32_t saved = Result_MemLimit;
    Result_MemLimit = 1;  // reached by the first row
    Reply r = Send(1, Sel().Name("II").Tok(DBTK_From).Name("TA").End());
    Result_MemLimit = saved;
    EXPECT_EQ(r.status, DBRS_RowsPartial);
    // The row that reaches the limit is still delivered: the limit is looked at after a row is
    // stored, so even a limit of 1 gives one row.
    EXPECT_EQ(r.rows.size(), 1u);
    r = Send(1, Sel().Name("II").Tok(DBTK_From).Name("TA").End());
    EXPECT_EQ(r.status, DBRS_Rows);
    EXPECT_EQ(r.rows.size(), 3u);
}

// Where a one-column result reaches the memory limit, by the estimate's
// rule: 50500 at the start (the table is reset before it is filled: 20
// column slots of 5, 50 row slots of 8 and block 0), 4 per row begun, 40000
// more at the 51st row, and the size of each new block, which a cell starts
// when `reserve` bytes no longer fit before the block's last byte; `stored`
// bytes are then written. The column name is stored first, in block 0.
size_t PredictedMemoryCut(size_t name_bytes, int64_t reserve, int64_t stored, int64_t limit) {
    int64_t estimate = 50500, offset = static_cast<int64_t>(name_bytes), block = 50000;
    for (size_t rows = 1;; rows++) {
        // Only the first growth of the row slots is modelled. The 5000 slots it adds last up to
        // row 5050, so this function must not be used for longer results; the variant for several
        // cells covers those.
        if (rows == 51) estimate += 40000;
        estimate += 4;
        // The reserved size decides about a new block, but only the stored bytes move the offset.
        // A wide column with short values thus leaves much of a block unused. The comparison
        // includes equality, since the block's last byte must stay free.
        if (offset + reserve >= block) {
            block = std::max<int64_t>(reserve, 200000);
            estimate += block;
            offset = 0;
        }
        offset += stored;
        // The limit is checked after the whole row is counted, so the row that starts the block is
        // part of the result. The loop needs no other end, because each row adds at least 4 to the
        // estimate.
        if (estimate >= limit) return rows;
    }
}

TEST_F(Select, BinaryResultIsCutWhereTheEstimatePredicts) {
    // Short values in a wide BINARY column: each cell reserves the column's
    // size when it decides whether it fits its block.
    Table("BT", {{"BB", DBTK_BINARY, 20000}});
    Begin();
    for (int i = 0; i < 600; i++) {
        Reply r = Send(1, Request(DBCMD_Insert)
                              .Name("BT")
                              .Tok(DBTK_VALUES)
                              .Str(std::string(100, char('a' + i % 26)))
                              .End());
        ASSERT_TRUE(r.ok()) << r.message;
    }
    End();
    const int32_t saved = Result_MemLimit;
    Result_MemLimit = 250000;  // reached when the first new block is made
    Reply r = Send(1, Sel().Name("BB").Tok(DBTK_From).Name("BT").End());
    Result_MemLimit = saved;
    ASSERT_EQ(r.status, DBRS_RowsPartial) << r.message;
    ASSERT_EQ(r.columns.size(), 1u);
    // The arguments are the column name with its NUL (3), the column size, and 2 + 100 stored
    // bytes. Row n starts a block once 3 + 102 * (n - 1) + 20002 reaches 50000, which is at row
    // 296. The estimate is 91680 before the block and 291684 with it, so the limit of 250000 is
    // passed in that row.
    const size_t predicted = PredictedMemoryCut(3, r.columns[0].size, 102, 250000);
    EXPECT_EQ(r.columns[0].size, 20002);
    // The cut must fall within the 600 rows inserted; otherwise the result would end by itself and
    // the comparison would say nothing about the limit.
    EXPECT_LT(predicted, 600u);
    EXPECT_EQ(r.rows.size(), predicted);
}

// The same rule for rows of several cells over many rows: the row slots grow
// by 5000 at a time (40000 each), and every cell may start a new block.
struct CellFit {
    // The first number is the column size, used to decide whether the cell fits; the second is
    // what the cell really takes up.
    int64_t reserve, stored;
};
size_t PredictedMemoryCutOfRows(size_t name_bytes, const std::vector<CellFit>& cells, int64_t limit) {
    int64_t estimate = 50500, offset = static_cast<int64_t>(name_bytes), block = 50000, slots = 50;
    for (size_t rows = 1;; rows++) {
        // Slots are added when the row no longer has one: at rows 51, 5051, 10051 and so on, each
        // time 5000 slots of 8 bytes.
        if (static_cast<int64_t>(rows) > slots) {
            slots += 5000;
            estimate += 40000;
        }
        estimate += 4 * static_cast<int64_t>(cells.size());
        // The block is checked cell by cell, so a row may begin in one block and end in the next.
        // Checking once per row would shift the block's start and with it the predicted cut.
        for (const CellFit& c : cells) {
            if (offset + c.reserve >= block) {
                block = std::max<int64_t>(c.reserve, 200000);
                estimate += block;
                offset = 0;
            }
            offset += c.stored;
        }
        if (estimate >= limit) return rows;
    }
}

TEST_F(Select, LongResultIsCutWhereTheEstimatePredicts) {
    // The row limit is raised far above the 20000 rows, so that only the memory limit can end the
    // result early.
    ASSERT_TRUE(Max(1000000).ok());
    Table("TA", {{"II", DBTK_INTEGER}, {"CC", DBTK_CHARACTER, 8}});
    Begin();
    for (int i = 0; i < 20000; i++) Row("TA", i, "r");
    End();
    const int32_t saved = Result_MemLimit;
    Result_MemLimit = 540000;  // reached between blocks, after several row-slot steps
    Reply r = Send(1, Sel().Name("II").Name("CC").Tok(DBTK_From).Name("TA").End());
    Result_MemLimit = saved;
    ASSERT_EQ(r.status, DBRS_RowsPartial) << r.message;
    ASSERT_GT(r.rows.size(), 0u);
    const int64_t text = static_cast<int64_t>(r.Text(0, 1).size()) + 1;  // stored with its padding and NUL
    // The 6 name bytes are II and CC with their NULs. With 13 bytes a row, the second cell of row
    // 3846 starts the first new block. Four slot steps and that block bring the estimate to 410500
    // plus 8 per row, which reaches 540000 at row 16188, long before the new block is full.
    const size_t predicted = PredictedMemoryCutOfRows(6, {{4, 4}, {9, text}}, 540000);
    EXPECT_GT(predicted, 15050u) << "past the fourth row-slot step";
    EXPECT_EQ(r.rows.size(), predicted);
    // Without the cut every row comes.
    EXPECT_EQ(Send(1, Sel().Name("II").Name("CC").Tok(DBTK_From).Name("TA").End()).rows.size(), 20000u);
    // A select over every row that answers with one keeps what it grew for
    // the next request; the cut falls where it did all the same.
    EXPECT_EQ(Send(1, Sel().Tok(DBTK_DISTINCT).Name("CC").Tok(DBTK_From).Name("TA").End()).rows.size(), 1u);
    // Without kept memory the repeat below would prove nothing. The estimate has to start from its
    // fixed figures again and not from what is already allocated, or the cut would come at another
    // row.
    ASSERT_GT(SELECT_KeptWork(), 0);
    Result_MemLimit = 540000;
    r = Send(1, Sel().Name("II").Name("CC").Tok(DBTK_From).Name("TA").End());
    Result_MemLimit = saved;
    EXPECT_EQ(r.status, DBRS_RowsPartial) << r.message;
    EXPECT_EQ(r.rows.size(), predicted);
}

TEST_F(Select, CountBeyondInt32IsCappedAndPartial) {
    // 1300^3 combinations exceed INT32_MAX.
    Table("TA", {{"II", DBTK_INTEGER}, {"CC", DBTK_CHARACTER, 8}});
    Begin();
    // 1300 cubed is 2197000000, above the 2147483647 an int32_t holds. 1290 rows would still fit,
    // so the number cannot be lowered much without losing the case.
    for (int i = 0; i < 1300; i++) Row("TA", i, "r");
    End();
    Reply r = Send(1, Sel()
                          .Tok(DBTK_COUNT)
                          .Tok(DBTK_From)
                          .Name("TA")
                          .Str("A")
                          .Name("TA")
                          .Str("B")
                          .Name("TA")
                          .Str("C")
                          .End());
    EXPECT_EQ(r.status, DBRS_RowsPartial);
    EXPECT_EQ(Lines(r), (Lines_t{std::to_string(INT_MAX)}));
}

// ---- working memory kept between requests -------------------------------------------------

// Statements run one after another, with the working memory the earlier ones
// left kept whole, in part or not at all, answer byte for byte what the
// literal paths answer; what is kept stays within the limit, and a request
// whose reply is large beside it gives it all back.
TEST_F(Select, KeptWorkingMemoryChangesNoReplyAndStaysBounded) {
    ASSERT_TRUE(Max(1000000).ok());
    Table("TA", {{"II", DBTK_INTEGER}, {"CC", DBTK_CHARACTER, 8}});
    Begin();
    // The remainders by 7 and 3 give 21 different pairs, so the DISTINCT requests answer with 7,
    // 21 or 3 rows after working through 3000. They need much memory and send little, which is the
    // situation where keeping it matters.
    for (int i = 0; i < 3000; i++) Row("TA", i % 7, "r" + std::to_string(i % 3));
    End();
    const std::string big = Sel().Name("II").Name("CC").Tok(DBTK_From).Name("TA").End();
    const std::vector<std::string> requests = {
        Sel().Tok(DBTK_DISTINCT).Name("II").Tok(DBTK_From).Name("TA").End(),
        big,
        Sel().Tok(DBTK_DISTINCT).Name("II").Name("CC").Tok(DBTK_From).Name("TA").End(),
        Sel()
            .Tok(DBTK_DISTINCT)
            .Name("CC")
            .Tok(DBTK_From)
            .Name("TA")
            .Tok(DBTK_OrderBy)
            .Name("CC")
            .Tok(DBTK_DESC)
            .Tok(DBTK_OrderBy)
            .End(),
        // A subselect's list beside the outer one's.
        Sel()
            .Tok(DBTK_DISTINCT)
            .Name("CC")
            .Tok(DBTK_From)
            .Name("TA")
            .Tok(DBTK_Where)
            .Name("II")
            .Tok(DBTK_Select)
            .Tok(DBTK_DISTINCT)
            .Name("II")
            .Tok(DBTK_From)
            .Name("TA")
            .Int(1)
            .Tok(DBTK_IN)
            .Tok(DBTK_Where)
            .End(),
    };
    std::vector<std::string> want;
    // The expected replies are all taken with the literal paths switched on, and the switch goes
    // back before the loop, so that the loop runs the ordinary paths against them.
    SELECT_LiteralPaths = 1;
    for (const std::string& q : requests) want.push_back(Send(1, q).raw);
    SELECT_LiteralPaths = 0;
    for (int64_t limit : {SELECT_KEEP_LIMIT, int64_t{40000}, int64_t{0}}) {
        SELECT_KeepLimit = limit;
        // The second round lets the first request start with what the last one left, a combination
        // the first round does not contain.
        for (int round = 0; round < 2; round++) {
            for (size_t i = 0; i < requests.size(); i++) {
                Reply r = Send(1, requests[i]);
                ASSERT_EQ(r.status, DBRS_Rows) << r.message;
                EXPECT_EQ(r.raw, want[i]) << "request " << i << ", limit " << limit;
                const int64_t kept = SELECT_KeptWork();
                EXPECT_LE(kept, limit) << "request " << i;
                if (requests[i] == big) {
                    // The large reply is recognised by its bytes, not by its place in the list, so
                    // requests can be added or moved freely. The check below does depend on place:
                    // request 0 must remain one with a small reply.
                    EXPECT_EQ(kept, 0) << "after the large reply, limit " << limit;
                } else if (i == 0 && limit == SELECT_KEEP_LIMIT) {
                    EXPECT_GT(kept, 0) << "after a reply of 7 rows";
                }
            }
        }
    }
    // Back to the standard limit, as the variable outlives this test.
    SELECT_KeepLimit = SELECT_KEEP_LIMIT;
}

// ---- reading timestamps ------------------------------------------------------------------

TEST_F(Select, ReadersWithoutTransactionSeeAnotherConnectionsOpenChanges) {
    Filled("TA", {{1, "old"}});
    ASSERT_TRUE(Connect(2, "DB1").ok());
    Begin(1);
    Row("TA", 2, "new");
    Reply r = Send(2, Sel().Name("CC").Tok(DBTK_From).Name("TA").End());
    // Connection 2 has no transaction and sees the row that connection 1 has not committed yet.
    // The reply is the same for both connections, and after the abort the row is gone for
    // connection 2 as well.
    EXPECT_EQ(Lines(r), (Lines_t{"new", "old"}));
    r = Send(1, Sel().Name("CC").Tok(DBTK_From).Name("TA").End());
    EXPECT_EQ(Lines(r), (Lines_t{"new", "old"}));
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Abort)).ok());
    r = Send(2, Sel().Name("CC").Tok(DBTK_From).Name("TA").End());
    EXPECT_EQ(Lines(r), (Lines_t{"old"}));
}

// ---- errors -------------------------------------------------------------------------------

TEST_F(Select, ErrorTexts) {
    Filled("TA", {{1, "a"}});
    Filled("TB", {{1, "b"}});
    struct Case {
        Request req;
        std::string message;
    };
    // Tables are looked up before columns, so ZZ from NOPE complains about the table, and of two
    // missing tables the first is named. A table name does not serve as an identifier unless it is
    // given as one. An unknown plain column is reported alone, a qualified one together with its
    // table. ORDER BY finds only selected columns, and a plain key II does not match X.II.
    std::vector<Case> cases = {
        {Sel().Tok(DBTK_From).Name("TA").End(), "(SELECT) attrib-name missing"},
        {Sel().Tok(DBTK_DISTINCT).Tok(DBTK_From).Name("TA").End(), "(SELECT) attrib-name missing"},
        {Sel().Tok(DBTK_Where).Tok(DBTK_From).Name("TA").End(), "(SELECT) attrib-name missing"},
        {Sel().Str("X").Tok(DBTK_COUNT).Tok(DBTK_From).Name("TA").End(), "(SELECT) attrib-name missing"},
        {Sel().Tok(DBTK_MIN).Tok(DBTK_Star).Tok(DBTK_From).Name("TA").End(), "(SELECT) attrib-name missing"},
        {Sel().Tok(DBTK_MIN).Str("X").Tok(DBTK_COUNT).Tok(DBTK_From).Name("TA").End(),
         "(SELECT) attrib-name missing"},
        {Sel().Name("II").End(), "(SELECT) attrib-name missing"},
        {Sel().Name("II").Tok(DBTK_From).Name("TA").Str("X").Name("TB").Str("X").End(),
         "(SELECT) Table-identifier 'X' already used"},
        {Sel().Name("II").Tok(DBTK_From).Name("TA").Name("NOPE").Name("GONE").End(),
         "(SELECT) Table 'NOPE' does not exist"},
        {Sel().Name("ZZ").Tok(DBTK_From).Name("NOPE").End(), "(SELECT) Table 'NOPE' does not exist"},
        {Sel().Str("TA").Name("II").Tok(DBTK_From).Name("TA").End(),
         "(SELECT) Table-identifier 'TA' does not exist"},
        {Sel().Str("Q").Tok(DBTK_Star).Tok(DBTK_From).Name("TA").End(),
         "(SELECT) Table-identifier 'Q' does not exist"},
        {Sel().Name("ZZ").Tok(DBTK_From).Name("TA").End(), "(SELECT) Attribute ZZ not found"},
        {Sel().Str("X").Name("ZZ").Tok(DBTK_From).Name("TA").Str("X").End(),
         "(SELECT) Table 'TA' does not contain attribute ZZ"},
        // A name longer than a catalogue name never finds the entry sharing its first 31
        // characters.
        {Sel().Name("II").Tok(DBTK_From).Name("TA" + std::string(40, 'X')).End(),
         "(SELECT) Table 'TA" + std::string(40, 'X') + "' does not exist"},
        {Sel().Name("II").Tok(DBTK_From).Name("TA").Tok(DBTK_OrderBy).Name("CC").Tok(DBTK_OrderBy).End(),
         "(ORDER BY) Attribute 'CC' not found"},
        {Sel()
             .Str("X")
             .Name("II")
             .Tok(DBTK_From)
             .Name("TA")
             .Str("X")
             .Tok(DBTK_OrderBy)
             .Name("II")
             .Tok(DBTK_OrderBy)
             .End(),
         "(ORDER BY) Attribute 'II' not found"},
        {Sel()
             .Name("II")
             .Tok(DBTK_From)
             .Name("TA")
             .Tok(DBTK_OrderBy)
             .Tok(DBTK_Dot)
             .Name("TA")
             .Name("CC")
             .End(),
         "(ORDER BY) Attribute 'CC' not found"},
    };
    for (auto& c : cases) {
        Reply r = Send(1, c.req);
        EXPECT_TRUE(r.error()) << c.message;
        EXPECT_EQ(r.message, c.message);
    }
}

TEST_F(Select, ReaderFailuresCarryTheReadersText) {
    Filled("TA", {{1, "a"}});
    struct Case {
        std::string bytes;
        std::string prefix;
    };
    std::string sel(1, DBCMD_Select);
    // The length field promises 9 bytes but only 2 follow, so the reader fails inside the token.
    // Placing such a token at different points shows which part of the statement was being read.
    std::string cut_name = std::string(1, DBTK_Name) + I16(9) + "AB";  // payload runs past the end
    std::string cut_str = std::string(1, DBTK_StringValue) + I16(9) + "AB";
    std::string from = std::string(1, DBTK_From);
    std::vector<Case> cases = {
        {sel + cut_name, "(SELECT) attrib-name missing\n"},
        {sel + cut_str, "(SELECT) attrib-identifier missing\n"},
        {sel + std::string(1, DBTK_Star) + from + cut_name, "(SELECT) table-name is missing\n"},
        {sel + std::string(1, DBTK_Star) + from + std::string(1, DBTK_Name) + I16(3) +
             std::string("TA\0", 3) + cut_str,
         "(SELECT) table-identifier is missing\n"},
        {sel + std::string(1, DBTK_Star) + from + std::string(1, DBTK_Name) + I16(3) +
             std::string("TA\0", 3) + std::string(1, DBTK_OrderBy) + cut_name,
         "(ORDER BY) attrib-identifier missing\n"},
        {sel + std::string(1, DBTK_Star) + from + std::string(1, DBTK_Name) + I16(3) +
             std::string("TA\0", 3) + std::string(1, DBTK_OrderBy) + std::string(1, DBTK_Dot) + cut_name,
         "(ORDER BY)\n"},
    };
    for (auto& c : cases) {
        Reply r = Send(1, c.bytes);
        EXPECT_TRUE(r.error()) << c.prefix;
        // Only the part set by the SELECT code is compared exactly. The reader's own text follows
        // it, and the next check asks merely that there is some.
        EXPECT_EQ(r.message.substr(0, c.prefix.size()), c.prefix) << r.message;
        EXPECT_GT(r.message.size(), c.prefix.size()) << r.message;
    }
    Reply r = Send(1, Sel().Name("II").Tok(DBTK_From).Name("TA").Tok(DBTK_OrderBy).Tok(DBTK_COUNT).End());
    EXPECT_TRUE(r.error());
    EXPECT_EQ(r.message.substr(0, 10), "(ORDER BY)");
}

TEST_F(Select, ConnectionAndDatabaseChecks) {
    // Connection 9 was not opened, and connection 3 is open without a database. TA does not exist
    // in this test, yet no message mentions it, so both checks come before the tables are read.
    Reply r = Send(9, Sel().Tok(DBTK_Star).Tok(DBTK_From).Name("TA").End());
    EXPECT_EQ(r.message, "(SELECT) Conn_Id 9 not found\n");
    ASSERT_TRUE(Connect(3, "").ok());
    r = Send(3, Sel().Tok(DBTK_Star).Tok(DBTK_From).Name("TA").End());
    EXPECT_EQ(r.message, "(SELECT) No database selected for Conn_Id 3\n");
}

TEST_F(Select, TooManyTablesIsRefused) {
    Filled("TA", {{1, "a"}});
    Request q = Sel().Tok(DBTK_COUNT).Tok(DBTK_From);
    // One more than the 256 allowed. Each mention counts, although it is the same table each time.
    for (int i = 0; i < 257; i++) q.Name("TA");
    Reply r = Send(1, q.End());
    EXPECT_TRUE(r.error());
    EXPECT_EQ(r.message, "(SELECT) Too many tables in FROM list (max = 256)");
}

// ---- subselects and the cut flag ---------------------------------------------------------

TEST_F(Select, CutSubselectMakesTheStatementPartialAndTheNextOneWhole) {
    Filled("TA", {{1, "a"}, {2, "b"}, {3, "c"}});
    Filled("TB", {{3, "x"}});
    ASSERT_TRUE(Max(2).ok());
    // SELECT CC FROM TB WHERE II IN (SELECT II FROM TA): the subselect is cut at 2 rows.
    Request q = Sel()
                    .Name("CC")
                    .Tok(DBTK_From)
                    .Name("TB")
                    .Tok(DBTK_Where)
                    .Name("II")
                    .Tok(DBTK_Select)
                    .Name("II")
                    .Tok(DBTK_From)
                    .Name("TA")
                    .Int(1)
                    .Tok(DBTK_IN)
                    .Tok(DBTK_Where)
                    .End();
    Reply r = Send(1, q);
    EXPECT_EQ(r.status, DBRS_RowsPartial) << r.message;
    // Newest first, the subselect yields 3 and 2 before the cut. The outer row has II = 3 and is
    // still found, so the rows are right and only the status tells that the subselect was not read
    // to its end. A value of 1 would have been missed.
    EXPECT_EQ(Lines(r), (Lines_t{"x"}));
    r = Send(1, Sel().Name("CC").Tok(DBTK_From).Name("TB").End());
    EXPECT_EQ(r.status, DBRS_Rows);
}

// Two subselects in one statement: a cut raised by either one keeps the
// statement partial, also when the whole one runs after the cut one.
TEST_F(Select, CutOfAnEarlierSubselectSurvivesALaterWholeOne) {
    Filled("TA", {{1, "a"}, {2, "b"}, {3, "c"}});
    Filled("TB", {{3, "x"}});
    ASSERT_TRUE(Max(2).ok());
    // II IN (SELECT II FROM <table>), in postfix form.
    auto in_sub = [](Request& q, const char* table) {
        // Each call leaves one truth value for the AND that follows. The integer after the table
        // closes the subselect's FROM list.
        q.Name("II").Tok(DBTK_Select).Name("II").Tok(DBTK_From).Name(table).Int(1).Tok(DBTK_IN);
    };
    struct Case {
        const char* what;
        const char* first;
        const char* second;
    } cases[] = {
        {"cut subselect first", "TA", "TB"},
        {"cut subselect second", "TB", "TA"},
    };
    // Both subselects contain 3, so the row x comes in either order and only the status can
    // differ. TB has a single row and stays below the limit of 2, in the subselect as well as in
    // the outer list, so the partial status can only stem from TA.
    for (const Case& c : cases) {
        Request q = Sel().Name("CC").Tok(DBTK_From).Name("TB").Tok(DBTK_Where);
        in_sub(q, c.first);
        in_sub(q, c.second);
        q.Tok(DBTK_AND).Tok(DBTK_Where);
        Reply r = Send(1, q.End());
        EXPECT_EQ(r.status, DBRS_RowsPartial) << c.what << ": " << r.message;
        EXPECT_EQ(Lines(r), (Lines_t{"x"})) << c.what;
    }
    // Without a cut subselect the same statement is whole.
    Request q = Sel().Name("CC").Tok(DBTK_From).Name("TB").Tok(DBTK_Where);
    in_sub(q, "TB");
    in_sub(q, "TB");
    q.Tok(DBTK_AND).Tok(DBTK_Where);
    Reply r = Send(1, q.End());
    EXPECT_EQ(r.status, DBRS_Rows) << r.message;
    EXPECT_EQ(Lines(r), (Lines_t{"x"}));
}

}  // namespace
