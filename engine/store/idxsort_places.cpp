// The block of each row id of a sorted index: made for an index when a
// delete first meets a long run of equal keys, then kept in step with every
// move of an id and of a block, and freed when the index is cleared.
#include <algorithm>
#include <cstring>

#include "engine/store/idxsort_internal.h"
#include "foundation/growth.h"

namespace {

// Each tag's place, from `from` to `to` (exclusive) of the tag list.
void Renumber(IDXPLACES* p, int32_t from, int32_t to) {
    for (int32_t i = from; i < to; i++) p->pos[p->tags[i]] = i;
}

// Room in tag_of for the id, grown by half (the store hands out ids one by
// one), and at once for every id the store has room for.
void RoomForId(IDXSORT* index, int32_t id) {
    IDXPLACES* p = index->places;
    if (id < p->ids) return;
    const int64_t need = std::max(int64_t{id} + 1, int64_t{index->store->capacity});
    const int32_t room = static_cast<int32_t>(MEM_GrowSize(p->ids, need, INT32_MAX));
    p->tag_of = static_cast<int32_t*>(MEM_Realloc(p->tag_of, static_cast<size_t>(room) * sizeof(int32_t)));
    memset(p->tag_of + p->ids, 0xff, static_cast<size_t>(room - p->ids) * sizeof(int32_t));
    p->ids = room;
}

}  // namespace

void IDXPLACES_Make(IDXSORT* index) {
    IDXPLACES* p = static_cast<IDXPLACES*>(MEM_Malloc(sizeof(IDXPLACES)));
    const size_t cap = static_cast<size_t>(index->capacity);
    p->tags = static_cast<int32_t*>(MEM_Malloc(cap * sizeof(int32_t)));
    p->pos = static_cast<int32_t*>(MEM_Malloc(cap * sizeof(int32_t)));
    for (int32_t i = 0; i < index->capacity; i++) p->tags[i] = p->pos[i] = i;
    p->tag_of = nullptr;
    p->ids = 0;
    index->places = p;
    RoomForId(index, index->store->used > 0 ? index->store->used - 1 : 0);
    for (int32_t b = 0; b < index->count; b++)
        IDXPLACES_Set(index, index->blocks[b] + 1, index->blocks[b][0], b);
}

void IDXPLACES_Free(IDXSORT* index) {
    IDXPLACES* p = index->places;
    if (p == nullptr) return;
    MEM_Free(p->tag_of);
    MEM_Free(p->tags);
    MEM_Free(p->pos);
    MEM_Free(p);
    index->places = nullptr;
}

void IDXPLACES_Grow(IDXSORT* index, int32_t old_capacity) {
    IDXPLACES* p = index->places;
    const size_t bytes = static_cast<size_t>(index->capacity) * sizeof(int32_t);
    p->tags = static_cast<int32_t*>(MEM_Realloc(p->tags, bytes));
    p->pos = static_cast<int32_t*>(MEM_Realloc(p->pos, bytes));
    for (int32_t i = old_capacity; i < index->capacity; i++) p->tags[i] = p->pos[i] = i;
}

void IDXPLACES_Placed(IDXSORT* index, int32_t at) {
    IDXPLACES* p = index->places;
    const int32_t n = index->count;
    const int32_t tag = p->tags[n];
    memmove(&p->tags[at + 1], &p->tags[at], static_cast<size_t>(n - at) * sizeof(int32_t));
    p->tags[at] = tag;
    Renumber(p, at, n + 1);
}

void IDXPLACES_Dropped(IDXSORT* index, int32_t b) {
    IDXPLACES* p = index->places;
    const int32_t n = index->count;
    const int32_t tag = p->tags[b];
    memmove(&p->tags[b], &p->tags[b + 1], static_cast<size_t>(n - b - 1) * sizeof(int32_t));
    p->tags[n - 1] = tag;
    Renumber(p, b, n);
}

void IDXPLACES_Set(IDXSORT* index, const int32_t* ids, int32_t n, int32_t b) {
    IDXPLACES* p = index->places;
    const int32_t tag = p->tags[b];
    for (int32_t i = 0; i < n; i++) {
        // No id below 0 has a place: a delete of it misses, as it must.
        if (ids[i] < 0) continue;
        RoomForId(index, ids[i]);
        p->tag_of[ids[i]] = tag;
    }
}

void IDXPLACES_Unset(IDXSORT* index, int32_t id) {
    IDXPLACES* p = index->places;
    if (id >= 0 && id < p->ids) p->tag_of[id] = -1;
}

int32_t IDXPLACES_Block(const IDXSORT* index, int32_t id) {
    const IDXPLACES* p = index->places;
    if (id < 0 || id >= p->ids || p->tag_of[id] < 0) return -1;
    return p->pos[p->tag_of[id]];
}
