// DISTINCT's surviving rows against the quadratic rule (kept here as the
// reference: a row that equals some later row in every column is deleted,
// and the scan goes on at the row that moved into its place), on random
// result tables of every type, FLOAT values on both sides of the tolerance
// and of its band edges, and NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "engine/sql/distinct.h"
#include "engine/support/randresult.h"
#include "engine/values/compare.h"

using namespace tarvel_test;

namespace {

bool RowsEqual(const RESDATA& res, char** a, char** b) {
    for (int32_t c = 0; c < res.col_count; c++)
        if (CmpData(res.types[c], a[c], b[c]) != 0) return false;
    return true;
}

// The rows (as their cell arrays) that the rule keeps, in order.
std::vector<char**> Reference(const RESDATA& res) {
    std::vector<char**> rows(res.rows, res.rows + res.row_count);
    size_t i = 0;
    while (i < rows.size()) {
        bool later_equal = false;
        for (size_t j = i + 1; j < rows.size() && !later_equal; j++)
            later_equal = RowsEqual(res, rows[i], rows[j]);
        if (later_equal)
            rows.erase(rows.begin() + static_cast<long>(i));
        else
            i++;
    }
    return rows;
}

struct Distinct : ResultTableTest {
    void Check(const std::string& what) {
        std::vector<char**> want = Reference(res);
        const int32_t estimate = res.estimate;
        const int32_t before = res.row_count;
        DISTINCT_Apply(&res);
        std::vector<char**> got(res.rows, res.rows + res.row_count);
        ASSERT_EQ(got, want) << what;
        EXPECT_EQ(res.estimate, estimate - (before - res.row_count) * res.col_count * 4) << what;
    }
};

TEST_F(Distinct, RandomTablesKeepTheLastOfEqualRows) {
    std::mt19937 rng(99);
    for (int round = 0; round < 4000; round++) {
        const std::vector<RandCol> types = RandColumns(rng);
        RandFill(&res, types, static_cast<int32_t>(rng() % 40), rng, 1 + static_cast<int>(rng() % 12));
        std::string what = "round " + std::to_string(round) + " types";
        for (RandCol t : types) what += " " + std::to_string(static_cast<int>(t));
        Check(what);
    }
}

// FLOAT values spread around many magnitudes, each beside neighbours at
// fractions and multiples of the tolerance of its band (and of the band
// above and below), so that pairs fall on both sides of every edge of the
// bucket grid; some rows hold NaN; a second column adds ties or not.
TEST_F(Distinct, FloatNeighboursAcrossTheToleranceGrid) {
    std::mt19937 rng(5);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double steps[] = {0, 0.2, 0.45, 0.5, 0.55, 0.9, 1.0, 1.1, 4.9, 5.0, 5.1, -0.3, -0.5, -0.7};
    for (int round = 0; round < 300; round++) {
        const bool with_int = round % 3 == 0;
        const bool with_nan = round % 4 == 1;
        RESDATA_Reset(&res);
        RESDATA_Header_Data(&res, "F", DBTK_FLOAT, 8);
        if (with_int) RESDATA_Header_Data(&res, "I", DBTK_INTEGER, 4);
        // A magnitude near a band edge or inside a band.
        int band = static_cast<int>(rng() % CMP_DOUBLE_BANDS);
        double base = band == 0 ? (rng() % 2 ? 100.0 : 0.0) : std::pow(10.0, band + 1);
        if (rng() % 2) base *= 1.0 + (rng() % 1000) / 1000.0;
        if (band == CMP_DOUBLE_BANDS - 1 && rng() % 3 == 0) base = 9007199254740992.0;  // 2^53
        if (rng() % 4 == 0) base = -base;
        const int32_t n = 5 + static_cast<int32_t>(rng() % 60);
        for (int32_t r = 0; r < n; r++) {
            int b = std::max(0, std::min(CMP_DOUBLE_BANDS - 1, band + static_cast<int>(rng() % 3) - 1));
            double v = base + steps[rng() % 14] * CmpDoubleBandTolerance(b);
            if (with_nan && rng() % 10 == 0) v = nan;
            RESDATA_Fill_Binary(&res, &v, 8);
            if (with_int) {
                int32_t i = static_cast<int32_t>(rng() % 2);
                RESDATA_Fill_Binary(&res, &i, 4);
            }
        }
        Check("round " + std::to_string(round));
    }
}

// Thousands of distinct rows among repeated ones, so that the table of rows
// seen grows several times while it holds them.
TEST_F(Distinct, ManyDistinctRows) {
    std::mt19937 rng(17);
    for (bool with_float : {false, true}) {
        RESDATA_Reset(&res);
        RESDATA_Header_Data(&res, "I", DBTK_INTEGER, 4);
        if (with_float) RESDATA_Header_Data(&res, "F", DBTK_FLOAT, 8);
        for (int32_t r = 0; r < 5000; r++) {
            int32_t i = static_cast<int32_t>(rng() % 3000);
            RESDATA_Fill_Binary(&res, &i, 4);
            if (with_float) {
                double f = (rng() % 2) * (1.0 + 4e-15 * static_cast<double>(rng() % 3));
                RESDATA_Fill_Binary(&res, &f, 8);
            }
        }
        Check(with_float ? "with FLOAT" : "INTEGER");
    }
}

// Rows of SMALLINT and INTEGER columns only, up to 64 bits: values from a
// narrow range (a bitmap of the range), from a wide one with the extremes
// and -1 in every column (a hash set, which must hold the all-ones word
// too), and thousands of distinct rows that make the set grow.
TEST_F(Distinct, IntegerRowsThroughPackedKeys) {
    std::mt19937 rng(31);
    const std::vector<std::vector<char>> shapes = {
        {DBTK_INTEGER},
        {DBTK_SMALLINT},
        {DBTK_INTEGER, DBTK_INTEGER},
        {DBTK_SMALLINT, DBTK_INTEGER, DBTK_SMALLINT},
        {DBTK_SMALLINT, DBTK_SMALLINT, DBTK_SMALLINT, DBTK_SMALLINT},
        {DBTK_INTEGER, DBTK_INTEGER, DBTK_SMALLINT}};
    const int32_t wide[] = {-1, INT32_MIN, INT32_MAX, 0, 1, -2, 65535, -32768, 32767, 7};
    for (int round = 0; round < 600; round++) {
        const std::vector<char>& shape = shapes[static_cast<size_t>(round) % shapes.size()];
        const int spread = round < 594 ? round % 2 : 2;  // 0: narrow, 1: wide, 2: many distinct
        RESDATA_Reset(&res);
        for (size_t c = 0; c < shape.size(); c++)
            RESDATA_Header_Data(&res, c % 2 ? "B" : "A", shape[c], shape[c] == DBTK_SMALLINT ? 2 : 4);
        const int32_t n = spread == 2 ? 3000 : static_cast<int32_t>(rng() % 60);
        for (int32_t r = 0; r < n; r++) {
            for (char type : shape) {
                int32_t v = spread == 0   ? static_cast<int32_t>(rng() % 5) - 2
                            : spread == 1 ? wide[rng() % 10]
                                          : static_cast<int32_t>(rng() % 2500) * 40503;
                if (type == DBTK_SMALLINT) {
                    const int16_t h = static_cast<int16_t>(v);
                    RESDATA_Fill_Binary(&res, &h, 2);
                } else {
                    RESDATA_Fill_Binary(&res, &v, 4);
                }
            }
        }
        Check("round " + std::to_string(round));
    }
}

// DISTINCT keeps its working arrays from one table to the next within what
// DISTINCT_Keep allows: tables large and small in turn, through every way
// (packed keys by bitmap and by set, rows by hash, with NaN), each run after
// the arrays were kept whole, in part or given back, leave what the rule
// leaves; what stays kept is within the bound.
TEST_F(Distinct, WorkingArraysKeptOrGivenBackBetweenTables) {
    std::mt19937 rng(41);
    const std::vector<std::vector<RandCol>> shapes = {
        {RandCol::Int}, {RandCol::Short, RandCol::Int}, {RandCol::Text}, {RandCol::FloatNaN, RandCol::Int}};
    const int64_t keeps[] = {0, 100, 5000, INT64_MAX};
    for (int round = 0; round < 48; round++) {
        const std::vector<RandCol>& shape = shapes[rng() % shapes.size()];
        const int32_t n =
            round % 3 == 0 ? 1500 + static_cast<int32_t>(rng() % 500) : static_cast<int32_t>(rng() % 40);
        RandFill(&res, shape, n, rng, round % 2 ? 3 : 1000);
        if (shape[0] == RandCol::Int && round % 4 == 0) {
            // A wide range of packed keys: the set instead of the bitmap.
            for (int32_t r = 0; r < n; r++) {
                const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(rng() % 50) * 100000007u);
                RESDATA_XY_Fill_Binary(&res, r, 0, &v, 4);
            }
        }
        Check("round " + std::to_string(round));
        const int64_t keep = keeps[rng() % 4];
        const int64_t kept = DISTINCT_Keep(keep);
        EXPECT_LE(kept, keep) << "round " << round;
        EXPECT_EQ(DISTINCT_Keep(INT64_MAX), kept) << "round " << round;
    }
}

