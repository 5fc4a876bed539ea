// STORE_Check: the invariants of a row-version store, checked from its slots
// alone, for tests and debug builds. It reads and never changes the store.
#include <vector>

#include "engine/store/check_internal.h"
#include "engine/store/store.h"

// Every failure's message names the checker.
#define Fail(msg, size, ...) CHECK_Fail(msg, size, "STORE_Check", __VA_ARGS__)

namespace {

// The part a slot has been found to play. The walks claim slots in the order CHAIN, FREE, AFTER,
// and each claims only a slot that is still NONE, so a slot reached twice shows up at the second
// claim, whichever walk makes it.
enum Role : unsigned char { NONE = 0, CHAIN, FREE, AFTER };

}  // namespace

// Links are tested against used before they are followed, and the chain is walked before the free
// list and the after-versions, because the later walks rely on the roles given earlier. The first
// fault ends the check.
int STORE_Check(const STORE* store, char* msg, int size) {
    if (msg != nullptr && size > 0) msg[0] = '\0';
    const int32_t used = store->used;
    // Without a slot array there is nothing to walk, so only the fields that would claim a row are
    // compared with their empty values.
    if (store->capacity < 0) {
        if (used != 0 || store->slots != nullptr || store->head != -1 || store->free_list != -1)
            return Fail(msg, size, "a store without slots has rows (used %d, head %d, free %d)", used,
                        store->head, store->free_list);
        return 1;
    }
    if (used < 0 || used > store->capacity || store->slots == nullptr)
        return Fail(msg, size, "used %d outside capacity %d", used, store->capacity);
    const ROWSLOT* slots = store->slots;
    // Every slot handed out has its row buffer, and chunks are made in order.
    if (store->stride != (store->row_size > 0 ? (store->row_size + 7) & ~7 : 0))
        return Fail(msg, size, "stride %d for rows of %d bytes", store->stride, store->row_size);
    for (int k = 0; k < STORE_CHUNKS; k++) {
        // The first row id of chunk k: 0, 64, 192 for k = 0, 1, 2. With 65 slots used, chunks 0
        // and 1 are needed; with 64, only chunk 0. The sum is done in 64 bits because 64 << 25,
        // for the last chunk, exceeds an int32.
        const int64_t first = (int64_t{STORE_CHUNK0_ROWS} << k) - STORE_CHUNK0_ROWS;
        const bool needed = store->stride > 0 && first < used;
        if (needed && store->chunks[k] == nullptr)
            return Fail(msg, size, "no row buffers for slots %lld on", static_cast<long long>(first));
        // Chunks beyond those needed are accepted, since room may be made ahead of the rows, but
        // not after a gap.
        if (store->chunks[k] != nullptr && (store->stride == 0 || (k > 0 && store->chunks[k - 1] == nullptr)))
            return Fail(msg, size, "row chunk %d made out of order", k);
    }
    auto in_range = [used](int32_t id) { return id >= 0 && id < used; };
    std::vector<unsigned char> role(static_cast<size_t>(used), NONE);

    // The chain: newest first, linked both ways, numbered downwards.
    if (store->head != -1 && !in_range(store->head))
        return Fail(msg, size, "head %d outside the slots", store->head);
    int32_t newer = -1;
    for (int32_t id = store->head; id != -1; id = slots[id].next) {
        if (!in_range(id)) return Fail(msg, size, "slot %d links to %d outside the slots", newer, id);
        // This also ends the walk when the links form a ring: no slot is passed twice, so the loop
        // takes at most used steps.
        if (role[id] != NONE) return Fail(msg, size, "the chain meets slot %d twice", id);
        role[id] = CHAIN;
        const ROWSLOT* s = &slots[id];
        if (s->prev != newer)
            return Fail(msg, size, "slot %d: prev %d, but the newer slot is %d", id, s->prev, newer);
        if (s->before != -1) return Fail(msg, size, "chain slot %d has a before-version %d", id, s->before);
        // The numbers must fall strictly but may have gaps: 9, 7, 4 passes, 9, 7, 7 does not.
        if (newer != -1 && slots[newer].chain_no <= s->chain_no)
            return Fail(msg, size, "chain numbers do not fall: slot %d has %d after slot %d with %d", id,
                        s->chain_no, newer, slots[newer].chain_no);
        if (s->chain_no > store->chain_count)
            return Fail(msg, size, "slot %d has chain number %d above the %d handed out", id, s->chain_no,
                        store->chain_count);
        newer = id;
    }

    // The free list.
    for (int32_t id = store->free_list, from = -1; id != -1; from = id, id = slots[id].next) {
        if (!in_range(id)) return Fail(msg, size, "free slot %d links to %d outside the slots", from, id);
        // No after-version has been claimed yet, so a role other than CHAIN can only be FREE here,
        // meaning the list runs back into itself.
        if (role[id] != NONE)
            return Fail(msg, size, "free slot %d is also %s", id,
                        role[id] == CHAIN ? "in the chain" : "free before");
        role[id] = FREE;
        const ROWSLOT* s = &slots[id];
        // The next link is left out because it carries the free list itself.
        if (s->prev != -1 || s->before != -1 || s->after != -1)
            return Fail(msg, size, "free slot %d keeps links (prev %d, before %d, after %d)", id, s->prev,
                        s->before, s->after);
    }

    // After-versions hang off chain slots, one each, outside the chain.
    for (int32_t id = 0; id < used; id++) {
        if (role[id] != CHAIN || slots[id].after == -1) continue;
        const int32_t x = slots[id].after;
        if (!in_range(x)) return Fail(msg, size, "slot %d has an after-version %d outside the slots", id, x);
        // AFTER at this point means that an earlier row in this loop already claimed the same
        // version.
        if (role[x] != NONE)
            return Fail(msg, size, "after-version %d of slot %d is %s", x, id,
                        role[x] == CHAIN  ? "in the chain"
                        : role[x] == FREE ? "free"
                                          : "shared");
        role[x] = AFTER;
        const ROWSLOT* v = &slots[x];
        // STORE_ChainSlot gets from a version to its row through before, so both links must agree.
        if (v->before != id)
            return Fail(msg, size, "after-version %d points back to %d, not %d", x, v->before, id);
        if (v->after != -1 || v->prev != -1 || v->next != -1)
            return Fail(msg, size, "after-version %d has links of its own", x);
    }
    // What no walk reached is lost to the store, such as a version whose row no longer names it.
    for (int32_t id = 0; id < used; id++)
        if (role[id] == NONE) return Fail(msg, size, "slot %d is in neither the chain nor the free list", id);

    // Every chain slot that the open transaction changed is recorded, so that
    // a commit visits it.
    std::vector<unsigned char> recorded(static_cast<size_t>(used), 0);
    // Repeated ids set the same flag again, and ids outside the slots are passed over.
    for (int32_t i = 0; i < store->changed_count; i++)
        if (in_range(store->changed[i])) recorded[store->changed[i]] = 1;
    for (int32_t id = 0; id < used; id++) {
        const ROWSLOT* s = &slots[id];
        // An after-version needs no entry of its own, as its row's after link already demands one
        // for the row.
        if (role[id] == CHAIN && (s->after != -1 || s->delete_ts != -1) && !recorded[id])
            return Fail(msg, size, "changed slot %d is not recorded for the commit", id);
    }
    // Only the range is tested; the cursor may rest on a slot outside the chain.
    if (store->cursor != -1 && !in_range(store->cursor))
        return Fail(msg, size, "scan cursor %d outside the slots", store->cursor);
    return 1;
}
