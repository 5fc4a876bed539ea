// Robustness of the request entry against outside bytes: valid requests of
// every command are mutated (bytes flipped, inserted, deleted, cut, counts
// and lengths replaced by extreme values, pieces spliced between requests)
// and sent through process_sql on a small database with tables of all eight
// types, ordinary and unique indexes, committed rows, an open transaction and
// a declared cursor. Every request must be answered with exactly one
// well-formed reply; a crash, sanitizer report or exit fails the test.
// Random sequences of valid statements of two connections must leave the
// unique key unique and the indexes in step with the rows, and each fault
// the campaigns found keeps a named case at the end of the file.
// Fixed seeds keep every run the same; TARVEL_ROBUST_ITERS raises the count
// for longer local campaigns.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/checks.h"
#include "engine/support/engine_fixture.h"
#include "engine/support/requests.h"
#include "engine/support/values.h"

using namespace tarvel_test;

namespace {

// Every type once (TA), and a keyed table with a unique and an ordinary index (TK).
const std::vector<AttrDef> kAll = {
    {"CC", DBTK_CHARACTER, 5}, {"SS", DBTK_SMALLINT}, {"II", DBTK_INTEGER},   {"FF", DBTK_FLOAT},
    {"DD", DBTK_DATE},         {"TT", DBTK_TIME},     {"TS", DBTK_TIMESTAMP}, {"BB", DBTK_BINARY, 4},
};
const char kTypes[] = {DBTK_CHARACTER, DBTK_SMALLINT, DBTK_INTEGER,   DBTK_FLOAT,
                       DBTK_DATE,      DBTK_TIME,     DBTK_TIMESTAMP, DBTK_BINARY};

Request InsertTA(int i) {
    return Request(DBCMD_Insert)
        .Name("TA")
        .Tok(DBTK_VALUES)
        .Str("c" + std::to_string(i))
        .Int(i % 7)
        .Int(i * 11)
        .Float(i * 0.5)
        .Str("1999-01-0" + std::to_string(1 + i % 9))
        .Str("01:02:03")
        .Str("1999-01-02-03.04.05.000006")
        .Str("b" + std::to_string(i % 3))
        .End();
}
Request InsertTK(int k, int a, const std::string& c) {
    return Request(DBCMD_Insert).Name("TK").Tok(DBTK_VALUES).Int(k).Int(a).Str(c).End();
}
// The STD row fields of TA, TK.
std::vector<std::string> StdTA() {
    return {std::string("ab\0\0\0\0", 6),
            I16(-7),
            I32(123456),
            F64(2.5),
            Date(2024, 2, 29),
            Time(23, 59, 58),
            Dati(2001, 12, 31, 1, 2, 3, 456789),
            I16(3) + std::string("x\0y\0", 4)};
}
Request Std(char cmd, const std::string& table) {
    Request r(cmd);
    r.Name(table);
    if (table == "TA") {
        std::vector<std::string> f = StdTA();
        for (size_t i = 0; i < f.size(); i++) r.Data(kTypes[i], f[i]);
    } else {
        r.Data(DBTK_INTEGER, I32(2))
            .Data(DBTK_INTEGER, I32(21))
            .Data(DBTK_CHARACTER, std::string("two\0\0\0\0", 7));
    }
    return r;
}
// Valid requests of every command code except STOP DATABASE (which ends the
// process by design), in the forms the compiler writes.
std::vector<std::string> Seeds() {
    std::vector<std::string> s;
    s.push_back(ReqConnect("D1"));
    s.push_back(ReqDisconnect());
    s.push_back(ReqCreateDatabase("D2"));
    s.push_back(ReqDropDatabase());
    s.push_back(ReqCreateTable("TN", kAll));
    s.push_back(ReqCreateTable("TM", {{"KK", DBTK_INTEGER, 0, true}, {"BB", DBTK_BINARY, 9}}));
    s.push_back(ReqDropTable("TK"));
    s.push_back(ReqCreateIndex("IX", "TA", {"CC", "II"}));
    s.push_back(ReqCreateIndex("UX", "TA", {"II"}, true));
    s.push_back(ReqDropIndex("TK_A"));
    // SELECT: lists, joins, aggregates, WHERE with every predicate, subselects, ORDER BY.
    s.push_back(Request(DBCMD_Select).Tok(DBTK_Star).Tok(DBTK_From).Name("TA").End());
    s.push_back(Request(DBCMD_Select)
                    .Tok(DBTK_DISTINCT)
                    .Str("X")
                    .Name("CC")
                    .Name("KK")
                    .Tok(DBTK_From)
                    .Name("TA")
                    .Str("X")
                    .Name("TK")
                    .Tok(DBTK_Where)
                    .Name("KK")
                    .Int(2)
                    .Tok(DBTK_GT)
                    .Str("X")
                    .Name("II")
                    .Int(10)
                    .Tok(DBTK_LE)
                    .Tok(DBTK_AND)
                    .Tok(DBTK_Where)
                    .Tok(DBTK_OrderBy)
                    .Name("KK")
                    .Tok(DBTK_DESC)
                    .Str("X")
                    .Name("CC")
                    .Tok(DBTK_ASC)
                    .Tok(DBTK_OrderBy)
                    .End());
    s.push_back(Request(DBCMD_Select)
                    .Tok(DBTK_COUNT)
                    .Tok(DBTK_MIN)
                    .Name("II")
                    .Tok(DBTK_MAX)
                    .Name("TS")
                    .Tok(DBTK_From)
                    .Name("TA")
                    .End());
    s.push_back(Request(DBCMD_Select)
                    .Name("KK")
                    .Tok(DBTK_From)
                    .Name("TK")
                    .Tok(DBTK_Where)
                    .Name("CC")
                    .Str("t%")
                    .Tok(DBTK_LIKE)
                    .Name("AA")
                    .Int(5)
                    .Int(25)
                    .Tok(DBTK_BETWEEN)
                    .Tok(DBTK_OR)
                    .Name("KK")
                    .Tok(DBTK_LParen)
                    .Int(1)
                    .Tok(DBTK_Comma)
                    .Int(3)
                    .Tok(DBTK_RParen)
                    .Tok(DBTK_IN)
                    .Tok(DBTK_NOT)
                    .Tok(DBTK_AND)
                    .Tok(DBTK_Where)
                    .End());
    s.push_back(Request(DBCMD_Select)
                    .Name("KK")
                    .Tok(DBTK_From)
                    .Name("TK")
                    .Tok(DBTK_Where)
                    .Name("KK")
                    .Tok(DBTK_Select)
                    .Tok(DBTK_MAX)
                    .Name("II")
                    .Tok(DBTK_From)
                    .Name("TA")
                    .Tok(DBTK_Where)
                    .Name("II")
                    .Tok(DBTK_UpperAttrib)
                    .Name("AA")
                    .Tok(DBTK_GE)
                    .Tok(DBTK_Where)
                    .Tok(DBTK_End)
                    .Tok(DBTK_LT)
                    .Tok(DBTK_SelectExists)
                    .Tok(DBTK_Star)
                    .Tok(DBTK_From)
                    .Name("TA")
                    .Tok(DBTK_End)
                    .Tok(DBTK_EXISTS)
                    .Tok(DBTK_AND)
                    .Tok(DBTK_Where)
                    .End());
    s.push_back(Request(DBCMD_Select)
                    .Name("KK")
                    .Tok(DBTK_From)
                    .Name("TK")
                    .Tok(DBTK_Where)
                    .Name("AA")
                    .Name("KK")
                    .Int(3)
                    .Tok(DBTK_Star)
                    .Tok(DBTK_EQ)
                    .Name("CC")
                    .Tok(DBTK_NULL)
                    .Tok(DBTK_NE)
                    .Tok(DBTK_AND)
                    .Tok(DBTK_Where)
                    .End());
    s.push_back(Std(DBCMD_StdInsert, "TA").End());
    s.push_back(Std(DBCMD_StdInsert, "TK").End());
    s.push_back(InsertTA(9));
    s.push_back(
        Request(DBCMD_Insert).Name("TK").Name("CC").Name("KK").Tok(DBTK_VALUES).Str("zz").Int(77).End());
    s.push_back(Std(DBCMD_StdDelete, "TK").End());
    s.push_back(Std(DBCMD_StdDelete, "TA").End());
    s.push_back(WithWhere(Request(DBCMD_Delete).Name("TK"), "KK", 2));
    s.push_back(Request(DBCMD_Delete).Name("TA").End());
    s.push_back(Std(DBCMD_StdUpdate, "TK")
                    .Data(DBTK_INTEGER, I32(2))
                    .Data(DBTK_INTEGER, I32(99))
                    .Data(DBTK_CHARACTER, std::string("new\0\0\0\0", 7))
                    .End());
    s.push_back(Std(DBCMD_StdUpdate, "TA").End());
    s.push_back(Request(DBCMD_Update)
                    .Name("TK")
                    .Name("AA")
                    .Name("AA")
                    .Int(1)
                    .Tok(DBTK_Star)
                    .Name("CC")
                    .Str("upd")
                    .Tok(DBTK_Where)
                    .Name("KK")
                    .Int(1)
                    .Tok(DBTK_GE)
                    .Tok(DBTK_Where)
                    .End());
    s.push_back(Request(DBCMD_Update).Name("TA").Name("FF").Float(1e300).Name("TS").Str("2000-01-01").End());
    s.push_back(ReqBare(DBCMD_Begin));
    s.push_back(ReqBare(DBCMD_End));
    s.push_back(Std(DBCMD_InsertLoad, "TA").End());
    s.push_back(Std(DBCMD_InsertLoad, "TK").End());
    s.push_back(ReqBare(DBCMD_Abort));
    s.push_back(Request(DBCMD_Declare)
                    .Name("C2")
                    .Name("KK")
                    .Name("CC")
                    .Tok(DBTK_From)
                    .Name("TK")
                    .Tok(DBTK_Where)
                    .Name("KK")
                    .Int(0)
                    .Tok(DBTK_GT)
                    .Tok(DBTK_Where)
                    .Tok(DBTK_OrderBy)
                    .Name("KK")
                    .Tok(DBTK_DESC)
                    .Tok(DBTK_OrderBy)
                    .End());
    s.push_back(Request(DBCMD_Fetch).Name("C1").End());
    s.push_back(Request(DBCMD_Fetch).Tok(DBTK_ALL).Name("C1").End());
    s.push_back(Request(DBCMD_Close).Name("C1").End());
    s.push_back(ReqSetTable("TA"));
    s.push_back(ReqBare(DBCMD_SaveDatabase));
    s.push_back(Request(DBCMD_Show).Tok(DBTK_TABLES));
    s.push_back(Request(DBCMD_Show).Tok(DBTK_DATABASES));
    s.push_back(Request(DBCMD_Show).Tok(DBTK_TABLE).Name("TA"));
    s.push_back(Request(DBCMD_Show).Tok(DBTK_TABLE).Tok(DBTK_INDICES).Name("TK"));
    s.push_back(Request(DBCMD_Show).Tok(DBTK_INDEX).Name("TK_K"));
    s.push_back(Request(DBCMD_Max).Int(3));
    s.push_back(Request(DBCMD_Max).Tok(DBTK_NULL));
    s.push_back(ReqSetTable("TK", true));
    s.push_back(ReqSetDatabase("D1"));
    return s;
}

// Values that break readers which trust counts and lengths.
const int32_t kEdges[] = {0,     -1,     1,     2,     255,       256,       257,
                          32767, -32768, 65535, 65536, INT32_MAX, INT32_MIN, 1 << 20};

class Mutator {
   public:
    explicit Mutator(uint32_t seed) : rng_(seed) {}
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(rng_() % n); }

