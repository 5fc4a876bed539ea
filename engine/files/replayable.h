// Whether the redo log can carry a transaction. After a crash the replay
// runs each logged change again, and finds the secure tables as the log
// rebuilds them, the static tables as their files hold them and the
// memory-only tables empty. A change of a secure table whose answer
// depended on anything else (rows of a memory-only table, of a static table
// changed since its files were written, a choice between values that
// compare equal but are not the same bytes) would be replayed into other
// rows, or refused and the start-up with it. The row selection of such a
// change watches what it reads; a transaction that made one, or that would
// commit rows no log holds, is made durable at its END by a save of the
// database that includes it (catalog/transactions.cpp) instead of by the log.
#pragma once

#include "engine/catalog/catalog.h"

// 1 while a watch runs: readers report what they read only then.
extern int REPLAY_Watching;

// Starts watching what a change of a secure table reads (its row
// selection). No watch nests in another.
void REPLAY_WatchBegin(void);
// Ends the watch: 1 when what was read since REPLAY_WatchBegin may be
// found otherwise by a replay, 0 when a replay finds it as it was.
int REPLAY_WatchEnd(void);
// A select of the watched statement reads the table (each table of each
// FROM list, subselects and EXISTS included).
void REPLAY_NoteRead(const TABLE* table);
// An answer of the watched statement chose one of several values or rows
// that compare equal but are not the same bytes (a MIN or MAX among FLOAT
// values equal within the tolerance or a NaN, a DISTINCT that dropped rows
// of FLOAT values, a look-up by value among rows of one unique key): which
// one it took depends on the order it met them in, which a replay need not
// meet again.
void REPLAY_NoteChoice(void);

// 1 when a replay finds the table's rows as they are now: a secure table;
// a loaded static one that no statement changed since its rows were read
// from its files or written to them; a memory-only table that holds no row
// (a replay finds it empty).
int REPLAY_Rebuilds(const TABLE* table);
// 1 while the connection's database replays its log: nothing is watched,
// and END commits as the log says.
int REPLAY_Replaying(const CONNECTION* c);
// 1 when END of the connection's open transaction must make it durable by
// a save instead of the log: a logged change of it read what a replay may
// find otherwise (CONNECTION.redo_inexact), or its database holds rows of
// secure tables that no log holds and this END commits
// (DATABASE.redo_unlogged). Never while the database replays its log.
int REPLAY_EndSaves(const CONNECTION* c);
