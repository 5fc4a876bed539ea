// The engine's test switches and seams: state that only tests (and the fuzz
// harness) set, to compare the fast paths with the literal ones, to watch
// each request, to hold memory or records to a smaller bound, or to stand
// in for the machine's memory. Production code reads them and never sets
// them. Not installed.
#pragma once

#include <cstdint>

#include "engine/entry/dispatch.h"
#include "engine/store/idxsort.h"

// ---- request entry (engine/entry/dispatch.cpp) ----

// Called, when set, at the end of every request that process_sql runs, once
// its reply is complete; meant for checks of the engine's state in tests.
// It must not call process_sql. Null by default.
extern void (*DB_AfterRequestHook)(int Conn_Id, const char* squery, int length);
// Replaces the table's entry for a code that has a statement and gives the
// old one (tests put probe handlers in place; nullptr empties an entry). A
// code without a statement is left alone and gives nullptr.
DBHANDLER DB_SetCommandHandler(char code, DBHANDLER handler);

// ---- exit paths (engine/entry/exits.cpp) ----

// How long, in milliseconds, a fault handler waits for a saver thread that
// uses no processor time before it ends the process itself (5,000; tests
// shorten it).
extern int EXIT_FaultStallMs;

// ---- selects (engine/sql/select.cpp) ----

// 1 makes every select run the literal algorithms (each row combination
// enumerated and evaluated, DISTINCT pair by pair, ORDER BY as the exchange
// sort, every cell of a SELECT's result a copy), so that replies can be
// compared with the fast paths.
extern int SELECT_LiteralPaths;

// The bound on the working memory kept between requests: SELECT_KEEP_LIMIT
// unless a test lowers it.
extern int64_t SELECT_KeepLimit;
// The bytes of working memory kept from the requests before, beyond what a
// fresh reply table and short candidate lists hold (for tests; between
// requests only).
int64_t SELECT_KeptWork(void);

// ---- sorted attribute indexes (engine/store/idxsort_hold.cpp) ----

// 1 makes IDXSORT_HoldBegin hold nothing, so that every move is made at once
// as it comes (the order holding must reproduce); 0, the default, holds.
extern int IDXSORT_HoldOff;
// The bound on the arrays kept between holds: IDXSORT_HOLD_KEEP_LIMIT
// unless a test lowers it.
extern int64_t IDXSORT_HoldKeepLimit;
// When set, called after each change of an index's ids: 'I' ids[0] entered
// (IDXSORT_Insert); 'D' ids[0] left (IDXSORT_Delete); 'R' ids[1] took the
// place of ids[0] at the front of their key's run (IDXSORT_Replace in one
// step); 'S' the index was set to hold the n ids, in the order that entering
// them one by one, from the last to the first, gives (made empty, built or
// filled). Null otherwise.
extern void (*IDXSORT_TraceHook)(const IDXSORT* index, char op, const int32_t* ids, int32_t n);

// ---- start-up (engine/entry/startup.cpp) ----

// Where Set_MemoryLimit learns the machine's memory: a function giving the
// total physical memory and swap in bytes, 1 or 0. nullptr restores the
// platform's query.
typedef int (*STARTUP_MEMSOURCE)(uint64_t* phys, uint64_t* swap);
void STARTUP_SetMemorySource(STARTUP_MEMSOURCE source);  // takes effect at the next Set_MemoryLimit

// ---- redo log (engine/files/redo.cpp) ----

// The longest request a record holds: INT32_MAX, all that its length field
// can say. Tests lower it to try records past it and logs far beyond it
// without writing gigabytes; the reader takes a longer length for damage.
extern int32_t REDO_RecordLimit;
