// Table definition strings ("TBL,SIZE|NAME,TYP,SIZE,IDX|...": table id,
// record size, and per attribute its name, DOZUR type id, byte size and
// offset) and the table dump file: blocks of raw record images, each headed
// by its record count ("%05d,"), the writer's definition string and a NUL.
// Loading matches attributes by name, so records that gained, lost, moved
// or resized attributes between writer and reader still load.
#pragma once

#include <cstdio>

struct DBHANDLE;  // dozur/handle.h

// Select starts the selection of the table's records; fetch copies the next
// record into the buffer (0 after the last); init sets up a fresh record;
// insert stores a record in the database. Non-zero means success.
typedef int (*TABLE_SELECTFUNC)(void* buffer, DBHANDLE* handle);
typedef int (*TABLE_FETCHFUNC)(void* buffer, DBHANDLE* handle);   // see TABLE_SELECTFUNC
typedef void (*TABLE_INITFUNC)(void* record);                     // see TABLE_SELECTFUNC
typedef int (*TABLE_INSERTFUNC)(void* record, DBHANDLE* handle);  // see TABLE_SELECTFUNC

// Limits of a block: its record count field has five digits, and its
// header (count, ',', definition, NUL) is read into a buffer of this size.
inline constexpr int TABLE_FILE_MAXRECORDS = 99999;
inline constexpr int TABLE_FILE_HEADERSIZE = 10000;
inline constexpr int TABLE_FILE_MAXATTRIBS = 500;

// Appends one block at the file's position: selects, fetches every record
// into `record` (definition's SIZE bytes each) inside dbbegin/dbend, then
// writes the whole block at once. 1 when it was written; 0 after a message
// (a malformed or too long definition, one whose attribute lies outside its
// record size, a failed select, more than 99,999 records, a failed write),
// and then nothing was written. A failed
// dbbegin or dbend ends the program (DOZUR_Error).
int TABLE_File_Save(DBHANDLE* handle, FILE* file, const char* definition, void* record,
                    TABLE_SELECTFUNC select, TABLE_FETCHFUNC fetch);
// Loads the next block of the definition's table (passing over blocks of
// other tables, each with a message); insert may be null. Each file record
// is matched into one program record by attribute name (case-blind) with
// warnings for what differs; the program record is zeroed and init'ed
// before each, so an attribute the file lacks (or cannot convert) keeps its
// default, whatever the insert callback did to the record before. Inserts
// run inside dbbegin/dbend. 1 when loaded (or empty); 0 after a message for a damaged
// block, a malformed definition or a failed insert (records inserted before
// stay). A failed dbbegin or dbend ends the program.
int TABLE_File_Load(DBHANDLE* handle, FILE* file, const char* definition, TABLE_INITFUNC init,
                    TABLE_INSERTFUNC insert);
// Passes over the next block of the definition's table (and the blocks of
// other tables before it, each with a message). 1, or 0 after a message.
int TABLE_File_Skip(FILE* file, const char* definition);

// Type id of attribute n; *size gets its size less one when above 0 (the
// character capacity of a text). No attribute n: -1 and *size -1.
int Get_TABLE_Attrib_Type(const char* definition, int n, int* size);
// Copies attribute n's size in bytes from value into the record; 1, or 0
// when there is no attribute n, or after a message when it is malformed or
// does not lie inside the definition's record size and inside the record
// (whose first word, every record's size, is believed when it lies in
// 1..10,000).
int Set_TABLE_Attrib_Value(const char* definition, int n, void* record, const void* value);
// Address of attribute n's value in the record; null when there is none, or
// when Set_TABLE_Attrib_Value would refuse it (the message then names
// Set_TABLE_Attrib_Value).
void* Get_TABLE_Attrib_Ptr(const char* definition, int n, void* record);
