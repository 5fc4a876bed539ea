// The upkeep of a table's sorted indexes as its rows change: each row's
// moves made at once, or held while a statement or an undo moves most rows
// and made in one go at the end, where an index that every id leaves is
// built again from the ids that entered, set aside whole by a DELETE of
// every row, or taken back by the undo after it. The unique indexes' part
// of a hold is uidx.cpp's (UIDX_SetAside, UIDX_TakeBack). Which of equal
// keys stands first, whichever way the moves are made, is the tie rule of
// equal keys (docs/DESIGN.md, The sorted index).
#include <vector>

#include "engine/catalog/catalog.h"
#include "engine/store/idxsort_internal.h"
#include "engine/store/uidx.h"
#include "engine/testhooks.h"

namespace {

// Whether an attribute list of count entries means every attribute.
bool AllAttribs(int count) { return count < 1 || count >= IDXSORT_MAX_LISTED; }

template <typename Op>
void ForRowAttribIdxs(TABLE* table, ATTRIB** attribs, int count, Op op) {
    if (!AllAttribs(count)) {
        // An attribute without a sorted index has none to keep in step, as
        // below.
        for (int i = 0; i < count; i++)
            if (attribs[i]->sortidx != nullptr) op(attribs[i]);
        return;
    }
    // By position, not with the array's cursor, so that a caller iterating
    // the attributes is not disturbed.
    IDXARRAY* list = &table->attribs;
    for (int32_t i = 0; i < list->count; i++) {
        IDXARRAY_ENTRY* e = IDXARRAY_Get(list, i);
        if (e == nullptr) continue;
        ATTRIB* a = static_cast<ATTRIB*>(e->data);
        if (a->index_count > 0 && a->sortidx != nullptr) op(a);
    }
}

// The moves made at once, apart from the held ones: a held move, one per
// row of a whole table, costs no more than a call.
[[gnu::noinline]] void InsertNow(TABLE* table, int32_t id, ATTRIB** attribs, int count) {
    const char* data = STORE_Data(&table->store, id);
    ForRowAttribIdxs(table, attribs, count,
                     [=](ATTRIB* a) { IDXSORT_Insert(a->sortidx, data + a->offset, id); });
}

[[gnu::noinline]] void DeleteNow(TABLE* table, int32_t id, ATTRIB** attribs, int count) {
    const char* data = STORE_Data(&table->store, id);
    ForRowAttribIdxs(table, attribs, count,
                     [=](ATTRIB* a) { IDXSORT_Delete(a->sortidx, data + a->offset, id); });
}

}  // namespace

void Insert_RowAttribIdxs(TABLE* table, ROWSLOT* slot, ATTRIB** attribs, int count) {
    const int32_t id = STORE_IdOf(&table->store, slot);
    if (AllAttribs(count) && IDXSORT_Holding(table))
        IDXSORT_Hold(table, -1, id);
    else
        InsertNow(table, id, attribs, count);
}

void Delete_RowAttribIdxs(TABLE* table, ROWSLOT* slot, ATTRIB** attribs, int count) {
    const int32_t id = STORE_IdOf(&table->store, slot);
    if (AllAttribs(count) && IDXSORT_Holding(table))
        IDXSORT_Hold(table, id, -1);
    else
        DeleteNow(table, id, attribs, count);
}

int Insert_RowIdxs(TABLE* table, ROWSLOT* slot, ATTRIB** attribs, int count) {
    const int fits = AllAttribs(count) && IDXSORT_HoldingUnique(table) ? 1 : UIDX_AddRow(&table->store, slot);
    Insert_RowAttribIdxs(table, slot, attribs, count);
    return fits;
}

void Delete_RowIdxs(TABLE* table, ROWSLOT* slot, ATTRIB** attribs, int count) {
    if (!(AllAttribs(count) && IDXSORT_HoldingUnique(table))) UIDX_DeleteRow(&table->store, slot);
    Delete_RowAttribIdxs(table, slot, attribs, count);
}

void Leave_RowAttribIdxs(TABLE* table, const ROWSLOT* slot) {
    const int32_t id = STORE_IdOf(&table->store, slot);
    const char* data = STORE_Data(&table->store, id);
    ForRowAttribIdxs(table, nullptr, 0, [&](ATTRIB* a) {
        if (a->sortidx->key_width == 0) IDXSORT_Delete(a->sortidx, data + a->offset, id);
    });
}

void Replace_RowAttribIdxs(TABLE* table, const char* old_data, int32_t old_id, const ROWSLOT* slot) {
    const int32_t id = STORE_IdOf(&table->store, slot);
    const char* data = STORE_Data(&table->store, id);
    ForRowAttribIdxs(table, nullptr, 0, [&](ATTRIB* a) {
        if (a->sortidx->key_width == 0)
            IDXSORT_Insert(a->sortidx, data + a->offset, id);
        else
            IDXSORT_Replace(a->sortidx, old_data + a->offset, old_id, data + a->offset, id);
    });
}

