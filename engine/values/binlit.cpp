// Binary literal text: decoding the escape form of a BINARY value.
#include "engine/values/binlit.h"

#include <cstring>

namespace {

constexpr unsigned char kRun = 0xA7;  // brackets a run of hex digit pairs

// Value of an upper-case hexadecimal digit, -1 for anything else.
int HexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Value of the digit pair at p, -1 when either byte is no digit (the NUL included).
int HexPair(const unsigned char* p) {
    int hi = HexDigit(p[0]);
    if (hi < 0) return -1;
    int lo = HexDigit(p[1]);
    if (lo < 0) return -1;
    return hi * 16 + lo;
}

}  // namespace

int BINARY_FromString(const char* text, char* bytes, void* length, int32_t max_bytes) {
    // The length is an int16: no value can be longer than it can say.
    if (max_bytes > INT16_MAX) max_bytes = INT16_MAX;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    int32_t n = 0;
    auto put = [&](int b) {
        if (n >= max_bytes) return false;
        bytes[n++] = static_cast<char>(b);
        return true;
    };
    while (*p != '\0') {
        if (*p == '$') {
            if (p[1] == '$') {
                if (!put('$')) return 0;
                p += 2;
                continue;
            }
            int v = HexPair(p + 1);  // stops at a NUL, so never reads past the text
            if (v < 0 || !put(v)) return 0;
            p += 3;
        } else if (*p == kRun) {
            if (p[1] == kRun) {
                if (!put(kRun)) return 0;
                p += 2;
                continue;
            }
            p++;
            do {
                int v = HexPair(p);  // a NUL, the closing byte or any non-digit fails
                if (v < 0 || !put(v)) return 0;
                p += 2;
            } while (*p != kRun);
            p++;
        } else {
            if (!put(*p)) return 0;
            p++;
        }
    }
    int16_t len = static_cast<int16_t>(n);
    memcpy(length, &len, sizeof len);
    return 1;
}
