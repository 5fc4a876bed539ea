// DOZUR's allocator and its two leak-finding aids (call counting and the
// record of the first MYCHECK_SLOTS blocks). State is process-wide; the
// library runs on the program's one thread.
#include "dozur/alloc.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "foundation/msg.h"

namespace {

int32_t g_counting = 0;
int32_t g_calls_malloc = 0;
int32_t g_calls_realloc = 0;
int32_t g_calls_free = 0;
int32_t g_calls_strdup = 0;

unsigned char g_recording = 0;
int32_t g_record_count = 0;
void* g_rec_ptr[MYCHECK_SLOTS];
int32_t g_rec_size[MYCHECK_SLOTS];
unsigned char g_rec_freed[MYCHECK_SLOTS];
int32_t g_free_count = 0;
int32_t g_unknown_count = 0;
// The slot of every recorded block still in use, by its address. The runtime
// hands a freed address out again, so one address can sit in several slots;
// this names the one that is live, and lets myfree and myrealloc find it
// without a walk over the record. Never destroyed: an exit handler may still
// free blocks after static destruction.
std::unordered_map<const void*, int32_t>& Live() {
    static auto* live = new std::unordered_map<const void*, int32_t>();
    return *live;
}

inline int32_t RecordedSlots() { return g_record_count < MYCHECK_SLOTS ? g_record_count : MYCHECK_SLOTS; }

// True when some slot, live or already freed, holds the address.
bool EverRecorded(const void* block) {
    const int32_t n = RecordedSlots();
    for (int32_t i = 0; i < n; ++i) {
        if (g_rec_ptr[i] == block) return true;
    }
    return false;
}

// Counters are int32 by contract; saturate rather than overflow (a long-running
// program with counting left on must not run into undefined behaviour).
inline void Bump(int32_t* counter) {
    if (*counter < INT32_MAX) ++*counter;
}

// Distinct sizes in order of first appearance with the number of slots each.
struct SizeGroups {
    std::vector<int32_t> sizes;
    std::vector<int32_t> counts;
    std::unordered_map<int32_t, size_t> where;
    int32_t total = 0;

    void Add(int32_t size) {
        auto it = where.find(size);
        if (it == where.end()) {
            where.emplace(size, sizes.size());
            sizes.push_back(size);
            counts.push_back(1);
        } else {
            ++counts[it->second];
        }
        ++total;
    }
    void Print() const {
        for (size_t i = 0; i < sizes.size(); ++i) MSG_Print("    %d times of size %d\n", counts[i], sizes[i]);
    }
};

}  // namespace

void* mymalloc(int32_t size) {
    if (g_counting) Bump(&g_calls_malloc);
    // malloc(0) may legally answer NULL, which must not read as exhaustion;
    // a negative size can never be satisfied.
    void* block = size < 0 ? nullptr : std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
    if (block == nullptr) {
        MSG_Print("(malloc) Out of memory!\n");
        MSG_Exit(1);
    }
    if (g_recording) {
        if (g_record_count == MYCHECK_SLOTS)
            MSG_Print("(mymalloc) Warning: Too many mallocs for checking!\n");
        if (g_record_count < MYCHECK_SLOTS) {
            g_rec_ptr[g_record_count] = block;
            g_rec_size[g_record_count] = size;
            g_rec_freed[g_record_count] = 0;
            Live()[block] = g_record_count;
        }
        Bump(&g_record_count);
    }
    return block;
}

void* myrealloc(void* block, int32_t size) {
    if (g_counting) Bump(&g_calls_realloc);
    // realloc(p, 0) frees p and may answer NULL: keep a one-byte block instead,
    // so the caller's pointer stays valid and nothing is reported as exhaustion.
    void* moved = size < 0 ? nullptr : std::realloc(block, size == 0 ? 1 : static_cast<size_t>(size));
    if (moved == nullptr) {
        MSG_Print("(realloc) Out of memory!\n");
        MSG_Exit(1);
    }
    // The record follows a recorded block to its new address and size,
    // recording on or off: mycheck_freeall must free the block where it is
    // now, never the address realloc has already given back.
    auto& live = Live();
    const auto it = block != nullptr ? live.find(block) : live.end();
    if (it != live.end()) {
        const int32_t slot = it->second;
        live.erase(it);
        g_rec_ptr[slot] = moved;
        g_rec_size[slot] = size;
        live[moved] = slot;
    }
    return moved;
}

