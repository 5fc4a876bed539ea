// Every header of the engine at once, for the engine's own tests and tools
// that reach into its internals. Not installed and not for programs: they use
// engine/api.h (or the client, client/client.h). Each include below owns one
// concern.
#pragma once

#include "foundation/foundation.h"

#include "engine/api.h"

// ---- request entry: codes, codec, dispatch, catalogue ----
#include "engine/codes.h"
#include "engine/codec.h"
#include "engine/catalog.h"
#include "engine/names.h"
#include "engine/dispatch.h"
#include "engine/scratch.h"  // statements' scratch buffers

// ---- exits, dates, comparison ----
#include "engine/dates.h"
#include "engine/compare.h"
#include "engine/exits.h"

// ---- store and indexes ----
#include "engine/store.h"
#include "engine/idxsort.h"
#include "engine/uidx.h"
#include "engine/binlit.h"
#include "engine/rowversions.h"
#include "engine/checkall.h"  // DB_CheckAll: every checker over the catalogue

// ---- transactions and files ----
#include "engine/transactions.h"
#include "engine/redo.h"
#include "engine/deffile.h"
#include "engine/tablefiles.h"
#include "engine/delfiles.h"

// ---- statements ----
#include "engine/databases.h"
#include "engine/tables.h"
#include "engine/exprs.h"
#include "engine/findrows.h"
#include "engine/predicates.h"  // Where_Compare, Where_Like/In/Between, Get_ResultValue
#include "engine/nulls.h"        // the null markers of every type
#include "engine/fieldvalues.h"  // values of INSERT and UPDATE into fields
#include "engine/insert.h"
#include "engine/select.h"
#include "engine/where.h"     // Parse_Where, AND/OR/NOT of row lists, subselect nesting
#include "engine/evaluate.h"  // Eval_ValExpr, Reduce_ResultIdxs, Eval_Exists
#include "engine/update.h"    // UPDATE, UPDATE STD, row selection shared with DELETE
#include "engine/delete.h"    // DELETE, DELETE STD
#include "engine/cursors.h"   // DECLARE, FETCH, CLOSE

// ---- start-up and administration ----
#include "engine/startup.h"  // Tarvel1_Init, Set_MemoryLimit
#include "engine/admin.h"
