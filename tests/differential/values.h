// Values of every attribute type for random statement streams, numbered
// 0..domain-1 and given both as SQL literal text and as the bytes of a STD
// request (the row layout). Small domains give many ties; the texts include
// trailing blanks (and, over 15 characters, share their first 15), the
// FLOATs near-equal values, BINARY values zero bytes and '$'. Used by scripts/diffrun's driver, which is
// built against earlier commits too, so it needs nothing but the type codes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/codes.h"

namespace tarvel_values {

// One attribute of a generated table.
struct Attr {
    std::string name;
    char type;
    int size;    // n of CHARACTER(n) and BINARY(n), else 0
    int domain;  // number of distinct values
};

inline const char kTypes[] = {DBTK_SMALLINT, DBTK_INTEGER, DBTK_FLOAT,     DBTK_CHARACTER,
                              DBTK_DATE,     DBTK_TIME,    DBTK_TIMESTAMP, DBTK_BINARY};

inline const char* TypeName(char t) {
    switch (t) {
        case DBTK_SMALLINT: return "SMALLINT";
        case DBTK_INTEGER: return "INTEGER";
        case DBTK_FLOAT: return "FLOAT";
        case DBTK_CHARACTER: return "CHARACTER";
        case DBTK_DATE: return "DATE";
        case DBTK_TIME: return "TIME";
        case DBTK_TIMESTAMP: return "TIMESTAMP";
        default: return "BINARY";
    }
}

inline const char kChars[] = "0aAbB z9";  // ' ' gives trailing blanks

// The type's declaration in CREATE TABLE.
inline std::string Declared(const Attr& a) {
    std::string d = TypeName(a.type);
    if (a.type == DBTK_CHARACTER || a.type == DBTK_BINARY) d += "(" + std::to_string(a.size) + ")";
    return d;
}

// The largest domain of the type (at the attribute's size): texts and BINARY
// values of up to three characters, or of 512 values of each length.
inline int WideDomain(char type, int size) {
    if (type == DBTK_CHARACTER) return 1 + (size == 1 ? 8 : size == 2 ? 2 * 64 : 512 * size);
    if (type == DBTK_BINARY) return 1 + (size == 1 ? 5 : size == 2 ? 2 * 25 : 512 * size);
    return 4000;
}

// The length of text or BINARY value k: 0 for k = 0 alone, else 1 to size.
inline int Length(const Attr& a, int k) { return k == 0 ? 0 : 1 + (k - 1) % a.size; }

// Value k (0 <= k < domain) as SQL literal text.
inline std::string Literal(const Attr& a, int k) {
    char buf[64];
    switch (a.type) {
        case DBTK_SMALLINT:
            if (k == 0) return "-32768";
            snprintf(buf, sizeof buf, "%d", k - a.domain / 2);
            return buf;
        case DBTK_INTEGER: snprintf(buf, sizeof buf, "%d", (k - a.domain / 2) * 3); return buf;
        case DBTK_FLOAT: {
            static const char* near[] = {"1.0", "1.000000000000001", "0.999999999999999", "0.0", "-2.5",
                                         "1e15"};
            if (k < 6) return near[k];
            snprintf(buf, sizeof buf, "%d.5", k);
            return buf;
        }
        case DBTK_CHARACTER: {
            std::string s = "'";
            if (a.size > 15) {
                // One of three first 15 characters (two of them the same
                // characters in another order), then k / 3 in the characters
                // above: texts that a unique index's key hash lumps together.
                static const char* const kFirst[] = {"abcdefghijklmno", "onmlkjihgfedcba", "aaaaaaaaaaaaaaa"};
                s += kFirst[k % 3];
                for (int v = k / 3; v > 0 && static_cast<int>(s.size()) <= a.size; v /= 8) s += kChars[v % 8];
                return s + "'";
            }
            const int n = Length(a, k);
            int v = (k - 1) / a.size;
            for (int i = 0; i < n; i++) {
                s += kChars[v % 8];
                v /= 8;
            }
            return s + "'";
        }
        case DBTK_DATE:
            if (k == 0) return "'1900-02-29'";
            snprintf(buf, sizeof buf, "'%04d-%02d-%02d'", 1999 + k / 336, 1 + (k / 28) % 12, 1 + k % 28);
            return buf;
        case DBTK_TIME:
            snprintf(buf, sizeof buf, "'%02d:%02d:%02d'", (k / 3600) % 24, (k / 60) % 60, k % 60);
            return buf;
        case DBTK_TIMESTAMP:
            snprintf(buf, sizeof buf, "'2001-%02d-%02d-%02d.00.%02d.%06d'", 1 + (k / 600) % 12,
                     1 + (k / 20) % 28, (k / 5) % 4, k % 5, k % 3);
            return buf;
        default: {
            std::string s = "'";
            const int n = Length(a, k);
            int v = (k - 1) / a.size;
            for (int i = 0; i < n; i++) {
                if (v % 5 == 0)
                    s += "$00";
                else if (v % 4 == 2)
                    s += "$$";
                else
                    s += "ab$c"[v % 4];
                v /= 5;
            }
            return s + "'";
        }
    }
}

inline void PutLe(std::string* out, int64_t v, int n) {
    for (int i = 0; i < n; i++) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The same value as the bytes of a STD request.
inline std::string Bytes(const Attr& a, int k) {
    const std::string lit = Literal(a, k);
    std::string out;
    switch (a.type) {
        case DBTK_SMALLINT: PutLe(&out, atoi(lit.c_str()), 2); break;
        case DBTK_INTEGER: PutLe(&out, atoi(lit.c_str()), 4); break;
        case DBTK_FLOAT: {
            const double d = strtod(lit.c_str(), nullptr);
            char b[8];
            memcpy(b, &d, 8);
            out.assign(b, 8);
            break;
        }
        case DBTK_CHARACTER: out = lit.substr(1, lit.size() - 2) + std::string(1, '\0'); break;
        case DBTK_DATE: {
            int y = 0, m = 0, d = 0;
            sscanf(lit.c_str(), "'%d-%d-%d'", &y, &m, &d);
            PutLe(&out, y, 2);
            out += {static_cast<char>(m), static_cast<char>(d)};
            break;
        }
        case DBTK_TIME: {
            int h = 0, m = 0, s = 0;
            sscanf(lit.c_str(), "'%d:%d:%d'", &h, &m, &s);
            out = {static_cast<char>(h), static_cast<char>(m), static_cast<char>(s)};
            break;
        }
        case DBTK_TIMESTAMP: {
            int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, us = 0;
            sscanf(lit.c_str(), "'%d-%d-%d-%d.%d.%d.%d'", &y, &mo, &d, &h, &mi, &s, &us);
            PutLe(&out, y, 2);
            out += {static_cast<char>(mo), static_cast<char>(d), static_cast<char>(h),
                    static_cast<char>(mi), static_cast<char>(s), '\0'};
            PutLe(&out, us, 4);
            break;
        }
        default: {
            std::string raw;
            for (size_t i = 1; i + 1 < lit.size(); i++) {
                if (lit[i] != '$') {
                    raw += lit[i];
                } else if (lit[i + 1] == '$') {
                    raw += '$';
                    i++;
                } else {
                    raw += '\0';  // "$00"
                    i += 2;
                }
            }
            PutLe(&out, static_cast<int64_t>(raw.size()), 2);
            out += raw;
            break;
        }
    }
    return out;
}

}  // namespace tarvel_values
