// DOZUR's file helpers and the command-line database name. Opening, file
// status, removal and directory listing go through the platform layer, so
// these files are opened as carefully as the engine's: never through a
// planted link, never a fifo or device, never onto descriptor 0, 1 or 2.
#include "dozur/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dozur/alloc.h"
#include "dozur/testhooks.h"
#include "foundation/growth.h"
#include "foundation/msg.h"
#include "foundation/platform.h"

int32_t DBIO_ReadFileLimit = INT32_MAX - 1;

namespace {

constexpr size_t kLocalSize = 10000;

// Opens path (after the separator conversion) in mode; the message names the
// converted path and says why.
FILE* OpenWith(const char* path, PlatStreamMode mode, const char* what) {
    char* p = dbio_path(path);
    if (p == nullptr) {
        MSG_Print("(dbio) Cannot open file '%s' for %s!\n", path, what);
        MSG_PrintReason(ENOMEM);
        return nullptr;
    }
    FILE* f = PLAT_OpenStream(p, mode);
    if (f == nullptr) {
        const int err = errno;
        MSG_Print("(dbio) Cannot open file '%s' for %s!\n", p, what);
        MSG_PrintReason(err);
    }
    std::free(p);
    return f;
}

void CountEntry(const char*, void* ctx) { ++*static_cast<int*>(ctx); }

// Writes the text and closes the file; 0 when either fails. A full disk
// often shows only at the close, when the buffered bytes are flushed.
int WriteWhole(FILE* f, const char* text) {
    if (f == nullptr) return 0;
    const int written = dbio_write(f, text);
    const int closed = dbio_close(f);
    return written && closed ? 1 : 0;
}

}  // namespace

char* dbio_path(const char* path) {
    char* copy = strdup(path);
    if (copy == nullptr) return nullptr;
    for (char* p = copy; *p != '\0'; ++p) {
        if (*p == '\\') *p = '/';
    }
    return copy;
}

int dbio_exists(const char* path) {
    char* p = dbio_path(path);
    if (p == nullptr) return 0;
    const PlatEntry at = PLAT_WhatIsAt(p, PLAT_LINK_FOLLOWED);
    std::free(p);
    return at.kind == PLAT_ENTRY_FILE ? 1 : 0;
}

int dbio_remove(const char* path) {
    char* p = dbio_path(path);
    if (p == nullptr) return 0;
    const int ok = PLAT_RemoveFile(p);
    std::free(p);
    return ok ? 1 : 0;
}

int dbio_dir_is_empty(const char* path) {
    char* p = dbio_path(path);
    if (p == nullptr) return 1;
    int entries = 0;
    const int listed = PLAT_ListDir(p, CountEntry, &entries);
    std::free(p);
    if (!listed) return 1;
    return entries == 0 ? 1 : 0;
}

FILE* dbio_open_input(const char* path) { return OpenWith(path, PLAT_STREAM_READ, "input"); }
FILE* dbio_open_output(const char* path) { return OpenWith(path, PLAT_STREAM_WRITE, "output"); }
FILE* dbio_open_append(const char* path) { return OpenWith(path, PLAT_STREAM_APPEND, "output"); }

// A NULL file (a failed open passed on) is a failure, not a crash.
int dbio_write(FILE* file, const char* text) {
    if (file == nullptr || text == nullptr) return 0;
    return std::fputs(text, file) == EOF ? 0 : 1;
}

int dbio_close(FILE* file) {
    if (file == nullptr) return 0;
    return std::fclose(file) == 0 ? 1 : 0;
}

int dbio_write_file(const char* path, const char* text) { return WriteWhole(dbio_open_output(path), text); }

int dbio_append_file(const char* path, const char* text) { return WriteWhole(dbio_open_append(path), text); }

char* dbio_read_file(const char* path) {
    FILE* f = dbio_open_input(path);
    if (f == nullptr) return nullptr;
    char local[kLocalSize + 1];
    size_t used = 0;
    char* heap = nullptr;  // holds every byte once the file outgrows the local buffer
    size_t capacity = 0;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (heap == nullptr && used + n <= kLocalSize) {
            std::memcpy(local + used, chunk, n);
            used += n;
            continue;
        }
        if (heap == nullptr || used + n > capacity) {
            // Half as much again each time; the text and its NUL must stay
            // one allocation whose size an int32 holds.
            const int64_t room = MEM_TryGrowSize(static_cast<int64_t>(capacity),
                                                 static_cast<int64_t>(used + n), DBIO_ReadFileLimit);
            if (room < 0) {
                dbio_close(f);
                char* shown = dbio_path(path);
                MSG_Print("(dbio) File '%s' too long (max = %d bytes)!\n", shown != nullptr ? shown : path,
                          DBIO_ReadFileLimit);
                std::free(shown);
                myfree(heap);
                return nullptr;
            }
            capacity = static_cast<size_t>(room);
            if (heap == nullptr) {
                heap = static_cast<char*>(mymalloc(static_cast<int32_t>(capacity + 1)));
                std::memcpy(heap, local, used);
            } else {
                heap = static_cast<char*>(myrealloc(heap, static_cast<int32_t>(capacity + 1)));
            }
        }
        std::memcpy(heap + used, chunk, n);
        used += n;
    }
    // A read that fails (an I/O error, a directory) is no content.
    const bool failed = std::ferror(f) != 0;
    const int err = errno != 0 ? errno : EIO;
    dbio_close(f);
    if (failed) {
        char* shown = dbio_path(path);
        MSG_Print("(dbio) Cannot read file '%s'!\n", shown != nullptr ? shown : path);
        MSG_PrintReason(err);
        std::free(shown);
        myfree(heap);
        return nullptr;
    }
    if (heap != nullptr) {
        heap[used] = '\0';
        return heap;
    }
    local[used] = '\0';
    return strdup(local);
}

void ARGV_GetDB_Name(char** argv, int argc, char* name) {
    if (std::strcmp(name, "-") == 0)
        name[0] = '\0';
    else
        std::memcpy(name, "kelsys", sizeof "kelsys");
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg == nullptr || std::strncmp(arg, "-db", 3) != 0) continue;
        const char* rest = arg + 3;
        const size_t len = std::strlen(rest);
        if (len > static_cast<size_t>(ARGV_DBNAME_SIZE - 1)) {
            MSG_Print("(ARGV_GetDB_Name) DB-name %s is too long (max. 19)\n", rest);
            MSG_Exit(1);
        }
        std::memcpy(name, rest, len + 1);
    }
}
