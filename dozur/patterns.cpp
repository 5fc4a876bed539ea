// Text pattern helpers: literal and pattern search, whole-text match and
// in-place replacement of the first occurrence.
#include "dozur/patterns.h"

#include <cstring>

namespace {

// Searches NUL-terminated texts for a literal or a simple pattern and splices a replacement over
// the range found. Both searches report a half-open range, start up to but not including end. The
// replace functions hand that range to ReplaceRange, and my_patmatch compares it with the whole
// text. Nothing is kept between calls.
constexpr size_t kMaxSearch = 9999;

bool IsNumberChar(char c) { return (c >= '0' && c <= '9') || c == ' ' || c == '-'; }

// Replaces buffer[start..end) by replacement, moving the rest (and its NUL).
void ReplaceRange(char* buffer, int start, int end, const char* replacement) {
    const size_t r = std::strlen(replacement);
    const size_t range = static_cast<size_t>(end - start);
    if (r != range) {
        // The tail moves before the replacement is written, or a longer one would overwrite it.
        // Replacing 3..5 of abcXYd by Q moves d and its NUL from 5 to 4, giving abcQd.
        const size_t rest = std::strlen(buffer + end) + 1;
        std::memmove(buffer + start + r, buffer + end, rest);
    }
    std::memcpy(buffer + start, replacement, r);
}

void SetOut(int* start, int* end, int s, int e) {
    if (start != nullptr) *start = s;
    if (end != nullptr) *end = e;
}

}  // namespace

int my_strfind(const char* text, const char* search, int* start, int* end) {
    const char* hit = std::strstr(text, search);
    if (hit == nullptr) {
        SetOut(start, end, -1, -1);
        return -1;
    }
    const int s = static_cast<int>(hit - text);
    SetOut(start, end, s, s + static_cast<int>(std::strlen(search)));
    return s;
}

int my_strreplace(char* buffer, const char* search, const char* replacement) {
    size_t n = std::strlen(search);
    if (n > kMaxSearch) return -1;  // beyond what the trimmed copy can hold
    while (n > 0 && search[n - 1] == ' ') --n;
    // An empty search would hit at 0 and insert the replacement at the front.
    if (n == 0) return -1;
    char trimmed[kMaxSearch + 1];
    std::memcpy(trimmed, search, n);
    trimmed[n] = '\0';
    int start, end;
    if (my_strfind(buffer, trimmed, &start, &end) < 0) return -1;
    ReplaceRange(buffer, start, end, replacement);
    return start;
}

int my_patfind(const char* text, const char* pattern, int* start, int* end) {
    const long tlen = static_cast<long>(std::strlen(text));
    const long plen = static_cast<long>(std::strlen(pattern));
    for (long i = 0; i <= tlen - plen; ++i) {
        if (i == tlen) break;  // a start at the end of the text finds nothing
        long k = i;
        const char* p = pattern;
        while (*p != '\0' && text[k] != '\0') {
            if (*p == '\\') {
                ++p;
            } else if (*p == '*') {
                // The character after a wildcard is compared as it stands, even if it is another
                // wildcard. For a*c in xabbc, the start at 1 runs k to 4, so the range is 1..5.
                ++p;
                while (text[k] != '\0' && text[k] != *p) ++k;
            } else if (*p == '$') {
                ++p;
                while (text[k] != '\0' && text[k] != *p && IsNumberChar(text[k])) ++k;
            }
            // The pattern ended in a wildcard or a backslash, so the match is complete. Going on
            // at the end of the text would step past the pattern's NUL.
            if (*p == '\0') break;
            if (text[k] != *p) break;
            ++k;
            ++p;
        }
        if (*p == '\0') {
            SetOut(start, end, static_cast<int>(i), static_cast<int>(k));
            return static_cast<int>(i);
        }
    }
    SetOut(start, end, -1, -1);
    return -1;
}

int my_patcontains(const char* text, const char* pattern) {
    return my_patfind(text, pattern, nullptr, nullptr) >= 0 ? 1 : 0;
}

int my_patmatch(const char* text, const char* pattern) {
    int start, end;
    if (my_patfind(text, pattern, &start, &end) < 0) return 0;
    return start == 0 && static_cast<size_t>(end) == std::strlen(text) ? 1 : 0;
}

int my_patreplace(char* buffer, const char* pattern, const char* replacement) {
    int start, end;
    if (my_patfind(buffer, pattern, &start, &end) < 0) return -1;
    // The range can be empty: $ on abc matches no characters at 0, so the replacement is inserted
    // there.
    ReplaceRange(buffer, start, end, replacement);
    return start;
}
