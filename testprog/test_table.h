// The table-access module of the table TEST, in the shape DOZUR's code
// generators give a table: the TEST record (whose byte layout is also the
// layout of TEST records in table dump files), its definition string, filling
// a record from a result row, CSV rendering, and selects, inserts, updates and
// deletes of whole rows. Selects go to the engine as SQL text; inserts,
// updates and deletes are built as binary requests. Every database function
// runs inside the session's nested BEGIN/END, so it is a transaction of its
// own unless the caller has opened one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dozur/dozur.h"

inline constexpr int32_t TEST_TABLEID = 1000;  // the table id in records and dump files
inline constexpr int TEST_IDLEN = 8;           // TEST_ID CHARACTER(8)
inline constexpr int TEST_NAMELEN = 35;        // NAME CHARACTER(35)
inline constexpr int TEST_MAXTRIES = 100;      // keys tried by TEST_Insert

// The record's two compare callbacks are kept as 4-byte references to the
// module's functions, not as pointers: the record's byte positions are fixed
// (80 bytes, dump files carry them), and a pointer needs 8 bytes here.
// TEST_KeyEqualFunc / TEST_LkEqualFunc turn a reference into the function.
inline constexpr int32_t TEST_FUNC_KEYEQUAL = 1;
inline constexpr int32_t TEST_FUNC_LKEQUAL = 2;

// One row of TEST as a program holds it (see the layout checks below).
struct TEST {
    int32_t size;                  // always sizeof(TEST), 80
    int32_t iDB;                   // operation code for TEST_Do; TEST_Init leaves it alone
    int32_t table_id;              // TEST_TABLEID
    int32_t KeyEqual;              // TEST_FUNC_KEYEQUAL
    int32_t LkEqual;               // TEST_FUNC_LKEQUAL
    char TEST_Id[TEST_IDLEN + 1];  // the row key
    char Name[TEST_NAMELEN + 1];
    char pad[3];
    int32_t IVal;  // null: NULL_LONG (0x80000001)
    double DVal;   // null: NULL_DOUBLE (-1e20)
};

static_assert(sizeof(TEST) == 80, "TEST records are 80 bytes");
static_assert(offsetof(TEST, KeyEqual) == 12 && offsetof(TEST, LkEqual) == 16);
static_assert(offsetof(TEST, TEST_Id) == 20 && offsetof(TEST, Name) == 29);
static_assert(offsetof(TEST, IVal) == 68 && offsetof(TEST, DVal) == 72);

typedef int (*TEST_KEYEQUALFUNC)(const char* key, const TEST* rec);  // TEST_KeyEqual
typedef int (*TEST_LKEQUALFUNC)(const TEST* a, const TEST* b);       // TEST_LkEqual

// TEST_Do operation codes (the record's iDB).
inline constexpr int32_t TEST_DO_NOTHING = 0;
inline constexpr int32_t TEST_DO_SELECT = 1;
inline constexpr int32_t TEST_DO_SELECTLK = 2;
inline constexpr int32_t TEST_DO_INSERT = 5;
inline constexpr int32_t TEST_DO_UPDATE = 6;
inline constexpr int32_t TEST_DO_DELETE = 7;

int TEST_Size(void);  // sizeof(TEST), 80
// A new record from mymalloc, set up by TEST_Init (free it with myfree).
TEST* TEST_New(void);
// Sets size, table id and the two references; TEST_Id to 8 blanks, Name
// empty, IVal and DVal null; iDB is left alone. Returns rec.
TEST* TEST_Init(TEST* rec);
// ARRAY_Init with the table id TEST_TABLEID; returns a.
ARRAY* TEST_ArrayInit(ARRAY* a);
// "1000,80|TEST_Id,11,9,20|Name,11,36,29|IVal,4,4,68|DVal,9,8,72", made once.
const char* TEST_GetDefinition(void);
TEST_KEYEQUALFUNC TEST_KeyEqualFunc(const TEST* rec);  // null for an unknown reference
TEST_LKEQUALFUNC TEST_LkEqualFunc(const TEST* rec);    // null for an unknown reference

// Fills the record from row `row` of a result whose MYDB status is `status`;
// row -1 asks for the only row. 1, or 0 with the record untouched: a status
// other than MYDB_TUPLES_OK, no such row (or not exactly one for -1), or
// columns that are not TEST's (the last two with a message). h is not used.
int TEST_Fill(TEST* rec, DBRESULT* res, int row, int status, DBHANDLE* h);
const char* TEST_GetHeader(void);          // "TEST_Id,Name,IVal,DVal" (a constant)
const char* TEST_GetAttribList(int flag);  // the same list; flag is not used
int TEST_Check(void);                      // nothing to check here: always 1
// A new text (free it with myfree): the four fields as quoted CSV, trimmed,
// nulls empty. Frees the value-string pool unless the caller holds it.
char* TEST_ToCSV(DBHANDLE* h, const TEST* rec);

// The database functions return 1 on success and 0 on failure (reported by
// the session or with a message); those below but TEST_Delete return 0 at
// once for a handle that is not open. A BEGIN or END that fails ends the
// program. Each frees the value-string pool unless the caller holds it.
int TEST_Select(TEST* rec, DBHANDLE* h);    // by TEST_Id; the one row into rec
int TEST_SelectLk(TEST* rec, DBHANDLE* h);  // by Name; the one row into rec
// Inserts under a new random key (set in rec->TEST_Id), trying up to
// TEST_MAXTRIES keys; every refusal counts as a taken key.
int TEST_Insert(TEST* rec, DBHANDLE* h);
int TEST_InsertLoad(TEST* rec, DBHANDLE* h);  // with the record's own key
int TEST_Update(TEST* rec, DBHANDLE* h);      // the row of rec's key takes rec's values
int TEST_Delete(TEST* rec, DBHANDLE* h);      // the row of rec's key
int TEST_DeleteAll(DBHANDLE* h);              // every row
// Runs the operation rec->iDB names (TEST_DO_); 0 with a message for an
// unknown code; TEST_DO_NOTHING gives 1.
int TEST_Do(TEST* rec, DBHANDLE* h);
int TEST_CopyKey(TEST* dest, const TEST* src);        // my_strncpy of the key; 1
int TEST_KeyEqual(const char* key, const TEST* rec);  // 1: equal apart from trailing blanks
int TEST_LkEqual(const TEST* a, const TEST* b);       // 1: names equal apart from trailing blanks

// All rows, copied into a module array (rec ends up holding the last one);
// then one record per TEST_Fetch. Not inside BEGIN/END. A new select drops
// the rows an earlier one left unfetched.
int TEST_SelectAll(TEST* rec, DBHANDLE* h);
// The next selected row into rec: 1, or 0 at the end (the array is freed).
int TEST_Fetch(TEST* rec, DBHANDLE* h);
// The rows whose IVAL equals rec->IVal, as TEST_SelectAll, then one per
// TEST_FetchByIVal (a module array of its own).
int TEST_SelectByIVal(TEST* rec, DBHANDLE* h);
int TEST_FetchByIVal(TEST* rec);  // as TEST_Fetch

// Number of differing attributes (Name, IVal, DVal; never TEST_Id; DVal
// within DOUBLE_CompareEps 1e-7); with an array, one DIFF per difference is
// added to it (its texts owned by the array). Frees the value-string pool
// unless the caller holds it.
int TEST_Compare(DBHANDLE* h, const TEST* reference, const TEST* actual, ARRAY* diffs);
