// Small growable containers used throughout the engine: pointer list, int32
// list, name list and pointer stack. The caller owns the structure; storage
// comes from MEM_ and grows by fixed steps while they are at least half of
// it, then by half of it, so that a long list costs time linear in its
// length. A list never frees what its pointers reach. An index outside
// 0..count-1 is answered with NULL, 0 or nothing done, never with a fault.
// Out of memory takes MEM_'s fatal path.
#pragma once

#include <cstdint>

// Longest name a NAMELIST entry holds; longer names are cut to this length on
// store and on lookup alike.
constexpr int NAMELIST_MAXNAME = 31;
// One stored name: up to NAMELIST_MAXNAME characters and the NUL.
typedef char NAMELIST_NAME[NAMELIST_MAXNAME + 1];

// A growable array of pointers (100 first, then 5000 more at a time, or
// half the storage again once that is more).
struct PTRLIST {
    int32_t count;     // entries in use
    int32_t capacity;  // entries the storage holds; -1 without storage
    void** items;
};

// A growable array of int32 values, grown as PTRLIST.
struct INTLIST {
    int32_t count;
    int32_t capacity;
    int32_t* items;
};

// A stack of pointers: 50 slots from Init, then 500 more at a time (or half
// again, once that is more).
struct PTRSTACK {
    int32_t count;
    int32_t capacity;  // 50 after Init; -1 only after Free
    void** items;
};

// A growable array of names stored in place (100 first, then 1000 more at a
// time, or half again once that is more); names are compared and stored cut to NAMELIST_MAXNAME characters.
struct NAMELIST {
    int32_t count;
    int32_t capacity;
    NAMELIST_NAME* items;  // an entry starting with NUL is an empty (NULL) name
};

// Makes an empty list without storage (the first Add allocates); earlier
// storage is forgotten, not freed.
void PTRLIST_Init(PTRLIST* l);
// Empties the list; the storage stays for the next entries.
void PTRLIST_Reset(PTRLIST* l);
// Gives the storage back and leaves the list as after Init; may be called
// again, or followed by more Adds.
void PTRLIST_Free(PTRLIST* l);
// Appends p (NULL allowed); returns its index.
int32_t PTRLIST_Add(PTRLIST* l, void* p);
void* PTRLIST_Get(const PTRLIST* l, int32_t index);  // NULL outside 0..count-1
void PTRLIST_Delete(PTRLIST* l, int32_t index);      // last entry moves in
// Makes l hold exactly src's entries (the pointers, not what they reach),
// growing l's storage as needed.
void PTRLIST_Assign(PTRLIST* l, const PTRLIST* src);

// As PTRLIST_Init.
void INTLIST_Init(INTLIST* l);
// As PTRLIST_Reset.
void INTLIST_Reset(INTLIST* l);
// As PTRLIST_Free.
void INTLIST_Free(INTLIST* l);
// Appends v; returns its index.
int32_t INTLIST_Add(INTLIST* l, int32_t v);
int32_t INTLIST_Get(const INTLIST* l, int32_t index);  // 0 outside 0..count-1
// Overwrites an entry; outside 0..count-1 it does nothing.
void INTLIST_Set(INTLIST* l, int32_t index, int32_t v);
void INTLIST_Delete(INTLIST* l, int32_t index);  // last entry moves in
void INTLIST_DelFirst(INTLIST* l);               // keeps order; nothing on an empty list
// Makes l hold exactly src's values, growing l's storage as needed.
void INTLIST_Assign(INTLIST* l, const INTLIST* src);

// Makes an empty stack and allocates its first 50 slots; earlier storage is
// forgotten, not freed.
void PTRSTACK_Init(PTRSTACK* s);
// Empties the stack; the storage stays.
void PTRSTACK_Reset(PTRSTACK* s);
// Gives the storage back (capacity -1); may be called again, and a later
// Push allocates anew.
void PTRSTACK_Free(PTRSTACK* s);
// Pushes p (NULL allowed).
void PTRSTACK_Push(PTRSTACK* s, void* p);
// Removes and returns the top entry; NULL when empty (as for a pushed NULL).
void* PTRSTACK_Pop(PTRSTACK* s);
// The top entry, left in place; NULL when empty.
void* PTRSTACK_Top(const PTRSTACK* s);
void* PTRSTACK_Get(const PTRSTACK* s, int32_t index);  // from the bottom (0); NULL outside

// As PTRLIST_Init.
void NAMELIST_Init(NAMELIST* l);
// As PTRLIST_Reset.
void NAMELIST_Reset(NAMELIST* l);
// As PTRLIST_Free.
void NAMELIST_Free(NAMELIST* l);
// Appends a copy of the name, cut to NAMELIST_MAXNAME characters; NULL stores
// an empty name. Returns its index.
int32_t NAMELIST_Add(NAMELIST* l, const char* name);
// The index of the first entry equal to name (NULL matches an empty entry);
// when there is none, NAMELIST_Add's.
int32_t NAMELIST_AddUnique(NAMELIST* l, const char* name);
const char* NAMELIST_Get(const NAMELIST* l, int32_t index);  // NULL for an empty name or outside
// The index of the first entry equal to name; -1 when absent or NULL.
int32_t NAMELIST_Find(const NAMELIST* l, const char* name);
// Removes an entry; the last one moves into its place. Outside 0..count-1 it
// does nothing.
void NAMELIST_Delete(NAMELIST* l, int32_t index);
