// Helpers for the foundation tests: capture of MSG_Print output and the
// number of heap bytes in use, to see that a free gives everything back.
#pragma once

#include <cstddef>
#include <string>

namespace foundation_test {

// Routes MSG_Print into a buffer until StopCapture; Messages() returns it.
void StartCapture();
void StopCapture();
const std::string& Messages();
void ClearMessages();

// Bytes currently allocated on the heap by the process. Exact only under the
// address sanitizer (the C library's counters include its caches), so checks
// that everything was given back run only where HeapCounted() is true.
size_t HeapBytes();
bool HeapCounted();

}  // namespace foundation_test

#define EXPECT_HEAP_BACK(before)                               \
    do {                                                       \
        if (foundation_test::HeapCounted()) {                  \
            EXPECT_EQ(foundation_test::HeapBytes(), (before)); \
        }                                                      \
    } while (0)
