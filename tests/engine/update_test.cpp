// UPDATE and UPDATE STD through process_sql: changed values and counts per
// way of selecting rows, indexes kept in step, unique violations with the
// row restored, ABORT bringing the old values back, every value type, the
// STD row image with good and malformed values, every refusal with its text,
// the redo buffer of secure tables, and a replay after a crash.
#include <gtest/gtest.h>
#include <signal.h>

#include "engine/support/changes_fixture.h"
#include "engine/support/engine_child.h"

using namespace tarvel_test;

namespace {

// UPDATE T SET <attr> = <int>, to be ended or given a WHERE part
// (WithWhere, or raw tokens between the two 'w' codes).
Request SetInt(const std::string& attr, int32_t v) {
    return Request(DBCMD_Update).Name("TK").Name(attr).Int(v);
}

using Update = ChangesInTransaction;

}  // namespace

// Each way of selecting rows: no WHERE, a WHERE read into one row list, a
// condition between two attributes evaluated per row, a row list at the end
// of an AND chain with a per-row condition, IN with a repeated value.
TEST_F(Update, SelectsRowsAndCountsEachOnce) {
    const ChangeCase cases[] = {
        {"no WHERE", SetInt("AA", 7).End(), 3, {"1|7|one", "2|7|two", "3|7|three"}},
        {"K = 2", WithWhere(SetInt("AA", 7), "KK", 2), 1, {"1|10|one", "2|7|two", "3|30|three"}},
        {"K < A (two attributes)",
         SetInt("AA", 7).Tok('w').Name("KK").Name("AA").Tok(DBTK_LT).Tok('w').End(),
         3,
         {"1|7|one", "2|7|two", "3|7|three"}},
        {"K <> A AND A > 15", WhereKNotAAndAOver15(SetInt("AA", 7)), 2, {"1|10|one", "2|7|two", "3|7|three"}},
        {"A IN (10, 10)",
         SetInt("AA", 7).Tok('w').Name("AA").Int(10).Int(10).Int(2).Tok(DBTK_IN).Tok('w').End(),
         1,
         {"1|7|one", "2|20|two", "3|30|three"}},
        {"K = 9 (no row)", WithWhere(SetInt("AA", 7), "KK", 9), 0, kFixtureRows},
        {"K > A (no row, evaluated)",
         SetInt("AA", 7).Tok('w').Name("KK").Name("AA").Tok(DBTK_GT).Tok('w').End(), 0, kFixtureRows},
    };
    for (const ChangeCase& c : cases) {
        ASSERT_NO_FATAL_FAILURE(ExpectChanged(c));
        ASSERT_NO_FATAL_FAILURE(ExpectAbortRestores(c.what));
    }
}

TEST_F(Update, EndMakesChangesCommittedAndTwiceChangedRowsKeepOneVersion) {
    ASSERT_EQ(Send(1, WithWhere(SetInt("AA", 11), "KK", 1)).count, 1);
    ASSERT_EQ(Send(1, WithWhere(SetInt("AA", 12), "KK", 1)).count, 1);
    TABLE* t = Table();
    int32_t after = -1;
    int versions = 0;
    for (int32_t i = 0; i < t->store.used; i++)
        if (t->store.slots[i].before != -1) {
            versions++;
            after = i;
        }
    EXPECT_EQ(versions, 1);
    ASSERT_NE(after, -1);
    EXPECT_EQ(t->store.slots[after].update_ts, Conn()->timestamp);
    ASSERT_TRUE(End().ok());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1|12|one", "2|20|two", "3|30|three"}));
    ExpectIndexesInStep();
    // A reader of the next transaction sees the committed values.
    ASSERT_TRUE(Begin().ok());
    EXPECT_EQ(Send(1, WithWhere(SetInt("KK", 5), "AA", 12)).count, 1);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"2|20|two", "3|30|three", "5|12|one"}));
    ExpectIndexesInStep();
}

// SET K = 5 over three rows: the first row changed takes K = 5, the second
// clashes; the statement answers the violation and takes back its change of
// the first row too, and the list entry it made. The transaction stays open.
TEST_F(Update, UniqueViolationTakesBackTheWholeStatement) {
    Reply r = Send(1, SetInt("KK", 5).End());
    EXPECT_EQ(Msg(r), "(UPDATE) Unique index violation");
    EXPECT_EQ(Rows(), kFixtureRows);
    ExpectIndexesInStep();
    EXPECT_EQ(Conn()->upd_count, 0);
    EXPECT_NE(Conn()->timestamp, -1);
    ASSERT_NO_FATAL_FAILURE(ExpectAbortRestores());
}

