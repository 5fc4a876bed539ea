// Records and ARRAY containers: the record convention every DOZUR record
// follows (size, operation code, table id), the growable ARRAY of record
// copies, and the two report records DIFF and GROUPNUM built on them.
//
// These are in-memory structures only; code that writes records to a byte
// stream goes field by field, never through these host layouts.
#pragma once

#include <cstdint>

struct DBHANDLE;  // the application's database handle; only passed through here

// The first three fields of every record. `size` counts the whole record and
// is what every copy goes by.
struct STRUCT {
    int32_t size;
    int32_t iDB;       // operation code for generated table code; not read here
    int32_t table_id;  // -1 in the report records
};

// A record size in 1..STRUCT_MAXSIZE counts as initialised.
inline constexpr int32_t STRUCT_MAXSIZE = 10000;
// The first word of an ARRAY header, where a record holds its size.
inline constexpr int32_t ARRAY_MARKER = -2;
// Element table id of an ARRAY whose table was never set.
inline constexpr int32_t ARRAY_NOTABLE = -2;
// The item vector grows by this many pointers at a time.
inline constexpr int32_t ARRAY_STEP = 250;

// > 0 when a sorts after b.
typedef int (*ARRAY_CMPFUNC)(const void* a, const void* b);
// Called with a fresh copy and its source (deep copies of owned pointers).
typedef int (*ARRAY_COPYFUNC)(void* copy, const void* source);
// Disposes of one element (it must free the element itself).
typedef void (*ARRAY_FREEFUNC)(void* element);

struct ARRAY {
    int32_t marker;         // always ARRAY_MARKER
    int32_t count;          // number of elements
    int32_t table_id;       // element table id, ARRAY_NOTABLE when not set
    ARRAY_CMPFUNC compare;  // read only by ARRAY_Sort; ARRAY_Init leaves it alone
    void** items;           // one owned copy per element; null while no vector exists
    int32_t capacity;       // pointers the item vector holds (a multiple of 250)
};

ARRAY* ARRAY_New();
ARRAY* ARRAY_Init(ARRAY* a);
void* ARRAY_Add(ARRAY* a, const void* record);
void* ARRAY_AddNew(ARRAY* a, int32_t n);
int ARRAY_CompAdd(ARRAY* a, const void* record, ARRAY_COPYFUNC fn);
void ARRAY_AddArray(ARRAY* a, const ARRAY* source);
void* ARRAY_Get(const ARRAY* a, void* record, int32_t index);
void* ARRAY_GetPtr(const ARRAY* a, int32_t index);
ARRAY* ARRAY_Delete(ARRAY* a, int32_t index);
ARRAY* ARRAY_CompDelete(ARRAY* a, int32_t index, ARRAY_FREEFUNC fn);
void ARRAY_Free(ARRAY* a);
void ARRAY_CompFree(ARRAY* a, ARRAY_FREEFUNC fn);
ARRAY* ARRAY_Assign(ARRAY* dest, const ARRAY* source);
ARRAY* ARRAY_CompAssign(ARRAY* dest, const ARRAY* source, ARRAY_COPYFUNC fn);
void ARRAY_Sort(ARRAY* a);

// One difference between a reference row and an actual row. The four texts
// belong to the record and are freed by DIFF_Free.
struct DIFF {
    int32_t size;
    int32_t iDB;
    int32_t table_id;
    char* Table;
    char* Attribute;
    char* Reference_Value;
    char* Actual_Value;
};

// A number counted for a name within a data group; both texts belong to it.
struct GROUPNUM {
    int32_t size;
    int32_t iDB;
    int32_t table_id;
    char* Data_Group;
    char* Name;
    int32_t Number;
};

// Report lines are built in a buffer of this size (9999 characters at most).
inline constexpr int REPORT_LINESIZE = 10000;

DIFF* DIFF_New();
DIFF* DIFF_Init(DIFF* d);
const char* DIFF_GetHeader();
// A new text (free it with myfree).
char* DIFF_ToCSV(DBHANDLE* handle, const DIFF* d);
// Takes ownership of the four texts.
void DIFF_Add(DBHANDLE* handle, ARRAY* a, char* table, char* attribute, char* reference_value,
              char* actual_value);
void DIFF_Free(ARRAY* a);

GROUPNUM* GROUPNUM_New();
GROUPNUM* GROUPNUM_Init(GROUPNUM* g);
const char* GROUPNUM_GetHeader();
char* GROUPNUM_ToCSV(DBHANDLE* handle, const GROUPNUM* g);
void GROUPNUM_Free(ARRAY* a);
