// Robustness of the client against outside text and bytes: SQL statements
// drawn from a grammar of valid forms (SELECT with WHERE, subselects and
// ORDER BY, INSERT, UPDATE, DELETE, cursors, SHOW, transactions, DDL) and
// then mutated (cut anywhere, random tokens, huge numbers, long names,
// unbalanced quotes and parentheses, deep nesting) run through DBexec
// against the real engine; real and mutated reply bytes run through
// DBres_Decode, with every decoded cell shown as text. No input may crash
// or end the process, and every result carries a valid status. Fixed seeds
// keep every run the same; TARVEL_ROBUST_ITERS raises the count for longer
// local campaigns.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/client_internal.h"
#include "common/testutil.h"
#include "engine/engine.h"
#include "engine/support/requests.h"

namespace {

// Drives the client from two sides with random but repeatable input and checks each answer. In the
// first test Grammar builds a statement, Mutate damages its text, DBexec runs it and Walk reads
// the result back. The second test collects reply bytes from DB_ResultBuffer, damages them and
// hands them straight to DBres_Decode, then walks the result in the same way. Both begin with
// Build, which replaces the engine state and the data root together. Each test takes its draws
// from a single Rng sequence, so adding or removing a draw changes the inputs that follow it, even
// under the same seed.
class Rng {
   public:
    explicit Rng(uint32_t seed) : g_(seed) {}
    // Takes the raw mt19937 output modulo n, because the standard fixes that sequence while its
    // distributions may differ between libraries. The result lies in 0 to n - 1, and n == 0 gives
    // 0 instead of dividing by zero.
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(g_() % n); }
    // True about once in n draws: One(4) holds for a quarter of them, and One(1) always holds.
    bool One(uint32_t n) { return Below(n) == 0; }
    template <typename T, size_t N>
    const T& Pick(const T (&a)[N]) {
        // N is deduced from the array itself, so the index stays in range when entries are added
        // to a table.
        return a[Below(N)];
    }

   private:
    std::mt19937 g_;
};

// NOPE is a column that neither table has, and I.ID resolves only where the statement gives ITEMS
// the alias I, so even unmutated statements reach the name errors.
const char* const kItemCols[] = {"ID", "NAME", "PRICE", "QTY", "DAY", "AT", "STAMP", "PHOTO", "I.ID", "NOPE"};
const char* const kShopCols[] = {"SID", "CITY", "S.SID", "S.CITY"};
// The literals are drawn without regard to the column's type, so a date may meet a SMALLINT. The
// large integers are the ends of the 32-bit range and the top of the 16-bit one, where conversion
// and arithmetic can overflow.
const char* const kLiterals[] = {"1",
                                 "0",
                                 "-5",
                                 "2.5",
                                 "'apple'",
                                 "'p%'",
                                 "'2024-01-02'",
                                 "'12:30:00'",
                                 "'2024-01-02-03.04.05.000006'",
                                 "''",
                                 "'bin'",
                                 "2147483647",
                                 "-2147483648",
                                 "32767",
                                 "1e300"};
const char* const kOps[] = {"=", "<>", "<", ">", "<=", ">=", "!="};
const char* const kArith[] = {"+", "-", "*", "/"};

// Statements from a small grammar over ITEMS and SHOPS.
class Grammar {
   public:
    explicit Grammar(Rng& r) : r_(r) {}

