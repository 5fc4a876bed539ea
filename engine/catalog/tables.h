// Tables and indexes: CREATE TABLE, DROP TABLE, CREATE INDEX, CREATE UNIQUE
// INDEX, DROP INDEX, SET TABLE and SET TABLE SECURE (handlers declared in
// engine/entry/dispatch.h). Every successful change rewrites the database's
// definition file.
#pragma once

#include "engine/catalog/catalog.h"

// Longest CHARACTER(n) and BINARY(n): the int16 lengths of requests and
// replies carry no more.
inline constexpr int TABLE_MAX_CHARLEN = 32766;
inline constexpr int TABLE_MAX_BINLEN = 32765;

// Before a definition change: when the database's redo log exists, saves its
// static tables and deletes the log (as SAVE DATABASE does), so no log is
// left that no longer fits the catalogue and the saved files. With `also`
// (a table that takes its new kind once the definition file is written),
// that table's files are saved in any case, in the same step; its directory
// is made when missing. 1 when done or not needed, 0 when the save or the
// deletion failed (the old files and the log then stand, unless the step
// passed its commit point: its commit file then finishes it later).
int DB_SaveBeforeChange(DATABASE* db, TABLE* also = nullptr);
