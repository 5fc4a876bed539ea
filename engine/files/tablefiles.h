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

#include "engine/catalog/catalog.h"

inline constexpr int32_t TABLE_LOAD_BLOCK_IDS = IDXSORT_FILL_IDS;  // ids per index block filled from a file
inline constexpr int32_t TABLE_IDX_NAMESIZE = 4;                   // name bytes of an index file section
inline constexpr int32_t TABLE_IDX_MAXNAMESIZE = 100;              // a larger name-size field is damage

int DIR_Exists(const char* path);   // 1: a directory
int FILE_Exists(const char* path);  // 1: a regular file
// Whether the database's directory is there, its path in dir (size bytes):
// 1 it is a directory; 0 it does not exist (or its path cannot be built:
// then no file of it can exist either); -1 it cannot be examined, or is
// something else than a directory (a symbolic link to one, too: it is not
// followed), after the message "(TARVEL)
// Database-directory '%s' could not be read!" and the reason (errno set).
// Only "does not exist" is absence: any other failure must never make the
// database's files count as missing. With report_absent, a directory that
// does not exist is reported the same way (the caller needs it).
int DB_DirState(const DATABASE* db, char* dir, size_t size, bool report_absent = false);

struct SAVEPLAN;  // engine/files/savestep.h

// Writes a loaded static table's files (others: 1, nothing written) as
// temporaries for a save step (savestep.h) and adds their renames to the
// plan. The rows written are the committed image at DB-Timestamp: an open
// transaction's inserts are left out, the rows it deleted kept, the rows it
// updated written with their old values. While the table has such
// uncommitted changes no index file is written and the old one goes (the
// next load rebuilds the indexes). A plan whose image is the timestamp of
// the database's open transaction writes the rows that transaction sees
// instead, its own changes included. A table written with every change it
// holds is added to the plan's whole tables. 0 after a message;
// temporaries this call did not add to the plan are already removed.
int TABLE_WriteTemps(DATABASE* db, TABLE* table, SAVEPLAN* plan);
// Saves one table's files as a step of their own (the redo log stays).
// A failure leaves the old files and gives 0 after a message.
int TABLE_SaveData(DATABASE* db, TABLE* table);
// Reads a static table's files into its empty store (others: 1); see
// tableload.cpp. A data file that does not exist (ENOENT, nothing else)
// gives an empty table; one that exists but cannot be examined, opened or
// read, is no regular file (a link, fifo, socket, device or directory is
// never opened for its contents), or whose row size differs, gives 0 after
// a message with the reason,
// the store left empty; so does a database directory that is missing or
// cannot be examined. A damaged data file (cut inside a row, a value that
// breaks its attribute) loads its sound rows after a
// warning naming what is wrong, once a copy of it is kept beside it as
// "<table>.dat.damaged" (0, the store empty, when no copy can be made),
// mode 0600 at most (never wider than the file's). An index file that is
// missing, does not fit or is out of key order makes the attribute indexes
// be rebuilt from the rows; one that cannot be read or is no regular file
// gives 0 after a message. The caller marks the table loaded.
int TABLE_LoadData(DATABASE* db, TABLE* table);
// Saves every loaded static table of the database as one step (the redo log
// stays); 0 when its directory is missing or the step failed.
int DB_SaveTables(DATABASE* db);
// Saves every database this process owns (dblock.h) in slot order, each
// database's tables together with the deletion of its redo log as one step.
// A failure does not stop the rest; the result is 0 when any database failed.
int DB_SaveAll(void);
