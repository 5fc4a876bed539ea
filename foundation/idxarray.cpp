// IDXARRAY: entries in insertion order, found by name through chains of
// 9-slot blocks hanging off a head table indexed by the first two characters.
//
// The chains are the array's order: of two entries of one name, the one
// earlier along its chain is found. A large array (IDXARRAY_FAST_FROM
// entries) keeps beside them the last block of every chain, so that an add
// goes straight to the end of its chain while no chain holds a deleted
// slot, and a hash of every name to the entry the chain walk would give.
// Both are kept in step with the chains; the walk decides wherever a hole
// could put a new entry before an older one of its name.
#include "foundation/idxarray.h"

#include <algorithm>
#include <cstring>

#include "foundation/growth.h"
#include "foundation/idxarray_internal.h"
#include "foundation/mem.h"
#include "foundation/msg.h"
#include "foundation/testhooks.h"

struct IDXARRAY_FAST {
    int32_t tail[IDXARRAY_ROWS][IDXARRAY_COLS];  // last block of each chain, IDXARRAY_END when empty
    int32_t holes;                               // IDXARRAY_DELETED slots in all chains
    int32_t* slots;                              // the name hash: entry indexes, kEmpty where free
    int32_t size;                                // slots (a power of two)
    int32_t used;                                // names held
};

namespace {

constexpr int32_t kFirst = 100;
constexpr int32_t kStep = 500;
constexpr int32_t kEmpty = -1;  // a free slot of the name hash

// Same cut as on store, so a long name finds the entry it was stored as.
bool NameEqual(const char* entry, const char* name) { return strncmp(entry, name, IDXARRAY_MAXNAME) == 0; }

bool HasTwoChars(const char* name) { return name != nullptr && name[0] != '\0' && name[1] != '\0'; }

void ClearHeads(IDXARRAY* a) {
    for (auto& row : a->head)
        for (int32_t& cell : row) cell = IDXARRAY_END;
}

// Makes room for one more item: first storage, or when full half the
// storage again (foundation/growth.h), at least a step.
template <typename T>
void GrowForOne(T** items, int32_t* capacity, int32_t count) {
    if (*capacity == -1) {
        *items = static_cast<T*>(MEM_Malloc(sizeof(T) * kFirst));
        *capacity = kFirst;
    } else if (count == *capacity) {
        const int64_t need =
            std::max(int64_t{count} + 1, std::min(int64_t{count} + kStep, int64_t{INT32_MAX}));
        *capacity = static_cast<int32_t>(MEM_GrowSize(*capacity, need, INT32_MAX));
        *items = static_cast<T*>(MEM_Realloc(*items, sizeof(T) * static_cast<size_t>(*capacity)));
    }
}

int32_t* HeadOf(IDXARRAY* a, const char* name) {
    int row, col;
    IDXARRAY_HeadCell(name, &row, &col);
    return &a->head[row][col];
}

// ---- the fast index -------------------------------------------------------------

uint32_t NameHash(const char* name) {
    uint32_t h = 2166136261u;
    for (int i = 0; i < IDXARRAY_MAXNAME && name[i] != '\0'; i++) {
        h ^= static_cast<unsigned char>(name[i]);
        h *= 16777619u;
    }
    return h;
}

// The slot of the name in the hash: where it is held, or the free slot
// where it would go.
int32_t HashSlot(const IDXARRAY* a, const char* name) {
    const IDXARRAY_FAST* f = a->fast;
    const uint32_t mask = static_cast<uint32_t>(f->size) - 1;
    for (uint32_t i = NameHash(name) & mask;; i = (i + 1) & mask) {
        FOUNDATION_Work.name_steps++;
        const int32_t e = f->slots[i];
        if (e == kEmpty || NameEqual(a->entries[e].name, name)) return static_cast<int32_t>(i);
    }
}

void HashGrow(IDXARRAY* a);

// Files the entry index as the one found for its name (in place of one
// filed before).
void HashSet(IDXARRAY* a, int32_t index) {
    IDXARRAY_FAST* f = a->fast;
    int32_t i = HashSlot(a, a->entries[index].name);
    if (f->slots[i] == kEmpty) {
        f->used++;
        if (2 * f->used > f->size) {
            f->slots[i] = index;
            HashGrow(a);
            return;
        }
    }
    f->slots[i] = index;
}

// Takes the name out of the hash, moving later entries of its probe run
// back so that no run is broken.
void HashRemove(IDXARRAY* a, const char* name) {
    IDXARRAY_FAST* f = a->fast;
    const uint32_t mask = static_cast<uint32_t>(f->size) - 1;
    uint32_t hole = static_cast<uint32_t>(HashSlot(a, name));
    if (f->slots[hole] == kEmpty) return;
    f->used--;
    for (uint32_t i = (hole + 1) & mask; f->slots[i] != kEmpty; i = (i + 1) & mask) {
        const uint32_t home = NameHash(a->entries[f->slots[i]].name) & mask;
        // The entry may move back into the hole when the hole lies between
        // its home slot and where it is (cyclically).
        const bool between = hole <= i ? (home <= hole || home > i) : (home <= hole && home > i);
        if (between) {
            f->slots[hole] = f->slots[i];
            hole = i;
        }
    }
    f->slots[hole] = kEmpty;
}

void HashGrow(IDXARRAY* a) {
    IDXARRAY_FAST* f = a->fast;
    int32_t* old = f->slots;
    const int32_t old_size = f->size;
    f->size = old_size * 2;
    f->slots = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * static_cast<size_t>(f->size)));
    for (int32_t i = 0; i < f->size; i++) f->slots[i] = kEmpty;
    for (int32_t i = 0; i < old_size; i++)
        if (old[i] != kEmpty) f->slots[HashSlot(a, a->entries[old[i]].name)] = old[i];
    MEM_Free(old);
}

