// Selects over two and three tables, answered with the planned enumeration
// (restrictions narrowing each table's list, equalities through a hash) and
// with every combination tried one by one: the reply bytes must be the
// same, for random WHERE expressions of every restriction form (constant
// comparisons, IN, BETWEEN, LIKE, NOT, OR, subselects, EXISTS), equalities
// over every type pair, comparisons that fail for some rows, aggregates,
// DISTINCT, ORDER BY, and the row and memory cuts; restrictions left
// deferred (chains of them on one table, under NOT and OR, and searches
// among their rows); rows holding NULL markers; with a table of two rows
// beside larger ones (lists shortened to the rows with a partner, rows found
// through unique and ordinary indexes), and inside a transaction whose
// updates and deletes leave new versions of rows.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/support/compiled.h"
#include "client/support/db_fixture.h"
#include "common/testutil.h"
#include "engine/catalog/catalog.h"
#include "engine/sql/select.h"
#include "engine/support/requests.h"
#include "engine/testhooks.h"

namespace {

class Joins : public tarvel_test::ClientDatabase {
   protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(OpenDatabase("JOINTEST", "JOINS")); }
    void TearDown() override { SELECT_LiteralPaths = 0; }

    // The reply to the statement, with the planned paths or the literal ones.
    std::string Reply(const std::string& sql, int literal) {
        const tarvel_test::Compiled c = tarvel_test::Compile(sql);
        EXPECT_EQ(c.ok, 1) << sql << ": " << c.error;
        SELECT_LiteralPaths = literal;
        tarvel_test::Reply r = tarvel_test::Send(conn_->Conn_Id, c.bytes);
        SELECT_LiteralPaths = 0;
        return r.raw;
    }

    // Four tables of one shape with values from small pools, so that
    // equalities match often; TA has a unique index on KK and an ordinary
    // one on SS, TB an ordinary one on KK, TS two rows; some rows are updated
    // and deleted, leaving older versions behind.
    void Fill(std::mt19937& rng) {
        const char* texts[] = {"'a'", "'b'", "'ab'", "'a  '", "'2000-01-01'", "'1999-12-31'", "'x'"};
        const char* floats[] = {"1.0", "1.000000000000004", "2.5", "-1.0", "0.0"};
        const char* dates[] = {"'2000-01-01'", "'1999-12-31'", "'2001-05-05'"};
        for (const char* t : {"TA", "TB", "TC", "TS"}) {
            Ok(std::string("CREATE TABLE ") + t +
               " (KK INTEGER, SS SMALLINT, TT CHARACTER(10), FF FLOAT, DD DATE, BB BINARY(4))");
        }
        Ok("CREATE UNIQUE INDEX TA_K ON TA (KK)");
        Ok("CREATE INDEX TA_S ON TA (SS)");
        Ok("CREATE INDEX TB_K ON TB (KK)");
        Ok("BEGIN");
        const int rows[] = {30, 18, 11, 2};
        const char* tables[] = {"TA", "TB", "TC", "TS"};
        for (int t = 0; t < 4; t++) {
            for (int i = 0; i < rows[t]; i++) {
                int k = t == 0 ? i : static_cast<int>(rng() % 8);
                char sql[256];
                snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (%d, %d, %s, %s, %s, '%c')", tables[t], k,
                         static_cast<int>(rng() % 6) - 2, texts[rng() % 7], floats[rng() % 5],
                         dates[rng() % 3], static_cast<char>('p' + rng() % 3));
                Ok(sql);
            }
        }
        // Rows given only some values hold the NULL markers in the others.
        Ok("INSERT INTO TA (KK, TT) VALUES (32, 'a')");
        Ok("INSERT INTO TB (KK) VALUES (3)");
        Ok("INSERT INTO TC (TT, FF) VALUES ('ab', 1.0)");
        // TA's newest row, met first, holds a text that reads as a date.
        Ok("INSERT INTO TA VALUES (30, 0, '2000-01-01', 2.5, '2000-01-01', 'p')");
        Ok("UPDATE TB SET SS = 3 WHERE KK = 2");
        Ok("DELETE FROM TC WHERE KK = 5");
        Ok("END");
    }
};

// A condition on one table's own values that no index answers (a scan's),
// or now and then one that an index does.
std::string OwnCondition(std::mt19937& rng, const std::string& t) {
    switch (rng() % 9) {
        case 0: return t + ".FF >= 1.0";
        case 1: return t + ".FF = 1.000000000000004";
        case 2: return t + ".FF BETWEEN 1 AND 1.000000000000004";
        case 3: return t + ".TT LIKE '" + std::string(rng() % 2 ? "a%" : "%b%") + "'";
        case 4: return t + ".TT BETWEEN 'a' AND 'b'";
        case 5: return t + ".SS <> " + std::to_string(static_cast<int>(rng() % 6) - 2);
        case 6: return t + ".DD < '2001-01-01'";
        case 7: return t + ".BB = 'p'";
        default: return t + ".KK < " + std::to_string(rng() % 8);
    }
}