TEST_F(Update, SecondUpdateIntoADuplicateKeepsTheFirstUpdatesValues) {
    ASSERT_EQ(
        Send(1, WithWhere(Request(DBCMD_Update).Name("TK").Name("KK").Int(10).Name("CC").Str("ten"), "KK", 1))
            .count,
        1);
    Reply r = Send(
        1, WithWhere(Request(DBCMD_Update).Name("TK").Name("KK").Int(2).Name("CC").Str("bad"), "KK", 10));
    EXPECT_EQ(Msg(r), "(UPDATE) Unique index violation");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"10|10|ten", "2|20|two", "3|30|three"}));
    ExpectIndexesInStep();
    ASSERT_TRUE(End().ok());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"10|10|ten", "2|20|two", "3|30|three"}));
    ExpectIndexesInStep();
}

// A row named by the id of its older version (which already has a new
// version in this transaction) is changed through its newest version instead
// of ending the process; a deleted version is not deleted or counted again.
TEST_F(Update, OlderVersionIdsReachTheNewestVersion) {
    TABLE* t = Table();
    int32_t old_id = VisibleIds(t, Ts() - 1).at(0);  // the committed version, newest row first
    ASSERT_EQ(Send(1, SetInt("AA", 5).End()).count, 3);
    ASSERT_NE(t->store.slots[old_id].after, -1);
    SETITEM item{};
    item.attrib = Attr(t, "AA");
    item.type = DBTK_INTEGER;
    item.ival = 6;
    int32_t count = 0;
    ASSERT_EQ(Update_Rows(t, old_id, Conn()->timestamp, &item, 1, &count), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(IntAt(t, t->store.slots[old_id].after, "AA"), 6);
    ExpectIndexesInStep();
    count = 0;
    ASSERT_EQ(Delete_Rows(t, old_id, Conn()->timestamp, &count), 1);
    ASSERT_EQ(Delete_Rows(t, old_id, Conn()->timestamp, &count), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Rows().size(), 2u);
    ExpectIndexesInStep();
    ASSERT_NO_FATAL_FAILURE(ExpectAbortRestores());
}

// Every type through the SET list: the stored field bytes, zero-filled tails.
TEST_F(Update, ValuesOfEveryTypeAndTheirRefusals) {
    ASSERT_TRUE(Send(1, ReqCreateTable("TY", {{"CC", DBTK_CHARACTER, 4},
                                              {"SS", DBTK_SMALLINT},
                                              {"II", DBTK_INTEGER},
                                              {"FF", DBTK_FLOAT},
                                              {"DD", DBTK_DATE},
                                              {"TT", DBTK_TIME},
                                              {"TS", DBTK_TIMESTAMP},
                                              {"BB", DBTK_BINARY, 4}}))
                    .ok());
    ASSERT_TRUE(Send(1, Request(DBCMD_Insert).Name("TY").Name("II").Tok(DBTK_VALUES).Int(1).End()).ok());
    TABLE* t = Table("TY");
    auto field = [&](const char* name) {
        int32_t id = VisibleIds(t, Ts()).at(0);
        ATTRIB* a = Attr(t, name);
        return Hex(std::string(STORE_Data(&t->store, id) + a->offset, static_cast<size_t>(a->size)));
    };
    double two = 2.0, half = 0.5;
    struct Case {
        const char* attr;
        Request value;       // the value token(s) after the attribute name
        std::string result;  // hex of the field, or the error text
    } cases[] = {
        {"CC", Request(0).Str("ab"),
         "61622020"
         "00"},
        {"CC", Request(0).Str(""),
         "20202020"
         "00"},
        {"CC", Request(0).Str("abcde"),
         "(UPDATE) Value 'abcde' (size 5) too long for attribute 'CC' (size 4)"},
        {"SS", Request(0).Int(-32768), "0080"},
        {"SS", Request(0).Int(32768), "(UPDATE) Illegal short-value 32768 given for attribute 'SS'"},
        {"II", Request(0).Int(-2), "feffffff"},
        {"II", Request(0).Float(1.5), "(UPDATE) Illegal value-type for attribute 'II'"},
        {"II", Request(0).Str("1"), "(UPDATE) Illegal value-type for attribute 'II'"},
        {"FF", Request(0).Int(2), Hex(&two, 8)},
        {"FF", Request(0).Float(0.5), Hex(&half, 8)},
        {"CC", Request(0).Int(2), "(UPDATE) Illegal value-type for attribute 'CC'"},
        {"DD", Request(0).Str("2024-02-29"), "e807021d"},
        {"DD", Request(0).Str("2024-13-01"), "(UPDATE) Invalid date-value '2024-13-01'"},
        {"TT", Request(0).Str("23:59:58"), "173b3a"},
        {"TT", Request(0).Str("24:00:00"), "(UPDATE) Invalid time-value '24:00:00'"},
        {"TS", Request(0).Str("2001-12-31-01.02.03.000004"),
         "d1070c1f01020300"
         "04000000"},
        {"TS", Request(0).Str("2001-12-31"), "(UPDATE) Invalid timestamp-value '2001-12-31'"},
        {"BB", Request(0).Str("a"),
         "0100"
         "61000000"},
        {"BB", Request(0).Str("abcde"), "(UPDATE) Binary value 'abcde' invalid for attribute 'BB' (size 4)"},
        {"BB", Request(0).Name("X"), "(UPDATE) Syntax error: illegal value"},
    };
    for (const Case& c : cases) {
        std::string body = c.value.bytes().substr(1);  // without the placeholder command byte
        Reply r = Send(1, Request(DBCMD_Update).Name("TY").Name(c.attr).Raw(body).End());
        if (r.error()) {
            EXPECT_EQ(r.message, c.result) << c.attr;
        } else {
            EXPECT_EQ(r.count, 1) << c.attr;
            EXPECT_EQ(field(c.attr), c.result) << c.attr;
        }
    }
    // A BINARY field keeps no bytes of a longer earlier value.
    ASSERT_EQ(Send(1, Request(DBCMD_Update).Name("TY").Name("BB").Str("wxyz").End()).count, 1);
    ASSERT_EQ(Send(1, Request(DBCMD_Update).Name("TY").Name("BB").Str("q").End()).count, 1);
    EXPECT_EQ(field("BB"),
              "0100"
              "71000000");
}

TEST_F(Update, RefusalsChangeNothing) {
    std::string many;
    for (int i = 0; i < 257; i++) many += Request(0).Name("AA").Int(i).bytes().substr(1);
    std::string exactly256;
    for (int i = 0; i < 256; i++) exactly256 += Request(0).Name("AA").Int(i).bytes().substr(1);
    struct Case {
        int conn;
        std::string request;
        std::string message;  // empty: accepted ('3')
    } cases[] = {
        {9, SetInt("AA", 1).End(), "(UPDATE) Conn_Id 9 not found\n"},
        {1, Request(DBCMD_Update).Name("TK").End(), "(UPDATE) attrib-name expected"},
        {1, Request(DBCMD_Update).End(),
         "(UPDATE) table-name is missing\nSyntax error: <identifier value> expected (found ;)"},
        {1, Request(DBCMD_Update).Name("NOPE").Name("AA").Int(1).End(),
         "(UPDATE) Table NOPE does not exist in database D1"},
        {1, Request(DBCMD_Update).Name("TK").Name("ZZ").Int(1).End(),
         "(UPDATE) Attrib 'ZZ' not found in table 'TK'"},
        {1, Request(DBCMD_Update).Name("TK").Name("AA").Raw("d\x01"),
         "(UPDATE)\nSyntax error: <integer value> expected (unexpected end of squery)"},
        {1, Request(DBCMD_Update).Name("TK").Raw(many).End(),
         "(UPDATE) Too many attribs (DB_MAXATTRIBS = 256)"},
        {1, Request(DBCMD_Update).Name("TK").Raw(exactly256).End(), ""},
        {1, WithWhere(SetInt("AA", 1), "ZZ", 1), "(WHERE) Attribute 'ZZ' not found"},
        {1, SetInt("AA", 1).Tok('w').Int(1).Tok('w').End(), "(WHERE) Illegal expression result"},
    };
    for (const Case& c : cases) {
        Reply r = Send(c.conn, c.request);
        if (c.message.empty()) {
            EXPECT_EQ(r.status, DBRS_Count) << r.message;
            ASSERT_TRUE(Abort().ok());
            ASSERT_TRUE(Begin().ok());
        } else {
            EXPECT_EQ(Msg(r), c.message);
        }
        EXPECT_EQ(Rows(), kFixtureRows) << c.message;
    }
    // No transaction; no database.
    ASSERT_TRUE(Abort().ok());
    EXPECT_EQ(Msg(Send(1, SetInt("AA", 1).End())), "(UPDATE) No transaction");
    ASSERT_TRUE(Connect(2, "").ok());
    EXPECT_EQ(Msg(Send(2, SetInt("AA", 1).End())), "(UPDATE) No database selected for Conn_Id 2\n");
}

// The 257th changed table of a transaction is refused before any row changes.
TEST_F(Update, FullListOfChangedTables) {
    MakeTable("T2");
    CONNECTION* c = Conn();
    TABLE* other = Table("T2");
    for (int i = 0; i < DB_MAXTABLES; i++) c->upd_tables[c->upd_count++] = other;
    EXPECT_EQ(Msg(Send(1, SetInt("AA", 1).End())),
              "(UPDATE) Too many changed tables in transaction (DB_MAXTABLES 256)");
    EXPECT_EQ(Msg(Send(1, Request(DBCMD_StdUpdate)
                              .Name("TK")
                              .Data(DBTK_INTEGER, I32(1))
                              .Data(DBTK_INTEGER, I32(1))
                              .Data(DBTK_CHARACTER, std::string("x\0", 2))
                              .End())),
              "(UPDATE STD) Too many changed tables in transaction (DB_MAXTABLES 256)");
    EXPECT_EQ(Rows(), kFixtureRows);
    c->upd_count = 1;  // T2 once: ABORT undoes nothing of it
    ASSERT_TRUE(Abort().ok());
}

// A subselect cut by the connection's Max-Results refuses the statement.
TEST_F(Update, CutSubselectChangesNothing) {
    ASSERT_TRUE(Send(1, Request(DBCMD_Max).Int(1).End()).ok());
    Reply r = Send(1, WhereKInEveryKey(SetInt("AA", 1)));
    EXPECT_EQ(Msg(r), "(UPDATA) Subselect with too many results");
    EXPECT_EQ(Rows(), kFixtureRows);
    EXPECT_EQ(Conn()->upd_count, 0);
    // The memory cut of a subselect refuses the statement in the same way.
    ASSERT_TRUE(Send(1, Request(DBCMD_Max).Int(30000).End()).ok());
    const int32_t saved = Result_MemLimit;
    Result_MemLimit = 1;  // reached by the subselect's first row
    r = Send(1, WhereKInEveryKey(SetInt("AA", 1)));
    Result_MemLimit = saved;
    EXPECT_EQ(Msg(r), "(UPDATA) Subselect with too many results");
    EXPECT_EQ(Rows(), kFixtureRows);
    EXPECT_EQ(Conn()->upd_count, 0);
}

// ---- UPDATE STD ----------------------------------------------------------------------

namespace {

Request StdImage(const std::string& table, int32_t k, int32_t a, const std::string& c) {
    return Request(DBCMD_StdUpdate)
        .Name(table)
        .Data(DBTK_INTEGER, I32(k))
        .Data(DBTK_INTEGER, I32(a))
        .Data(DBTK_CHARACTER, c + std::string(1, '\0'));
}

}  // namespace

TEST_F(Update, StdReplacesWholeRowsSelectedByWhere) {
    ASSERT_NO_FATAL_FAILURE(ExpectChanged({"K = 2",
                                           WithWhere(StdImage("TK", 7, 70, "seven"), "KK", 2),
                                           1,
                                           {"1|10|one", "3|30|three", "7|70|seven"}}));
    // Without WHERE every row gets the image: the second one clashes on K.
    EXPECT_EQ(Msg(Send(1, StdImage("TK", 8, 80, "x").End())), "(UPDATE STD) Unique index violation");
    ExpectIndexesInStep();
    ASSERT_NO_FATAL_FAILURE(ExpectAbortRestores());
}

TEST_F(Update, StdValueChecks) {
    ASSERT_TRUE(Send(1, ReqCreateTable("TB", {{"ID", DBTK_INTEGER}, {"BB", DBTK_BINARY, 8}})).ok());
    ASSERT_TRUE(Send(1, Request(DBCMD_Insert).Name("TB").Name("ID").Tok(DBTK_VALUES).Int(1).End()).ok());
    auto std_bin = [](const std::string& bytes) {
        return Request(DBCMD_StdUpdate)
            .Name("TB")
            .Data(DBTK_INTEGER, I32(1))
            .Data(DBTK_BINARY, I16(static_cast<int16_t>(bytes.size())) + bytes)
            .End();
    };
    Reply ok = Send(1, std_bin("12345678"));
    EXPECT_EQ(ok.status, DBRS_Count) << ok.message;
    EXPECT_EQ(ok.count, 1);
    Reply r = Send(1, std_bin("123456789"));
    ASSERT_TRUE(r.error());
    EXPECT_NE(r.message.find("(UPDATE STD) Value '"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("(size 9) too long for attribute 'BB' (size 8)"), std::string::npos)
        << r.message;
    struct Case {
        std::string request;
        std::string message;
    } cases[] = {
        {Request(DBCMD_StdUpdate).Name("TB").Data(DBTK_SMALLINT, I16(1)).End(),
         "(UPDATE STD) Wrong type of attribute 'ID' in table 'TB' (2/1)"},
        {Request(DBCMD_StdUpdate).Name("TB").Data(DBTK_INTEGER, "123").End(),
         "(UPDATE STD) Wrong length 3 of value for attribute 'ID' (size 4)"},
        {Request(DBCMD_StdUpdate)
             .Name("TB")
             .Data(DBTK_INTEGER, I32(1))
             .Data(DBTK_BINARY, I16(5) + "ab")
             .End(),
         "(UPDATE STD) Invalid binary value (length 4, own length 5) for attribute 'BB'"},
        {Request(DBCMD_StdUpdate)
             .Name("TB")
             .Data(DBTK_INTEGER, I32(1))
             .Raw(std::string(1, DBTK_BINARY) + "\x09"),
         "Syntax error: <name> expected (unexpected end of squery)"},
        {Request(DBCMD_StdUpdate).Name("NOPE").End(),
         "(UPDATE STD) Table NOPE does not exist in database D1"},
    };
    for (const Case& c : cases) EXPECT_EQ(Msg(Send(1, c.request)), c.message);
    // The refusals left the accepted value in place.
    TABLE* t = Table("TB");
    int32_t id = VisibleIds(t, Ts()).at(0);
    EXPECT_EQ(std::string(STORE_Data(&t->store, id) + Attr(t, "BB")->offset, 10), I16(8) + "12345678");
}

// ---- secure tables: redo buffer and replay after a crash -------------------------------

TEST_F(Update, SecureTableLogsTheRequestAsReceivedOnlyOnSuccess) {
    ASSERT_TRUE(Abort().ok());
    ASSERT_TRUE(Send(1, ReqSetTable("TK", true)).ok());
    ASSERT_TRUE(Begin().ok());
    const std::string good = WithWhere(SetInt("AA", 1), "KK", 1);
    ASSERT_EQ(Send(1, good).count, 1);
    EXPECT_EQ(Msg(Send(1, SetInt("KK", 2).End())), "(UPDATE) Unique index violation");
    std::string expected = Le32(static_cast<int32_t>(good.size())) + good;
    const std::string std_req = WithWhere(StdImage("TK", 9, 90, "nine"), "KK", 3);
    ASSERT_EQ(Send(1, std_req).count, 1);
    expected += Le32(static_cast<int32_t>(std_req.size())) + std_req;
    CONNECTION* c = Conn();
    EXPECT_EQ(std::string(c->redo_buf, static_cast<size_t>(c->redo_used)), expected);
}

TEST(UpdateDeleteReplay, SecureChangesSurviveAKill) {
    TempRoot root;
    auto upd = [] {
        return WithWhere(Request(DBCMD_Update).Name("TB").Name("NAME").Str("changed"), "ID", 2);
    };
    auto del = [] { return WithWhere(Request(DBCMD_Delete).Name("TB"), "ID", 3); };
    auto ins = [](int32_t id, const char* name) {
        return Request(DBCMD_Insert)
            .Name("TB")
            .Name("ID")
            .Name("NAME")
            .Tok(DBTK_VALUES)
            .Int(id)
            .Str(name)
            .End();
    };
    ChildResult killed = RunEngineChild([&] {
        ASSERT_EQ(Tarvel1_Init("X", ""), 1);
        ASSERT_TRUE(CreateDatabase(1, "CDB").ok());
        ASSERT_TRUE(Send(1, ReqCreateTable("TB", {{"ID", DBTK_INTEGER}, {"NAME", DBTK_CHARACTER, 10}})).ok());
        ASSERT_TRUE(Send(1, ReqSetTable("TB", true)).ok());
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
        for (int i = 1; i <= 3; i++) ASSERT_TRUE(Send(1, ins(i, "row")).ok());
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
        ASSERT_EQ(Send(1, upd()).count, 1);
        ASSERT_EQ(Send(1, del()).count, 1);
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
        // An open transaction at the kill leaves nothing behind.
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
        ASSERT_EQ(Send(1, Request(DBCMD_Delete).Name("TB").End()).count, 2);
        if (::testing::Test::HasFailure()) _exit(1);
        std::fflush(stdout);
        raise(SIGKILL);
    });
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
    ChildResult replayed = RunEngineChild([&] {
        ASSERT_EQ(Tarvel1_Init("X", ""), 1);
        ASSERT_TRUE(Connect(1, "CDB").ok());
        EXPECT_EQ(CommittedRows("CDB", "TB"), (std::vector<std::string>{"1|row", "2|changed"}));
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    });
    EXPECT_EQ(replayed.status, 0) << replayed.output;
}
