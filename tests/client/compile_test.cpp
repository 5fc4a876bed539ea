// The statement and expression compilers: SQL text to the exact request
// bytes, SQL text to the exact error text, nesting limits, refusal of text
// after a statement's end, and DBquery_addwhere for generated code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/compile.h"
#include "client/support/compiled.h"
#include "common/testutil.h"
#include "engine/codec.h"

namespace {

using tarvel_test::Compile;
using tarvel_test::Compiled;
using tarvel_test::Hex;

// Builds request bytes from a compact notation, independently of the codec's
// writers. Items are separated by blanks:
//   a:NAME  'a' and a text payload    f:TEXT  'f' and a text payload
//   d:N     'd' and an int32          e:X     'e' and a double
//   #XX     one byte given in hex     c       any other single character: that byte
// In texts, "_" stands for a blank.
std::string Bytes(const std::string& notation) {
    std::string out;
    std::istringstream in(notation);
    std::string item;
    while (in >> item) {
        if (item.size() >= 2 && item[1] == ':' && (item[0] == 'a' || item[0] == 'f')) {
            std::string text = item.substr(2);
            // Names are left out of this swap, so a:TEST_ID keeps its underscore, while f:it's_a
            // becomes the text "it's a". A blank cannot be written directly because the stream
            // splits items on it.
            for (char& ch : text)
                if (ch == '_' && item[0] == 'f') ch = ' ';
            // The length counts the closing zero byte, so a:DB is written with length 3 and then
            // the bytes D, B and 0. The length is two bytes wide, which bounds the text a notation
            // item can carry.
            int16_t len = static_cast<int16_t>(text.size() + 1);
            out += item[0];
            out.append(reinterpret_cast<const char*>(&len), 2);  // x86-64: little-endian
            out += text;
            out += '\0';
        } else if (item.size() >= 2 && item[1] == ':' && item[0] == 'd') {
            // The number goes out as four raw bytes in host order. A negative value therefore
            // appears in two's complement: d:-7 becomes 64 F9 FF FF FF.
            int32_t v = static_cast<int32_t>(std::strtoll(item.c_str() + 2, nullptr, 10));
            out += 'd';
            out.append(reinterpret_cast<const char*>(&v), 4);
        } else if (item.size() >= 2 && item[1] == ':' && item[0] == 'e') {
            double v = std::strtod(item.c_str() + 2, nullptr);
            out += 'e';
            out.append(reinterpret_cast<const char*>(&v), 8);
        } else if (item.size() == 3 && item[0] == '#') {
            out += static_cast<char>(std::strtol(item.c_str() + 1, nullptr, 16));
        } else {
            // A longer item with no known prefix is a typing mistake in a table row. The check
            // marks the test as failed but does not stop it, so the remaining rows still run and
            // the message names the bad item.
            EXPECT_EQ(item.size(), 1u) << "bad notation item " << item;
            out += item[0];
        }
    }
    return out;
}

// A request holds zero bytes inside its text payloads and integers, so the copy is bounded by the
// used count. Reading up to the first zero would cut the request at its first name.
std::string Query() { return std::string(DB_QueryBuffer.data, static_cast<size_t>(DB_QueryBuffer.used)); }

// One table row: the statement as a user would type it, and the request it must compile to, which
// Bytes turns into raw bytes for the comparison.
struct ByteCase {
    std::string sql;
    std::string request;  // notation
};

TEST(SqlCompile, NotationMatchesRawBytes) {
    // Pins the notation above to literal little-endian bytes.
    EXPECT_EQ(Hex(Bytes("3 a:DB")), "33610300444200");
    // 100 is hex 64, which is also the code of the letter 'd', so the type byte and the low byte
    // of the value look alike here: 54, 64, then 64 00 00 00.
    EXPECT_EQ(Hex(Bytes("T d:100")), "546464000000");
    // 2.5 as a double is 4004000000000000 in hex. Lowest byte first that gives six zero bytes,
    // then 04 and 40, and the #A6 item adds the single byte after it.
    EXPECT_EQ(Hex(Bytes("e:2.5 #A6")), "650000000000000440a6");
    // The compiler is held to the same literals as the notation. The tables below compare the
    // compiler with Bytes only, so this step ties both to fixed bytes and a mistake shared by the
    // two would show up here.
    auto c = Compile("CREATE DATABASE db;");
    ASSERT_EQ(c.ok, 1) << c.error;
    EXPECT_EQ(Hex(c.bytes), "33610300444200");
    c = Compile("MAX 100;");
    ASSERT_EQ(c.ok, 1) << c.error;
    EXPECT_EQ(Hex(c.bytes), "546464000000");
}

// The rows show several choices of the compiler. COMMIT and END both give K, and a SELECT may
// close with END, with a semicolon or with both. A column writes its name, a type byte, a d:
// length for CHARACTER or BINARY, and F for NOT NULL. An integer literal too large for 32 bits,
// such as 3000000000, is sent as a double. Extra semicolons and blanks after a finished statement
// add no bytes.
TEST(SqlCompile, StatementBytes) {
    const std::vector<ByteCase> cases = {
        {"CREATE DATABASE db;", "3 a:DB"},
        {"create table t (a character(10) not null, b integer);", "5 a:T a:A 0 d:10 F a:B 2 x"},
        {"CREATE TABLE t (s SMALLINT, f FLOAT, d DATE, tm TIME, ts TIMESTAMP, b BINARY(20) NOT NULL);",
         "5 a:T a:S 1 a:F 3 a:D 4 a:TM 5 a:TS 6 a:B #A6 d:20 F x"},
        {"CREATE INDEX i ON t (a, b);", "7 a:I a:T a:A a:B x"},
        {"create unique index u on t (a);", "8 a:U a:T a:A x"},
        {"DROP DATABASE;", "4"},
        {"DROP TABLE t;", "6 a:T"},
        {"DROP INDEX i;", "9 a:I"},
        {"BEGIN;", "J"},
        {"COMMIT;", "K"},
        {"END;", "K"},
        {"END ; ", "K"},
        {"ABORT;", "M"},
        {"SELECT * FROM t;", "C W v a:T x"},
        {"SELECT DISTINCT a, t.b, t.*, COUNT(*), MIN(a), MAX(t.a) FROM x t, y;",
         "C 7 a:A f:T a:B f:T W C I a:A J f:T a:A v a:X f:T a:Y x"},
        {"SELECT a, DISTINCT b FROM t;", "C a:A 7 a:B v a:T x"},
        {"SELECT a FROM t END", "C a:A v a:T x"},
        {"SELECT a FROM t END;", "C a:A v a:T x"},
        {"SELECT a FROM t ORDER BY a, t.b DESC;", "C a:A v a:T H a:A D a:T a:B ] H x"},
        {"SELECT a FROM t ORDER BY a ASC, b;", "C a:A v a:T H a:A a:B H x"},
        {"SELECT a FROM t WHERE a = 1 ORDER BY a DESC;", "C a:A v a:T w a:A d:1 R w H a:A ] H x"},
        {"INSERT INTO t VALUES (1, 2.5, 'x');", "E a:T X d:1 e:2.5 f:x x"},
        {"INSERT INTO t (a, b) VALUES (-7, 'it\\'s a');", "E a:T a:A a:B X d:-7 f:it's_a x"},
        {"INSERT INTO t VALUES (3000000000);", "E a:T X e:3000000000 x"},
        {"UPDATE t SET a = 1, b = 'x' WHERE c = 2;", "I a:T a:A d:1 a:B f:x w a:C d:2 R w x"},
        {"UPDATE t SET a = 1.5;", "I a:T a:A e:1.5 x"},
        {"DELETE FROM t;", "G a:T x"},
        {"DELETE FROM t WHERE a <> 'q';", "G a:T w a:A f:q S w x"},
        {"DECLARE c CURSOR FOR SELECT a FROM t WHERE b > 0 ORDER BY a;",
         "N a:C a:A v a:T w a:B d:0 O w H a:A H x"},
        {"FETCH ALL IN c;", "O % a:C"},
        {"FETCH IN c;", "O a:C"},
        {"CLOSE c;", "P a:C"},
        {"SET TABLE t STATIC;", "Q a:T"},
        {"SET TABLE t SECURE;", "U a:T"},
        {"SET DATABASE d;", "X a:D"},
        {"SAVE DATABASE;", "R"},
        {"SHOW DATABASES;", "S #F6"},
        {"SHOW TABLES;", "S #FC"},
        {"SHOW INDICES;", "S #E4"},
        {"SHOW INDICES ON TABLE t;", "S ? #E4 a:T"},
        {"SHOW TABLE t;", "S ? a:T"},
        {"SHOW INDEX i;", "S 9 a:I"},
        {"MAX 100;", "T d:100"},
        {"MAX 0;", "T d:0"},
        {"MAX;", "T F"},
        {"STOP;", "V"},
        {"BEGIN;; ;\n", "J"},
    };
    for (const ByteCase& c : cases) {
        Compiled r = Compile(c.sql);
        // A plain expectation keeps the loop going after a failing row, and the statement is
        // printed so that the row can be found in the table.
        EXPECT_EQ(r.ok, 1) << c.sql << ": " << r.error;
        EXPECT_EQ(r.error, "") << c.sql;
        // Both sides are compared as hex because requests contain zero and unprintable bytes,
        // which would make a failure message hard to read.
        EXPECT_EQ(Hex(r.bytes), Hex(Bytes(c.request))) << c.sql;
    }
}

// Conditions are written in postfix order, operands before their operator, with y for AND, z for
// OR and T for NOT. In "a = 1 OR b = 2 AND c = 3" the y comes before the z, so AND binds tighter,
// and brackets around the OR reverse that order. NOT applies to the whole comparison after it. An
// IN list is followed by its number of entries: (1, 2) gives d:1 d:2 and then the count d:2. A
// subselect counts as one entry.
TEST(SqlCompile, WhereExpressionBytes) {
    // Each condition is compiled inside SELECT * FROM t WHERE ... ;
    const std::vector<ByteCase> cases = {
        {"a = 1 OR b = 2 AND c = 3", "a:A d:1 R a:B d:2 R a:C d:3 R y z"},
        {"a = 1 OR b = 2 OR c = 3", "a:A d:1 R a:B d:2 R z a:C d:3 R z"},
        {"a = 1 AND b = 2 AND c = 3", "a:A d:1 R a:B d:2 R y a:C d:3 R y"},
        {"NOT (a = 1 OR b = 2)", "a:A d:1 R a:B d:2 R z T"},
        {"(a = 1 OR b = 2) AND c = 3", "a:A d:1 R a:B d:2 R z a:C d:3 R y"},
        {"t.a < b", "D a:T a:A a:B N"},
        {"x.a = y.b", "D a:X a:A D a:Y a:B R"},
        {"NOT a LIKE 'x%'", "a:A f:x% V T"},
        {"a > 1 AND a >= 1.5e-3 AND a <= -2 AND a <> 'z'",
         "a:A d:1 O a:A e:0.0015 Q y a:A d:-2 P y a:A f:z S y"},
        {"a IN (1, 2)", "a:A d:1 d:2 d:2 M"},
        {"a IN ('x')", "a:A f:x d:1 M"},
        {"a IN (SELECT b FROM u)", "a:A u a:B v a:U d:1 M"},
        {"a BETWEEN 1 AND 5", "a:A d:1 d:5 Y"},
        {"a BETWEEN 1 AND 5 AND b = 2", "a:A d:1 d:5 Y a:B d:2 R y"},
        {"NOT a BETWEEN 'a' AND 'b'", "a:A f:a f:b Y T"},
        {"EXISTS (SELECT * FROM u WHERE u.x = t.a)", "= W v a:U w D a:U a:X D a:T a:A R w L"},
        {"NOT EXISTS (SELECT * FROM u)", "= W v a:U L T"},
        {"a = (SELECT MAX(b) FROM u WHERE c IN (SELECT d FROM v))",
         "a:A u J a:B v a:U w a:C u a:D v a:V d:1 M w R"},
        {"a", "a:A"},
        {"5 = a", "d:5 a:A R"},
        {"'x' = 'y'", "f:x f:y R"},
    };
    for (const ByteCase& c : cases) {
        // The SELECT around the condition has fixed bytes, so a row lists only what the condition
        // adds. The two w bytes enclose it, and the x ends the statement.
        Compiled r = Compile("SELECT * FROM t WHERE " + c.sql + ";");
        EXPECT_EQ(r.ok, 1) << c.sql << ": " << r.error;
        EXPECT_EQ(Hex(r.bytes), Hex(Bytes("C W v a:T w " + c.request + " w x"))) << c.sql;
    }
}

// One table row: a text that must be refused, and the complete message expected for it. The
// comparison is exact, so changing the wording, quotes or brackets of a message means changing the
// rows that hold it.
struct ErrorCase {
    std::string sql;
    std::string error;
};

// Some rows pin forms that are easy to alter by accident. The found token is quoted in some
// messages and bare in others. After a finished statement only blanks and semicolons may follow,
// so "BEGIN; INSERT ..." is refused instead of running the first statement alone. INSERT compares
// the number of attributes with the number of values before it asks for the closing bracket, as
// the row "(a) VALUES (1, 2;" shows.
TEST(SqlCompile, ErrorTexts) {
    // A name of 32 characters is refused by the lexer, and its message is then quoted inside the
    // parser's own message, which is why the expected text has two parts.
    const std::string longName(32, 'N');
    const std::vector<ErrorCase> cases = {
        {"CREATE VIEW v;", "Unexpected end of query (expected SQL-command)"},
        {"'abc", "Unexpected end of query (expected SQL-command)"},
        {"foo;", "(DBexec) Syntax error: SQL-command FOO; not known"},
        {"foo bar;", "(DBexec) Syntax error: SQL-command FOO not known"},
        {" foo;", "(DBexec) Syntax error: SQL-command  not known"},
        {"FROM t;", "(DBexec) Syntax error: SQL-command FROM not known"},
        {";", "Syntax error: end of SQL-command expected (found '<unknown token>')"},
        {"END", "Syntax error: end of SQL-command expected (found '<unknown token>')"},
        {"DROP DATABASE x;", "Syntax error: end of SQL-command expected (found '<identifier value>')"},
        {"DROP TABLE;", "Syntax error: <identifier value> expected (found ;)"},
        {"DROP TABLE " + longName + ";",
         "Unexpected end of file at 'Syntax error: name too long (" + longName + "...)'"},
        {"BEGIN", "Syntax error: end of SQL-command expected (found '<unknown token>')"},
        {"BEGIN 'abc", "Unexpected end of query (expected query-end)"},
        {"BEGIN; INSERT INTO t VALUES (1);",
         "Syntax error: end of SQL-command expected (found 'INSERT INTO')"},
        {"COMMIT; x", "Syntax error: end of SQL-command expected (found '<identifier value>')"},
        {"END; END;", "Syntax error: end of SQL-command expected (found ';')"},
        {"FETCH c;", "Syntax error: IN expected (found <identifier value>)"},
        {"FETCH ALL c;", "Syntax error: IN expected (found <identifier value>)"},
        {"SET x;", "Syntax error: TABLE expected (found '<identifier value>')"},
        {"SAVE;", "Syntax error: DATABASE expected (found ;)"},
        {"SHOW x;", "Syntax error: SHOW expected (found '<identifier value>')"},
        {"SHOW INDICES ON t;", "Syntax error: TABLE expected (found <identifier value>)"},
        {"SHOW INDICES x;", "Syntax error: end of SQL-command expected (found '<identifier value>')"},
        {"MAX 1.5;", "Syntax error: end of SQL-command expected (found '<float value>')"},
        {"INSERT INTO t (a, b) VALUES (1);", "(INSERT) attributes (2) do not match values (1)"},
        {"INSERT INTO t (a) VALUES (1, 2;", "(INSERT) attributes (1) do not match values (2)"},
        {"INSERT INTO t VALUES (NULL);", "Syntax error: <value> expected (found 'NULL')"},
        {"INSERT INTO t VALUES (b);", "Syntax error: <value> expected (found '<identifier value>')"},
        {"INSERT INTO t a VALUES (1);", "Syntax error: '(' expected (found '<identifier value>')"},
        {"INSERT INTO t (a b) VALUES (1);", "Syntax error: ')' expected (found '<identifier value>')"},
        {"INSERT INTO t VALUES (1;", "Syntax error: ')' expected (found ';')"},
        {"INSERT INTO t VALUES (1) x;", "Syntax error: ; expected (found <identifier value>)"},
        {"CREATE TABLE t (a CHARACTER);", "Syntax error: ( expected (found ))"},
        {"CREATE TABLE t (a BLOB);", "Syntax error: datatype expected (found '<identifier value>')"},
        {"CREATE TABLE t (a INTEGER NOT);", "Syntax error: NULL expected (found ))"},
        {"CREATE TABLE t (a INTEGER;", "Syntax error: ')' expected (found ';')"},
        {"CREATE INDEX i t (a);", "Syntax error: <unknown token> expected (found <identifier value>)"},
        {"CREATE INDEX i ON t (a b);", "Syntax error: ')' expected (found '<identifier value>')"},
        {"UPDATE t a = 1;", "Syntax error: SET expected (found <identifier value>)"},
        {"UPDATE t SET a = b;", "Syntax error: <value> expected (found '<identifier value>')"},
        {"UPDATE t SET a 1;", "Syntax error: = expected (found <integer value>)"},
        {"DELETE FROM t x;", "Syntax error: ';' expected (found '<identifier value>')"},
        {"DECLARE c FOR SELECT a FROM t;", "Syntax error: CURSOR expected (found FOR)"},
        {"SELECT COUNT(a) FROM t;", "Syntax error: * expected (found <identifier value>)"},
        {"SELECT DISTINCT DISTINCT a FROM t;", "Syntax error: attrib-name expected (found 'DISTINCT')"},
        {"SELECT a, DISTINCT b, DISTINCT c FROM t;", "Syntax error: attrib-name expected (found 'DISTINCT')"},
        {"SELECT t.1 FROM t;", "Syntax error: attrib-name expected (found '<integer value>')"},
        {"SELECT MIN(a FROM t;", "Syntax error: ')' expected (found 'FROM')"},
        {"SELECT a b FROM t;", "Syntax error: FROM expected (found '<identifier value>')"},
        {"SELECT a FROM;", "Syntax error: table-name expected (found ';')"},
        {"SELECT a FROM t ORDER BY a WHERE b = 1;", "Syntax error: ';' expected (found 'WHERE')"},
        {"SELECT a FROM t ORDER BY 1;", "Syntax error: attrib-name expected (found '<integer value>')"},
        {"SELECT * FROM t WHERE a IN ();", "Syntax error: expr-value expected (found ')')"},
        {"SELECT * FROM t WHERE a IN (b);", "Syntax error: expr-value expected (found '<identifier value>')"},
        {"SELECT * FROM t WHERE a IN (1, SELECT b FROM u);",
         "Syntax error: expr-value expected (found 'SELECT')"},
        {"SELECT * FROM t WHERE a BETWEEN 1 OR 5;", "Syntax error: 'AND' expected (found 'OR')"},
        {"SELECT * FROM t WHERE NOT NOT a;", "Syntax error: expr-element expected (found 'NOT')"},
        {"SELECT * FROM t WHERE a = ;", "Syntax error: expr-value expected (found ';')"},
        {"SELECT * FROM t WHERE (a = 1;", "Syntax error: ')' expected (found ';')"},
        {"SELECT * FROM t WHERE a = 'abc;", "Unexpected end of query (expected expression)"},
        {"SELECT * FROM t WHERE a = 1 b;", "Syntax error: ';' expected (found '<identifier value>')"},
        {"SELECT * FROM t WHERE EXISTS SELECT;", "Syntax error: ( expected (found SELECT)"},
        {"SELECT * FROM t WHERE a = (b);", "Syntax error: SELECT expected (found <identifier value>)"},
        {"SELECT * FROM t WHERE (SELECT a FROM u);", "Syntax error: expr-element expected (found 'SELECT')"},
        {"SELECT * FROM t WHERE t. = 1;", "Syntax error: <identifier value> expected (found =)"},
    };
    for (const ErrorCase& c : cases) {
        Compiled r = Compile(c.sql);
        // Only the result and the message are checked here. The bytes a refused statement leaves
        // in the request are not compared, so the table makes no promise about them.
        EXPECT_EQ(r.ok, 0) << c.sql;
        EXPECT_EQ(r.error, c.error) << c.sql;
    }
}

TEST(SqlCompile, FailuresThatWriteNothing) {
    // These forms decide their command byte only after reading their words.
    const std::vector<ErrorCase> cases = {
        {"SET TABLE t;", "Syntax error: STATIC expected (found ';')"},
        {"MAX -1;", "Syntax error: MAX: negative result row maximum expected (found '<integer value>')"},
    };
    for (const ErrorCase& c : cases) {
        Compiled r = Compile(c.sql);
        EXPECT_EQ(r.ok, 0) << c.sql;
        EXPECT_EQ(r.error, c.error) << c.sql;
        // An empty request is the point of this test: the command byte must not be written before
        // the word or number that decides it has been accepted. Writing it earlier would leave a
        // stray byte behind on these failures.
        EXPECT_EQ(r.bytes, "") << c.sql;
    }
}

// The text member holds the statement buffer as it stands after compiling. Keywords and names come
// back in upper case, while the quoted literal keeps its case, since changing it would change the
// value compared with the column.
TEST(SqlCompile, UpperCasesTextInPlace) {
    Compiled r = Compile("select a from tab where b = 'low';");
    ASSERT_EQ(r.ok, 1) << r.error;
    EXPECT_EQ(r.text, "SELECT A FROM TAB WHERE B = 'low';");
}

TEST(SqlCompile, UnknownCommandQuotesAtMost255CharactersAndMarksTheCut) {
    // An identifier followed by characters that start no token: the quote
    // runs to the first blank, cut at 255 characters.
    Compiled r = Compile("x" + std::string(600, '+') + " y;");
    // The command word has 601 characters. The X and 254 plus signs make up the 255 that are kept,
    // and the three dots show that more followed.
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, "(DBexec) Syntax error: SQL-command X" + std::string(254, '+') + "... not known");
    // This word is exactly 255 characters long, so it fits whole and must not carry the dots.
    // Together the two cases pin both sides of the limit.
    r = Compile("x" + std::string(254, '+') + " y;");
    EXPECT_EQ(r.error, "(DBexec) Syntax error: SQL-command X" + std::string(254, '+') + " not known");
}

