// Reading of "%d<sep>%d<sep>..." texts for the time and timestamp readers,
// without the undefined behaviour of sscanf on numbers beyond int: a number
// saturates at +-1,000,000,000, far outside every valid field.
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

}  // namespace dozur_scan
