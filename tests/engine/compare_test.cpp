// Comparison of stored values: the three-way rules per type, the six
// operators, LIKE, the MIN/MAX orders, and the fatal ends of unknown type and
// operator codes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/catalog/catalog.h"
#include "engine/codes.h"
#include "engine/dates.h"
#include "engine/entry/exits.h"
#include "engine/values/compare.h"
#include "support/forkchild.h"

namespace {

using tarvel_test::ChildResult;
using tarvel_test::CountOf;
using tarvel_test::RunInChild;

struct StrCase {
    const char* left;
    const char* right;
    int want;
};

TEST(CompareTest, StrgOrder) {
    const StrCase cases[] = {
        {"ab", "ab", 0},
        {"ab", "ab   ", 0},
        {"ab   ", "ab", 0},
        {"", "", 0},
        {"", "   ", 0},
        {"", "a", -1},
        {"ab", "abc", -1},
        {"abc", "ab", 1},
        {"a", "b", -1},
        {"ab c", "ab", 1},
        {"ab", "ab c", -1},
        {"ab ", "ab\t", 1},  // a blank is above a tab
        {"ab  ", "ab\t", 1},
        // A shorter text counts as blank-padded, so a character below the blank
        // that follows makes the longer text the smaller one ('ab' > 'ab'+TAB).
        // This is the order a padded stored value and an unpadded constant
        // must share; a rule that made any longer text greater reversed it.
        {"ab", "ab\t", 1},
        {"ab\t", "ab", -1},
        {"ab", "ab  \t", 1},
        // Characters from 0x80 up are negative, below every ASCII character.
        {"\x80", "a", -1},
        {"ab\xe9", "ab  ", -1},
        {"ab", "ab\xe9", 1},
        {"ab\xe9", "ab", -1},
        {"A", "a", -1},
    };
    for (const StrCase& c : cases) {
        SCOPED_TRACE(std::string(c.left) + "|" + c.right);
        EXPECT_EQ(c.want, CmpStrg(c.left, c.right));
        EXPECT_EQ(c.want, CmpData(DBTK_CHARACTER, c.left, c.right));
    }
}

// The order must be consistent for sorted indexes: antisymmetric, transitive,
// and blind to trailing blanks on either side.
TEST(CompareTest, StrgOrderIsConsistent) {
    const std::vector<std::string> texts = {"",       " ",    "a",   "a ", "ab",   "ab ",  "ab\t", "ab\x01",
                                            "ab\xe9", "ab c", "abc", "b",  "\x80", "\x7f", "a\tb", "ab  \t"};
    for (const std::string& x : texts) {
        for (const std::string& y : texts) {
            const int xy = CmpStrg(x.c_str(), y.c_str());
            EXPECT_EQ(-xy, CmpStrg(y.c_str(), x.c_str())) << x << "|" << y;
            EXPECT_EQ(xy, CmpStrg((x + "   ").c_str(), y.c_str())) << x << "|" << y;
            EXPECT_EQ(xy, CmpStrg(x.c_str(), (y + " ").c_str())) << x << "|" << y;
            for (const std::string& z : texts) {
                const int yz = CmpStrg(y.c_str(), z.c_str());
                const int xz = CmpStrg(x.c_str(), z.c_str());
                if (xy <= 0 && yz <= 0) {
                    EXPECT_LE(xz, 0) << x << "|" << y << "|" << z;
                }
                if (xy == 0 && yz == 0) {
                    EXPECT_EQ(0, xz) << x << "|" << y << "|" << z;
                }
            }
        }
    }
}

// Stored texts compared a word at a time answer as CmpStrg (kept as the
// reference) on random texts of every size from 1 to 40 bytes: a shared
// prefix of random length, then one changed byte, the end of either text
// anywhere (also inside the first word, also after a shared prefix of
// whole words), trailing blanks on one side, bytes below the blank and
// above 0x7f (negative as signed chars), and the bytes after the end of a
// text differing between the two.
TEST(CompareTest, StoredTextsCompareAsCmpStrg) {
    std::mt19937 rng(11);
    const char alphabet[] = {' ', ' ', 'a', 'b', 'z', '\x01', '\t', '\x7f', '\x80', '\xff'};
    auto any = [&] { return alphabet[rng() % sizeof alphabet]; };
    int decided_after_a_word = 0;
    for (int round = 0; round < 20000; round++) {
        const int32_t size = 1 + static_cast<int32_t>(rng() % 40);
        std::string left(static_cast<size_t>(size), ' '), right;
        for (char& ch : left) ch = any();
        right = left;
        const int32_t change = static_cast<int32_t>(rng() % static_cast<unsigned>(size));
        const int32_t later = change + static_cast<int32_t>(rng() % static_cast<unsigned>(size - change));
        switch (rng() % 5) {
            case 0: right[size_t(change)] = any(); break;
            case 1: right[size_t(change)] = '\0'; break;  // right ends early
            case 2: left[size_t(change)] = '\0'; break;   // left ends early
            case 3:                                       // both end there and differ after it
                left[size_t(change)] = right[size_t(change)] = '\0';
                right[size_t(later)] = any();
                break;
            default:  // blanks from the change on, ending there or later
                for (int32_t i = change; i < size; i++) right[size_t(i)] = ' ';
                break;
        }
        // Each text ends within its size, as a stored value does; what lies
        // after the end may differ.
        left[size_t(size - 1)] = '\0';
        right[size_t(size - 1)] = '\0';
        if (rng() % 3 == 0) right[size_t(rng() % static_cast<unsigned>(size))] = '\0';
        const int want = CmpStrg(left.data(), right.data());
        ASSERT_EQ(CmpStoredStrg(left.data(), right.data(), size), want)
            << "size " << size << ", change at " << change << ": '" << left << "' '" << right << "'";
        ASSERT_EQ(CmpStoredStrg(right.data(), left.data(), size), -want);
        decided_after_a_word += change >= 8 && want != 0;
    }
    EXPECT_GT(decided_after_a_word, 1000);
}

struct DblCase {
    double left;
    double right;
    int want;
};

TEST(CompareTest, DoubleTolerance) {
    const DblCase cases[] = {
        {1.0, 1.0 + 1e-15, 0},
        {0.1 + 0.2, 0.3, 0},
        {1.0, 2.0, -1},
        {-1.0, -2.0, 1},
        {0.0, -0.0, 0},
        {1e-14, 0.0, 1},  // 2e-14 above the smallest band's 1e-14
        {4e-15, 0.0, 0},
        {1000000.0, 1000000.0005, -1},  // band above 1e6: 1e-9
        {2e15, 2e15 + 0.25, 0},         // band above 1e15: 1
        {2e15, 2e15 + 0.75, -1},
        // Thresholds are strict: at exactly 1e15 the band is still 0.1.
        {1e15, 1e15 - 0.125, 1},
        {1e15 + 0.125, 1e15 + 0.25, 0},
        {100.0, 100.0 + 1e-14, 0},     // m just above 100: 1e-13
        {1000.5, 1000.5 + 1e-12, -1},  // above 1000: 1e-12 < 2e-12
        {NAN, 1.0, 0},
        {1.0, NAN, 0},
        {INFINITY, 1.0, 1},
        {-INFINITY, 1.0, -1},
    };
    for (const DblCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + " vs " + std::to_string(c.right));
        EXPECT_EQ(c.want, CmpDouble(c.left, c.right));
        EXPECT_EQ(-c.want, CmpDouble(c.right, c.left));
        EXPECT_EQ(c.want, CmpData(DBTK_FLOAT, &c.left, &c.right));
    }
}

