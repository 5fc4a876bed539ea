// RESDATA: the result table. A header of columns (name, type code, size) and
// rows of cells whose bytes live in a pool of large blocks owned by the table,
// plus a row order, a cut-short flag and a running memory estimate.
//
// Every text and value handed in is copied into the table; every pointer the
// table holds (names, cells, texts) lives until the next Reset, Renew or Free
// of the table. Misuse that would leave rows of the wrong shape is refused
// with a message through MSG_Print; the few faults that cannot be answered
// (no block left, a CHARACTER value without its NUL, a cell outside the
// table) end the program through MSG_Exit(1).
#pragma once

#include <cstdint>

// Most blocks one table holds; needing one more ends the program with
// "(RESDATA) Out of memory (max = 1000)".
constexpr int RESDATA_MAXBLOCKS = 1000;
// Bytes of the first block, which Init takes and Renew keeps.
constexpr int32_t RESDATA_FIRSTBLOCK = 50000;
// Bytes of every later block; a larger value gets a block of its own size.
constexpr int32_t RESDATA_BLOCKSIZE = 200000;
// The two type codes whose binary form differs from "the caller's bytes".
constexpr char RESDATA_TYPE_CHARACTER = '0';
constexpr char RESDATA_TYPE_BINARY = static_cast<char>(0xA6);

// One result table. The caller owns the struct itself (a local, a member)
// and must start it with Preset, Init or Renew before any other call; the
// table owns everything its pointers reach. Readers use the fields directly:
// names, types, sizes, rows, row_count, col_count, row_order, truncated.
struct RESDATA {
    int32_t no_storage;     // 1 after Preset until the table takes memory: Free does nothing
    int32_t binary_filled;  // 1 once a value came through a _Binary fill
    int32_t named_header;   // 1 once a column was given a name
    char** names;           // per column; into the pool, or NULL
    char*** rows;           // per row slot: column-count cell pointers (NULL cell = NULL value)
    char*** text;           // display-text cache per row, or NULL
    char* types;            // type code per column
    int32_t* sizes;         // byte size per column
    int32_t row_count;      // complete rows
    int32_t col_count;
    int32_t* row_order;    // output position i -> row index; room for every row, set by the caller
    int32_t col_capacity;  // -1 after Free
    int32_t row_capacity;  // -1 after Free
    int32_t cur_col;       // column the next appended cell fills
    int32_t truncated;     // set by the caller: the rows were cut at a limit
    int32_t row_alloc;     // row slots allocated (as rows come; the estimate counts row_capacity)
    int32_t col_alloc;     // column slots allocated (at least col_capacity)
    // A table that the engine fills for its own reply may hold per row
    // ref_count pointers to records instead of a cell pointer per column;
    // ref_count is 0 in every table a program sees, whose cells are
    // rows[row][col].
    int32_t* ref_index;
    int32_t* ref_offset;
    int32_t ref_count;
    char* blocks[RESDATA_MAXBLOCKS];  // valid below block_count only; NULL until first written
    int32_t block_sizes[RESDATA_MAXBLOCKS];
    int32_t cur_block;    // block the next value goes to
    int32_t offset;       // bytes used in the current block
    int32_t block_count;  // 1 after Init, -1 after Free
    int32_t estimate;     // estimated bytes held
    int32_t text_rows;    // rows the text cache was made for

    // The arrays of cell pointers of the rows and of the text cache, carved
    // from chunks of pointers owned by the table (kept by Reset, reused in
    // turn). They stay outside the block pool and its estimate, which charge
    // a row's array as they always did.
    char*** ptr_chunks;  // chunk i holds ptr_chunk_sizes[i] pointers
    int32_t* ptr_chunk_sizes;
    int32_t ptr_chunk_count;
    int32_t ptr_chunk_cap;
    int32_t ptr_cur;   // chunk being carved
    int32_t ptr_used;  // pointers of it handed out
};