    std::string Statement() {
        // Cases 0 to 2 and the default (13 to 15) all give a SELECT, so 6 draws in 16 are queries.
        // Changing the 16 shifts that share.
        switch (r_.Below(16)) {
            case 0:
            case 1:
            case 2: return Select(0);
            case 3: return "UPDATE ITEMS SET " + Assign() + (r_.One(2) ? ", " + Assign() : "") + OptWhere(0);
            case 4: return "DELETE FROM " + std::string(r_.One(2) ? "ITEMS" : "SHOPS") + OptWhere(0);
            case 5:
                // The eight values follow the column order of ITEMS in Build. IDs stay below 100,
                // so some repeat a row already there and hit the unique index ITEMS_ID, and the
                // day runs from 01 to 09, so the date itself is valid.
                return "INSERT INTO ITEMS VALUES (" + std::to_string(r_.Below(100)) + ", 'n" +
                       std::to_string(r_.Below(10)) + "', " + Lit() + ", " + std::to_string(r_.Below(50)) +
                       ", '2024-03-0" + std::to_string(1 + r_.Below(9)) + "', '01:02:03', " +
                       "'2001-02-03-04.05.06.000007', 'zz')";
            // The column list names CITY before SID, the reverse of the table's order, so the
            // values have to be matched by name.
            case 6: return "INSERT INTO SHOPS (CITY, SID) VALUES ('Bern', " + Lit() + ")";
            // Just three cursor names, C0 to C2, are shared by DECLARE, FETCH and CLOSE, so they
            // often meet the same cursor, and also fetch or close one that is not declared. The
            // query starts at depth 1, which leaves it less room for nesting.
            case 7: return "DECLARE C" + std::to_string(r_.Below(3)) + " CURSOR FOR " + Select(1);
            case 8:
                return std::string(r_.One(2) ? "FETCH ALL IN C" : "FETCH IN C") + std::to_string(r_.Below(3));
            case 9: return "CLOSE C" + std::to_string(r_.Below(3));
            case 10: {
                const char* const shows[] = {
                    "SHOW TABLES",         "SHOW TABLE ITEMS", "SHOW INDICES", "SHOW INDICES ON TABLE SHOPS",
                    "SHOW INDEX ITEMS_ID", "SHOW DATABASES",   "MAX",          "MAX 3"};
                // The array is local and Pick returns a reference into it, but the std::string
                // return value is built before the array goes away.
                return r_.Pick(shows);
            }
            case 11: {
                const char* const tx[] = {"BEGIN", "END", "COMMIT", "ABORT", "BEGIN", "SAVE DATABASE"};
                return r_.Pick(tx);
            }
            case 12: {
                // The effects of these can outlast the statement: once DROP TABLE SHOPS has
                // worked, later joins in the same block can meet a missing table. The regular
                // rebuild brings the tables back.
                const char* const ddl[] = {
                    "CREATE TABLE T9 (A INTEGER NOT NULL, B CHARACTER(4), C BINARY(3))",
                    "CREATE INDEX IX ON ITEMS (NAME, QTY)",
                    "CREATE UNIQUE INDEX UX ON SHOPS (SID)",
                    "DROP INDEX ITEMS_QTY",
                    "DROP TABLE SHOPS",
                    "SET TABLE ITEMS SECURE",
                    "SET TABLE SHOPS STATIC",
                    "SET DATABASE SHOP"};
                return r_.Pick(ddl);
            }
            default: return Select(0);
        }
    }

