// ORDER BY's row order against the exchange sort itself (kept here as the
// reference), on random result tables full of ties: one and several keys,
// ascending and descending, every type, FLOAT values equal within the
// tolerance (consistent classes and inconsistent chains) and NaN.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/sql/orderby.h"
#include "engine/support/randresult.h"
#include "engine/values/compare.h"

using namespace tarvel_test;

namespace {

// For each position i and each later position j: exchange when the row at j
// compares below the row at i, keys in order, the first that differs deciding.
std::vector<int32_t> ExchangeSort(const RESDATA& res, const std::vector<int32_t>& cols,
                                  const std::vector<int32_t>& dirs) {
    std::vector<int32_t> order(static_cast<size_t>(res.row_count));
    for (int32_t i = 0; i < res.row_count; i++) order[static_cast<size_t>(i)] = i;
    for (size_t i = 0; i < order.size(); i++) {
        for (size_t j = i + 1; j < order.size(); j++) {
            for (size_t k = 0; k < cols.size(); k++) {
                int32_t c = cols[k];
                int v = CmpData(res.types[c], res.rows[order[j]][c], res.rows[order[i]][c]);
                if (v == 0) continue;
                if ((dirs[k] > 0 && v < 0) || (dirs[k] < 0 && v > 0)) std::swap(order[i], order[j]);
                break;
            }
        }
    }
    return order;
}

struct OrderBy : ResultTableTest {
    // Sorts the table's rows (starting in stored order) and compares with the reference.
    void Check(const std::vector<int32_t>& cols, const std::vector<int32_t>& dirs, const std::string& what) {
        std::vector<int32_t> want = ExchangeSort(res, cols, dirs);
        ORDERBY_Sort(&res, cols.data(), dirs.data(), static_cast<int32_t>(cols.size()), res.row_order,
                     res.row_count);
        std::vector<int32_t> got(res.row_order, res.row_order + res.row_count);
        ASSERT_EQ(got, want) << what;
    }
};

TEST_F(OrderBy, RandomTablesFollowTheExchangeSort) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 4000; round++) {
        const std::vector<RandCol> types = RandColumns(rng);
        const size_t ncols = types.size();
        const int spread = 1 + static_cast<int>(rng() % 12);
        const int32_t n = static_cast<int32_t>(rng() % 40);
        RandFill(&res, types, n, rng, spread);
        std::vector<int32_t> cols, dirs;
        size_t nkeys = 1 + rng() % 3;
        for (size_t k = 0; k < nkeys; k++) {
            cols.push_back(static_cast<int32_t>(rng() % ncols));
            dirs.push_back(rng() % 2 ? 1 : -1);
        }
        std::string what = "round " + std::to_string(round) + " n " + std::to_string(n) + " types";
        for (RandCol t : types) what += " " + std::to_string(static_cast<int>(t));
        Check(cols, dirs, what);
    }
}

// Large tie classes with earlier-sorting rows scattered between their
// members, so the ring of every class turns many times.
TEST_F(OrderBy, LargeTieClassesFollowTheExchangeSort) {
    struct Case {
        std::vector<RandCol> types;
        std::vector<int32_t> cols, dirs;
        int spread;
    };
    const std::vector<Case> cases = {
        {{RandCol::Int}, {0}, {1}, 7},
        {{RandCol::Int}, {0}, {-1}, 3},
        {{RandCol::Int, RandCol::Text}, {0, 1}, {1, -1}, 5},
        {{RandCol::Text, RandCol::FloatApart}, {1, 0}, {-1, 1}, 4},
        {{RandCol::FloatNear}, {0}, {1}, 12},  // inconsistent: the exchange sort itself
        {{RandCol::FloatNaN}, {0}, {-1}, 7},   // NaN rows stay where they are
        {{RandCol::FloatNaN, RandCol::Int}, {1, 0}, {1, 1}, 7},
        {{RandCol::Dati, RandCol::Binary}, {0, 1}, {1, 1}, 6},
    };
    std::mt19937 rng(7);
    for (size_t i = 0; i < cases.size(); i++) {
        RandFill(&res, cases[i].types, 1500, rng, cases[i].spread);
        Check(cases[i].cols, cases[i].dirs, "case " + std::to_string(i));
    }
}

TEST_F(OrderBy, ListedEdgeCases) {
    // 2 (first row), 2 (second row), 1: the 1, then the second row's 2, then the first's.
    RESDATA_Reset(&res);
    RESDATA_Header_Data(&res, "X", DBTK_INTEGER, 4);
    for (int32_t v : {2, 2, 1}) RESDATA_Fill_Binary(&res, &v, 4);
    for (int32_t r = 0; r < 3; r++) res.row_order[r] = r;
    const int32_t col = 0, asc = 1;
    ORDERBY_Sort(&res, &col, &asc, 1, res.row_order, 3);
    EXPECT_EQ(std::vector<int32_t>(res.row_order, res.row_order + 3), (std::vector<int32_t>{2, 1, 0}));
    // No rows and one row are left alone.
    ORDERBY_Sort(&res, &col, &asc, 1, res.row_order, 0);
    ORDERBY_Sort(&res, &col, &asc, 1, res.row_order, 1);
    EXPECT_EQ(res.row_order[0], 2);
}

}  // namespace
