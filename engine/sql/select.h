// SELECT: the reader of a select's list and FROM list (Parse_Select) and of
// its ORDER BY list (Parse_OrderBy), the select engine that every select runs
// through (Eval_Select: SELECT, DECLARE, subselects), the SELECT handler, and
// the helpers that fill a table's candidate rows, count a table fast and
// compare one attribute in two rows.
#pragma once

#include <cstdint>

#include "foundation/foundation.h"

struct ATTRIB;   // engine/catalog/catalog.h
struct ROWSLOT;  // engine/store/store.h

// Most table positions of one select (each expression item keeps one row
// list per position).
inline constexpr int SELECT_MAXTABLES = 256;
// Aggregate items of one select evaluated per row combination.
inline constexpr int DB_MAXFUNCS = 10;

// Function codes of select-list items.
inline constexpr int32_t SELECT_FUNC_NONE = -1;
inline constexpr int32_t SELECT_FUNC_COUNT = 'C';
inline constexpr int32_t SELECT_FUNC_MIN = 'I';
inline constexpr int32_t SELECT_FUNC_MAX = 'J';

// The SELECT model: parallel lists that the caller owns (Init'ed, empty).
struct SELECTMODEL {
    INTLIST tables;   // per table position: index of its TABLE in the database's table array
    NAMELIST idents;  // per table position: its table identifier, empty when none
    INTLIST attribs;  // per item: attribute index in its table's array, -1 (all / COUNT(*))
    INTLIST itables;  // per item: table position, -1 (every table / COUNT(*))
    INTLIST funcs;    // per item: -1 plain, 'C' COUNT(*), 'I' MIN, 'J' MAX
    int distinct;     // 1 when the select list began with DISTINCT
};

void SELECTMODEL_Init(SELECTMODEL* m);  // every list empty, no storage; distinct 0
void SELECTMODEL_Free(SELECTMODEL* m);  // the lists' storage given back; left as after Init

// Reads [DISTINCT] select-list FROM-list starting at `offset` (the select's
// first token) and resolves every name against `tables` (the database's
// table array). Returns the offset just after the token that ends the FROM
// list, that token's code in *token; -1 after writing the error reply.
// Conn_Id and timestamp are passed through, not used.
int Parse_Select(int Conn_Id, int offset, char* token, const char* squery, int length, int32_t timestamp,
                 IDXARRAY* tables, SELECTMODEL* model);

// Reads an ORDER BY list starting just after its opening 'H' and resolves
// each key against the column names of `result`. Fills `columns` (result
// column per key) and `directions` (1 ascending, -1 descending). Returns the
// offset just after the token that follows the list (its code in *token), or
// -1 after writing the error reply.
int Parse_OrderBy(int Conn_Id, int offset, char* token, const char* squery, int length, int32_t timestamp,
                  RESDATA* result, INTLIST* columns, INTLIST* directions);

// Runs one select whose first token is at `offset` into `result` (made by the
// caller with RESDATA_Init, emptied here). Returns the offset just after the
// token that ends the select (its code in *token), or -1 after writing the
// error reply. Used by SELECT, DECLARE and, recursively, by subselects.
int Eval_Select(int Conn_Id, int offset, char* token, const char* squery, int length, int32_t timestamp,
                IDXARRAY* tables, RESDATA* result);

struct CONNECTION;  // engine/catalog/catalog.h
// The reading timestamp of a connection: its Connection Timestamp inside a
// transaction, else its database's DB-Timestamp + 1. The connection must
// have a database.
int32_t SELECT_ReadTimestamp(const CONNECTION* c);

struct TABLE;  // engine/catalog/catalog.h
// The table at `index` of a database's table array; nullptr when none (also
// for a dropped table's slot).
TABLE* SELECT_TableAt(IDXARRAY* tables, int32_t index);

// Candidate list of one table position: removes the -1 entry and appends
// every row id of the position's table visible at `timestamp`, newest first.
// Returns the number of rows appended.
int32_t Fill_TableIdxs(const INTLIST* table_list, int pos, IDXARRAY* tables, int32_t timestamp,
                       INTLIST* list);

// Row count for COUNT(*) of the position's table: the ids held by the first
// attribute (in attribute order) that has a sorted index, else the visible
// rows at `timestamp`. `list` is not touched.
int32_t Count_TableRows(const INTLIST* table_list, int pos, IDXARRAY* tables, int32_t timestamp,
                        const INTLIST* list);

// The attribute's value in the row data a against the row data b: -1, 0 or
// 1 (CHARACTER as unsigned bytes with trailing blanks counting, FLOAT with
// the comparison tolerance). An unknown type ends the process (fatal exit).
int CmpAttrib(const ATTRIB* attrib, const char* a, const char* b);

// The working memory that grows with the rows a request's selects work
// through (the reply table's row slots and pointer arrays, the candidate
// lists, DISTINCT's arrays) is kept for the next request, so that a
// statement costs the same whether or not others ran before it: a large
// array taken from the system anew is faulted in page by page every time.
// It is kept up to SELECT_KEEP_LIMIT bytes in all (a test may lower the
// bound, engine/testhooks.h), and only while the reply
// is small beside it (a caller decoding a large reply would have it beside
// the decoded result).
inline constexpr int64_t SELECT_KEEP_LIMIT = int64_t{32} << 20;
// Called at the end of every request with the size of its reply: gives back
// now what of the working memory is not to stay for the next request.
void SELECT_KeepWork(int32_t reply_bytes);

// Writes a result table's body into the reply (after its status byte): the
// column count, `count`, the column headers, then `count` rows from position
// `first` of the row order, each cell by its column's type. SELECT writes all
// rows; FETCH writes one or the remaining ones.
void SELECT_WriteTable(const RESDATA* result, int32_t first, int32_t count);
