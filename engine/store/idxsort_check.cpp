// IDXSORT_Check: the invariants of a sorted attribute index, checked against
// its table's store, for tests and debug builds. It reads and never changes
// either.
#include <cstdint>
#include <vector>

#include "engine/store/check_internal.h"
#include "engine/store/idxsort.h"
#include "engine/store/idxsort_internal.h"

// Every failure's message names the checker.
#define Fail(msg, size, ...) CHECK_Fail(msg, size, "IDXSORT_Check", __VA_ARGS__)

namespace {

// The version of a row that the index holds: the newest one, unless the
// open transaction deleted it.
bool Indexed(const STORE* store, int32_t id, bool in_chain) {
    const ROWSLOT* s = &store->slots[id];
    if (in_chain && s->after != -1) return false;  // its after-version stands for it
    return s->delete_ts == -1;
}

// The map of blocks, where the index has one: its tags each once, their
// places right, and every id's block the block that holds it (held marks
// the ids the blocks hold).
int PlacesFault(const IDXSORT* index, const std::vector<unsigned char>& held, char* msg, int size) {
    const IDXPLACES* p = index->places;
    std::vector<unsigned char> seen(static_cast<size_t>(index->capacity), 0);
    for (int32_t i = 0; i < index->capacity; i++) {
        const int32_t tag = p->tags[i];
        if (tag < 0 || tag >= index->capacity || seen[size_t(tag)])
            return Fail(msg, size, "the map of blocks has tag %d at place %d", tag, i);
        seen[size_t(tag)] = 1;
        if (p->pos[tag] != i)
            return Fail(msg, size, "the map of blocks puts tag %d at %d, not %d", tag, p->pos[tag], i);
    }
    for (int32_t b = 0; b < index->count; b++) {
        const int32_t* blk = index->blocks[b];
        for (int32_t i = 1; i <= blk[0]; i++) {
            const int32_t id = blk[i];
            if (id >= p->ids || p->tag_of[id] != p->tags[b])
                return Fail(msg, size, "the map of blocks misses row %d of block %d", id, b);
        }
    }
    for (int32_t id = 0; id < p->ids; id++)
        if (p->tag_of[id] != -1 && (size_t(id) >= held.size() || !held[size_t(id)]))
            return Fail(msg, size, "the map of blocks places row %d, which no block holds", id);
    return 1;
}

}  // namespace

int IDXSORT_Check(const IDXSORT* index, char* msg, int size) {
    if (msg != nullptr && size > 0) msg[0] = '\0';
    const STORE* store = index->store;
    if (store == nullptr) return Fail(msg, size, "the index has no store");
    if (index->missed != 0)
        return Fail(msg, size, "%d deletes did not find their row (the last: row %d)", index->missed,
                    index->missed_row);
    if (index->count < 0 || index->count > index->capacity)
        return Fail(msg, size, "%d blocks in room for %d", index->count, index->capacity);
    const int32_t used = store->capacity < 0 ? 0 : store->used;
    std::vector<unsigned char> held(static_cast<size_t>(used), 0);
    for (int32_t b = 0; b < index->count; b++) {
        const int32_t* blk = index->blocks[b];
        if (blk == nullptr) return Fail(msg, size, "block %d is missing", b);
        const int32_t room = IDXSORT_BlockRoom(blk);
        if (room != IDXSORT_BLOCK_IDS && room != IDXSORT_SHORT_IDS)
            return Fail(msg, size, "block %d has room for %d ids", b, room);
        if (blk[0] < 1 || blk[0] > room)
            return Fail(msg, size, "block %d holds %d ids (1 to %d allowed)", b, blk[0], room);
        for (int32_t i = 1; i <= blk[0]; i++) {
            const int32_t id = blk[i];
            if (id < 0 || id >= used)
                return Fail(msg, size, "block %d holds row %d outside the store", b, id);
            if (held[id]) return Fail(msg, size, "row %d is held twice", id);
            held[id] = 1;
        }
    }
    if (index->places != nullptr && !PlacesFault(index, held, msg, size)) return 0;
    // Exactly the rows' current versions: the chain's, or their after-versions.
    for (int32_t id = store->head; id != -1; id = store->slots[id].next) {
        const ROWSLOT* s = &store->slots[id];
        if (Indexed(store, id, true) != (held[id] != 0))
            return Fail(msg, size, "row %d is %s", id,
                        held[id] ? "held but not current" : "current but not held");
        if (s->after != -1 && Indexed(store, s->after, false) != (held[s->after] != 0))
            return Fail(msg, size, "after-version %d of row %d is %s", s->after, id,
                        held[s->after] ? "held but deleted" : "not held");
        held[id] = 0;
        if (s->after != -1) held[s->after] = 0;
    }
    for (int32_t id = 0; id < used; id++)
        if (held[id]) return Fail(msg, size, "row %d is held but is no row version of the table", id);
    if (!IDXSORT_InOrder(index)) return Fail(msg, size, "the ids are not in key order");
    // The held keys: each its row's key, each block's last one in its place.
    if (index->key_width != 0) {
        for (int32_t b = 0; b < index->count; b++) {
            const int32_t* blk = index->blocks[b];
            uint64_t key = 0;
            for (int32_t i = 0; i < blk[0]; i++) {
                key = index->key_width == 4 ? static_cast<const uint32_t*>(index->keys[b])[i]
                                            : static_cast<const uint64_t*>(index->keys[b])[i];
                const char* data = STORE_Data(store, blk[1 + i]);
                if (data == nullptr || key != IDXSORT_KeyImage(index, data + index->key_offset))
                    return Fail(msg, size, "block %d holds a key for row %d that is not the row's", b,
                                blk[1 + i]);
            }
            if (index->lasts[b] != key) return Fail(msg, size, "block %d has a wrong last key", b);
        }
    }
    return 1;
}
