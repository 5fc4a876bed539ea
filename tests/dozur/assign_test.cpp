// DATA_Assign, DATA_Compare, STRUCT_Assign and the double helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "dozur/assign.h"
#include "dozur/support/messages.h"
#include "dozur/types.h"
#include "engine/dates.h"
#include "foundation/msg.h"

namespace {

using dozur_test::g_messages;
using dozur_test::MessageCapture;

using testing::ExitedWithCode;

// A field of any numeric type, at an odd address as record fields can be.
struct Field {
    // A value starts at bytes[1] and takes at most 8 bytes, up to bytes[8] for a double, so at
    // least bytes[9] to bytes[16] lie behind it and can show a write that runs too far.
    unsigned char bytes[17];
    // Handed out as void* because the address need not suit the alignment of the number stored
    // there. Reads and writes go through memcpy; dereferencing a typed pointer here could be a
    // misaligned access.
    void* p() { return bytes + 1; }
    const void* p() const { return bytes + 1; }
};

// Builds a field holding v converted to the given type, with 0xEE in the bytes around it. The
// value must fit the type once its fraction is dropped, since C++ leaves an out-of-range cast from
// double undefined. A type without a case leaves nothing but filler.
Field Num(int type, double v) {
    Field f;
    memset(f.bytes, 0xEE, sizeof f.bytes);
    switch (type) {
        case TYPEID_SHORT: {
            const int16_t x = static_cast<int16_t>(v);
            memcpy(f.p(), &x, 2);
            break;
        }
        case TYPEID_USHORT: {
            const uint16_t x = static_cast<uint16_t>(v);
            memcpy(f.p(), &x, 2);
            break;
        }
        // INT and LONG both take 4 bytes here, as do UINT and ULONG below, whatever width the host
        // gives its own long.
        case TYPEID_INT:
        case TYPEID_LONG: {
            const int32_t x = static_cast<int32_t>(v);
            memcpy(f.p(), &x, 4);
            break;
        }
        case TYPEID_UINT:
        case TYPEID_ULONG: {
            const uint32_t x = static_cast<uint32_t>(v);
            memcpy(f.p(), &x, 4);
            break;
        }
        case TYPEID_FLOAT: {
            const float x = static_cast<float>(v);
            memcpy(f.p(), &x, 4);
            break;
        }
        case TYPEID_DOUBLE: memcpy(f.p(), &v, 8); break;
        default: break;
    }
    return f;
}

// The value a numeric field holds, as a double.
double Read(const Field& f, int type) {
    // Each integer type here and float convert to double without loss, so callers may compare the
    // result with EXPECT_EQ. A type without its own case is read as an 8-byte double.
    switch (type) {
        case TYPEID_SHORT: {
            int16_t x;
            memcpy(&x, f.p(), 2);
            return x;
        }
        case TYPEID_USHORT: {
            uint16_t x;
            memcpy(&x, f.p(), 2);
            return x;
        }
        case TYPEID_INT:
        case TYPEID_LONG: {
            int32_t x;
            memcpy(&x, f.p(), 4);
            return x;
        }
        case TYPEID_UINT:
        case TYPEID_ULONG: {
            uint32_t x;
            memcpy(&x, f.p(), 4);
            return x;
        }
        case TYPEID_FLOAT: {
            float x;
            memcpy(&x, f.p(), 4);
            return x;
        }
        default: {
            double x;
            memcpy(&x, f.p(), 8);
            return x;
        }
    }
}

// Each row stores a value with Num, converts it with DATA_Assign and reads it back with Read, so a
// wrong width or sign in the conversion shows as a different number.
TEST(DataAssign, NumericConversions) {
    struct Row {
        int dest, src;
        double value, want;
    };
    // Integers that don't fit keep their low bits: 70000 - 65536 = 4464 in either short type, and
    // 40000 read as signed 16 bits is 40000 - 65536 = -25536. Doubles lose their fraction towards
    // zero first, so -2.7 gives -2 and not -3.
    const Row rows[] = {
        {TYPEID_SHORT, TYPEID_INT, 70000, 4464},
        {TYPEID_USHORT, TYPEID_INT, 70000, 4464},
        {TYPEID_SHORT, TYPEID_USHORT, 40000, -25536},
        {TYPEID_USHORT, TYPEID_SHORT, -1, 65535},
        {TYPEID_SHORT, TYPEID_DOUBLE, -2.7, -2},
        {TYPEID_SHORT, TYPEID_DOUBLE, 65537.9, 1},  // truncated, then the low 16 bits
        {TYPEID_SHORT, TYPEID_ULONG, 4294967295.0, -1},
        {TYPEID_INT, TYPEID_DOUBLE, -2.7, -2},
        {TYPEID_INT, TYPEID_FLOAT, 2.9, 2},
        {TYPEID_UINT, TYPEID_SHORT, -1, 4294967295.0},
        {TYPEID_INT, TYPEID_USHORT, 65535, 65535},
        {TYPEID_LONG, TYPEID_SHORT, -5, -5},
        {TYPEID_ULONG, TYPEID_INT, -1, 4294967295.0},
        {TYPEID_INT, TYPEID_UINT, 4294967295.0, -1},
        {TYPEID_FLOAT, TYPEID_INT, -7, -7},
        {TYPEID_FLOAT, TYPEID_UINT, 4294967295.0, 4294967296.0},  // nearest float
        {TYPEID_DOUBLE, TYPEID_UINT, 4294967295.0, 4294967295.0},
        {TYPEID_DOUBLE, TYPEID_SHORT, -32768, -32768},
        {TYPEID_DOUBLE, TYPEID_USHORT, 65535, 65535},
        {TYPEID_DOUBLE, TYPEID_FLOAT, 0.5, 0.5},
        {TYPEID_FLOAT, TYPEID_DOUBLE, 0.1, static_cast<float>(0.1)},
        {TYPEID_DOUBLE, TYPEID_DOUBLE, 1e300, 1e300},
        {TYPEID_FLOAT, TYPEID_FLOAT, 1.25, 1.25},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.dest) + " <- " + std::to_string(r.src) + " " + std::to_string(r.value));
        const Field src = Num(r.src, r.value);
        Field dest;
        // The filler must be in place before the assignment, or the check of the byte behind the
        // field would read an undefined value.
        memset(dest.bytes, 0xEE, sizeof dest.bytes);
        EXPECT_EQ(DATA_Assign(dest.p(), r.dest, src.p(), r.src), 1);
        EXPECT_EQ(Read(dest, r.dest), r.want);
        // Width of the destination in bytes. As the value starts at bytes[1], the first byte
        // behind it is bytes[1 + width]: bytes[3] for a short, bytes[9] for a double. A 4-byte
        // store into a short field would be caught there.
        const int width =
            TYPE_IsFloat(r.dest) ? (r.dest == TYPEID_FLOAT ? 4 : 8) : (TYPE_IsShort(r.dest) ? 2 : 4);
        EXPECT_EQ(dest.bytes[1 + width], 0xEE);  // nothing written past the field
    }
}

