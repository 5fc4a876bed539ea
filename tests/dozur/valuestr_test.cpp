// Value strings: pool, value texts, trimming and the string, LIKE and BINARY helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "client/lexer.h"
#include "common/testutil.h"
#include "dozur/alloc.h"
#include "dozur/support/values.h"
#include "dozur/valuestr.h"
#include "engine/codes.h"
#include "engine/dates.h"

namespace {

using dozur_test::Date;
using dozur_test::Dati;
using dozur_test::Time;
using testing::ExitedWithCode;

// Copies the text and frees the original, so it may be used just for results outside the pool,
// which the caller owns.
std::string Take(char* s) {
    std::string out(s);
    myfree(s);
    return out;
}

// Gives each test an empty pool and default decimals. Both are shared by the whole process, so
// without the reset, counts and number texts would depend on earlier tests.
class ValueStrings : public testing::Test {
   protected:
    void SetUp() override {
        Set_ValueDecimals(-1);
        // Does nothing while a hold is open, so a test must release each hold it takes before it
        // ends.
        Free_ValueStrings();
    }
    void TearDown() override { Free_ValueStrings(); }
};

// The size limits the text before escaping: it's passes with 4 although the result has 5
// characters. A backslash in the input stays single.
TEST_F(ValueStrings, EscapesQuotesWithinTheSize) {
    struct Row {
        const char* in;
        int n;
        const char* want;
    };
    const Row rows[] = {
        {"it's", 4, "it\\'s"}, {"say \"hi\"", 20, "say \\\"hi\\\""}, {"", 0, ""}, {"plain", 5, "plain"},
        {"\\", 1, "\\"},
    };
    for (const Row& r : rows) EXPECT_STREQ(Make_ValueString(r.in, r.n), r.want) << r.in;
    EXPECT_EQ(ValueStrings_Count(), 5);
}

TEST_F(ValueStrings, LongTextEscapesBeyondTheWorkBuffer) {
    const std::string in(6000, '\'');
    const char* out = Make_ValueString(in.c_str(), 6000);
    EXPECT_EQ(strlen(out), 12000u);
    EXPECT_EQ(std::string(out, 2), "\\'");
}

// Each failing call runs in a child process, so the pool and hold count here stay unchanged.
TEST(ValueStringsDeathTest, SizeErrorsEndTheProgram) {
    EXPECT_EXIT(Make_ValueString("it's", 3), ExitedWithCode(1),
                "\\(Make_ValueString\\) Error: Size of string 'it's' is invalid \\(3 characters expected\\)");
    EXPECT_EXIT(Make_ValueString("x", -1), ExitedWithCode(1),
                "\\(Make_ValueString\\) Error: Stringsize '-1' of type is invalid \\('x'\\)");
    EXPECT_EXIT(Release_ValueStrings(), ExitedWithCode(1),
                "\\(Release_ValueStrings\\) Error: No corresponding Hold_ValueStrings!");
    EXPECT_EXIT(Make_LogicalString('J'), ExitedWithCode(1),
                "\\(Make_LogicalString\\) Error: Invalid logical value 'J'!");
    // A five-digit year makes the date 11 characters long, one over the limit of 10.
    DBDATE far = Date(10000, 1, 2);
    EXPECT_EXIT(Make_DateString(&far), ExitedWithCode(1),
                "Size of string '10000-01-02' is invalid \\(10 characters");
    // One million microseconds takes seven digits, which makes 27 characters instead of 26.
    DBDATI big = Dati(2003, 7, 13, 1, 2, 3, 1000000);
    EXPECT_EXIT(Make_DatiString(&big), ExitedWithCode(1), "\\(26 characters expected\\)");
    DBTIME bad = Time(100, 0, 0);
    EXPECT_EXIT(Make_FETimeString(&bad), ExitedWithCode(1), "\\(8 characters expected\\)");
}

TEST(ValueStringsDeathTest, DozurErrorEndsWithTheGivenCode) {
    EXPECT_EXIT(DOZUR_Error(3), ExitedWithCode(3), "DOZUR-Error occurred! Please restart the application!");
}

// The pool is full at 9,999 strings, one below the limit named in the warning. Later calls still
// return a valid text, but the pool does not track it.
TEST_F(ValueStrings, PoolLimitWarnsOnceThenHandsOutPlainCopies) {
    for (int i = 0; i < 9999; i++) Make_PoolString("x");
    EXPECT_EQ(ValueStrings_Count(), 9999);
    // Captures both calls together, so the exact comparison also shows that the second one adds no
    // warning.
    testing::internal::CaptureStderr();
    char* extra1 = const_cast<char*>(Make_ValueString("y", 1));
    char* extra2 = const_cast<char*>(Make_ValueString("z", 1));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "(Make_ValueString) Warning: Limit for temporary strings reached - memory is wasted (limit = "
              "10000)\n");
    EXPECT_STREQ(extra1, "y");
    EXPECT_STREQ(extra2, "z");
    EXPECT_EQ(ValueStrings_Count(), 9999);
    myfree(extra1);  // not pooled: nobody else frees them
    myfree(extra2);
    Free_ValueStrings();
    EXPECT_EQ(ValueStrings_Count(), 0);
}

