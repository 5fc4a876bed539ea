// The platform layer's clock: local calendar time (localtime_r), a monotonic
// nanosecond counter (CLOCK_MONOTONIC), the process's processor time and
// sleeping.
#include <errno.h>
#include <time.h>

#include <ctime>

#include "foundation/platform.h"

// The reading functions keep no state between calls, so their order is free, and each answers zero
// when the system cannot supply its clock.
int PLAT_LocalTime(PlatLocalTime* out) {
    *out = PlatLocalTime{};
    const time_t now = time(nullptr);
    struct tm tmv;
    if (now == static_cast<time_t>(-1) || localtime_r(&now, &tmv) == nullptr) return 0;
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
    out->year = tmv.tm_year + 1900;
    out->month = tmv.tm_mon + 1;
    out->day = tmv.tm_mday;
    out->hour = tmv.tm_hour;
    out->minute = tmv.tm_min;
    out->second = tmv.tm_sec;
    return 1;
}

int64_t PLAT_CounterFrequency(void) {
    struct timespec ts;
    return clock_gettime(CLOCK_MONOTONIC, &ts) == 0 ? 1000000000LL : 0;
}

int64_t PLAT_Counter(void) {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

double PLAT_ProcessMillis(void) {
    const std::clock_t c = std::clock();
    if (c == static_cast<std::clock_t>(-1)) return 0.0;
    return static_cast<double>(c) * 1000.0 / CLOCKS_PER_SEC;
}

void PLAT_SleepMillis(int ms) {
    if (ms <= 0) return;
    // tv_nsec must stay below one second: 1500 ms splits into 1 s and 500000000 ns.
    struct timespec left = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted nanosleep stores the unslept time in left, so the retry sleeps only the
    // remainder; any other error ends the loop.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