TEST(SqlCompile, LongLexerMessageIsCutToTheErrorText) {
    // An unterminated literal of 9,999 characters: the lexer's description
    // nearly fills its buffer, and quoting it once more must be cut.
    std::string sql = "DROP TABLE '" + std::string(SQL_MAXSTRING, 'z');
    Compiled r = Compile(sql);
    EXPECT_EQ(r.ok, 0);
    // One byte of the error buffer belongs to the closing zero, so a message that fills it has
    // SQL_ERRTEXT - 1 characters.
    EXPECT_EQ(r.error.size(), static_cast<size_t>(SQL_ERRTEXT - 1));
    // Finding the text at position 0 is a test for a prefix. The message must keep its beginning,
    // which says what went wrong, and lose characters only at its end, where the dots mark the
    // cut.
    EXPECT_EQ(r.error.rfind("Unexpected end of file at 'Syntax error: unexpected end of string (zzz", 0), 0u);
    EXPECT_EQ(r.error.substr(r.error.size() - 6), "zzz...");
}

// Depth 2 gives "((a = 1))" as the condition. The brackets balance at each depth, so a refusal can
// only come from the nesting limit.
std::string NestedParens(int depth) {
    return "SELECT * FROM t WHERE " + std::string(depth, '(') + "a = 1" + std::string(depth, ')') + ";";
}

