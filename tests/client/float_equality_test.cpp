// FLOAT comparisons give the same rows whichever index exists: three tables
// with the same rows, one without an index, one with an ordinary index and
// one with a unique index on the FLOAT attribute, answer =, IN, <, <=, >,
// >= and BETWEEN as the literal tolerance rule, kept here as the reference,
// says: values equal within the tolerance match, values just outside it do
// not. The values sit in clusters around the magnitudes where the tolerance
// changes, in chains of half-tolerance steps inserted rising and falling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/support/db_fixture.h"

namespace {

// The comparison rule written out from its table: equal when twice the
// difference lies within the tolerance of the larger magnitude.
double RefTolerance(double m) {
    const double limits[] = {1e15, 1e14, 1e13, 1e12, 1e11, 1e10, 1e9, 1e8, 1e7, 1e6, 1e5, 1e4, 1000, 100};
    const double tolerances[] = {1,    0.1,  0.01, 0.001, 1e-4,  1e-5,  1e-6,
                                 1e-7, 1e-8, 1e-9, 1e-10, 1e-11, 1e-12, 1e-13};
    for (size_t i = 0; i < std::size(limits); i++)
        if (m > limits[i]) return tolerances[i];
    return 1e-14;
}
int RefCmp(double l, double r) {
    const double d = 2.0 * (l - r);
    const double t = RefTolerance(std::max(std::fabs(l), std::fabs(r)));
    return d > t ? 1 : (d < -t ? -1 : 0);
}

std::string Text(double v) {
    if (v == 0 && std::signbit(v)) return "-0.0";  // "-0" would read as the integer 0
    char buf[64];
    snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

class FloatEquality : public tarvel_test::ClientDatabase {
   protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(OpenDatabase("FLOATTEST", "fl"));
        for (const char* t : kTables) Ok(std::string("CREATE TABLE ") + t + " (II INTEGER, FF FLOAT)");
        Ok("CREATE INDEX FOI ON FO (FF)");
        Ok("CREATE UNIQUE INDEX FUI ON FU (FF)");
    }

    // The II values of the rows a query gives, sorted.
    std::vector<int> Ids(const std::string& sql) {
        DBRESULT* r = DBexec(conn_, sql.c_str());
        std::vector<int> out;
        EXPECT_EQ(DBresstatus(r), DB_TUPLES_OK) << sql << ": " << r->message;
        if (DBresstatus(r) == DB_TUPLES_OK)
            for (int row = 0; row < DBrescount(r); row++) out.push_back(atoi(DBresvalue(r, row, 0)));
        DBresfree(r);
        std::sort(out.begin(), out.end());
        return out;
    }

    static constexpr const char* kTables[] = {"FN", "FO", "FU"};
};

TEST_F(FloatEquality, EveryIndexGivesTheRowsOfTheToleranceRule) {
    std::mt19937 rng(90125);
    const double bases[] = {0.3, 1.0, -2.5, 99.99999999999997, 100.0, 1000.25, 1e15, 2e15, 0.0};
    std::vector<double> values;
    std::vector<double> probes;
    for (double b : bases) {
        const double step = RefTolerance(std::fabs(b) * 1.01) / 2;
        for (int k = 0; k < 12; k++) values.push_back(b + k * step);  // rising chain
        for (int k = 1; k < 12; k++) values.push_back(b - k * step);  // falling chain
        const double t = RefTolerance(std::fabs(b) + 1);
        double up = std::nextafter(b, HUGE_VAL), down = std::nextafter(b, -HUGE_VAL);
        values.push_back(up);
        values.push_back(down);
        // Within, at and just beyond half a tolerance.
        for (double p : {b, up, b + t / 2, b - t / 2, std::nextafter(b + t / 2, HUGE_VAL),
                         std::nextafter(b - t / 2, -HUGE_VAL), b + 3 * step, b - 7 * step, b + t * 10})
            probes.push_back(p);
    }
    values.push_back(-0.0);
    // The unique index holds each stored value once.
    std::map<std::string, double> distinct;
    for (double v : values) distinct[std::string(reinterpret_cast<const char*>(&v), sizeof v)] = v;
    std::vector<double> rows;
    for (const auto& e : distinct) rows.push_back(e.second);
    std::shuffle(rows.begin(), rows.end(), rng);

    Ok("BEGIN");
    for (size_t i = 0; i < rows.size(); i++)
        for (const char* t : kTables)
            Ok(std::string("INSERT INTO ") + t + " VALUES (" + std::to_string(i) + ", " + Text(rows[i]) +
               ")");
    Ok("END");

    auto ref = [&](auto keep) {
        std::vector<int> out;
        for (size_t i = 0; i < rows.size(); i++)
            if (keep(rows[i])) out.push_back(static_cast<int>(i));
        return out;
    };
    for (size_t n = 0; n < probes.size(); n++) {
        const double p = probes[n];
        const double q = probes[(n * 7 + 3) % probes.size()];
        const double lo = std::min(p, q), hi = std::max(p, q);
        const std::string v = Text(p);
        struct Case {
            std::string where;
            std::vector<int> want;
        };
        const std::vector<Case> cases = {
            {"FF = " + v, ref([&](double x) { return RefCmp(x, p) == 0; })},
            {v + " = FF", ref([&](double x) { return RefCmp(x, p) == 0; })},
            {"II >= 0 AND FF = " + v, ref([&](double x) { return RefCmp(x, p) == 0; })},
            {"FF IN (" + v + ", " + Text(q) + ")",
             ref([&](double x) { return RefCmp(x, p) == 0 || RefCmp(x, q) == 0; })},
            {"FF < " + v, ref([&](double x) { return RefCmp(x, p) < 0; })},
            {"FF <= " + v, ref([&](double x) { return RefCmp(x, p) <= 0; })},
            {"FF > " + v, ref([&](double x) { return RefCmp(x, p) > 0; })},
            {"FF >= " + v, ref([&](double x) { return RefCmp(x, p) >= 0; })},
            {"FF BETWEEN " + Text(lo) + " AND " + Text(hi),
             ref([&](double x) { return RefCmp(x, lo) >= 0 && RefCmp(x, hi) <= 0; })},
        };
        for (const Case& c : cases)
            for (const char* t : kTables)
                ASSERT_EQ(Ids(std::string("SELECT II FROM ") + t + " WHERE " + c.where + ";"), c.want)
                    << t << " WHERE " << c.where;
    }
}

}  // namespace