    std::string Mutate(const std::vector<std::string>& seeds) {
        std::string s = seeds[Below(static_cast<uint32_t>(seeds.size()))];
        if (Below(40) == 0) return Random();
        int steps = Below(2) ? 1 : 1 + static_cast<int>(Below(4));
        for (int i = 0; i < steps; i++) Step(s, seeds);
        if (s.empty()) s = seeds[Below(static_cast<uint32_t>(seeds.size()))].substr(0, 1);
        if (s[0] == DBCMD_StopDatabase) s[0] = DBCMD_Show;
        return s;
    }

   private:
    std::string Random() {
        std::string s(1, static_cast<char>(DBCMD_First + Below(DBCMD_Last - DBCMD_First + 1)));
        if (s[0] == DBCMD_StopDatabase) s[0] = DBCMD_Show;
        uint32_t n = Below(64);
        for (uint32_t i = 0; i < n; i++) s.push_back(static_cast<char>(Below(256)));
        return s;
    }
    void Step(std::string& s, const std::vector<std::string>& seeds) {
        // Half of the changes fall behind the first name, so that more
        // requests reach the readers of their bodies.
        const uint32_t size = static_cast<uint32_t>(s.size());
        const uint32_t from = Below(2) && size > 8 ? 8 : 0;
        const uint32_t pos = from + Below(size + 1 - from);
        switch (Below(9)) {
            case 0:  // flip a bit
                if (pos < s.size()) s[pos] = static_cast<char>(s[pos] ^ (1 << Below(8)));
                break;
            case 1:  // any byte
                if (pos < s.size()) s[pos] = static_cast<char>(Below(256));
                break;
            case 2:  // insert a byte, often a token code
                s.insert(s.begin() + pos, static_cast<char>(Below(2) ? Below(256) : 'a' + Below(26)));
                break;
            case 3:  // delete a run
                if (pos < s.size()) s.erase(pos, 1 + Below(4));
                break;
            case 4:  // cut
                s.resize(pos);
                break;
            case 5: {  // extreme int16 or int32 over whatever is there
                int32_t v = kEdges[Below(sizeof kEdges / sizeof kEdges[0])];
                std::string b = Below(2) ? I16(static_cast<int16_t>(v)) : I32(v);
                if (pos < s.size()) s.replace(pos, b.size(), b);
                break;
            }
            case 6: {  // splice a piece of another request
                const std::string& o = seeds[Below(static_cast<uint32_t>(seeds.size()))];
                if (o.size() > 1) {
                    uint32_t from = 1 + Below(static_cast<uint32_t>(o.size() - 1));
                    s.insert(pos, o.substr(from, 1 + Below(16)));
                }
                break;
            }
            case 7: {  // repeat a run (deep nesting, long lists)
                if (pos < s.size()) {
                    std::string run = s.substr(pos, 1 + Below(6));
                    int times = 1 + static_cast<int>(Below(Below(8) == 0 ? 400 : 8));
                    std::string rep;
                    for (int i = 0; i < times; i++) rep += run;
                    s.insert(pos, rep);
                }
                break;
            }
            default:  // another command's byte on the same body
                if (!s.empty()) s[0] = seeds[Below(static_cast<uint32_t>(seeds.size()))][0];
                break;
        }
    }
    std::mt19937 rng_;
};

