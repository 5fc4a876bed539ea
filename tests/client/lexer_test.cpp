// The SQL lexer: keywords with word boundaries, two-word keywords, identifiers,
// string literals, numbers, operators, in-place upper-casing and the lexical
// failures with their descriptions.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/lexer.h"
#include "engine/codes.h"

namespace {

// A token as the tests write it: "u" (code only), "a:TEXT" (code and text),
// "#F6" (a code byte in hex), "!TEXT" (a failing call: return 0, code '-',
// TEXT the description).
std::string Describe(int ret, char code, const std::string& text) {
    // A failed call is described by its text alone. Its code byte is dropped here, so Lex checks
    // that code itself before calling.
    if (ret == 0) return "!" + text;
    std::string s;
    // Plain char may be signed: a code such as 0xF6 would then be negative, miss the test against
    // 0x80 and be sign-extended when printed. The four bytes of hex hold '#', two digits and the
    // terminating zero.
    unsigned char c = static_cast<unsigned char>(code);
    if (c >= 0x80) {
        char hex[4];
        snprintf(hex, sizeof hex, "#%02X", c);
        s = hex;
    } else {
        s = std::string(1, code);
    }
    // No colon is written for an empty text, so the empty literal '' reads as "f" and not "f:".
    if (!text.empty()) s += ":" + text;
    return s;
}

// Lexes the whole input (stopping after two '-' tokens in a row or after
// max tokens) and describes every token.
std::vector<std::string> Lex(std::string& input, size_t max = 64) {
    // The lexer upper-cases words in the buffer it is given, so it gets a writable copy ending in
    // a zero byte. SQL_GetToken takes no text argument and reads on from the buffer set here,
    // which therefore has to outlive the loop.
    std::vector<char> buf(input.begin(), input.end());
    buf.push_back('\0');
    SQL_SetText(buf.data());
    std::vector<std::string> out;
    std::vector<char> text(SQL_TOKENTEXT);
    int unknowns = 0;
    while (out.size() < max && unknowns < 2) {
        // Both outputs are seeded before each call, so a call that leaves one of them unset shows
        // up in the description instead of passing on the previous token's value.
        char code = 'Z';
        text[0] = 'Z';
        int ret = SQL_GetToken(&code, text.data());
        if (ret == 0) {
            EXPECT_EQ(code, DBTK_Unknown);
        }
        out.push_back(Describe(ret, code, text.data()));
        // Only successful '-' tokens count towards the stop. A failing call also carries the code
        // '-', yet it resets the count, so lexing goes on behind an error: "drop x" still yields
        // "a:X".
        unknowns = (ret == 1 && code == DBTK_Unknown) ? unknowns + 1 : 0;
    }
    // Hands the upper-cased text back through the argument, up to its first zero byte; callers
    // that need the original must pass a copy.
    input.assign(buf.data());
    return out;
}

struct LexCase {
    std::string input;
    std::vector<std::string> tokens;  // up to and including the first "-" "-" pair
};

TEST(SqlLexer, TokenTable) {
    // The end of the text and a character that starts no token both give '-' without moving on,
    // which is why the rows end in a pair of them. A two-word keyword that fails uses up only the
    // words it matched: "create unique x" fails as CREATE UNIQUE and x follows as an identifier.
    // Whole numbers outside the 32-bit range change from 'd' to 'e', as 2147483647 and 2147483648
    // show.
    const std::vector<LexCase> cases = {
        {"select Select SELECT", {"u", "u", "u", "-", "-"}},
        {"Select1 SELECT_X sel", {"a:SELECT1", "a:SELECT_X", "a:SEL", "-", "-"}},
        {"timestamp TIMEX databases indices in index", {"6", "a:TIMEX", "#F6", "#E4", "M", "9", "-", "-"}},
        {"time table tables database and or order by orders",
         {"5", "?", "#FC", "}", "y", "z", "H", "a:ORDERS", "-", "-"}},
        {"AND ABORT ALL ASC BEGIN BETWEEN BINARY CHARACTER COUNT COMMIT CURSOR CLOSE",
         {"y", "(", "%", "[", ")", "Y", "#A6", "0", "C", "/", "Z", "&", "-", "-"}},
        {"DATE DECLARE DESC DATABASE DATABASES DISTINCT END EXISTS FROM FLOAT FOR FETCH",
         {"4", "$", "]", "}", "#F6", "7", "x", "L", "v", "3", "!", "#A7", "-", "-"}},
        {"INTEGER IN INDEX INDICES LIKE MIN MAX NOT NULL OR ON",
         {"2", "M", "9", "#E4", "V", "I", "J", "T", "F", "z", "j", "-", "-"}},
        {"SMALLINT SELECT SET STATIC SAVE SHOW SECURE STOP TIME TABLE TIMESTAMP TABLES",
         {"1", "u", "U", "#DF", "{", "8", "#C4", "#D6", "5", "?", "6", "#FC", "-", "-"}},
        {"UPDATE VALUES WHERE", {"s", "X", "w", "-", "-"}},
        {"create table create index create unique index create database", {"l", "m", "n", "k", "-", "-"}},
        {"drop table drop index drop database delete from insert into order by",
         {"p", "q", "o", "t", "r", "H", "-", "-"}},
        {"create   Unique\n index", {"n", "-", "-"}},
        {"CREATE VIEW v", {"!CREATE", "a:VIEW", "a:V", "-", "-"}},
        {"create unique x", {"!CREATE UNIQUE", "a:X", "-", "-"}},
        {"drop x", {"!DROP", "a:X", "-", "-"}},
        {"delete x", {"!DELETE", "a:X", "-", "-"}},
        {"insert x", {"!INSERT", "a:X", "-", "-"}},
        {"order x", {"!ORDER", "a:X", "-", "-"}},
        {"create tables", {"!CREATE", "#FC", "-", "-"}},
        {"unique into by group having", {"a:UNIQUE", "a:INTO", "a:BY", "a:GROUP", "a:HAVING", "-", "-"}},
        {"END ;", {"x", "x", "-", "-"}},
        {"a1b", {"a:A1B", "-", "-"}},
        {" \t\n\v\f\rx", {"a:X", "-", "-"}},
        {"( ) * , . ; = <= <> < >= >",
         {"A", "B", "W", "E", "D", "x", "R", "P", "S", "N", "Q", "O", "-", "-"}},
        {"a<>b", {"a:A", "S", "a:B", "-", "-"}},
        {"a<=b", {"a:A", "P", "a:B", "-", "-"}},
        {"a!=b", {"a:A", "-", "-"}},  // the '!' stays where it is
        {"'it\\'s'", {"f:it's", "-", "-"}},
        {"'a\\\\b'", {"f:a\\b", "-", "-"}},
        {"'' 'x y'", {"f", "f:x y", "-", "-"}},  // an empty literal has an empty text
        {"'abc", {"!Syntax error: unexpected end of string (abc)", "-", "-"}},
        {"'ab\\", {"!Syntax error: unexpected end of string (ab)", "-", "-"}},
        {"'select' x", {"f:select", "a:X", "-", "-"}},
        {"42", {"d:42", "-", "-"}},
        {"- 42", {"d:-42", "-", "-"}},
        {"1.5e-3 1e+5 2E7", {"e:1.5E-3", "e:1E+5", "e:2E7", "-", "-"}},
        {"1.", {"e:1.", "-", "-"}},
        {"1e", {"-:1E", "-"}},  // the exponent without digits already is one '-'
        {"3000000000 -2147483649 -2147483648 2147483647 2147483648",
         {"e:3000000000", "e:-2147483649", "d:-2147483648", "d:2147483647", "e:2147483648", "-", "-"}},
        {"12abc", {"d:12", "a:ABC", "-", "-"}},
        {".5", {"D", "d:5", "-", "-"}},
        {"+5", {"-", "-"}},
        {"-x", {"-", "a:X", "-", "-"}},  // a '-' without digits is consumed
        {"_a", {"-", "-"}},
        {"\xC4x", {"-", "-"}},  // bytes above 0x7F start no token
        {"", {"-", "-"}},
    };
    for (const LexCase& c : cases) {
        // Lex overwrites its argument, and the cases are const.
        std::string input = c.input;
        EXPECT_EQ(Lex(input), c.tokens) << "input: " << c.input;
    }
}

TEST(SqlLexer, UpperCasesLeadingLettersInPlace) {
    // In a1b_c the letters behind the digit stay lower case in the buffer, although the token text
    // of such a word is upper-cased throughout (a1b gives A1B in the token table). The closing
    // "create view" shows that words of a failing call are changed too.
    std::string input = "select a1b_c, 'keep' from Tab where x.yZ create view";
    Lex(input);
    // Only runs of letters at the start of a word are upper-cased in place;
    // literals keep their case.
    EXPECT_EQ(input, "SELECT A1b_c, 'keep' FROM TAB WHERE X.YZ CREATE VIEW");
}

TEST(SqlLexer, IdentifierLengthLimit) {
    std::string ok(31, 'q');
    std::string input = ok + " z";
    // 31 characters are the longest name accepted; the 32nd makes the call fail.
    EXPECT_EQ(Lex(input), (std::vector<std::string>{"a:" + std::string(31, 'Q'), "a:Z", "-", "-"}));

    std::string bad(40, 'q');
    input = bad;
    auto tokens = Lex(input);
    // Stops the test before tokens[1] is read from a shorter list.
    ASSERT_GE(tokens.size(), 2u);
    EXPECT_EQ(tokens[0], "!Syntax error: name too long (" + std::string(32, 'Q') + "...)");
    // The position stays after the 32 characters read.
    EXPECT_EQ(tokens[1], "a:" + std::string(8, 'Q'));
}

TEST(SqlLexer, StringLengthLimit) {
    std::string longest(SQL_MAXSTRING, 's');
    std::string input = "'" + longest + "' x";
    EXPECT_EQ(Lex(input), (std::vector<std::string>{"f:" + longest, "a:X", "-", "-"}));

    input = "'" + std::string(SQL_MAXSTRING + 1, 's') + "'";
    // One token is enough: only the failure matters here, not where the lexer stands after it.
    auto tokens = Lex(input, 1);
    EXPECT_EQ(tokens[0], "!Syntax error: string too long (max = 10000)");
}

TEST(SqlLexer, LongUnterminatedStringDescriptionIsCut) {
    // Longer literals fail as too long before their end is reached.
    for (size_t n : {9950u, 9958u, 9959u, 9999u}) {
        std::string body(n, 'k');
        std::vector<char> buf;
        std::string input = "'" + body;
        buf.assign(input.begin(), input.end());
        buf.push_back('\0');
        SQL_SetText(buf.data());
        // The 16 extra bytes are a guard area filled with 0x7f, and the first of them is examined
        // after the call. Lex has no such area, so the lexer is called directly.
        std::vector<char> text(SQL_TOKENTEXT + 16, '\x7f');
        char code = 0;
        ASSERT_EQ(SQL_GetToken(&code, text.data()), 0);
        std::string d = text.data();
        ASSERT_LT(d.size(), static_cast<size_t>(SQL_TOKENTEXT)) << n;
        EXPECT_EQ(text[SQL_TOKENTEXT], '\x7f') << "wrote past the token text";
        EXPECT_EQ(d.rfind("Syntax error: unexpected end of string (kkk", 0), 0u);
        // The 42 bytes are the 40 characters up to and including the opening parenthesis, the
        // closing one and the terminating zero. With a token text of 10000 bytes, 9958 is the last
        // length shown whole and 9959 the first one cut.
        if (n + 42 <= static_cast<size_t>(SQL_TOKENTEXT)) {
            EXPECT_EQ(d, "Syntax error: unexpected end of string (" + body + ")") << n;
        } else {
            // A cut description keeps its closing parenthesis, and the body runs right up to the
            // dots.
            EXPECT_EQ(d.substr(d.size() - 7), "kkk...)") << n;
        }
    }
}

TEST(SqlLexer, OverlongNumberIsRefused) {
    std::string input = std::string(SQL_TOKENTEXT + 5, '7') + " x";
    auto tokens = Lex(input, 2);
    EXPECT_EQ(tokens[0], "!Syntax error: number too long (max = 9999)");
    EXPECT_EQ(tokens[1], "a:X");  // the whole number was read past

    // The longest number that leaves room for the terminating zero; far beyond 32 bits, it comes
    // back as 'e'.
    std::string fits(SQL_TOKENTEXT - 1, '7');
    input = fits;
    tokens = Lex(input, 1);
    EXPECT_EQ(tokens[0], "e:" + fits);
}

TEST(SqlLexer, EntrySetsUnknownAndEmptyText) {
    char sql[] = "+";
    SQL_SetText(sql);
    char code = 'Q';
    // The old content must be gone even though '+' yields no text of its own.
    char text[SQL_TOKENTEXT] = "stale";
    EXPECT_EQ(SQL_GetToken(&code, text), 1);
    EXPECT_EQ(code, DBTK_Unknown);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(SQL_Position(), 0);
}

TEST(SqlLexer, SkipBlanksStopsAtText) {
    char sql[] = " \t\r\n  x ";
    SQL_SetText(sql);
    SQL_SkipBlanks();
    // Six blanks precede the x: space, tab, carriage return, line feed and two spaces.
    EXPECT_EQ(SQL_Position(), 6);
    // SQL_Text still gives the start of the text after the position has moved.
    EXPECT_EQ(SQL_Text(), sql);
}

}  // namespace
