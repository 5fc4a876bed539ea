// The display texts of values, written without printf, against the
// formatting rules done literally with printf (kept here, apart from the
// client's code): FLOAT over random bit patterns, every magnitude band and
// its edges, the values that lie exactly halfway between two texts and
// their neighbours, zeros, subnormals, the extremes, NaN and infinities;
// integers at their limits; dates, times and timestamps over every byte a
// field can hold.
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/support/literal_text.h"
#include "client/testhooks.h"
#include "client/valuetext.h"

namespace {

// The client's text of the value's bytes, with its fast writers or with
// its own printf path.
std::string Client(char type, const void* value, int literal = 0) {
    char out[DB_VALUETEXTSIZE];
    memset(out, '?', sizeof out);
    DBTEXT_Literal = literal;
    DBres_ValueToText(type, 0, value, out);
    DBTEXT_Literal = 0;
    return out;
}

class ValueText : public ::testing::Test {
   protected:
    void TearDown() override {
        DBTEXT_Literal = 0;
        fesetround(FE_TONEAREST);
    }

    // Every value must give the literal text on both of the client's paths.
    void Check(char type, const void* value, int* failures) {
        const std::string want = tarvel_test::LiteralValueText(type, value);
        const std::string fast = Client(type, value);
        if (fast != want && ++*failures <= 20) {
            ADD_FAILURE() << "type " << type << ": fast text " << fast << ", literal " << want;
        }
        if (Client(type, value, 1) != want && ++*failures <= 20) {
            ADD_FAILURE() << "type " << type << ": printf path differs, literal " << want;
        }
    }
    void CheckFloat(double v, int* failures) {
        const std::string want = tarvel_test::LiteralFloatText(v);
        const std::string fast = Client('3', &v);
        if (fast != want && ++*failures <= 20) {
            char bits[64];
            snprintf(bits, sizeof bits, "%a", v);
            ADD_FAILURE() << "FLOAT " << bits << ": fast text " << fast << ", literal " << want;
        }
    }
};

// ---- FLOAT ------------------------------------------------------------------------------

// The values of the cases below, each set made under round-to-nearest.
std::vector<double> EdgeFloats() {
    const double inf = std::numeric_limits<double>::infinity();
    const double cases[] = {0.0,
                            -0.0,
                            std::numeric_limits<double>::denorm_min(),
                            -std::numeric_limits<double>::denorm_min(),
                            DBL_MIN,
                            -DBL_MIN,
                            std::nextafter(DBL_MIN, 0.0),  // largest subnormal
                            DBL_MAX,
                            -DBL_MAX,
                            DBL_EPSILON,
                            1.0,
                            -1.0,
                            0.5,
                            1e-14,
                            5e-15,
                            4.9999999999999996e-15,
                            -5e-15,
                            0.99999999999999994,  // rounds up to 1
                            9.99999999999999,
                            9.9999999999999995,  // rounds up to 10 with 13 decimals
                            99.999999999999995,
                            999999999999.995,
                            999999999999.99999,
                            1e12,
                            1e16,
                            1e17,  // from here on printf writes the text
                            -1e20,
                            123456789012345678.0,
                            0.1,
                            0.2,
                            0.3,
                            2.5,
                            -1234.5,
                            1.0 / 3,
                            2.0 / 3,
                            3.0517578125e-05,  // 2^-15: exactly halfway at 14 decimals
                            inf,
                            -inf,
                            std::nan(""),
                            -std::nan(""),
                            std::nan("0x12345")};
    std::vector<double> out;
    for (double v : cases)
        for (double w : {v, std::nextafter(v, inf), std::nextafter(v, -inf)}) out.push_back(w);
    return out;
}

// Where the number of decimals changes, and the values around it.
std::vector<double> PowerOfTenFloats() {
    std::vector<double> out;
    for (int e = -320; e <= 308; e++) {
        const double p = std::pow(10.0, e);
        for (double v : {p, -p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL)})
            for (double w : {v, v * 0.5, v * 5}) out.push_back(w);
    }
    return out;
}

// With d decimals a value m / 2^(d+1), m odd, lies exactly halfway between
// two texts; printf rounds it to the even digit. Each band of magnitudes
// has its d: 14 below 1, 13 up to 10, ..., 1 from 1e12.
std::vector<double> HalfwayFloats(int per_band) {
    std::mt19937_64 rng(20260126);
    std::vector<double> out;
    for (int d = 1; d <= 14; d++) {
        const double low = d == 14 ? 0.0 : std::pow(10.0, 13 - d);
        const double high = d == 1 ? std::ldexp(1.0, 51) : std::pow(10.0, 14 - d);
        const double scale = std::ldexp(1.0, d + 1);
        for (int k = 0; k < per_band; k++) {
            const double x = low + (high - low) * static_cast<double>(rng() >> 11) * 0x1p-53;
            uint64_t m = static_cast<uint64_t>(x * scale) | 1;
            const double v = static_cast<double>(m) / scale;
            for (double w : {v, -v, std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL)}) out.push_back(w);
        }
    }
    return out;
}

// Any bit pattern (every exponent, subnormals, NaN payloads), values of
// ordinary magnitudes, short decimals like those stored, and integers.
std::vector<double> RandomFloats(int rounds) {
    std::mt19937_64 rng(4711);
    std::vector<double> out;
    for (int k = 0; k < rounds; k++) {
        const uint64_t bits = rng();
        double v;
        memcpy(&v, &bits, 8);
        out.push_back(v);
        const int e = static_cast<int>(rng() % 40) - 20;
        const double w = static_cast<double>(rng() >> 11) * 0x1p-53 * std::pow(10.0, e);
        out.push_back(rng() % 2 ? w : -w);
        out.push_back(static_cast<double>(static_cast<int64_t>(rng() % 200000001) - 100000000) / 1000);
        out.push_back(static_cast<double>(static_cast<int64_t>(rng() >> 8)));
    }
    return out;
}

