// Pointer list, int32 list, name list and pointer stack. Storage grows by
// half (foundation/growth.h), and by at least a fixed step: small lists
// grow as ever, and filling a list of n entries copies no more than a few
// times n of them, however long it gets.
#include "foundation/lists.h"

#include <algorithm>
#include <cstring>

#include "foundation/growth.h"
#include "foundation/mem.h"

namespace {

constexpr int32_t kListFirst = 100;
constexpr int32_t kListStep = 5000;
constexpr int32_t kNameStep = 1000;
constexpr int32_t kStackFirst = 50;
constexpr int32_t kStackStep = 500;

// The capacity after growing a full one of `capacity` entries: the step
// more, or half the capacity when that is more; at most INT32_MAX entries
// (a full list of that many ends as memory running out would).
int32_t Grown(int32_t capacity, int32_t step) {
    const int64_t one_more = int64_t{capacity} + 1;
    const int64_t need = std::max(one_more, std::min(int64_t{capacity} + step, int64_t{INT32_MAX}));
    return static_cast<int32_t>(MEM_GrowSize(capacity, need, INT32_MAX));
}

// Makes room for one more entry: first storage, or a step when full.
template <typename T>
void GrowForAdd(T** items, int32_t* capacity, int32_t count, int32_t step) {
    if (*capacity == -1) {
        *items = static_cast<T*>(MEM_Malloc(sizeof(T) * kListFirst));
        *capacity = kListFirst;
    } else if (count == *capacity) {
        *capacity = Grown(*capacity, step);
        *items = static_cast<T*>(MEM_Realloc(*items, sizeof(T) * static_cast<size_t>(*capacity)));
    }
}

// Sizes the storage for an exact copy of n entries.
template <typename T>
void GrowForAssign(T** items, int32_t* capacity, int32_t n) {
    if (*capacity == -1) {
        *capacity = n > kListFirst ? n : kListFirst;
        *items = static_cast<T*>(MEM_Malloc(sizeof(T) * static_cast<size_t>(*capacity)));
    } else if (*capacity < n) {
        int32_t c = Grown(*capacity, kListStep);
        *capacity = c < n ? n : c;
        *items = static_cast<T*>(MEM_Realloc(*items, sizeof(T) * static_cast<size_t>(*capacity)));
    }
}

bool Valid(int32_t count, int32_t index) { return index >= 0 && index < count; }

// The operations PTRLIST, INTLIST and NAMELIST share, for any list with
// count, capacity and items.
template <typename L>
void ListInit(L* l) {
    l->count = 0;
    l->capacity = -1;
    l->items = nullptr;
}

template <typename L>
void ListFree(L* l) {
    MEM_Free(l->items);
    ListInit(l);
}

template <typename L, typename V>
int32_t ListAdd(L* l, V v) {
    GrowForAdd(&l->items, &l->capacity, l->count, kListStep);
    l->items[l->count] = v;
    return l->count++;
}

// The last entry takes the deleted one's place.
template <typename L>
void ListDelete(L* l, int32_t index) {
    if (!Valid(l->count, index)) return;
    l->count--;
    if (index != l->count) l->items[index] = l->items[l->count];
}

template <typename L>
void ListAssign(L* l, const L* src) {
    int32_t n = src->count;
    GrowForAssign(&l->items, &l->capacity, n);
    if (n > 0) memmove(l->items, src->items, sizeof *l->items * static_cast<size_t>(n));
    l->count = n;
}

// Names are compared as they are stored: cut to NAMELIST_MAXNAME characters.
bool NameEqual(const char* entry, const char* name) { return strncmp(entry, name, NAMELIST_MAXNAME) == 0; }

}  // namespace

// ---- PTRLIST -------------------------------------------------------------

void PTRLIST_Init(PTRLIST* l) { ListInit(l); }

void PTRLIST_Reset(PTRLIST* l) { l->count = 0; }

void PTRLIST_Free(PTRLIST* l) { ListFree(l); }

int32_t PTRLIST_Add(PTRLIST* l, void* p) { return ListAdd(l, p); }

void* PTRLIST_Get(const PTRLIST* l, int32_t index) {
    return Valid(l->count, index) ? l->items[index] : nullptr;
}

void PTRLIST_Delete(PTRLIST* l, int32_t index) { ListDelete(l, index); }

