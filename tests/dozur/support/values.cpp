/*
 * Fills engine date and time values through setters and returns them by value.
 */
#include "dozur/support/values.h"

#include <cstring>

namespace dozur_test {

DBDATE Date(int y, int m, int d) {
    DBDATE v;
    DBDATE_Set(&v, y, m, d);
    return v;
}

DBTIME Time(int h, int m, int s) {
    DBTIME v;
    DBTIME_Set(&v, h, m, s);
    return v;
}

DBDATI Dati(int y, int mo, int d, int h, int mi, int s, int32_t us) {
    DBDATI v;
    // Clears first, so bytes that no setter writes are zero.
    std::memset(&v, 0, sizeof v);
    DBDATE_Set(DBDATI_Date(&v), y, mo, d);
    DBTIME_Set(DBDATI_Time(&v), h, mi, s);
    DBDATI_SetMicro(&v, us);
    return v;
}

}  // namespace dozur_test
