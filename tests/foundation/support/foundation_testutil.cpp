/*
 * Collects printed text in one string that outlives each capture, so a test can still read it
 * after StopCapture; StartCapture empties it first.
 */
#include "foundation/support/foundation_testutil.h"

#include "common/testutil.h"
#include "foundation/foundation.h"

namespace foundation_test {
namespace {

std::string& buffer() {
    static std::string b;
    return b;
}

// Appends, so the texts of successive calls run together until the buffer is cleared.
int capture(const char* text) {
    buffer() += text;
    return static_cast<int>(std::char_traits<char>::length(text));
}

}  // namespace

void StartCapture() {
    buffer().clear();
    MSG_SetOutputFunc(capture);
}

void StopCapture() { MSG_SetOutputFunc(nullptr); }

const std::string& Messages() { return buffer(); }

void ClearMessages() { buffer().clear(); }

bool HeapCounted() {
#ifdef __SANITIZE_ADDRESS__
    return true;
#else
    return false;
#endif
}

size_t HeapBytes() { return static_cast<size_t>(tarvel_test::HeapInUse()); }

}  // namespace foundation_test
