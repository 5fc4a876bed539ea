#include "foundation/support/foundation_testutil.h"

#include <malloc.h>

#include "foundation/foundation.h"

#ifdef __SANITIZE_ADDRESS__
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace foundation_test {
namespace {

std::string& buffer() {
    static std::string b;
    return b;
}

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

size_t HeapBytes() {
#ifdef __SANITIZE_ADDRESS__
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
#endif
}

}  // namespace foundation_test