// The chain walk of IDXARRAY_FindIndex: the first live entry of the name
// along its chain, or -1.
int32_t WalkFind(const IDXARRAY* a, const char* name) {
    int row, col;
    IDXARRAY_HeadCell(name, &row, &col);
    int32_t b = a->head[row][col];
    while (b != IDXARRAY_END) {
        const int32_t* s = a->pool[b].slot;
        FOUNDATION_Work.name_steps += IDXARRAY_SLOTS;
        for (int i = 0; i < IDXARRAY_SLOTS; i++) {
            if (s[i] == IDXARRAY_END) return -1;
            if (s[i] == IDXARRAY_DELETED) continue;
            if (NameEqual(a->entries[s[i]].name, name)) return s[i];
        }
        b = s[IDXARRAY_LINK];
    }
    return -1;
}

// Files the name as the chain walk finds it now (after an add into a hole or
// a delete, which may change which entry comes first).
void HashRefresh(IDXARRAY* a, const char* name) {
    int32_t index = WalkFind(a, name);
    if (index >= 0)
        HashSet(a, index);
    else
        HashRemove(a, name);
}

// Makes the fast index from the chains as they are.
void BuildFast(IDXARRAY* a) {
    IDXARRAY_FAST* f = static_cast<IDXARRAY_FAST*>(MEM_Malloc(sizeof(IDXARRAY_FAST)));
    f->holes = 0;
    f->used = 0;
    f->size = 64;
    while (f->size < 2 * a->count) f->size *= 2;
    f->slots = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * static_cast<size_t>(f->size)));
    for (int32_t i = 0; i < f->size; i++) f->slots[i] = kEmpty;
    a->fast = f;
    for (int r = 0; r < IDXARRAY_ROWS; r++) {
        for (int c = 0; c < IDXARRAY_COLS; c++) {
            int32_t b = a->head[r][c];
            f->tail[r][c] = b;
            while (b != IDXARRAY_END) {
                const int32_t* s = a->pool[b].slot;
                for (int i = 0; i < IDXARRAY_SLOTS && s[i] != IDXARRAY_END; i++) {
                    if (s[i] == IDXARRAY_DELETED) {
                        f->holes++;
                    } else if (f->slots[HashSlot(a, a->entries[s[i]].name)] == kEmpty) {
                        HashSet(a, s[i]);  // the first of its name along the chain
                    }
                }
                f->tail[r][c] = b;
                b = s[IDXARRAY_LINK];
            }
        }
    }
}

void FreeFast(IDXARRAY* a) {
    if (a->fast == nullptr) return;
    MEM_Free(a->fast->slots);
    MEM_Free(a->fast);
    a->fast = nullptr;
}