   private:
    std::string Lit() { return r_.Pick(kLiterals); }
    std::string Col() { return r_.Pick(kItemCols); }
    std::string Assign() {
        const char* const cols[] = {"QTY", "NAME", "PRICE", "DAY", "ID"};
        return std::string(r_.Pick(cols)) + " = " + Lit();
    }
    std::string Expr(int depth) {
        // Past depth 3 only a column or literal is returned, which ends the recursion. Starting
        // from depth 0 an expression has at most 2 * 2 * 2 * 2 = 16 operands.
        if (depth > 3 || r_.One(2)) return r_.One(2) ? Col() : Lit();
        return Expr(depth + 1) + " " + r_.Pick(kArith) + " " + Expr(depth + 1);
    }
    std::string Cond(int depth) {
        // Past depth 3 the choice always falls to Pred, so AND, OR, NOT and parentheses cannot
        // nest without end. Below that, a third of the draws still stop early.
        if (depth > 3 || r_.One(3)) return Pred(depth);
        switch (r_.Below(4)) {
            case 0: return Cond(depth + 1) + " AND " + Cond(depth + 1);
            case 1: return Cond(depth + 1) + " OR " + Cond(depth + 1);
            case 2: return "NOT " + Cond(depth + 1);
            default: return "(" + Cond(depth + 1) + ")";
        }
    }
    std::string Pred(int depth) {
        switch (r_.Below(8)) {
            case 0: return Col() + " LIKE " + (r_.One(2) ? "'p%'" : "'_e%'");
            case 1: return Col() + " BETWEEN " + Lit() + " AND " + Lit();
            case 2: return Col() + " IN (" + Lit() + ", " + Lit() + ")";
            case 3:
                // The inner query refers to I.QTY of the outer one, so it is correlated and
                // depends on the outer row. From depth 3 on, this and the next two cases fall back
                // to a plain comparison.
                if (depth < 3)
                    return "ID IN (SELECT SID FROM SHOPS S WHERE S.SID " + std::string(r_.Pick(kOps)) +
                           " I.QTY)";
                return "ID = 1";
            case 4:
                // Passing depth + 1 into Select is what bounds the mutual recursion Select,
                // OptWhere, Cond, Pred: each nested query starts deeper, and at depth 3 no further
                // one is opened.
                if (depth < 3)
                    return std::string(r_.One(2) ? "NOT " : "") + "EXISTS (" + Select(depth + 1) + ")";
                return "QTY > 2";
            case 5:
                if (depth < 3) return "QTY " + std::string(r_.Pick(kOps)) + " (SELECT MAX(SID) FROM SHOPS)";
                return "QTY < 9";
            default: return Expr(depth) + " " + r_.Pick(kOps) + " " + Expr(depth);
        }
    }
    std::string OptWhere(int depth) { return r_.One(3) ? "" : " WHERE " + Cond(depth); }
    std::string Select(int depth) {
        std::string s = "SELECT ";
        if (r_.One(4)) s += "DISTINCT ";
        switch (r_.Below(5)) {
            case 0: s += "*"; break;
            case 1: s += "COUNT(*), MIN(" + Col() + "), MAX(" + Col() + ")"; break;
            case 2: s += "I.*, S.CITY"; break;
            default: s += Col() + ", " + r_.Pick(kShopCols);
        }
        // Half of the queries leave SHOPS out although the select list may name S.CITY or SID, so
        // unknown tables and columns turn up here as well. With both tables and no joining
        // condition the result is a cross product.
        s += r_.One(2) ? " FROM ITEMS I, SHOPS S" : " FROM ITEMS I";
        s += OptWhere(depth);
        if (r_.One(2)) s += std::string(" ORDER BY ") + Col() + (r_.One(2) ? " DESC" : "") + ", " + Col();
        return s;
    }
    Rng& r_;
};

// These pieces aim at the edges of the scanner: quotes left open, bytes above 127, a lone
// backslash, and numbers just past the 32-bit limits, such as 2147483648, or far too long for any
// integer type.
const char* const kTokens[] = {"SELECT",
                               "FROM",
                               "WHERE",
                               "(",
                               ")",
                               ",",
                               "'",
                               "\"",
                               "AND",
                               "OR",
                               "NOT",
                               "IN",
                               "LIKE",
                               "*",
                               "ORDER BY",
                               "DESC",
                               "NULL",
                               "COUNT",
                               "MAX",
                               "EXISTS",
                               "=",
                               "<",
                               ";",
                               "--",
                               "X'",
                               ".",
                               "I.",
                               "CURSOR",
                               "FETCH",
                               "ALL",
                               "\\",
                               "\xff\xfe",
                               "99999999999999999999999",
                               "1e99999",
                               "-0.0000000000000000000001",
                               "2147483648",
                               "-2147483649",
                               "65536",
                               "BETWEEN",
                               "VALUES",
                               "SET",
                               "TABLE",
                               "INDEX",
                               "ON",
                               "UNIQUE",
                               "BINARY(0)",
                               "CHARACTER(70000)",
                               "DATABASE"};