// Depth 1 gives "a IN (SELECT a FROM t WHERE a IN (1))". The innermost (1) is a plain value list.
// It is not counted as a level, since a depth equal to the limit must still compile.
std::string NestedSubselects(int depth) {
    std::string sql = "SELECT * FROM t WHERE a IN ";
    for (int i = 0; i < depth; ++i) sql += "(SELECT a FROM t WHERE a IN ";
    sql += "(1)";
    sql += std::string(depth, ')');
    return sql + ";";
}

TEST(SqlCompile, NestingLimit) {
    const std::string tooDeep = "Syntax error: expression nested too deeply (max = 64 levels)";
    Compiled r = Compile(NestedParens(SQL_MAXNESTING));
    EXPECT_EQ(r.ok, 1) << r.error;
    // Redundant brackets leave no trace in the request: 64 pairs around the comparison give the
    // same bytes as none, because postfix order already fixes the grouping.
    EXPECT_EQ(Hex(r.bytes), Hex(Bytes("C W v a:T w a:A d:1 R w x")));
    r = Compile(NestedParens(SQL_MAXNESTING + 1));
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, tooDeep);

    // Subselects are held to the same limit as brackets, with the last accepted and the first
    // refused depth both tried.
    r = Compile(NestedSubselects(SQL_MAXNESTING));
    EXPECT_EQ(r.ok, 1) << r.error;
    r = Compile(NestedSubselects(SQL_MAXNESTING + 1));
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, tooDeep);

    // Far deeper text is refused the same way, without exhausting the stack;
    // the count starts afresh with every compilation.
    r = Compile(NestedParens(100000));
    EXPECT_EQ(r.error, tooDeep);
    std::string exists = "SELECT * FROM t WHERE ";
    // The loop includes its upper bound and so opens 65 levels, one more than allowed. The closing
    // brackets match that number, which leaves depth as the only reason to refuse the text.
    for (int i = 0; i <= SQL_MAXNESTING; ++i) exists += "NOT EXISTS (SELECT * FROM u WHERE ";
    exists += "a = 1" + std::string(SQL_MAXNESTING + 1, ')') + ";";
    r = Compile(exists);
    EXPECT_EQ(r.error, tooDeep);
    // A shallow statement must compile right after several refused ones. It would fail if an early
    // return on error left the nesting count raised.
    r = Compile(NestedParens(3));
    EXPECT_EQ(r.ok, 1) << r.error;
}