// Holds are counted. A second hold and its release take the count from 2 back to 1, so freeing is
// still ignored. Once the last hold is released, freeing empties the pool.
TEST_F(ValueStrings, HoldKeepsThePool) {
    Make_PoolString("a");
    Hold_ValueStrings();
    Free_ValueStrings();
    EXPECT_EQ(ValueStrings_Count(), 1);
    Hold_ValueStrings();
    Release_ValueStrings();
    Free_ValueStrings();
    EXPECT_EQ(ValueStrings_Count(), 1);
    Release_ValueStrings();
    Free_ValueStrings();
    EXPECT_EQ(ValueStrings_Count(), 0);
}

// Amounts show two decimals even when the setting is 1, and more when it is higher. The double
// text drops trailing zeros after the point, and a bare point too.
TEST_F(ValueStrings, NumberTexts) {
    struct Row {
        int decimals;
        double v;
        const char* amount;
        const char* dbl;
        // A whole number, with ties going to the even one: 12.5 gives 12 and 0.5 gives 0, but
        // 2.675 gives 3.
        const char* dbl0;
    };
    // -1e20 marks a missing number and gives empty texts. Adding 1e-13 changes nothing, since
    // neighbouring doubles are 16,384 apart at that size, so the last two rows test the same
    // value.
    const Row rows[] = {
        {-1, 12.5, "12.50", "12.5", "12"},
        {1, 12.5, "12.50", "12.5", "12"},
        {4, 12.5, "12.5000", "12.5", "12"},
        {-1, 1000.0, "1000.00", "1000", "1000"},
        {-1, 0.0, "0.00", "0", "0"},
        {-1, 0.5, "0.50", "0.5", "0"},
        {-1, -3.25, "-3.25", "-3.25", "-3"},
        {-1, 2.675, "2.67", "2.675", "3"},  // %.2f of the nearest double below 2.675
        {8, 1.0 / 3, "0.33333333", "0.33333333", "0"},
        {7, 2.0 / 3, "0.6666666", "0.6666666", "1"},  // cut, not rounded
        {-1, -1e20, "", "", ""},
        {-1, -1e20 + 1e-13, "", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.decimals) + " " + std::to_string(r.v));
        Set_ValueDecimals(r.decimals);
        EXPECT_STREQ(Make_AmountString(r.v), r.amount);
        EXPECT_STREQ(Make_DoubleString(r.v), r.dbl);
        EXPECT_STREQ(Make_Double0String(r.v), r.dbl0);
    }
}

