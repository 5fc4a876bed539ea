// The save step: every file that a save replaces or removes in a database
// directory (each saved table's .dat and .idx, and redo.log) changes as one
// step, so a crash or a failed operation never leaves new data files beside
// an old redo log (which the next start would replay a second time) nor old
// data files without the log.
//
// The step: every new file is written as "<name>.tmp" and synced; a commit
// file "save.commit" listing the renames and removals still to do is written
// (through its own temporary) and synced; then redo.log goes, the renames and
// removals are done, the directory is synced and the commit file deleted.
// Until the commit file stands, the old files and the log are whole; once it
// stands, finishing it (again) is safe, so start-up rolls a commit file
// forward, and removes stray temporaries of an unfinished save.
//
// Commit file (text): "TARVEL1 SAVE\n", then one line per operation in order,
// "remove <leaf>\n" or "rename <leaf>\n" (<leaf>.tmp over <leaf>), then "end\n".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/catalog/catalog.h"

// The commit file's leaf in the database directory, and the suffix of the
// temporaries a step writes.
inline constexpr char SAVE_COMMITNAME[] = "save.commit";
inline constexpr char SAVE_TMPSUFFIX[] = ".tmp";
// 1 when a database directory's entry of that name is a temporary of a save
// step (its name ends in SAVE_TMPSUFFIX and is longer than it).
int SAVE_IsTemporary(const char* name);

// The commit file's operations as a save collects them.
struct SAVEPLAN {
    std::string text;  // the operation lines, without header and "end"
    int renames = 0;
    // The rows the tables' files get: -1 those committed at DB-Timestamp;
    // the timestamp of the database's open transaction, the rows it sees.
    int32_t image = -1;
    // The tables written with every change they hold: once the step is
    // done, their files hold their rows (STORE.unsaved is cleared).
    std::vector<TABLE*> whole;
};

// A table writer has written and synced "<leaf>.tmp": it replaces <leaf>.
void SAVE_PlanRename(SAVEPLAN* plan, const char* leaf);
// <leaf> goes in the step (nothing happens when it does not exist).
void SAVE_PlanRemove(SAVEPLAN* plan, const char* leaf);

// Saves the database's loaded static tables (only `table` when it is not
// null) and, with drop_log, deletes its redo.log, all as one step (under the
// engine lock, as all engine work: no exit path saves meanwhile). A commit
// file left by an earlier failed step
// is finished first. 1 when the step is done; 0 after a message: either
// nothing changed (the old files and the log are whole), or the step passed
// its commit point but could not finish, and its commit file stays for the
// next save, END or start-up to finish.
int SAVE_Step(DATABASE* db, TABLE* table, int drop_log);
// What SAVE_StepImage did.
enum SaveImageResult {
    SAVE_IMAGE_DONE = 1,
    // After a message: nothing of the step changed a file (the old files
    // and the log are whole; a commit file an earlier step left may stay).
    SAVE_IMAGE_NOT_DONE = 0,
    // After a message: the step passed its commit point but could not
    // finish; its commit file stays, and finishing it (the next save, END
    // or start-up) leaves the files holding the image.
    SAVE_IMAGE_UNFINISHED = -1,
};
// Saves every loaded static table of the database with the rows that its
// open transaction of timestamp ts sees, that transaction's changes
// included, and deletes its redo.log, all as one step (the stop signals
// held): an END that cannot log its transaction makes it durable so, before
// it commits it in memory.
SaveImageResult SAVE_StepImage(DATABASE* db, int32_t ts);
// Finishes a commit file that an earlier step left in the database
// directory. 1 when none is left; 0 after a message when one stays.
int SAVE_FinishPending(const DATABASE* db);
// Start-up, before the database is loaded or its log replayed: finishes a
// commit file (roll forward) and removes stray temporaries. 0 after a message
// when a commit file cannot be read or finished; everything is then kept.
int SAVE_Recover(const DATABASE* db);