// Casting these values straight to an integer is undefined in C++. The test asks just for a normal
// return of 1 and pins no stored result, which is why dest is neither filled nor read.
TEST(DataAssign, OutOfRangeFloatsStayDefined) {
    const double huge[] = {1e30, -1e30, NAN, INFINITY};
    for (double v : huge) {
        const Field src = Num(TYPEID_DOUBLE, v);
        Field dest;
        EXPECT_EQ(DATA_Assign(dest.p(), TYPEID_INT, src.p(), TYPEID_DOUBLE), 1);
        EXPECT_EQ(DATA_Assign(dest.p(), TYPEID_SHORT, src.p(), TYPEID_DOUBLE), 1);
    }
}

TEST(DataAssign, TextsCharactersDatesAndTimes) {
    char text[64];
    struct Row {
        int src;
        double v;
        const char* want;
    };
    // The wanted texts carry no trailing zeros and no bare decimal point: 100.0 becomes "100". The
    // values are all exact in binary, so float and double print alike.
    const Row rows[] = {
        {TYPEID_DOUBLE, 12.5, "12.5"},     {TYPEID_DOUBLE, 100.0, "100"}, {TYPEID_DOUBLE, 0.0, "0"},
        {TYPEID_DOUBLE, -3.125, "-3.125"}, {TYPEID_FLOAT, 2.5, "2.5"},    {TYPEID_FLOAT, 7, "7"},
    };
    for (const Row& r : rows) {
        const Field src = Num(r.src, r.v);
        DATA_Assign(text, TYPEID_STRING, src.p(), r.src);
        EXPECT_STREQ(text, r.want);
    }
    // Text to text is a plain copy: the two trailing blanks must survive, although DATA_Compare
    // can ignore them.
    DATA_Assign(text, TYPEID_STRING, "copy me  ", TYPEID_STRING);
    EXPECT_STREQ(text, "copy me  ");

    char c = 'x';
    // CHAR and LOGICAL are assignable to each other in both directions, and the byte passes
    // through unchanged: 'Q' stays 'Q' in a LOGICAL and isn't reduced to 0 or 1.
    DATA_Assign(&c, TYPEID_CHAR, "\1", TYPEID_LOGICAL);
    EXPECT_EQ(c, 1);
    DATA_Assign(&c, TYPEID_LOGICAL, "Q", TYPEID_CHAR);
    EXPECT_EQ(c, 'Q');

    DBDATE d1, d2;
    DBDATE_Set(&d1, 2003, 7, 13);
    DATA_Assign(&d2, TYPEID_DATE, &d1, TYPEID_DATE);
    EXPECT_EQ(memcmp(&d1, &d2, sizeof d1), 0);
    DBTIME t1, t2;
    DBTIME_Set(&t1, 23, 59, 58);
    DATA_Assign(&t2, TYPEID_TIME, &t1, TYPEID_TIME);
    EXPECT_EQ(memcmp(&t1, &t2, sizeof t1), 0);
    DBDATI a, b;
    // An arbitrary byte pattern is enough, since the check is that the whole timestamp is copied
    // byte for byte, not that it is a sensible one.
    memset(&a, 7, sizeof a);
    DATA_Assign(&b, TYPEID_DATI, &a, TYPEID_DATI);
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
}

