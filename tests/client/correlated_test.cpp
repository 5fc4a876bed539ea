// Correlated subselects end to end through SQL text: the forms the engine
// answers (an EXISTS select referring to one table of the select around it)
// give the rows of a nested-loop evaluation of the same query, kept here as
// the reference, on the tables of the reported case and on small random
// tables; the forms it cannot answer exactly (an EXISTS referring to two
// enclosing tables or to a select two levels out, a value subselect
// referring to an enclosing select) and their NOT forms are refused while
// the statement is read, so an UPDATE or DELETE with such a WHERE changes
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/support/db_fixture.h"

namespace {

// KT and KU: (KK INTEGER, CC CHARACTER(5)).
struct Row {
    int kk;
    std::string cc;
};
struct Tables {
    std::vector<Row> kt, ku;
};

using Reference = std::function<std::vector<std::string>(const Tables&)>;

std::string Num(int v) { return std::to_string(v); }

template <typename Pred>
bool Any(const std::vector<Row>& rows, Pred p) {
    return std::any_of(rows.begin(), rows.end(), p);
}

class Correlated : public tarvel_test::ClientDatabase {
   protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(OpenDatabase("CORRTEST", "corr"));
        Ok("CREATE TABLE KT (KK INTEGER, CC CHARACTER(5))");
        Ok("CREATE TABLE KU (KK INTEGER, CC CHARACTER(5))");
    }

    void Load(const Tables& t) {
        Ok("BEGIN");
        Ok("DELETE FROM KT");
        Ok("DELETE FROM KU");
        for (const Row& r : t.kt) Ok("INSERT INTO KT VALUES (" + Num(r.kk) + ", '" + r.cc + "')");
        for (const Row& r : t.ku) Ok("INSERT INTO KU VALUES (" + Num(r.kk) + ", '" + r.cc + "')");
        Ok("END");
    }

    // The rows of a query, each as its cells joined by '|' (texts without
    // their padding), sorted; or "error: " and the message.
    std::vector<std::string> Query(const std::string& sql) {
        DBRESULT* r = DBexec(conn_, sql.c_str());
        std::vector<std::string> out;
        if (DBresstatus(r) != DB_TUPLES_OK) {
            out.push_back("error: " + std::string(r->message));
        } else {
            for (int row = 0; row < DBrescount(r); row++) {
                std::string line;
                for (int c = 0; c < DBrescolumns(r); c++) {
                    std::string v = DBresvalue(r, row, c);
                    v.erase(v.find_last_not_of(' ') + 1);
                    line += (c ? "|" : "") + v;
                }
                out.push_back(line);
            }
            std::sort(out.begin(), out.end());
        }
        DBresfree(r);
        return out;
    }
};