// Mutations of a statement's text.
std::string Mutate(Rng& r, std::string s) {
    // One to three mutations are stacked, each working on the text the previous one left, so a cut
    // can remove an earlier insertion or leave its quote open.
    const int steps = 1 + static_cast<int>(r.Below(3));
    for (int i = 0; i < steps; i++) {
        // The position runs from 0 to s.size() inclusive so that text can also be added at the
        // end; for \"ABC\" it is 0 to 3. The cases that change or copy existing characters
        // therefore check pos < s.size() first. An empty text gives 0.
        const size_t pos = r.Below(static_cast<uint32_t>(s.size()) + 1);
        switch (r.Below(9)) {
            case 0:  // cut anywhere
                s.resize(pos);
                break;
            case 1:  // a random token
                s.insert(pos, std::string(" ") + r.Pick(kTokens) + " ");
                break;
            case 2:  // a random byte (never NUL: the text ends there)
                if (pos < s.size()) s[pos] = static_cast<char>(1 + r.Below(255));
                break;
            case 3:  // a long name or long literal
                // The run is 20 to 12019 characters long. Opening and closing are drawn
                // separately, so a quarter of these open a quote that is never closed here, and
                // another quarter close one that was not opened.
                s.insert(pos, std::string(r.One(2) ? " '" : " A") + std::string(20 + r.Below(12000), 'Q') +
                                  (r.One(2) ? "' " : " "));
                break;
            case 4: {  // deep nesting
                // A quarter of these go up to 3000 levels and the rest up to 40, so both modest
                // and very deep recursion in the parser is tried. The closing run has either n or
                // n / 2 parentheses: for n = 7 that is 7 or 3.
                const int n = 1 + static_cast<int>(r.Below(r.One(4) ? 3000 : 40));
                s.insert(pos, std::string(static_cast<size_t>(n), '(') + (r.One(2) ? "1" : "ID = 1") +
                                  std::string(static_cast<size_t>(r.One(2) ? n : n / 2), ')'));
                break;
            }
            case 5: {  // many NOTs or a long list
                const int n = 1 + static_cast<int>(r.Below(600));
                std::string rep;
                // The choice is made anew for each repetition, so the result is a mix of NOTs and
                // list items rather than one clean run.
                for (int k = 0; k < n; k++) rep += r.One(2) ? "NOT " : "1, ";
                s.insert(pos, rep);
                break;
            }
            case 6:  // delete a run
                // erase stops at the end of the string, so a length reaching beyond it is
                // harmless.
                if (pos < s.size()) s.erase(pos, 1 + r.Below(8));
                break;
            case 7:  // unbalanced quote or parenthesis
                s.insert(pos, 1, "'()\""[r.Below(4)]);
                break;
            default: {  // duplicate a run
                if (pos < s.size()) {
                    // The run is inserted twice in front of itself and so stands three times:
                    // doubling \"AB\" at its start gives \"ABABAB\".
                    std::string run = s.substr(pos, 1 + r.Below(12));
                    s.insert(pos, run + run);
                }
                break;
            }
        }
    }
    return s;
}

// STOP DATABASE ends the process by design; any text that names it is left out.
bool Stops(const std::string& sql) {
    std::string up = sql;
    // The cast to unsigned char is needed because mutated text holds bytes above 127, and toupper
    // is undefined for the negative values a signed char would give.
    for (char& c : up) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return up.find("STOP") != std::string::npos;
}

// Treats the status codes as one continuous range, so a new status outside these two ends would be
// reported as invalid.
bool ValidStatus(int s) { return s >= DB_COMMAND_OK && s <= DB_FATAL_ERROR; }

// Every header and cell of a result, read back as an application would.
void Walk(DBRESULT* res) {
    // Rows are read only for the two statuses that carry a table; for others the count is taken as
    // 0. The column headers below are read whatever the status is.
    const int rows =
        DBresstatus(res) == DB_TUPLES_OK || DBresstatus(res) == DB_TUPLES_PARTIAL ? DBrescount(res) : 0;
    const int cols = DBrescolumns(res);
    for (int c = 0; c < cols; c++) {
        // A failed ASSERT leaves Walk but not the test that called it. The callers therefore still
        // free the result and then look for a failure themselves.
        ASSERT_NE(DBrescolname(res, c), nullptr);
        (void)DBrescoltype(res, c);
        (void)DBrescolsize(res, c);
    }
    for (int row = 0; row < rows; row++)
        for (int c = 0; c < cols; c++) ASSERT_NE(DBresvalue(res, row, c), nullptr);
    (void)DBreserror(res);
}

int Iterations(int fallback) {
    const char* e = getenv("TARVEL_ROBUST_ITERS");
    // Zero, negative and non-numeric values fall back to the default, since atoi gives 0 for text
    // such as \"abc\".
    return e != nullptr && atoi(e) > 0 ? atoi(e) : fallback;
}
uint32_t SeedOr(uint32_t fallback) {
    const char* e = getenv("TARVEL_ROBUST_SEED");
    // One variable replaces the seed of both tests. Text without a leading number gives seed 0,
    // not the fallback.
    return e != nullptr ? static_cast<uint32_t>(strtoul(e, nullptr, 10)) : fallback;
}