// The null mark of a short is the lowest value, -32768. That of a long is the lowest plus one,
// -2147483647, so the lowest long itself prints as a number.
TEST_F(ValueStrings, IntegerLogicalAndCharacterTexts) {
    EXPECT_STREQ(Make_ShortString(-32768), "");
    EXPECT_STREQ(Make_ShortString(-32767), "-32767");
    EXPECT_STREQ(Make_ShortString(0), "0");
    EXPECT_STREQ(Make_LongString(-2147483647), "");
    // Written as a subtraction because 2147483648 does not fit an int.
    EXPECT_STREQ(Make_LongString(-2147483647 - 1), "-2147483648");
    EXPECT_STREQ(Make_LongString(42), "42");
    EXPECT_STREQ(Make_LogicalString(1), "Ja");
    EXPECT_STREQ(Make_LogicalString('1'), "Ja");
    EXPECT_STREQ(Make_LogicalString(0), "Nein");
    EXPECT_STREQ(Make_LogicalString('0'), "Nein");
    // The low byte of 0x7731 is 0x31, the character '1'.
    EXPECT_STREQ(Make_LogicalString(0x7731), "Ja");  // only the low byte counts
    EXPECT_STREQ(Make_CharString('q'), "q");
    EXPECT_STREQ(Make_CharString('\0'), "");
    EXPECT_STREQ(Make_CharString('\''), "\\'");
    EXPECT_EQ(Make_CharValue(0), '0');
    EXPECT_EQ(Make_CharValue(1), '1');
    EXPECT_EQ(Make_CharValue('x'), 'x');
}

// Make_DateString, Make_TimeString and Make_DatiString print null values like others, while the FE
// and HTML forms return an empty string for them. A null time is 00:00:01, so midnight is an
// ordinary time and prints as 00:00:00.
TEST_F(ValueStrings, DateAndTimeTexts) {
    const DBDATE d = Date(2003, 7, 13);
    const DBDATE dnull = Date(1800, 1, 1);
    const DBTIME t = Time(9, 5, 7);
    const DBTIME tnull = Time(0, 0, 1);
    const DBTIME tzero = Time(0, 0, 0);
    const DBDATI dt = Dati(2003, 7, 13, 9, 5, 7, 42);
    const DBDATI dtnull = Dati(1800, 1, 1, 0, 0, 0, 0);
    EXPECT_STREQ(Make_DateString(&d), "2003-07-13");
    EXPECT_STREQ(Make_DateString(&dnull), "1800-01-01");
    EXPECT_STREQ(Make_TimeString(&t), "09:05:07");
    EXPECT_STREQ(Make_TimeString(&tnull), "00:00:01");
    EXPECT_STREQ(Make_DatiString(&dt), "2003-07-13-09.05.07.000042");
    EXPECT_STREQ(Make_DatiString(&dtnull), "1800-01-01-00.00.00.000000");
    EXPECT_STREQ(Make_FETimeString(&tnull), "");
    EXPECT_STREQ(Make_FETimeString(&tzero), "00:00:00");
    EXPECT_STREQ(Make_FEDateString(&d), "13.07.2003");
    EXPECT_STREQ(Make_FEDateString(&dnull), "");
    EXPECT_STREQ(Make_FETimestampString(&dt), "2003-07-13-09.05.07.000042");
    EXPECT_STREQ(Make_FETimestampString(&dtnull), "");
    EXPECT_STREQ(Make_HTML_DateString(&d), "13.7.2003");
    EXPECT_STREQ(Make_HTML_DateString(&dnull), "");
    EXPECT_STREQ(Make_HTML_TimestampString(&dt), "13.7.2003 09:05:07 (000042)");
    EXPECT_STREQ(Make_HTML_TimestampString(&dtnull), "");
}