// The tables of the reported case, then random ones with many ties.
std::vector<Tables> Instances() {
    std::vector<Tables> out;
    out.push_back(Tables{{{1, "abc"}, {2, "a_c"}, {3, "x"}}, {{2, "abc"}, {3, "y"}}});
    std::mt19937 rng(4711);
    const char* texts[] = {"abc", "a_c", "x", "y"};
    auto table = [&](int max_rows) {
        std::vector<Row> rows;
        int n = static_cast<int>(rng() % static_cast<unsigned>(max_rows + 1));
        for (int i = 0; i < n; i++) rows.push_back(Row{static_cast<int>(rng() % 4), texts[rng() % 4]});
        return rows;
    };
    for (int i = 0; i < 25; i++) out.push_back(Tables{table(5), table(4)});
    return out;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(Correlated, AnsweredFormsGiveTheNestedLoopRows) {
    struct Case {
        const char* sql;
        Reference reference;
    };
    const std::vector<Case> cases = {
        {"SELECT KK FROM KT XX WHERE EXISTS (SELECT * FROM KU YY WHERE YY.KK = XX.KK);",
         [](const Tables& t) {
             std::vector<std::string> out;
             for (const Row& x : t.kt)
                 if (Any(t.ku, [&](const Row& y) { return y.kk == x.kk; })) out.push_back(Num(x.kk));
             return out;
         }},
        {"SELECT KK FROM KT XX WHERE NOT EXISTS (SELECT * FROM KU YY WHERE YY.KK = XX.KK);",
         [](const Tables& t) {
             std::vector<std::string> out;
             for (const Row& x : t.kt)
                 if (!Any(t.ku, [&](const Row& y) { return y.kk == x.kk; })) out.push_back(Num(x.kk));
             return out;
         }},
        // Two references to one enclosing table share it.
        {"SELECT KK, CC FROM KT XX WHERE EXISTS (SELECT * FROM KU YY WHERE YY.CC = XX.CC AND YY.KK > XX.KK);",
         [](const Tables& t) {
             std::vector<std::string> out;
             for (const Row& x : t.kt)
                 if (Any(t.ku, [&](const Row& y) { return y.cc == x.cc && y.kk > x.kk; }))
                     out.push_back(Num(x.kk) + "|" + x.cc);
             return out;
         }},
        // Two enclosing tables, the EXISTS referring to one of them.
        {"SELECT XX.KK, YY.KK FROM KT XX, KU YY WHERE XX.CC = YY.CC AND "
         "EXISTS (SELECT * FROM KU ZZ WHERE ZZ.KK = YY.KK AND ZZ.CC <> YY.CC);",
         [](const Tables& t) {
             std::vector<std::string> out;
             for (const Row& x : t.kt)
                 for (const Row& y : t.ku)
                     if (x.cc == y.cc &&
                         Any(t.ku, [&](const Row& z) { return z.kk == y.kk && z.cc != y.cc; }))
                         out.push_back(Num(x.kk) + "|" + Num(y.kk));
             return out;
         }},
        {"SELECT XX.KK, YY.KK FROM KT XX, KU YY WHERE XX.KK < YY.KK OR "
         "NOT EXISTS (SELECT * FROM KT ZZ WHERE ZZ.KK = XX.KK AND ZZ.CC = 'x');",
         [](const Tables& t) {
             std::vector<std::string> out;
             for (const Row& x : t.kt)
                 for (const Row& y : t.ku)
                     if (x.kk < y.kk || !Any(t.kt, [&](const Row& z) { return z.kk == x.kk && z.cc == "x"; }))
                         out.push_back(Num(x.kk) + "|" + Num(y.kk));
             return out;
         }},
        // Each EXISTS one level out from its own select.
        {"SELECT KK FROM KT XX WHERE EXISTS (SELECT * FROM KU YY WHERE YY.KK = XX.KK AND "
         "NOT EXISTS (SELECT * FROM KT ZZ WHERE ZZ.CC = YY.CC));",
         [](const Tables& t) {
             std::vector<std::string> out;
             for (const Row& x : t.kt)
                 if (Any(t.ku, [&](const Row& y) {
                         return y.kk == x.kk && !Any(t.kt, [&](const Row& z) { return z.cc == y.cc; });
                     }))
                     out.push_back(Num(x.kk));
             return out;
         }},
        // COUNT(*) alone gives a row whatever matches: such an EXISTS always holds.
        {"SELECT KK FROM KT XX WHERE EXISTS (SELECT COUNT(*) FROM KU YY WHERE YY.KK = XX.KK);",
         [](const Tables& t) {
             std::vector<std::string> out;
             for (const Row& x : t.kt) out.push_back(Num(x.kk));
             return out;
         }},
        {"SELECT KK FROM KT XX WHERE NOT EXISTS (SELECT COUNT(*) FROM KU YY WHERE YY.KK > YY.KK);",
         [](const Tables&) { return std::vector<std::string>{}; }},
        // An EXISTS inside a value subselect, referring to that subselect's table.
        {"SELECT KK FROM KT XX WHERE KK IN (SELECT KK FROM KU YY WHERE "
         "EXISTS (SELECT * FROM KT ZZ WHERE ZZ.CC = YY.CC));",
         [](const Tables& t) {
             std::vector<std::string> out;
             for (const Row& x : t.kt)
                 if (Any(t.ku, [&](const Row& y) {
                         return y.kk == x.kk && Any(t.kt, [&](const Row& z) { return z.cc == y.cc; });
                     }))
                     out.push_back(Num(x.kk));
             return out;
         }},
    };
    int instance = 0;
    for (const Tables& t : Instances()) {
        Load(t);
        for (const Case& c : cases)
            EXPECT_EQ(Query(c.sql), Sorted(c.reference(t))) << "instance " << instance << ": " << c.sql;
        instance++;
    }
}

TEST_F(Correlated, FormsThatCannotBeAnsweredExactlyAreRefused) {
    struct Case {
        const char* sql;
        const char* reference;  // the outer reference named in the refusal
    };
    const std::vector<Case> cases = {
        // EXISTS referring to two tables of the enclosing select.
        {"SELECT XX.KK, YY.KK FROM KT XX, KT YY WHERE EXISTS "
         "(SELECT * FROM KU ZZ WHERE ZZ.KK = XX.KK AND ZZ.KK = YY.KK);",
         "YY.KK"},
        {"SELECT XX.KK, YY.KK FROM KT XX, KT YY WHERE NOT EXISTS "
         "(SELECT * FROM KU ZZ WHERE ZZ.KK = XX.KK AND ZZ.KK = YY.KK);",
         "YY.KK"},
        // EXISTS referring to a select two levels out.
        {"SELECT KK FROM KT XX WHERE EXISTS (SELECT * FROM KU YY WHERE "
         "EXISTS (SELECT * FROM KU ZZ WHERE ZZ.KK = XX.KK));",
         "XX.KK"},
        {"SELECT KK FROM KT XX WHERE NOT EXISTS (SELECT * FROM KU YY WHERE "
         "NOT EXISTS (SELECT * FROM KU ZZ WHERE ZZ.KK = XX.KK));",
         "XX.KK"},
        {"SELECT KK FROM KT XX WHERE KK IN (SELECT KK FROM KU YY WHERE "
         "EXISTS (SELECT * FROM KT ZZ WHERE ZZ.CC = XX.CC));",
         "XX.CC"},
        // Value subselects referring to the enclosing select.
        {"SELECT KK FROM KT XX WHERE KK = (SELECT MAX(KK) FROM KU YY WHERE YY.CC = XX.CC);", "XX.CC"},
        {"SELECT KK FROM KT XX WHERE NOT KK = (SELECT MAX(KK) FROM KU YY WHERE YY.CC = XX.CC);", "XX.CC"},
        {"SELECT KK FROM KT XX WHERE KK < (SELECT KK FROM KU YY WHERE YY.CC = XX.CC);", "XX.CC"},
        {"SELECT KK FROM KT XX WHERE KK IN (SELECT KK FROM KU YY WHERE YY.KK > XX.KK);", "XX.KK"},
        {"SELECT KK FROM KT XX WHERE NOT KK IN (SELECT KK FROM KU YY WHERE YY.KK > XX.KK);", "XX.KK"},
        {"SELECT KK FROM KT XX WHERE EXISTS (SELECT * FROM KU YY WHERE "
         "YY.KK IN (SELECT KK FROM KT ZZ WHERE ZZ.CC = YY.CC));",
         "YY.CC"},
    };
    Load(Instances()[0]);
    for (const Case& c : cases)
        EXPECT_EQ(Query(c.sql),
                  std::vector<std::string>{"error: (WHERE) Correlated subselect not supported: " +
                                           std::string(c.reference)})
            << c.sql;
}

TEST_F(Correlated, RefusedWhereOfUpdateAndDeleteChangesNothing) {
    Load(Instances()[0]);
    const std::vector<std::string> before = Query("SELECT KK, CC FROM KT;");
    ASSERT_EQ(before.size(), 3u);
    // The first condition holds for every row; the refused subselect comes
    // after it, and still nothing changes.
    const std::string refused =
        "WHERE KK > 0 AND EXISTS (SELECT * FROM KU YY WHERE "
        "YY.KK IN (SELECT KK FROM KT ZZ WHERE ZZ.CC = YY.CC))";
    const std::string two_tables =
        "WHERE EXISTS (SELECT * FROM KU YY, KU VV WHERE "
        "EXISTS (SELECT * FROM KT ZZ WHERE ZZ.KK = YY.KK AND ZZ.KK = VV.KK))";
    for (const std::string& where : {refused, two_tables}) {
        for (const std::string& sql :
             {"UPDATE KT SET CC = 'zz' " + where + ";", "DELETE FROM KT " + where + ";"}) {
            Ok("BEGIN");
            DBRESULT* r = DBexec(conn_, sql.c_str());
            EXPECT_EQ(DBresstatus(r), DB_BAD_RESPONSE) << sql;
            EXPECT_NE(std::string(r->message).find("(WHERE) Correlated subselect not supported: "),
                      std::string::npos)
                << sql << ": " << r->message;
            DBresfree(r);
            EXPECT_EQ(Query("SELECT KK, CC FROM KT;"), before) << sql;
            Ok("END");
            EXPECT_EQ(Query("SELECT KK, CC FROM KT;"), before) << sql;
        }
    }
}

}  // namespace