TEST(DataAssign, NumbersFromTexts) {
    struct Row {
        const char* text;
        int dest;
        double want;
        bool warns;
    };
    // The two destinations differ on trailing blanks: "3.25 " is accepted silently for a double
    // but warns for a float, which still receives 3.25. Blank or empty text gives -1e20 without a
    // warning. With trailing junk the leading number is kept, so "3x" stores 3, and "abc" stores
    // 0; both warn.
    const Row rows[] = {
        {"3.25", TYPEID_DOUBLE, 3.25, false}, {"3.25 ", TYPEID_DOUBLE, 3.25, false},
        {"3.25", TYPEID_FLOAT, 3.25, false},  {"3.25 ", TYPEID_FLOAT, 3.25, true},
        {"   ", TYPEID_DOUBLE, -1e20, false}, {"", TYPEID_FLOAT, static_cast<float>(-1e20), false},
        {"3x", TYPEID_DOUBLE, 3, true},       {"3x", TYPEID_FLOAT, 3, true},
        {"abc", TYPEID_DOUBLE, 0, true},      {" -1e3", TYPEID_DOUBLE, -1000, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string("'") + r.text + "'");
        // No row wants 99, so a destination left untouched fails the comparison.
        Field dest = Num(r.dest, 99);
        // One capture per row, because the check below expects g_messages to hold this row's
        // warning and nothing from earlier rows.
        MessageCapture cap;
        DATA_Assign(dest.p(), r.dest, r.text, TYPEID_STRING);
        EXPECT_EQ(Read(dest, r.dest), r.want);
        EXPECT_EQ(g_messages,
                  r.warns ? "(DATA_Assign) Warning: Illegal float-string '" + std::string(r.text) + "'\n"
                          : std::string());
    }
}

