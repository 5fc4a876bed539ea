// DATE, TIME and TIMESTAMP values: their fixed byte layouts (as rows, data
// files, STD requests and result tables carry them), the conversion of their
// SQL text forms into values, and the calendar validity rules.
//
// The values are plain byte arrays: a row holds them unaligned, so every
// field is read and written through memcpy as little-endian, never through a
// host struct layout. The accessors below take `const void*` so that a
// pointer straight into a row works as well as a DBDATE variable.
#pragma once

#include <cstdint>

inline constexpr int DBDATE_SIZE = 4;   // int16 year, uint8 month, uint8 day
inline constexpr int DBTIME_SIZE = 3;   // uint8 hour, uint8 minute, uint8 second
inline constexpr int DBDATI_SIZE = 12;  // DBDATE, DBTIME, pad byte, int32 microseconds

// Where the parts of a timestamp start.
inline constexpr int DBDATI_TIME_OFFSET = 4;
inline constexpr int DBDATI_PAD_OFFSET = 7;
inline constexpr int DBDATI_MICRO_OFFSET = 8;

// The three values as variables: their bytes, byte-aligned.
struct DBDATE {
    unsigned char b[DBDATE_SIZE];
};
struct DBTIME {  // see DBDATE
    unsigned char b[DBTIME_SIZE];
};
struct DBDATI {  // see DBDATE
    unsigned char b[DBDATI_SIZE];
};
static_assert(sizeof(DBDATE) == 4 && alignof(DBDATE) == 1);
static_assert(sizeof(DBTIME) == 3 && alignof(DBTIME) == 1);
static_assert(sizeof(DBDATI) == 12 && alignof(DBDATI) == 1);

// ---- field access (p points at the first byte of the value) -------------
// Readers give the stored field as it is (no validity check); setters store
// each number cut to its field's width.

// The year (int16, little-endian at bytes 0..1).
inline int16_t DBDATE_Year(const void* p) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
}
inline unsigned DBDATE_Month(const void* p) { return static_cast<const unsigned char*>(p)[2]; }  // byte 2
inline unsigned DBDATE_Day(const void* p) { return static_cast<const unsigned char*>(p)[3]; }    // byte 3
// Stores the three fields (year cut to 16 bits, month and day to 8).
inline void DBDATE_Set(void* p, int year, int month, int day) {
    unsigned char* b = static_cast<unsigned char*>(p);
    const uint16_t y = static_cast<uint16_t>(year);
    b[0] = static_cast<unsigned char>(y & 0xFF);
    b[1] = static_cast<unsigned char>(y >> 8);
    b[2] = static_cast<unsigned char>(month);
    b[3] = static_cast<unsigned char>(day);
}

inline unsigned DBTIME_Hour(const void* p) { return static_cast<const unsigned char*>(p)[0]; }    // byte 0
inline unsigned DBTIME_Minute(const void* p) { return static_cast<const unsigned char*>(p)[1]; }  // byte 1
inline unsigned DBTIME_Second(const void* p) { return static_cast<const unsigned char*>(p)[2]; }  // byte 2
// Stores the three fields, each cut to 8 bits.
inline void DBTIME_Set(void* p, int hour, int minute, int second) {
    unsigned char* b = static_cast<unsigned char*>(p);
    b[0] = static_cast<unsigned char>(hour);
    b[1] = static_cast<unsigned char>(minute);
    b[2] = static_cast<unsigned char>(second);
}

// The date and time parts of a timestamp are values of their own types:
// these give pointers into the timestamp for the DBDATE_ and DBTIME_ accessors.
inline const unsigned char* DBDATI_Date(const void* p) { return static_cast<const unsigned char*>(p); }
inline unsigned char* DBDATI_Date(void* p) { return static_cast<unsigned char*>(p); }  // writable form
// The time part (bytes 4..6).
inline const unsigned char* DBDATI_Time(const void* p) {
    return static_cast<const unsigned char*>(p) + DBDATI_TIME_OFFSET;
}
inline unsigned char* DBDATI_Time(void* p) {
    return static_cast<unsigned char*>(p) + DBDATI_TIME_OFFSET;
}  // writable form
// The microseconds field (int32); not checked against 0..999999.
inline int32_t DBDATI_Micro(const void* p) {
    const unsigned char* b = static_cast<const unsigned char*>(p) + DBDATI_MICRO_OFFSET;
    const uint32_t v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                       (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return static_cast<int32_t>(v);
}
inline void DBDATI_SetMicro(void* p, int32_t micro) {  // see DBDATI_Micro
    unsigned char* b = static_cast<unsigned char*>(p) + DBDATI_MICRO_OFFSET;
    const uint32_t v = static_cast<uint32_t>(micro);
    b[0] = static_cast<unsigned char>(v & 0xFF);
    b[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
    b[2] = static_cast<unsigned char>((v >> 16) & 0xFF);
    b[3] = static_cast<unsigned char>(v >> 24);
}

// ---- calendar ------------------------------------------------------------

// 1 when the date's year is divisible by 4; warns once about years outside
// 1970..2036, where the four-year rule is all this calendar knows.
int DATE_LeapYear(const DBDATE* date);
// Sets the engine's February (the month lengths Check_Date uses) to 29 or
// 28 days for the year.
void Set_FebDays(int year);
// 1 when year is 1800..2800, month 1..12 and day within the month, else 0.
int Check_Date(const DBDATE* date);

// ---- text forms ------------------------------------------------------------
// "YYYY-MM-DD", "HH:MM:SS" and "YYYY-MM-DD-HH.MM.SS.UUUUUU". Each returns 1
// for a valid text and 0 after printing its message; on 0 the output may
// hold the fields parsed so far (callers must not use it). Each field is a
// number of at most its width (a sign counts), the text exactly 10, 8 or 26
// characters; the date must pass Check_Date and the time fields their ranges.

int StrgToDate(DBDATE* date, const char* text);  // "YYYY-MM-DD"
int StrgToTime(DBTIME* time, const char* text);  // "HH:MM:SS"
// "YYYY-MM-DD-HH.MM.SS.UUUUUU"; the pad byte is set to 0.
int StrgToDati(DBDATI* dati, const char* text);
