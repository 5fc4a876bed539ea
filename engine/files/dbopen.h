// Opening a database whose lock this process has just taken (dblock.h):
// a copy of it this process kept is used on only while its files are
// exactly those this process left (dbcopy.h); otherwise the catalogue entry
// is read afresh from the definition file (another process may have
// changed or removed it), a save step cut short is finished (or its
// temporaries taken back), and the redo log is replayed and saved away.
// Start-up does this for every database a crash left something to recover
// and gives each up again, keeping its copy; CONNECT and SET DATABASE do
// it for a database they open first, and keep it.
#pragma once

// Outcome of DBOPEN_Open.
enum DbOpenResult {
    DBOPEN_READY = 1,
    DBOPEN_FAILED = 0,  // after messages; nothing of it is loaded
    DBOPEN_GONE = -1,   // its definition file is gone: the slot was removed
};

// Opens the database of the slot (its lock held). The replay runs as a
// connection of its own (Conn_Id 0 at start-up, else an id no connection
// has) and leaves its last reply in the reply buffer. With an empty system
// name there is nothing on disk to read: READY at once.
DbOpenResult DBOPEN_Open(int slot);
// Gives up a database this process opened but keeps no connection on: its
// copy is dropped (the catalogue read afresh from its definition file,
// nothing loaded) and its lock released.
void DBOPEN_Close(int slot);
// Start-up, after the definition files are read: every database whose
// directory holds a redo.log, a commit file or a save's temporaries is
// locked, opened (what a killed or crashed process left is finished and
// its log replayed) and given up again with its copy noted, so that a
// later CONNECT takes it back as the replay left it. A database whose log
// stays (the replay's save failed, or the log could not be read) stays
// open, with what the replay applied. A database another process holds is
// left alone with a warning. Ends the process with status 1 when a
// database cannot be opened, so that files it cannot read are kept.
void DBOPEN_RecoverAll(void);
