// Display texts by the formatting rules, literally (see literal_text.h).
#include "client/support/literal_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tarvel_test {

// Builds display text directly from a raw cell, picking the layout by the type character. Numbers
// are copied out with memcpy, so the cell needs no alignment, and floats go on to
// LiteralFloatText.
std::string LiteralFloatText(double v) {
    const double x = std::fabs(v);
    int decimals = 14;
    if (x >= 1) {
        decimals = 13;
        // Each further digit before the point costs one decimal, down to 1: 250 passes the limits
        // 10 and 100, leaving 13 - 2 = 11.
        for (double limit = 10; x >= limit && decimals > 1; limit *= 10) decimals--;
    }
    char buf[512];
    snprintf(buf, sizeof buf, "%.*lf", decimals, v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    // At least one decimal was printed, so stripping zeros stops at the separator and 250 keeps
    // its own zero. The comma covers locales that use it.
    if (!s.empty() && (s.back() == '.' || s.back() == ',')) s.pop_back();
    return s.empty() ? "0" : s;
}

std::string LiteralValueText(char type, const void* cell) {
    const unsigned char* u = static_cast<const unsigned char*>(cell);
    char buf[512];
    int16_t i16;
    int32_t i32;
    memcpy(&i16, u, 2);
    switch (type) {
        case '0': return reinterpret_cast<const char*>(u);
        case static_cast<char>(0xA6): {
            std::string out;
            const unsigned char* b = u + 2;
            // A negative length counts as empty.
            const int n = i16 < 0 ? 0 : i16;
            for (int i = 0; i < n;) {
                if (b[i] >= 32 && b[i] <= 126) {
                    if (b[i] == '$') out += '$';
                    out += static_cast<char>(b[i++]);
                    continue;
                }
                int end = i;
                while (end < n && (b[end] < 32 || b[end] > 126)) end++;
                std::string hex;
                for (int k = i; k < end; k++) {
                    snprintf(buf, sizeof buf, "%02X", b[k]);
                    hex += buf;
                }
                // One unprintable byte becomes $ and two hex digits, a longer run stands between
                // A7 bytes. A literal $ is doubled above to stay distinct: A, $, 01 gives A$$$01.
                out += end - i == 1 ? "$" + hex : "\xA7" + hex + "\xA7";
                i = end;
            }
            return out;
        }
        case '1': snprintf(buf, sizeof buf, "%d", i16); break;
        case '2':
            memcpy(&i32, u, 4);
            snprintf(buf, sizeof buf, "%d", i32);
            break;
        case '3': {
            double d;
            memcpy(&d, u, 8);
            return LiteralFloatText(d);
        }
        case '4': snprintf(buf, sizeof buf, "%04d-%02d-%02d", i16, u[2], u[3]); break;
        case '5': snprintf(buf, sizeof buf, "%02d:%02d:%02d", u[0], u[1], u[2]); break;
        case '6':
            memcpy(&i32, u + 8, 4);
            snprintf(buf, sizeof buf, "%04d-%02d-%02d-%02d.%02d.%02d.%06d", i16, u[2], u[3], u[4], u[5], u[6],
                     i32);
            break;
        default: return "<datatype unknown>";
    }
    return buf;
}

}  // namespace tarvel_test