// Valid statements with values from small ranges, so that unique keys
// collide, indexes come and go, and transactions of both connections meet.
std::string RandomValid(Mutator& m) {
    const int32_t k = static_cast<int32_t>(m.Below(8)), a = static_cast<int32_t>(m.Below(4)) * 10;
    const char ops[] = {DBTK_EQ, DBTK_NE, DBTK_LT, DBTK_GT, DBTK_LE, DBTK_GE};
    const char op = ops[m.Below(sizeof ops)];
    const std::string c = std::string("v") + static_cast<char>('a' + m.Below(3));
    switch (m.Below(22)) {
        case 0:
        case 1: return InsertTK(k, a, c);
        case 2: return Std(DBCMD_StdInsert, "TK").End();
        case 3: return WithWhere(Request(DBCMD_Update).Name("TK").Name("KK").Int(k), "AA", a, op);
        case 4:
            return WithWhere(Request(DBCMD_Update).Name("TK").Name("AA").Int(a).Name("CC").Str(c), "KK", k,
                             op);
        case 5: return WithWhere(Request(DBCMD_Delete).Name("TK"), "KK", k, op);
        case 6:
            return Std(DBCMD_StdUpdate, "TK")
                .Data(DBTK_INTEGER, I32(k))
                .Data(DBTK_INTEGER, I32(a))
                .Data(DBTK_CHARACTER, std::string("new\0\0\0\0", 7))
                .End();
        case 7: return Std(DBCMD_StdDelete, "TK").End();
        case 8: return ReqBare(m.Below(2) ? DBCMD_End : DBCMD_Abort);
        case 9:
        case 10: return ReqBare(DBCMD_Begin);
        case 11:
            return Request(DBCMD_Declare)
                .Name("C" + std::to_string(m.Below(3)))
                .Tok(DBTK_Star)
                .Tok(DBTK_From)
                .Name(m.Below(2) ? "TK" : "TA")
                .Tok(DBTK_Where)
                .Name(m.Below(2) ? "KK" : "II")
                .Int(k)
                .Tok(op)
                .Tok(DBTK_Where)
                .End();
        case 12: return Request(DBCMD_Fetch).Tok(DBTK_ALL).Name("C" + std::to_string(m.Below(3))).End();
        case 13: return Request(DBCMD_Close).Name("C" + std::to_string(m.Below(3))).End();
        case 14:
            return m.Below(2) ? ReqCreateIndex("TK_A", "TK", {"AA"})
                              : ReqCreateIndex("TK_K", "TK", {"KK"}, true);
        case 15: return ReqDropIndex(m.Below(2) ? "TK_A" : "TK_K");
        case 16: return m.Below(2) ? ReqCreateIndex("TA_U", "TA", {"SS", "DD"}, true) : ReqDropIndex("TA_C");
        case 17: return InsertTA(static_cast<int>(k));
        case 18:
            return WithWhere(Request(DBCMD_Update).Name("TA").Name("SS").Int(k).Name("BB").Str(c), "II", a,
                             op);
        case 19: return ReqBare(DBCMD_SaveDatabase);
        case 20:
            return Request(DBCMD_Select)
                .Tok(DBTK_DISTINCT)
                .Name("AA")
                .Name("KK")
                .Tok(DBTK_From)
                .Name("TK")
                .Tok(DBTK_Where)
                .Name("AA")
                .Int(a)
                .Tok(op)
                .Tok(DBTK_Where)
                .Tok(DBTK_OrderBy)
                .Name("AA")
                .Tok(DBTK_DESC)
                .Tok(DBTK_OrderBy)
                .End();
        default: return WithWhere(Request(DBCMD_Delete).Name("TA"), "SS", k, op);
    }
}

