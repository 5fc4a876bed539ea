// The engine's catalogue: the process-wide tables of connections and
// databases, the records of tables, attributes and indexes, the limits, the
// row layout (get_offset) and the rules by which slots are taken and given
// back. All records are plain data kept in fixed global tables, so they stay
// valid while exit handlers read them at process end.
#pragma once

#include <cstdint>

#include "engine/api.h"
#include "engine/store/idxsort.h"
#include "engine/store/store.h"
#include "foundation/foundation.h"

// ---- limits (those a caller meets are in engine/api.h) ------------------------

inline constexpr int DB_PATHSIZE = 10000;  // SysName and the redo.log path
// Memory limit of a result table (bytes, 24 MiB) when the machine's memory
// cannot be read; Set_MemoryLimit sets the one in force.
inline constexpr int32_t DB_DEFAULT_MEMLIMIT = 0x1800000;

struct TABLE;  // below

// ---- records --------------------------------------------------------------------

// One cursor slot of a connection.
struct CURSOR {
    char name[DB_NAMESIZE];  // empty: the slot is free
    int32_t fetch_pos;       // row-order index of the next row FETCH sends
    RESDATA result;          // zeroed until the slot's first DECLARE sets it up; reused by every later one
};

// One open connection (a slot of DB_Conns); CONN_Start sets it up. The
// record owns its redo buffer, its lists, its redo.log path and its cursors
// (their result tables too) for the life of the process, whichever
// connection uses it. The large parts lie apart from the record, one set
// per slot, which CATALOG_InitSlots gives the records: a record is then a
// few words to start and to move to another slot, and storage that no
// connection uses is never touched.
struct CONNECTION {
    int32_t conn_id;
    int32_t db;            // database slot, -1 when none
    int32_t timestamp;     // Connection Timestamp: the open transaction's, -1 when none
    int32_t upd_count;     // tables in list A
    int32_t ins_count;     // tables in list B
    int32_t cursor_count;  // slots in use, counted up to the last slot in use; later slots' names are empty
    int32_t max_results;   // Max-Results
    int64_t redo_used;
    int64_t redo_capacity;  // -1 at start-up
    char* redo_buf;         // nullptr until the first entry
    // '1' when the open transaction logged a request longer than a record
    // can hold: its END is refused. '0' otherwise.
    char redo_toolong;
    // '1' when a change of a secure table in the open transaction read what
    // a replay of the log may find otherwise (files/replayable.h): its END saves
    // the database instead of logging. '0' otherwise.
    char redo_inexact;
    TABLE** upd_tables;  // list A (DB_MAXTABLES entries): tables updated or deleted from
    TABLE** ins_tables;  // list B (DB_MAXTABLES entries): tables inserted into
    char* redo_path;     // DB_PATHSIZE bytes; empty until built
    CURSOR* cursors;     // DB_MAXCURSORS cursor slots
    // '1' for a connection that a child made by fork() inherited, until it
    // is started afresh: it stands on a database of the parent's, which the
    // child does not hold (files/dblock.h). '0' otherwise.
    char inherited;
};

// One database (a slot of DB_Dbs); it owns its TABLE records (through
// `tables`), which the statement that drops them frees.
struct DATABASE {
    char name[DB_NAMESIZE];
    IDXARRAY tables;    // table name -> TABLE*
    IDXARRAY indexes;   // index name -> TABLE* holding it (ordinary and unique share it)
    int32_t timestamp;  // DB-Timestamp: last committed transaction, 0 when created
    // '1' when redo.log may end in records of a transaction that did not
    // commit (they could not be cut off): secure tables take no changes
    // until a save has deleted the log. '0' otherwise.
    char redo_damaged;
    // '1' while this process replays the database's redo log: nothing the
    // replay runs is logged again, and no exit path saves the database
    // half-replayed. '0' otherwise.
    char replaying;
    // '1' while a secure table holds rows that no log holds and that the
    // next END commits (INSERT LOAD's rows left by a rollback): that END
    // saves the database instead of logging. '0' otherwise.
    char redo_unlogged;
};

// One table of a database, made by CREATE TABLE or the definition file; it
// owns its name, its ATTRIB records and its store.
struct TABLE {
    char is_static;    // '1' static (rows saved to files), '0' memory only
    char loaded;       // '1' once its rows are in memory
    IDXARRAY attribs;  // attribute name -> ATTRIB*, in definition order
    STORE store;       // row versions, row size, ordinary and unique indexes
    char* name;        // own copy (MEM_StrDup)
    char secure;       // '1' changes go to the redo log
};

