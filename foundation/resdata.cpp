// RESDATA: result tables whose cell bytes live in a pool of large blocks and
// whose rows' cell-pointer arrays are carved from chunks of their own, so
// that filling a row allocates nothing once the table holds enough memory.
#include "foundation/resdata.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/growth.h"
#include "foundation/mem.h"
#include "foundation/msg.h"
#include "foundation/resdata_internal.h"

namespace {

constexpr int32_t kColFirst = 20;
constexpr int32_t kColStep = 200;
constexpr int32_t kRowFirst = 50;
constexpr int32_t kRowStep = 5000;
// The estimate charges the slots as the 32-bit layout held them.
constexpr int32_t kInitEstimate = 200500;
constexpr int32_t kRowStepEstimate = 40000;
constexpr int32_t kColStepEstimate = 1800;
constexpr int32_t kCellPtrEstimate = 4;

void AddEstimate(RESDATA* t, int64_t d) {
    int64_t e = static_cast<int64_t>(t->estimate) + d;
    if (e > INT32_MAX) e = INT32_MAX;
    if (e < INT32_MIN) e = INT32_MIN;
    t->estimate = static_cast<int32_t>(e);
}

int32_t Slots(int32_t capacity) { return capacity < 0 ? 0 : capacity; }

// A preset table that takes memory owns it from then on, so that
// RESDATA_Free gives it back.
void TakeStorage(RESDATA* t) { t->no_storage = 0; }

// Gives the column arrays room for capacity columns. The slots counted
// (col_capacity, which the estimate charges, and with it the row at which
// a result is cut) grow by fixed steps; the arrays themselves grow by half
// (foundation/growth.h), as the row arrays do, so that a select list of
// many items is not copied over and over.
void SetColCapacity(RESDATA* t, int32_t capacity) {
    TakeStorage(t);
    t->col_capacity = capacity;
    if (capacity <= t->col_alloc) return;
    const int64_t alloc = MEM_GrowSize(t->col_alloc, capacity, INT32_MAX);
    size_t n = static_cast<size_t>(alloc);
    t->names = static_cast<char**>(MEM_Realloc(t->names, sizeof(char*) * n));
    t->types = static_cast<char*>(MEM_Realloc(t->types, n));
    t->sizes = static_cast<int32_t*>(MEM_Realloc(t->sizes, sizeof(int32_t) * n));
    t->ref_index = static_cast<int32_t*>(MEM_Realloc(t->ref_index, sizeof(int32_t) * n));
    t->ref_offset = static_cast<int32_t*>(MEM_Realloc(t->ref_offset, sizeof(int32_t) * n));
    t->col_alloc = static_cast<int32_t>(alloc);
}

// Sets the row slots counted (row_capacity, which the estimate charges);
// they grow by fixed steps. The row arrays are made as rows come
// (SetRowAlloc), so that a table of a thousand rows does not take room for
// five thousand.
void SetRowCapacity(RESDATA* t, int32_t capacity) {
    TakeStorage(t);
    t->row_capacity = capacity;
}

// Gives the row arrays room for `alloc` rows; the slots added hold no row.
void SetRowAlloc(RESDATA* t, int64_t alloc) {
    TakeStorage(t);
    if (alloc > INT32_MAX) alloc = INT32_MAX;
    const int32_t old = t->row_alloc;
    size_t n = static_cast<size_t>(alloc);
    t->rows = static_cast<char***>(MEM_Realloc(t->rows, sizeof(char**) * n));
    t->row_order = static_cast<int32_t*>(MEM_Realloc(t->row_order, sizeof(int32_t) * n));
    t->row_alloc = static_cast<int32_t>(alloc);
    for (int32_t i = old; i < t->row_alloc; i++) t->rows[i] = nullptr;
}

// No columns and no rows; the next value goes to the start of the first block.
void ClearFill(RESDATA* t) {
    t->binary_filled = 0;
    t->named_header = 0;
    t->cur_col = 0;
    t->row_count = 0;
    t->col_count = 0;
    t->cur_block = 0;
    t->offset = 0;
    t->truncated = 0;
}

// Rows whose cell-pointer arrays exist: the complete ones and a row begun.
int32_t RowsHeld(const RESDATA* t) { return t->row_count + (t->cur_col > 0 ? 1 : 0); }

constexpr int32_t kPtrChunkFirst = 64;        // pointers in the first chunk
constexpr int32_t kPtrChunkMax = 128 * 1024;  // chunks double up to this many

// An array of n pointers for a row of cells or of texts, from the chunk being
// carved, the next kept one that fits, or a new chunk.
char** TakePointers(RESDATA* t, int32_t n) {
    if (t->ptr_chunk_count > 0 && t->ptr_used + n <= t->ptr_chunk_sizes[t->ptr_cur]) {
        char** p = t->ptr_chunks[t->ptr_cur] + t->ptr_used;
        t->ptr_used += n;
        return p;
    }
    TakeStorage(t);
    int32_t next = t->ptr_chunk_count == 0 ? 0 : t->ptr_cur + 1;
    while (next < t->ptr_chunk_count && t->ptr_chunk_sizes[next] < n) next++;
    if (next >= t->ptr_chunk_count) {
        if (t->ptr_chunk_count == t->ptr_chunk_cap) {
            const int32_t cap = static_cast<int32_t>(
                MEM_GrowSize(t->ptr_chunk_cap, std::max(t->ptr_chunk_count + 1, 8), INT32_MAX));
            t->ptr_chunks =
                static_cast<char***>(MEM_Realloc(t->ptr_chunks, sizeof(char**) * static_cast<size_t>(cap)));
            t->ptr_chunk_sizes = static_cast<int32_t*>(
                MEM_Realloc(t->ptr_chunk_sizes, sizeof(int32_t) * static_cast<size_t>(cap)));
            t->ptr_chunk_cap = cap;
        }
        int32_t size =
            t->ptr_chunk_count == 0 ? kPtrChunkFirst : t->ptr_chunk_sizes[t->ptr_chunk_count - 1] * 2;
        if (size > kPtrChunkMax) size = kPtrChunkMax;
        if (size < n) size = n;
        next = t->ptr_chunk_count++;
        t->ptr_chunks[next] = static_cast<char**>(MEM_Malloc(sizeof(char*) * static_cast<size_t>(size)));
        t->ptr_chunk_sizes[next] = size;
    }
    t->ptr_cur = next;
    t->ptr_used = n;
    return t->ptr_chunks[next];
}

// No pointer chunks.
void ClearPointers(RESDATA* t) {
    t->ptr_chunks = nullptr;
    t->ptr_chunk_sizes = nullptr;
    t->ptr_chunk_count = 0;
    t->ptr_chunk_cap = 0;
    t->ptr_cur = 0;
    t->ptr_used = 0;
}

void FreePointers(RESDATA* t) {
    for (int32_t i = 0; i < t->ptr_chunk_count; i++) MEM_Free(t->ptr_chunks[i]);
    MEM_Free(t->ptr_chunks);
    MEM_Free(t->ptr_chunk_sizes);
    ClearPointers(t);
}

// Drops every row and the text cache; their pointer arrays are carved afresh
// from the kept chunks. A table that referred to records holds cells again.
void FreeRows(RESDATA* t) {
    t->ref_count = 0;
    if (t->rows != nullptr) {
        int32_t n = RowsHeld(t);
        for (int32_t i = 0; i < n; i++) t->rows[i] = nullptr;
    }
    if (t->text != nullptr) {
        MEM_Free(t->text);
        t->text = nullptr;
    }
    t->text_rows = 0;
    t->ptr_cur = 0;
    t->ptr_used = 0;
}

// Moves the fill position to the next block when n bytes do not fit in the
// current one before its last byte.
void place(RESDATA* t, int32_t n) {
    if (t->block_count <= 0 || static_cast<int64_t>(t->offset) + n >= t->block_sizes[t->cur_block])
        RESDATA_NewBlock(t, n);
}

// Reserves n bytes in the pool and returns where they go; a block's memory
// is taken when the first bytes are written into it.
char* Reserve(RESDATA* t, int32_t n) {
    place(t, n);
    char*& block = t->blocks[t->cur_block];
    if (block == nullptr)
        block = static_cast<char*>(MEM_Malloc(static_cast<size_t>(t->block_sizes[t->cur_block])));
    return block + t->offset;
}

// Stores n bytes of src, placed as `fit` bytes would be, and returns the
// cell: the copy in the pool, or with `refer` src itself, the pool only
// counting the bytes as if they were copied.
char* Store(RESDATA* t, int32_t fit, const void* src, int32_t n, bool refer = false) {
    if (refer) {
        place(t, fit);
        t->offset += n;
        return static_cast<char*>(const_cast<void*>(src));
    }
    char* p = Reserve(t, fit);
    memcpy(p, src, static_cast<size_t>(n));
    t->offset += n;
    return p;
}

char* StoreText(RESDATA* t, const char* s) {
    size_t n = strlen(s) + 1;
    if (n > INT32_MAX) n = INT32_MAX;  // never in practice: request texts are far shorter
    int32_t len = static_cast<int32_t>(n);
    char* p = Store(t, len, s, len);
    p[len - 1] = '\0';
    return p;
}

// Starts a new row when the row being filled is empty.
void BeginRow(RESDATA* t) {
    if (t->cur_col != 0) return;
    if (t->row_count >= t->row_capacity) {
        SetRowCapacity(t, Slots(t->row_capacity) + kRowStep);
        AddEstimate(t, kRowStepEstimate);
    }
    // The arrays grow by half as they fill: a large result is not copied over and over.
    if (t->row_count >= t->row_alloc)
        SetRowAlloc(t, MEM_GrowSize(t->row_alloc, std::max(int64_t{t->row_count} + 1, int64_t{kRowFirst}),
                                    INT32_MAX));
    t->rows[t->row_count] = TakePointers(t, t->ref_count > 0 ? t->ref_count : t->col_count);
    AddEstimate(t, static_cast<int64_t>(t->col_count) * kCellPtrEstimate);
}

void EndCell(RESDATA* t, char* cell) {
    t->rows[t->row_count][t->cur_col] = cell;
    if (++t->cur_col == t->col_count) {
        t->row_count++;
        t->cur_col = 0;
    }
}

// Ends the program with the message when (row, col) is no cell of a
// complete row that holds its cells.
void RequireCell(const RESDATA* t, int32_t row, int32_t col, const char* message) {
    if (row < 0 || row >= t->row_count || col < 0 || col >= t->col_count || t->ref_count > 0) {
        MSG_Print("%s", message);
        MSG_Exit(1);
    }
}

enum class Binary { kStored, kTooLong, kRefused };

// Stores a value in the binary form of its column's type (or, with
// `refer`, keeps the caller's bytes as they are); *cell gets where.
Binary StoreBinary(RESDATA* t, char type, const void* value, int32_t len, char** cell, bool refer) {
    const char* v = static_cast<const char*>(value);
    if (type == RESDATA_TYPE_CHARACTER) {
        const void* nul = len > 0 ? memchr(v, '\0', static_cast<size_t>(len)) : nullptr;
        if (nul == nullptr) return Binary::kTooLong;
        int32_t n = static_cast<int32_t>(static_cast<const char*>(nul) - v) + 1;
        *cell = Store(t, len, v, n, refer);
        return Binary::kStored;
    }
    if (type == RESDATA_TYPE_BINARY) {
        // The inner length must lie within what the caller handed us. The
        // fit is decided on the caller's length, as for CHARACTER, so that a
        // wide column starts new blocks (and grows the estimate) by its
        // size, not by how short its values happen to be.
        if (len < 2) return Binary::kRefused;
        int16_t inner;
        memcpy(&inner, v, sizeof inner);
        if (inner < 0 || inner > len - 2) return Binary::kRefused;
        *cell = Store(t, len, v, inner + 2, refer);
        return Binary::kStored;
    }
    if (len < 0) return Binary::kRefused;
    *cell = Store(t, len, v, len, refer);
    return Binary::kStored;
}

// First bytes of a value without its NUL, as a bounded C string.
void Preview(char* out, size_t outsize, const void* value, int32_t len) {
    size_t n = len > 0 ? static_cast<size_t>(len) : 0;
    if (n > outsize - 1) n = outsize - 1;
    memcpy(out, value, n);
    out[n] = '\0';
}

// StoreBinary with its failures reported: a value too long ends the
// process; a refused one is reported and its cell stays NULL, so the row
// keeps its shape. Gives the cell.
char* StoreReported(RESDATA* t, char type, const void* value, int32_t len, bool refer) {
    char* cell = nullptr;
    switch (StoreBinary(t, type, value, len, &cell, refer)) {
        case Binary::kStored: break;
        case Binary::kTooLong: {
            char first[MSG_BUFSIZE - 64];
            Preview(first, sizeof first, value, len);
            MSG_Print("(RESDATA_Fill_Binary) String too long ('%s[...]')\n", first);
            MSG_Exit(1);
        }
        case Binary::kRefused: MSG_Print("(RESDATA_Fill_Binary) Inkonsistent binary definition\n"); break;
    }
    return cell;
}

// Zeroes every field but the block arrays, which are only ever read below
// block_count: a table is made for every request and every reply, and the
// arrays are most of its size.
void ZeroFields(RESDATA* t) {
    static_assert(offsetof(RESDATA, blocks) < offsetof(RESDATA, block_sizes) &&
                      offsetof(RESDATA, block_sizes) < offsetof(RESDATA, cur_block) &&
                      sizeof(RESDATA) - (offsetof(RESDATA, ptr_used) + sizeof(int32_t)) < alignof(RESDATA),
                  "ZeroFields knows every field after the block arrays");
    memset(t, 0, offsetof(RESDATA, blocks));
    t->cur_block = 0;
    t->offset = 0;
    t->block_count = 0;
    t->estimate = 0;
    t->text_rows = 0;
    ClearPointers(t);
}

}  // namespace

