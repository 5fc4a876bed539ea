// INSERT, INSERT STD and INSERT LOAD driven through process_sql: the stored
// bytes per type (values, left-out markers, padding), every refusal with its
// text and without a trace in the store, the length checks of STD values,
// unique violations and the unique hash's rebuild, the insert list, ABORT,
// and the redo buffer of secure tables.
#include <gtest/gtest.h>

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

// Every type once: C CHARACTER(3), S SMALLINT, I INTEGER, F FLOAT, D DATE,
// T TIME, TS TIMESTAMP, B BINARY(4).
const std::vector<AttrDef> kAll = {
    {"CC", DBTK_CHARACTER, 3}, {"SS", DBTK_SMALLINT}, {"II", DBTK_INTEGER},   {"FF", DBTK_FLOAT},
    {"DD", DBTK_DATE},         {"TT", DBTK_TIME},     {"TS", DBTK_TIMESTAMP}, {"BB", DBTK_BINARY, 4},
};

std::string Bin(const std::string& bytes, int n) {  // a BINARY(n) field
    std::string f = I16(static_cast<int16_t>(bytes.size())) + bytes;
    f.resize(static_cast<size_t>(n) + 2, '\0');
    return f;
}

// The field bytes that a left-out attribute of kAll gets.
std::string NullOf(const std::string& name) {
    if (name == "CC") return std::string(4, '\0');
    if (name == "SS") return I16(-32768);
    if (name == "II") return std::string("\x01\x00\x00\x80", 4);
    if (name == "FF") return F64(-1e20);
    if (name == "DD") return Date(1800, 1, 1);
    if (name == "TT") return std::string(3, '\0');
    if (name == "TS") return Dati(1800, 1, 1, 0, 0, 0, 0);
    return std::string(6, '\0');
}

class Insert : public ::testing::Test {
   protected:
    void SetUp() override {
        EngineFresh("TSYS");
        ASSERT_TRUE(CreateDatabase(1, "D1").ok());
        ASSERT_TRUE(Send(1, ReqCreateTable("TA", kAll)).ok());
    }
    void TearDown() override { ExpectEngineSound(); }

    DATABASE* Db() { return DB_Get(0); }
    CONNECTION* Conn(int id) { return CONN_Get(CONN_Find(id)); }
    TABLE* Table(const char* name) {
        IDXARRAY_ENTRY* e = IDXARRAY_Find(&Db()->tables, name, nullptr);
        return e ? static_cast<TABLE*>(e->data) : nullptr;
    }
    static ATTRIB* Attr(TABLE* t, const char* name) {
        IDXARRAY_ENTRY* e = IDXARRAY_Find(&t->attribs, name, nullptr);
        return e ? static_cast<ATTRIB*>(e->data) : nullptr;
    }
    static std::string Field(TABLE* t, int32_t row, const char* name) {
        ATTRIB* a = Attr(t, name);
        return std::string(STORE_Data(&t->store, row) + a->offset, static_cast<size_t>(a->size));
    }
    // Rows visible at the timestamp.
    static int Visible(TABLE* t, int32_t ts) {
        int n = 0;
        STORE_SetCursor(&t->store, t->store.head);
        while (STORE_NextIdx(&t->store, ts) != -1) n++;
        return n;
    }
    void Begin(int conn = 1) { ASSERT_TRUE(Send(conn, ReqBare(DBCMD_Begin)).ok()); }

    TempRoot root_;
};

std::string Msg(const Reply& r) { return r.error() ? r.message : std::string(1, r.status); }

// A STD/LOAD body for kAll with the given fields (row layout).
Request StdRequest(char cmd, const std::string& table, const std::vector<std::string>& values) {
    static const char codes[] = {DBTK_CHARACTER, DBTK_SMALLINT, DBTK_INTEGER,   DBTK_FLOAT,
                                 DBTK_DATE,      DBTK_TIME,     DBTK_TIMESTAMP, DBTK_BINARY};
    Request r(cmd);
    r.Name(table);
    for (size_t i = 0; i < values.size(); i++) r.Data(codes[i], values[i]);
    return r;
}

