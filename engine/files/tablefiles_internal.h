// What the writer (tablefiles.cpp) and the reader (tableload.cpp) of a static
// table's data and index files share: the paths, the fixed bytes of the
// formats and the walk over the indexed attributes. Not for use elsewhere.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/catalog/catalog.h"
#include "foundation/platform.h"

// The fixed bytes: the two header bytes of both files, the byte that opens
// an index section.
inline constexpr char TABLE_FILE_HEADER[2] = {'#', '#'};
inline constexpr char TABLE_IDX_SECTION = '#';
inline constexpr int32_t TABLE_DAT_HEADER_BYTES = 6;  // "##" and the int32 row size

// The little-endian int32 at p (4 bytes, any alignment).
inline int32_t TABLE_GetLe32(const unsigned char* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                uint32_t(p[3]) << 24);
}

// Stores v little-endian at p (4 bytes).
inline void TABLE_PutLe32(unsigned char* p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<unsigned char>(u);
    p[1] = static_cast<unsigned char>(u >> 8);
    p[2] = static_cast<unsigned char>(u >> 16);
    p[3] = static_cast<unsigned char>(u >> 24);
}

// The database's directory; 0 when the path cannot be built.
inline int TABLE_DbDir(const DATABASE* db, char* out, size_t size) {
    return PLAT_DataPath(out, size, PLAT_PATH_DBDIR, SysName, db->name, nullptr);
}

// "<db dir>/<table><ext>"; 0 when it cannot be built.
inline int TABLE_FilePath(const DATABASE* db, const TABLE* t, const char* ext, char* out, size_t size) {
    char leaf[DB_NAMESIZE + 16];
    snprintf(leaf, sizeof leaf, "%s%s", t->name, ext);
    return PLAT_DataPath(out, size, PLAT_PATH_FILE, SysName, db->name, leaf);
}

// The table's attributes in list order, calling fn for each one that has an
// ordinary index; stops when fn gives 0.
template <typename Fn>
int TABLE_ForIndexedAttribs(TABLE* t, Fn fn) {
    for (int32_t i = 0; i < t->attribs.count; i++) {
        IDXARRAY_ENTRY* e = IDXARRAY_Get(&t->attribs, i);
        if (e == nullptr) continue;
        ATTRIB* a = static_cast<ATTRIB*>(e->data);
        if (a->index_count > 0 && a->sortidx != nullptr && !fn(a)) return 0;
    }
    return 1;
}
