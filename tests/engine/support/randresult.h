// Random result tables for the tests of the row-order algorithms (ORDER BY,
// DISTINCT): columns of every type whose values come from small pools, so
// that ties, values equal within the FLOAT tolerance, chains of such values,
// NaN, texts equal but for trailing blanks, characters below the blank and
// TIMESTAMPs differing only in their pad byte all turn up often.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/codes.h"
#include "engine/support/values.h"
#include "engine/values/compare.h"
#include "foundation/resdata.h"

namespace tarvel_test {

// Column kinds the generator knows; FLOAT comes in three pools.
enum class RandCol { Int, Short, Text, FloatApart, FloatNear, FloatNaN, Date, Dati, Binary };

inline char RandColType(RandCol c) {
    switch (c) {
        case RandCol::Int: return DBTK_INTEGER;
        case RandCol::Short: return DBTK_SMALLINT;
        case RandCol::Text: return DBTK_CHARACTER;
        case RandCol::Date: return DBTK_DATE;
        case RandCol::Dati: return DBTK_TIMESTAMP;
        case RandCol::Binary: return DBTK_BINARY;
        default: return DBTK_FLOAT;
    }
}

inline int32_t RandColSize(RandCol c) {
    switch (c) {
        case RandCol::Int: return 4;
        case RandCol::Short: return 2;
        case RandCol::Text: return 7;
        case RandCol::Date: return 4;
        case RandCol::Dati: return 12;
        case RandCol::Binary: return 6;
        default: return 8;
    }
}

// One value of the column's pool, `spread` choosing how many values it has
// (1 makes every value the same); bytes as a result cell holds them.
inline std::string RandValue(RandCol c, std::mt19937& rng, int spread) {
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % std::min<size_t>(n, spread)); };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    switch (c) {
        case RandCol::Int: return I32(static_cast<int32_t>(pick(7)) - 3);
        case RandCol::Short: return I16(static_cast<int16_t>(static_cast<int>(pick(5)) - 2));
        case RandCol::Text: {
            static const char* texts[] = {"a",     "a ",    "",  "b",    "a  ", "ab",
                                          "a\x01", "a\xC3", " ", "\xC3", "zz b"};
            return std::string(texts[pick(11)]) + '\0';
        }
        case RandCol::FloatApart: {
            static const double v[] = {1.0, -2.5, 0.0, -0.0, 1e15, 3e300, -inf, inf, 7.0, 100.5};
            return F64(v[pick(10)]);
        }
        case RandCol::FloatNear: {
            // Chains within the tolerance (4e-15 apart near 1: neighbours
            // equal, ends not), at a band edge (100) and in the top bands.
            static const double v[] = {1.0,         1.0 + 4e-15,        1.0 + 8e-15,        1.0 - 4e-15,
                                       100.0,       100.0 - 1.5e-14,    100.0 + 2.9e-14,    1e15 + 0.375,
                                       1e15 - 0.25, 9007199254740992.0, 9007199254740991.0, 2.0};
            return F64(v[pick(12)]);
        }
        case RandCol::FloatNaN: {
            static const double v[] = {1.0, nan, 2.0, -1.0, 1.0 + 4e-15, nan, 0.5};
            return F64(v[pick(7)]);
        }
        case RandCol::Date: {
            static const int d[][3] = {{2000, 1, 1}, {1999, 12, 31}, {-5, 3, 4}, {2000, 1, 2}};
            size_t i = pick(4);
            return Date(d[i][0], d[i][1], d[i][2]);
        }
        case RandCol::Dati: {
            std::string v =
                Dati(2000, 1, 1, 12, 0, static_cast<int>(pick(2)), static_cast<int32_t>(pick(3)) - 1);
            v[DBDATI_PAD_OFFSET] = static_cast<char>(rng() % 3);  // not part of the value
            return v;
        }
        case RandCol::Binary: {
            static const char* b[] = {"", "a", "b", "ab", "\x00\x01", "ba"};
            size_t i = pick(6);
            std::string bytes = i == 4 ? std::string("\x00\x01", 2) : std::string(b[i]);
            return I16(static_cast<int16_t>(bytes.size())) + bytes;
        }
    }
    return {};
}

// A result table of n rows over the columns, filled in binary form.
inline void RandFill(RESDATA* res, const std::vector<RandCol>& cols, int32_t n, std::mt19937& rng,
                     int spread) {
    RESDATA_Reset(res);
    for (size_t c = 0; c < cols.size(); c++) {
        std::string name = "C" + std::to_string(c);
        RESDATA_Header_Data(res, name.c_str(), RandColType(cols[c]), RandColSize(cols[c]));
    }
    for (int32_t r = 0; r < n; r++) {
        for (RandCol c : cols) {
            std::string v = RandValue(c, rng, spread);
            RESDATA_Fill_Binary(res, v.data(), static_cast<int32_t>(v.size()));
        }
    }
    for (int32_t r = 0; r < n; r++) res->row_order[r] = r;
}

inline RandCol RandColumn(std::mt19937& rng) {
    static const RandCol all[] = {RandCol::Int,        RandCol::Short,     RandCol::Text,
                                  RandCol::FloatApart, RandCol::FloatNear, RandCol::FloatNaN,
                                  RandCol::Date,       RandCol::Dati,      RandCol::Binary};
    return all[rng() % 9];
}

// One to three random columns.
inline std::vector<RandCol> RandColumns(std::mt19937& rng) {
    std::vector<RandCol> types;
    const size_t ncols = 1 + rng() % 3;
    for (size_t c = 0; c < ncols; c++) types.push_back(RandColumn(rng));
    return types;
}

// A test with one result table, made fresh for it.
struct ResultTableTest : ::testing::Test {
    RESDATA res;
    void SetUp() override { RESDATA_Init(&res); }
    void TearDown() override { RESDATA_Free(&res); }
};

}  // namespace tarvel_test
