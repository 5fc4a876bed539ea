// The trust rule for the data root and the database directories.
#include "engine/files/dbtrust.h"

#include <cstdio>

namespace {

// Says what makes the directory untrusted (into out); false when nothing does.
bool WhatIsWrong(const PlatEntry* at, char* out, size_t size) {
    switch (PLAT_JudgeDir(at)) {
        case PLAT_TRUST_FOREIGN:
            snprintf(out, size, "it is owned by another user (uid %u)", at->uid);
            return true;
        case PLAT_TRUST_WRITABLE:
            snprintf(out, size,
                     "users other than its owner may write it and it has no sticky bit (mode %04o)",
                     at->mode);
            return true;
        case PLAT_TRUST_LINK: snprintf(out, size, "it is a symbolic link"); return true;
        case PLAT_TRUST_OK:
        case PLAT_TRUST_NOTDIR: break;
    }
    return false;
}

}  // namespace

int DBTRUST_Judge(const char* path, const PlatEntry* at, char* why, size_t size) {
    char what[128];
    if (!WhatIsWrong(at, what, sizeof what)) return 1;
    char text[DBTRUST_WHYSIZE];
    snprintf(text, sizeof text, "Directory '%s' is not trusted: %s", path, what);
    MSG_Print("(TARVEL) %s\n", text);
    if (why != nullptr && size > 0) snprintf(why, size, "%s", text);
    return 0;
}

int DBTRUST_Check(const char* dbname, char* why, size_t size) {
    char path[DB_PATHSIZE];
    // A path that cannot be built names no directory; the callers refuse it.
    if (PLAT_DataPath(path, sizeof path, PLAT_PATH_ROOT, SysName, nullptr, nullptr)) {
        const PlatEntry root = PLAT_WhatIsAt(path, PLAT_LINK_ITSELF);
        if (!DBTRUST_Judge(path, &root, why, size)) return 0;
        // Nothing below a root that is not there.
        if (root.kind != PLAT_ENTRY_DIR) return 1;
    }
    if (dbname == nullptr || !PLAT_DataPath(path, sizeof path, PLAT_PATH_DBDIR, SysName, dbname, nullptr))
        return 1;
    const PlatEntry dir = PLAT_WhatIsAt(path, PLAT_LINK_ITSELF);
    return DBTRUST_Judge(path, &dir, why, size);
}
