// The walk of the engine's checkers over the whole catalogue: every table of
// every open database, its row-version store, its sorted attribute indexes
// and its unique indexes. For tests and debug builds; it reads and never
// changes anything.
#pragma once

#include "engine/catalog/catalog.h"

// How DB_CheckAll treats one table, as its chooser decides.
enum {
    DBCHECK_SKIP = 0,   // not checked
    DBCHECK_CHECK = 1,  // every invariant (equal unique keys only where the store records them)
};

// Decides per table how DB_CheckAll treats it (a DBCHECK_ code); arg is DB_CheckAll's.
typedef int (*DBCHECK_CHOOSER)(const DATABASE* db, TABLE* table, void* arg);

// Checks every table of every open database, in slot order, as the chooser
// decides (every table when it is null): STORE_Check on its store;
// each attribute against its sorted index (present exactly while the
// attribute is in an index, over the table's own store) and IDXSORT_Check on
// it; UIDX_Check on its unique indexes. 1 when all hold, else 0 with the
// first fault in msg, led by "DB.TABLE: " or "DB.TABLE.ATTRIB: ". Costs
// about O(rows x indexes) per table checked.
int DB_CheckAll(DBCHECK_CHOOSER chooser, void* arg, char* msg, int size);