TEST(DataAssignDeathTest, IllegalCombinationsEndTheProgram) {
    struct Row {
        int dest, src;
        const char* message;
    };
    // The message follows the destination type, with LOGICAL sharing the text for characters.
    // BINARY can't be assigned even to BINARY. The parentheses are escaped because EXPECT_EXIT
    // takes a regular expression.
    const Row rows[] = {
        {TYPEID_CHAR, TYPEID_INT, "\\(DATA_Assign\\) Illegal character assignment"},
        {TYPEID_LOGICAL, TYPEID_STRING, "\\(DATA_Assign\\) Illegal character assignment"},
        {TYPEID_STRING, TYPEID_INT, "\\(DATA_Assign\\) Illegal string assignment"},
        {TYPEID_DATI, TYPEID_DATE, "\\(DATA_Assign\\) Illegal timestamp assignment"},
        {TYPEID_DATE, TYPEID_TIME, "\\(DATA_Assign\\) Illegal date assignment"},
        {TYPEID_TIME, TYPEID_DATI, "\\(DATA_Assign\\) Illegal time assignment"},
        {TYPEID_SHORT, TYPEID_STRING, "\\(DATA_Assign\\) Illegal short-assignment"},
        {TYPEID_USHORT, TYPEID_CHAR, "\\(DATA_Assign\\) Illegal unsigned short-assignment"},
        {TYPEID_INT, TYPEID_STRING, "\\(DATA_Assign\\) Illegal int-assignment"},
        {TYPEID_UINT, TYPEID_DATE, "\\(DATA_Assign\\) Illegal unsigned int-assignment"},
        {TYPEID_LONG, TYPEID_BINARY, "\\(DATA_Assign\\) Illegal long-assignment"},
        {TYPEID_ULONG, TYPEID_LOGICAL, "\\(DATA_Assign\\) Illegal unsigned long-assignment"},
        {TYPEID_FLOAT, TYPEID_TIME, "\\(DATA_Assign\\) Illegal float-assignment"},
        {TYPEID_DOUBLE, TYPEID_CHAR, "\\(DATA_Assign\\) Illegal double-assignment"},
        {TYPEID_BINARY, TYPEID_BINARY, "\\(DATA_Assign\\) Illegal assignment"},
    };
    for (const Row& r : rows) {
        char dest[64] = {0};
        char src[64] = {0};
        // EXPECT_EXIT runs the call in a child process, so the exit ends that child and the loop
        // goes on to the next row.
        EXPECT_EXIT(DATA_Assign(dest, r.dest, src, r.src), ExitedWithCode(1), r.message) << r.dest;
    }
}

TEST(DataCompare, NumericPairs) {
    struct Row {
        int ta;
        double a;
        int tb;
        double b;
        int want;
    };
    // In the integer pairs the second operand is converted to the type of the first, so swapping
    // operands doesn't simply flip the sign. INT -1 against UINT 5 gives -1, and so does UINT 5
    // against INT -1, where -1 becomes 4294967295. The rule isn't uniform: USHORT 1 equals INT
    // 65537, whose low 16 bits are 1, but is less than UINT 65537.
    const Row rows[] = {
        {TYPEID_INT, -1, TYPEID_UINT, 5, -1},
        {TYPEID_UINT, 5, TYPEID_INT, -1, -1},        // -1 taken as unsigned
        {TYPEID_SHORT, 1, TYPEID_USHORT, 40000, 1},  // 40000 taken as int16
        {TYPEID_SHORT, 1, TYPEID_INT, 70000, -1},
        {TYPEID_SHORT, 1, TYPEID_UINT, 65537, 0},  // low 16 bits
        {TYPEID_SHORT, -1, TYPEID_DOUBLE, -0.5, -1},
        {TYPEID_INT, 5, TYPEID_SHORT, -3, 1},
        {TYPEID_INT, 5, TYPEID_USHORT, 65535, -1},
        {TYPEID_LONG, -1, TYPEID_ULONG, 4294967295.0, 0},
        {TYPEID_INT, 2, TYPEID_FLOAT, 2.5, -1},
        {TYPEID_USHORT, 65535, TYPEID_SHORT, -1, 0},
        {TYPEID_USHORT, 1, TYPEID_INT, 65537, 0},
        {TYPEID_USHORT, 1, TYPEID_UINT, 65537, -1},
        {TYPEID_USHORT, 3, TYPEID_DOUBLE, 3.9, 0},    // truncated
        {TYPEID_USHORT, 3, TYPEID_DOUBLE, -1.5, -1},  // -1 as 65535
        {TYPEID_UINT, 1, TYPEID_SHORT, -1, -1},
        {TYPEID_UINT, 7, TYPEID_USHORT, 7, 0},
        {TYPEID_UINT, 3, TYPEID_DOUBLE, 3.5, -1},  // exact
        {TYPEID_ULONG, 3, TYPEID_DOUBLE, 3.5, 0},  // truncated
        {TYPEID_ULONG, 3, TYPEID_FLOAT, -1, -1},
        {TYPEID_ULONG, 4294967295.0, TYPEID_UINT, 1, 1},
        {TYPEID_DOUBLE, -1, TYPEID_UINT, 4294967295.0, -1},
        {TYPEID_DOUBLE, -1, TYPEID_INT, -1, 0},
        {TYPEID_FLOAT, 65535, TYPEID_USHORT, 65535, 0},
        {TYPEID_FLOAT, 0.5, TYPEID_DOUBLE, 0.5, 0},
        {TYPEID_DOUBLE, 1.0000000001, TYPEID_DOUBLE, 1.0, 1},  // exact, no tolerance
        {TYPEID_DOUBLE, 2, TYPEID_SHORT, 3, -1},
    };
    for (const Row& r : rows) {
        const Field a = Num(r.ta, r.a), b = Num(r.tb, r.b);
        // The result must be exactly -1, 0 or 1; a value with merely the right sign would fail.
        EXPECT_EQ(DATA_Compare(a.p(), r.ta, b.p(), r.tb), r.want)
            << r.ta << ":" << r.a << " vs " << r.tb << ":" << r.b;
    }
}

