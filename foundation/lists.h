// Small growable containers used throughout the engine: pointer list, int32
// list, name list and pointer stack. The caller owns the structure; storage
// comes from MEM_ and grows by fixed steps, never by doubling.
#pragma once

#include <cstdint>

// Longest name a NAMELIST entry holds; longer names are cut to this length on
// store and on lookup alike.
constexpr int NAMELIST_MAXNAME = 31;
typedef char NAMELIST_NAME[NAMELIST_MAXNAME + 1];

struct PTRLIST {
    int32_t count;     // entries in use
    int32_t capacity;  // entries the storage holds; -1 without storage
    void** items;
};

struct INTLIST {
    int32_t count;
    int32_t capacity;
    int32_t* items;
};

struct PTRSTACK {
    int32_t count;
    int32_t capacity;  // 50 after Init; -1 only after Free
    void** items;
};

struct NAMELIST {
    int32_t count;
    int32_t capacity;
    NAMELIST_NAME* items;  // an entry starting with NUL is an empty (NULL) name
};

void PTRLIST_Init(PTRLIST* l);
void PTRLIST_Reset(PTRLIST* l);
void PTRLIST_Free(PTRLIST* l);
int32_t PTRLIST_Add(PTRLIST* l, void* p);
void* PTRLIST_Get(const PTRLIST* l, int32_t index);  // NULL outside 0..count-1
void PTRLIST_Delete(PTRLIST* l, int32_t index);      // last entry moves in
void PTRLIST_Assign(PTRLIST* l, const PTRLIST* src);

void INTLIST_Init(INTLIST* l);
void INTLIST_Reset(INTLIST* l);
void INTLIST_Free(INTLIST* l);
int32_t INTLIST_Add(INTLIST* l, int32_t v);
int32_t INTLIST_Get(const INTLIST* l, int32_t index);  // 0 outside 0..count-1
void INTLIST_Set(INTLIST* l, int32_t index, int32_t v);
void INTLIST_Delete(INTLIST* l, int32_t index);  // last entry moves in
void INTLIST_DelFirst(INTLIST* l);               // keeps order
void INTLIST_Assign(INTLIST* l, const INTLIST* src);

void PTRSTACK_Init(PTRSTACK* s);
void PTRSTACK_Reset(PTRSTACK* s);
void PTRSTACK_Free(PTRSTACK* s);
void PTRSTACK_Push(PTRSTACK* s, void* p);
void* PTRSTACK_Pop(PTRSTACK* s);
void* PTRSTACK_Top(const PTRSTACK* s);
void* PTRSTACK_Get(const PTRSTACK* s, int32_t index);  // from the bottom (0)

void NAMELIST_Init(NAMELIST* l);
void NAMELIST_Reset(NAMELIST* l);
void NAMELIST_Free(NAMELIST* l);
int32_t NAMELIST_Add(NAMELIST* l, const char* name);  // NULL stores an empty name
int32_t NAMELIST_AddUnique(NAMELIST* l, const char* name);
const char* NAMELIST_Get(const NAMELIST* l, int32_t index);  // NULL for an empty name
int32_t NAMELIST_Find(const NAMELIST* l, const char* name);  // -1 when absent or NULL
void NAMELIST_Delete(NAMELIST* l, int32_t index);