TEST_F(Distinct, ListedEdgeCases) {
    // r1, r2, r3 with r1 equal to r3: r2, r3 stay.
    RESDATA_Reset(&res);
    RESDATA_Header_Data(&res, "X", DBTK_INTEGER, 4);
    for (int32_t v : {5, 6, 5}) RESDATA_Fill_Binary(&res, &v, 4);
    char** r2 = res.rows[1];
    char** r3 = res.rows[2];
    DISTINCT_Apply(&res);
    ASSERT_EQ(res.row_count, 2);
    EXPECT_EQ(res.rows[0], r2);
    EXPECT_EQ(res.rows[1], r3);
    // A NaN equals everything: of 1.0, NaN, 2.0 the 1.0 goes (the NaN
    // equals it) and the NaN goes (the 2.0 equals it).
    RESDATA_Reset(&res);
    RESDATA_Header_Data(&res, "F", DBTK_FLOAT, 8);
    for (double v : {1.0, std::numeric_limits<double>::quiet_NaN(), 2.0}) RESDATA_Fill_Binary(&res, &v, 8);
    char** last = res.rows[2];
    DISTINCT_Apply(&res);
    ASSERT_EQ(res.row_count, 1);
    EXPECT_EQ(res.rows[0], last);
}

}  // namespace
