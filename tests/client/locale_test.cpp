// The host's locale does not change a stored value. Under a locale whose
// decimal sign is a comma (built at test time; the test skips where it
// cannot be), set before or after the engine starts, every FLOAT literal of
// an INSERT, an UPDATE and a WHERE stands for the double the "C" locale
// reads from it: ordinary ones, and those beyond the double's range (an
// infinity, 0 or -0 with their sign, as strtod there gives).
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/support/db_fixture.h"
#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/forkchild.h"

using namespace tarvel_test;

namespace {

const char* const kLiterals[] = {
    "2.5",
    "-1234.5",
    "0.1",
    "1.",
    "1E-2",
    "3000000000",
    "1e-310",
    "-0.0",
    "1.5e-400",
    "2.5e400",
    "-7.25e-330",
    "-2.5e400",
    "1e309",
    "4.9e-324",
    "2.4e-324",
    "1.7976931348623159e308",
    "123456789012345678901234567890",
    "0.000000000000000000001e-310",
};

// The double's bytes, so that -0 and 0 differ.
std::string Bytes(double v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }

// What the "C" locale reads from each literal (this test process has never
// set a locale).
std::vector<std::string> Expected() {
    std::vector<std::string> out;
    for (const char* t : kLiterals) out.push_back(Bytes(strtod(t, nullptr)));
    return out;
}

// The VAL of each row by ID (the stored bytes), and how many rows a WHERE
// comparing VAL with the literal finds.
struct Seen {
    std::string bytes;
    int found;
};

Seen Look(DBCONNECTION* conn, int id, const char* literal) {
    Seen s{"<none>", -1};
    DBRESULT* r = DBexec(conn, ("SELECT VAL FROM TF WHERE ID = " + std::to_string(id)).c_str());
    if (DBresstatus(r) == DB_TUPLES_OK && DBrescount(r) == 1)
        s.bytes = std::string(static_cast<const char*>(DBresrawvalue(r, 0, 0)), sizeof(double));
    DBresfree(r);
    r = DBexec(conn,
               ("SELECT ID FROM TF WHERE ID = " + std::to_string(id) + " AND VAL = " + literal).c_str());
    if (DBresstatus(r) == DB_TUPLES_OK) s.found = DBrescount(r);
    DBresfree(r);
    return s;
}

enum class When { kBeforeStart, kAfterStart };

class CommaLocale : public ::testing::TestWithParam<When> {};

TEST_P(CommaLocale, FloatLiteralsStoreWhatTheCLocaleReads) {
    TempRoot root;
    std::string why;
    const std::string locale = MakeCommaLocale(root.path(), &why);
    if (locale.empty()) GTEST_SKIP() << "no comma-decimal locale: " << why;
    const std::vector<std::string> expected = Expected();
    const bool before = GetParam() == When::kBeforeStart;
    const ChildResult r = RunInChild([&] {
        if (before) {
            ASSERT_NE(setlocale(LC_ALL, locale.c_str()), nullptr);
        }
        ASSERT_EQ(Tarvel1_Init("LOC", ""), 1);
        if (!before) {
            ASSERT_NE(setlocale(LC_ALL, locale.c_str()), nullptr);
        }
        ASSERT_STREQ(localeconv()->decimal_point, ",");
        char name[] = "NUMS";
        DBCONNECTION* conn = DBcreatedb(nullptr, nullptr, nullptr, name);
        ASSERT_EQ(DBconnstatus(conn), DBCONN_OK) << conn->message;
        ExecOk(conn, "CREATE TABLE TF (ID INTEGER, VAL FLOAT)");
        ExecOk(conn, "BEGIN");
        const size_t n = sizeof kLiterals / sizeof kLiterals[0];
        for (size_t i = 0; i < n; i++) {
            // Even rows get the literal at INSERT, odd ones through UPDATE.
            const std::string id = std::to_string(i);
            if (i % 2 == 0) {
                ExecOk(conn, "INSERT INTO TF (ID, VAL) VALUES (" + id + ", " + kLiterals[i] + ")");
            } else {
                ExecOk(conn, "INSERT INTO TF (ID, VAL) VALUES (" + id + ", 7)");
                ExecOk(conn, "UPDATE TF SET VAL = " + std::string(kLiterals[i]) + " WHERE ID = " + id);
            }
        }
        ExecOk(conn, "END");
        for (size_t i = 0; i < n; i++) {
            SCOPED_TRACE(kLiterals[i]);
            const Seen s = Look(conn, int(i), kLiterals[i]);
            EXPECT_EQ(Hex(s.bytes), Hex(expected[i]));
            EXPECT_EQ(s.found, 1);
        }
        std::fflush(stdout);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    });
    EXPECT_EQ(r.status, 0) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, CommaLocale, ::testing::Values(When::kBeforeStart, When::kAfterStart),
                         [](const ::testing::TestParamInfo<When>& info) {
                             return info.param == When::kBeforeStart ? "SetBeforeStart" : "SetAfterStart";
                         });

}  // namespace
