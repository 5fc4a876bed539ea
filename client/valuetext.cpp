// Display texts of non-BINARY result values. Each type has its printf rule;
// integers, dates and times are written from a table of digit pairs, and a
// FLOAT is rounded exactly in integer arithmetic, both giving the bytes
// printf gives, so that reading a large result as text costs little more
// than reading it raw.
#include "client/valuetext.h"

#include <langinfo.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "client/result.h"
#include "client/testhooks.h"

int DBTEXT_Literal = 0;

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

int16_t ReadI16(const unsigned char* p) {
    int16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

int32_t ReadI32(const unsigned char* p) {
    int32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The decimal digits of v, at least `width` of them (zeros in front).
char* PutDigits(char* out, uint64_t v, int width) {
    char buf[24];
    char* p = buf + sizeof buf;
    while (v >= 100) {
        const uint64_t k = v % 100;
        v /= 100;
        p -= 2;
        memcpy(p, kDigitPairs + 2 * k, 2);
    }
    if (v >= 10) {
        p -= 2;
        memcpy(p, kDigitPairs + 2 * v, 2);
    } else {
        *--p = static_cast<char>('0' + v);
    }
    int n = static_cast<int>(buf + sizeof buf - p);
    for (; n < width; n++) *out++ = '0';
    memcpy(out, p, static_cast<size_t>(buf + sizeof buf - p));
    return out + (buf + sizeof buf - p);
}

// v as "%0<width>d" ("%d" for width 0): the sign counts towards the width.
char* PutInt(char* out, int64_t v, int width) {
    if (v >= 0) return PutDigits(out, static_cast<uint64_t>(v), width);
    *out++ = '-';
    return PutDigits(out, 0 - static_cast<uint64_t>(v), width - 1);
}

// Decimals of the FLOAT rule: 14 below 1, then one fewer per power of ten,
// down to 1 from 1e12 on.
int FloatDecimals(double x) {
    int decimals = 14;
    if (x >= 1) {
        decimals = 13;
        double limit = 10;
        while (x >= limit && decimals > 1) {
            decimals--;
            limit *= 10;
        }
    }
    return decimals;
}

// Removes trailing zeros and then a final decimal point; "" becomes "0".
int TrimFloat(char* out, int n) {
    while (n > 0 && out[n - 1] == '0') n--;
    if (n > 0 && (out[n - 1] == '.' || out[n - 1] == ',')) n--;
    if (n == 0) out[n++] = '0';
    out[n] = '\0';
    return n;
}

int LiteralFloat(double v, char* out) {
    int n = snprintf(out, DB_VALUETEXTSIZE, "%.*f", FloatDecimals(std::fabs(v)), v);
    if (n < 0) n = 0;
    if (n >= DB_VALUETEXTSIZE) n = DB_VALUETEXTSIZE - 1;
    return TrimFloat(out, n);
}

constexpr uint64_t kPow5[] = {1,         5,          25,         125,        625,     3125,
                              15625,     78125,      390625,     1953125,    9765625, 48828125,
                              244140625, 1220703125, 6103515625, 30517578125};

// "%.<decimals>f" of v, exactly as printf rounds (to nearest, ties to even,
// on the double's exact binary value), for finite values below 1e17 and
// decimals up to 14: v is m * 2^e, so v * 10^decimals is m * 5^decimals *
// 2^(e + decimals), whose integer part and remainder 128 bits hold. false
// for values it does not cover.
bool FastFixed(double v, int decimals, char* out, int* len) {
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    const int biased_exp = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    if (biased_exp == 0x7FF || std::fabs(v) >= 1e17 || decimals < 0 || decimals > 14) return false;
    const uint64_t m = biased_exp == 0 ? fraction : fraction | (uint64_t{1} << 52);
    const int e = biased_exp == 0 ? -1074 : biased_exp - 1075;
    const unsigned __int128 p = static_cast<unsigned __int128>(m) * kPow5[decimals];
    const int shift = e + decimals;
    uint64_t q = 0;
    if (shift >= 0) {
        // An integer below 1e17 * 10: no rounding.
        q = static_cast<uint64_t>(p << shift);
    } else if (-shift < 128) {
        const int s = -shift;
        const unsigned __int128 one = 1;
        q = static_cast<uint64_t>(p >> s);
        const unsigned __int128 rest = p & ((one << s) - 1);
        const unsigned __int128 half = one << (s - 1);
        if (rest > half || (rest == half && (q & 1) != 0)) q++;
    }
    // else: p is below 2^86, far below half a unit: it rounds to 0.
    char* o = out;
    if (std::signbit(v)) *o++ = '-';
    char digits[24];
    const int n = static_cast<int>(PutDigits(digits, q, decimals + 1) - digits);
    const int whole = n - decimals;
    memcpy(o, digits, static_cast<size_t>(whole));
    o += whole;
    *o++ = '.';
    memcpy(o, digits + whole, static_cast<size_t>(decimals));
    o += decimals;
    *len = TrimFloat(out, static_cast<int>(o - out));
    return true;
}

// Whether printf writes "." as the decimal point in the current locale.
bool PointIsDot() {
    const char* radix = nl_langinfo(RADIXCHAR);
    return radix != nullptr && radix[0] == '.' && radix[1] == '\0';
}

int FloatText(double v, char* out) {
    int n = 0;
    // FastFixed rounds as printf does under round-to-nearest only; a host
    // that set another rounding mode gets printf's own digits.
    if (!DBTEXT_Literal && fegetround() == FE_TONEAREST && PointIsDot() &&
        FastFixed(v, FloatDecimals(std::fabs(v)), out, &n))
        return n;
    return LiteralFloat(v, out);
}

int LiteralValue(char type, const unsigned char* u, char* out) {
    int n = 0;
    switch (type) {
        case '1': n = snprintf(out, DB_VALUETEXTSIZE, "%d", static_cast<int>(ReadI16(u))); break;
        case '2': n = snprintf(out, DB_VALUETEXTSIZE, "%d", static_cast<int>(ReadI32(u))); break;
        case '4':
            n = snprintf(out, DB_VALUETEXTSIZE, "%04d-%02d-%02d", static_cast<int>(ReadI16(u)), u[2], u[3]);
            break;
        case '5': n = snprintf(out, DB_VALUETEXTSIZE, "%02d:%02d:%02d", u[0], u[1], u[2]); break;
        case '6':
            n = snprintf(out, DB_VALUETEXTSIZE, "%04d-%02d-%02d-%02d.%02d.%02d.%06d",
                         static_cast<int>(ReadI16(u)), u[2], u[3], u[4], u[5], u[6],
                         static_cast<int>(ReadI32(u + 8)));
            break;
        default: n = snprintf(out, DB_VALUETEXTSIZE, "%s", "<datatype unknown>"); break;
    }
    return n < 0 ? 0 : n;
}

}  // namespace

int DBTEXT_Value(char type, const void* value, char* out) {
    const unsigned char* u = static_cast<const unsigned char*>(value);
    if (type == '3') {
        double d;
        memcpy(&d, u, sizeof d);
        return FloatText(d, out);
    }
    if (DBTEXT_Literal) return LiteralValue(type, u, out);
    char* o = out;
    switch (type) {
        case '1': o = PutInt(o, ReadI16(u), 0); break;
        case '2': o = PutInt(o, ReadI32(u), 0); break;
        case '4':
            o = PutInt(o, ReadI16(u), 4);
            *o++ = '-';
            o = PutDigits(o, u[2], 2);
            *o++ = '-';
            o = PutDigits(o, u[3], 2);
            break;
        case '5':
            o = PutDigits(o, u[0], 2);
            *o++ = ':';
            o = PutDigits(o, u[1], 2);
            *o++ = ':';
            o = PutDigits(o, u[2], 2);
            break;
        case '6':
            o = PutInt(o, ReadI16(u), 4);
            for (int i = 2; i < 7; i++) {
                *o++ = i <= 4 ? '-' : '.';
                o = PutDigits(o, u[i], 2);
            }
            *o++ = '.';
            o = PutInt(o, ReadI32(u + 8), 6);
            break;
        default: return LiteralValue(type, u, out);
    }
    *o = '\0';
    return static_cast<int>(o - out);
}
