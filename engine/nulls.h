// The null markers. A row has no NULL flag: a value that INSERT does not
// receive is stored as a marker of its attribute's type, and the client
// shows a marker as the value it is. DOZUR's record fields use the same
// markers (a 4-byte FLOAT field holds DB_NULL_FLOAT as a float), except
// for TIME (below). Stored rows, data files and programs rely on these
// exact values; they are deliberate, not tidy-up material.
#pragma once

#include <cstdint>

// SMALLINT, INTEGER and FLOAT.
inline constexpr int16_t DB_NULL_SMALLINT = -32768;
inline constexpr int32_t DB_NULL_INTEGER = -2147483647;  // 0x80000001
inline constexpr double DB_NULL_FLOAT = -1e20;

// DATE 1800-01-01, and the date of a null TIMESTAMP (whose time and
// microseconds are 0). A null TIME is 00:00:00, a null CHARACTER the empty
// text and a null BINARY the length 0: all three are the field's zero bytes.
inline constexpr int DB_NULL_YEAR = 1800;
inline constexpr int DB_NULL_MONTH = 1;
inline constexpr int DB_NULL_DAY = 1;

// DOZUR's null TIME is 00:00:01, not the engine's 00:00:00: in DOZUR's
// records and its settable clock 00:00:00 is an ordinary time (midnight),
// so its null had to be a time that programs do not otherwise hold. A null
// TIME field of a DOZUR record therefore reaches a table as 00:00:01, and a
// null TIME of a row reads into a record as the time 00:00:00. The two differ
// on purpose; merging them would change what stored rows and records mean.
inline constexpr int DOZUR_NULL_TIME_HOUR = 0;
inline constexpr int DOZUR_NULL_TIME_MINUTE = 0;
inline constexpr int DOZUR_NULL_TIME_SECOND = 1;