std::vector<std::string> GoodStd() {
    return {std::string("ab\0", 3),
            I16(-7),
            I32(123456),
            F64(2.5),
            Date(2024, 2, 29),
            Time(23, 59, 58),
            Dati(2001, 12, 31, 1, 2, 3, 456789),
            I16(3) + std::string("x\0y", 3)};
}

}  // namespace

// One attribute per INSERT: its stored bytes (or the refusal), and the
// left-out markers of all the others.
TEST_F(Insert, ValuesPerTypeWithMarkersOfTheRest) {
    struct Case {
        const char* attr;
        std::string value;  // request bytes of the value token
        std::string field;  // expected field bytes, empty when refused
        std::string error;
    };
    auto I = [](int32_t v) { return Request('x').Int(v).bytes().substr(1); };
    auto Fl = [](double v) { return Request('x').Float(v).bytes().substr(1); };
    auto S = [](const std::string& v) { return Request('x').Str(v).bytes().substr(1); };
    const std::vector<Case> cases = {
        {"CC", S("abc"), std::string("abc\0", 4), ""},
        {"CC", S("ab"), std::string("ab \0", 4), ""},
        {"CC", S(""), std::string("   \0", 4), ""},
        {"CC", S("abcd"), "", "(INSERT) Value 'abcd' (size 4) too long for attribute 'CC' (size 3)"},
        {"CC", I(1), "", "(INSERT) Illegal value-type for attribute 'CC'"},
        {"SS", I(32767), I16(32767), ""},
        {"SS", I(-32768), I16(-32768), ""},
        {"SS", I(32768), "", "(INSERT) Illegal short-value '32768' given for attribute 'SS'"},
        {"SS", I(-32769), "", "(INSERT) Illegal short-value '-32769' given for attribute 'SS'"},
        {"SS", Fl(1.0), "", "(INSERT) Illegal value-type for attribute 'SS'"},
        {"II", I(-2147483647 - 1), I32(-2147483647 - 1), ""},
        {"II", Fl(1.5), "", "(INSERT) Illegal value-type for attribute 'II'"},
        {"II", S("1"), "", "(INSERT) Illegal value-type for attribute 'II'"},
        {"FF", I(5), F64(5.0), ""},
        {"FF", Fl(-0.125), F64(-0.125), ""},
        {"FF", S("1.0"), "", "(INSERT) Illegal value-type for attribute 'FF'"},
        {"DD", S("2024-02-29"), Date(2024, 2, 29), ""},
        {"DD", S("2024-13-01"), "", "(INSERT) Invalid date-value '2024-13-01'"},
        {"DD", I(20240101), "", "(INSERT) Illegal value-type for attribute 'DD'"},
        {"TT", S("12:34:56"), Time(12, 34, 56), ""},
        {"TT", S("25:00:00"), "", "(INSERT) Invalid time-value '25:00:00'"},
        {"TS", S("2001-12-31-01.02.03.456789"), Dati(2001, 12, 31, 1, 2, 3, 456789), ""},
        {"TS", S("2001-12-31"), "", "(INSERT) Invalid timestamp-value '2001-12-31'"},
        {"BB", S("ab"), Bin("ab", 4), ""},
        {"BB", S("$$$41"), Bin("$A", 4), ""},
        {"BB", S("abcde"), "", "(INSERT) Binary value 'abcde' invalid for attribute 'BB' (size 4)"},
        {"BB", std::string(1, DBTK_Star), "", "(INSERT) Syntax error: illegal value"},
    };
    Begin();
    TABLE* t = Table("TA");
    int rows = 0;
    for (const Case& c : cases) {
        std::string req = Request(DBCMD_Insert).Name("TA").Name(c.attr).Tok(DBTK_VALUES).Raw(c.value).End();
        Reply r = Send(1, req);
        SCOPED_TRACE(std::string(c.attr) + " -> " + Msg(r));
        if (!c.error.empty()) {
            EXPECT_EQ(Msg(r), c.error);
            EXPECT_EQ(Visible(t, Conn(1)->timestamp), rows);
            continue;
        }
        ASSERT_EQ(Msg(r), "1");
        rows++;
        EXPECT_EQ(Visible(t, Conn(1)->timestamp), rows);
        int32_t row = t->store.head;
        EXPECT_EQ(Field(t, row, c.attr), c.field);
        for (const AttrDef& a : kAll) {
            if (a.name == c.attr) continue;
            EXPECT_EQ(Field(t, row, a.name.c_str()), NullOf(a.name)) << a.name;
        }
    }
}