// Makes an empty table that owns nothing: Free does nothing to it. Meant for
// a table that stands in for a count or waits to be made usable (Reset or
// Init). Should it be filled as it is, it owns what it takes from then
// on, and Free gives that back. Any earlier contents are forgotten, not
// freed.
void RESDATA_Preset(RESDATA* t);
// Makes an empty table with its first block and first column and row slots
// allocated. Any earlier contents are forgotten, not freed: call it on a
// fresh or freed table. Runs out of memory only through MEM_'s fatal path.
void RESDATA_Init(RESDATA* t);
// Empties the table for refilling: no columns, no rows, no text cache, but
// every block, slot array and pointer chunk is kept and reused in turn, and
// the estimate is what the kept memory costs. Every cell, name and text
// pointer handed out before dies. Works on any started table; a freed or
// preset one becomes usable again and allocates as it fills.
void RESDATA_Reset(RESDATA* t);
// Gives back everything the table owns and leaves it with no columns, no rows
// and block_count -1; Reset or Init make it usable again. Does nothing
// to a preset table. Safe to call twice.
void RESDATA_Free(RESDATA* t);
// Appends a column (name copied, or NULL for an unnamed one; type code; byte
// size of a cell). Only before the first cell: once a row is begun the call
// prints "(RESDATA_Header_Data) Inkonsistent header definition" and adds
// nothing. Mixing named and unnamed columns prints the same message but adds
// the column.
void RESDATA_Header_Data(RESDATA* t, const char* name, char type, int32_t size);
// Appends the next cell, row by row, as a copy of the text (NULL: a NULL
// cell); a row is complete when every column has a cell. Does nothing while
// the table has no columns. After a _Binary fill it warns ("Inkonsistent
// binary definition") and still stores the text.
void RESDATA_Fill(RESDATA* t, const char* text);
// Appends the next cell in the binary form of its column's type: CHARACTER
// takes the text up to its NUL, which must lie within len bytes, or the
// program ends ("String too long"); BINARY takes its int16 length and that
// many bytes, which must lie within len, else the cell stays NULL with an
// "Inkonsistent binary definition" message; any other type takes len bytes
// (a negative len is refused the same way).
// Does nothing while the table has no columns. Starting binary filling after
// text cells also prints "Inkonsistent binary definition".
void RESDATA_Fill_Binary(RESDATA* t, const void* value, int32_t len);
// Appends a NULL cell; does nothing while the table has no columns.
void RESDATA_Fill_Null(RESDATA* t);
// Replaces a cell of a complete row with a copy of the text (NULL: a NULL
// cell); the old bytes stay in the pool until Reset. A row or column outside
// the complete rows, or a referring table, ends the program
// ("(RESDATA_XY_Fill) Invalid Row/Column").
void RESDATA_XY_Fill(RESDATA* t, int32_t row, int32_t col, const char* text);
// Replaces a cell of a complete row with a value in its column's binary form,
// by the rules of RESDATA_Fill_Binary (a refused BINARY value leaves the old
// cell). A row or column outside the complete rows, or a referring table,
// ends the program.
void RESDATA_XY_Fill_Binary(RESDATA* t, int32_t row, int32_t col, const void* value, int32_t len);
// Stores a copy of a cell's display text (NULL: none) in the text cache
// (t->text), which is made on the first call for the rows complete then and
// covers only those. A cell outside them prints "(RESDATA_XY_SetText) Invalid
// Row/Column" and stores nothing.
void RESDATA_XY_SetText(RESDATA* t, int32_t row, int32_t col, const char* text);
// Removes a complete row; the later rows move up one place. The text cache
// and row_order are not adjusted, so use it before either is made. A row
// outside the complete rows prints "(RESDATA) Invalid row-parameter in
// RESDATA_DelRow" and changes nothing.
void RESDATA_DelRow(RESDATA* t, int32_t row);
// Moves the fill position to the next block that holds at least n bytes, kept
// or new (BLOCKSIZE bytes, or n when larger; its memory is taken when the
// first bytes are written into it); the rest of the current block stays
// unused. Past RESDATA_MAXBLOCKS it ends the program.
void RESDATA_NewBlock(RESDATA* t, int32_t n);
