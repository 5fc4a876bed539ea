// Records and ARRAY containers: the record convention every DOZUR record
// follows (size, operation code, table id), the growable ARRAY of record
// copies, and the two report records DIFF and GROUPNUM built on them.
//
// These are in-memory structures only; code that writes records to a byte
// stream goes field by field, never through these host layouts.
//
// An ARRAY owns one copy of each element, made with mymalloc and given back
// with myfree. Copies are shallow (`size` bytes): pointers inside a record
// are shared with the original unless a COPYFUNC deepens them. A record
// whose size lies outside 1..STRUCT_MAXSIZE is still copied (at least its
// size word) after a "Struct not initialized" warning. An index outside
// 0..count-1 ends the program ("(<function>) Index out of range!").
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

// A growable array of record copies. The caller owns the struct (from
// ARRAY_New or its own, started with ARRAY_Init); the array owns the copies.
// All elements of one ARRAY are records of one type.
struct ARRAY {
    int32_t marker;         // always ARRAY_MARKER
    int32_t count;          // number of elements
    int32_t table_id;       // element table id, ARRAY_NOTABLE when not set
    ARRAY_CMPFUNC compare;  // read only by ARRAY_Sort; ARRAY_Init leaves it alone
    void** items;           // one owned copy per element; null while no vector exists
    int32_t capacity;       // pointers the item vector holds (a multiple of 250)
};

// A new empty ARRAY (mymalloc; compare NULL). The caller gives it back with
// ARRAY_Free (or ARRAY_CompFree), then myfree.
ARRAY* ARRAY_New();
// Makes the array empty: no elements, no item vector, no table id; compare is left
// alone. Earlier elements are forgotten, not freed. Returns a.
ARRAY* ARRAY_Init(ARRAY* a);
// Appends a copy of the record's first `size` bytes; returns the copy, which
// the array owns.
void* ARRAY_Add(ARRAY* a, const void* record);
// Appends a new uninitialised element of n bytes and returns it; the caller
// fills it, size field included.
void* ARRAY_AddNew(ARRAY* a, int32_t n);
// ARRAY_Add, then fn(copy, record) to deepen the copy; returns fn's result
// (the copy stays in the array whatever it is).
int ARRAY_CompAdd(ARRAY* a, const void* record, ARRAY_COPYFUNC fn);
// Appends a copy of every element of source (which may be a itself: each
// element is then copied once).
void ARRAY_AddArray(ARRAY* a, const ARRAY* source);
// Copies the element at index into record (which must hold its size) and
// returns record.
void* ARRAY_Get(const ARRAY* a, void* record, int32_t index);
// The element itself, owned by the array: valid until it is deleted or the
// array freed.
void* ARRAY_GetPtr(const ARRAY* a, int32_t index);
// Frees the element (myfree, shallow) and closes the gap; later elements
// move down one place. Returns a. The out-of-range message names ARRAY_Get.
ARRAY* ARRAY_Delete(ARRAY* a, int32_t index);
// ARRAY_Delete with fn disposing of the element (fn must free it itself).
ARRAY* ARRAY_CompDelete(ARRAY* a, int32_t index, ARRAY_FREEFUNC fn);
// Frees every element (myfree, shallow) and the item vector; the ARRAY is
// then empty and reusable (table id and compare kept), and the struct itself
// stays the caller's. Safe to call twice.
void ARRAY_Free(ARRAY* a);
// ARRAY_Free with fn disposing of each element (fn must free it itself).
void ARRAY_CompFree(ARRAY* a, ARRAY_FREEFUNC fn);
// Makes dest a copy of source: its fields and a copy of every element (each
// copied with the first element's size). dest's old elements are forgotten,
// not freed: free them first. dest must not be source. Returns dest.
ARRAY* ARRAY_Assign(ARRAY* dest, const ARRAY* source);
// ARRAY_Assign, then fn(copy, source element) for each copy; fn's results
// are not looked at.
ARRAY* ARRAY_CompAssign(ARRAY* dest, const ARRAY* source, ARRAY_COPYFUNC fn);
// Orders the elements ascending by a->compare, which must be set when there
// are elements. Not stable, and quadratic in the count (a selection sort).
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

// A new DIFF (mymalloc, myfree it), initialised by DIFF_Init.
DIFF* DIFF_New();
// Sets size, table id -1 and the four texts NULL (iDB is left alone); returns d.
DIFF* DIFF_Init(DIFF* d);
// The CSV header line of DIFF_ToCSV's lines (a static text, no newline).
const char* DIFF_GetHeader();
// A new text (free it with myfree): the four texts, each in double quotes
// (NULL as empty; quotes inside are not escaped), comma-separated, no
// newline, cut to REPORT_LINESIZE - 1 characters. handle is not used.
char* DIFF_ToCSV(DBHANDLE* handle, const DIFF* d);
// Appends a DIFF holding the four texts to a; the array's element takes
// ownership of them (they must come from mymalloc or mystrdup; NULL allowed)
// and DIFF_Free frees them. handle is not used.
void DIFF_Add(DBHANDLE* handle, ARRAY* a, char* table, char* attribute, char* reference_value,
              char* actual_value);
// Frees the four texts of every DIFF element of a, then ARRAY_Free(a).
void DIFF_Free(ARRAY* a);

// A new GROUPNUM (mymalloc, myfree it), initialised by GROUPNUM_Init.
GROUPNUM* GROUPNUM_New();
// Sets size, table id -1, both texts NULL and Number -1 (iDB is left alone);
// returns g.
GROUPNUM* GROUPNUM_Init(GROUPNUM* g);
// The CSV header line of GROUPNUM_ToCSV's lines (a static text, no newline).
const char* GROUPNUM_GetHeader();
// A new text (free it with myfree): the two texts in double quotes (NULL as
// empty, quotes not escaped) and the number, comma-separated, no newline.
// handle is not used.
char* GROUPNUM_ToCSV(DBHANDLE* handle, const GROUPNUM* g);
// Frees both texts of every GROUPNUM element of a, then ARRAY_Free(a).
void GROUPNUM_Free(ARRAY* a);
