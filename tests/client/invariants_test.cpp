// The checkers of the row-version store and the indexes: after every
// request of a long random run of inserts, updates (some of them refused by
// a unique index half-way), deletes, commits and rollbacks, every store and
// every index of the database passes STORE_Check, IDXSORT_Check and
// UIDX_Check in full (the checks every test runs after each request spare
// large tables); and each kind of damage planted into a store or an index
// makes its checker fail with a message that names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/support/db_fixture.h"
#include "engine/engine.h"
#include "engine/support/checks.h"
#include "engine/support/engine_fixture.h"
#include "engine/testhooks.h"

namespace {

// Holds the first fault found in the run, and stays empty while there is none. It is a global,
// like the counter below, because the request hook is a plain function pointer and can carry no
// state of its own.
std::string g_fault;
// Counts the calls of the hook, so that the test can prove the checks really ran.
int g_checked = 0;

// Counts the call before the early return, so the count stays exact even after a fault. Once a
// fault is held the checks are skipped, which keeps the first message from being overwritten by
// later ones that merely follow from it.
void CheckAfterRequest(int, const char* squery, int length) {
    g_checked++;
    if (!g_fault.empty()) return;
    g_fault = tarvel_test::EngineFault();
    // The request text may be null or empty, so its first byte is read only after both tests.
    if (!g_fault.empty() && squery != nullptr && length > 0)
        g_fault += " (after a request with command '" + std::string(1, squery[0]) + "')";
}

class Invariants : public tarvel_test::ClientDatabase {
   protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(OpenDatabase("INVTEST", "inv"));
        Run("CREATE TABLE TT (KK INTEGER, GG INTEGER, NN CHARACTER(8))");
        Run("CREATE UNIQUE INDEX UK ON TT (KK)");
        Run("CREATE INDEX XG ON TT (GG)");
        Run("CREATE INDEX XN ON TT (NN)");
    }
    // Runs even when a test stops at a fatal assertion, so the global hook never leaks into the
    // tests that follow.
    void TearDown() override { DB_AfterRequestHook = saved_hook_; }

    // Runs a statement; gives its result status.
    int Run(const std::string& sql) {
        DBRESULT* r = DBexec(conn_, sql.c_str());
        int status = DBresstatus(r);
        // Only DB_NONFATAL_ERROR fails the test here. DB_BAD_RESPONSE goes back to the caller,
        // because a refused statement is an expected result in the random run. The message belongs
        // to the result, so it must be read before DBresfree.
        EXPECT_NE(status, DB_NONFATAL_ERROR) << sql << ": " << r->message;
        DBresfree(r);
        return status;
    }

    TABLE* Table() { return tarvel_test::FindTable(DB_Get(DB_Find("INV")), "TT"); }
    IDXSORT* Index(const char* attrib) { return tarvel_test::FindAttrib(Table(), attrib)->sortidx; }

    // Initialised when the fixture is constructed, before SetUp or a test body can replace the
    // hook.
    void (*saved_hook_)(int, const char*, int) = DB_AfterRequestHook;
};

TEST_F(Invariants, HoldAfterEveryRequestOfARandomRun) {
    g_fault.clear();
    g_checked = 0;
    // Installed only after SetUp has created the table and indexes; their requests would otherwise
    // be counted and g_checked would no longer equal requests.
    DB_AfterRequestHook = CheckAfterRequest;
    // The seed is fixed and the standard defines the sequence of mt19937, so a failing run can be
    // repeated step for step.
    std::mt19937 rng(20);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* names[] = {"ab", "cd", "ab", "zz", ""};
    bool open = false;
    int requests = 0, refused = 0;
    for (int step = 0; step < 3000 && g_fault.empty(); step++) {
        // A step with no open transaction is spent on BEGIN, so every other statement runs inside
        // a transaction that a later END or ABORT settles.
        if (!open) {
            Run("BEGIN");
            open = true;
            requests++;
            continue;
        }
        // The ranges are small on purpose: with 40 keys, inserts often collide in the unique
        // index, and with 6 values of GG one condition tends to match several rows.
        std::string k = std::to_string(pick(40)), g = std::to_string(pick(6));
        std::string sql;
        // Four draws in twelve insert, and two in twelve (10 and 11) close the transaction, so a
        // transaction takes about six requests after its BEGIN on average.
        switch (pick(12)) {
            case 0:
            case 1:
            case 2:
            case 3: sql = "INSERT INTO TT VALUES (" + k + ", " + g + ", '" + names[pick(5)] + "')"; break;
            case 4: sql = "UPDATE TT SET GG = " + g + " WHERE KK = " + k; break;
            // Several rows to one key: refused by the unique index part-way.
            case 5: sql = "UPDATE TT SET KK = " + k + " WHERE GG = " + g; break;
            case 6: sql = "UPDATE TT SET NN = '" + std::string(names[pick(5)]) + "'"; break;
            case 7: sql = "DELETE FROM TT WHERE KK = " + k; break;
            case 8: sql = "DELETE FROM TT WHERE GG = " + g; break;
            case 9: sql = "SELECT KK, NN FROM TT WHERE GG = " + g + " ORDER BY NN"; break;
            case 10:
                sql = "END";
                open = false;
                break;
            default:
                sql = "ABORT";
                open = false;
                break;
        }
        if (Run(sql) == DB_BAD_RESPONSE) refused++;
        requests++;
    }
    DB_AfterRequestHook = saved_hook_;
    EXPECT_EQ(g_fault, "");
    // If the hook had never run, g_fault would be empty too and the test would pass having checked
    // nothing; this comparison rules that out.
    EXPECT_EQ(g_checked, requests);
    // The run reaches the states that matter: statements refused part-way
    // (and taken back) as well as ones that changed rows.
    EXPECT_GT(refused, 100);
    // Each step makes one request, so a full run has 3000 and fewer than 1500 may be refused.
    EXPECT_LT(refused, requests / 2);
}