void RESDATA_Preset(RESDATA* t) {
    ZeroFields(t);
    t->no_storage = 1;
}

void RESDATA_Init(RESDATA* t) {
    ZeroFields(t);
    SetColCapacity(t, kColFirst);
    SetRowCapacity(t, kRowFirst);
    SetRowAlloc(t, kRowFirst);
    t->blocks[0] = static_cast<char*>(MEM_Malloc(RESDATA_FIRSTBLOCK));
    t->block_sizes[0] = RESDATA_FIRSTBLOCK;
    t->block_count = 1;
    t->estimate = kInitEstimate;
}

void RESDATA_Renew(RESDATA* t) { RESDATA_Recycle(t, 0); }

int64_t RESDATA_Recycle(RESDATA* t, int64_t keep) {
    if (t->no_storage || t->block_count < 1 || t->block_sizes[0] != RESDATA_FIRSTBLOCK) {
        RESDATA_Free(t);
        RESDATA_Init(t);
        return 0;
    }
    FreeRows(t);
    // What a fresh table holds stays. What a larger result made is kept
    // while it fits in `keep` (the row slots first, then the pointer chunks
    // in the order they are carved), the rest given back.
    int64_t kept = 0;
    const int64_t row_bytes =
        static_cast<int64_t>(t->row_alloc - kRowFirst) * (sizeof(char**) + sizeof(int32_t));
    if (row_bytes <= keep) {
        kept = row_bytes;
        // The slots beyond the first stay allocated for the next result,
        // counted nowhere.
        t->row_capacity = kRowFirst;
    } else {
        t->row_capacity = kRowFirst;
        SetRowAlloc(t, kRowFirst);
    }
    int32_t chunks = t->ptr_chunk_count > 1 ? 1 : t->ptr_chunk_count;
    while (chunks < t->ptr_chunk_count) {
        const int64_t bytes = static_cast<int64_t>(t->ptr_chunk_sizes[chunks]) * sizeof(char*);
        if (kept + bytes > keep) break;
        kept += bytes;
        chunks++;
    }
    for (int32_t i = chunks; i < t->ptr_chunk_count; i++) MEM_Free(t->ptr_chunks[i]);
    t->ptr_chunk_count = chunks;
    for (int32_t i = 1; i < t->block_count; i++) {
        MEM_Free(t->blocks[i]);
        t->blocks[i] = nullptr;
        t->block_sizes[i] = 0;
    }
    t->block_count = 1;
    if (t->col_alloc != kColFirst) {
        t->col_alloc = 0;  // back to the first slots, given back
        SetColCapacity(t, kColFirst);
    }
    t->col_capacity = kColFirst;
    ClearFill(t);
    t->no_storage = 0;
    t->estimate = kInitEstimate;
    return kept;
}