// One random operand of the WHERE expression over the tables in use.
std::string Condition(std::mt19937& rng, int ntables, int depth) {
    const char* id[] = {"A", "B", "C"};
    auto tab = [&]() { return std::string(id[rng() % ntables]); };
    auto two = [&](std::string* a, std::string* b) {
        int x = static_cast<int>(rng() % ntables);
        int y = static_cast<int>(rng() % ntables);
        if (ntables > 1 && y == x) y = (x + 1) % ntables;
        *a = id[x];
        *b = id[y];
    };
    std::string a, b;
    switch (rng() % (depth > 1 ? 15 : 18)) {
        case 0: return tab() + ".KK = " + std::to_string(rng() % 8);
        case 1: return tab() + ".KK < " + std::to_string(rng() % 8);
        case 2: return tab() + ".SS <> " + std::to_string(static_cast<int>(rng() % 6) - 2);
        case 3:
            return tab() + ".KK IN (" + std::to_string(rng() % 8) + ", " + std::to_string(rng() % 8) + ")";
        case 4: return tab() + ".SS BETWEEN -1 AND " + std::to_string(rng() % 3);
        case 5: return tab() + ".TT LIKE 'a%'";
        case 6: return "NOT " + tab() + ".TT LIKE '%b%'";
        case 7: return tab() + ".FF >= 1.0";
        case 8: return tab() + ".DD = '2000-01-01'";
        case 9: two(&a, &b); return a + ".KK = " + b + ".KK";
        case 10: two(&a, &b); return a + ".SS = " + b + ".KK";
        case 11: two(&a, &b); return a + ".TT = " + b + ".TT";
        case 12: two(&a, &b); return a + ".DD = " + b + ".DD";
        case 13: two(&a, &b); return a + ".FF = " + b + ".FF";
        case 14: two(&a, &b); return a + ".BB = " + b + ".BB";
        case 15:
            return "(" + Condition(rng, ntables, depth + 1) + " OR " + Condition(rng, ntables, depth + 1) +
                   ")";
        case 16: return "NOT (" + Condition(rng, ntables, depth + 1) + ")";
        default: {
            switch (rng() % 12) {
                case 6: {  // a chain on one table, at times longer than one deferred list holds
                    const std::string t = tab();
                    std::string c = OwnCondition(rng, t);
                    const int n = 1 + static_cast<int>(rng() % 10);
                    for (int i = 0; i < n; i++) c += " AND " + OwnCondition(rng, t);
                    return (rng() % 3 == 0 ? "NOT (" : "(") + c + ")";
                }
                case 7: {  // searches among the rows a deferred left side keeps
                    const std::string t = tab();
                    switch (rng() % 3) {
                        case 0: return OwnCondition(rng, t) + " AND " + t + ".KK IN (1, 2, 5)";
                        case 1:
                            return OwnCondition(rng, t) + " AND " + t +
                                   ".SS < (SELECT MAX(SS) FROM TC Z WHERE Z.FF >= 1.0)";
                        default: return OwnCondition(rng, t) + " AND " + t + ".KK = 3";
                    }
                }
                case 8: {  // searches after a NOT made the table's candidates explicit
                    const std::string t = tab();
                    return "NOT " + t + ".TT LIKE '%b%' AND " + OwnCondition(rng, t);
                }
                case 9: {
                    const std::string t = tab();
                    return "(" + OwnCondition(rng, t) + " OR " + OwnCondition(rng, t) + ")";
                }
                case 10: return "NOT (NOT " + OwnCondition(rng, tab()) + ")";
                case 0: two(&a, &b); return a + ".KK < " + b + ".SS";  // evaluated per combination
                case 1: two(&a, &b); return a + ".TT = " + b + ".DD";  // may fail for some rows only
                case 2: two(&a, &b); return a + ".KK = " + b + ".TT";  // fails for every combination
                case 3: return tab() + ".KK IN (SELECT KK FROM TC WHERE SS > 0)";
                case 4: return "EXISTS (SELECT * FROM TC X WHERE X.KK = " + tab() + ".KK)";
                default: two(&a, &b); return a + ".KK = " + b + ".KK AND " + b + ".SS = " + a + ".SS";
            }
        }
    }
}