bool WellFormed(const Reply& r) {
    if (!r.decoded) return false;
    switch (r.status) {
        case DBRS_Error:
        case DBRS_Ok:
        case DBRS_Rows:
        case DBRS_Count:
        case DBRS_RowsPartial:
        case DBRS_Wait:
        case DBRS_Disconnected: return true;
        default: return false;
    }
}

std::string Show(const std::string& req) { return Hex(req); }

class Robustness : public ::testing::Test {
   protected:
    void SetUp() override {
        g_msgs.clear();
        MSG_SetOutputFunc(CollectMsgs);
    }
    void TearDown() override {
        ExpectEngineSound();
        EngineFresh("TSYS");
        root_.reset();
        MSG_SetOutputFunc(nullptr);
    }

    // A fresh data root and the fixture database: connections 1 and 2 on D1,
    // committed rows in TA and TK, connection 1 inside a transaction with
    // rows of its own and a cursor C1 declared.
    void Build() {
        EngineFresh("TSYS");
        root_.reset();
        root_ = std::make_unique<TempRoot>();
        ASSERT_TRUE(CreateDatabase(1, "D1").ok());
        ASSERT_TRUE(Connect(2, "D1").ok());
        ASSERT_TRUE(Send(1, ReqCreateTable("TA", kAll)).ok());
        ASSERT_TRUE(
            Send(1, ReqCreateTable("TK",
                                   {{"KK", DBTK_INTEGER}, {"AA", DBTK_INTEGER}, {"CC", DBTK_CHARACTER, 6}}))
                .ok());
        ASSERT_TRUE(Send(1, ReqCreateIndex("TK_K", "TK", {"KK"}, true)).ok());
        ASSERT_TRUE(Send(1, ReqCreateIndex("TK_A", "TK", {"AA"})).ok());
        ASSERT_TRUE(Send(1, ReqCreateIndex("TA_C", "TA", {"CC", "DD"})).ok());
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
        for (int i = 1; i <= 4; i++) {
            ASSERT_TRUE(Send(1, InsertTA(i)).ok());
            ASSERT_TRUE(Send(1, InsertTK(i, i * 10, "r" + std::to_string(i))).ok());
        }
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
        ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
        ASSERT_TRUE(Send(1, InsertTK(5, 50, "open")).ok());
        ASSERT_TRUE(Send(1, InsertTA(5)).ok());
        Reply d = Send(1, Request(DBCMD_Declare).Name("C1").Tok(DBTK_Star).Tok(DBTK_From).Name("TK").End());
        ASSERT_EQ(d.status, DBRS_Count) << d.message;
    }

