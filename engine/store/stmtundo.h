// Statement atomicity for UPDATE and DELETE: while one of them runs, every
// row version it changes is noted, so that a failure part-way (a unique
// violation, a WHERE evaluation error) can take all of its changes back,
// rows and index entries, before the statement answers the error. The
// transaction then holds exactly what the statements that succeeded did,
// which is what the redo log records.
//
// One statement runs at a time and none nests, so the notes are the
// process's; UNDO_Begin starts them afresh for a table.
#pragma once

#include <cstdint>

struct TABLE;  // engine/catalog/catalog.h

// Starts the notes of a statement that changes rows of the table.
void UNDO_Begin(TABLE* table);
// The statement gave the row `row` its new version `version` (STORE_Change
// made a new after-version); both are in the indexes as the change left them.
void UNDO_NewVersion(int32_t row, int32_t version);
// The statement wrote into the version `version` that this transaction had
// made before; `earlier` holds its row_size bytes as they were.
void UNDO_Rewrite(int32_t version, const char* earlier);
// The statement set the version's Delete-Timestamp and took it out of the indexes.
void UNDO_Delete(int32_t version);
// Takes back every noted change, newest first, with its index entries. 1
// when a unique hash outgrew its buckets on the way (the caller rebuilds it).
int UNDO_Rollback(void);
// Ends the notes (after success or rollback).
void UNDO_End(void);
