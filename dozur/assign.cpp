// DATA_Assign, DATA_Compare, STRUCT_Assign and the tolerant double helpers.
#include "dozur/assign.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "dozur/alloc.h"
#include "dozur/clock.h"
#include "dozur/dates.h"
#include "dozur/random.h"
#include "dozur/records.h"
#include "dozur/types.h"
#include "dozur/valuestr.h"
#include "engine/values/compare.h"
#include "foundation/cnumbers.h"
#include "foundation/msg.h"

namespace {

// Reads through memcpy, so p needs neither the alignment of T nor an object declared as T behind
// it. T alone decides how many bytes are read.
template <typename T>
T Load(const void* p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The counterpart of Load. Callers name T, because it fixes how many bytes of dest are written,
// whatever type the value had before.
template <typename T>
void Store(void* p, T v) {
    memcpy(p, &v, sizeof v);
}

// Being noreturn, it lets DATA_Assign and DATA_Compare end in a call of it without a return value.
[[noreturn]] void Fail(const char* message) {
    MSG_Print("%s", message);
    MSG_Exit(1);
}

// Truncation toward zero that stays defined for every double: values beyond
// the int64 range saturate and NaN gives 0, so the low bits are well defined.
int64_t Trunc64(double v) {
    if (std::isnan(v)) return 0;
    // The literal has no exact double and becomes 2^63, the first value the cast could not hold.
    // The next double below it is 2^63 - 1024, which still converts.
    if (v >= 9223372036854775807.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(v);
}

int IsNumeric(int t) { return TYPE_IsInteger(t) || TYPE_IsFloat(t); }

// The value of an integer field, signed or unsigned as its type says.
int64_t IntValue(const void* p, int t) {
    // Each type is loaded at its own width and signedness before it widens: the bytes FF FF give
    // -1 as SHORT and 65535 as USHORT. LONG and ULONG are 32 bits wide here, like INT and UINT.
    switch (t) {
        case TYPEID_SHORT: return Load<int16_t>(p);
        case TYPEID_USHORT: return Load<uint16_t>(p);
        case TYPEID_INT:
        case TYPEID_LONG: return Load<int32_t>(p);
        case TYPEID_UINT:
        case TYPEID_ULONG: return Load<uint32_t>(p);
        default: return 0;
    }
}

// Every type other than FLOAT is read as an 8-byte double, so callers must have checked
// TYPE_IsFloat first.
double FloatValue(const void* p, int t) { return t == TYPEID_FLOAT ? Load<float>(p) : Load<double>(p); }

// Any numeric value as a double (integers exactly).
double NumValue(const void* p, int t) {
    // A 32-bit integer fits the 53-bit mantissa of a double, which is why no integer loses digits
    // here.
    return TYPE_IsFloat(t) ? FloatValue(p, t) : static_cast<double>(IntValue(p, t));
}

// The bits an integer destination receives from any numeric source.
int64_t IntBits(const void* p, int t) { return TYPE_IsFloat(t) ? Trunc64(FloatValue(p, t)) : IntValue(p, t); }

template <typename T>
int Sign(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The text depends on the destination type alone; the source type that did not fit is not
// reported.
const char* AssignMessage(int t) {
    switch (t) {
        case TYPEID_LOGICAL:
        case TYPEID_CHAR: return "(DATA_Assign) Illegal character assignment\n";
        case TYPEID_STRING: return "(DATA_Assign) Illegal string assignment\n";
        case TYPEID_DATI: return "(DATA_Assign) Illegal timestamp assignment\n";
        case TYPEID_DATE: return "(DATA_Assign) Illegal date assignment\n";
        case TYPEID_TIME: return "(DATA_Assign) Illegal time assignment\n";
        case TYPEID_SHORT: return "(DATA_Assign) Illegal short-assignment\n";
        case TYPEID_USHORT: return "(DATA_Assign) Illegal unsigned short-assignment\n";
        case TYPEID_INT: return "(DATA_Assign) Illegal int-assignment\n";
        case TYPEID_UINT: return "(DATA_Assign) Illegal unsigned int-assignment\n";
        case TYPEID_LONG: return "(DATA_Assign) Illegal long-assignment\n";
        case TYPEID_ULONG: return "(DATA_Assign) Illegal unsigned long-assignment\n";
        case TYPEID_FLOAT: return "(DATA_Assign) Illegal float-assignment\n";
        case TYPEID_DOUBLE: return "(DATA_Assign) Illegal double-assignment\n";
        default: return "(DATA_Assign) Illegal assignment\n";
    }
}

// Chosen by the type of the left operand, as DATA_Compare switches on that one.
const char* CompareMessage(int t) {
    switch (t) {
        case TYPEID_LOGICAL:
        case TYPEID_CHAR: return "(DATA_Compare) Illegal character compare\n";
        case TYPEID_STRING: return "(DATA_Compare) Illegal string compare\n";
        case TYPEID_DATI: return "(DATA_Compare) Illegal timestamp compare\n";
        case TYPEID_DATE: return "(DATA_Compare) Illegal date compare\n";
        case TYPEID_TIME: return "(DATA_Compare) Illegal time compare\n";
        case TYPEID_SHORT: return "(DATA_Compare) Illegal short compare\n";
        case TYPEID_USHORT: return "(DATA_Compare) Illegal unsigned short compare\n";
        case TYPEID_INT: return "(DATA_Compare) Illegal int compare\n";
        case TYPEID_UINT: return "(DATA_Compare) Illegal unsigned int compare\n";
        case TYPEID_LONG: return "(DATA_Compare) Illegal long compare\n";
        case TYPEID_ULONG: return "(DATA_Compare) Illegal unsigned long compare\n";
        case TYPEID_FLOAT: return "(DATA_Compare) Illegal float compare\n";
        case TYPEID_DOUBLE: return "(DATA_Compare) Illegal double compare\n";
        default: return "(DATA_Compare) Illegal compare\n";
    }
}

// A number read from a text; a blank text gives the null value.
double ScanNumber(const char* text, int destType) {
    if (my_strisblank(text)) return NULL_DOUBLE;
    char extra;
    int assigned;
    double value = 0;
    if (destType == TYPEID_FLOAT) {
        float f = 0;
        // The %c after the number is there to catch leftovers: "1.5x" fills both variables and
        // counts 2 instead of 1. No blank stands before this %c, so a trailing blank counts as a
        // leftover too, while the format for doubles skips it.
        assigned = CNUM_Scan(text, "%f%c", &f, &extra);
        value = f;
    } else {
        assigned = CNUM_Scan(text, "%lf %c", &value, &extra);
    }
    // The warning does not stop the assignment: "12x" still gives 12, and a text without a number
    // leaves the 0 set above.
    if (assigned != 1) MSG_Print("(DATA_Assign) Warning: Illegal float-string '%s'\n", text);
    return value;
}

void AssignString(char* dest, const void* src, int srcType) {
    if (srcType == TYPEID_STRING) {
        const char* s = static_cast<const char*>(src);
        // The ranges may overlap, hence memmove; the + 1 takes the terminator along.
        memmove(dest, s, strlen(s) + 1);
        return;
    }
    // "%f" of a float and "%lf" of a double print alike.
    char buf[400];
    // The longest "%f" text of a finite double has a sign, 309 digits, the point and 6 decimals,
    // 317 characters, so it fits the buffer with its terminator.
    CNUM_Format(buf, sizeof buf, "%f", FloatValue(src, srcType));
    char* reduced = Make_Reduce_NumString(buf);
    memcpy(dest, reduced, strlen(reduced) + 1);
    myfree(reduced);
}

// The left type picks the width and signedness of the comparison and the right value is converted
// to it, so swapping the operands can change the result. USHORT 1 against INT 65537 gives 0, as
// 65537 cut to 16 bits is 1; INT 65537 against USHORT 1 gives 1.
int CompareNumbers(const void* a, int ta, const void* b, int tb) {
    if (TYPE_IsFloat(ta)) return Sign(FloatValue(a, ta), NumValue(b, tb));
    switch (ta) {
        case TYPEID_SHORT: {
            const int16_t va = Load<int16_t>(a);
            if (TYPE_IsFloat(tb)) return Sign(static_cast<double>(va), FloatValue(b, tb));
            // A 32-bit signed right side widens the SHORT instead of being cut itself: SHORT 1
            // against INT 65537 gives -1.
            if (tb == TYPEID_INT || tb == TYPEID_LONG) return Sign<int32_t>(va, Load<int32_t>(b));
            // SHORT, USHORT, UINT, ULONG: the low 16 bits as a signed int16.
            return Sign<int16_t>(va, static_cast<int16_t>(IntValue(b, tb)));
        }
        case TYPEID_INT:
        case TYPEID_LONG: {
            const int32_t va = Load<int32_t>(a);
            if (TYPE_IsFloat(tb)) return Sign(static_cast<double>(va), FloatValue(b, tb));
            // An unsigned right side is reinterpreted as signed, so INT -1 and UINT 4294967295
            // compare equal.
            return Sign<int32_t>(va, static_cast<int32_t>(IntValue(b, tb)));
        }
        case TYPEID_USHORT: {
            const uint16_t va = Load<uint16_t>(a);
            if (tb == TYPEID_UINT || tb == TYPEID_ULONG) return Sign<uint32_t>(va, Load<uint32_t>(b));
            // What is left is cut to 16 bits, floats after truncation: 2.9 counts as 2 and -1 as
            // 65535.
            return Sign<uint16_t>(va, static_cast<uint16_t>(IntBits(b, tb)));
        }
        case TYPEID_UINT:
        case TYPEID_ULONG: {
            const uint32_t va = Load<uint32_t>(a);
            // Only UINT meets a float as a double; ULONG goes on to the truncating compare below.
            // Against DOUBLE 1.5, UINT 1 gives -1 and ULONG 1 gives 0.
            if (TYPE_IsFloat(tb) && ta == TYPEID_UINT)
                return Sign(static_cast<double>(va), FloatValue(b, tb));
            return Sign<uint32_t>(va, static_cast<uint32_t>(IntBits(b, tb)));
        }
        default: return 0;
    }
}

}  // namespace

// Each case checks the source type before it touches dest; a break means the pair is not allowed
// and leads to the Fail at the end, so every return is a 1.
int DATA_Assign(void* dest, int destType, const void* src, int srcType) {
    switch (destType) {
        case TYPEID_LOGICAL:
        case TYPEID_CHAR:
            if (!TYPE_IsChar(srcType)) break;
            Store<char>(dest, Load<char>(src));
            return 1;
        case TYPEID_STRING:
            if (srcType != TYPEID_STRING && !TYPE_IsFloat(srcType)) break;
            AssignString(static_cast<char*>(dest), src, srcType);
            return 1;
        case TYPEID_DATE:
            if (srcType != TYPEID_DATE) break;
            memmove(dest, src, DBDATE_SIZE);
            return 1;
        case TYPEID_TIME:
            if (srcType != TYPEID_TIME) break;
            memmove(dest, src, DBTIME_SIZE);
            return 1;
        case TYPEID_DATI:
            if (srcType != TYPEID_DATI) break;
            memmove(dest, src, DBDATI_SIZE);
            return 1;
        case TYPEID_SHORT:
        case TYPEID_USHORT:
            if (!IsNumeric(srcType)) break;
            // Signed and unsigned destinations share this store because the low 16 bits are the
            // same for both. 70000 leaves 70000 - 65536 = 4464, and -1 leaves FFFF, which reads as
            // -1 or 65535 by the field's type.
            Store<uint16_t>(dest, static_cast<uint16_t>(IntBits(src, srcType)));
            return 1;
        case TYPEID_INT:
        case TYPEID_LONG:
        case TYPEID_UINT:
        case TYPEID_ULONG:
            if (!IsNumeric(srcType)) break;
            // The same cut at 32 bits: the double 4294967297 (2^32 + 1) leaves 1.
            Store<uint32_t>(dest, static_cast<uint32_t>(IntBits(src, srcType)));
            return 1;
        case TYPEID_FLOAT:
        case TYPEID_DOUBLE: {
            double v;
            if (srcType == TYPEID_STRING) {
                v = ScanNumber(static_cast<const char*>(src), destType);
            } else if (IsNumeric(srcType)) {
                v = NumValue(src, srcType);
            } else {
                break;
            }
            if (destType == TYPEID_FLOAT) {
                // Integers arrive here exactly and are rounded once, by this cast: 16777217
                // becomes 16777216.
                Store<float>(dest, static_cast<float>(v));
            } else {
                Store<double>(dest, v);
            }
            return 1;
        }
        default: break;
    }
    Fail(AssignMessage(destType));
}

int DATA_Compare(const void* a, int typeA, const void* b, int typeB) {
    switch (typeA) {
        case TYPEID_LOGICAL:
        case TYPEID_CHAR:
            if (!TYPE_IsChar(typeB)) break;
            // Loaded as signed char on every platform, so characters from 0x80 up sort before the
            // ASCII ones: 0xE4 is -28 and lies below 'A' (65).
            return Sign(Load<signed char>(a), Load<signed char>(b));
        case TYPEID_STRING:
            if (typeB != TYPEID_STRING) break;
            // Equality is settled first, so texts that differ only in trailing blanks give 0
            // before my_stricmp sees them.
            if (my_strequal(static_cast<const char*>(a), static_cast<const char*>(b))) return 0;
            return my_stricmp(static_cast<const char*>(a), static_cast<const char*>(b));
        case TYPEID_DATE:
            if (typeB != TYPEID_DATE) break;
            return CmpDate(a, b);
        case TYPEID_TIME:
            if (typeB != TYPEID_TIME) break;
            return TIME_Compare(static_cast<const DBTIME*>(a), static_cast<const DBTIME*>(b));
        case TYPEID_DATI:
            if (typeB != TYPEID_DATI) break;
            return DATI_Compare(static_cast<const DBDATI*>(a), static_cast<const DBDATI*>(b));
        default:
            // Numeric types have no case of their own; an unknown type on either side fails this
            // test and ends the program as well.
            if (!IsNumeric(typeA) || !IsNumeric(typeB)) break;
            return CompareNumbers(a, typeA, b, typeB);
    }
    Fail(CompareMessage(typeA));
}

void* STRUCT_Assign(void* dest, const void* src) {
    // The first int32 of a record is its size in bytes, the size word included, so src must have
    // at least 4 readable bytes. A size outside the range only causes the warning; the copy still
    // follows.
    const int32_t size = Load<int32_t>(src);
    if (size <= 0 || size > STRUCT_MAXSIZE) {
        MSG_Print("(STRUCT_Assign) Warning: Struct not initialized (size %d)???\n", size);
    }
    // A size below the size word copies just the size word.
    const size_t n = size < 4 ? sizeof(int32_t) : static_cast<size_t>(size);
    memmove(dest, src, n);
    return dest;
}

namespace {

// One row of the table. It applies when the larger magnitude lies strictly above bound; plain
// serves DOUBLE_Compare, eps DOUBLE_CompareEps.
struct Tolerance {
    double bound;
    double plain;
    double eps;
};

// Must stay sorted by falling bound, since ToleranceFor takes the first row that matches. For 5e8
// that is the 1e8 row (1e-6 or 1e-7); exactly 1e8 is not above its own bound and gets the 1e7 row.
constexpr Tolerance kTolerances[] = {
    {1e15, 1, 1},       {1e14, 0.1, 0.1},   {1e13, 0.01, 0.01},  {1e12, 0.001, 0.001}, {1e11, 1e-4, 1e-4},
    {1e10, 1e-5, 1e-5}, {1e9, 1e-6, 1e-6},  {1e8, 1e-6, 1e-7},   {1e7, 1e-6, 1e-8},    {1e6, 1e-6, 1e-9},
    {1e5, 1e-6, 1e-10}, {1e4, 1e-6, 1e-11}, {1000, 1e-6, 1e-12}, {100, 1e-6, 1e-13},
};

double ToleranceFor(double a, double b, int eps_table) {
    const double m = std::fabs(a) > std::fabs(b) ? std::fabs(a) : std::fabs(b);
    for (const Tolerance& t : kTolerances) {
        if (m > t.bound) return eps_table ? t.eps : t.plain;
    }
    // Magnitudes up to and including 100 match no row.
    return eps_table ? 1e-14 : 1e-6;
}

int CompareWithin(double a, double b, double t) {
    // The doubling makes two values equal when they differ by at most half of t. With t = 1e-6 a
    // difference of 4e-7 gives 0 and one of 6e-7 gives 1.
    const double d = 2 * (a - b);
    if (d > t) return 1;
    if (d < -t) return -1;
    return 0;
}

}  // namespace

int DOUBLE_Compare(double a, double b) { return CompareWithin(a, b, ToleranceFor(a, b, 0)); }

int DOUBLE_CompareEps(double a, double b, double eps) {
    const double t = ToleranceFor(a, b, 1);
    // The coarser of the two wins: near 0 an eps of 1e-9 beats the table's 1e-14, while at 5e12
    // the table's 0.001 beats it.
    return CompareWithin(a, b, t > eps ? t : eps);
}

void DOUBLE_Round(double* v, double unit, int mode) {
    if (*v == NULL_DOUBLE) return;
    // Without a usable unit there is no multiple to round to.
    if (unit == 0 || !std::isfinite(unit) || !std::isfinite(*v)) return;
    // Rounding works on the magnitude and the sign comes back at the end, so "down" below means
    // toward zero. For -7.5 and unit 5, q is 1.5, w is 1 and f is 0.5.
    const double q = std::fabs(*v) / unit;
    const double w = std::floor(q);
    const double f = q - w;
    double r;
    if (DOUBLE_Compare(f, 0) == 0) {
        r = w * unit;
    } else if (DOUBLE_Compare(f, 1) == 0) {
        // Takes up quotients that fall just short of a whole number: 0.3 / 0.1 gives
        // 2.9999999999999996, whose floor is 2. Without this branch, mode 3 would turn 0.3 into
        // 0.2.
        r = (w + 1) * unit;
    } else {
        const int below_half = mode == 1 && DOUBLE_Compare(f, 0.5) < 0;
        // Up and down swap for negative values: with unit 5, mode 2 turns 7.5 into 10 but -7.5
        // into -5, and mode 3 turns them into 5 and -10. Mode 1 gives 10 and -10, as a half is not
        // below half.
        const int down = *v >= 0 ? (below_half || mode == 3) : (below_half || mode == 2);
        r = down ? w * unit : (w + 1) * unit;
    }
    if (*v < 0) r = -r;
    // Also turns a negative zero into a plain 0, as when -0.2 is rounded to unit 1 in mode 1.
    if (DOUBLE_Compare(r, 0) == 0) r = 0;
    *v = r;
}

int DATA_GetNumber(void* /*unused*/, int32_t* out, int digits) {
    if (digits < 1 || digits > 8) {
        MSG_Print("(DATA_GetNumber) Invalid parameter len (%d)!\n", digits);
        MSG_Exit(1);
    }
    int32_t top = 1;
    // For 3 digits top becomes 1000 and the range 0..999, so the number may have fewer digits than
    // asked for.
    for (int i = 0; i < digits; i++) top *= 10;
    *out = irand(0, top - 1);
    return 1;
}

int DATA_GetKeyCallback(void* /*unused1*/, void* /*unused2*/, char* out) {
    DATA_GetKey(out);
    return 1;
}