DBDATE D(int y, int m, int d) {
    DBDATE v;
    DBDATE_Set(&v, y, m, d);
    return v;
}
DBTIME T(int h, int m, int s) {
    DBTIME v;
    DBTIME_Set(&v, h, m, s);
    return v;
}
DBDATI DT(int y, int mo, int d, int h, int mi, int s, int32_t us, unsigned char pad = 0) {
    DBDATI v;
    DBDATE_Set(DBDATI_Date(&v), y, mo, d);
    DBTIME_Set(DBDATI_Time(&v), h, mi, s);
    v.b[DBDATI_PAD_OFFSET] = pad;
    DBDATI_SetMicro(&v, us);
    return v;
}

TEST(CompareTest, DateTimeTimestamp) {
    const struct {
        DBDATE l, r;
        int want;
    } dates[] = {
        {D(1999, 12, 31), D(2000, 1, 1), -1}, {D(2000, 1, 2), D(2000, 1, 1), 1},
        {D(2000, 2, 1), D(2000, 1, 31), 1},   {D(1800, 1, 1), D(1800, 1, 1), 0},
        {D(-1, 1, 1), D(1, 1, 1), -1},  // the year is signed
    };
    for (const auto& c : dates) {
        EXPECT_EQ(c.want, CmpDate(&c.l, &c.r));
        EXPECT_EQ(c.want, CmpData(DBTK_DATE, &c.l, &c.r));
        EXPECT_EQ(-c.want, CmpDate(&c.r, &c.l));
    }
    const struct {
        DBTIME l, r;
        int want;
    } times[] = {{T(8, 5, 0), T(8, 5, 1), -1}, {T(23, 0, 0), T(22, 59, 59), 1}, {T(0, 0, 0), T(0, 0, 0), 0}};
    for (const auto& c : times) {
        EXPECT_EQ(c.want, CmpTime(&c.l, &c.r));
        EXPECT_EQ(c.want, CmpData(DBTK_TIME, &c.l, &c.r));
    }
    const struct {
        DBDATI l, r;
        int want;
    } datis[] = {
        {DT(2003, 7, 12, 8, 5, 0, 1), DT(2003, 7, 12, 8, 5, 0, 2), -1},
        {DT(2003, 7, 12, 8, 5, 0, 999999), DT(2003, 7, 12, 8, 5, 1, 0), -1},
        {DT(2003, 7, 13, 0, 0, 0, 0), DT(2003, 7, 12, 23, 59, 59, 999999), 1},
        {DT(2003, 7, 12, 8, 5, 0, 7, 0x00), DT(2003, 7, 12, 8, 5, 0, 7, 0xFF), 0},  // pad ignored
        {DT(2003, 7, 12, 8, 5, 0, -1), DT(2003, 7, 12, 8, 5, 0, 0), -1},            // signed micro
    };
    for (const auto& c : datis) {
        EXPECT_EQ(c.want, CmpDati(&c.l, &c.r));
        EXPECT_EQ(c.want, CmpData(DBTK_TIMESTAMP, &c.l, &c.r));
        EXPECT_EQ(-c.want, CmpDati(&c.r, &c.l));
    }
}