void RESDATA_Reset(RESDATA* t) {
    FreeRows(t);
    ClearFill(t);
    t->no_storage = 0;
    int64_t e =
        static_cast<int64_t>(Slots(t->col_capacity)) * 5 + static_cast<int64_t>(Slots(t->row_capacity)) * 8;
    for (int32_t i = 0; i < t->block_count; i++) e += t->block_sizes[i];
    t->estimate = 0;
    AddEstimate(t, e);
}

void RESDATA_Free(RESDATA* t) {
    if (t->no_storage) return;
    FreeRows(t);
    FreePointers(t);
    MEM_Free(t->rows);
    MEM_Free(t->row_order);
    MEM_Free(t->names);
    MEM_Free(t->types);
    MEM_Free(t->sizes);
    MEM_Free(t->ref_index);
    MEM_Free(t->ref_offset);
    for (int32_t i = 0; i < t->block_count; i++) {
        MEM_Free(t->blocks[i]);
        t->blocks[i] = nullptr;
        t->block_sizes[i] = 0;
    }
    t->rows = nullptr;
    t->row_order = nullptr;
    t->names = nullptr;
    t->types = nullptr;
    t->sizes = nullptr;
    t->ref_index = nullptr;
    t->ref_offset = nullptr;
    ClearFill(t);
    t->estimate = 0;
    t->block_count = -1;
    t->col_capacity = -1;
    t->row_capacity = -1;
    t->row_alloc = 0;
    t->col_alloc = 0;
}

