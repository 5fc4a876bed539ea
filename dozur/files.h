// DOZUR's file helpers (dbio_) and the database name of a program's command
// line. A path may be written with '/' or '\' as separator; the helpers turn
// every '\' into '/', the separator of this platform, before using it, and
// report a file that cannot be opened with a "(dbio)" message. Files are
// opened only when they are regular files (a symbolic link, fifo, socket,
// device or directory at the path is refused with its reason), and never
// onto the program's descriptors 0, 1 and 2.
#pragma once

#include <cstdio>

// A copy of path with every '\' replaced by '/' (runtime strdup; free with
// free). NULL when memory runs out.
char* dbio_path(const char* path);
int dbio_exists(const char* path);             // 1: an existing regular file
int dbio_remove(const char* path);             // 1: the file was removed
int dbio_dir_is_empty(const char* path);       // 1: no entry but "." and "..", or not listable
FILE* dbio_open_input(const char* path);       // "rb"; NULL after a message
FILE* dbio_open_output(const char* path);      // "wb"; NULL after a message
FILE* dbio_open_append(const char* path);      // "ab"; NULL after a message
int dbio_write(FILE* file, const char* text);  // 1 unless the write fails (0 for a NULL file or text)
int dbio_close(FILE* file);                    // 1 on success (0 for a NULL file)
// Makes the file hold exactly text; 0 when it cannot be opened or when
// writing or closing it fails (a full disk, an I/O error).
int dbio_write_file(const char* path, const char* text);
// Appends text to the file; 0 on the same failures.
int dbio_append_file(const char* path, const char* text);
// The file's whole content as a NUL-terminated text (it ends at the file's
// first NUL byte); NULL when it cannot be opened or read, or holds more than
// INT32_MAX - 1 bytes (one allocation holds the text and its NUL), after a
// message. Free with free or myfree.
char* dbio_read_file(const char* path);

// Capacity of the name buffer of ARGV_GetDB_Name (19 characters and a NUL).
inline constexpr int ARGV_DBNAME_SIZE = 20;
// Sets name from the command line: "-" in name beforehand gives the empty
// name, anything else "kelsys"; every argument after the program name that
// begins with "-db" sets the rest of it (the last one wins). A rest longer
// than 19 characters ends the program with status 1.
void ARGV_GetDB_Name(char** argv, int argc, char* name);
