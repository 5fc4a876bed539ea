// The database definition file "<data root>/<db>.def": one line of text
// without a line end listing each table with its flags, attributes,
// ordinary and unique indexes. Written after every change of the catalogue,
// read at start-up to rebuild the catalogue.
#pragma once

#include "engine/catalog/catalog.h"

inline constexpr int DEF_FIRST_BUFFER = 50000;  // the reader's buffer at first; grows by half
inline constexpr int DEF_MAX_CHARLEN = 32766;   // longest CHARACTER(n)
inline constexpr int DEF_MAX_BINLEN = 32765;    // longest BINARY(n)

// Creates the data root when missing, and syncs the directory that holds
// it, so that a crash cannot take back a new data root with all that is
// saved in it. 1 when it is a directory, else 0 after a message.
int DEF_MakeDataRoot(void);
// Creates the data root and the database directory when missing. 1 when
// both are directories, else 0 after a message.
int DEF_MakeDirs(const DATABASE* db);
// What DEF_Write leaves out of the catalogue it writes: a table about to be
// dropped, and an index of index_table about to be dropped (null: nothing).
// A change that takes parts out writes the file first and changes the
// catalogue only once the file is in place, so a refusal changes nothing.
struct DEFOMIT {
    const TABLE* table = nullptr;
    const TABLE* index_table = nullptr;
    const char* index = nullptr;
};
// Creates the data root and the database directory when missing, then
// replaces the definition file (written whole to a temporary first, so a
// failure leaves the old file as it was; the replacement is the commit
// point of a definition change). 1, or 0 after a message.
int DEF_Write(DATABASE* db, const DEFOMIT& omit = DEFOMIT{});
// For a database this process is about to create, its lock just taken:
// whether its definition file may be written. 1 when there is none (or its
// path cannot be built, which DEF_Write reports), and nothing that a drop
// cut short left in the database's directory remains (DB_DeleteLeftovers);
// 0 when there is one: another process made the database since this one
// read the data root, and its files are not written over; -1 when it
// cannot be examined, after the message "(TARVEL) Database-file '%s' could
// not be created!" and the reason, or when such leftovers stay, after
// DB_DeleteLeftovers's message (errno set).
int DEF_CheckNew(const char* dbname);
// Reads every "<name>.def" of the data root in ascending name order and adds
// its database; one that is gone by the time it is read (another process
// dropped it) is passed over. 1 (also when the data root does not exist), or 0 at the
// first file that cannot be read (its errno in *read_error, when given) or
// that DEF_Parse refuses (*read_error 0), and 0 after a message with the
// reason (*read_error 0) when the data root cannot be examined or listed.
int DEF_LoadAll(int* read_error = nullptr);
// Reads the database's record afresh from its definition file, which
// another process may have changed since it was read: the tables are freed
// and made again, none of them loaded. 1 done; 0 the file is gone (the
// record untouched); -1 it cannot be read or is not a definition, after a
// message, the record left without tables.
int DEF_Reload(DATABASE* db);
// Adds the database described by the text (which it changes: delimiters
// become NULs). 1, or 0 after a message with nothing added.
int DEF_Parse(const char* dbname, char* text, int length);

// The token from pos up to the delimiter, which becomes a NUL; gives the
// position after it, or -1 when the delimiter does not occur before length.
int DEF_GetToken(int pos, char* text, int length, char** token, char delimiter);
// As DEF_GetToken, but exactly one character must stand before the delimiter.
int DEF_GetChar(int pos, char* text, int length, char* ch, char delimiter);