// A store and its indexes with every kind of slot: committed rows, free
// slots from committed deletes, and under the open transaction an updated
// row (with its after-version) and a deleted one.
class Planted : public Invariants {
   protected:
    void SetUp() override {
        Invariants::SetUp();
        Run("BEGIN");
        for (int i = 0; i < 30; i++)
            Run("INSERT INTO TT VALUES (" + std::to_string(i) + ", " + std::to_string(i % 4) + ", 'n" +
                std::to_string(i % 7) + "')");
        Run("END");
        // The deletes need their own committed transaction, apart from the inserts, to leave slots
        // on the free list.
        Run("BEGIN");
        Run("DELETE FROM TT WHERE KK = 3");
        Run("DELETE FROM TT WHERE KK = 4");
        Run("END");
        // This transaction is left open, because the cases need the uncommitted after-version and
        // deleted row still in the chain.
        Run("BEGIN");
        Run("UPDATE TT SET GG = 9 WHERE KK = 10");
        Run("DELETE FROM TT WHERE KK = 11");
        // The starting state must be sound, or a checker could fail for a reason other than the
        // planted damage.
        ASSERT_EQ(tarvel_test::EngineFault(), "");
        STORE* s = &Table()->store;
        // These copies cover the slots and the chunk pointers, not the row bytes. A new case may
        // damage only what is saved here, or Restore cannot undo it.
        saved_slots_.assign(s->slots, s->slots + s->used);
        saved_head_ = s->head;
        saved_free_ = s->free_list;
        saved_changed_ = s->changed_count;
        std::copy(s->chunks, s->chunks + STORE_CHUNKS, saved_chunks_);
        IDXSORT* x = Index("GG");
        // The keys are copied as uint32_t below, which is right only for four-byte keys.
        ASSERT_EQ(x->key_width, 4);
        for (int32_t b = 0; b < x->count; b++) {
            // Entry 0 of a block is its number of ids and the ids follow, so a block of 3 ids is
            // copied as 4 entries. The key array has no such count and is copied from its entry 0.
            saved_blocks_.emplace_back(x->blocks[b], x->blocks[b] + 1 + x->blocks[b][0]);
            const uint32_t* keys = static_cast<const uint32_t*>(x->keys[b]);
            saved_keys_.emplace_back(keys, keys + x->blocks[b][0]);
            saved_lasts_.push_back(x->lasts[b]);
        }
    }
    void TearDown() override {
        // Restores first, since a failed assertion may have left damage in place, and then checks
        // that the restored state is sound.
        Restore();
        EXPECT_EQ(tarvel_test::EngineFault(), "");
        Invariants::TearDown();
    }

    // Puts back what a case broke.
    void Restore() {
        STORE* s = &Table()->store;
        std::copy(saved_slots_.begin(), saved_slots_.end(), s->slots);
        s->head = saved_head_;
        s->free_list = saved_free_;
        s->changed_count = saved_changed_;
        std::copy(saved_chunks_, saved_chunks_ + STORE_CHUNKS, s->chunks);
        IDXSORT* x = Index("GG");
        // The lengths come from the saved copies, not from the live blocks, so a block whose count
        // was set to 0 still gets all its ids back.
        for (size_t b = 0; b < saved_blocks_.size(); b++) {
            std::copy(saved_blocks_[b].begin(), saved_blocks_[b].end(), x->blocks[b]);
            std::copy(saved_keys_[b].begin(), saved_keys_[b].end(), static_cast<uint32_t*>(x->keys[b]));
            x->lasts[b] = saved_lasts_[b];
        }
    }

    std::vector<ROWSLOT> saved_slots_;
    int32_t saved_head_ = -1, saved_free_ = -1, saved_changed_ = 0;
    char* saved_chunks_[STORE_CHUNKS] = {};
    std::vector<std::vector<int32_t>> saved_blocks_;
    std::vector<std::vector<uint32_t>> saved_keys_;  // the keys the index holds beside its ids
    std::vector<uint64_t> saved_lasts_;
};

// Follows the chain from the head, where -1 ends it, and gives the first slot that has an
// after-version: the id of the older slot, not of the after-version. The updated row with KK 10
// provides one.
int32_t ChainSlotWithAfter(const STORE* s) {
    for (int32_t id = s->head; id != -1; id = s->slots[id].next)
        if (s->slots[id].after != -1) return id;
    return -1;
}