TEST_F(Insert, AllAttributesInTableOrderAndValueCount) {
    Begin();
    TABLE* t = Table("TA");
    auto full = [](int values) {
        Request r(DBCMD_Insert);
        r.Name("TA").Tok(DBTK_VALUES);
        const int n = 8;
        for (int i = 0; i < values && i < n; i++) {
            switch (i) {
                case 0: r.Str("xy"); break;
                case 1: r.Int(-5); break;
                case 2: r.Int(77); break;
                case 3: r.Float(1.25); break;
                case 4: r.Str("1999-01-02"); break;
                case 5: r.Str("01:02:03"); break;
                case 6: r.Str("1999-01-02-03.04.05.000006"); break;
                default: r.Str("q"); break;
            }
        }
        for (int i = n; i < values; i++) r.Int(99);  // surplus: not read
        return r.End();
    };
    ASSERT_EQ(Msg(Send(1, full(8))), "1");
    int32_t row = t->store.head;
    EXPECT_EQ(Field(t, row, "CC"), std::string("xy \0", 4));
    EXPECT_EQ(Field(t, row, "SS"), I16(-5));
    EXPECT_EQ(Field(t, row, "II"), I32(77));
    EXPECT_EQ(Field(t, row, "FF"), F64(1.25));
    EXPECT_EQ(Field(t, row, "DD"), Date(1999, 1, 2));
    EXPECT_EQ(Field(t, row, "TT"), Time(1, 2, 3));
    EXPECT_EQ(Field(t, row, "TS"), Dati(1999, 1, 2, 3, 4, 5, 6));
    EXPECT_EQ(Field(t, row, "BB"), Bin("q", 4));
    ASSERT_EQ(Msg(Send(1, full(10))), "1");  // surplus values are ignored
    EXPECT_EQ(Msg(Send(1, full(7))), "(INSERT) Syntax error: illegal value");
    EXPECT_EQ(Visible(t, Conn(1)->timestamp), 2);
}

TEST_F(Insert, RefusalsLeaveNoRow) {
    ASSERT_TRUE(Send(1, ReqCreateTable("NN", {{"AA", DBTK_INTEGER}, {"BB", DBTK_INTEGER, 0, true}})).ok());
    struct Case {
        int conn;
        std::string req;
        std::string error;
    };
    const std::vector<Case> cases = {
        {9, Request(DBCMD_Insert).Name("NN").Tok(DBTK_VALUES).Int(1).Int(2).End(),
         "(INSERT) Conn_Id 9 not found\n"},
        {2, Request(DBCMD_Insert).Name("NN").Tok(DBTK_VALUES).Int(1).Int(2).End(),
         "(INSERT) No database selected for Conn_Id 2\n"},
        {1, Request(DBCMD_Insert).Name("XX").Tok(DBTK_VALUES).Int(1).End(),
         "(INSERT) Table 'XX' does not exist in database 'D1'"},
        {1, Request(DBCMD_Insert).Name("NN").Name("AA").Name("QQ").Tok(DBTK_VALUES).Int(1).End(),
         "(INSERT) Attribute 'QQ' not found in table 'NN'"},
        {1, Request(DBCMD_Insert).Name("NN").Name("AA").Int(3).Tok(DBTK_VALUES).Int(1).End(),
         "(INSERT) attrib-name is missing"},
        {1, Request(DBCMD_Insert).Name("NN").Name("AA").Tok(DBTK_VALUES).Int(1).End(),
         "(INSERT) No value given for 'NOT NULL'-attribute 'BB'"},
        {1, Request(DBCMD_Insert).Name("NN").Name("BB").Name("AA").Tok(DBTK_VALUES).Int(1).End(),
         "(INSERT) Syntax error: illegal value"},
        {1, Request(DBCMD_StdInsert).Name("NN").Data(DBTK_INTEGER, I32(1)).Data(DBTK_SMALLINT, I16(1)).End(),
         "(INSERT STD) Wrong type of attribute 'BB' in table 'NN' (2/1)"},
    };
    ASSERT_TRUE(Connect(2, "").ok());
    Begin();
    TABLE* t = Table("NN");
    for (const Case& c : cases) {
        EXPECT_EQ(Msg(Send(c.conn, c.req)), c.error);
        EXPECT_EQ(Visible(t, Conn(1)->timestamp), 0) << c.error;
        EXPECT_EQ(Conn(1)->ins_count, 0) << c.error;
    }
    // The slot that every refusal gave back is the one the next insert takes.
    EXPECT_EQ(Msg(Send(1, Request(DBCMD_Insert).Name("NN").Name("BB").Tok(DBTK_VALUES).Int(4).End())), "1");
    EXPECT_EQ(t->store.used, 1);
    EXPECT_EQ(Field(t, t->store.head, "AA"), std::string("\x01\x00\x00\x80", 4));
    // A repeated attribute takes both values; the later one stays.
    EXPECT_EQ(Msg(Send(1, Request(DBCMD_Insert)
                              .Name("NN")
                              .Name("BB")
                              .Name("AA")
                              .Name("BB")
                              .Tok(DBTK_VALUES)
                              .Int(1)
                              .Int(2)
                              .Int(3)
                              .End())),
              "1");
    EXPECT_EQ(Field(t, t->store.head, "BB"), I32(3));
    EXPECT_EQ(Field(t, t->store.head, "AA"), I32(2));

    // Without a transaction every insert is refused.
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
    EXPECT_EQ(Msg(Send(1, Request(DBCMD_Insert).Name("NN").Tok(DBTK_VALUES).Int(1).Int(2).End())),
              "(INSERT) No transaction");
    EXPECT_EQ(Msg(Send(1, Request(DBCMD_StdInsert).Name("NN").End())), "(INSERT STD) No transaction");
    EXPECT_EQ(Msg(Send(1, Request(DBCMD_InsertLoad).Name("NN").End())), "(INSERT LOAD) No transaction");
}

