// Which databases this process owns. A process reads or changes a
// database's files only while it holds the database's lock: an exclusive
// kernel lock on "<data root>/<db>.lock" (never the definition file, which a
// save replaces). The kernel drops it when the process ends in any way, so a
// killed process leaves no lock to remove by hand. All connections of the
// process share the one lock; it is given up when the process no longer has
// the database open (DROP DATABASE), else when the process ends. A child made
// by fork() owns nothing: the locks it inherits are closed in it at once,
// requests on the connections it inherited are refused, and it opens a
// database of its parent's only as another process would, afresh.
//
// With an empty system name the engine reads no stored database, so there
// is nothing to own: every database counts as this process's and no lock
// file is made.
#pragma once

// Outcome of DBLOCK_Take.
enum DbLockResult {
    DBLOCK_HELD = 2,     // this process held it already
    DBLOCK_TAKEN = 1,    // taken now
    DBLOCK_BUSY = 0,     // another process holds it
    DBLOCK_FAILED = -1,  // the lock file cannot be made or locked (errno set)
};

// How long a statement that opens or creates a database waits, at most,
// for a lock another process holds (a neighbour's start-up holds a
// database only while it recovers it, as a rule for far less).
inline constexpr int DBLOCK_WAIT_MS = 1000;

// Takes the lock of the database (in the data root of SysName, which must
// exist) without waiting. DBLOCK_FAILED also when the lock file's path
// cannot be built (ENAMETOOLONG).
DbLockResult DBLOCK_Take(const char* dbname);
// DBLOCK_Take that tries again, in growing pauses, while another process
// holds the lock, for DBLOCK_WAIT_MS in all; DBLOCK_BUSY after that.
DbLockResult DBLOCK_TakeWaiting(const char* dbname);
// 1 when this process holds the database's lock.
int DBLOCK_Holds(const char* dbname);
// Gives the lock up (nothing when not held); with remove_file the lock file
// goes too (the database itself is gone).
void DBLOCK_Release(const char* dbname, int remove_file);
// Prints that the database's lock file could not be opened or locked, and
// why (err).
void DBLOCK_ReportFailure(const char* dbname, int err);
// The refusal of a statement whose database another process holds (or whose
// lock cannot be taken): "<tag> Database '<name>' is in use by another
// process", or, after printing the lock file's failure and its reason,
// "<tag> Database '<name>' could not be locked". Returns 0 for the handler.
int DBLOCK_Refuse(const char* tag, const char* dbname, DbLockResult r);
// The refusal of a statement on a connection whose database this process
// does not hold (one a child made by fork() inherited): "<tag> Database
// '<name>' is not held by this process". Returns 0 for the handler.
int DBLOCK_RefuseUnheld(const char* tag, const char* dbname);