TEST(SqlCompile, NullErrorTextStillFails) {
    // The statements are arrays and not pointers to literals because the compiler upper-cases the
    // text in place, and a string literal must not be written to.
    char sql[] = "SELECT FROM t;";
    DBquery_reset();
    EXPECT_EQ(SQL_ParseCommand(sql, nullptr), 0);
    char ok[] = "BEGIN;";
    // The request is emptied again so that the comparison with exactly "J" does not depend on what
    // the refused SELECT left in the buffer.
    DBquery_reset();
    EXPECT_EQ(SQL_ParseCommand(ok, nullptr), 1);
    EXPECT_EQ(Query(), "J");
}

TEST(SqlAddWhere, AppendsConditionToRequestUnderConstruction) {
    DBquery_reset();
    // The command and table name are added by hand first, as generated code does, so the test can
    // see that the condition goes after them and leaves them unchanged.
    DBquery_addcmd(DBCMD_StdUpdate);
    DBquery_addtokname(DBTK_Name, "TEST");
    char where[] = "WHERE TEST_Id='A'";
    char err[SQL_ERRTEXT] = "";
    EXPECT_EQ(DBquery_addwhere(where, err), 1) << err;
    EXPECT_STREQ(err, "");
    EXPECT_EQ(Hex(Query()), Hex(Bytes("H a:TEST w a:TEST_ID f:A R w")));
    // The caller's own text: only each word's leading run of letters is
    // upper-cased in place, the token text is upper-cased whole.
    EXPECT_STREQ(where, "WHERE TEST_Id='A'");

    // There is no reset before this call, so the second condition lands behind the first. Each
    // call writes its own enclosing pair of w bytes, which is why two of them meet in the middle
    // of the expected bytes.
    char blanks[] = "  where a = 1 and b between 2 and 3  \n";
    EXPECT_EQ(DBquery_addwhere(blanks, err), 1) << err;
    EXPECT_EQ(Hex(Query()), Hex(Bytes("H a:TEST w a:TEST_ID f:A R w w a:A d:1 R a:B d:2 d:3 Y y w")));

    // Callers end their conditions with ';': one, with blanks around it, is
    // taken and writes nothing.
    for (const char* text : {"WHERE a = 1;", "WHERE a = 1 ; \n", "WHERE a = 'x;y';"}) {
        // The copy takes strlen + 1 characters so that the closing zero comes along, and it gives
        // the compiler a text it may write to.
        std::vector<char> sql(text, text + strlen(text) + 1);
        DBquery_reset();
        EXPECT_EQ(DBquery_addwhere(sql.data(), err), 1) << text << ": " << err;
        // Only the row with a quoted literal expects f:x;y. A semicolon inside quotes belongs to
        // the value and must not be taken for the end of the condition.
        const std::string value = std::string(text).find('\'') != std::string::npos ? "f:x;y" : "d:1";
        EXPECT_EQ(Hex(Query()), Hex(Bytes("w a:A " + value + " R w"))) << text;
    }
}