// ---- the chains ---------------------------------------------------------------

// Files an entry index in the chain that starts at *head (a head cell of
// this array), reusing a deleted slot or a free slot of the last block
// before adding a block; the fast index's tails and holes follow.
void ChainAdd(IDXARRAY* a, int32_t* head, int32_t index) {
    IDXARRAY_FAST* f = a->fast;
    int32_t* tail = f != nullptr ? &f->tail[0][0] + (head - &a->head[0][0]) : nullptr;
    int32_t full_block = -1;
    if (*head != IDXARRAY_END) {
        // Without a deleted slot anywhere, the first free slot is in the last block.
        int32_t b = f != nullptr && f->holes == 0 ? *tail : *head;
        for (;;) {
            int32_t* s = a->pool[b].slot;
            FOUNDATION_Work.name_steps += IDXARRAY_SLOTS;
            int i = 0;
            for (; i < IDXARRAY_SLOTS; i++) {
                if (s[i] == IDXARRAY_END) {
                    s[i] = index;
                    s[i + 1] = IDXARRAY_END;  // slot 9 when i is 8: still the last block
                    return;
                }
                if (s[i] == IDXARRAY_DELETED) {
                    s[i] = index;
                    if (f != nullptr) f->holes--;
                    return;
                }
            }
            if (s[IDXARRAY_LINK] == IDXARRAY_END) {
                full_block = b;
                break;
            }
            b = s[IDXARRAY_LINK];
        }
    }
    GrowForOne(&a->pool, &a->pool_capacity, a->pool_count);
    int32_t nb = a->pool_count++;
    a->pool[nb].slot[0] = index;
    a->pool[nb].slot[1] = IDXARRAY_END;
    a->pool[nb].slot[IDXARRAY_LINK] = IDXARRAY_END;
    // The full block is found again by its pool index: the pool may have moved.
    if (full_block == -1)
        *head = nb;
    else
        a->pool[full_block].slot[IDXARRAY_LINK] = nb;
    if (tail != nullptr) *tail = nb;
}

// Marks the entry's index as deleted in its name's chain; returns index, or
// -1 when the chain does not hold it.
int32_t ChainDelete(IDXARRAY* a, const IDXARRAY_ENTRY* entry, int32_t index) {
    if (a->pool_capacity == -1 || !HasTwoChars(entry->name)) return -1;
    int32_t b = *HeadOf(a, entry->name);
    while (b != IDXARRAY_END) {
        int32_t* s = a->pool[b].slot;
        FOUNDATION_Work.name_steps += IDXARRAY_SLOTS;
        for (int i = 0; i < IDXARRAY_SLOTS; i++) {
            if (s[i] == IDXARRAY_END) return -1;
            if (s[i] == index) {
                s[i] = IDXARRAY_DELETED;
                if (a->fast != nullptr) a->fast->holes++;
                return index;
            }
        }
        b = s[IDXARRAY_LINK];
    }
    return -1;
}

}  // namespace

void IDXARRAY_HeadCell(const char* name, int* row, int* col) {
    unsigned char c0 = static_cast<unsigned char>(name[0]);
    unsigned char c1 = c0 == 0 ? 0 : static_cast<unsigned char>(name[1]);
    // Engine identifiers start with 'A'..'Z'; anything else still gets a
    // fixed cell inside the table.
    *row = (c0 >= 'A' && c0 <= 'Z') ? c0 - 'A' : c0 % IDXARRAY_ROWS;
    if (c1 >= 'A' && c1 <= 'Z')
        *col = c1 - 'A';
    else if (c1 == '_')
        *col = 36;
    else if (c1 >= 23 && c1 - 23 < IDXARRAY_COLS)
        *col = c1 - 23;  // digits land on 25..34; '0' shares 'Z''s column
    else
        *col = c1 % IDXARRAY_COLS;
}

void IDXARRAY_Init(IDXARRAY* a) {
    a->count = 0;
    a->capacity = -1;
    a->entries = nullptr;
    ClearHeads(a);
    a->pool_count = 0;
    a->pool_capacity = -1;
    a->pool = nullptr;
    a->cursor = 0;
    a->fast = nullptr;
}