// ---- changes held back while a statement or an undo changes most rows ----------------

namespace {

// One held change: old_id leaves the indexes (-1: none), then new_id
// enters them (-1: none).
struct HeldMove {
    int32_t old_id;
    int32_t new_id;
};

// The state of the hold. Its arrays grow with the rows moved and the row
// ids of the table; they are kept for the next hold, unless they pass
// IDXSORT_HoldKeepLimit in all, when the hold that grew them gives them
// back as it ends (KeepWithinBound).
struct Held {
    TABLE* table = nullptr;  // the table whose changes are held; null when none are
    int kind = IDXSORT_HOLD_SORTED;
    std::vector<HeldMove> moves;
    std::vector<uint8_t> marks;  // per row id: 1 leaves, 2 enters (when some id leaves)
    std::vector<int32_t> entered;
    std::vector<int32_t> left;      // the ids that leave, in turn
    std::vector<int32_t> enter_at;  // per row id: its turn among the ids that enter, -1 none
    std::vector<uint8_t> seen;      // per row id, while an aside is checked

    // Bytes the arrays hold room for.
    int64_t Bytes() const {
        const auto room = [](const auto& v) { return static_cast<int64_t>(v.capacity() * sizeof(v[0])); };
        return room(moves) + room(marks) + room(entered) + room(left) + room(enter_at) + room(seen);
    }
    // Gives the arrays back to the system when they pass the bound.
    void KeepWithinBound() {
        if (Bytes() <= IDXSORT_HoldKeepLimit) return;
        // Assigning {} would keep the room: each is swapped with a new one.
        std::vector<HeldMove>().swap(moves);
        std::vector<uint8_t>().swap(marks);
        std::vector<int32_t>().swap(entered);
        std::vector<int32_t>().swap(left);
        std::vector<int32_t>().swap(enter_at);
        std::vector<uint8_t>().swap(seen);
    }
};

Held g_held;

// One move made in one index, each id under the key its row holds.
void MakeMove(IDXSORT* x, const HeldMove& m) {
    const STORE* store = x->store;
    const char* old_key = m.old_id != -1 ? STORE_Data(store, m.old_id) + x->key_offset : nullptr;
    const char* new_key = m.new_id != -1 ? STORE_Data(store, m.new_id) + x->key_offset : nullptr;
    if (old_key != nullptr && new_key != nullptr) {
        IDXSORT_Replace(x, old_key, m.old_id, new_key, m.new_id);
        return;
    }
    if (old_key != nullptr) IDXSORT_Delete(x, old_key, m.old_id);
    if (new_key != nullptr) IDXSORT_Insert(x, new_key, m.new_id);
}

// The held moves, one by one as they came: what the indexes would have
// done without holding. The rows still hold the keys of every id that
// leaves (a version that leaves is never written while held).
void ReplayHeld(IDXSORT* x) {
    for (const HeldMove& m : g_held.moves) MakeMove(x, m);
}

// 1 when the held moves take out every id the index holds, each once, and
// no id both leaves and enters: the index then ends up holding exactly the
// ids that entered, in the order that entering them one by one gives (the
// tie rule of equal keys, docs/DESIGN.md, The sorted index), which a build
// from them in that order gives too.
bool ReplacesWhole(const IDXSORT* x, int32_t leaving) {
    if (IDXSORT_Count(x) != leaving) return false;
    const int32_t used = x->store->used;
    for (int32_t b = 0; b < x->count; b++) {
        const int32_t* blk = x->blocks[b];
        for (int32_t i = 1; i <= blk[0]; i++)
            if (blk[i] < 0 || blk[i] >= used || g_held.marks[size_t(blk[i])] != 1) return false;
    }
    return true;
}

// The index, every id of which has just left, set aside whole (blocks,
// keys and pointers) in place of being emptied; it starts again with
// pointers of its own.
void SetAside(IDXSORT* x) {
    IDXSORT_DropAside(x);
    IDXPLACES_Free(x);
    IDXSORT* a = static_cast<IDXSORT*>(MEM_Malloc(sizeof(IDXSORT)));
    *a = *x;
    a->aside = nullptr;
    IDXSORT_NewPointers(x);
    IDXSORT_Trace(x, 'S', nullptr, 0);
    a->edits = x->edits;
    x->aside = a;
}

// An empty index takes back what it set aside when that holds exactly the
// n ids that enter and in the order building from them gives (the tie
// rule of equal keys, docs/DESIGN.md, The sorted index: among equal keys
// the id that entered last first; g_held.enter_at gives the turns). Sorted
// by key it is already, the keys being unchanged since (nothing changed
// the index, so no version it held was written or its slot used again);
// so only two neighbours whose turns rise need their keys compared. 1
// done, 0 when it does not hold (the aside stays).
bool TakeBack(IDXSORT* x, int32_t n) {
    IDXSORT* a = x->aside;
    // Every id it held left; blocks it still had would be lost.
    if (x->count != 0 || a == nullptr || a->edits != x->edits || IDXSORT_Count(a) != n) return false;
    const int32_t used = x->store->used;
    const int32_t* const at = g_held.enter_at.data();
    g_held.seen.assign(static_cast<size_t>(used), 0);
    uint8_t* const seen = g_held.seen.data();
    int32_t prev_b = -1, prev_i = 0;  // the place before
    int32_t prev_at = 0;
    for (int32_t b = 0; b < a->count; b++) {
        const int32_t* const blk = a->blocks[b];
        const int32_t m = blk[0];
        for (int32_t i = 0; i < m; i++) {
            const int32_t id = blk[1 + i];
            if (id < 0 || id >= used) return false;
            const int32_t turn = at[id];
            if (turn < 0 || seen[id] != 0) return false;
            seen[id] = 1;
            if (turn > prev_at && prev_b != -1 && IDXSORT_EqualKeysAt(a, prev_b, prev_i, b, i)) return false;
            prev_b = b;
            prev_i = i;
            prev_at = turn;
        }
    }
    IDXSORT_FreePointers(x);
    x->count = a->count;
    x->capacity = a->capacity;
    x->blocks = a->blocks;
    x->keys = a->keys;
    x->lasts = a->lasts;
    MEM_Free(a);
    x->aside = nullptr;
    x->edits++;
    return true;
}

// An index whose ids the held moves replaced whole (built, set aside,
// cleared or taken back) reports them to the tests' hook as the moves one
// by one, every id leaving ('D', before) and then every id entering ('I',
// after), so that the tests' model of the literal rule judges the order it
// was left in.
void TraceWhole(IDXSORT* x, char op) {
    if (IDXSORT_TraceHook == nullptr) return;
    for (const HeldMove& m : g_held.moves) {
        const int32_t id = op == 'D' ? m.old_id : m.new_id;
        if (id != -1) IDXSORT_Trace(x, op, &id, 1);
    }
}

// 1 when an index of the table has something set aside.
bool AnyAside(TABLE* t) {
    bool any = UIDX_AnyAside(&t->store) != 0;
    ForRowAttribIdxs(t, nullptr, 0, [&any](ATTRIB* a) { any = any || a->sortidx->aside != nullptr; });
    return any;
}

// The held moves made in the table's unique indexes: a DELETE of every row
// sets them aside, an undo takes them back (may_take_back: the turns of the
// ids entering are known), else they are made one by one.
void EndUniqueHeld(STORE* store, bool apart, bool may_take_back, int32_t leaving, int32_t entering) {
    if (g_held.kind == IDXSORT_HOLD_DELETE && apart && entering == 0 &&
        UIDX_SetAside(store, g_held.left.data(), leaving))
        return;
    if (may_take_back && apart && UIDX_TakeBack(store, g_held.enter_at.data(), entering)) return;
    // What an undo does not take back no undo will.
    if (g_held.kind == IDXSORT_HOLD_UNDO) UIDX_DropAsides(store);
    for (const HeldMove& m : g_held.moves) {
        if (m.old_id != -1) UIDX_DeleteId(store, m.old_id);
        // An undo does not rebuild an outgrown index (its entries were there before).
        if (m.new_id != -1) UIDX_AddId(store, m.new_id);
    }
}

}  // namespace