class ClientRobustness : public ::testing::Test {
   protected:
    void TearDown() override {
        // The engine is started afresh while the old data root still exists, and only then is the
        // root released. Build keeps the same order.
        tarvel_test::EngineFresh("CLIENTTEST");
        root_.reset();
    }

    // A fresh data root and database SHOP with ITEMS (every type, a unique
    // and an ordinary index) and SHOPS, committed rows, and a transaction
    // left open on the returned handle.
    DBCONNECTION* Build() {
        tarvel_test::EngineFresh("CLIENTTEST");
        root_.reset();
        root_ = std::make_unique<tarvel_test::TempRoot>();
        // DBcreatedb is given a char pointer to this copy, since a string literal cannot be passed
        // as writable text.
        std::string name = "shop";
        DBCONNECTION* c = DBcreatedb(nullptr, nullptr, nullptr, name.data());
        EXPECT_EQ(DBconnstatus(c), DBCONN_OK) << c->message;
        const char* const setup[] = {
            "CREATE TABLE ITEMS (ID INTEGER NOT NULL, NAME CHARACTER(8), PRICE FLOAT, QTY SMALLINT, DAY "
            "DATE, "
            "AT TIME, STAMP TIMESTAMP, PHOTO BINARY(8))",
            "CREATE TABLE SHOPS (SID INTEGER, CITY CHARACTER(10))",
            "CREATE UNIQUE INDEX ITEMS_ID ON ITEMS (ID)",
            "CREATE INDEX ITEMS_QTY ON ITEMS (QTY)",
            "BEGIN",
            "INSERT INTO ITEMS VALUES (1, 'apple', 0.5, 10, '2003-07-13', '10:00:00', "
            "'2003-07-13-10.00.00.000001', 'ab')",
            "INSERT INTO ITEMS VALUES (2, 'pear', 1.25, 3, '2004-02-29', '11:30:00', "
            "'2004-02-29-11.30.00.000000', '')",
            "INSERT INTO ITEMS (ID, NAME) VALUES (3, 'plum')",
            "INSERT INTO SHOPS VALUES (1, 'Bern')",
            "INSERT INTO SHOPS VALUES (2, 'Basel')",
            "END",
            "BEGIN",
            "INSERT INTO SHOPS VALUES (3, 'Chur')",
        };
        // EXPECT is used because ASSERT cannot return from a function that yields a value. Build
        // thus returns its handle even after a failure, and the callers must check HasFailure
        // before using it.
        for (const char* sql : setup) {
            DBRESULT* r = DBexec(c, sql);
            EXPECT_TRUE(DBresstatus(r) == DB_COMMAND_OK) << sql << ": " << r->message;
            DBresfree(r);
        }
        return c;
    }

    // Held by pointer so that Build can replace the root several times within one test.
    std::unique_ptr<tarvel_test::TempRoot> root_;
};

}  // namespace

// Statements of the grammar, most of them mutated, against the fixture
// database, rebuilt every 150 statements. The replies the engine gives are
// kept for the decoder test below.
TEST_F(ClientRobustness, MutatedStatementsGiveValidResults) {
    // The grammar keeps a reference to this generator, and Mutate uses it too, so statement and
    // damage come from one interleaved sequence.
    Rng r(SeedOr(1217));
    Grammar g(r);
    const int total = Iterations(4000);
    DBCONNECTION* c = nullptr;
    for (int i = 0; i < total; i++) {
        if (i % 150 == 0) {
            c = Build();
            if (HasFailure()) return;
        }
        std::string sql = g.Statement();
        // A third of the statements run unchanged, which keeps enough valid ones to alter the data
        // and open cursors for the others.
        if (!r.One(3)) sql = Mutate(r, sql);
        if (Stops(sql)) continue;
        DBRESULT* res = DBexec(c, sql.c_str());
        ASSERT_TRUE(ValidStatus(DBresstatus(res))) << sql;
        Walk(res);
        DBresfree(res);
        if (HasFatalFailure()) {
            ADD_FAILURE() << "statement: " << sql;
            // Moves i to the last index of its block, so that the loop's i++ lands on a multiple
            // of 150 and Build runs. With i = 10 it adds 139, giving 149, then 150. The rest of
            // the block is skipped, not made up for.
            return;
        }
        // A dropped database or broken handle: start over.
        if (DBconnstatus(c) != DBCONN_OK) i += 149 - i % 150;
    }
}

