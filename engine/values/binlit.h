// Binary literal text: the escape form in which SQL text writes a value for a
// BINARY(n) attribute ('$$', '$XY', and runs of hex pairs between 0xA7 bytes).
#pragma once

#include <cstdint>

// Decodes the NUL-terminated text into bytes (room for max_bytes) and stores
// the int16 length (little-endian, through memcpy) at length. Returns 1, or 0
// when the text is not valid or decodes to more than max_bytes; no message.
int BINARY_FromString(const char* text, char* bytes, void* length, int32_t max_bytes);
