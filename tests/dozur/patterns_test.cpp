// Text pattern helpers: literal and pattern search, whole-text match and
// in-place replacement.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dozur/patterns.h"

namespace {

// The result is the start offset, and s and e receive start and end, the end being one past the
// match: "two" in "one two" gives 4 and 7. A miss gives -1 for all three, and an empty search text
// matches at 0 with no length.
TEST(PatternsTest, FindLiteralText) {
    struct Case {
        const char* text;
        const char* search;
        int start, end;
    } cases[] = {
        {"one two", "two", 4, 7}, {"one two", "one", 0, 3}, {"one two", "three", -1, -1},
        {"aaa", "aa", 0, 2},      {"abc", "", 0, 0},        {"", "x", -1, -1},
    };
    for (const Case& c : cases) {
        // 99 is in none of the rows, so an offset left unwritten shows up, on a miss too.
        int s = 99, e = 99;
        EXPECT_EQ(my_strfind(c.text, c.search, &s, &e), c.start) << c.text << " / " << c.search;
        EXPECT_EQ(s, c.start);
        EXPECT_EQ(e, c.end);
    }
}

// '*' takes any run and '$' a numeric one, which may hold minus signs and blanks, as in "-5 7"; a
// backslash makes the next character literal. A start is tried only up to text length minus
// pattern length, the backslash counted: for "xa*y" and "a\*" that is 4 - 3 = 1, just where the
// match begins.
TEST(PatternsTest, FindPatterns) {
    struct Case {
        const char* text;
        const char* pattern;
        int start, end;
    } cases[] = {
        {"12-34 abc", "$ a", 0, 7},
        {"abc", "a*c", 0, 3},
        {"abc", "abc*", -1, -1},  // longer than the text
        {"xa*y", "a\\*", 1, 3},
        {"xaby", "a\\*", -1, -1},
        {"id=123;", "=$;", 2, 7},
        {"ab=;", "=$;", -1, -1},  // the start 2 lies past length 4 minus pattern length 3
        {"id=;x", "=$;", 2, 4},   // an empty run
        {"x=12a;", "=$;", -1, -1},
        {"abcabc", "c", 2, 3},
        {"hello world", "o*d", 4, 11},
        {"hello world", "w*", 6, 11},  // '*' at the end takes the rest
        {"aab", "a*b", 0, 3},
        {"axxbyb", "a*b", 0, 4},  // the run stops at the first b: no backtracking
        {"axxbyb", "a*by", 0, 5},
        {"axxbxb", "a*bb", -1, -1},
        {"abc", "", 0, 0},
        {"", "", -1, -1},        // a start at the end of the text finds nothing
        {"Abc", "abc", -1, -1},  // case matters
        {"n = -5 7;", "= $;", 2, 9},
    };
    for (const Case& c : cases) {
        int s = 99, e = 99;
        EXPECT_EQ(my_patfind(c.text, c.pattern, &s, &e), c.start) << c.text << " / " << c.pattern;
        EXPECT_EQ(s, c.start) << c.text << " / " << c.pattern;
        EXPECT_EQ(e, c.end) << c.text << " / " << c.pattern;
        EXPECT_EQ(my_patcontains(c.text, c.pattern), c.start >= 0 ? 1 : 0);
    }
}

// Here the match must reach from the first character to the last: "ab" fits the start of "abc" but
// leaves the c over, so the answer is 0.
TEST(PatternsTest, WholeTextMatch) {
    struct Case {
        const char* text;
        const char* pattern;
        int match;
    } cases[] =
        {
            {"abc", "a*", 1},    {"abc", "b*", 0},       {"abc", "ab", 0},
            {"abc", "abc", 1},   {"2003-07-13", "$", 1}, {"12 ab", "$", 0},
            {"x*y", "x\\*y", 0}, {"x*", "x\\*", 0},  // the backslash counts in the pattern's length
        };
    for (const Case& c : cases)
        EXPECT_EQ(my_patmatch(c.text, c.pattern), c.match) << c.text << " / " << c.pattern;
}

// Trailing blanks of the search text are dropped: "two " removes just "two" and leaves both blanks
// in "one  three". A search text of blanks alone is therefore empty, which is refused with -1.
TEST(PatternsTest, ReplaceLiteralText) {
    struct Case {
        const char* text;
        const char* search;
        const char* replacement;
        int result;
        const char* after;
    } cases[] = {
        {"one two", "two  ", "three", 4, "one three"},  {"one two three", "two", "2", 4, "one 2 three"},
        {"one two three", "two ", "", 4, "one  three"}, {"one two", "one", "one", 0, "one two"},
        {"one two", "   ", "x", -1, "one two"},         {"one two", "", "x", -1, "one two"},
        {"one two", "four", "x", -1, "one two"},        {"aXa", "X", "XXXXXXXX", 1, "aXXXXXXXXa"},
    };
    for (const Case& c : cases) {
        char buf[64];
        // The filler leaves no zero bytes behind the text, so a result without its terminator
        // would fail the comparison.
        std::memset(buf, '#', sizeof buf);
        std::strcpy(buf, c.text);
        EXPECT_EQ(my_strreplace(buf, c.search, c.replacement), c.result) << c.text;
        EXPECT_STREQ(buf, c.after);
    }
    // A search text of 10000 characters or more is refused, not copied.
    std::string longsearch(10000, 'a');
    std::string text(10005, 'a');
    // The replacement works in place, so it needs a writable copy with its own terminator.
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    EXPECT_EQ(my_strreplace(buf.data(), longsearch.c_str(), "b"), -1);
    EXPECT_EQ(std::string(buf.data()), text);
    // The longest search text still accepted: 10005 - 9999 leaves six letters behind the "b".
    longsearch.resize(9999);
    EXPECT_EQ(my_strreplace(buf.data(), longsearch.c_str(), "b"), 0);
    EXPECT_EQ(std::string(buf.data()), "baaaaaa");
}

// The whole matched stretch is replaced, delimiters included, so "=$;" needs "=0;" to keep its '='
// and ';'. Only the first match changes: "(y)" stays.
TEST(PatternsTest, ReplacePatternMatch) {
    struct Case {
        const char* text;
        const char* pattern;
        const char* replacement;
        int result;
        const char* after;
    } cases[] = {
        {"id=123;", "=$;", "=0;", 2, "id=0;"},
        {"id=1;", "=$;", "=12345;", 2, "id=12345;"},
        {"a (x) b (y)", "(*)", "[]", 2, "a [] b (y)"},
        {"nothing", "=$;", "=0;", -1, "nothing"},
        {"tail", "a*", "", 1, "t"},
    };
    for (const Case& c : cases) {
        // The buffer must have room for the longer result, since a replacement may grow the text.
        char buf[64];
        std::strcpy(buf, c.text);
        EXPECT_EQ(my_patreplace(buf, c.pattern, c.replacement), c.result) << c.text;
        EXPECT_STREQ(buf, c.after);
    }
}

}  // namespace
