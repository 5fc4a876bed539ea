// Formatting and scanning numbers in the "C" locale (see cnumbers.h).
#include "foundation/cnumbers.h"

#include <locale.h>

#include <cstdarg>
#include <cstdio>

namespace {

// The "C" locale, made once; glibc hands out its built-in object for it.
locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Puts the thread in the "C" locale for its life and its own locale back
// at its end. Should the locale object ever be missing, the call runs in
// the thread's locale as it is: the texts then read as before rather than
// not at all.
class InCLocale {
   public:
    InCLocale() : old_(CLocale() != kNone ? uselocale(CLocale()) : kNone) {}
    ~InCLocale() {
        if (old_ != kNone) uselocale(old_);
    }
    InCLocale(const InCLocale&) = delete;
    InCLocale& operator=(const InCLocale&) = delete;

   private:
    static inline const locale_t kNone = static_cast<locale_t>(nullptr);
    locale_t old_;
};

}  // namespace

int CNUM_Format(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n;
    {
        InCLocale c;
        n = vsnprintf(out, size, format, args);
    }
    va_end(args);
    return n;
}

int CNUM_Scan(const char* text, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n;
    {
        InCLocale c;
        n = vsscanf(text, format, args);
    }
    va_end(args);
    return n;
}
