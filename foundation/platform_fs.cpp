// File-system services of the platform layer: file status, directory
// creation, listing and removal, whole-file replacement through a synced
// temporary, and durable appends. Everything the engine's file code needs
// of the operating system goes through here.
#include "foundation/platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int PLAT_IsDir(const char* path) {
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int PLAT_IsFile(const char* path) {
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

PlatEntryKind PLAT_EntryKind(const char* path) {
    struct stat st;
    if (!path || lstat(path, &st) != 0) return PLAT_ENTRY_NONE;
    if (S_ISREG(st.st_mode)) return PLAT_ENTRY_FILE;
    if (S_ISDIR(st.st_mode)) return PLAT_ENTRY_DIR;
    if (S_ISLNK(st.st_mode)) return PLAT_ENTRY_LINK;
    return PLAT_ENTRY_OTHER;
}

int PLAT_MakeDir(const char* path) {
    if (mkdir(path, 0777) != 0 && errno != EEXIST) return 0;
    return PLAT_IsDir(path);
}

int PLAT_RemoveFile(const char* path) { return unlink(path) == 0 ? 1 : 0; }

int PLAT_RemoveDir(const char* path) { return rmdir(path) == 0 ? 1 : 0; }

int PLAT_ListDir(const char* path, void (*fn)(const char* name, void* ctx), void* ctx) {
    DIR* d = opendir(path);
    if (!d) return 0;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) fn(n.c_str(), ctx);
    return 1;
}

const char* PLAT_ErrorText(void) { return std::strerror(errno); }

// ---- whole-file replacement ---------------------------------------------

static int WriteAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (w == 0) {
            errno = EIO;
            return 0;
        }
        p += w;
        n -= size_t(w);
    }
    return 1;
}

// The directory part of a path ("." when it has none), for syncing a rename.
static void SyncParentDir(const char* path) {
    const char* slash = std::strrchr(path, '/');
    std::string dir = slash ? std::string(path, size_t(slash - path)) : std::string(".");
    if (dir.empty()) dir = "/";
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd < 0) return;
    (void)fsync(dfd);  // best effort: some file systems refuse fsync on directories
    close(dfd);
}

int PLAT_ReplaceOpen(PlatReplaceFile* f, const char* path) {
    f->fd = -1;
    f->err = 0;
    f->used = 0;
    f->path[0] = f->tmp[0] = '\0';
    int n1 = std::snprintf(f->path, sizeof f->path, "%s", path);
    int n2 = std::snprintf(f->tmp, sizeof f->tmp, "%s.tmp", path);
    if (n1 < 0 || size_t(n1) >= sizeof f->path || n2 < 0 || size_t(n2) >= sizeof f->tmp) {
        f->err = ENAMETOOLONG;
        errno = ENAMETOOLONG;
        return 0;
    }
    // A temporary left by an earlier crash (or planted as a link) goes first,
    // so the exclusive create never writes through someone else's file.
    (void)unlink(f->tmp);
    f->fd = open(f->tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (f->fd < 0) {
        f->err = errno;
        return 0;
    }
    return 1;
}

static int FlushBuf(PlatReplaceFile* f) {
    if (f->err) return 0;
    if (f->used > 0 && !WriteAll(f->fd, f->buf, f->used)) {
        f->err = errno;
        return 0;
    }
    f->used = 0;
    return 1;
}

int PLAT_ReplaceWrite(PlatReplaceFile* f, const void* bytes, size_t n) {
    if (f->err || f->fd < 0) return 0;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    if (n >= sizeof f->buf) {
        if (!FlushBuf(f)) return 0;
        if (!WriteAll(f->fd, p, n)) {
            f->err = errno;
            return 0;
        }
        return 1;
    }
    if (f->used + n > sizeof f->buf && !FlushBuf(f)) return 0;
    std::memcpy(f->buf + f->used, p, n);
    f->used += n;
    return 1;
}

int PLAT_ReplaceSync(PlatReplaceFile* f) {
    if (f->fd < 0 || !FlushBuf(f)) return 0;
    if (fsync(f->fd) != 0) {
        f->err = errno;
        return 0;
    }
    return 1;
}

void PLAT_ReplaceAbandon(PlatReplaceFile* f) {
    int saved = errno;
    if (f->fd >= 0) {
        close(f->fd);
        f->fd = -1;
    }
    if (f->tmp[0]) (void)unlink(f->tmp);
    f->used = 0;
    errno = saved;
}

int PLAT_ReplaceCommit(PlatReplaceFile* f) {
    if (f->fd < 0) {
        errno = f->err ? f->err : EBADF;
        return 0;
    }
    int ok = FlushBuf(f);
    if (ok && fsync(f->fd) != 0) {
        f->err = errno;
        ok = 0;
    }
    int fd = f->fd;
    f->fd = -1;
    if (close(fd) != 0 && ok) {
        f->err = errno;
        ok = 0;
    }
    if (ok && rename(f->tmp, f->path) != 0) {
        f->err = errno;
        ok = 0;
    }
    if (!ok) {
        (void)unlink(f->tmp);
        errno = f->err;
        return 0;
    }
    SyncParentDir(f->path);
    return 1;
}

// ---- durable append --------------------------------------------------------

int PLAT_AppendSync(const char* path, const void* bytes, size_t n, int* open_failed) {
    if (open_failed) *open_failed = 0;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (open_failed) *open_failed = 1;
        return 0;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int e = errno ? errno : EINVAL;
        close(fd);
        if (open_failed) *open_failed = 1;
        errno = e;
        return 0;
    }
    off_t old_len = st.st_size;
    int ok = WriteAll(fd, static_cast<const unsigned char*>(bytes), n);
    if (ok && fsync(fd) != 0) ok = 0;
    int err = errno;
    if (!ok) (void)ftruncate(fd, old_len);  // never leave half a record behind
    if (close(fd) != 0 && ok) {
        err = errno;
        ok = 0;
    }
    if (!ok) errno = err;
    return ok;
}