void RESDATA_NewBlock(RESDATA* t, int32_t n) {
    t->cur_block++;
    t->offset = 0;
    // After a reset the kept blocks are reused in turn; one too small for
    // this value is passed over rather than written past.
    while (t->cur_block < t->block_count && t->block_sizes[t->cur_block] < n) t->cur_block++;
    if (t->cur_block < t->block_count) return;
    if (t->block_count >= RESDATA_MAXBLOCKS) {
        MSG_Print("(RESDATA) Out of memory (max = %d)\n", RESDATA_MAXBLOCKS);
        MSG_Exit(1);
    }
    TakeStorage(t);
    int32_t b = t->block_count < 0 ? 0 : t->block_count;
    int32_t size = n > RESDATA_BLOCKSIZE ? n : RESDATA_BLOCKSIZE;
    // Its memory is taken when the first bytes are written into it: a block
    // that only counts referred cells never takes any.
    t->blocks[b] = nullptr;
    t->block_sizes[b] = size;
    t->block_count = b + 1;
    t->cur_block = b;
    AddEstimate(t, size);
}

void RESDATA_Header_Data(RESDATA* t, const char* name, char type, int32_t size) {
    if (t->row_count > 0 || t->cur_col > 0) {
        // Rows already hold one cell pointer per column; a new column now
        // would make every later read run past them.
        MSG_Print("(RESDATA_Header_Data) Inkonsistent header definition\n");
        return;
    }
    if (t->col_count >= t->col_capacity) {
        SetColCapacity(t, Slots(t->col_capacity) + kColStep);
        AddEstimate(t, kColStepEstimate);
    }
    if (name != nullptr) {
        if (!t->named_header && t->col_count > 0)
            MSG_Print("(RESDATA_Header_Data) Inkonsistent header definition\n");
        t->named_header = 1;
        t->names[t->col_count] = StoreText(t, name);
    } else {
        if (!t->named_header) MSG_Print("(RESDATA_Header_Data) Inkonsistent header definition\n");
        t->names[t->col_count] = nullptr;
    }
    t->types[t->col_count] = type;
    t->sizes[t->col_count] = size;
    t->col_count++;
}

