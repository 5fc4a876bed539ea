// DOZUR's number texts do not follow the host's locale: under a locale whose
// decimal sign is a comma (built at test time; the test skips where it
// cannot be), the texts it writes for SQL and records are those of the "C"
// locale, and reading them back gives the values they were written from.
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "dozur/assign.h"
#include "dozur/types.h"
#include "dozur/valuestr.h"
#include "engine/support/forkchild.h"

using namespace tarvel_test;

namespace {

const double kValues[] = {2.5, -1234.5, 0.1, 1e15, 123.456789, -0.5, 1e-7, 3.0, 98765.4321};

std::string Bytes(const void* p, size_t n) { return Hex(p, n); }

// Every text DOZUR writes for the values and every value it reads back from
// them, one line each: the value texts with the decimals unset and set, the
// STRING a DOUBLE and a FLOAT are assigned as, the DOUBLE and FLOAT read
// from those texts, and whether a FLOAT literal of generated code checks.
std::vector<std::string> Observe() {
    std::vector<std::string> out;
    for (int decimals : {-1, 8}) {
        Set_ValueDecimals(decimals);
        for (double v : kValues) {
            const std::string shown = Make_DoubleString(v);
            out.push_back("double " + shown);
            out.push_back("amount " + std::string(Make_AmountString(v)));
            out.push_back("double0 " + std::string(Make_Double0String(v)));
            double back = 0;
            DATA_Assign(&back, TYPEID_DOUBLE, shown.c_str(), TYPEID_STRING);
            out.push_back("read double " + Bytes(&back, sizeof back));
            Free_ValueStrings();
        }
    }
    for (double v : kValues) {
        char text[400];
        DATA_Assign(text, TYPEID_STRING, &v, TYPEID_DOUBLE);
        out.push_back(std::string("string of double ") + text);
        double d = 0;
        DATA_Assign(&d, TYPEID_DOUBLE, text, TYPEID_STRING);
        out.push_back("and back " + Bytes(&d, sizeof d));
        const float f = static_cast<float>(v);
        DATA_Assign(text, TYPEID_STRING, &f, TYPEID_FLOAT);
        out.push_back(std::string("string of float ") + text);
        float g = 0;
        DATA_Assign(&g, TYPEID_FLOAT, text, TYPEID_STRING);
        out.push_back("and back " + Bytes(&g, sizeof g));
    }
    for (const char* literal : {"1.5", "-0.25", "2.5e3"}) {
        int is_literal = -1, too_long = -1;
        const int ok = TYPE_CheckValStr(literal, -1, "FLOAT", &is_literal, &too_long);
        out.push_back(std::string("literal ") + literal + " " + std::to_string(ok) +
                      std::to_string(is_literal));
    }
    return out;
}

TEST(CommaLocale, NumberTextsAreThoseOfTheCLocaleAndReadBack) {
    TempRoot root;
    std::string why;
    const std::string locale = MakeCommaLocale(root.path(), &why);
    if (locale.empty()) GTEST_SKIP() << "no comma-decimal locale: " << why;
    // This process has never set a locale: it is in the "C" locale.
    const std::vector<std::string> expected = Observe();
    ASSERT_EQ(expected[0], "double 2.5");
    const ChildResult r = RunInChild([&] {
        ASSERT_NE(setlocale(LC_ALL, locale.c_str()), nullptr);
        ASSERT_STREQ(localeconv()->decimal_point, ",");
        EXPECT_EQ(Observe(), expected);
        std::fflush(stdout);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    });
    EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
