// Every header of the engine at once, for the engine's own tests and tools
// that reach into its internals. Not installed and not for programs: they use
// engine/api.h (or the client, client/client.h). Each include below owns one
// concern.
#pragma once

#include "foundation/foundation.h"

#include "engine/api.h"

// ---- request entry: codes, codec, dispatch, catalogue ----
#include "engine/catalog.h"
#include "engine/codec.h"
#include "engine/codes.h"
#include "engine/dispatch.h"
#include "engine/names.h"
#include "engine/replyformat.h"  // error-reply formats kept in tables, checked when compiled
#include "engine/scratch.h"      // statements' scratch buffers

// ---- exits, dates, comparison ----
#include "engine/compare.h"
#include "engine/dates.h"
#include "engine/exits.h"

// ---- store and indexes ----
#include "engine/binlit.h"
#include "engine/checkall.h"  // DB_CheckAll: every checker over the catalogue
#include "engine/idxsort.h"
#include "engine/rowversions.h"
#include "engine/store.h"
#include "engine/uidx.h"

// ---- transactions and files ----
#include "engine/dblock.h"
#include "engine/dbopen.h"
#include "engine/deffile.h"
#include "engine/delfiles.h"
#include "engine/redo.h"
#include "engine/replayable.h"  // whether the log can carry a transaction
#include "engine/tablefiles.h"
#include "engine/transactions.h"

// ---- statements ----
#include "engine/cursors.h"  // DECLARE, FETCH, CLOSE
#include "engine/databases.h"
#include "engine/delete.h"    // DELETE, DELETE STD
#include "engine/evaluate.h"  // Eval_ValExpr, Reduce_ResultIdxs, Eval_Exists
#include "engine/exprs.h"
#include "engine/fieldvalues.h"  // values of INSERT and UPDATE into fields
#include "engine/findrows.h"
#include "engine/insert.h"
#include "engine/nulls.h"       // the null markers of every type
#include "engine/predicates.h"  // Where_Compare, Where_Like/In/Between, Get_ResultValue
#include "engine/rowfilter.h"   // deferred row lists
#include "engine/select.h"
#include "engine/tables.h"
#include "engine/update.h"  // UPDATE, UPDATE STD, row selection shared with DELETE
#include "engine/where.h"   // Parse_Where, AND/OR/NOT of row lists, subselect nesting

// ---- start-up and administration ----
#include "engine/admin.h"
#include "engine/startup.h"  // Tarvel1_Init, Set_MemoryLimit