TEST_F(Insert, AttributeListLongerThan256IsRefused) {
    Begin();
    Request ok(DBCMD_Insert), over(DBCMD_Insert);
    ok.Name("TA");
    over.Name("TA");
    for (int i = 0; i < 256; i++) ok.Name("II");
    for (int i = 0; i < 257; i++) over.Name("II");
    ok.Tok(DBTK_VALUES);
    over.Tok(DBTK_VALUES);
    for (int i = 0; i < 257; i++) {
        ok.Int(i);
        over.Int(i);
    }
    EXPECT_EQ(Msg(Send(1, over.End())), "(INSERT) More than 256 attributes in attribute list");
    EXPECT_EQ(Visible(Table("TA"), Conn(1)->timestamp), 0);
    ASSERT_EQ(Msg(Send(1, ok.End())), "1");
    EXPECT_EQ(Field(Table("TA"), Table("TA")->store.head, "II"), I32(255));
}

// INSERT STD and INSERT LOAD: the good row in row layout, then each
// malformed value refused with its text before anything is copied.
TEST_F(Insert, StdAndLoadValuesAndTheirChecks) {
    Begin();
    TABLE* t = Table("TA");
    for (char cmd : {DBCMD_StdInsert, DBCMD_InsertLoad}) {
        const std::string tag = cmd == DBCMD_StdInsert ? "(INSERT STD)" : "(INSERT LOAD)";
        SCOPED_TRACE(tag);
        int before = Visible(t, Conn(1)->timestamp);
        ASSERT_EQ(Msg(Send(1, StdRequest(cmd, "TA", GoodStd()).End())), "1");
        int32_t row = t->store.head;
        EXPECT_EQ(Field(t, row, "CC"), std::string("ab \0", 4));
        EXPECT_EQ(Field(t, row, "SS"), I16(-7));
        EXPECT_EQ(Field(t, row, "II"), I32(123456));
        EXPECT_EQ(Field(t, row, "FF"), F64(2.5));
        EXPECT_EQ(Field(t, row, "DD"), Date(2024, 2, 29));
        EXPECT_EQ(Field(t, row, "TT"), Time(23, 59, 58));
        EXPECT_EQ(Field(t, row, "TS"), Dati(2001, 12, 31, 1, 2, 3, 456789));
        EXPECT_EQ(Field(t, row, "BB"), Bin(std::string("x\0y", 3), 4));

        struct Case {
            int index;
            std::string value;
            std::string field;  // expected bytes when accepted
            std::string error;  // after the tag
        };
        const std::vector<Case> cases = {
            {0, std::string("\0", 1), std::string(4, '\0'), ""},  // L = 1 NUL: the empty text
            {0, "z", std::string("z\0\0\0", 4), ""},              // L = 1: one character without NUL
            {0, std::string("abc\0", 4), std::string("abc\0", 4), ""},
            {0, std::string("a\0zz", 4), std::string("a  \0", 4), ""},  // up to the NUL
            {0, std::string("abcd\0", 5), "", " Value 'abcd' (size 4) too long for attribute 'CC' (size 3)"},
            {0, "abcdefgh", "", " Value 'abcdefgh' (size 7) too long for attribute 'CC' (size 3)"},
            {0, "abc", "", " Value for attribute 'CC' has no NUL within its length"},
            {0, "", "", " Value for attribute 'CC' has no NUL within its length"},
            {1, I32(5), "", " Wrong length 4 of value for attribute 'SS' (size 2)"},
            {3, I32(5), "", " Wrong length 4 of value for attribute 'FF' (size 8)"},
            {6, Dati(2001, 1, 1, 0, 0, 0, 0).substr(0, 11), "",
             " Wrong length 11 of value for attribute 'TS' (size 12)"},
            {7, I16(0), Bin("", 4), ""},
            {7, I16(4) + "wxyz", Bin("wxyz", 4), ""},
            {7, I16(5) + "vwxyz", "", " Value '<5 bytes>' (size 5) too long for attribute 'BB' (size 4)"},
            {7, I16(3) + "wx", "", " Invalid binary value (length 4, own length 3) for attribute 'BB'"},
            {7, I16(-1) + "wx", "", " Invalid binary value (length 4, own length -1) for attribute 'BB'"},
            {7, "w", "", " Invalid binary value (length 1, own length -1) for attribute 'BB'"},
        };
        for (const Case& c : cases) {
            std::vector<std::string> v = GoodStd();
            v[static_cast<size_t>(c.index)] = c.value;
            int n = Visible(t, Conn(1)->timestamp);
            Reply r = Send(1, StdRequest(cmd, "TA", v).End());
            const char* name = kAll[static_cast<size_t>(c.index)].name.c_str();
            if (c.error.empty()) {
                ASSERT_EQ(Msg(r), "1") << name;
                EXPECT_EQ(Field(t, t->store.head, name), c.field) << name;
                EXPECT_EQ(Visible(t, Conn(1)->timestamp), n + 1);
            } else {
                EXPECT_EQ(Msg(r), tag + c.error);
                EXPECT_EQ(Visible(t, Conn(1)->timestamp), n);
            }
        }
        // A value running past the end of the request, a missing value, a wrong code.
        std::string good = StdRequest(cmd, "TA", GoodStd()).bytes();
        EXPECT_EQ(Msg(Send(1, good.substr(0, good.size() - 2))),
                  "Syntax error: <name> expected (unexpected end of squery)");
        std::vector<std::string> seven = GoodStd();
        seven.pop_back();
        EXPECT_EQ(
            Msg(Send(1, StdRequest(cmd, "TA", seven).bytes())),
            tag + " Wrong type of attribute 'BB' in table 'TA' (" + std::string(1, DBTK_BINARY) + "/x)");
        EXPECT_EQ(Msg(Send(1, Request(cmd).Name("TA").Data(DBTK_INTEGER, "abc").End())),
                  tag + " Wrong type of attribute 'CC' in table 'TA' (0/2)");
        EXPECT_EQ(Msg(Send(1, Request(cmd).Name("ZZ").End())),
                  tag + " Table 'ZZ' does not exist in database 'D1'");
        EXPECT_GT(Visible(t, Conn(1)->timestamp), before);
    }
}

