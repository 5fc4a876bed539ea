// Data paths: the one place that decides where data directories and files
// live. The root is resolved once, when the engine starts, and made
// absolute then: what the host later does to its environment or working
// directory moves no file. Every path is formatted with a bound; one that
// does not fit is refused rather than cut, so no file ever lands in a
// wrong place.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/platform.h"

namespace {

// The root the engine fixed at its start (PLAT_FixDataRoot), absolute; null
// before. Kept for the life of the process and never freed, so the exit
// paths can still build paths while static objects are being destroyed.
char* g_fixed_root = nullptr;

const char* RootFromEnvironment() {
    const char* v = getenv("TARVEL_PATH");
    if (v != nullptr && v[0] != '\0') return v;
    v = getenv("HOME");
    if (v != nullptr && v[0] != '\0') return v;
    return ".";
}

const char* DataRoot() { return g_fixed_root != nullptr ? g_fixed_root : RootFromEnvironment(); }

}  // namespace

int PLAT_FixDataRoot(void) {
    const char* root = RootFromEnvironment();
    char* fixed = nullptr;
    if (root[0] == '/') {
        fixed = strdup(root);
    } else {
        char* cwd = getcwd(nullptr, 0);
        if (cwd == nullptr) return 0;
        // "." is the working directory itself; any other relative root lies below it.
        const bool dot = strcmp(root, ".") == 0;
        const size_t n = strlen(cwd) + (dot ? 0 : 1 + strlen(root)) + 1;
        fixed = static_cast<char*>(malloc(n));
        if (fixed != nullptr) snprintf(fixed, n, dot ? "%s" : "%s/%s", cwd, root);
        free(cwd);
    }
    if (fixed == nullptr) {
        errno = ENOMEM;
        return 0;
    }
    free(g_fixed_root);
    g_fixed_root = fixed;
    return 1;
}

const char* PLAT_FixedDataRoot(void) { return g_fixed_root; }

// A name with `extra` bytes of extension fits one directory entry.
static bool FitsEntry(const char* s, size_t extra) { return strlen(s) + extra <= NAME_MAX; }

// A path component taken from a name: never empty, never a step up or
// sideways out of its directory, never longer than an entry can be.
static bool SafeComponent(const char* s, size_t extra = 0) {
    if (s == nullptr || s[0] == '\0') return false;
    if (strcmp(s, ".") == 0 || strcmp(s, "..") == 0) return false;
    return strchr(s, '/') == nullptr && FitsEntry(s, extra);
}

int PLAT_DataPath(char* out, size_t size, PlatPathKind kind, const char* sysname, const char* db,
                  const char* leaf) {
    if (out == nullptr || size == 0) return 0;
    out[0] = '\0';
    if (sysname == nullptr) sysname = "";
    if (strchr(sysname, '/') != nullptr || !FitsEntry(sysname, strlen(".dat"))) return 0;
    const char* root = DataRoot();
    int n;
    switch (kind) {
        case PLAT_PATH_ROOT: n = snprintf(out, size, "%s/%s.dat", root, sysname); break;
        case PLAT_PATH_DBDIR:
            if (!SafeComponent(db)) return 0;
            n = snprintf(out, size, "%s/%s.dat/%s", root, sysname, db);
            break;
        case PLAT_PATH_DEF:
            if (!SafeComponent(db, strlen(".def"))) return 0;
            n = snprintf(out, size, "%s/%s.dat/%s.def", root, sysname, db);
            break;
        case PLAT_PATH_LOCK:
            if (!SafeComponent(db, strlen(".lock"))) return 0;
            n = snprintf(out, size, "%s/%s.dat/%s.lock", root, sysname, db);
            break;
        case PLAT_PATH_FILE:
            if (!SafeComponent(db) || !SafeComponent(leaf)) return 0;
            n = snprintf(out, size, "%s/%s.dat/%s/%s", root, sysname, db, leaf);
            break;
        default: return 0;
    }
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}