TEST_F(Joins, PlannedRepliesEqualTryingEveryCombination) {
    std::mt19937 rng(4242);
    Fill(rng);
    // Forms where leaving out combinations could hide an error: a comparison
    // that fails for every combination behind a restriction that admits no
    // row, one that fails for some rows only behind a restriction that
    // leaves those rows out, and joins over every table order.
    const char* listed[] = {
        "SELECT * FROM TA A, TB B WHERE A.KK = 99 AND A.KK = B.TT;",
        "SELECT * FROM TA A, TB B WHERE A.TT = '2000-01-01' AND A.TT = B.DD;",
        "SELECT * FROM TA A, TB B WHERE A.TT = '2000-01-01' AND B.DD = A.TT AND B.KK < 4;",
        "SELECT A.KK, B.KK, C.KK FROM TA A, TB B, TC C WHERE A.KK = B.KK AND B.KK = C.KK;",
        "SELECT A.KK, B.KK, C.KK FROM TC C, TB B, TA A WHERE A.KK = C.KK AND B.SS = C.KK AND A.TT LIKE 'a%';",
        "SELECT COUNT(*) FROM TA A, TB B, TC C WHERE A.KK = B.KK AND C.KK = 3 AND B.SS > 0;",
        "SELECT * FROM TA A, TB B WHERE A.KK = B.KK AND (A.SS = 1 OR B.SS = 1);",
        // The two rows of TS lead to rows of the others through their indexes.
        "SELECT * FROM TS A, TA B WHERE A.KK = B.KK;",
        "SELECT * FROM TA A, TS B WHERE A.SS = B.SS;",
        "SELECT * FROM TB A, TS B WHERE A.KK = B.SS;",
        "SELECT A.KK, B.KK, C.KK FROM TB A, TS B, TA C WHERE A.KK = B.KK AND C.SS = B.SS;",
        "SELECT A.KK, B.KK, C.KK FROM TB A, TS B, TA C WHERE A.SS = B.KK AND C.KK = B.SS AND A.KK < 5;",
    };
    auto check_listed = [&]() {
        for (const char* sql : listed) {
            std::string literal = Reply(sql, 1);
            ASSERT_EQ(tarvel_test::Hex(Reply(sql, 0)), tarvel_test::Hex(literal)) << sql;
        }
    };
    ASSERT_NO_FATAL_FAILURE(check_listed());
    const struct {
        const char* text;
        int ntables;
    } from[] = {{"TA A", 1},       {"TA A, TB B", 2},       {"TA A, TB B, TC C", 3}, {"TC C, TB B, TA A", 3},
                {"TS A, TA B", 2}, {"TB A, TS B, TA C", 3}, {"TA A, TB B, TS C", 3}};
    const char* lists[] = {"*",   "A.KK, A.TT", "COUNT(*)", "MIN(A.TT), MAX(A.FF), COUNT(*)", "DISTINCT A.KK",
                           "A.BB"};
    int with_rows = 0;
    for (int round = 0; round < 500; round++) {
        // Rounds 200 to 349 read inside a transaction that made new versions.
        if (round == 200) {
            Ok("BEGIN");
            Ok("UPDATE TA SET SS = 1 WHERE KK < 6");
            Ok("UPDATE TB SET KK = 3 WHERE SS = 0");
            Ok("UPDATE TS SET KK = 5 WHERE KK = 1");
            Ok("DELETE FROM TA WHERE KK = 7");
            Ok("INSERT INTO TA VALUES (31, 2, 'a', 1.0, '2000-01-01', 'q')");
            ASSERT_NO_FATAL_FAILURE(check_listed());
        }
        if (round == 350) Ok("END");
        const int f = static_cast<int>(rng() % 7);
        const int ntables = from[f].ntables;
        std::string where = Condition(rng, ntables, 0);
        const int nands = static_cast<int>(rng() % 5);
        for (int i = 0; i < nands; i++) where += " AND " + Condition(rng, ntables, 0);
        std::string sql =
            std::string("SELECT ") + lists[rng() % 6] + " FROM " + from[f].text + " WHERE " + where;
        if (rng() % 3 == 0) sql += " ORDER BY A.KK DESC";
        sql += ";";
        // Now and then a row cut (including 0 and 1) or a memory cut.
        const int cut = static_cast<int>(rng() % 8);
        Ok(cut < 3 ? "MAX " + std::to_string(cut) : "MAX 100000");
        const int32_t saved = Result_MemLimit;
        if (cut == 3) Result_MemLimit = 1;
        if (cut == 4) Result_MemLimit = 200500 + 12;
        std::string literal = Reply(sql, 1);
        std::string planned = Reply(sql, 0);
        Result_MemLimit = saved;
        ASSERT_EQ(tarvel_test::Hex(planned), tarvel_test::Hex(literal)) << "round " << round << ": " << sql;
        with_rows += planned.size() > 1 && planned[0] == '2' ? 1 : 0;
    }
    EXPECT_GT(with_rows, 100);  // most rounds answer with rows, not errors
}

}  // namespace