void PTRLIST_Assign(PTRLIST* l, const PTRLIST* src) { ListAssign(l, src); }

// ---- INTLIST -------------------------------------------------------------

void INTLIST_Init(INTLIST* l) { ListInit(l); }

void INTLIST_Reset(INTLIST* l) { l->count = 0; }

void INTLIST_Free(INTLIST* l) { ListFree(l); }

int32_t INTLIST_Add(INTLIST* l, int32_t v) { return ListAdd(l, v); }

int32_t INTLIST_Get(const INTLIST* l, int32_t index) { return Valid(l->count, index) ? l->items[index] : 0; }

void INTLIST_Set(INTLIST* l, int32_t index, int32_t v) {
    if (Valid(l->count, index)) l->items[index] = v;
}

void INTLIST_Delete(INTLIST* l, int32_t index) { ListDelete(l, index); }

void INTLIST_DelFirst(INTLIST* l) {
    if (l->count <= 0) return;
    l->count--;
    memmove(l->items, l->items + 1, sizeof(int32_t) * static_cast<size_t>(l->count));
}

void INTLIST_Assign(INTLIST* l, const INTLIST* src) { ListAssign(l, src); }

// ---- PTRSTACK ------------------------------------------------------------

void PTRSTACK_Init(PTRSTACK* s) {
    s->count = 0;
    s->capacity = kStackFirst;
    s->items = static_cast<void**>(MEM_Malloc(sizeof(void*) * kStackFirst));
}

void PTRSTACK_Reset(PTRSTACK* s) { s->count = 0; }

void PTRSTACK_Free(PTRSTACK* s) {
    MEM_Free(s->items);
    s->items = nullptr;
    s->count = 0;
    s->capacity = -1;
}

void PTRSTACK_Push(PTRSTACK* s, void* p) {
    if (s->count >= s->capacity) {
        // A freed stack (capacity -1) grows by the same step, to 499.
        s->capacity = s->capacity < 0 ? s->capacity + kStackStep : Grown(s->capacity, kStackStep);
        s->items =
            static_cast<void**>(MEM_Realloc(s->items, sizeof(void*) * static_cast<size_t>(s->capacity)));
    }
    s->items[s->count++] = p;
}

void* PTRSTACK_Pop(PTRSTACK* s) {
    if (s->count <= 0) return nullptr;
    return s->items[--s->count];
}

void* PTRSTACK_Top(const PTRSTACK* s) {
    if (s->count <= 0) return nullptr;
    return s->items[s->count - 1];
}

void* PTRSTACK_Get(const PTRSTACK* s, int32_t index) {
    return Valid(s->count, index) ? s->items[index] : nullptr;
}

// ---- NAMELIST ------------------------------------------------------------

void NAMELIST_Init(NAMELIST* l) { ListInit(l); }

void NAMELIST_Reset(NAMELIST* l) { l->count = 0; }

void NAMELIST_Free(NAMELIST* l) { ListFree(l); }

int32_t NAMELIST_Add(NAMELIST* l, const char* name) {
    GrowForAdd(&l->items, &l->capacity, l->count, kNameStep);
    char* e = l->items[l->count];
    if (name == nullptr) {
        e[0] = '\0';
    } else {
        size_t n = strnlen(name, NAMELIST_MAXNAME);
        memcpy(e, name, n);
        e[n] = '\0';
    }
    return l->count++;
}

int32_t NAMELIST_AddUnique(NAMELIST* l, const char* name) {
    for (int32_t i = 0; i < l->count; i++) {
        const char* e = l->items[i];
        if (name == nullptr ? e[0] == '\0' : NameEqual(e, name)) return i;
    }
    return NAMELIST_Add(l, name);
}

const char* NAMELIST_Get(const NAMELIST* l, int32_t index) {
    if (!Valid(l->count, index) || l->items[index][0] == '\0') return nullptr;
    return l->items[index];
}

int32_t NAMELIST_Find(const NAMELIST* l, const char* name) {
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < l->count; i++)
        if (NameEqual(l->items[i], name)) return i;
    return -1;
}

void NAMELIST_Delete(NAMELIST* l, int32_t index) {
    if (!Valid(l->count, index)) return;
    l->count--;
    if (index != l->count) memcpy(l->items[index], l->items[l->count], sizeof(NAMELIST_NAME));
}