// Gives the first chain slot that carries a delete mark, such as the uncommitted delete of KK 11.
int32_t DeletedSlot(const STORE* s) {
    for (int32_t id = s->head; id != -1; id = s->slots[id].next)
        if (s->slots[id].delete_ts != -1) return id;
    return -1;
}

TEST_F(Planted, StoreDamageIsFound) {
    struct Case {
        const char* what;
        void (*plant)(STORE*);
        const char* message;
    };
    // The lambdas capture nothing, so they convert to plain function pointers and must find their
    // targets through the store alone.
    const Case cases[] = {
        {"a broken back link", [](STORE* s) { s->slots[s->slots[s->head].next].prev = -1; },
         "prev -1, but the newer"},
        {"a chain slot on the free list", [](STORE* s) { s->free_list = s->head; }, "is also in the chain"},
        {"a free slot lost", [](STORE* s) { s->free_list = s->slots[s->free_list].next; },
         "in neither the chain nor the free list"},
        {"chain numbers out of order",
         [](STORE* s) { std::swap(s->slots[s->head].chain_no, s->slots[s->slots[s->head].next].chain_no); },
         "chain numbers do not fall"},
        {"an after-version pointing elsewhere",
         [](STORE* s) { s->slots[s->slots[ChainSlotWithAfter(s)].after].before = s->head; },
         "points back to"},
        {"two chain slots sharing an after-version",
         [](STORE* s) {
             // Picks a second chain slot that is sure to differ from id: the head, or the slot
             // after it when id is the head itself.
             int32_t id = ChainSlotWithAfter(s);
             s->slots[id == s->head ? s->slots[id].next : s->head].after = s->slots[id].after;
         },
         "is shared"},
        {"a change not recorded for the commit", [](STORE* s) { s->changed_count = 0; },
         "is not recorded for the commit"},
        {"slots without row buffers", [](STORE* s) { s->chunks[0] = nullptr; }, "no row buffers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        STORE* s = &Table()->store;
        // The plants use these ids as subscripts, and -1 would reach outside the slot array.
        ASSERT_NE(s->free_list, -1);
        ASSERT_NE(ChainSlotWithAfter(s), -1);
        c.plant(s);
        char msg[256];
        EXPECT_EQ(STORE_Check(s, msg, sizeof msg), 0);
        EXPECT_NE(std::string(msg).find(c.message), std::string::npos) << msg;
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // message begins with the checker's name.
        EXPECT_EQ(std::string(msg).rfind("(STORE_Check) ", 0), 0u) << msg;
        // Each case must start from a sound store; otherwise an earlier damage could be the one
        // reported.
        Restore();
    }
}

TEST_F(Planted, SortedIndexDamageIsFound) {
    struct Case {
        const char* what;
        void (*plant)(IDXSORT*, STORE*);
        const char* message;
    };
    const Case cases[] = {
        {"two ids exchanged",
         [](IDXSORT* x, STORE*) {
             // Exchanges the first and last ids of the block, which lie furthest apart in key
             // order. Neighbours often share a value of GG, as 30 inserted rows have only the
             // values 0 to 3.
             int32_t* b = x->blocks[0];
             std::swap(b[1], b[b[0]]);
         },
         "not in key order"},
        {"an id held twice", [](IDXSORT* x, STORE*) { x->blocks[0][2] = x->blocks[0][1]; }, "held twice"},
        {"an id missing", [](IDXSORT* x, STORE*) { x->blocks[0][0]--; }, "not held"},
        {"a deleted row held", [](IDXSORT* x, STORE* s) { x->blocks[0][1] = DeletedSlot(s); }, "held"},
        {"an id outside the store", [](IDXSORT* x, STORE* s) { x->blocks[0][1] = s->used; },
         "outside the store"},
        {"an empty block", [](IDXSORT* x, STORE*) { x->blocks[0][0] = 0; }, "holds 0 ids"},
        {"more ids than the block has room for",
         [](IDXSORT* x, STORE*) { x->blocks[0][0] = IDXSORT_BlockRoom(x->blocks[0]) + 1; }, "allowed"},
        {"a held key not its row's", [](IDXSORT* x, STORE*) { static_cast<uint32_t*>(x->keys[0])[1] ^= 1; },
         "not the row's"},
        {"a wrong last key", [](IDXSORT* x, STORE*) { x->lasts[0] ^= 1; }, "wrong last key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IDXSORT* x = Index("GG");
        // With three ids or more, the entries 1 and 2 and the last one exist, and taking one off
        // the count still leaves a block that is not empty.
        ASSERT_GE(x->blocks[0][0], 3);
        c.plant(x, &Table()->store);
        char msg[256];
        EXPECT_EQ(IDXSORT_Check(x, msg, sizeof msg), 0);
        EXPECT_NE(std::string(msg).find(c.message), std::string::npos) << msg;
        Restore();
    }
}

}  // namespace