void RESDATA_Fill(RESDATA* t, const char* text) {
    if (t->binary_filled) MSG_Print("(RESDATA_Fill) Inkonsistent binary definition\n");
    if (t->col_count <= 0) return;  // no header: nowhere to put a cell
    BeginRow(t);
    EndCell(t, text != nullptr ? StoreText(t, text) : nullptr);
}

void RESDATA_Fill_Binary(RESDATA* t, const void* value, int32_t len) {
    if (!t->binary_filled && (t->cur_col > 0 || t->row_count > 0))
        MSG_Print("(RESDATA_Fill_Binary) Inkonsistent binary definition\n");
    t->binary_filled = 1;
    if (t->col_count <= 0) return;
    BeginRow(t);
    EndCell(t, StoreReported(t, t->types[t->cur_col], value, len, false));
}

void RESDATA_Refer(RESDATA* t, int32_t count) {
    if (t->row_count > 0 || t->cur_col > 0 || t->col_count <= 0 || count <= 0) {
        MSG_Print("(RESDATA_Refer) Inkonsistent binary definition\n");
        return;
    }
    for (int32_t c = 0; c < t->col_count; c++) {
        t->ref_index[c] = 0;
        t->ref_offset[c] = 0;
    }
    t->ref_count = count;
}

void RESDATA_ReferColumn(RESDATA* t, int32_t col, int32_t record, int32_t offset) {
    if (t->ref_count <= 0 || t->row_count > 0 || col < 0 || col >= t->col_count || record < 0 ||
        record >= t->ref_count || offset < 0) {
        MSG_Print("(RESDATA_Refer) Inkonsistent binary definition\n");
        return;
    }
    t->ref_index[col] = record;
    t->ref_offset[col] = offset;
}

