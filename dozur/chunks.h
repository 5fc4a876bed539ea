// Chunked binary values: records (STRUCT) and arrays of records (ARRAY)
// serialised into one growable buffer, the COMPR object, which is cut into
// BINARY values ("pieces") of at most 4,000 bytes, each tagged "#01" (a
// run-length code that decodes piece by piece) or "#50" (the pieces in
// order make up one Vorla stream of the whole buffer). Reading appends the
// stored pieces, resets the object (expanding a "#50" buffer) and reads the
// items back, older and shorter records loading over current defaults.
#pragma once

#include <cstdint>

// Fills a default record of the current record type (its size first).
typedef void (*COMPR_INITFUNC)(void* record);
typedef void* (*COMPR_ALLOCFUNC)(int32_t size);
typedef void* (*COMPR_REALLOCFUNC)(void* block, int32_t size);

struct COMPR {
    int len;         // bytes held in data
    int pos;         // reading or emitting position; -1 once compressed for "#50" pieces
    int cap;         // allocated size of data
    int piece_size;  // data size of one BINARY value, tag included (at most 4,000)
    unsigned char* data;  // from mymalloc/myrealloc
    int16_t mode;         // 1: "#01" pieces, 2: "#50" pieces
    COMPR_INITFUNC init_func;
};

inline constexpr int COMPR_MAXPIECE = 4000;
// Smallest piece size that can emit: room for the tag and two payload bytes.
inline constexpr int COMPR_MINPIECE = 5;
// Work buffer of get_struct and the largest stored record it takes.
inline constexpr int COMPR_WORKSIZE = 2000001;
inline constexpr int COMPR_MAXSTRUCT = 2000000;

// -1 for any size gives its default (buffer 10,000 / 100,000, Vorla output
// 10,000 / 100,000). A piece size above 4,000 ends the program.
void COMPR_Init(COMPR* c, int piece_size, int first_size, int growth, int out_first, int out_growth);
void COMPR_SetPieceSize(COMPR* c, int size);
void COMPR_SetInitFunc(COMPR* c, COMPR_INITFUNC fn);
void COMPR_Use01(COMPR* c);
void COMPR_Use50(COMPR* c);
void COMPR_Free(COMPR* c);

// ---- writing ----
void add_memory(COMPR* c);
void add_int(COMPR* c, int32_t v);
void add_struct(COMPR* c, const void* record, int32_t size);
// A STRUCT or an ARRAY (told by the -2 in its first int32); 1.
int add_item(COMPR* c, const void* item);
// Writes the next piece into value (int16 length L, then L bytes; the
// value must hold piece_size + 2 bytes). 1, or 0 when nothing is left.
int COMPR_GetBin(COMPR* c, void* value);
// The next piece in new memory (2 + L bytes, free with myfree); null when
// nothing is left.
void* COMPR_GetBinCopy(COMPR* c);

// ---- reading ----
// Appends one stored piece (int16 length L, then L bytes).
void COMPR_AddBin(COMPR* c, const void* value);
void COMPR_Reset(COMPR* c);
int32_t get_int(COMPR* c);
// The next STRUCT laid over the defaults, in work (COMPR_WORKSIZE bytes).
void* get_struct(COMPR* c, void* work);
int get_item(COMPR* c, void* item);
// Pass over one STRUCT, or one item (an ARRAY with its elements); they only
// report malformed data. pos never passes len: a skip past the end ends at
// len after "(get_struct) Out of data!"; a stored size of 0 or less leaves
// pos where it is.
void skip_struct(COMPR* c);
void skip_item(COMPR* c);
int16_t peek_tableid(const COMPR* c);

// Appends length bytes at offset: inside the fixed buffer while they fit
// and no heap buffer exists, from the first overflow on in a heap buffer
// (first heap size, then growing by growth). Null functions mean the
// runtime's malloc/realloc. Returns the new length.
int append_buffer(int offset, const void* data, int length, char* fixed, int fixed_size, char** heap,
                  int* heap_size, int first_heap_size, int growth, COMPR_ALLOCFUNC alloc_fn,
                  COMPR_REALLOCFUNC realloc_fn);
