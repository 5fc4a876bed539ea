// Data paths: the one place that decides where data directories and files
// live. Every path is formatted with a bound; one that does not fit is
// refused rather than cut, so no file ever lands in a wrong place.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/platform.h"

static const char* DataRoot() {
    const char* v = getenv("TARVEL_PATH");
    if (v != nullptr && v[0] != '\0') return v;
    v = getenv("HOME");
    if (v != nullptr && v[0] != '\0') return v;
    return ".";
}

// A path component taken from a name: never empty, never a step up or
// sideways out of its directory.
static bool SafeComponent(const char* s) {
    if (s == nullptr || s[0] == '\0') return false;
    if (strcmp(s, ".") == 0 || strcmp(s, "..") == 0) return false;
    return strchr(s, '/') == nullptr;
}

int PLAT_DataPath(char* out, size_t size, PlatPathKind kind, const char* sysname, const char* db,
                  const char* leaf) {
    if (out == nullptr || size == 0) return 0;
    out[0] = '\0';
    if (sysname == nullptr) sysname = "";
    if (strchr(sysname, '/') != nullptr) return 0;
    const char* root = DataRoot();
    int n;
    switch (kind) {
        case PLAT_PATH_ROOT:
            n = snprintf(out, size, "%s/%s.dat", root, sysname);
            break;
        case PLAT_PATH_DBDIR:
            if (!SafeComponent(db)) return 0;
            n = snprintf(out, size, "%s/%s.dat/%s", root, sysname, db);
            break;
        case PLAT_PATH_DEF:
            if (!SafeComponent(db)) return 0;
            n = snprintf(out, size, "%s/%s.dat/%s.def", root, sysname, db);
            break;
        case PLAT_PATH_FILE:
            if (!SafeComponent(db) || !SafeComponent(leaf)) return 0;
            n = snprintf(out, size, "%s/%s.dat/%s/%s", root, sysname, db, leaf);
            break;
        default:
            return 0;
    }
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}