void RESDATA_Fill_Records(RESDATA* t, const char* const* records) {
    if (t->ref_count <= 0) {
        MSG_Print("(RESDATA_Fill_Records) Inkonsistent binary definition\n");
        return;
    }
    if (!t->binary_filled && t->row_count > 0)
        MSG_Print("(RESDATA_Fill_Binary) Inkonsistent binary definition\n");
    t->binary_filled = 1;
    BeginRow(t);
    for (int32_t c = 0; c < t->col_count; c++) {
        // Each value is counted as its copy would be; the cell is the record.
        StoreReported(t, t->types[c], records[t->ref_index[c]] + t->ref_offset[c], t->sizes[c], true);
    }
    memcpy(t->rows[t->row_count], records, sizeof(char*) * static_cast<size_t>(t->ref_count));
    t->row_count++;
}

void RESDATA_Fill_Null(RESDATA* t) {
    if (t->col_count <= 0) return;
    BeginRow(t);
    EndCell(t, nullptr);
}

void RESDATA_XY_Fill(RESDATA* t, int32_t row, int32_t col, const char* text) {
    RequireCell(t, row, col, "(RESDATA_XY_Fill) Invalid Row/Column\n");
    if (t->binary_filled) MSG_Print("(RESDATA_XY_Fill) Inkonsistent binary definition\n");
    t->rows[row][col] = text != nullptr ? StoreText(t, text) : nullptr;
}

