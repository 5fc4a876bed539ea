// Expression items and query state: the vocabulary that the WHERE reader,
// the predicates, the evaluation, SELECT, UPDATE and DELETE share.
//
//  - ROWSET / ROWLIST: a row list (row ids in the order found) with a bitmap
//    over row ids beside it, so "is this row already listed" is one bit test
//    however long the list grows (lists reach DB_MAXMATCHES + 1 entries).
//  - EXPRITEM: one node of a WHERE expression (operand, constant, subselect,
//    operator or row-list item), taken from an engine-wide pool and handed
//    back through a free list; the pool keeps a bounded amount between
//    requests.
//  - UPPERREF: a select's reference to a table of an enclosing select.
//  - Candidate lists and the engine-wide flag TooManyResults.
#pragma once

#include <cstdint>

#include "foundation/foundation.h"

struct ATTRIB;     // engine/catalog/catalog.h
struct STORE;      // engine/store/store.h
struct ROWFILTER;  // engine/sql/rowfilter.h

// ---- limits -------------------------------------------------------------------

inline constexpr int DB_MAXEXPRTABLES = 256;       // table positions an item can restrict
inline constexpr int32_t DB_MAXMATCHES = 1000000;  // matches one predicate keeps before the cut
inline constexpr int DB_MAXUPPERATTRIBS = 20;      // upper references of one select

// A recycled item's subselect result above this estimate is freed and made anew.
inline constexpr int32_t EXPRITEM_RESULT_KEEP = 0x80000;
// A recycled item's row list whose storage holds more than this many ids
// (or whose bitmap covers more row ids) gives its storage back.
inline constexpr int32_t EXPRITEM_LIST_KEEP = 65536;

// ---- row-id sets and row lists --------------------------------------------------

// A bitmap over row ids >= 0, grown on demand; bits of negative ids are never set.
struct ROWSET {
    uint64_t* bits;  // nullptr until the first id
    int32_t words;   // 64-bit words allocated
};

void ROWSET_Init(ROWSET* s);  // empty, no storage; earlier storage forgotten
void ROWSET_Free(ROWSET* s);  // storage given back; left as after Init
// Clears every bit (storage kept).
void ROWSET_Clear(ROWSET* s);
// 1 when the id was not in the set and is now, 0 when it was there already.
int ROWSET_Add(ROWSET* s, int32_t id);
void ROWSET_Remove(ROWSET* s, int32_t id);  // clears the id's bit; any id accepted
// 1 when the id's bit is set; 0 for every id outside the bitmap and for negatives.
inline int ROWSET_Has(const ROWSET* s, int32_t id) {
    if (id < 0 || (id >> 6) >= s->words) return 0;
    return static_cast<int>((s->bits[id >> 6] >> (id & 63)) & 1u);
}

// A row list: `ids` in the order found, and the set of the ids it holds.
// Invariant: `seen` holds exactly the non-negative ids of `ids`, and
// `has_all` is 1 exactly when `ids` holds the entry -1 (admits every row).
// Change a list only through the ROWLIST_ functions; code that edits `ids`
// directly must call ROWLIST_Resync afterwards. Reading `ids` directly (and
// passing &list->ids as a candidate list) is fine for a list that is not
// deferred: a deferred list (`filter` set, engine/sql/rowfilter.h) has no
// entries until ROWLIST_Make makes them.
struct ROWLIST {
    INTLIST ids;
    ROWSET seen;
    int32_t has_all;
    ROWFILTER* filter;  // deferred: the condition its rows meet; nullptr otherwise
};

void ROWLIST_Init(ROWLIST* l);  // empty, no storage; earlier storage forgotten
void ROWLIST_Free(ROWLIST* l);  // storage given back; left as after Init
// Empties the list, keeping its storage (cost: the entries it held).
void ROWLIST_Reset(ROWLIST* l);  // a deferred list forgets its condition
// Appends the id unless the list holds it: 1 appended, 0 already there.
// -1 (every row) is held at most once as well.
int ROWLIST_Add(ROWLIST* l, int32_t id);
// 1 when the list holds the id (-1 included); one bit test.
inline int ROWLIST_Has(const ROWLIST* l, int32_t id) {
    return id < 0 ? (id == -1 && l->has_all) : ROWSET_Has(&l->seen, id);
}
// For code that appended to `ids` itself (e.g. an index search writing into
// the list): takes the entries from `from` on into the set, dropping those
// already held before or earlier in that tail, order kept. Gives the number kept.
int32_t ROWLIST_TakeAppended(ROWLIST* l, int32_t from);
// Makes the list a copy of src (no entry twice, as src; deferred when src
// is); copying a list onto itself does nothing.
void ROWLIST_Assign(ROWLIST* l, const ROWLIST* src);
// Rebuilds the set from `ids` after direct edits, dropping repeated entries.
void ROWLIST_Resync(ROWLIST* l);

// ---- upper references ---------------------------------------------------------

// A reference from a select to a table of an enclosing select; one serves
// every attribute of that enclosing table.
struct UPPERREF {
    IDXARRAY* tables;     // the database's array of tables
    INTLIST* candidates;  // the enclosing select's candidate list of that table position
    int32_t table_pos;    // position in the enclosing select's FROM list
    int32_t cur_pos;      // index into candidates of the enclosing row under test; -1: every candidate
    int32_t depth;        // nesting level of the enclosing select (0 = outermost)
};

// ---- expression items ---------------------------------------------------------