TEST_F(Insert, UniqueViolationAndLoadWithoutCheck) {
    ASSERT_TRUE(Send(1, ReqCreateTable("UT", {{"ID", DBTK_INTEGER}, {"VV", DBTK_INTEGER}})).ok());
    ASSERT_TRUE(Send(1, ReqCreateIndex("UX", "UT", {"ID"}, true)).ok());
    Begin();
    TABLE* t = Table("UT");
    auto ins = [](int id, int v) {
        return Request(DBCMD_Insert).Name("UT").Tok(DBTK_VALUES).Int(id).Int(v).End();
    };
    auto std_ = [](char cmd, int id, int v) {
        return Request(cmd).Name("UT").Data(DBTK_INTEGER, I32(id)).Data(DBTK_INTEGER, I32(v)).End();
    };
    ASSERT_EQ(Msg(Send(1, ins(1, 10))), "1");
    int32_t first = t->store.head;
    EXPECT_EQ(Msg(Send(1, ins(1, 11))), "(INSERT) Unique index violation");
    EXPECT_EQ(Msg(Send(1, std_(DBCMD_StdInsert, 1, 12))), "(INSERT STD) Unique index violation");
    EXPECT_EQ(Visible(t, Conn(1)->timestamp), 1);
    EXPECT_EQ(Field(t, first, "VV"), I32(10));
    int32_t one = 1;
    EXPECT_EQ(Find_UniqueRow(&t->store, Attr(t, "ID"), &one), first);
    ASSERT_EQ(Msg(Send(1, std_(DBCMD_StdInsert, 2, 20))), "1");
    EXPECT_EQ(t->store.equal_keys, 0);
    ASSERT_EQ(Msg(Send(1, std_(DBCMD_InsertLoad, 1, 13))), "1");  // no check
    EXPECT_EQ(Visible(t, Conn(1)->timestamp), 3);
    // The store records that its unique index may now hold equal keys, so
    // the checkers allow them here (and nowhere else), until no row is left.
    EXPECT_EQ(t->store.equal_keys, 1);
    EXPECT_EQ(EngineFault(), "");
    ASSERT_EQ(Msg(Send(1, ReqBare(DBCMD_Abort))), "1");
    EXPECT_EQ(t->store.head, -1);
    EXPECT_EQ(t->store.equal_keys, 0);
}