    // Both connections commit; then every KK of TK is there once, and the
    // rows that WHERE KK = k and WHERE AA = a find (through whatever index
    // exists) are the rows with that value in a plain read of the table.
    void ExpectConsistent() {
        Send(1, ReqBare(DBCMD_End));
        Send(2, ReqBare(DBCMD_End));
        Reply all = Send(1, Request(DBCMD_Select).Name("KK").Name("AA").Tok(DBTK_From).Name("TK").End());
        if (all.status != DBRS_Rows) return;  // the table was dropped by a valid DROP
        std::map<std::string, int> keys, values;
        for (size_t r = 0; r < all.rows.size(); r++) {
            keys[all.Text(r, 0)]++;
            values[all.Text(r, 1)]++;
        }
        Reply idx = Send(1, Request(DBCMD_Show).Tok(DBTK_TABLE).Tok(DBTK_INDICES).Name("TK"));
        const bool unique = idx.raw.find("TK_K") != std::string::npos;
        for (auto& [k, n] : keys) {
            if (unique) {
                EXPECT_EQ(n, 1) << "KK " << k << " more than once under a unique index";
            }
            Reply r = Send(1, Request(DBCMD_Select)
                                  .Name("KK")
                                  .Tok(DBTK_From)
                                  .Name("TK")
                                  .Tok(DBTK_Where)
                                  .Name("KK")
                                  .Int(atoi(k.c_str()))
                                  .Tok(DBTK_EQ)
                                  .Tok(DBTK_Where)
                                  .End());
            EXPECT_EQ(static_cast<int>(r.rows.size()), n) << "KK = " << k;
        }
        for (auto& [a, n] : values) {
            Reply r = Send(1, Request(DBCMD_Select)
                                  .Name("AA")
                                  .Tok(DBTK_From)
                                  .Name("TK")
                                  .Tok(DBTK_Where)
                                  .Name("AA")
                                  .Int(atoi(a.c_str()))
                                  .Tok(DBTK_EQ)
                                  .Tok(DBTK_Where)
                                  .End());
            EXPECT_EQ(static_cast<int>(r.rows.size()), n) << "AA = " << a;
        }
    }