char* mystrdup(const char* text) {
    if (g_counting) Bump(&g_calls_strdup);
    if (text == nullptr) return nullptr;
    return strdup(text);
}

char* mystrdup_or_exit(const char* text) {
    char* copy = mystrdup(text);
    if (copy == nullptr) {
        MSG_Print("(mystrdup) Out of memory!\n");
        MSG_Exit(1);
    }
    return copy;
}

void myfree(void* block) {
    if (g_counting) Bump(&g_calls_free);
    if (block == nullptr) return;
    // A recorded block is marked freed whether recording is on or not, or
    // mycheck_freeall would free it a second time.
    auto& live = Live();
    const auto it = live.find(block);
    const bool was_live = it != live.end();
    if (was_live) {
        g_rec_freed[it->second] = 1;
        live.erase(it);
    }
    if (g_recording) {
        Bump(&g_free_count);
        if (!was_live && !EverRecorded(block)) Bump(&g_unknown_count);
    }
    std::free(block);
}

void mycount_on(void) { g_counting = 1; }
void mycount_off(void) { g_counting = 0; }

void mycount_print(void) {
    MSG_Print("mymalloc  (%d)\n", g_calls_malloc);
    MSG_Print("myrealloc (%d)\n", g_calls_realloc);
    MSG_Print("myfree    (%d)\n", g_calls_free);
    MSG_Print("mystrdup  (%d)\n", g_calls_strdup);
}

void mycheck_on(void) { g_recording = 1; }
void mycheck_off(void) { g_recording = 0; }

void mycheck_reset(void) {
    Live().clear();
    g_record_count = 0;
    g_free_count = 0;
    g_unknown_count = 0;
}

void mycheck_list(void) {
    const int32_t n = RecordedSlots();
    int64_t total = 0;  // 10000 blocks of up to 2 GB each overflow an int32
    SizeGroups freed;
    SizeGroups kept;
    for (int32_t i = 0; i < n; ++i) {
        total += g_rec_size[i];
        if (g_rec_freed[i])
            freed.Add(g_rec_size[i]);
        else
            kept.Add(g_rec_size[i]);
    }
    char total_text[32];
    std::snprintf(total_text, sizeof total_text, "%" PRId64, total);

    MSG_Print("Check-Listing:\n");
    MSG_Print("  %d calls to malloc\n", g_record_count);
    if (g_record_count > MYCHECK_SLOTS)
        MSG_Print("    !!! listing only contains first %d calls !!!\n", MYCHECK_SLOTS);
    MSG_Print("  total allocated memory is %s bytes\n", total_text);
    MSG_Print("  %d calls to malloc with call to free\n", freed.total);
    freed.Print();
    MSG_Print("  %d calls to malloc without call to free\n", kept.total);
    kept.Print();
    MSG_Print("  %d calls to free\n", g_free_count);
    MSG_Print("    %d calls with unknown pointer\n", g_unknown_count);
}

void mycheck_freeall(void) {
    const int32_t n = RecordedSlots();
    auto& live = Live();
    for (int32_t i = 0; i < n; ++i) {
        if (g_rec_freed[i]) continue;
        // Only the live slot of an address frees it: each block once.
        const auto it = live.find(g_rec_ptr[i]);
        if (it != live.end() && it->second == i) myfree(g_rec_ptr[i]);
    }
    live.clear();
    g_record_count = 0;
}

void mycheck_state(MYCHECK_STATE* out) {
    out->count_malloc = g_calls_malloc;
    out->count_realloc = g_calls_realloc;
    out->count_free = g_calls_free;
    out->count_strdup = g_calls_strdup;
    out->record_count = g_record_count;
    out->free_count = g_free_count;
    out->unknown_count = g_unknown_count;
}