// A BINARY value in a heap block of exactly its size, so that reading past
// its length is caught by the address sanitizer.
std::vector<unsigned char> Bin(const std::vector<unsigned char>& bytes) {
    std::vector<unsigned char> v(2 + bytes.size());
    const int16_t n = static_cast<int16_t>(bytes.size());
    std::memcpy(v.data(), &n, 2);
    if (!bytes.empty()) std::memcpy(v.data() + 2, bytes.data(), bytes.size());
    return v;
}

TEST(CompareTest, BinaryOrder) {
    const struct {
        std::vector<unsigned char> l, r;
        int want;
    } cases[] = {
        {{0xFF}, {0x00, 0x00}, -1},  // shorter is smaller whatever the bytes
        {{0x00, 0x00}, {0xFF}, 1},  {{}, {}, 0},
        {{}, {0x00}, -1},           {{0x80}, {0x7F}, 1},  // bytes unsigned
        {{1, 2, 3}, {1, 2, 3}, 0},  {{1, 2, 3}, {1, 2, 4}, -1},
    };
    for (const auto& c : cases) {
        const std::vector<unsigned char> l = Bin(c.l);
        const std::vector<unsigned char> r = Bin(c.r);
        const int got = CmpData(DBTK_BINARY, l.data(), r.data());
        EXPECT_EQ(c.want, (got > 0) - (got < 0));
        EXPECT_EQ(c.want, CmpAttribData(DBTK_BINARY, l.data(), r.data()));
        EXPECT_EQ(c.want, CmpAggData(DBTK_BINARY, l.data(), r.data()));
        EXPECT_EQ(c.want == 0, CmpValues(DBTK_EQ, DBTK_BINARY, l.data(), r.data()) == 1);
        EXPECT_EQ(c.want != 0, CmpValues(DBTK_NE, DBTK_BINARY, l.data(), r.data()) == 1);
        EXPECT_EQ(c.want < 0, CmpValues(DBTK_LT, DBTK_BINARY, l.data(), r.data()) == 1);
        EXPECT_EQ(c.want >= 0, CmpValues(DBTK_GE, DBTK_BINARY, l.data(), r.data()) == 1);
    }
}

