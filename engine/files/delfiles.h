// Deleting a database's files (its definition file and directory tree) and a
// dropped static table's data and index files. Deletion never leaves the
// data root and never follows a symbolic link: a link is removed, its
// target stays.
#pragma once

#include "engine/catalog/catalog.h"

// Deletes "<db>.def", syncs the data root, then deletes the database
// directory with everything in it; nothing when the data root or the
// definition file is missing. 1 when the definition file is gone (or was
// not there): the database is dropped on disk, whatever of its directory
// could not be removed (each such failure said); 0 after a message with the
// reason when the definition file stays (it or the data root cannot be
// examined, it is not a file, or it cannot be removed): then nothing was
// deleted.
int DB_DeleteFiles(const DATABASE* db);
// Before a database of this name is created (no definition file there, its
// lock held): removes what a DROP DATABASE cut short left of its directory,
// so that the new database never replays that one's log, finishes its save
// or finds its files. 1 when no such directory remains (or the engine keeps
// no files); 0 after a message with the reason (errno set; 0 for a
// directory the engine does not trust, which it leaves alone) when one
// stays.
int DB_DeleteLeftovers(const char* dbname);
// Deletes a static table's "<table>.dat" and "<table>.idx" (each only when it
// is a regular file or a link); nothing unless the data root and "<db>.def"
// exist.
void TABLE_DeleteData(const DATABASE* db, const TABLE* table);
// Removes a file; a failure prints "(TARVEL) Error deleting file '%s'!\n"
// and the system's description of it.
void FILE_Delete(const char* path);
// DIR_Delete(path, 1).
void DIR_DeleteTree(const char* path);
// Empties and removes a directory strictly below the data root. Components
// may be separated by '/' or '\\'; nothing happens for a missing path, for
// "/" or "\\", for the data root itself, for a path outside it or holding
// "..". A symbolic link given here is removed, not its target; anything
// else than a directory stays, said with its reason.
void DIR_Delete(const char* path, int recursive);
// Removes the entries of a directory: regular files and symbolic links are
// removed, subdirectories (when recursive) emptied and removed, depth first.
// Every entry that stays is said, with its reason ("(TARVEL) Error deleting
// file|directory '%s'!" and the reason): one that cannot be examined or
// removed, a fifo, socket or device (not a kind deleted here), and a
// directory that cannot be listed ("(TARVEL) Error listing directory").
void DIR_DeleteEntries(const char* directory, int recursive);