// The body of an SQL literal: quote, double quote and backslash each get a
// backslash, so the lexer reads back the value itself.
TEST_F(ValueStrings, DbValueAndBinaryTexts) {
    struct Row {
        const char* in;
        int n;
        const char* want;
    } rows[] = {
        {"O'Neil", 10, "O\\'Neil"},          {"a\\b", 3, "a\\\\b"},         {"tail\\", 5, "tail\\\\"},
        {"\\lead", 5, "\\\\lead"},           {"two\\\\", 5, "two\\\\\\\\"}, {"\\'", 2, "\\\\\\'"},
        {"say \"hi\"", 8, "say \\\"hi\\\""}, {"\xe4\xff", 2, "\xe4\xff"},
    };
    for (const Row& r : rows) EXPECT_STREQ(Make_DbValueString(r.in, r.n), r.want) << r.in;
    EXPECT_STREQ(Make_DbValueString("   ", 1), "");  // blank: the size is not even checked
    EXPECT_STREQ(Make_DbValueString("", 0), "");
    // Eight rows give eight strings: the two blank texts above added nothing to the pool.
    EXPECT_EQ(ValueStrings_Count(), 8);
    // Display texts keep backslashes as they are.
    EXPECT_STREQ(Make_ValueString("a\\b'", 4), "a\\b\\'");
    unsigned char bin[8] = {3, 0, 'a', 'b', 'c'};
    EXPECT_STREQ(Make_BinaryString(bin, 8), "<binary value>");
    // Length 0 gives an empty text, whatever bytes follow.
    bin[0] = 0;
    EXPECT_STREQ(Make_BinaryString(bin), "");
}

// Any text but an empty or all-blank one (given as the empty literal),
// pasted between quotes, comes back from the SQL lexer byte for byte:
// random texts of every byte but NUL, dense in quotes and backslashes.
TEST_F(ValueStrings, DbValueRoundTripsThroughTheSqlLexer) {
    std::mt19937 rng(19);
    const std::string dense = "'\\\"\\' a";
    for (int round = 0; round < 2000; ++round) {
        std::string value(size_t(1 + rng() % 40), ' ');
        for (char& ch : value) {
            // About half the bytes come from the dense set, the others from 1 to 255. A NUL would
            // end the C string early.
            ch = rng() % 2 ? dense[rng() % dense.size()] : static_cast<char>(1 + rng() % 255);
        }
        if (value.find_first_not_of(" \t\n\v\f\r") == std::string::npos) continue;
        // The word after the literal shows where the lexer stopped: an unescaped quote inside
        // would end the literal early, and an escaped closing quote would swallow the word.
        std::string sql = "'" + std::string(Make_DbValueString(value.c_str(), int(value.size()))) + "' x";
        SQL_SetText(sql.data());
        char code = 0;
        std::vector<char> text(SQL_TOKENTEXT);
        ASSERT_EQ(SQL_GetToken(&code, text.data()), 1) << tarvel_test::Hex(value);
        ASSERT_EQ(code, DBTK_StringValue) << tarvel_test::Hex(value);
        ASSERT_EQ(std::string(text.data()), value) << tarvel_test::Hex(value);
        // The literal ended where it should: the next token is the word after it.
        ASSERT_EQ(SQL_GetToken(&code, text.data()), 1);
        EXPECT_EQ(code, DBTK_Name);
        Free_ValueStrings();
    }
}

