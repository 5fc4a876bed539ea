// Reading of "%d<sep>%d<sep>..." texts for the time and timestamp readers,
// without the undefined behaviour of sscanf on numbers beyond int: a number
// saturates at +-1,000,000,000, far outside every valid field (so no number
// wraps into a valid one).
#pragma once

namespace dozur_scan {

// Reads up to n decimal numbers separated by the characters of seps (n - 1 of
// them), each number after optional white space and an optional sign, as
// "%d" does. Returns how many numbers were read; *end (when given) points
// after the last character taken.
inline int ScanInts(const char* text, int n, const char* seps, int* out, const char** end = nullptr) {
    const char* p = text;
    for (int i = 0; i < n; ++i) {
        if (i > 0) {
            if (*p != seps[i - 1]) return i;
            ++p;
        }
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
        bool neg = false;
        if (*p == '+' || *p == '-') {
            neg = (*p == '-');
            ++p;
        }
        if (*p < '0' || *p > '9') return i;
        long long v = 0;
        while (*p >= '0' && *p <= '9') {
            if (v < 1000000000LL) v = v * 10 + (*p - '0');
            ++p;
        }
        if (v > 1000000000LL) v = 1000000000LL;
        out[i] = static_cast<int>(neg ? -v : v);
        if (end != nullptr) *end = p;
    }
    return n;
}

// Whether the characters after the last number read may be passed over. The
// time and timestamp readers take the numbers they need and leave the rest
// of the text unread ("1:2:3abc" is 01:02:03), but not a rest that would make
// the stored value another than the text's: one holding a further number (a
// fraction "12:0:0.5", a fourth field "1:2:3:45", a zone offset "1:2:3+01")
// or beginning with a 12-hour marker ("1:2:3 pm" is 13:02:03).
inline bool RestIsIgnorable(const char* rest) {
    for (const char* p = rest; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9') return false;
    }
    const char* p = rest;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    if (*p != 'a' && *p != 'A' && *p != 'p' && *p != 'P') return true;
    ++p;
    if (*p == '.') ++p;
    return *p != 'm' && *p != 'M';
}

}  // namespace dozur_scan
