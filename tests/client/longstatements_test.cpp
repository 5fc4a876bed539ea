// Statements of very many items: IN lists, select lists, CREATE TABLE,
// INSERT and UPDATE of many attributes. Their cost must grow in proportion
// to their length: counted (never timed) as the bytes asked of the
// allocator and the steps of name look-ups, a statement k times as long may
// cost about k times as much, where a step that grew with the square of the
// length would cost k * k times as much. And what a statement took is
// given back when it ends: afterwards the process holds no more than the
// bounds it keeps between requests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include "client/support/db_fixture.h"
#include "engine/entry/codec_internal.h"
#include "engine/sql/exprs.h"
#include "foundation/testhooks.h"

namespace {

constexpr int kRows = 2000;  // rows of TT: ID 0..1999 under a unique index
// What a process may hold after a statement beyond what it keeps on
// purpose: a few small arrays sized by the statement before it.
constexpr int64_t kSlack = 64 * 1024;

std::string Join(int n, const std::function<std::string(int)>& item) {
    std::string s;
    for (int i = 0; i < n; i++) s += (i ? ", " : "") + item(i);
    return s;
}

// n keys in a scattered order over 0..10 * kRows - 1: one in ten is a row of TT.
std::string InSql(int n) {
    return "SELECT * FROM TT WHERE ID IN (" +
           Join(n, [](int i) { return std::to_string((i * 7919LL) % (10 * kRows)); }) + ")";
}

std::string WideName(int i) {
    char name[16];
    snprintf(name, sizeof name, "A%06d", i);
    return name;
}

class LongStatements : public tarvel_test::ClientDatabase {
   protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(OpenDatabase("LONGSTMT", "LS"));
        Ok("MAX 2000000000");
        Ok("CREATE TABLE TT (ID INTEGER, GRP INTEGER, NAME CHARACTER(20))");
        Ok("CREATE UNIQUE INDEX TT_ID ON TT (ID)");
        Ok("BEGIN");
        for (int id = 0; id < kRows; id++)
            Ok("INSERT INTO TT VALUES (" + std::to_string(id) + ", " + std::to_string(id % 10) + ", 'n" +
               std::to_string(id) + "')");
        Ok("END");
    }

    // Runs the statement and reads every cell as text; gives its status
    // (and the rows in *rows).
    int Run(const std::string& sql, int* rows = nullptr) {
        DBRESULT* r = DBexec(conn_, sql.c_str());
        const int status = DBresstatus(r);
        if (status == DB_TUPLES_OK)
            for (int i = 0; i < DBrescount(r); i++)
                for (int c = 0; c < DBrescolumns(r); c++) DBresvalue(r, i, c);
        if (rows != nullptr) *rows = status == DB_TUPLES_OK ? DBrescount(r) : -1;
        DBresfree(r);
        return status;
    }
};

TEST_F(LongStatements, AnInListOf100000ItemsLeavesTheProcessWithinItsBounds) {
    if (tarvel_test::HeapInUse() < 0) GTEST_SKIP() << "the allocator does not count the heap";
    // A statement of the same kind first, so that what any SELECT sets up
    // once (the reply table, the first items) is there before.
    int rows = 0;
    ASSERT_EQ(Run(InSql(1000), &rows), DB_TUPLES_OK);
    EXPECT_EQ(rows, 100);
    const std::string sql = InSql(100000);
    const int64_t before = tarvel_test::HeapInUse();
    ASSERT_EQ(Run(sql, &rows), DB_TUPLES_OK);
    EXPECT_EQ(rows, kRows);
    const int64_t after = tarvel_test::HeapInUse();
    // Kept between requests: the expression items, at most their bound, and
    // a query buffer of at most DBBUF_KEEP bytes (this one's request has
    // about 600,000); the result of 2,000 rows leaves the select's kept work
    // as small as before, and nothing else stays.
    EXPECT_LE(EXPRITEM_PoolBytes(), EXPRITEM_POOL_KEEP);
    EXPECT_LE(DB_QueryBuffer.capacity, DBBUF_KEEP);
    const int64_t kept = EXPRITEM_PoolBytes() + DB_QueryBuffer.capacity + kSlack;
    EXPECT_LE(after - before, kept) << "the statement left " << (after - before) << " bytes";
    // The next statement finds what was kept and keeps no more.
    ASSERT_EQ(Run(sql, &rows), DB_TUPLES_OK);
    EXPECT_LE(tarvel_test::HeapInUse() - before, kept);
}