// Trailing blanks go, leading ones stay. The number form also drops zeros after a decimal point or
// comma, then the mark itself: 12.500 gives 12.5 and 1,000 gives 1, while 100 keeps its zeros. The
// integer form drops leading zeros but leaves one digit, so 000 gives 0.
TEST_F(ValueStrings, Trimming) {
    struct Row {
        const char* in;
        const char* str;
        const char* num;
        const char* intg;
        const char* html;
        // The HTML forms show a dash for an empty result. This is decided after trimming: .000
        // loses zeros and point, so it gives the dash here.
        const char* html_num;
        const char* html_int;
    };
    const Row rows[] = {
        {"abc   ", "abc", "abc", "abc", "abc", "abc", "abc"},
        {"12.500", "12.500", "12.5", "12.500", "12.500", "12.5", "12.500"},
        {"12.000  ", "12.000", "12", "12.000", "12.000", "12", "12.000"},
        {"100", "100", "100", "100", "100", "100", "100"},
        {"1,000", "1,000", "1", "1,000", "1,000", "1", "1,000"},
        {"0042  ", "0042", "0042", "42", "0042", "0042", "42"},
        {"000", "000", "000", "0", "000", "000", "0"},
        {"0 ", "0", "0", "0", "0", "0", "0"},
        {"   ", "", "", "", "-", "-", "-"},
        {"", "", "", "", "-", "-", "-"},
        {".000", ".000", "", ".000", ".000", "-", ".000"},
        {"  ab ", "  ab", "  ab", "  ab", "  ab", "  ab", "  ab"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string("'") + r.in + "'");
        EXPECT_STREQ(Reduce_String(r.in), r.str);
        EXPECT_STREQ(Reduce_NumString(r.in), r.num);
        EXPECT_STREQ(Reduce_IntString(r.in), r.intg);
        EXPECT_STREQ(Reduce_HTML_String(r.in), r.html);
        EXPECT_STREQ(Reduce_HTML_NumString(r.in), r.html_num);
        EXPECT_STREQ(Reduce_HTML_IntString(r.in), r.html_int);
        const int before = ValueStrings_Count();
        EXPECT_EQ(Take(Make_Reduce_String(r.in)), r.str);
        EXPECT_EQ(Take(Make_Reduce_NumString(r.in)), r.num);
        EXPECT_EQ(Take(Make_Reduce_IntString(r.in)), r.intg);
        EXPECT_EQ(Take(Make_Reduce_HTML_String(r.in)), r.html);
        EXPECT_EQ(Take(Make_Reduce_HTML_NumString(r.in)), r.html_num);
        EXPECT_EQ(Take(Make_Reduce_HTML_IntString(r.in)), r.html_int);
        EXPECT_EQ(ValueStrings_Count(), before);  // the Make_ twins never pool
    }
    const std::string longtext = std::string(15000, 'x') + "   ";
    EXPECT_EQ(strlen(Reduce_String(longtext.c_str())), 15000u);
}

// Pads with blanks up to the size. A longer text comes back whole, so the result may exceed the
// size.
TEST_F(ValueStrings, FillString) {
    EXPECT_EQ(Take(Make_FillString("ab", 5)), "ab   ");
    EXPECT_EQ(Take(Make_FillString("abcdef", 3)), "abcdef");
    EXPECT_EQ(Take(Make_FillString("", 0)), "");
    EXPECT_EQ(Take(Make_FillString("a", 20000)).size(), 20000u);
}

// Equality ignores trailing blanks but not case; the comparison ignores case but not trailing
// blanks. So abc and ABC compare as 0 without being equal.
TEST(StringHelpers, EqualityAndCaseFoldingComparison) {
    struct Row {
        const char* a;
        const char* b;
        int equal;
        int icmp;
    };
    const Row rows[] = {
        {"abc", "abc   ", 1, -1}, {"abc", "abcd", 0, -1}, {"abc", "ABD", 0, -1},
        {"abc", "ABC", 0, 0},     {"ab", "abc", 0, -1},   {"abd", "abc", 0, 1},
        {"", "", 1, 0},           {"   ", "", 1, 1},      {"\xC4rger", "arger", 0, 0},  // A-umlaut folds to A
        {"\xD6l", "ol", 0, 0},    {"\xDC", "u", 0, 0},    {"\xE4", "a", 0, -1},  // only the capitals fold
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.a) + "|" + r.b);
        EXPECT_EQ(my_strequal(r.a, r.b), r.equal);
        EXPECT_EQ(my_stricmp(r.a, r.b), r.icmp);
        EXPECT_EQ(my_strequal(r.b, r.a), r.equal);
        EXPECT_EQ(my_stricmp(r.b, r.a), -r.icmp);
    }
}

