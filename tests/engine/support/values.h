// Value bytes as rows and STD requests hold them, for building test requests
// and comparing stored fields: integers and doubles little-endian, dates and
// times through the engine's own setters.
#pragma once

#include <cstdint>
#include <string>

#include "engine/dates.h"

namespace tarvel_test {

inline std::string I16(int16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }
inline std::string I32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
inline std::string F64(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

inline std::string Date(int y, int m, int d) {
    char b[4];
    DBDATE_Set(b, y, m, d);
    return std::string(b, 4);
}

inline std::string Time(int h, int m, int s) {
    char b[3];
    DBTIME_Set(b, h, m, s);
    return std::string(b, 3);
}

inline std::string Dati(int y, int mo, int d, int h, int mi, int s, int32_t micro) {
    char b[12] = {};
    DBDATE_Set(b, y, mo, d);
    DBTIME_Set(b + 4, h, mi, s);
    DBDATI_SetMicro(b, micro);
    return std::string(b, 12);
}

}  // namespace tarvel_test