TEST(DataCompare, TextsCharactersDatesAndTimes) {
    struct Row {
        const char* a;
        const char* b;
        int want;
    };
    // A difference in case alone, or in trailing blanks alone, compares equal. When both occur, as
    // in "Abc" against "abc  ", the result is -1, the order of 'A' before 'a'.
    const Row rows[] = {
        {"abc", "abc  ", 0}, {"Abc", "abc", 0}, {"Abc", "abc  ", -1}, {"abc", "abd", -1}, {"b", "A", 1},
    };
    for (const Row& r : rows) EXPECT_EQ(DATA_Compare(r.a, TYPEID_STRING, r.b, TYPEID_STRING), r.want) << r.a;

    // Read as a signed character, 0xE4 is 228 - 256 = -28, which is below 'a' (97), so lo counts
    // as the greater.
    const char lo = 'a', hi = static_cast<char>(0xE4);
    EXPECT_EQ(DATA_Compare(&lo, TYPEID_CHAR, &hi, TYPEID_LOGICAL), 1);  // signed characters
    EXPECT_EQ(DATA_Compare(&lo, TYPEID_LOGICAL, &lo, TYPEID_CHAR), 0);

    DBDATE d1, d2;
    DBDATE_Set(&d1, 2003, 7, 13);
    // The later month must outweigh the smaller day; likewise below, hour 10 must outweigh the 59
    // minutes and 59 seconds of the other time.
    DBDATE_Set(&d2, 2003, 8, 1);
    EXPECT_EQ(DATA_Compare(&d1, TYPEID_DATE, &d2, TYPEID_DATE), -1);
    EXPECT_EQ(DATA_Compare(&d2, TYPEID_DATE, &d1, TYPEID_DATE), 1);
    DBTIME t1, t2;
    DBTIME_Set(&t1, 10, 0, 0);
    DBTIME_Set(&t2, 9, 59, 59);
    EXPECT_EQ(DATA_Compare(&t1, TYPEID_TIME, &t2, TYPEID_TIME), 1);
    EXPECT_EQ(DATA_Compare(&t1, TYPEID_TIME, &t1, TYPEID_TIME), 0);
    DBDATI a, b;
    memset(&a, 0, sizeof a);
    DBDATE_Set(DBDATI_Date(&a), 2003, 7, 13);
    DBTIME_Set(DBDATI_Time(&a), 1, 2, 3);
    // Copying first leaves the microseconds as the sole difference, so they alone decide the
    // comparison.
    b = a;
    DBDATI_SetMicro(&a, 5);
    DBDATI_SetMicro(&b, 6);
    EXPECT_EQ(DATA_Compare(&a, TYPEID_DATI, &b, TYPEID_DATI), -1);
}