// For each type a pair (small, large) and the six operators both ways and
// against itself: every operator must map the three-way result correctly.
TEST(CompareTest, OperatorsPerType) {
    const int16_t s1 = -32768, s2 = 5;
    const int32_t i1 = static_cast<int32_t>(0x80000001), i2 = 0;
    const double f1 = -1e20, f2 = 3.5;
    const DBDATE d1 = D(1800, 1, 1), d2 = D(2003, 7, 12);
    const DBTIME t1 = T(0, 0, 0), t2 = T(0, 0, 1);
    const DBDATI x1 = DT(1800, 1, 1, 0, 0, 0, 0), x2 = DT(1800, 1, 1, 0, 0, 0, 1);
    const std::vector<unsigned char> b1 = Bin({9}), b2 = Bin({0, 0});
    const struct {
        char type;
        const void* small;
        const void* large;
    } types[] = {
        {DBTK_CHARACTER, "ab", "ab c"}, {DBTK_SMALLINT, &s1, &s2},
        {DBTK_INTEGER, &i1, &i2},       {DBTK_FLOAT, &f1, &f2},
        {DBTK_DATE, &d1, &d2},          {DBTK_TIME, &t1, &t2},
        {DBTK_TIMESTAMP, &x1, &x2},     {DBTK_BINARY, b1.data(), b2.data()},
    };
    const struct {
        char op;
        int lt, eq, gt;  // answer for small-op-large, x-op-x, large-op-small
    } ops[] = {
        {DBTK_LT, 1, 0, 0}, {DBTK_GT, 0, 0, 1}, {DBTK_LE, 1, 1, 0},
        {DBTK_GE, 0, 1, 1}, {DBTK_EQ, 0, 1, 0}, {DBTK_NE, 1, 0, 1},
    };
    for (const auto& t : types) {
        EXPECT_EQ(-1, (CmpData(t.type, t.small, t.large) > 0) - (CmpData(t.type, t.small, t.large) < 0));
        for (const auto& o : ops) {
            SCOPED_TRACE(std::string("type ") + t.type + " op " + o.op);
            EXPECT_EQ(o.lt, CmpValues(o.op, t.type, t.small, t.large));
            EXPECT_EQ(o.eq, CmpValues(o.op, t.type, t.small, t.small));
            EXPECT_EQ(o.gt, CmpValues(o.op, t.type, t.large, t.small));
        }
    }
    // Values inside rows are unaligned.
    unsigned char row[16] = {};
    const int32_t a = 7, b = 9;
    std::memcpy(row + 1, &a, 4);
    std::memcpy(row + 6, &b, 4);
    EXPECT_EQ(1, CmpValues(DBTK_LT, DBTK_INTEGER, row + 1, row + 6));
    const double fa = 2.5;
    std::memcpy(row + 3, &fa, 8);
    EXPECT_EQ(1, CmpValues(DBTK_EQ, DBTK_FLOAT, row + 3, &fa));
}

struct LikeCase {
    const char* text;
    const char* pattern;
    int want;
};

TEST(CompareTest, Like) {
    const LikeCase cases[] = {
        {"", "%", 1},
        {"anything", "%", 1},
        {"ab", "ab%", 1},
        {"abc", "ab%", 1},
        {"ba", "%a", 1},
        {"abc", "a%c", 1},
        {"abd", "a%c", 0},
        {"", "", 1},
        {"a", "", 0},
        {"abc", "abc", 1},
        {"abc  ", "abc", 0},  // trailing blanks of the text count
        {"abc", "abc  ", 0},
        {"ABC", "abc", 0},  // case-sensitive
        {"aaab", "%aab", 1},
        {"aaa", "a%a%a", 1},
        {"aa", "a%a%a", 0},
        {"abc", "a_c", 0},  // no single-character wildcard
        {"a_c", "a_c", 1},
        {"xaybzc", "%a%b%c", 1},
        {"xaybz", "%a%b%c", 0},
        {"abab", "%ab", 1},
        {"mississippi", "%iss%ppi", 1},
        {"mississippi", "m%ss%ss%", 1},
        {"mississippi", "m%ss%ss%ss%", 0},
        {"", "%%", 1},
        {"\xe9t\xe9", "%t%", 1},
        // '%' is always a wildcard, also where the text holds a '%': the
        // literal reading consumed it as a plain character and failed here.
        {"a%b", "a%", 1},
        {"100%", "100%", 1},
        {"1000", "100%", 1},
        {"a%b", "%%b", 1},
    };
    for (const LikeCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " LIKE " + c.pattern);
        EXPECT_EQ(c.want, StrgLike(c.text, c.pattern));
        EXPECT_EQ(c.want, CmpValues(DBTK_LIKE, DBTK_CHARACTER, c.text, c.pattern));
        EXPECT_EQ(c.want, CmpStringValues(DBTK_LIKE, c.text, c.pattern));
    }
}

// Many '%'s against a long text that almost matches: a backtracking matcher
// needs exponential time here, the engine must answer at once.
TEST(CompareTest, LikeDoesNotBlowUp) {
    const std::string text(20000, 'a');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, StrgLike(text.c_str(), "%a%a%a%a%a%a%a%a%a%a%a%a%b"));
    EXPECT_EQ(1, StrgLike(text.c_str(), "%a%a%a%a%a%a%a%a%a%a%a%a%"));
    EXPECT_EQ(1, StrgLike((text + "b").c_str(), "%a%a%a%a%a%a%a%a%a%a%a%a%b"));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(secs, 2.0);
}

