// IDXHASH: buckets of int32 values, each bucket an int32 array whose first two
// words hold its capacity and its use (both in words, header included).
#include "foundation/idxhash.h"

#include <cassert>

#include "foundation/mem.h"
#include "foundation/msg.h"

namespace {

constexpr int32_t kBucketFirst = 100;
constexpr int32_t kBucketStep = 1000;

int32_t* bucket_of(const IDXHASH* h, uint32_t key) {
    if (h->buckets == nullptr || h->size <= 0) return nullptr;
    return h->buckets[key % static_cast<uint32_t>(h->size)];
}

}  // namespace

void IDXHASH_New(IDXHASH* h, int32_t size) {
    if (size < IDXHASH_MINSIZE) {
        MSG_Print("(IDXHASH_New) Warning: HashSize %d is too small (11 used)\n", size);
        size = IDXHASH_MINSIZE;
    }
    h->buckets = static_cast<int32_t**>(MEM_Malloc(sizeof(int32_t*) * static_cast<size_t>(size)));
    for (int32_t i = 0; i < size; i++) h->buckets[i] = nullptr;
    h->size = size;
    h->count = 0;
}

void IDXHASH_Add(IDXHASH* h, uint32_t key, int32_t value) {
    assert(h->size > 0 && h->buckets != nullptr);  // started with IDXHASH_New
    int32_t*& b = h->buckets[key % static_cast<uint32_t>(h->size)];
    if (b == nullptr) {
        b = static_cast<int32_t*>(MEM_Malloc(sizeof(int32_t) * kBucketFirst));
        b[0] = kBucketFirst;
        b[1] = IDXHASH_HEADER;
    } else if (b[1] == b[0]) {
        int32_t cap = b[0] + kBucketStep;
        b = static_cast<int32_t*>(MEM_Realloc(b, sizeof(int32_t) * static_cast<size_t>(cap)));
        b[0] = cap;
    }
    b[b[1]++] = value;
    h->count++;
}

int IDXHASH_Delete(IDXHASH* h, uint32_t key, int32_t value) {
    int32_t* b = bucket_of(h, key);
    if (b == nullptr) return 0;
    for (int32_t i = IDXHASH_HEADER; i < b[1]; i++) {
        if (b[i] != value) continue;
        b[i] = b[b[1] - 1];
        b[1]--;
        h->count--;
        return 1;
    }
    return 0;
}

void IDXHASH_Get(const IDXHASH* h, uint32_t key, int32_t** values, int32_t* number) {
    int32_t* b = bucket_of(h, key);
    if (b == nullptr) {
        *number = 0;
        return;
    }
    *number = b[1] - IDXHASH_HEADER;
    *values = b + IDXHASH_HEADER;
}

void IDXHASH_Clear(IDXHASH* h) {
    for (int32_t i = 0; i < h->size; i++)
        if (h->buckets[i] != nullptr) h->buckets[i][1] = IDXHASH_HEADER;
    h->count = 0;
}

void IDXHASH_Free(IDXHASH* h) {
    for (int32_t i = 0; i < h->size; i++) MEM_Free(h->buckets[i]);
    MEM_Free(h->buckets);
    h->buckets = nullptr;
    h->size = -1;
    h->count = 0;
}