// One attribute of a table; owned by the table's `attribs`.
struct ATTRIB {
    int32_t table_idx;    // index of its table in the database's array of tables
    int32_t offset;       // where its value starts in a row
    char type;            // DBTK_CHARACTER .. DBTK_TIMESTAMP, DBTK_BINARY
    int32_t size;         // bytes in a row
    char not_null;        // '1' or '0'
    char* name;           // own copy (MEM_StrDup)
    int32_t index_count;  // ordinary indexes that include it
    IDXSORT* sortidx;     // exists exactly while index_count > 0
};

// An ordinary index: which attributes it covers (the sorted indexes
// themselves hang off the ATTRIB records).
struct INDEX {
    PTRLIST attribs;  // ATTRIB*, in CREATE INDEX order
};

// A unique index: its key attributes and the hash of its keys.
struct UIDX {
    PTRLIST attribs;  // ATTRIB*, the key
    IDXHASH hash;     // key hash -> row id
    // The hash as it was when a statement took out every entry
    // (UIDX_SetAside), kept until the transaction ends in case its undo
    // enters the same rows again; NULL when none (engine/store/uidx.cpp).
    struct UIDXASIDE* aside;
    uint32_t edits;  // changes of the hash so far
};

// ---- process-wide state ---------------------------------------------------------

extern CONNECTION DB_Conns[DB_MAXCONNS];  // the connection slots
extern int DB_ConnCount;                  // open connections fill slots 0..count-1
extern DATABASE DB_Dbs[DB_MAXDBS];        // the database slots
extern int DB_DbCount;                    // databases fill slots 0..count-1
extern char SysName[DB_PATHSIZE];         // "Tarvel" until Tarvel1_Init
extern int32_t DB_MaxResultsDefault;      // Max-Results a new connection starts with
extern int Redo_Replaying;                // 1 until the start-up replay ends
extern int32_t Result_MemLimit;           // memory limit of a result table
extern volatile int DB_Saved;             // set once an exit path began saving all data

// ---- row layout -----------------------------------------------------------------

// The offset rounded up to the type's alignment (CHARACTER and BINARY 1,
// every other type 4); an unknown type prints "(get_offset) Unknown datatype\n"
// and gives the offset unchanged.
int get_offset(int offset, char type);
// Bytes a value of the type takes in a row: n+1 CHARACTER(n), n+2 BINARY(n),
// 2, 4, 8, 4, 3, 12 for the others; -1 for an unknown type.
int get_typesize(char type, int n);

// ---- slots --------------------------------------------------------------------

// Prepares every connection slot once at start-up (no redo buffer, capacity
// -1) and gives each record its own large parts; the cursor slots keep the
// zeroed state the process starts with. No record is used before this.
void CATALOG_InitSlots();
// 1 once CATALOG_InitSlots has run (Tarvel1_Init runs it), else 0: before
// it no request may reach a handler.
int CATALOG_SlotsReady();

// Slot of the first connection with the id, from slot 0 upward; DB_ConnCount when none.
// A slot number stays valid only until the next CONN_Remove.
int CONN_Find(int Conn_Id);
// Starts a record afresh for the id and database slot: no cursors, no
// transaction, empty lists, default Max-Results, redo buffer emptied (storage
// kept), redo.log path empty.
void CONN_Start(CONNECTION* c, int Conn_Id, int db);
// Closes every cursor of the connection (names emptied, count 0); the result
// tables stay allocated for reuse.
void CONN_CloseCursors(CONNECTION* c);
// Takes the slot at DB_ConnCount, starts it afresh and counts it; -1 when all
// DB_MAXCONNS are open (nothing changes then).
int CONN_Open(int Conn_Id, int db);
// Gives a slot back: the last record moves into it, swapping with the freed
// record, so every record keeps its own storage (redo buffer, lists, path,
// cursors and their result tables) and no two share any.
// Ends nothing itself (transaction, cursors: the caller's). A slot outside
// 0..DB_ConnCount-1 is ignored.
void CONN_Remove(int slot);

// Slot of the database with exactly that name (first in slot order), -1 when
// none, for NULL and for a name longer than DB_MAXNAME.
int DB_Find(const char* name);
// Fills the record at DB_DbCount (name, empty arrays, DB-Timestamp 0) and
// counts it; -1 when DB_MAXDBS exist. The name must be valid (names.h).
int DB_Open(const char* name);
// Gives a slot back: the last record moves into it and the connections that
// named the moved database follow it; connections that named the removed
// database get -1. The caller has freed the removed database's tables. A
// slot outside 0..DB_DbCount-1 is ignored.
void DB_Remove(int slot);

// The record of a slot (unchecked: the slot must be in use).
inline CONNECTION* CONN_Get(int slot) { return &DB_Conns[slot]; }
inline DATABASE* DB_Get(int slot) { return &DB_Dbs[slot]; }  // as CONN_Get