void IDXARRAY_Reset(IDXARRAY* a) {
    a->count = 0;
    a->pool_count = 0;
    a->cursor = 0;
    ClearHeads(a);
    FreeFast(a);
}

void IDXARRAY_Free(IDXARRAY* a) {
    MEM_Free(a->entries);
    MEM_Free(a->pool);
    FreeFast(a);
    IDXARRAY_Init(a);
}

void IDXARRAY_FreeAll(IDXARRAY* a) {
    for (int32_t i = 0; i < a->count; i++) MEM_Free(a->entries[i].data);
    IDXARRAY_Free(a);
}

int32_t IDXARRAY_Add(IDXARRAY* a, const char* name, void* data) {
    if (name == nullptr || name[0] == '\0') {
        MSG_Print("(IDXARRAY_Add) Name not defined\n");
        MSG_Exit(1);
    }
    if (name[1] == '\0') {
        MSG_Print("(IDXARRAY_Add) Invalid name '%s'\n", name);
        MSG_Exit(1);
    }
    GrowForOne(&a->entries, &a->capacity, a->count);
    int32_t index = a->count++;
    IDXARRAY_ENTRY* e = &a->entries[index];
    size_t n = strnlen(name, IDXARRAY_MAXNAME);
    memcpy(e->name, name, n);
    e->name[n] = '\0';
    e->data = data;
    const int32_t holes = a->fast != nullptr ? a->fast->holes : 0;
    ChainAdd(a, HeadOf(a, name), index);
    if (a->fast == nullptr) {
        if (a->count >= IDXARRAY_FAST_FROM) BuildFast(a);
    } else if (a->fast->holes < holes) {
        HashRefresh(a, e->name);  // it took a deleted slot, which may lie before its namesakes
    } else if (a->fast->slots[HashSlot(a, e->name)] == kEmpty) {
        HashSet(a, index);  // at its chain's end: found only when it is the first of its name
    }
    return index;
}

int32_t IDXARRAY_FindIndex(const IDXARRAY* a, const char* name) {
    if (a->pool_capacity == -1 || !HasTwoChars(name)) return -1;
    if (a->fast != nullptr) return a->fast->slots[HashSlot(a, name)];
    return WalkFind(a, name);
}

IDXARRAY_ENTRY* IDXARRAY_Find(IDXARRAY* a, const char* name, int32_t* index_out) {
    if (!HasTwoChars(name)) return nullptr;
    int32_t i = IDXARRAY_FindIndex(a, name);
    if (i == -1) return nullptr;
    if (index_out != nullptr) *index_out = i;
    return &a->entries[i];
}

IDXARRAY_ENTRY* IDXARRAY_Get(IDXARRAY* a, int32_t index) {
    if (index < 0 || index >= a->count || a->entries[index].name[0] == '\0') return nullptr;
    return &a->entries[index];
}

IDXARRAY_ENTRY* IDXARRAY_GetName(IDXARRAY* a, int32_t index) { return IDXARRAY_Get(a, index); }

void IDXARRAY_Delete(IDXARRAY* a, int32_t index) {
    if (index < 0 || index >= a->count || ChainDelete(a, &a->entries[index], index) == -1) {
        MSG_Print("(IDXARRAY_Delete) Index not found\n");
        MSG_Exit(1);
    }
    // The next of its name along the chain, if any, is the one found now.
    if (a->fast != nullptr && a->fast->slots[HashSlot(a, a->entries[index].name)] == index)
        HashRefresh(a, a->entries[index].name);
    // The data pointer stays so that FreeAll still frees it.
    a->entries[index].name[0] = '\0';
}

int32_t IDXARRAY_Count(const IDXARRAY* a) {
    int32_t n = 0;
    for (int32_t i = 0; i < a->count; i++)
        if (a->entries[i].name[0] != '\0') n++;
    return n;
}

void IDXARRAY_Rewind(IDXARRAY* a) { a->cursor = 0; }

IDXARRAY_ENTRY* IDXARRAY_Next(IDXARRAY* a) {
    while (a->cursor >= 0 && a->cursor < a->count) {
        IDXARRAY_ENTRY* e = &a->entries[a->cursor++];
        if (e->name[0] != '\0') return e;
    }
    return nullptr;
}