TEST(DataCompareDeathTest, IllegalCombinationsEndTheProgram) {
    struct Row {
        int ta, tb;
        const char* message;
    };
    // Here the message follows the first operand. A timestamp can't be compared with a plain date
    // in either order, nor a text with a single character.
    const Row rows[] = {
        {TYPEID_CHAR, TYPEID_INT, "\\(DATA_Compare\\) Illegal character compare"},
        {TYPEID_STRING, TYPEID_CHAR, "\\(DATA_Compare\\) Illegal string compare"},
        {TYPEID_DATI, TYPEID_DATE, "\\(DATA_Compare\\) Illegal timestamp compare"},
        {TYPEID_DATE, TYPEID_DATI, "\\(DATA_Compare\\) Illegal date compare"},
        {TYPEID_TIME, TYPEID_STRING, "\\(DATA_Compare\\) Illegal time compare"},
        {TYPEID_SHORT, TYPEID_STRING, "\\(DATA_Compare\\) Illegal short compare"},
        {TYPEID_USHORT, TYPEID_DATE, "\\(DATA_Compare\\) Illegal unsigned short compare"},
        {TYPEID_INT, TYPEID_CHAR, "\\(DATA_Compare\\) Illegal int compare"},
        {TYPEID_UINT, TYPEID_TIME, "\\(DATA_Compare\\) Illegal unsigned int compare"},
        {TYPEID_LONG, TYPEID_DATI, "\\(DATA_Compare\\) Illegal long compare"},
        {TYPEID_ULONG, TYPEID_BINARY, "\\(DATA_Compare\\) Illegal unsigned long compare"},
        {TYPEID_FLOAT, TYPEID_STRING, "\\(DATA_Compare\\) Illegal float compare"},
        {TYPEID_DOUBLE, TYPEID_LOGICAL, "\\(DATA_Compare\\) Illegal double compare"},
        {TYPEID_BINARY, TYPEID_BINARY, "\\(DATA_Compare\\) Illegal compare"},
    };
    for (const Row& r : rows) {
        char a[64] = {0}, b[64] = {0};
        EXPECT_EXIT(DATA_Compare(a, r.ta, b, r.tb), ExitedWithCode(1), r.message) << r.ta;
    }
}

TEST(StructAssign, CopiesBySourceSize) {
    // The first int32 is the struct's size in bytes, itself included: 16 covers src[0] to src[3],
    // so the 4 in src[4] must not be copied.
    int32_t src[5] = {16, 1, 2, 3, 4};
    // The destination's own size is 0 here and has no influence, since the length comes from the
    // source.
    int32_t dest[5] = {0, 0, 0, 0, 99};
    MessageCapture cap;
    EXPECT_EQ(STRUCT_Assign(dest, src), dest);
    EXPECT_EQ(dest[3], 3);
    EXPECT_EQ(dest[4], 99);  // only 16 bytes
    EXPECT_EQ(g_messages, "");
    int32_t bad[3] = {0, 5, 6};
    int32_t out[3] = {9, 9, 9};
    // With a size of 0 or less, the size field alone is copied, after a warning: out[0] takes the
    // bad size and out[1] keeps its 9.
    STRUCT_Assign(out, bad);
    EXPECT_EQ(g_messages, "(STRUCT_Assign) Warning: Struct not initialized (size 0)???\n");
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 9);
    // The capture spans the whole test, so the first warning has to be cleared before the second
    // can be compared on its own.
    g_messages.clear();
    int32_t neg[3] = {-8, 5, 6};
    STRUCT_Assign(out, neg);
    EXPECT_EQ(g_messages, "(STRUCT_Assign) Warning: Struct not initialized (size -8)???\n");
    EXPECT_EQ(out[0], -8);
    EXPECT_EQ(out[1], 9);
}

TEST(DoubleHelpers, TolerantComparisons) {
    struct Row {
        double a, b;
        int plain;
    };
    // The tolerance grows with the values: near 1 a gap of 4e-7 is equal and 1e-6 is not, while
    // near 2e15 a gap of about half still is. Doubles near 5e9 are about 9.5e-7 apart, so 5e9 +
    // 4e-7 rounds back to 5e9 and that row compares identical values.
    const Row rows[] = {
        {1.0000004, 1.0, 0},   {1.000001, 1.0, 1},   {1.0, 1.000001, -1},  {0, 0, 0},
        {2e15, 2e15 + 0.4, 0}, {2e15, 2e15 + 1, -1}, {5e9, 5e9 + 4e-7, 0}, {5e9, 5e9 + 1e-5, -1},
    };
    for (const Row& r : rows) EXPECT_EQ(DOUBLE_Compare(r.a, r.b), r.plain) << r.a << " " << r.b;
    EXPECT_EQ(DOUBLE_CompareEps(1.0, 1.00000004, 1e-7), 0);
    EXPECT_EQ(DOUBLE_CompareEps(1.0, 1.0000004, 1e-7), -1);
    // The same small difference: beyond the tolerance below 100 (1e-14), within it above 100 (1e-13).
    EXPECT_EQ(DOUBLE_CompareEps(50.0, 50.0 + 3e-14, 0), -1);
    // Doubles near 150 are about 2.8e-14 apart, so the two operands do differ and the 0 comes from
    // the tolerance, which applies even with an eps of 0.
    EXPECT_EQ(DOUBLE_CompareEps(150.0, 150.0 + 3e-14, 0), 0);
    EXPECT_EQ(DOUBLE_Compare(50.0, 50.0 + 3e-14), 0);
}

