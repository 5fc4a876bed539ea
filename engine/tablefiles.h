// Table data and index files of static tables ("<table>.dat", "<table>.idx"
// in the database directory), the save of one database and of all, and the
// file-status queries all file code of the engine uses.
//
// Data file: "##", int32 row size, then the rows committed at DB-Timestamp,
// newest first. Index file: "##", int32 n (rows in the data file), then per
// indexed attribute in attribute order: '#', int32 4, the first 4 bytes of
// its name (NUL-padded), n int32 row positions in key order.
#pragma once

#include <cstdint>

#include "engine/catalog.h"

inline constexpr int32_t TABLE_LOAD_BLOCK_IDS = 1333;  // ids per index block filled from a file
inline constexpr int32_t TABLE_IDX_NAMESIZE = 4;       // name bytes of an index file section
inline constexpr int32_t TABLE_IDX_MAXNAMESIZE = 100;  // a larger name-size field is damage

int DIR_Exists(const char* path);   // 1: a directory
int FILE_Exists(const char* path);  // 1: a regular file

// Writes a loaded static table's files (others: 1, nothing written). The rows
// written are the committed image at DB-Timestamp: an open transaction's
// inserts are left out, the rows it deleted kept, the rows it updated written
// with their old values. While the table has such uncommitted changes no
// index file is written (the next load rebuilds the indexes). Each file is
// replaced whole; a failure leaves the old files and gives 0 after a message.
int TABLE_SaveData(DATABASE* db, TABLE* table);
// Reads a static table's files into its empty store (others: 1). A data file
// that does not exist gives an empty table; one that exists but cannot be
// read, or whose row size differs, gives 0 with the store left empty. An
// index file that is missing or does not fit makes the attribute indexes be
// rebuilt from the rows. The caller marks the table loaded.
int TABLE_LoadData(DATABASE* db, TABLE* table);
// Saves every table of the database in list order; 0 when its directory is
// missing or at the first table that fails.
int DB_SaveTables(DATABASE* db);
// Saves every database in slot order and deletes the redo log of each one
// that saved completely. A failure does not stop the rest; the result is 0
// when any database or table failed.
int DB_SaveAll(void);