// A TIMESTAMP sent with a stray pad byte is stored with it cleared: the
// unique index then finds it by its value, as the scan does, and the same
// value with another pad byte is a duplicate.
TEST_F(Insert, StdTimestampPadByteIsCleared) {
    ASSERT_TRUE(Send(1, ReqCreateTable("TS", {{"ST", DBTK_TIMESTAMP}})).ok());
    ASSERT_TRUE(Send(1, ReqCreateIndex("TX", "TS", {"ST"}, true)).ok());
    Begin();
    std::string stamp = Dati(2003, 7, 13, 9, 5, 1, 42);
    stamp[DBDATI_PAD_OFFSET] = '\x55';
    ASSERT_EQ(Msg(Send(1, Request(DBCMD_StdInsert).Name("TS").Data(DBTK_TIMESTAMP, stamp).End())), "1");
    TABLE* t = Table("TS");
    EXPECT_EQ(Field(t, t->store.head, "ST")[DBDATI_PAD_OFFSET], '\0');
    stamp[DBDATI_PAD_OFFSET] = '\x66';
    EXPECT_EQ(Msg(Send(1, Request(DBCMD_StdInsert).Name("TS").Data(DBTK_TIMESTAMP, stamp).End())),
              "(INSERT STD) Unique index violation");
    Reply r = Send(1, Request(DBCMD_Select)
                          .Name("ST")
                          .Tok(DBTK_From)
                          .Name("TS")
                          .Tok(DBTK_Where)
                          .Name("ST")
                          .Str("2003-07-13-09.05.01.000042")
                          .Tok(DBTK_EQ)
                          .Tok(DBTK_Where)
                          .End());
    ASSERT_EQ(r.status, DBRS_Rows) << r.message;
    EXPECT_EQ(r.rows.size(), 1u);
}