    // Sends the request and checks the reply; gives false (with the request in
    // the failure text) when the reply is not well formed.
    bool Check(int conn, const std::string& req) {
        Reply r = Send(conn, req);
        EXPECT_TRUE(WellFormed(r)) << "conn " << conn << " request " << Show(req) << " reply " << Hex(r.raw);
        return WellFormed(r);
    }

    std::unique_ptr<TempRoot> root_;
};

uint32_t SeedOr(uint32_t fallback) {
    const char* e = getenv("TARVEL_ROBUST_SEED");
    return e != nullptr ? static_cast<uint32_t>(strtoul(e, nullptr, 10)) : fallback;
}

int Iterations(int fallback) {
    const char* e = getenv("TARVEL_ROBUST_ITERS");
    return e != nullptr && atoi(e) > 0 ? atoi(e) : fallback;
}

}  // namespace

// Each seed request as it is: the seeds themselves must be answered.
TEST_F(Robustness, EverySeedIsAnswered) {
    Build();
    for (const std::string& req : Seeds()) {
        Build();
        ASSERT_TRUE(Check(1, req));
        ASSERT_TRUE(Check(2, req));
    }
}

// Mutated requests against the fixture, rebuilt every 100 requests so that
// dropped tables and closed transactions do not starve the later ones.
TEST_F(Robustness, MutatedRequestsAreAnsweredWellFormed) {
    const std::vector<std::string> seeds = Seeds();
    const int total = Iterations(6000);
    Mutator m(SeedOr(20261217));
    for (int i = 0; i < total; i++) {
        if (i % 100 == 0) {
            Build();
            if (HasFatalFailure()) return;
        }
        // Mostly the connection with the open transaction; now and then the
        // other one and one that does not exist.
        const uint32_t pick = m.Below(20);
        const int conn = pick < 14 ? 1 : pick < 19 ? 2 : 3;
        if (!Check(conn, m.Mutate(seeds))) return;
        // Keep both connections on D1 and a transaction open for the
        // statements that need one (the replies do not matter here).
        if (i % 8 == 7) {
            Send(1, ReqConnect("D1"));
            Send(2, ReqConnect("D1"));
            Send(1, ReqBare(DBCMD_Begin));
        }
    }
}

