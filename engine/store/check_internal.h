// What the engine's invariant checkers (STORE_Check, IDXSORT_Check) share:
// the writing of the message that names a broken invariant. Not for use
// outside the checkers.
#pragma once

#include <cstdarg>
#include <cstdio>

// Writes "(<checker>) " and the formatted text to msg (cut to size bytes, a
// null msg or a size of 0 writes nothing) and gives 0, the checker's result
// for a broken invariant.
__attribute__((format(printf, 4, 5))) inline int CHECK_Fail(char* msg, int size, const char* checker,
                                                            const char* format, ...) {
    if (msg != nullptr && size > 0) {
        int n = snprintf(msg, static_cast<size_t>(size), "(%s) ", checker);
        if (n < 0 || n >= size) return 0;
        va_list ap;
        va_start(ap, format);
        vsnprintf(msg + n, static_cast<size_t>(size - n), format, ap);
        va_end(ap);
    }
    return 0;
}
