// Whether a database's loaded copy may be kept across a time this process
// did not hold the database's lock (dblock.h). It may only when the files
// are exactly those the process left: the identities (device, inode, size,
// modification and status change times) of the definition file, of the
// database directory and of every entry in it are noted just before the
// lock is given up, and compared when it is taken again. Every save and
// every change of a definition writes a new file and renames it into
// place, a commit appends to redo.log, and a save cut short leaves a commit
// file or temporaries, so anything another process did with the database
// in between shows. The lock is given up only once the file system's clock
// has passed every noted time by the granularity the times show (whole
// seconds on some file systems), so no later file can carry a noted
// identity again; a noted time ahead of the clock is not waited for: no
// note is kept, the lock goes at once and the next open reads the database
// afresh. A child made by fork() has no notes: it never held its parent's
// databases.
#pragma once

#include "engine/catalog/catalog.h"

// Notes the files of the database as they stand, which its loaded copy
// matches; called while the lock is still held, right before it is given
// up. Without a note (the files could not all be examined, or the clock
// does not move on) the copy is dropped at the next open.
void DBCOPY_Remember(const DATABASE* db);
// 1 when a note of the database is kept and its files are exactly those
// the note names. The note goes either way: the caller holds the lock now.
int DBCOPY_Unchanged(const DATABASE* db);
