// Date, time and timestamp values for tests, built through the engine's
// byte-layout setters.
#pragma once

#include <cstdint>

#include "engine/dates.h"

namespace dozur_test {

DBDATE Date(int y, int m, int d);
DBTIME Time(int h, int m, int s);
// A timestamp with every byte set (the pad byte zero).
DBDATI Dati(int y, int mo, int d, int h, int mi, int s, int32_t us);

}  // namespace dozur_test
