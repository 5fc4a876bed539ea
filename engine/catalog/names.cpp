// The name check shared by the statement handlers and the definition-file
// reader, so that no request or file can put a name into the catalogue that
// the name-keyed arrays or the data paths cannot take.
#include "engine/catalog/names.h"

#include <cstring>

#include "engine/entry/dispatch.h"

int NAME_MinLength(NAMEKIND kind) {
    switch (kind) {
        case NAME_TABLE:
        case NAME_ATTRIB:
        case NAME_INDEX: return 2;
        case NAME_DATABASE:
        case NAME_CURSOR:
        default: return 1;
    }
}

static inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int NAME_Check(const char* name, NAMEKIND kind, char* out) {
    if (name == nullptr) return 0;
    int n = 0;
    char buf[NAME_MAXLEN + 1];
    for (; name[n] != '\0'; n++) {
        if (n >= NAME_MAXLEN) return 0;
        char c = Upper(name[n]);
        bool letter = c >= 'A' && c <= 'Z';
        bool ok = letter || (n > 0 && ((c >= '0' && c <= '9') || c == '_'));
        if (!ok) return 0;
        buf[n] = c;
    }
    if (n < NAME_MinLength(kind)) return 0;
    buf[n] = '\0';
    if (out != nullptr) memcpy(out, buf, static_cast<size_t>(n) + 1);
    return 1;
}

NAME_Excerpt::NAME_Excerpt(const char* raw) {
    int n = 0;
    if (raw != nullptr) {
        for (; raw[n] != '\0' && n < 40; n++) {
            unsigned char c = static_cast<unsigned char>(raw[n]);
            text[n] = (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
        }
        if (raw[n] != '\0') {
            memcpy(text + n, "...", 3);
            n += 3;
        }
    }
    text[n] = '\0';
}

int NAME_Refuse(const char* tag, const char* name, NAMEKIND kind) {
    // The name came from outside: the reply shows a printable excerpt, so it
    // stays a readable line.
    DBresult_errorf("%s Invalid name '%s' (%d to %d characters: letters, digits, '_')", tag,
                    NAME_Excerpt(name).text, NAME_MinLength(kind), NAME_MAXLEN);
    return 0;
}