void IDXSORT_DropAside(IDXSORT* index) {
    IDXSORT* a = index->aside;
    if (a == nullptr) return;
    IDXSORT_FreeBlocks(a);
    IDXSORT_FreePointers(a);
    MEM_Free(a);
    index->aside = nullptr;
}

int IDXSORT_HoldOff = 0;

int64_t IDXSORT_HoldKeepLimit = IDXSORT_HOLD_KEEP_LIMIT;

int64_t IDXSORT_HeldBytes(void) { return g_held.Bytes(); }

void IDXSORT_HoldBegin(TABLE* table, int kind) {
    // One hold at a time: the moves held so far are made, not dropped.
    if (g_held.table != nullptr) IDXSORT_HoldEnd();
    if (IDXSORT_HoldOff) return;
    g_held.table = table;
    g_held.kind = kind;
    g_held.moves.clear();
}

int IDXSORT_Holding(const TABLE* table) { return g_held.table != nullptr && g_held.table == table; }

int IDXSORT_HoldingUnique(const TABLE* table) {
    return IDXSORT_Holding(table) && g_held.kind != IDXSORT_HOLD_SORTED;
}

void IDXSORT_Hold(TABLE* table, int32_t old_id, int32_t new_id) {
    if (IDXSORT_Holding(table)) {
        // A hold moves most rows: room for a move per row id at once,
        // rather than growing by steps that copy what came before.
        if (g_held.moves.empty()) g_held.moves.reserve(static_cast<size_t>(table->store.used));
        g_held.moves.push_back(HeldMove{old_id, new_id});
        return;
    }
    // Not held (a caller's mistake): made now, so that no move is lost.
    ForRowAttribIdxs(table, nullptr, 0, [&](ATTRIB* a) { MakeMove(a->sortidx, HeldMove{old_id, new_id}); });
}

