// Every header of the engine at once, for the engine's own tests and tools
// that reach into its internals. Not installed and not for programs: they use
// engine/api.h (or the client, client/client.h). Each include below owns one
// concern; they are grouped by the folder that holds them (engine/README.md).
#pragma once

#include "foundation/foundation.h"

// ---- the installed interface: entry, codes, codec, dates, null markers ----
#include "engine/api.h"
#include "engine/codec.h"
#include "engine/codes.h"
#include "engine/dates.h"
#include "engine/nulls.h"  // the null markers of every type

// ---- entry/: request entry, start-up, exits ----
#include "engine/entry/dispatch.h"
#include "engine/entry/exits.h"
#include "engine/entry/replyformat.h"  // error-reply formats kept in tables, checked when compiled
#include "engine/entry/startup.h"      // Tarvel1_Init, Set_MemoryLimit

// ---- catalog/: the catalogue and the statements on it ----
#include "engine/catalog/admin.h"
#include "engine/catalog/catalog.h"
#include "engine/catalog/databases.h"
#include "engine/catalog/names.h"
#include "engine/catalog/tables.h"
#include "engine/catalog/transactions.h"

// ---- sql/: SQL evaluation ----
#include "engine/sql/cursors.h"   // DECLARE, FETCH, CLOSE
#include "engine/sql/delete.h"    // DELETE, DELETE STD
#include "engine/sql/evaluate.h"  // Eval_ValExpr, Reduce_ResultIdxs, Eval_Exists
#include "engine/sql/exprs.h"
#include "engine/sql/fieldvalues.h"  // values of INSERT and UPDATE into fields
#include "engine/sql/findrows.h"
#include "engine/sql/insert.h"
#include "engine/sql/predicates.h"  // Where_Compare, Where_Like/In/Between, Get_ResultValue
#include "engine/sql/rowfilter.h"   // deferred row lists
#include "engine/sql/scratch.h"     // statements' scratch buffers
#include "engine/sql/select.h"
#include "engine/sql/update.h"  // UPDATE, UPDATE STD, row selection shared with DELETE
#include "engine/sql/where.h"   // Parse_Where, AND/OR/NOT of row lists, subselect nesting

// ---- store/: row store and indexes ----
#include "engine/store/checkall.h"  // DB_CheckAll: every checker over the catalogue
#include "engine/store/idxsort.h"
#include "engine/store/rowversions.h"
#include "engine/store/store.h"
#include "engine/store/uidx.h"

// ---- files/: the database files ----
#include "engine/files/dblock.h"
#include "engine/files/dbopen.h"
#include "engine/files/deffile.h"
#include "engine/files/delfiles.h"
#include "engine/files/redo.h"
#include "engine/files/replayable.h"  // whether the log can carry a transaction
#include "engine/files/tablefiles.h"

// ---- values/: comparison, binary literal text ----
#include "engine/values/binlit.h"
#include "engine/values/compare.h"
