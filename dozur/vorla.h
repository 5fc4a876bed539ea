// The Vorla compressor: DOZUR's own lossless coding of byte strings into the
// "z01lumbra" stream (magic, Comp_Min, a grade table of the byte values by
// frequency, then 32-bit words of literal, run, match and end codes over
// blocks of 1,048,576 bytes), and its decoder, which hands the bytes out in
// portions of the caller's choice. Both sides keep process-wide state, so
// one compression and one decompression exist at a time.
#pragma once

#include <cstdint>

// Size of one coder block; matches never reach into an earlier block.
inline constexpr int VORLA_BLOCKSIZE = 1048576;
// Stream header: 9 bytes magic, int32 Comp_Min, 256 bytes grade table.
inline constexpr int VORLA_MAGICLEN = 9;
inline constexpr int VORLA_HEADERSIZE = 269;
inline constexpr char VORLA_MAGIC[] = "z01lumbra";

// Starts a new compression: mode 0 takes the first match candidate, any
// other mode the longest; Comp_Min 5..256 and Comp_Cache 5..4096 (others are
// replaced with a warning). 1, or 0 when a work buffer cannot be allocated.
int Compress_Init(int mode, int comp_min, int comp_cache);
// Adds input; codes every block that becomes full. 1, or 0 when a work
// buffer is missing (no Compress_Init) or an earlier output growth failed.
int Compress_AddData(const void* bytes, int count);
// Codes the last block, ends the stream and hands the output (allocated
// with the runtime's malloc; the caller frees it with free) to the caller.
// 1, or 0 (and *out null) when the output could not be grown on the way.
int Compress_Finish(unsigned char** out, int* length);
// Internal steps, exposed for the tests of the coder.
// Codes the block gathered so far (the grade table goes out before the first).
void Compress_Block(void);
// Orders the 256 byte values in order (a permutation) by ascending count;
// equal counts keep their order.
void Compress_SortCounts(const int32_t* counts, unsigned char* order);
// Frees the coder's work buffers (not the output); a later Compress_AddData fails.
void Compress_FreeBuffers(void);
// Appends bytes to the output; a failed growth prints "(write_data) Out of
// memory!" and marks the stream lost, so Compress_Finish fails.
void write_data(const void* bytes, int count);
// First size and growth step of the output buffer (-1 keeps a setting at
// its default of 10,000 and 100,000 bytes).
void Compress_SetOutputSizes(int first, int growth);

// Takes a copy of a compressed stream. 1, or 0 when it is not a Vorla
// stream (reported) or ends inside or right behind its grade table.
int Uncompress_Init(const void* bytes, int size);
// Up to n decoded bytes into buf: n while data lasts, fewer (possibly 0) at
// the end of the stream, -1 for damaged data.
int Uncompress_Read(void* buf, int n);
// Decodes the next block; its length, 0 after the end, -1 when damaged.
int Uncompress_Block(void);
// Frees the decoder's copy of the input and its block buffer.
void Uncompress_Free(void);