TEST_F(ValueText, FloatEdgesAreTheLiteralTexts) {
    int failures = 0;
    for (double v : EdgeFloats()) CheckFloat(v, &failures);
    EXPECT_EQ(failures, 0);
}

TEST_F(ValueText, FloatAtEveryPowerOfTenIsTheLiteralText) {
    int failures = 0;
    for (double v : PowerOfTenFloats()) CheckFloat(v, &failures);
    EXPECT_EQ(failures, 0);
}

TEST_F(ValueText, FloatHalfwayBetweenTwoTextsIsTheLiteralText) {
    int failures = 0;
    for (double v : HalfwayFloats(4000)) CheckFloat(v, &failures);
    EXPECT_EQ(failures, 0);
}

TEST_F(ValueText, FloatRandomValuesAreTheLiteralTexts) {
    int failures = 0;
    for (double v : RandomFloats(100000)) CheckFloat(v, &failures);
    EXPECT_EQ(failures, 0);
}

// A host may round otherwise than to nearest; printf then rounds each text
// that way, and so must the client's texts.
TEST_F(ValueText, FloatTextsUnderEveryRoundingModeAreThoseOfPrintf) {
    std::vector<double> values = EdgeFloats();
    for (auto more : {PowerOfTenFloats(), HalfwayFloats(500), RandomFloats(5000)})
        values.insert(values.end(), more.begin(), more.end());
    const struct {
        int mode;
        const char* name;
    } modes[] = {{FE_UPWARD, "upward"}, {FE_DOWNWARD, "downward"}, {FE_TOWARDZERO, "toward zero"}};
    for (const auto& m : modes) {
        ASSERT_EQ(fesetround(m.mode), 0);
        int failures = 0;
        for (double v : values) CheckFloat(v, &failures);
        ASSERT_EQ(fesetround(FE_TONEAREST), 0);
        EXPECT_EQ(failures, 0) << "rounding " << m.name;
    }
    // The modes do change the texts: 0.1 rounds up in its last digit.
    const double tenth = 0.1;
    ASSERT_EQ(fesetround(FE_UPWARD), 0);
    const std::string up = Client('3', &tenth);
    ASSERT_EQ(fesetround(FE_TONEAREST), 0);
    EXPECT_EQ(up, "0.10000000000001");
}

// ---- integers, dates and times ---------------------------------------------------------------

TEST_F(ValueText, EverySmallintAndIntegerEdgeIsTheLiteralText) {
    int failures = 0;
    for (int v = -32768; v <= 32767; v++) {
        const int16_t s = static_cast<int16_t>(v);
        Check('1', &s, &failures);
    }
    std::mt19937 rng(99);
    std::vector<int32_t> ints = {
        INT32_MIN, INT32_MIN + 1, INT32_MAX, -1, 0, 1, static_cast<int32_t>(0x80000001)};
    for (int64_t p = 1; p <= INT32_MAX; p *= 10)
        for (int64_t d : {-1, 0, 1})
            ints.push_back(static_cast<int32_t>(p + d)), ints.push_back(static_cast<int32_t>(-p - d));
    for (int k = 0; k < 100000; k++) ints.push_back(static_cast<int32_t>(rng()));
    for (int32_t v : ints) Check('2', &v, &failures);
    EXPECT_EQ(failures, 0);
}

TEST_F(ValueText, DatesTimesAndTimestampsOverEveryFieldByte) {
    int failures = 0;
    const int16_t years[] = {-32768, -1000, -1, 0, 1, 9, 999, 1800, 2026, 9999, 10000, 32767};
    for (int16_t y : years) {
        for (int m = 0; m < 256; m++) {
            for (int d = 0; d < 256; d += (m % 17 == 0 ? 1 : 51)) {
                unsigned char v[4];
                memcpy(v, &y, 2);
                v[2] = static_cast<unsigned char>(m);
                v[3] = static_cast<unsigned char>(d);
                Check('4', v, &failures);
            }
        }
    }
    for (int h = 0; h < 256; h++) {
        for (int mi = 0; mi < 256; mi += 3) {
            const unsigned char v[3] = {static_cast<unsigned char>(h), static_cast<unsigned char>(mi),
                                        static_cast<unsigned char>((h * 7 + mi) % 256)};
            Check('5', v, &failures);
        }
    }
    std::mt19937 rng(7);
    const int32_t micros[] = {INT32_MIN, -1000000, -42, -1, 0, 42, 999999, 1000000, 12345678, INT32_MAX};
    for (int k = 0; k < 20000; k++) {
        unsigned char v[12];
        for (unsigned char& b : v) b = static_cast<unsigned char>(rng());
        if (k % 3 == 0) memcpy(v, &years[k % 12], 2);
        if (k % 2 == 0) memcpy(v + 8, &micros[k % 10], 4);
        Check('6', v, &failures);
    }
    EXPECT_EQ(failures, 0);
}

TEST_F(ValueText, UnknownTypesKeepTheirText) {
    const char v[12] = {};
    for (char type : {'0', '7', 'Z', static_cast<char>(0xA6)})
        EXPECT_EQ(Client(type, v), "<datatype unknown>");
}

}  // namespace
