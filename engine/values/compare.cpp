// The engine's comparison of stored values: three-way orders per data type,
// the operator functions that WHERE and the indexes use, LIKE, and the MIN/MAX
// orders of SELECT. Values are read through memcpy because rows hold them
// unaligned.
#include "engine/values/compare.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/codes.h"
#include "engine/dates.h"
#include "engine/entry/exits.h"
#include "foundation/foundation.h"

namespace {

inline int Sign3(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }

inline int16_t LoadI16(const void* p) {
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline int32_t LoadI32(const void* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline double LoadF64(const void* p) {
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Maps a three-way result onto one of the six relational operators; returns
// -1 for an operator outside them.
inline int ApplyOp(char op, int c) {
    switch (op) {
        case DBTK_LT: return c < 0;
        case DBTK_GT: return c > 0;
        case DBTK_LE: return c <= 0;
        case DBTK_GE: return c >= 0;
        case DBTK_EQ: return c == 0;
        case DBTK_NE: return c != 0;
        default: return -1;
    }
}

[[noreturn]] void UnknownOperator(const char* message) {
    MSG_Print("%s", message);
    DB_FatalExit(1);
}

// ApplyOp for the operator functions: an operator outside the six ends the
// engine with the function's own message.
inline int ApplyOpOrExit(char op, int c, const char* unknown) {
    const int r = ApplyOp(op, c);
    if (r < 0) UnknownOperator(unknown);
    return r;
}

// A BINARY value's length; a negative length (never stored) counts as empty
// so that no byte outside the value is read.
inline int BinaryLength(const void* p) {
    const int n = LoadI16(p);
    return n < 0 ? 0 : n;
}

inline int CmpBinaryBytes(const void* left, const void* right) {
    const int ln = BinaryLength(left);
    const int rn = BinaryLength(right);
    if (ln != rn) return ln < rn ? -1 : 1;
    if (ln == 0) return 0;
    const int c = std::memcmp(static_cast<const unsigned char*>(left) + 2,
                              static_cast<const unsigned char*>(right) + 2, static_cast<size_t>(ln));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

// ---- three-way rules ----------------------------------------------------------

int CmpStrg(const char* left, const char* right) {
    const signed char* l = reinterpret_cast<const signed char*>(left);
    const signed char* r = reinterpret_cast<const signed char*>(right);
    while (*l != 0 && *l == *r) {
        ++l;
        ++r;
    }
    if (*l == 0 && *r == 0) return 0;
    if (*l != 0 && *r != 0) return *l > *r ? 1 : -1;
    // One text has ended: it counts as padded with blanks, so the other's
    // first non-blank character decides against a blank. This keeps the
    // order consistent (a text equals itself with any trailing blanks, and a
    // character below the blank sorts the same after either form), which the
    // sorted indexes need: stored values are blank-padded, constants are not.
    if (*r == 0) {
        while (*l == ' ') ++l;
        if (*l == 0) return 0;
        return *l > ' ' ? 1 : -1;
    }
    while (*r == ' ') ++r;
    if (*r == 0) return 0;
    return *r > ' ' ? -1 : 1;
}

int CmpStoredStrg(const char* left, const char* right, int32_t size) {
    int32_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t a, b;
        memcpy(&a, left + i, 8);
        memcpy(&b, right + i, 8);
        // A zero byte in a word (the end of the left text) or a difference:
        // CmpStrg decides from the word's start, as from the texts' start.
        const bool ends = ((a - 0x0101010101010101ull) & ~a & 0x8080808080808080ull) != 0;
        if (ends || a != b) break;
    }
    return CmpStrg(left + i, right + i);
}

namespace {

// Lower magnitude bound of each tolerance band above band 0, and the
// tolerance of each band (the exact decimal values).
constexpr double kBandFloor[CMP_DOUBLE_BANDS] = {0,   100,  1000, 1e4,  1e5,  1e6,  1e7, 1e8,
                                                 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
constexpr double kBandTolerance[CMP_DOUBLE_BANDS] = {1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7,
                                                     1e-6,  1e-5,  1e-4,  1e-3,  0.01,  0.1,  1};

}  // namespace

int CmpDoubleBand(double m) {
    int b = CMP_DOUBLE_BANDS - 1;
    while (b > 0 && !(m > kBandFloor[b])) b--;
    return b;
}

double CmpDoubleBandTolerance(int band) { return kBandTolerance[band]; }

double CmpDoubleTolerance(double m) { return kBandTolerance[CmpDoubleBand(m)]; }

int CmpDouble(double left, double right) {
    const double d = 2.0 * (left - right);
    const double al = std::fabs(left);
    const double ar = std::fabs(right);
    const double t = CmpDoubleTolerance(al > ar ? al : ar);
    if (d > t) return 1;
    if (d < -t) return -1;
    return 0;  // also when either value is not a number
}

int CmpDate(const void* left, const void* right) {
    const int ly = DBDATE_Year(left);
    const int ry = DBDATE_Year(right);
    if (ly != ry) return ly < ry ? -1 : 1;
    const unsigned char* l = static_cast<const unsigned char*>(left);
    const unsigned char* r = static_cast<const unsigned char*>(right);
    if (l[2] != r[2]) return l[2] < r[2] ? -1 : 1;
    if (l[3] != r[3]) return l[3] < r[3] ? -1 : 1;
    return 0;
}

int CmpTime(const void* left, const void* right) {
    const unsigned char* l = static_cast<const unsigned char*>(left);
    const unsigned char* r = static_cast<const unsigned char*>(right);
    for (int i = 0; i < DBTIME_SIZE; ++i) {
        if (l[i] != r[i]) return l[i] < r[i] ? -1 : 1;
    }
    return 0;
}

int CmpDati(const void* left, const void* right) {
    int c = CmpDate(left, right);
    if (c != 0) return c;
    c = CmpTime(DBDATI_Time(left), DBDATI_Time(right));
    if (c != 0) return c;
    const int32_t lm = DBDATI_Micro(left);
    const int32_t rm = DBDATI_Micro(right);
    return lm < rm ? -1 : (lm > rm ? 1 : 0);
}

namespace {

inline uint64_t HashStep(uint64_t h, uint64_t v) {
    h = (h ^ v) * 0x9e3779b97f4a7c15ull;
    return h ^ (h >> 32);
}

// n bytes, eight at a time; the count goes in too, so that values of
// different lengths ending in zero bytes stay apart.
uint64_t HashBytes(uint64_t h, const unsigned char* p, size_t n) {
    h = HashStep(h, n);
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        h = HashStep(h, v);
    }
    if (n > 0) {
        uint64_t v = 0;
        std::memcpy(&v, p, n);
        h = HashStep(h, v);
    }
    return h;
}

}  // namespace

uint64_t CmpDataHash(uint64_t seed, char type, const void* value, int32_t size) {
    const unsigned char* v = static_cast<const unsigned char*>(value);
    switch (type) {
        case DBTK_CHARACTER: {
            size_t n = std::strlen(reinterpret_cast<const char*>(v));
            while (n > 0 && v[n - 1] == ' ') n--;
            return HashBytes(seed, v, n);
        }
        case DBTK_BINARY: return HashBytes(seed, v, static_cast<size_t>(BinaryLength(v)) + 2);
        case DBTK_TIMESTAMP: {
            uint64_t head = 0;
            std::memcpy(&head, v, DBDATI_PAD_OFFSET);
            return HashStep(HashStep(seed, head), static_cast<uint32_t>(DBDATI_Micro(v)));
        }
        default: return HashBytes(seed, v, static_cast<size_t>(size < 0 ? 0 : size));
    }
}

int CmpData(char type, const void* left, const void* right) {
    switch (type) {
        case DBTK_CHARACTER: return CmpStrg(static_cast<const char*>(left), static_cast<const char*>(right));
        case DBTK_SMALLINT: return Sign3(LoadI16(left), LoadI16(right));
        case DBTK_INTEGER: return Sign3(LoadI32(left), LoadI32(right));
        case DBTK_FLOAT: return CmpDouble(LoadF64(left), LoadF64(right));
        case DBTK_DATE: return CmpDate(left, right);
        case DBTK_TIME: return CmpTime(left, right);
        case DBTK_TIMESTAMP: return CmpDati(left, right);
        case DBTK_BINARY: return CmpBinaryBytes(left, right);
        default: MSG_Print("(CmpData) <datatype unknown>\n"); DB_FatalExit(1);
    }
}

// ---- operator functions ---------------------------------------------------------

int CmpStringValues(char op, const char* left, const char* right) {
    if (op == DBTK_LIKE) return StrgLike(left, right);
    return ApplyOpOrExit(op, CmpStrg(left, right), "(CmpStringValues) <cmp-func unknown>\n");
}

int CmpShortValues(char op, const void* left, const void* right) {
    return ApplyOpOrExit(op, Sign3(LoadI16(left), LoadI16(right)), "(CmpShortValues) <cmp-func unknown>\n");
}

int CmpIntValues(char op, const void* left, const void* right) {
    return ApplyOpOrExit(op, Sign3(LoadI32(left), LoadI32(right)), "(CmpIntValues) <cmp-func unknown>\n");
}

int CmpDoubleValues(char op, const void* left, const void* right) {
    return ApplyOpOrExit(op, CmpDouble(LoadF64(left), LoadF64(right)),
                         "(CmpDoubleValues) <cmp-func unknown>\n");
}

int CmpDateValues(char op, const void* left, const void* right) {
    return ApplyOpOrExit(op, CmpDate(left, right), "(CmpDateValues) <cmp-func unknown>\n");
}

int CmpTimeValues(char op, const void* left, const void* right) {
    return ApplyOpOrExit(op, CmpTime(left, right), "(CmpTimeValues) <cmp-func unknown>\n");
}

int CmpDatiValues(char op, const void* left, const void* right) {
    return ApplyOpOrExit(op, CmpDati(left, right), "(CmpDatiValues) <cmp-func unknown>\n");
}

int CmpBinaryValues(char op, const void* left, const void* right) {
    return ApplyOpOrExit(op, CmpBinaryBytes(left, right), "(CmpBinaryValues) <cmp-func unknown>\n");
}

int CmpValues(char op, char type, const void* left, const void* right) {
    switch (type) {
        case DBTK_CHARACTER:
            return CmpStringValues(op, static_cast<const char*>(left), static_cast<const char*>(right));
        case DBTK_SMALLINT: return CmpShortValues(op, left, right);
        case DBTK_INTEGER: return CmpIntValues(op, left, right);
        case DBTK_FLOAT: return CmpDoubleValues(op, left, right);
        case DBTK_DATE: return CmpDateValues(op, left, right);
        case DBTK_TIME: return CmpTimeValues(op, left, right);
        case DBTK_TIMESTAMP: return CmpDatiValues(op, left, right);
        case DBTK_BINARY: return CmpBinaryValues(op, left, right);
        default: MSG_Print("(CmpValues) <datatype unknown>\n"); DB_FatalExit(1);
    }
}

// ---- LIKE -----------------------------------------------------------------------

// Greedy matching with one backtrack point, the most recent '%': when a
// literal run fails, that '%' takes one more text character and the run is
// tried again. Earlier '%'s never need to be revisited, because whatever a
// later '%' can reach from a later start it can also reach from an earlier
// one, so the work is bounded by pattern length times text length rather than
// growing exponentially with the number of '%'s.
int StrgLikeMatch(const char* pattern, size_t plen, const char* text, size_t tlen) {
    size_t p = 0;
    size_t t = 0;
    size_t star = static_cast<size_t>(-1);
    size_t mark = 0;
    while (t < tlen) {
        if (p < plen && pattern[p] == '%') {
            star = p++;
            mark = t;
        } else if (p < plen && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != static_cast<size_t>(-1)) {
            p = star + 1;
            t = ++mark;
        } else {
            return 0;
        }
    }
    while (p < plen && pattern[p] == '%') ++p;
    return p == plen ? 1 : 0;
}

int StrgLike(const char* text, const char* pattern) {
    return StrgLikeMatch(pattern, std::strlen(pattern), text, std::strlen(text));
}

// ---- MIN/MAX orders ----------------------------------------------------------------

int CmpStrgBytes(const char* left, const char* right) {
    const unsigned char* l = reinterpret_cast<const unsigned char*>(left);
    const unsigned char* r = reinterpret_cast<const unsigned char*>(right);
    while (*l != 0 && *l == *r) {
        ++l;
        ++r;
    }
    return *l < *r ? -1 : (*l > *r ? 1 : 0);
}

int CmpDoublePlain(double left, double right) { return left < right ? -1 : (left > right ? 1 : 0); }

namespace {

// The orders of ORDER BY and of MIN/MAX: CHARACTER by unsigned bytes, FLOAT
// with or without the tolerance of CmpDouble, the other types as CmpData.
// An unknown type ends the engine with the caller's message.
inline int CmpResultOrder(char type, const void* left, const void* right, bool plain_float,
                          const char* unknown) {
    switch (type) {
        case DBTK_CHARACTER:
            return CmpStrgBytes(static_cast<const char*>(left), static_cast<const char*>(right));
        case DBTK_FLOAT:
            return plain_float ? CmpDoublePlain(LoadF64(left), LoadF64(right))
                               : CmpDouble(LoadF64(left), LoadF64(right));
        case DBTK_SMALLINT:
        case DBTK_INTEGER:
        case DBTK_DATE:
        case DBTK_TIME:
        case DBTK_TIMESTAMP:
        case DBTK_BINARY: return CmpData(type, left, right);
        default: MSG_Print("%s", unknown); DB_FatalExit(1);
    }
}

}  // namespace

int CmpAttribData(char type, const void* left, const void* right) {
    return CmpResultOrder(type, left, right, false, "(CmpAttrib) <datatype unknown>\n");
}

int CmpAggData(char type, const void* left, const void* right) {
    return CmpResultOrder(type, left, right, true, "(SELECT) <datatype unknown>\n");
}