// One semicolon may close a condition, and after it only blanks are accepted. A second semicolon,
// a further statement or an unclosed quote is refused, so text appended to a condition cannot slip
// through unnoticed.
TEST(SqlAddWhere, Failures) {
    const std::vector<ErrorCase> cases = {
        {"a = 1", "Syntax error: WHERE expected (found <identifier value>)"},
        {"WHERE a IN ()", "Syntax error: expr-value expected (found ')')"},
        {"WHERE a = 1 b", "Syntax error: end of WHERE condition expected (found '<identifier value>')"},
        {"WHERE a = 1; DELETE FROM t", "Syntax error: end of WHERE condition expected (found 'DELETE FROM')"},
        {"WHERE a = 1;;", "Syntax error: end of WHERE condition expected (found ';')"},
        {"WHERE a = 1; b = 2", "Syntax error: end of WHERE condition expected (found '<identifier value>')"},
        {"WHERE a = 1; 'open", "Unexpected end of query (expected end of WHERE condition)"},
        {"WHERE a = 1 !", "Syntax error: end of WHERE condition expected (found '<unknown token>')"},
        {"WHERE", "Syntax error: expr-element expected (found '<unknown token>')"},
    };
    for (const ErrorCase& c : cases) {
        std::vector<char> sql(c.sql.begin(), c.sql.end());
        // The range of a std::string leaves out its closing zero, so it is added here. Without it
        // the lexer would read past the end of the vector.
        sql.push_back('\0');
        char err[SQL_ERRTEXT] = "";
        DBquery_reset();
        EXPECT_EQ(DBquery_addwhere(sql.data(), err), 0) << c.sql;
        EXPECT_EQ(std::string(err), c.error) << c.sql;
        // Without a buffer of the caller's, a failure only returns 0.
        std::vector<char> again(c.sql.begin(), c.sql.end());
        // A fresh copy is made because the first call may already have changed the letters of its
        // text. The request is not reset in between, which is fine since only the return value is
        // checked.
        again.push_back('\0');
        EXPECT_EQ(DBquery_addwhere(again.data(), nullptr), 0) << c.sql;
    }
    char err[SQL_ERRTEXT] = "";
    // A null condition is refused through the return value. The content of the error text is left
    // open here.
    EXPECT_EQ(DBquery_addwhere(nullptr, err), 0);
}

}  // namespace