// The size leaves out the NUL, so dest needs size + 1 bytes. Losing trailing blanks is silent: abc
// with three blanks fits size 3, while abcd is cut with a warning.
TEST(StringHelpers, BoundedCopy) {
    struct Row {
        const char* src;
        int size;
        const char* want;
        const char* warning;
    };
    const Row rows[] = {
        {"abc   ", 3, "abc", ""},
        {"abcd", 3, "abc", "(my_strncpy): String too long (strlen = 4; size = 3)!\n"},
        {"ab  ", 3, "ab ", ""},  // blanks within the size stay
        {"", 3, "", ""},
        {"a b  c", 3, "a b", "(my_strncpy): String too long (strlen = 6; size = 3)!\n"},
    };
    for (const Row& r : rows) {
        char dest[16];
        // Leaves no NUL in the buffer, so the terminator must come from the copy itself.
        memset(dest, '#', sizeof dest);
        testing::internal::CaptureStderr();
        EXPECT_EQ(my_strncpy(dest, r.src, r.size), dest);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.warning) << r.src;
        EXPECT_STREQ(dest, r.want) << r.src;
    }
}

TEST(StringHelpers, SmallPredicates) {
    EXPECT_EQ(my_strisblank(""), 1);
    EXPECT_EQ(my_strisblank(" \t\n"), 1);
    EXPECT_EQ(my_strisblank(" x "), 0);
    EXPECT_EQ(my_strhaslen("abc", 3), 1);
    EXPECT_EQ(my_strhaslen("abc", 2), 0);
    EXPECT_EQ(my_strhaslen("", 0), 1);
    const int32_t fits[] = {-32768, 0, 32767};
    const int32_t nofit[] = {-32769, 32768, 2147483647};
    for (int32_t v : fits) EXPECT_EQ(DATA_FitsShort(&v), 1) << v;
    for (int32_t v : nofit) EXPECT_EQ(DATA_FitsShort(&v), 0) << v;
}

