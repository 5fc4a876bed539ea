// The byte writers under every DBquery_ and DBresult_ writer of the codec
// (engine/codec.h), and how the two buffers grow; the engine's SELECT
// writes its rows into the reply buffer through them in place. Not
// installed.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/codec.h"

// First capacity of a buffer (see DBBUF_Grow).
inline constexpr int32_t DBBUF_FIRST_CAPACITY = 100000;
// A buffer of more than this many bytes is given back once the request or
// reply it held is done (DBquery_reset, DBresult_reset, DBexec), so that
// one large statement does not leave its size behind.
inline constexpr int32_t DBBUF_KEEP = 1 << 20;
// Makes room for n more bytes (growth rule: first use max(n, 100000); then
// half the capacity again, or exactly used + n when that is more). Ends the process when
// memory is exhausted, or the buffer would pass 2^31 - 1 bytes.
void DBBUF_Grow(DBBUFFER* b, int32_t n);

// Appends n raw bytes; the one primitive every writer goes through.
inline void DBBUF_Add(DBBUFFER* b, const void* bytes, int32_t n) {
    if (n <= 0) return;
    if (b->capacity < 0 || static_cast<int64_t>(b->used) + n > b->capacity) DBBUF_Grow(b, n);
    memcpy(b->data + b->used, bytes, static_cast<size_t>(n));
    b->used += n;
}
// Room for n more bytes at the end of the buffer, grown by DBBUF_Grow when
// needed: the caller writes at most n bytes there and adds what it wrote to
// b->used.
inline char* DBBUF_Room(DBBUFFER* b, int32_t n) {
    if (b->capacity < 0 || static_cast<int64_t>(b->used) + n > b->capacity) DBBUF_Grow(b, n);
    return b->data + b->used;
}
// The fixed-width appenders write little-endian; none of them fails but
// through DBBUF_Grow.
inline void DBBUF_AddByte(DBBUFFER* b, char c) { DBBUF_Add(b, &c, 1); }
void DBBUF_AddInt(DBBUFFER* b, int32_t v);    // 4 bytes
void DBBUF_AddDouble(DBBUFFER* b, double v);  // 8 bytes
// Text payload, no code: int16 length counting the NUL, the text cut to
// DBTOK_MAXTEXT characters, the NUL. NULL writes "".
void DBBUF_AddString(DBBUFFER* b, const char* text);
// int16 n + bytes, no code; n below 0 counts as 0, above DBTOK_MAXDATA is cut.
void DBBUF_AddData(DBBUFFER* b, const void* bytes, int n);
void DBBUF_AddData32(DBBUFFER* b, const void* bytes, int32_t n);  // int32 n + bytes, no code; n below 0 as 0
// BINARY cell: int16 n+2, int16 n, n bytes; n from the value's own length
// word (below 0 as 0, cut to DBTOK_MAXDATA - 2).
void DBBUF_AddBinary(DBBUFFER* b, const void* value);
// The payloads of AddString, AddData and AddBinary written at p, which must
// have room for them; each returns the end of what it wrote.
char* DBBUF_PutString(char* p, const char* text);        // at most DBTOK_MAXTEXT + 3 bytes
char* DBBUF_PutData(char* p, const void* bytes, int n);  // at most n + 2 bytes
char* DBBUF_PutBinary(char* p, const void* value);       // at most the value's length + 4 bytes
// Gives the buffer's storage back when it holds more than `keep` bytes (it
// is then as before its first write); else nothing.
void DBBUF_Trim(DBBUFFER* b, int32_t keep);