// Valid statements of both connections in random order, then both commit:
// the unique key stays unique, and every key and every indexed value found
// through WHERE gives the rows that a plain read of the table shows.
TEST_F(Robustness, RandomValidSequencesKeepTablesAndIndexesInStep) {
    const int total = Iterations(3000);
    Mutator m(SeedOr(777));
    for (int i = 0; i < total; i++) {
        if (i % 150 == 0) {
            if (i > 0) ExpectConsistent();
            Build();
            if (HasFailure()) return;
        }
        const int conn = m.Below(3) ? 1 : 2;
        if (!Check(conn, RandomValid(m))) return;
        // Statements that need a transaction are most of the mix.
        if (DB_ResultBuffer.used > 0 && DB_ResultBuffer.data[0] == DBRS_Error && m.Below(2))
            Send(conn, ReqBare(DBCMD_Begin));
    }
    ExpectConsistent();
}

// Found by the campaigns: with the memory limit at its highest (machines of
// about 2 GB), a join of wide rows crossed the limit inside a row that needed
// several blocks, ran the result's block pool past RESDATA_MAXBLOCKS and ended
// the process. The select is cut before a row that the pool cannot hold.
TEST_F(Robustness, WideJoinAtTheHighestMemoryLimitIsCutNotFatal) {
    EngineFresh("TSYS");
    root_ = std::make_unique<TempRoot>();
    ASSERT_TRUE(CreateDatabase(1, "D1").ok());
    std::vector<AttrDef> wide;
    for (int i = 0; i < 8; i++) wide.push_back({"W" + std::to_string(i), DBTK_CHARACTER, 32766});
    ASSERT_TRUE(Send(1, ReqCreateTable("WW", wide)).ok());
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
    for (int row = 0; row < 4; row++) {
        Request ins(DBCMD_Insert);
        ins.Name("WW").Tok(DBTK_VALUES);
        for (int i = 0; i < 8; i++) ins.Str("w" + std::to_string(row));
        ASSERT_TRUE(Send(1, ins.End()).ok());
    }
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_End)).ok());
    // Declared as a cursor, so that the result is built in full but only its
    // row count is sent.
    ASSERT_TRUE(Send(1, ReqBare(DBCMD_Begin)).ok());
    Request join(DBCMD_Declare);
    join.Name("CW").Tok(DBTK_Star).Tok(DBTK_From);
    for (int t = 0; t < 5; t++) join.Name("WW").Str(std::string(1, static_cast<char>('P' + t)));
    const int32_t saved = Result_MemLimit;
    Result_MemLimit = STARTUP_MEMLIMIT_MAX;
    Reply r = Send(1, join.End());
    Result_MemLimit = saved;
    // 1024 rows of 1.3 MB each are far more than the limit: the result is cut.
    ASSERT_EQ(r.status, DBRS_Count) << r.message;
    EXPECT_GT(r.count, 100);
    EXPECT_LT(r.count, 1024);
}