TEST(DoubleHelpers, Rounding) {
    struct Row {
        double v, unit;
        int mode;
        double want;
    };
    // The value is rounded to a multiple of unit: 17 / 5 = 3.4 gives 15, 18 / 5 = 3.6 gives 20.
    // Mode 1 takes halves away from zero, mode 2 rounds up and mode 3 down, so -2.5 becomes -3, -2
    // and -3. Modes 2 and 3 forgive tiny errors: 2.0000000001 doesn't go up to 3. The value -1e20
    // must come back unchanged.
    const Row rows[] = {
        {2.345, 0.01, 1, 2.35}, {2.5, 1, 1, 3},          {2.5, 1, 2, 3},          {2.5, 1, 3, 2},
        {2.5, 1, 7, 3},         {-2.5, 1, 1, -3},        {-2.5, 1, 2, -2},        {-2.5, 1, 3, -3},
        {2.4, 1, 1, 2},         {2.0000000001, 1, 2, 2}, {2.9999999999, 1, 3, 3}, {-1e20, 1, 1, -1e20},
        {17, 5, 1, 15},         {18, 5, 1, 20},
    };
    for (const Row& r : rows) {
        double v = r.v;
        DOUBLE_Round(&v, r.unit, r.mode);
        // A multiple of 0.01 needn't be the double nearest to the decimal text, hence the margin.
        // For -1e20 it still demands the exact value, as neighbouring doubles there are 16384
        // apart.
        EXPECT_NEAR(v, r.want, 1e-12) << r.v << " unit " << r.unit << " mode " << r.mode;
    }
    double z = -0.0000001;
    DOUBLE_Round(&z, 1, 2);
    EXPECT_EQ(z, 0.0);
    // Rounding a small negative number up can yield -0.0, which equals 0.0, so the check above
    // can't tell them apart and the sign bit is tested as well.
    EXPECT_FALSE(std::signbit(z));
    double keep = 3.7;
    DOUBLE_Round(&keep, 0, 1);  // no unit: unchanged
    EXPECT_EQ(keep, 3.7);
}

TEST(RandomHelpers, NumbersAndKeys) {
    for (int digits = 1; digits <= 8; digits++) {
        // Becomes 10 to the power of digits, the first number too large; the largest, 100000000
        // for 8 digits, still fits an int32_t.
        int32_t top = 1;
        for (int i = 0; i < digits; i++) top *= 10;
        for (int i = 0; i < 50; i++) {
            // Starting from -1 makes a call that stores nothing fail the lower bound.
            int32_t out = -1;
            EXPECT_EQ(DATA_GetNumber(nullptr, &out, digits), 1);
            ASSERT_GE(out, 0);
            ASSERT_LT(out, top);
        }
    }
    // Room for the 8 characters of the key and the terminating zero.
    char key[9];
    EXPECT_EQ(DATA_GetKeyCallback(nullptr, nullptr, key), 1);
    EXPECT_EQ(strlen(key), 8u);
}

TEST(RandomHelpersDeathTest, DigitsOutsideOneToEightEndTheProgram) {
    int32_t out;
    // 9 and 0 are the nearest lengths outside the accepted range. Both must end the program rather
    // than return an error, and the message must name the rejected length.
    EXPECT_EXIT(DATA_GetNumber(nullptr, &out, 9), ExitedWithCode(1),
                "\\(DATA_GetNumber\\) Invalid parameter len \\(9\\)!");
    EXPECT_EXIT(DATA_GetNumber(nullptr, &out, 0), ExitedWithCode(1), "Invalid parameter len \\(0\\)!");
}

}  // namespace