// Kinds of an item besides the operator token codes it may carry
// ('N'..'S', 'V', 'T', 'y', 'z' and those the predicates keep).
inline constexpr char EXPR_LocalAttrib = 'a';
inline constexpr char EXPR_UpperAttrib = '#';
inline constexpr char EXPR_IntConst = 'd';
inline constexpr char EXPR_FloatConst = 'e';
inline constexpr char EXPR_TextConst = 'f';
inline constexpr char EXPR_RowList = 'h';  // also a subselect item (then it restricts no table)

// One node of a value expression. A row-list item stands for the condition
// that, for every table position whose flag is set, the current row of that
// table is in the item's list; positions with a clear flag are unrestricted.
//
// An item holds only what its use needs: row lists and flags for the table
// positions up to the highest it ever restricted (made when a position is
// first restricted), a text buffer once it held a text constant, a result
// table once it held a subselect. Items come from one engine-wide pool
// that grows by chunks of a fixed number of items, which never move; at
// the end of every request the pool keeps at most EXPRITEM_POOL_KEEP bytes
// of items and of what they hold, and gives the rest back.
struct EXPRITEM {
    ATTRIB* attrib;  // 'a' and '#'
    // Per table position below lists_cap: the row ids the item admits
    // (rows[pos]), and after the lists, in the same block, whether it
    // restricts the position to them (a flag of 1 or 0 each). Read them
    // through EXPRITEM_Restricts and EXPRITEM_Rows; set a flag only through
    // EXPRITEM_UseList.
    ROWLIST* rows;
    char* text;             // text constant, NUL-terminated; nullptr until the item held one
    RESDATA* result;        // result table of a subselect item; nullptr until EXPRITEM_Result
    UPPERREF* upper;        // '#'
    STORE* store;           // 'a': its table's store, found once when the name is resolved
    double fval;            // float constant
    int32_t held;           // bytes of its storage when the pool last measured it
    int32_t table_pos;      // 'a': position in the select's FROM list; '#': in the enclosing select's
    int32_t lists_cap;      // table positions with a list and a flag
    int32_t text_capacity;  // characters the text buffer holds besides the NUL (0: none)
    int32_t ival;           // integer constant
    char kind;
    uint8_t on_free_list;  // 1 while on the free list (a second Free is ignored)
    uint8_t touched;       // handed out since the pool last measured it
};

// `ValExpr`: a PTRSTACK of EXPRITEM pointers, the WHERE stack while the
// expression is read and its postfix program afterwards; empty: no WHERE.
typedef PTRSTACK VALEXPR;

// Bytes of items and of what they hold (row lists, texts, subselect
// results) that the pool keeps from one request to the next.
inline constexpr int64_t EXPRITEM_POOL_KEEP = int64_t{1} << 20;

// An item with every presence flag clear: the top of the free list (its lists,
// text and subselect result keep their old contents: see EXPRITEM_UseList),
// or else a new item of the pool. Items belong to the engine-wide pool; the
// caller gives them back with EXPRITEM_Free.
EXPRITEM* EXPRITEM_New();
// Puts the item on the free list (NULL and an item already there are
// ignored). A subselect result whose estimate is above
// EXPRITEM_RESULT_KEEP is freed first; row lists whose storage is above
// EXPRITEM_LIST_KEEP give it back (they come back empty).
void EXPRITEM_Free(EXPRITEM* item);
// At the end of every request: measures what the items handed out during
// it hold, and when the pool's items and their storage come to more than
// EXPRITEM_POOL_KEEP bytes, gives back the storage of free items and the
// chunks of items beyond that bound.
void EXPRITEM_PoolEnd();
// The presence flags of the item's lists_cap table positions.
inline uint8_t* EXPRITEM_Flags(const EXPRITEM* item) {
    return reinterpret_cast<uint8_t*>(item->rows + item->lists_cap);
}
// 1 when the item restricts the table position to its list.
inline int EXPRITEM_Restricts(const EXPRITEM* item, int pos) {
    return pos >= 0 && pos < item->lists_cap && EXPRITEM_Flags(item)[pos];
}
// The list of a position the item restricts (EXPRITEM_Restricts).
inline ROWLIST* EXPRITEM_Rows(EXPRITEM* item, int pos) { return &item->rows[pos]; }
inline const ROWLIST* EXPRITEM_Rows(const EXPRITEM* item, int pos) { return &item->rows[pos]; }  // read-only
// For the first `ntables` positions (at most DB_MAXEXPRTABLES): clears the
// flag and empties the list (storage kept).
void Clear_RowLists(EXPRITEM* item, int ntables);
// Sets the flag of a table position (below DB_MAXEXPRTABLES), making its
// list first when the item has none for it; when the flag was clear the
// list is emptied, since a recycled item may still hold an old statement's
// rows. Gives the position's list.
ROWLIST* EXPRITEM_UseList(EXPRITEM* item, int pos);
// Copies a text constant into the item's buffer, growing it to fit.
void EXPRITEM_SetText(EXPRITEM* item, const char* text);
// The item's subselect result table, made (RESDATA_Init) on first use; a
// recycled item's table keeps its old contents until reset.
RESDATA* EXPRITEM_Result(EXPRITEM* item);

// Pool figures (tests and diagnostics): items made so far, items on the free list.
int32_t EXPRITEM_PoolMade();
int32_t EXPRITEM_PoolFree();  // see EXPRITEM_PoolMade
// Bytes the pool holds: its items and, as last measured, their storage.
int64_t EXPRITEM_PoolBytes();

// ---- candidate lists and the cut flag -------------------------------------------

// Sets each of the `count` lists to the single entry -1: every row of the
// table visible at the reading timestamp.
void Start_CandidateLists(INTLIST* lists, int count);

// Set when a row search was cut at DB_MAXMATCHES or a subselect was cut.
// Cleared when a statement's outermost select, an UPDATE or a DELETE begins.
extern int TooManyResults;