TEST_F(Insert, UniqueHashIsRebuiltAt1004Rows) {
    ASSERT_TRUE(Send(1, ReqCreateTable("UT", {{"ID", DBTK_INTEGER}})).ok());
    ASSERT_TRUE(Send(1, ReqCreateIndex("UX", "UT", {"ID"}, true)).ok());
    Begin();
    TABLE* t = Table("UT");
    UIDX* u = static_cast<UIDX*>(IDXARRAY_Get(&t->store.uindexes, 0)->data);
    for (int i = 0; i < 1004; i++) {
        // 1003 buckets hold up to 1003 rows; the 1004th makes the insert rebuild.
        EXPECT_EQ(u->hash.size, UIDX_NEW_BUCKETS) << i;
        ASSERT_EQ(Msg(Send(1, Request(DBCMD_StdInsert).Name("UT").Data(DBTK_INTEGER, I32(i * 7)).End())),
                  "1");
    }
    EXPECT_EQ(u->hash.size, UIDX_MID_BUCKETS);
    EXPECT_EQ(u->hash.count, 1004);
    for (int i = 0; i < 1004; i++) {
        int32_t v = i * 7;
        int32_t row = Find_UniqueRow(&t->store, Attr(t, "ID"), &v);
        ASSERT_GE(row, 0) << i;
        EXPECT_EQ(Field(t, row, "ID"), I32(v));
    }
    EXPECT_EQ(Msg(Send(1, Request(DBCMD_Insert).Name("UT").Tok(DBTK_VALUES).Int(7 * 1003).End())),
              "(INSERT) Unique index violation");
}

TEST_F(Insert, AbortRemovesRowsFromStoreAndIndexesButNotLoadedOnes) {
    ASSERT_TRUE(Send(1, ReqCreateTable("UT", {{"ID", DBTK_INTEGER}, {"KK", DBTK_INTEGER}})).ok());
    ASSERT_TRUE(Send(1, ReqCreateTable("LT", {{"ID", DBTK_INTEGER}})).ok());
    ASSERT_TRUE(Send(1, ReqCreateIndex("UX", "UT", {"ID"}, true)).ok());
    ASSERT_TRUE(Send(1, ReqCreateIndex("KX", "UT", {"KK"})).ok());
    ASSERT_TRUE(Send(1, ReqCreateIndex("LX", "LT", {"ID"})).ok());
    TABLE* u = Table("UT");
    TABLE* l = Table("LT");
    UIDX* ux = static_cast<UIDX*>(IDXARRAY_Get(&u->store.uindexes, 0)->data);
    Begin();
    for (int i = 0; i < 10; i++) {
        ASSERT_EQ(Msg(Send(1, Request(DBCMD_Insert).Name("UT").Tok(DBTK_VALUES).Int(i).Int(i % 3).End())),
                  "1");
        ASSERT_EQ(Msg(Send(1, Request(DBCMD_InsertLoad)
                                  .Name("UT")
                                  .Data(DBTK_INTEGER, I32(100 + i))
                                  .Data(DBTK_INTEGER, I32(1))
                                  .End())),
                  "1");
        ASSERT_EQ(Msg(Send(1, Request(DBCMD_InsertLoad).Name("LT").Data(DBTK_INTEGER, I32(i)).End())), "1");
    }
    EXPECT_EQ(Conn(1)->ins_count, 1);  // U once; INSERT LOAD lists nothing
    EXPECT_EQ(IDXSORT_Count(Attr(u, "KK")->sortidx), 20);
    EXPECT_EQ(ux->hash.count, 20);
    int32_t ts = Conn(1)->timestamp;
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Abort)).ok());
    // U was listed by INSERT, so its loaded rows go as well.
    EXPECT_EQ(Visible(u, ts), 0);
    EXPECT_EQ(IDXSORT_Count(Attr(u, "KK")->sortidx), 0);
    EXPECT_EQ(ux->hash.count, 0);
    int32_t five = 5;
    EXPECT_EQ(Find_UniqueRow(&u->store, Attr(u, "ID"), &five), -1);
    // L was touched by INSERT LOAD alone: its rows stay.
    EXPECT_EQ(Visible(l, ts), 10);
    EXPECT_EQ(IDXSORT_Count(Attr(l, "ID")->sortidx), 10);
}