// ---- work in proportion to the length -----------------------------------------------

struct LongCase {
    const char* name;
    int n;       // items of the shorter statement
    int factor;  // the longer one has `factor` times as many
    // Statements run once before (with the length n), and the statement of length n.
    std::function<std::string(int)> before;
    std::function<std::string(int)> statement;
    int status;  // its status
};

std::string WideTable(int n) {
    return "CREATE TABLE WIDE (" + Join(n, [](int i) { return WideName(i) + " INTEGER"; }) + ")";
}

const LongCase kLongCases[] = {
    // Both sizes take more items than the pool keeps between requests.
    {"InList", 32000, 4, nullptr, InSql, DB_TUPLES_OK},
    {"SelectList", 16000, 4, nullptr,
     [](int n) {
         static const char* const cols[] = {"ID", "GRP", "NAME"};
         return "SELECT " + Join(n, [](int i) { return std::string(cols[i % 3]); }) + " FROM TT WHERE ID = 7";
     },
     DB_TUPLES_OK},
    {"CreateTable", 1000, 8, nullptr, WideTable, DB_COMMAND_OK},
    {"SelectListOfAWideTable", 1000, 8, WideTable,
     [](int n) { return "SELECT " + Join(n, WideName) + " FROM WIDE"; }, DB_TUPLES_OK},
    // Refused, as the table has more than 256 attributes, after compiling
    // all the values.
    {"InsertIntoAWideTable", 1000, 8, WideTable,
     [](int n) {
         return "INSERT INTO WIDE VALUES (" + Join(n, [](int i) { return std::to_string(i); }) + ")";
     },
     DB_BAD_RESPONSE},
    // Refused at its 257th assignment, after compiling all of them.
    {"UpdateOfTooManyAttributes", 1000, 8, WideTable,
     [](int n) { return "UPDATE WIDE SET " + Join(n, [](int i) { return WideName(i) + " = 1"; }); },
     DB_BAD_RESPONSE},
};

// Names the case in the test's output.
void PrintTo(const LongCase& c, std::ostream* os) { *os << c.name; }

class LongWork : public LongStatements, public ::testing::WithParamInterface<LongCase> {
   protected:
    struct Cost {
        uint64_t bytes, steps;
    };
    // The work of the statement of length n, run in a transaction that is
    // aborted afterwards, with whatever it needs made before and dropped
    // after. The statement runs once uncounted first: what it counts is
    // then its own work, not that of growing buffers it keeps for the next.
    Cost Measure(int n) {
        const LongCase& c = GetParam();
        const std::string sql = c.statement(n);
        Cost cost{0, 0};
        for (int round = 0; round < 2; round++) {
            if (c.before) Ok(c.before(n));
            Ok("BEGIN");
            const FOUNDATION_WORK at = FOUNDATION_Work;
            EXPECT_EQ(Run(sql), c.status) << c.name << " " << n;
            cost = Cost{FOUNDATION_Work.bytes_asked - at.bytes_asked,
                        FOUNDATION_Work.name_steps - at.name_steps};
            Ok("ABORT");
            if (c.before || c.status == DB_COMMAND_OK) Ok("DROP TABLE WIDE");
        }
        return cost;
    }
};

TEST_P(LongWork, KTimesTheItemsCostAboutKTimesTheWork) {
    // k times as long, the work of a linear statement grows about k-fold
    // (arrays that grow by half again land on other sizes, so a little more
    // or less), that of a quadratic step k * k-fold.
    const LongCase& c = GetParam();
    const Cost shorter = Measure(c.n);
    const Cost longer = Measure(c.factor * c.n);
    const uint64_t bound = 2 * static_cast<uint64_t>(c.factor);
    EXPECT_LE(longer.bytes, bound * shorter.bytes)
        << "bytes asked: " << shorter.bytes << ", " << longer.bytes;
    EXPECT_LE(longer.steps, bound * shorter.steps + 1000)
        << "name steps: " << shorter.steps << ", " << longer.steps;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, LongWork, ::testing::ValuesIn(kLongCases),
                         [](const ::testing::TestParamInfo<LongCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
