// IDXARRAY: entries in insertion order, found by name through chains of
// 9-slot blocks hanging off a head table indexed by the first two characters.
#include "foundation/idxarray.h"

#include <cstring>

#include "foundation/idxarray_internal.h"
#include "foundation/mem.h"
#include "foundation/msg.h"

namespace {

constexpr int32_t kFirst = 100;
constexpr int32_t kStep = 500;

// Same cut as on store, so a long name finds the entry it was stored as.
bool NameEqual(const char* entry, const char* name) { return strncmp(entry, name, IDXARRAY_MAXNAME) == 0; }

bool HasTwoChars(const char* name) { return name != nullptr && name[0] != '\0' && name[1] != '\0'; }

void ClearHeads(IDXARRAY* a) {
    for (auto& row : a->head)
        for (int32_t& cell : row) cell = IDXARRAY_END;
}

// Makes room for one more item: first storage, or a fixed step when full.
template <typename T>
void GrowForOne(T** items, int32_t* capacity, int32_t count) {
    if (*capacity == -1) {
        *items = static_cast<T*>(MEM_Malloc(sizeof(T) * kFirst));
        *capacity = kFirst;
    } else if (count == *capacity) {
        *capacity += kStep;
        *items = static_cast<T*>(MEM_Realloc(*items, sizeof(T) * static_cast<size_t>(*capacity)));
    }
}

int32_t* HeadOf(IDXARRAY* a, const char* name) {
    int row, col;
    IDXARRAY_HeadCell(name, &row, &col);
    return &a->head[row][col];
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
}

void IDXARRAY_Reset(IDXARRAY* a) {
    a->count = 0;
    a->pool_count = 0;
    a->cursor = 0;
    ClearHeads(a);
}

void IDXARRAY_Free(IDXARRAY* a) {
    MEM_Free(a->entries);
    MEM_Free(a->pool);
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
    IDXARRAY_ChainAdd(a, HeadOf(a, name), index);
    return index;
}

void IDXARRAY_ChainAdd(IDXARRAY* a, int32_t* head, int32_t index) {
    int32_t full_block = -1;
    if (*head != IDXARRAY_END) {
        int32_t b = *head;
        for (;;) {
            int32_t* s = a->pool[b].slot;
            int i = 0;
            for (; i < IDXARRAY_SLOTS; i++) {
                if (s[i] == IDXARRAY_END) {
                    s[i] = index;
                    s[i + 1] = IDXARRAY_END;  // slot 9 when i is 8: still the last block
                    return;
                }
                if (s[i] == IDXARRAY_DELETED) {
                    s[i] = index;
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
}

int32_t IDXARRAY_FindIndex(const IDXARRAY* a, const char* name) {
    if (a->pool_capacity == -1 || !HasTwoChars(name)) return -1;
    int row, col;
    IDXARRAY_HeadCell(name, &row, &col);
    int32_t b = a->head[row][col];
    while (b != IDXARRAY_END) {
        const int32_t* s = a->pool[b].slot;
        for (int i = 0; i < IDXARRAY_SLOTS; i++) {
            if (s[i] == IDXARRAY_END) return -1;
            if (s[i] == IDXARRAY_DELETED) continue;
            if (NameEqual(a->entries[s[i]].name, name)) return s[i];
        }
        b = s[IDXARRAY_LINK];
    }
    return -1;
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

int32_t IDXARRAY_ChainDelete(IDXARRAY* a, const IDXARRAY_ENTRY* entry, int32_t index) {
    if (a->pool_capacity == -1 || !HasTwoChars(entry->name)) return -1;
    int32_t b = *HeadOf(a, entry->name);
    while (b != IDXARRAY_END) {
        int32_t* s = a->pool[b].slot;
        for (int i = 0; i < IDXARRAY_SLOTS; i++) {
            if (s[i] == IDXARRAY_END) return -1;
            if (s[i] == index) {
                s[i] = IDXARRAY_DELETED;
                return index;
            }
        }
        b = s[IDXARRAY_LINK];
    }
    return -1;
}

void IDXARRAY_Delete(IDXARRAY* a, int32_t index) {
    if (index < 0 || index >= a->count || IDXARRAY_ChainDelete(a, &a->entries[index], index) == -1) {
        MSG_Print("(IDXARRAY_Delete) Index not found\n");
        MSG_Exit(1);
    }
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