void RESDATA_XY_Fill_Binary(RESDATA* t, int32_t row, int32_t col, const void* value, int32_t len) {
    RequireCell(t, row, col, "(RESDATA_XY_Fill_Binary) Invalid Row/Column\n");
    if (!t->binary_filled && (row > 0 || col > 0))
        MSG_Print("(RESDATA_XY_Fill_Binary) Inkonsistent binary definition\n");
    char* cell = nullptr;
    switch (StoreBinary(t, t->types[col], value, len, &cell, false)) {
        case Binary::kStored: t->rows[row][col] = cell; break;
        case Binary::kTooLong: MSG_Print("(RESDATA_XY_Fill_Binary) String too long\n"); MSG_Exit(1);
        case Binary::kRefused: MSG_Print("(RESDATA_XY_Fill_Binary) Inkonsistent binary definition\n"); break;
    }
}

void RESDATA_XY_SetText(RESDATA* t, int32_t row, int32_t col, const char* text) {
    if (t->text == nullptr && row >= 0 && row < t->row_count) {
        TakeStorage(t);
        t->text_rows = t->row_count;
        t->text = static_cast<char***>(MEM_Malloc(sizeof(char**) * static_cast<size_t>(t->text_rows)));
        for (int32_t i = 0; i < t->text_rows; i++) {
            t->text[i] = TakePointers(t, t->col_count);
            for (int32_t c = 0; c < t->col_count; c++) t->text[i][c] = nullptr;
        }
    }
    // The cache covers the rows present when it was made; anything else has
    // no cache entry to write.
    if (row < 0 || row >= t->text_rows || col < 0 || col >= t->col_count) {
        MSG_Print("(RESDATA_XY_SetText) Invalid Row/Column\n");
        return;
    }
    t->text[row][col] = text != nullptr ? StoreText(t, text) : nullptr;
}

void RESDATA_DelRow(RESDATA* t, int32_t row) {
    if (row < 0 || row >= t->row_count) {
        MSG_Print("(RESDATA) Invalid row-parameter in RESDATA_DelRow\n");
        return;
    }
    // The row's pointer array stays in its chunk until the table is reset.
    AddEstimate(t, -static_cast<int64_t>(t->col_count) * kCellPtrEstimate);
    int32_t held = RowsHeld(t);
    memmove(t->rows + row, t->rows + row + 1, sizeof(char**) * static_cast<size_t>(held - row - 1));
    t->rows[held - 1] = nullptr;
    t->row_count--;
}

void RESDATA_DelRows(RESDATA* t, const unsigned char* drop) {
    const int32_t held = RowsHeld(t);
    int32_t kept = 0;
    for (int32_t i = 0; i < t->row_count; i++) {
        if (drop[i]) {
            // As in RESDATA_DelRow, the pointer array stays in its chunk.
            AddEstimate(t, -static_cast<int64_t>(t->col_count) * kCellPtrEstimate);
        } else {
            t->rows[kept++] = t->rows[i];
        }
    }
    // A row being filled moves down behind the kept ones.
    int32_t moved = kept;
    for (int32_t i = t->row_count; i < held; i++) t->rows[moved++] = t->rows[i];
    for (int32_t i = moved; i < held; i++) t->rows[i] = nullptr;
    t->row_count = kept;
}

int64_t RESDATA_HeldBytes(const RESDATA* t) {
    if (t->no_storage) return 0;
    int64_t n = static_cast<int64_t>(t->col_alloc) * (sizeof(char*) + 1 + 3 * sizeof(int32_t)) +
                static_cast<int64_t>(t->row_alloc) * (sizeof(char**) + sizeof(int32_t));
    for (int32_t i = 0; i < t->block_count; i++)
        if (t->blocks[i] != nullptr) n += t->block_sizes[i];
    for (int32_t i = 0; i < t->ptr_chunk_count; i++)
        n += static_cast<int64_t>(t->ptr_chunk_sizes[i]) * sizeof(char*);
    n += static_cast<int64_t>(t->ptr_chunk_cap) * (sizeof(char**) + sizeof(int32_t));
    if (t->text != nullptr) n += static_cast<int64_t>(t->text_rows) * sizeof(char**);
    return n;
}