// Reply bytes: real replies of the engine (tables of every type, counts,
// errors) cut and mutated, and plain random bytes, decoded and walked.
TEST_F(ClientRobustness, MutatedRepliesDecodeSafely) {
    DBCONNECTION* c = Build();
    ASSERT_FALSE(HasFailure());
    std::vector<std::string> replies;
    const char* const sources[] = {"SELECT * FROM ITEMS",
                                   "SELECT COUNT(*), MIN(NAME), MAX(STAMP) FROM ITEMS",
                                   "SELECT I.*, S.* FROM ITEMS I, SHOPS S",
                                   "SHOW TABLE ITEMS",
                                   "SELECT NOPE FROM ITEMS",
                                   "DELETE FROM SHOPS WHERE SID = 3",
                                   "SHOW DATABASES"};
    for (const char* sql : sources) {
        DBRESULT* res = DBexec(c, sql);
        DBresfree(res);
        // The raw reply is copied inside the loop, before the next statement can reuse the shared
        // buffer. The length is given because replies may contain NUL bytes.
        replies.emplace_back(DB_ResultBuffer.data, static_cast<size_t>(DB_ResultBuffer.used));
    }
    Rng r(SeedOr(4242));
    const int total = Iterations(50000);
    for (int i = 0; i < total; i++) {
        std::string b = replies[r.Below(static_cast<uint32_t>(replies.size()))];
        // About one input in twenty drops the real reply for 0 to 63 random bytes.
        if (r.One(20)) {
            b.assign(r.Below(64), '\0');
            for (char& ch : b) ch = static_cast<char>(r.Below(256));
        }
        const int steps = 1 + static_cast<int>(r.Below(4));
        // The loop stops once the buffer is empty, because Below(0) would give position 0 where no
        // byte exists. Otherwise pos is always a valid index, so the cases need no check of their
        // own.
        for (int k = 0; k < steps && !b.empty(); k++) {
            const size_t pos = r.Below(static_cast<uint32_t>(b.size()));
            switch (r.Below(5)) {
                case 0: b.resize(pos); break;
                case 1: b[pos] = static_cast<char>(r.Below(256)); break;
                case 2: {
                    const int32_t edges[] = {-1,     0,     1,         2,         3,     32767,
                                             -32768, 65535, INT32_MAX, INT32_MIN, 100000};
                    int32_t v = r.Pick(edges);
                    // The length removed and the length written are drawn separately. Taking 2
                    // bytes and writing 4 shifts all that follows by 2, so later fields are read
                    // out of step. Writing 2 bytes uses the first half of v in memory: on a
                    // little-endian machine 65535 becomes FF FF, which is -1 as a signed 16-bit
                    // number.
                    b.replace(pos, r.One(2) ? 2 : 4, reinterpret_cast<const char*>(&v), r.One(2) ? 2 : 4);
                    break;
                }
                case 3: b.insert(pos, 1, static_cast<char>(r.Below(256))); break;
                default: b.erase(pos, 1 + r.Below(4)); break;
            }
        }
        if (b.empty()) continue;
        DBRESULT* res = DBres_New();
        int off = DBres_Decode(res, 1, b.data(), static_cast<int>(b.size()));
        EXPECT_TRUE(ValidStatus(DBresstatus(res))) << tarvel_test::Hex(b);
        // The returned offset must not lie beyond the input; a smaller value, even a negative one,
        // passes. EXPECT lets the walk and the free below still run before the failing bytes are
        // printed.
        EXPECT_LE(off, static_cast<int>(b.size())) << tarvel_test::Hex(b);
        Walk(res);
        DBresfree(res);
        if (HasFailure()) {
            ADD_FAILURE() << "reply: " << tarvel_test::Hex(b);
            return;
        }
    }
}
