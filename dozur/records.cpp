// Records, ARRAY containers and the DIFF / GROUPNUM report records.
#include "dozur/records.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "dozur/alloc.h"
#include "foundation/msg.h"

namespace {

// Keeps growable arrays of heap-copied records and builds two report record types on them. The
// int32 at the start of a record gives its size, and CopyBytes turns that into the bytes to copy.
// An ARRAY holds pointers, so growing, sorting or deleting moves pointers and leaves the remaining
// records at their addresses. The Comp functions take a callback for records that own further
// memory. Such memory must be released before or together with the record that points to it.
int32_t RecordSize(const void* record) {
    int32_t size;
    memcpy(&size, record, sizeof size);
    return size;
}

// Bytes a copy takes. A size below the size word itself means the record was
// never initialised; copying just its size word keeps the copy readable
// instead of copying a negative number of bytes.
size_t CopyBytes(int32_t size) {
    // Size 0 or -5 gives 4 and size 20 gives 20. There is no upper cut: 12000 is copied in full.
    return size < static_cast<int32_t>(sizeof(int32_t)) ? sizeof(int32_t) : static_cast<size_t>(size);
}

// Only prints; the callers go on with the copy.
void WarnSize(const char* tag, int32_t size) {
    if (size < 1 || size > STRUCT_MAXSIZE) {
        MSG_Print("(%s) Warning: Struct not initialized (size %d)???\n", tag, size);
    }
}

[[noreturn]] void IndexFail(const char* tag) {
    MSG_Print("(%s) Index out of range!\n", tag);
    MSG_Exit(1);
}

void CheckIndex(const ARRAY* a, int32_t index, const char* tag) {
    if (index < 0 || index >= a->count) IndexFail(tag);
}

// Room for one more element: the vector grows by ARRAY_STEP pointers.
void Reserve(ARRAY* a) {
    if (a->count < a->capacity && a->items != nullptr) return;
    // Growth happens when count has reached capacity, so 250 elements lead to room for 500. The
    // vector may move, so a saved items pointer is stale after an add.
    const int32_t cap = a->count + ARRAY_STEP;
    a->items = static_cast<void**>(myrealloc(a->items, static_cast<int32_t>(cap * sizeof(void*))));
    a->capacity = cap;
}

void* AddCopy(ARRAY* a, const void* record, const char* tag) {
    const int32_t size = RecordSize(record);
    WarnSize(tag, size);
    const size_t n = CopyBytes(size);
    void* copy = mymalloc(static_cast<int32_t>(n));
    memcpy(copy, record, n);
    Reserve(a);
    a->items[a->count++] = copy;
    return copy;
}

// Closes the gap without freeing, so the caller must have disposed of the element first. With 5
// elements, index 1 moves 3 pointers and index 4 moves none. Capacity stays as it was.
void RemoveAt(ARRAY* a, int32_t index) {
    memmove(a->items + index, a->items + index + 1,
            sizeof(void*) * static_cast<size_t>(a->count - index - 1));
    a->count -= 1;
}

ARRAY* AssignArray(ARRAY* dest, const ARRAY* source, ARRAY_COPYFUNC fn, const char* tag) {
    // Were both the same, clearing dest->items below would lose the source's vector before it is
    // read.
    assert(dest != source);
    dest->marker = source->marker;
    dest->count = source->count;
    dest->table_id = source->table_id;
    dest->compare = source->compare;
    dest->items = nullptr;
    dest->capacity = 0;
    if (source->count <= 0) {
        dest->count = source->count < 0 ? 0 : source->count;
        return dest;
    }
    // Rounds up to a whole step: 1 and 250 elements give 250, 251 give 500.
    const int32_t cap = (source->count + ARRAY_STEP - 1) / ARRAY_STEP * ARRAY_STEP;
    dest->items = static_cast<void**>(mymalloc(static_cast<int32_t>(cap * sizeof(void*))));
    dest->capacity = cap;
    // All elements of one ARRAY share one record type, so the first size serves all.
    const int32_t size = RecordSize(source->items[0]);
    const size_t n = CopyBytes(size);
    for (int32_t i = 0; i < source->count; i++) {
        void* copy = mymalloc(static_cast<int32_t>(n));
        WarnSize(tag, size);
        memcpy(copy, source->items[i], n);
        dest->items[i] = copy;
        // The copy still shares its pointers with the source element here, and fn gets both so
        // that it can replace them.
        if (fn != nullptr) fn(copy, source->items[i]);
    }
    return dest;
}

const char* OrEmpty(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

ARRAY* ARRAY_New() {
    ARRAY* a = static_cast<ARRAY*>(mymalloc(static_cast<int32_t>(sizeof(ARRAY))));
    // ARRAY_Init leaves compare alone, so a new array must get its null here for the check in
    // ARRAY_Sort to mean anything.
    a->compare = nullptr;
    return ARRAY_Init(a);
}

ARRAY* ARRAY_Init(ARRAY* a) {
    a->marker = ARRAY_MARKER;
    a->count = 0;
    a->table_id = ARRAY_NOTABLE;
    a->items = nullptr;
    a->capacity = 0;
    return a;
}

void* ARRAY_Add(ARRAY* a, const void* record) { return AddCopy(a, record, "ARRAY_Add"); }

// n must cover at least the size word, because later copies of the element read it. Until the
// caller has filled that in, ARRAY_Get and the assign functions must not touch the element.
void* ARRAY_AddNew(ARRAY* a, int32_t n) {
    void* element = mymalloc(n);
    Reserve(a);
    a->items[a->count++] = element;
    return element;
}

// fn is called unconditionally, so unlike in AssignArray it must not be null.
int ARRAY_CompAdd(ARRAY* a, const void* record, ARRAY_COPYFUNC fn) {
    void* copy = AddCopy(a, record, "ARRAY_CompAdd");
    return fn(copy, record);
}

void ARRAY_AddArray(ARRAY* a, const ARRAY* source) {
    // Counted up front so that adding an ARRAY to itself copies each element once.
    const int32_t n = source->count;
    // items is read afresh on each pass, since adding to the same array can move the vector.
    for (int32_t i = 0; i < n; i++) AddCopy(a, source->items[i], "ARRAY_Add");
}

void* ARRAY_Get(const ARRAY* a, void* record, int32_t index) {
    CheckIndex(a, index, "ARRAY_Get");
    const void* element = a->items[index];
    const int32_t size = RecordSize(element);
    WarnSize("ARRAY_Get", size);
    // memmove allows record to be the element itself, as when the caller passes a pointer from
    // ARRAY_GetPtr.
    memmove(record, element, CopyBytes(size));
    return record;
}

void* ARRAY_GetPtr(const ARRAY* a, int32_t index) {
    CheckIndex(a, index, "ARRAY_GetPtr");
    return a->items[index];
}

// Pointers to the other elements stay valid, but indexes above the deleted one drop by one, so a
// loop that deletes must not advance past the index it just removed.
ARRAY* ARRAY_Delete(ARRAY* a, int32_t index) {
    CheckIndex(a, index, "ARRAY_Get");
    myfree(a->items[index]);
    RemoveAt(a, index);
    return a;
}

ARRAY* ARRAY_CompDelete(ARRAY* a, int32_t index, ARRAY_FREEFUNC fn) {
    CheckIndex(a, index, "ARRAY_Get");
    fn(a->items[index]);
    RemoveAt(a, index);
    return a;
}

void ARRAY_Free(ARRAY* a) {
    for (int32_t i = 0; i < a->count; i++) myfree(a->items[i]);
    myfree(a->items);
    // With items and capacity cleared, the next add starts a new vector, and with count 0 a second
    // call visits no elements.
    a->items = nullptr;
    a->count = 0;
    a->capacity = 0;
}

void ARRAY_CompFree(ARRAY* a, ARRAY_FREEFUNC fn) {
    for (int32_t i = 0; i < a->count; i++) fn(a->items[i]);
    myfree(a->items);
    a->items = nullptr;
    a->count = 0;
    a->capacity = 0;
}

ARRAY* ARRAY_Assign(ARRAY* dest, const ARRAY* source) {
    return AssignArray(dest, source, nullptr, "ARRAY_Assign");
}

ARRAY* ARRAY_CompAssign(ARRAY* dest, const ARRAY* source, ARRAY_COPYFUNC fn) {
    return AssignArray(dest, source, fn, "ARRAY_CompAssign");
}

void ARRAY_Sort(ARRAY* a) {
    assert(a->count == 0 || a->compare != nullptr);
    for (int32_t i = 0; i < a->count; i++) {
        int32_t m = i;
        for (int32_t j = i + 1; j < a->count; j++) {
            // Strictly greater keeps the earliest of equal elements as the minimum. The swap can
            // still reorder equals: 2a, 2b, 1 becomes 1, 2b, 2a.
            if (a->compare(a->items[m], a->items[j]) > 0) m = j;
        }
        if (m != i) {
            void* t = a->items[i];
            a->items[i] = a->items[m];
            a->items[m] = t;
        }
    }
}

// ---- DIFF ----------------------------------------------------------------------

DIFF* DIFF_New() { return DIFF_Init(static_cast<DIFF*>(mymalloc(static_cast<int32_t>(sizeof(DIFF))))); }

DIFF* DIFF_Init(DIFF* d) {
    d->size = static_cast<int32_t>(sizeof(DIFF));
    d->table_id = -1;
    d->Table = nullptr;
    d->Attribute = nullptr;
    d->Reference_Value = nullptr;
    d->Actual_Value = nullptr;
    return d;
}

const char* DIFF_GetHeader() { return "Table,Attribute,Reference-Value,Actual-Value"; }

char* DIFF_ToCSV(DBHANDLE* /*handle*/, const DIFF* d) {
    char line[REPORT_LINESIZE];
    // Texts go in as they are; when the line is cut, the closing quote can be lost. The buffer is
    // local, so the caller gets a heap copy.
    snprintf(line, sizeof line, "\"%s\",\"%s\",\"%s\",\"%s\"", OrEmpty(d->Table), OrEmpty(d->Attribute),
             OrEmpty(d->Reference_Value), OrEmpty(d->Actual_Value));
    return mystrdup_or_exit(line);
}

void DIFF_Add(DBHANDLE* /*handle*/, ARRAY* a, char* table, char* attribute, char* reference_value,
              char* actual_value) {
    DIFF d;
    // DIFF_Init does not set iDB, and ARRAY_Add copies the whole struct, so the zeroing keeps
    // indeterminate bytes out of the array.
    memset(&d, 0, sizeof d);
    DIFF_Init(&d);
    d.Table = table;
    d.Attribute = attribute;
    d.Reference_Value = reference_value;
    d.Actual_Value = actual_value;
    // The shallow copy carries the four pointers into the array. The caller must not free them
    // afterwards, nor pass one text twice, because DIFF_Free frees each pointer it finds.
    ARRAY_Add(a, &d);
}

// The texts go first, since ARRAY_Free releases the records that hold their pointers. An array
// made with ARRAY_Assign shares these texts, so only one of the two may be passed here.
void DIFF_Free(ARRAY* a) {
    for (int32_t i = 0; i < a->count; i++) {
        DIFF* d = static_cast<DIFF*>(a->items[i]);
        myfree(d->Table);
        myfree(d->Attribute);
        myfree(d->Reference_Value);
        myfree(d->Actual_Value);
    }
    ARRAY_Free(a);
}

// ---- GROUPNUM ------------------------------------------------------------------

GROUPNUM* GROUPNUM_New() {
    return GROUPNUM_Init(static_cast<GROUPNUM*>(mymalloc(static_cast<int32_t>(sizeof(GROUPNUM)))));
}

GROUPNUM* GROUPNUM_Init(GROUPNUM* g) {
    g->size = static_cast<int32_t>(sizeof(GROUPNUM));
    g->table_id = -1;
    g->Data_Group = nullptr;
    g->Name = nullptr;
    g->Number = -1;
    return g;
}

const char* GROUPNUM_GetHeader() { return "Data-Group,Name,Number"; }

char* GROUPNUM_ToCSV(DBHANDLE* /*handle*/, const GROUPNUM* g) {
    char line[REPORT_LINESIZE];
    // A freshly initialised record gives "","",-1.
    snprintf(line, sizeof line, "\"%s\",\"%s\",%d", OrEmpty(g->Data_Group), OrEmpty(g->Name), g->Number);
    return mystrdup_or_exit(line);
}

// Works like DIFF_Free: each element must be the sole owner of its two texts, however it was
// added.
void GROUPNUM_Free(ARRAY* a) {
    for (int32_t i = 0; i < a->count; i++) {
        GROUPNUM* g = static_cast<GROUPNUM*>(a->items[i]);
        myfree(g->Data_Group);
        myfree(g->Name);
    }
    ARRAY_Free(a);
}
