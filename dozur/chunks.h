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
// Allocators for append_buffer's heap buffer (NULL: malloc and realloc).
typedef void* (*COMPR_ALLOCFUNC)(int32_t size);
typedef void* (*COMPR_REALLOCFUNC)(void* block, int32_t size);  // see COMPR_ALLOCFUNC

// A chunked value being written or read; the caller owns the struct and
// starts it with COMPR_Init. Only one object at a time may emit "#50"
// pieces: the compressed stream being emitted is process-wide, and so are
// the buffer sizes COMPR_Init sets.
struct COMPR {
    int len;              // bytes held in data
    int pos;              // reading or emitting position; -1 once compressed for "#50" pieces
    int cap;              // allocated size of data
    int piece_size;       // data size of one BINARY value, tag included (at most 4,000)
    unsigned char* data;  // from mymalloc/myrealloc
    int16_t mode;         // 1: "#01" pieces, 2: "#50" pieces
    COMPR_INITFUNC init_func;
};

// Largest piece size, tag included.
inline constexpr int COMPR_MAXPIECE = 4000;
// Smallest piece size that can emit: room for the tag and two payload bytes.
inline constexpr int COMPR_MINPIECE = 5;
// Work buffer of get_struct and the largest stored record it takes.
inline constexpr int COMPR_WORKSIZE = 2000001;
inline constexpr int COMPR_MAXSTRUCT = 2000000;

// Starts an empty object in "#01" mode without defaults. -1 for any of the
// four buffer sizes gives its default (buffer 10,000 / 100,000, Vorla output
// 10,000 / 100,000); a negative piece size means none yet (set it before
// emitting). A piece size above 4,000 ends the program. Earlier contents are
// forgotten, not freed.
void COMPR_Init(COMPR* c, int piece_size, int first_size, int growth, int out_first, int out_growth);
// Sets the piece size; an odd one is lowered by 1. One still above
// COMPR_MAXPIECE ends the program ("Data-size %d too long").
void COMPR_SetPieceSize(COMPR* c, int size);
// Sets (NULL: clears) the function that fills defaults for get_struct.
void COMPR_SetInitFunc(COMPR* c, COMPR_INITFUNC fn);
// Emits "#01" pieces from now on.
void COMPR_Use01(COMPR* c);
// Emits "#50" pieces from now on; reading expands a "#50" buffer on Reset.
void COMPR_Use50(COMPR* c);
// Gives the buffer back and leaves the object empty (length and position
// 0; piece size, mode and init function kept), so it may be filled again.
// Safe twice.
void COMPR_Free(COMPR* c);

// ---- writing ----
// Grows the buffer: the first one takes the piece size (when set) or the
// first size, each later step the growth. Past 2^31 - 1 bytes it ends the
// program ("Out of memory!").
void add_memory(COMPR* c);
// Appends v as 4 bytes.
void add_int(COMPR* c, int32_t v);
// Appends size bytes of the record; a size of 0 or less ends the program.
void add_struct(COMPR* c, const void* record, int32_t size);
// Appends a STRUCT (its size bytes) or an ARRAY (told by the -2 in its
// first int32: marker, count, table id, then each element); 1.
int add_item(COMPR* c, const void* item);
// Writes the next piece into value (int16 length L, then L bytes; the
// value must hold piece_size + 2 bytes). 1, or 0 when nothing is left. A
// piece size below COMPR_MINPIECE ends the program.
int COMPR_GetBin(COMPR* c, void* value);
// The next piece in new memory (2 + L bytes, free with myfree); null when
// nothing is left.
void* COMPR_GetBinCopy(COMPR* c);

// ---- reading ----
// Appends one stored piece (int16 length L, then L bytes): a "#01" piece
// decoded, a "#50" piece as it is. L 0 is passed over; another tag or a
// damaged code ends the program.
void COMPR_AddBin(COMPR* c, const void* value);
// Starts reading from the first byte; in "#50" mode a buffer of "#50" pieces
// is expanded first (damaged data ends the program).
void COMPR_Reset(COMPR* c);
// The next 4 bytes as an int32; running out of data ends the program.
int32_t get_int(COMPR* c);
// The next STRUCT laid over the defaults, in work (COMPR_WORKSIZE bytes):
// with an init function its defaults, then the stored bytes, keeping the
// current size word; without one the stored bytes followed by 100 zero
// bytes. Returns work. A size that cannot be read ends the program.
void* get_struct(COMPR* c, void* work);
// Reads the next item into item: an ARRAY (ARRAY_Init, then its elements;
// earlier elements are forgotten, not freed) or a STRUCT (cut to the
// caller's size when that is smaller and there are no defaults). Returns 1;
// malformed data ends the program as get_struct does.
int get_item(COMPR* c, void* item);
// Pass over one STRUCT, or one item (an ARRAY with its elements); they only
// report malformed data. pos never passes len: a skip past the end ends at
// len after "(get_struct) Out of data!"; a stored size of 0 or less leaves
// pos where it is.
void skip_struct(COMPR* c);
void skip_item(COMPR* c);  // see skip_struct
// The third int32 of the item at the position (an ARRAY's or a STRUCT's
// table id) cut to int16, without moving; 0 when fewer than 12 bytes are left.
int16_t peek_tableid(const COMPR* c);

// Appends length bytes at offset: inside the fixed buffer while they fit
// and no heap buffer exists, from the first overflow on in a heap buffer
// (first heap size, then growing by growth). Null functions mean the
// runtime's malloc/realloc. Returns the new length. A negative offset or
// length, or a result past 2^31 - 1 bytes, ends the program; so does a
// failed allocation.
int append_buffer(int offset, const void* data, int length, char* fixed, int fixed_size, char** heap,
                  int* heap_size, int first_heap_size, int growth, COMPR_ALLOCFUNC alloc_fn,
                  COMPR_REALLOCFUNC realloc_fn);