TEST(CompareTest, MinMaxOrders) {
    // Byte order, blanks counting: the MIN/MAX orders differ from CmpStrg.
    const StrCase bytes[] = {
        {"ab", "ab ", -1},  {"ab ", "ab", 1},  {"\x80", "a", 1},
        {"ab", "ab\t", -1}, {"abc", "abc", 0}, {"", "a", -1},
    };
    for (const StrCase& c : bytes) {
        EXPECT_EQ(c.want, CmpStrgBytes(c.left, c.right)) << c.left << "|" << c.right;
        EXPECT_EQ(c.want, CmpAttribData(DBTK_CHARACTER, c.left, c.right));
        EXPECT_EQ(c.want, CmpAggData(DBTK_CHARACTER, c.left, c.right));
    }
    const double one = 1.0, near = 1.0 + 1e-15;
    EXPECT_EQ(0, CmpAttribData(DBTK_FLOAT, &one, &near));  // with tolerance
    EXPECT_EQ(-1, CmpAggData(DBTK_FLOAT, &one, &near));    // plain <
    EXPECT_EQ(0, CmpDoublePlain(NAN, 1.0));
    const int16_t a = -3, b = 2;
    EXPECT_EQ(-1, CmpAttribData(DBTK_SMALLINT, &a, &b));
    EXPECT_EQ(1, CmpAggData(DBTK_SMALLINT, &b, &a));
    const DBDATE d1 = D(1999, 12, 31), d2 = D(2000, 1, 1);
    EXPECT_EQ(-1, CmpAggData(DBTK_DATE, &d1, &d2));
}

int CountingSave() {
    std::fputs("SAVED\n", stderr);
    return 1;
}

// Unknown type and operator codes are unrepairable: message, one save, status 1.
TEST(CompareTest, UnknownCodesEndTheProcess) {
    const int32_t i = 1;
    const double f = 1;
    const DBDATE d = D(2000, 1, 1);
    const DBTIME t = T(1, 1, 1);
    const DBDATI x = DT(2000, 1, 1, 1, 1, 1, 1);
    const std::vector<unsigned char> bin = Bin({1});
    const int16_t s = 1;
    const struct {
        char op;
        char type;
        const void* v;
        const char* message;
    } cases[] = {
        {DBTK_LIKE, DBTK_INTEGER, &i, "(CmpIntValues) <cmp-func unknown>\n"},
        {DBTK_LIKE, DBTK_SMALLINT, &s, "(CmpShortValues) <cmp-func unknown>\n"},
        {DBTK_LIKE, DBTK_FLOAT, &f, "(CmpDoubleValues) <cmp-func unknown>\n"},
        {DBTK_LIKE, DBTK_DATE, &d, "(CmpDateValues) <cmp-func unknown>\n"},
        {DBTK_LIKE, DBTK_TIME, &t, "(CmpTimeValues) <cmp-func unknown>\n"},
        {DBTK_LIKE, DBTK_TIMESTAMP, &x, "(CmpDatiValues) <cmp-func unknown>\n"},
        {DBTK_LIKE, DBTK_BINARY, bin.data(), "(CmpBinaryValues) <cmp-func unknown>\n"},
        {'X', DBTK_CHARACTER, "abc", "(CmpStringValues) <cmp-func unknown>\n"},
        {DBTK_EQ, '9', &i, "(CmpValues) <datatype unknown>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const ChildResult r = RunInChild([&] {
            Redo_Replaying = 0;
            DB_SaveAllHook = CountingSave;
            CmpValues(c.op, c.type, c.v, c.v);
        });
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(std::string(c.message) + "SAVED\n", r.output);
    }
    const struct {
        int (*fn)(char, const void*, const void*);
        const char* message;
    } three_way[] = {
        {CmpData, "(CmpData) <datatype unknown>\n"},
        {CmpAttribData, "(CmpAttrib) <datatype unknown>\n"},
        {CmpAggData, "(SELECT) <datatype unknown>\n"},
    };
    for (const auto& c : three_way) {
        SCOPED_TRACE(c.message);
        const ChildResult r = RunInChild([&] {
            Redo_Replaying = 0;
            DB_SaveAllHook = CountingSave;
            c.fn('Z', &i, &i);
        });
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(std::string(c.message) + "SAVED\n", r.output);
    }
}

}  // namespace
