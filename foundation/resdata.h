// RESDATA: the result table. A header of columns (name, type code, size) and
// rows of cells whose bytes live in a pool of large blocks owned by the table,
// plus a row order, a cut-short flag and a running memory estimate.
#pragma once

#include <cstdint>

constexpr int RESDATA_MAXBLOCKS = 1000;
constexpr int32_t RESDATA_FIRSTBLOCK = 50000;
constexpr int32_t RESDATA_BLOCKSIZE = 200000;
// The two type codes whose binary form differs from "the caller's bytes".
constexpr char RESDATA_TYPE_CHARACTER = '0';
constexpr char RESDATA_TYPE_BINARY = static_cast<char>(0xA6);

struct RESDATA {
    int32_t no_storage;  // 1 after Preset: owns nothing, Free does nothing
    int32_t binary_filled;
    int32_t named_header;
    char** names;       // per column; into the pool, or NULL
    char*** rows;       // per row slot: column-count cell pointers (NULL cell = NULL value)
    char*** text;       // display-text cache per row, or NULL
    char* types;        // type code per column
    int32_t* sizes;     // byte size per column
    int32_t row_count;  // complete rows
    int32_t col_count;
    int32_t* row_order;  // output position i -> row index
    int32_t col_capacity;
    int32_t row_capacity;
    int32_t cur_col;  // column the next appended cell fills
    int32_t truncated;
    char* blocks[RESDATA_MAXBLOCKS];
    int32_t block_sizes[RESDATA_MAXBLOCKS];
    int32_t cur_block;
    int32_t offset;       // bytes used in the current block
    int32_t block_count;  // 1 after Init, -1 after Free
    int32_t estimate;     // estimated bytes held
    int32_t text_rows;    // rows the text cache was made for

    // The arrays of cell pointers of the rows and of the text cache, carved
    // from chunks of pointers owned by the table (kept by Reset, reused in
    // turn). They stay outside the block pool and its estimate, which charge
    // a row's array as they always did.
    char*** ptr_chunks;       // chunk i holds ptr_chunk_sizes[i] pointers
    int32_t* ptr_chunk_sizes;
    int32_t ptr_chunk_count;
    int32_t ptr_chunk_cap;
    int32_t ptr_cur;   // chunk being carved
    int32_t ptr_used;  // pointers of it handed out
};

void RESDATA_Preset(RESDATA* t);
void RESDATA_Init(RESDATA* t);
void RESDATA_Reset(RESDATA* t);
// Makes the table what RESDATA_Free and RESDATA_Init would make it (no
// columns, no rows, the estimate and the slot and block sizes of a fresh
// table), keeping the first block and the first slots for reuse instead of
// giving them back and taking them anew. Any table: one in use, a freed or
// a preset one.
void RESDATA_Renew(RESDATA* t);
void RESDATA_Free(RESDATA* t);
void RESDATA_Header_Data(RESDATA* t, const char* name, char type, int32_t size);
void RESDATA_Fill(RESDATA* t, const char* text);
void RESDATA_Fill_Binary(RESDATA* t, const void* value, int32_t len);
void RESDATA_Fill_Null(RESDATA* t);
void RESDATA_XY_Fill(RESDATA* t, int32_t row, int32_t col, const char* text);
void RESDATA_XY_Fill_Binary(RESDATA* t, int32_t row, int32_t col, const void* value, int32_t len);
void RESDATA_XY_SetText(RESDATA* t, int32_t row, int32_t col, const char* text);
void RESDATA_DelRow(RESDATA* t, int32_t row);
// Removes, in one pass, every complete row whose flag in drop (one per row)
// is set; the other rows keep their order. The same as RESDATA_DelRow of
// each of them, from the last.
void RESDATA_DelRows(RESDATA* t, const unsigned char* drop);
void RESDATA_NewBlock(RESDATA* t, int32_t n);
