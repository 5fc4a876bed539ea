// The notes of the files of databases whose loaded copies this process
// keeps without holding their locks, and their comparison when a lock is
// taken again.
#include "engine/files/dbcopy.h"

#include <string>
#include <utility>
#include <vector>

#include "foundation/platform.h"

namespace {

struct Entry {
    std::string name;
    PlatEntry id;
};

// What the files of one database were: the definition file, the database
// directory, and every entry of the directory in name order.
struct Note {
    std::string def;  // the definition file's path: the note's key
    PlatEntry def_id;
    PlatEntry dir_id;
    std::vector<Entry> entries;
};

std::vector<Note> g_notes;

struct ListCtx {
    std::string dir;
    std::vector<Entry>* entries;
    bool known;
};

void AddEntry(const char* name, void* vctx) {
    ListCtx* ctx = static_cast<ListCtx*>(vctx);
    Entry e{name, PLAT_WhatIsAt((ctx->dir + "/" + name).c_str(), PLAT_LINK_ITSELF)};
    if (e.id.kind == PLAT_ENTRY_FAILED) ctx->known = false;
    ctx->entries->push_back(std::move(e));
}

// The files of the database as they stand; false when one of them cannot
// be examined (nothing can then be told about them).
bool Take(const DATABASE* db, Note* out) {
    char def[DB_PATHSIZE], dir[DB_PATHSIZE];
    if (!PLAT_DataPath(def, sizeof def, PLAT_PATH_DEF, SysName, db->name, nullptr) ||
        !PLAT_DataPath(dir, sizeof dir, PLAT_PATH_DBDIR, SysName, db->name, nullptr))
        return false;
    out->def = def;
    out->entries.clear();
    out->def_id = PLAT_WhatIsAt(def, PLAT_LINK_ITSELF);
    if (out->def_id.kind == PLAT_ENTRY_FAILED) return false;
    out->dir_id = PLAT_WhatIsAt(dir, PLAT_LINK_ITSELF);
    if (out->dir_id.kind == PLAT_ENTRY_FAILED) return false;
    if (out->dir_id.kind == PLAT_ENTRY_ABSENT) return true;
    ListCtx ctx{dir, &out->entries, true};
    return PLAT_ListDir(dir, AddEntry, &ctx) && ctx.known;
}

bool Same(const Note& a, const Note& b) {
    if (!PLAT_SameFileId(&a.def_id, &b.def_id) || !PLAT_SameFileId(&a.dir_id, &b.dir_id) ||
        a.entries.size() != b.entries.size())
        return false;
    for (size_t i = 0; i < a.entries.size(); i++)
        if (a.entries[i].name != b.entries[i].name || !PLAT_SameFileId(&a.entries[i].id, &b.entries[i].id))
            return false;
    return true;
}

// The status change times of the files the note names (of those there).
std::vector<int64_t> ChangeTimes(const Note& n) {
    std::vector<int64_t> times;
    auto add = [&](const PlatEntry& id) {
        if (id.kind != PLAT_ENTRY_ABSENT && id.kind != PLAT_ENTRY_FAILED) times.push_back(id.ctime_ns);
    };
    add(n.def_id);
    add(n.dir_id);
    for (const Entry& e : n.entries) add(e.id);
    return times;
}

// Takes the note kept under the key out of the list; false when there is none.
bool TakeOut(const std::string& def, Note* out) {
    for (size_t i = 0; i < g_notes.size(); i++) {
        if (g_notes[i].def != def) continue;
        *out = std::move(g_notes[i]);
        g_notes.erase(g_notes.begin() + static_cast<long>(i));
        return true;
    }
    return false;
}

// In a child made by fork(): it never held what its parent noted.
void ForgetInChild() { g_notes.clear(); }

}  // namespace

void DBCOPY_Remember(const DATABASE* db) {
    if (SysName[0] == '\0') return;
    PLAT_OnForkChild(ForgetInChild);
    Note n, old;
    const bool taken = Take(db, &n);
    if (!n.def.empty()) (void)TakeOut(n.def, &old);
    if (!taken) return;
    const std::vector<int64_t> times = ChangeTimes(n);
    if (!PLAT_WaitFileClockPast(times.data(), times.size())) return;
    g_notes.push_back(std::move(n));
}

int DBCOPY_Unchanged(const DATABASE* db) {
    char def[DB_PATHSIZE];
    if (SysName[0] == '\0' || !PLAT_DataPath(def, sizeof def, PLAT_PATH_DEF, SysName, db->name, nullptr))
        return 0;
    Note kept, now;
    if (!TakeOut(def, &kept)) return 0;
    return Take(db, &now) && Same(kept, now) ? 1 : 0;
}