// Without a star the whole text must match, so abc fails against ab. A star may stand for nothing:
// a matches a* and a**.
TEST(StringHelpers, WildcardMatch) {
    struct Row {
        const char* text;
        const char* pattern;
        int want;
    };
    const Row rows[] = {
        {"anything", "*", 1}, {"", "*", 1},      {"abc", "abc", 1},    {"abc", "abd", 0},   {"abc", "ab", 0},
        {"ab", "abc", 0},     {"aab", "*ab", 1}, {"aaab", "*aab", 0},  {"abc", "a*", 1},    {"a", "a*", 1},
        {"a", "a**", 1},      {"b", "a*", 0},    {"abcde", "a*e", 1},  {"abcdf", "a*e", 0}, {"xyz", "*z", 1},
        {"", "", 1},          {"", "a", 0},      {"abcab", "*b*b", 1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(my_strmatch(r.text, r.pattern), r.want) << r.text << " ~ " << r.pattern;
}

// Stars become percent signs one for one, in place. Wrapping adds two characters, so abc needs
// size 5 and stays unwrapped with 4. The size leaves out the NUL, so the buffer must have one byte
// more.
TEST(LikeHelpers, StarsAndContains) {
    char a[16] = "a*b**";
    EXPECT_STREQ(LIKE_ConvertStars(a), "a%b%%");
    char b[16] = "abc";
    EXPECT_STREQ(LIKE_MakeContains(b, 5), "%abc%");
    char c[16] = "abc";
    EXPECT_STREQ(LIKE_MakeContains(c, 4), "abc");
    char d[16] = "a*c";
    EXPECT_STREQ(LIKE_MakeContains(d, 3), "a%c");
}

// Builds a two-byte length followed by the bytes, so the text must not exceed 32,767 bytes.
std::vector<unsigned char> Bin(const std::string& bytes, int room = 0) {
    const int16_t n = static_cast<int16_t>(bytes.size());
    std::vector<unsigned char> v(2 + bytes.size() + static_cast<size_t>(room), 0xEE);
    memcpy(v.data(), &n, 2);
    memcpy(v.data() + 2, bytes.data(), bytes.size());
    return v;
}

// The length word at the front of a BINARY value.
int16_t LengthWord(const std::vector<unsigned char>& v) {
    int16_t n = 0;
    memcpy(&n, v.data(), 2);
    return n;
}

TEST(BinaryHelpers, InitCopyEqualCompare) {
    std::vector<unsigned char> v(10, 0xEE);
    // Sets the length to 0 and blanks the six bytes behind it; byte 8 keeps its 0xEE mark.
    BINARY_Init(v.data(), 6);
    EXPECT_EQ(LengthWord(v), 0);
    EXPECT_EQ(std::string(v.begin() + 2, v.begin() + 8), "      ");
    EXPECT_EQ(v[8], 0xEE);

    const auto src = Bin("xyz");
    std::vector<unsigned char> dst(8, 0xEE);
    // The source's length decides how much is copied, here 2 + 3 bytes, so the target needs that
    // much room.
    BINARY_Copy(dst.data(), src.data());
    EXPECT_EQ(LengthWord(dst), 3);
    EXPECT_EQ(std::string(dst.begin() + 2, dst.begin() + 5), "xyz");
    EXPECT_EQ(dst[5], 0xEE);

    struct Row {
        std::string a, b;
        int equal, cmp;
    };
    // Equality ignores trailing blanks, but the comparison looks at length first: zz is below aaa
    // because it is shorter, and bytes decide at equal length, as with abd and abc. A NUL is not a
    // blank, so it makes values unequal; the explicit length 2 keeps it in the std::string.
    const Row rows[] = {
        {"ab", "ab ", 1, -1}, {"ab", "abc", 0, -1}, {"zz", "aaa", 0, -1}, {"abc", "abc", 1, 0},
        {"abd", "abc", 0, 1}, {"", "   ", 1, -1},   {"", "", 1, 0},       {std::string("a\0", 2), "a", 0, 1},
    };
    for (const Row& r : rows) {
        const auto a = Bin(r.a), b = Bin(r.b);
        SCOPED_TRACE(r.a + "|" + r.b);
        EXPECT_EQ(BINARY_Equal(a.data(), b.data()), r.equal);
        EXPECT_EQ(BINARY_Equal(b.data(), a.data()), r.equal);
        EXPECT_EQ(BINARY_Compare(a.data(), b.data()), r.cmp);
        EXPECT_EQ(BINARY_Compare(b.data(), a.data()), -r.cmp);
    }
}

// DATA_GetKey writes eight characters and a NUL, so the buffer needs at least 9 bytes.
TEST(Keys, EightCharactersWithoutExcludedOnes) {
    const std::string excluded = "%'\\;@\",/";
    std::set<std::string> seen;
    for (int i = 0; i < 2000; i++) {
        char key[16];
        memset(key, 'Z', sizeof key);
        EXPECT_EQ(DATA_GetKey(key), key);
        ASSERT_EQ(key[8], '\0');
        for (int k = 0; k < 8; k++) {
            const unsigned char c = static_cast<unsigned char>(key[k]);
            ASSERT_GE(c, 32);
            ASSERT_LE(c, 127);
            ASSERT_EQ(excluded.find(static_cast<char>(c)), std::string::npos) << key;
        }
        seen.insert(key);
    }
    // Keys may repeat: up to 9 duplicates among the 2,000 still pass.
    EXPECT_GT(seen.size(), 1990u);
}

}  // namespace