namespace {

// IDXSORT_HoldEnd of the held moves of table t, of which there are some.
void EndHeld(TABLE* t) {
    // Which ids leave and which enter.
    STORE* store = &t->store;
    const size_t used = static_cast<size_t>(store->used > 0 ? store->used : 0);
    g_held.left.clear();
    g_held.entered.clear();
    g_held.left.reserve(g_held.moves.size());
    g_held.entered.reserve(g_held.moves.size());
    for (const HeldMove& m : g_held.moves) {
        if (m.old_id != -1) g_held.left.push_back(m.old_id);
        if (m.new_id != -1) g_held.entered.push_back(m.new_id);
    }
    const int32_t leaving = static_cast<int32_t>(g_held.left.size());
    const int32_t n = static_cast<int32_t>(g_held.entered.size());
    const int32_t* const entered = g_held.entered.data();
    // apart: every id within the store, none twice (else, never expected,
    // every index takes the moves one by one). An undo in which no id leaves
    // (of deletes only) may take back what their statement set aside: for
    // it each id's turn among those entering; for the others whether an id
    // leaves (1) or enters (2).
    bool apart = true;
    const bool undo = g_held.kind == IDXSORT_HOLD_UNDO;
    const bool may_take_back = undo && leaving == 0 && AnyAside(t);
    if (may_take_back) {
        g_held.enter_at.assign(used, -1);
        int32_t* const at = g_held.enter_at.data();
        for (int32_t k = 0; k < n; k++) {
            const int32_t id = entered[k];
            if (id < 0 || static_cast<size_t>(id) >= used || at[id] != -1) {
                apart = false;
                break;
            }
            at[id] = k;
        }
    } else {
        g_held.marks.assign(used, 0);
        uint8_t* const marks = g_held.marks.data();
        const auto mark = [&](int32_t id, uint8_t how) {
            if (id < 0 || static_cast<size_t>(id) >= used) {
                apart = false;
                return;
            }
            if (marks[id] != 0) apart = false;
            marks[id] |= how;
        };
        for (const HeldMove& m : g_held.moves) {
            if (m.old_id != -1) mark(m.old_id, 1);
            if (m.new_id != -1) mark(m.new_id, 2);
        }
    }
    if (g_held.kind != IDXSORT_HOLD_SORTED) EndUniqueHeld(store, apart, may_take_back, leaving, n);
    ForRowAttribIdxs(t, nullptr, 0, [&](ATTRIB* a) {
        IDXSORT* x = a->sortidx;
        // What an undo does not take back, no undo will: its blocks go back
        // to the pool before the moves take blocks from it.
        if (!(apart && ReplacesWhole(x, leaving))) {
            if (undo) IDXSORT_DropAside(x);
            ReplayHeld(x);
            return;
        }
        TraceWhole(x, 'D');
        if (n == 0 && g_held.kind == IDXSORT_HOLD_DELETE) {
            SetAside(x);
        } else if (!(n > 0 && may_take_back && TakeBack(x, n))) {
            if (undo) IDXSORT_DropAside(x);
            if (n == 0)
                IDXSORT_Clear(x);
            else
                IDXSORT_BuildEntered(x, entered, n);
        }
        TraceWhole(x, 'I');
    });
}

}  // namespace

void IDXSORT_HoldEnd() {
    TABLE* t = g_held.table;
    if (t == nullptr) return;
    g_held.table = nullptr;
    if (!g_held.moves.empty()) EndHeld(t);
    g_held.moves.clear();
    g_held.KeepWithinBound();
}

void IDXSORT_DropAsides(TABLE* table) {
    ForRowAttribIdxs(table, nullptr, 0, [](ATTRIB* a) { IDXSORT_DropAside(a->sortidx); });
    UIDX_DropAsides(&table->store);
}