TEST_F(Insert, RedoBufferHoldsRequestsOfSecureTablesOnly) {
    ASSERT_TRUE(Send(1, ReqCreateTable("ST", {{"ID", DBTK_INTEGER}})).ok());
    ASSERT_TRUE(Send(1, ReqCreateTable("PT", {{"ID", DBTK_INTEGER}})).ok());
    ASSERT_TRUE(Send(1, ReqSetTable("ST", true)).ok());
    Begin();
    CONNECTION* c = Conn(1);
    const std::vector<std::string> secure = {
        Request(DBCMD_Insert).Name("ST").Tok(DBTK_VALUES).Int(1).End(),
        Request(DBCMD_StdInsert).Name("ST").Data(DBTK_INTEGER, I32(2)).End(),
        Request(DBCMD_InsertLoad).Name("ST").Data(DBTK_INTEGER, I32(3)).End(),
    };
    std::string expected;
    for (const std::string& req : secure) {
        ASSERT_EQ(Msg(Send(1, req)), "1");
        expected += I32(static_cast<int32_t>(req.size())) + req;
        // A refused insert logs nothing.
        EXPECT_EQ(Msg(Send(1, Request(req[0]).Name("ST").Tok(DBTK_Star).End())).substr(0, 1), "(");
        ASSERT_EQ(c->redo_used, static_cast<int32_t>(expected.size()));
    }
    EXPECT_EQ(std::string(c->redo_buf, static_cast<size_t>(c->redo_used)), expected);
    for (char cmd : {DBCMD_Insert, DBCMD_StdInsert, DBCMD_InsertLoad}) {
        std::string req = cmd == DBCMD_Insert
                              ? Request(cmd).Name("PT").Tok(DBTK_VALUES).Int(1).End().bytes()
                              : Request(cmd).Name("PT").Data(DBTK_INTEGER, I32(1)).End().bytes();
        ASSERT_EQ(Msg(Send(1, req)), "1");
    }
    EXPECT_EQ(c->redo_used, static_cast<int32_t>(expected.size()));
}

TEST_F(Insert, InsertListHoldsAtMost256Tables) {
    for (int i = 0; i < 257; i++)
        ASSERT_TRUE(Send(1, ReqCreateTable("L" + std::to_string(i), {{"ID", DBTK_INTEGER}})).ok()) << i;
    Begin();
    for (int i = 0; i < 256; i++) {
        const char cmd = i % 2 ? DBCMD_Insert : DBCMD_StdInsert;
        std::string req =
            cmd == DBCMD_Insert
                ? Request(cmd).Name("L" + std::to_string(i)).Tok(DBTK_VALUES).Int(i).End().bytes()
                : Request(cmd).Name("L" + std::to_string(i)).Data(DBTK_INTEGER, I32(i)).End().bytes();
        ASSERT_EQ(Msg(Send(1, req)), "1") << i;
    }
    EXPECT_EQ(Conn(1)->ins_count, 256);
    EXPECT_EQ(Msg(Send(1, Request(DBCMD_Insert).Name("L256").Tok(DBTK_VALUES).Int(1).End())),
              "(INSERT) Too many changed tables in transaction (DB_MAXTABLES 256)");
    EXPECT_EQ(Msg(Send(1, Request(DBCMD_StdInsert).Name("L256").Data(DBTK_INTEGER, I32(1)).End())),
              "(INSERT) Too many changed tables in transaction (DB_MAXTABLES 256)");  // INSERT's text
    EXPECT_EQ(Visible(Table("L256"), Conn(1)->timestamp), 0);
    // INSERT LOAD needs no list entry; the listed tables still take rows.
    EXPECT_EQ(Msg(Send(1, Request(DBCMD_InsertLoad).Name("L256").Data(DBTK_INTEGER, I32(1)).End())), "1");
    EXPECT_EQ(Msg(Send(1, Request(DBCMD_Insert).Name("L0").Tok(DBTK_VALUES).Int(2).End())), "1");
    EXPECT_EQ(Conn(1)->ins_count, 256);
    EXPECT_EQ(Visible(Table("L0"), Conn(1)->timestamp), 2);
}

TEST(InsertHelpers, StrgPadCopyFillsBlanksAndEndsWithNul) {
    struct Case {
        const char* text;
        int32_t size;
        std::string field;
    };
    const std::vector<Case> cases = {
        {"abc", 4, std::string("abc\0", 4)},
        {"a", 4, std::string("a  \0", 4)},
        {"", 3, std::string("  \0", 3)},
        {"", 1, std::string("\0", 1)},
    };
    for (const Case& c : cases) {
        std::string f(static_cast<size_t>(c.size), '#');
        StrgPadCopy(f.data(), c.text, c.size);
        EXPECT_EQ(f, c.field) << c.text;
    }
}
