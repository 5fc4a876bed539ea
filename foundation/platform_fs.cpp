// File-system services of the platform layer: file status, directory
// creation, listing and removal, whole-file replacement through a synced
// temporary, durable appends, and the fault-injection hook that tests set.
// Everything the engine's file code needs of the operating system goes
// through here, and every write, fsync, rename, unlink, truncate, open,
// read, status call and listing passes the hook.
#include "foundation/platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/testhooks.h"

// ---- fault injection ---------------------------------------------------------

namespace {

PLAT_FSHOOK g_hook = nullptr;

[[noreturn]] void KillNow() {
    raise(SIGKILL);
    _exit(137);  // not reached
}

// 0: run the operation; PLAT_FAULT_SKIP: report it done; otherwise errno is
// set and the operation must fail.
int Fault(PlatFsOp op, const char* path, size_t* n, const char* to = nullptr) {
    size_t none = 0;
    int r = g_hook(op, path, to, n != nullptr ? n : &none);
    if (r == PLAT_FAULT_KILL) KillNow();
    if (r != 0 && r != PLAT_FAULT_SKIP) errno = r;
    return r;
}

// The hook of an operation that only reads or looks: 0 to run it, or -1
// with errno set when the hook makes it fail.
int Probe(PlatFsOp op, const char* path, size_t n = 0) {
    if (g_hook == nullptr) return 0;
    const int r = Fault(op, path, &n);
    return r != 0 && r != PLAT_FAULT_SKIP ? -1 : 0;
}

// Every file the layer opens stays off standard input, output and error: a
// program that closed one of them would otherwise have its output written
// into our file (or read one of ours as its input).
int SysOpen(const char* path, int flags, mode_t mode = 0) {
    if (Probe(PLAT_OP_OPEN, path) != 0) return -1;
    const int fd = open(path, flags, mode);
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = fcntl(fd, (flags & O_CLOEXEC) != 0 ? F_DUPFD_CLOEXEC : F_DUPFD, STDERR_FILENO + 1);
    const int err = errno;
    close(fd);
    errno = err;
    return moved;
}

int SysStat(const char* path, struct stat* st) {
    if (Probe(PLAT_OP_STAT, path) != 0) return -1;
    return stat(path, st);
}

int SysLstat(const char* path, struct stat* st) {
    if (Probe(PLAT_OP_STAT, path) != 0) return -1;
    return lstat(path, st);
}

int SysFsync(int fd, const char* path) {
    if (g_hook != nullptr) {
        const int r = Fault(PLAT_OP_FSYNC, path, nullptr);
        if (r == PLAT_FAULT_SKIP) return 0;
        if (r != 0) return -1;
    }
    return fsync(fd);
}

int SysRename(const char* from, const char* to) {
    if (g_hook != nullptr && Fault(PLAT_OP_RENAME, from, nullptr, to) != 0) return -1;
    return rename(from, to);
}

int SysUnlink(const char* path) {
    if (g_hook != nullptr && Fault(PLAT_OP_UNLINK, path, nullptr) != 0) return -1;
    return unlink(path);
}

int SysFtruncate(int fd, off_t length, const char* path) {
    if (g_hook != nullptr && Fault(PLAT_OP_TRUNCATE, path, nullptr) != 0) return -1;
    return ftruncate(fd, length);
}

// Writes all bytes of the pieces (retrying short writes); 1 or 0 (errno set).
int WriteAllV(int fd, const char* path, struct iovec* iov, int cnt) {
    size_t total = 0;
    for (int i = 0; i < cnt; i++) total += iov[i].iov_len;
    bool torn = false;
    if (g_hook != nullptr && total > 0) {
        size_t keep = total;
        int r = g_hook(PLAT_OP_WRITE, path, nullptr, &keep);
        if (r != 0 && r != PLAT_FAULT_KILL) {
            errno = r;
            return 0;
        }
        if (r == PLAT_FAULT_KILL) {
            if (keep == 0) KillNow();
            torn = true;
            // Only the first `keep` bytes go out.
            size_t left = keep < total ? keep : total;
            for (int i = 0; i < cnt; i++) {
                if (iov[i].iov_len > left) iov[i].iov_len = left;
                left -= iov[i].iov_len;
            }
        }
    }
    while (cnt > 0) {
        if (iov[0].iov_len == 0) {
            iov++;
            cnt--;
            continue;
        }
        ssize_t w = writev(fd, iov, cnt);
        if (w < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (w == 0) {
            errno = EIO;
            return 0;
        }
        size_t done = size_t(w);
        while (cnt > 0 && done >= iov[0].iov_len) {
            done -= iov[0].iov_len;
            iov++;
            cnt--;
        }
        if (cnt > 0) {
            iov[0].iov_base = static_cast<char*>(iov[0].iov_base) + done;
            iov[0].iov_len -= done;
        }
    }
    if (torn) KillNow();
    return 1;
}

int WriteAll(int fd, const char* path, const unsigned char* p, size_t n) {
    struct iovec v = {const_cast<unsigned char*>(p), n};
    return WriteAllV(fd, path, &v, 1);
}

// The directory part of a path ("." when it has none).
std::string ParentDir(const char* path) {
    const char* slash = std::strrchr(path, '/');
    std::string dir = slash ? std::string(path, size_t(slash - path)) : std::string(".");
    if (dir.empty()) dir = "/";
    return dir;
}

}  // namespace

void PLAT_SetFsHook(PLAT_FSHOOK hook) { g_hook = hook; }

int PLAT_SyncDir(const char* path) {
    int dfd = SysOpen(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return 0;
    int ok = SysFsync(dfd, path) == 0 ? 1 : 0;
    // Some file systems cannot sync a directory at all; nothing is lost there.
    if (!ok && (errno == EINVAL || errno == ENOTSUP)) ok = 1;
    int err = errno;
    close(dfd);
    errno = err;
    return ok;
}

int PLAT_SyncParentDir(const char* path) { return PLAT_SyncDir(ParentDir(path).c_str()); }

int PLAT_Rename(const char* from, const char* to) { return SysRename(from, to) == 0 ? 1 : 0; }

int PLAT_Truncate(const char* path, uint64_t length) {
    int fd = SysOpen(path, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    int ok = SysFtruncate(fd, off_t(length), path) == 0 && SysFsync(fd, path) == 0 ? 1 : 0;
    int err = errno;
    close(fd);
    errno = err;
    return ok;
}

// ---- status, directories ---------------------------------------------------

int PLAT_IsDir(const char* path) {
    struct stat st;
    if (path == nullptr) {
        errno = EINVAL;
        return 0;
    }
    if (SysStat(path, &st) != 0) return 0;
    if (S_ISDIR(st.st_mode)) return 1;
    errno = ENOTDIR;
    return 0;
}

int PLAT_IsFile(const char* path) {
    struct stat st;
    if (path == nullptr) {
        errno = EINVAL;
        return 0;
    }
    if (SysStat(path, &st) != 0) return 0;
    if (S_ISREG(st.st_mode)) return 1;
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return 0;
}

int PLAT_FileState(const char* path) {
    if (PLAT_IsFile(path)) return 1;
    return errno == ENOENT || errno == EISDIR || errno == EINVAL ? 0 : -1;
}

namespace {

// The grain of file times that tests set (0: as the system gives them).
int64_t g_time_grain = 0;

int64_t Grained(int64_t ns) { return g_time_grain > 0 ? ns - ns % g_time_grain : ns; }

}  // namespace

void PLAT_SetFileTimeGrain(int64_t grain_ns) { g_time_grain = grain_ns; }

int PLAT_FileIdentity(const char* path, PlatFileId* id) {
    *id = PlatFileId{};
    struct stat st;
    if (path == nullptr || SysLstat(path, &st) != 0) {
        id->state = path != nullptr && errno == ENOENT ? PLAT_ID_ABSENT : PLAT_ID_UNKNOWN;
        return id->state;
    }
    id->state = PLAT_ID_PRESENT;
    id->dev = uint64_t(st.st_dev);
    id->ino = uint64_t(st.st_ino);
    id->size = uint64_t(st.st_size);
    id->mtime_ns = Grained(int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec);
    id->ctime_ns = Grained(int64_t(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec);
    return id->state;
}

int PLAT_SameFileId(const PlatFileId* a, const PlatFileId* b) {
    if (a->state == PLAT_ID_UNKNOWN || a->state != b->state) return 0;
    if (a->state == PLAT_ID_ABSENT) return 1;
    return a->dev == b->dev && a->ino == b->ino && a->size == b->size && a->mtime_ns == b->mtime_ns &&
                   a->ctime_ns == b->ctime_ns
               ? 1
               : 0;
}

int PLAT_WaitFileClockPast(int64_t ns) {
    // File times come from the coarse clock, which moves once a tick: a
    // file changed in the tick that stamped ns could get ns again.
    for (int i = 0; i < 1000; i++) {
        struct timespec now;
        if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return 0;
        if (Grained(int64_t(now.tv_sec) * 1000000000LL + now.tv_nsec) > ns) return 1;
        PLAT_SleepMillis(1);
    }
    return 0;
}

PlatEntryKind PLAT_EntryKind(const char* path) {
    struct stat st;
    if (path == nullptr) {
        errno = EINVAL;
        return PLAT_ENTRY_NONE;
    }
    if (SysLstat(path, &st) != 0) return PLAT_ENTRY_NONE;
    if (S_ISREG(st.st_mode)) return PLAT_ENTRY_FILE;
    if (S_ISDIR(st.st_mode)) return PLAT_ENTRY_DIR;
    if (S_ISLNK(st.st_mode)) return PLAT_ENTRY_LINK;
    return PLAT_ENTRY_OTHER;
}

int PLAT_MakeDir(const char* path) {
    if (mkdir(path, 0777) != 0 && errno != EEXIST) return 0;
    return PLAT_IsDir(path);
}

int PLAT_RemoveFile(const char* path) { return SysUnlink(path) == 0 ? 1 : 0; }

int PLAT_RemoveDir(const char* path) { return rmdir(path) == 0 ? 1 : 0; }

int PLAT_ListDir(const char* path, void (*fn)(const char* name, void* ctx), void* ctx) {
    if (Probe(PLAT_OP_LIST, path) != 0) return 0;
    DIR* d = opendir(path);
    if (!d) return 0;
    std::vector<std::string> names;
    // A listing cut short by a failure is no listing: names would be missing.
    for (;;) {
        errno = 0;
        struct dirent* e = readdir(d);
        if (e == nullptr) break;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    const int err = errno;
    closedir(d);
    if (err != 0) {
        errno = err;
        return 0;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) fn(n.c_str(), ctx);
    return 1;
}

const char* PLAT_ErrorText(void) { return std::strerror(errno); }

// ---- standard descriptors ----------------------------------------------------------

int PLAT_KeepStdDescriptors(void) {
    int ok = 1;
    // In ascending order, so that /dev/null takes the descriptor just found closed.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int n = open("/dev/null", O_RDWR);
        if (n == fd) continue;
        if (n < 0 || dup2(n, fd) != fd) ok = 0;
        if (n >= 0) close(n);
    }
    return ok;
}

// ---- reading a file ------------------------------------------------------------

int PLAT_ReadOpen(PlatReadFile* f, const char* path) {
    f->fd = -1;
    f->err = 0;
    f->pos = 0;
    f->path[0] = '\0';
    const int w = std::snprintf(f->path, sizeof f->path, "%s", path);
    if (w < 0 || size_t(w) >= sizeof f->path) {
        f->err = errno = ENAMETOOLONG;
        return 0;
    }
    f->fd = SysOpen(path, O_RDONLY | O_CLOEXEC);
    if (f->fd < 0) {
        f->err = errno;
        return 0;
    }
    return 1;
}

size_t PLAT_Read(PlatReadFile* f, void* buf, size_t n) {
    if (f->fd < 0 || f->err != 0) {
        errno = f->err != 0 ? f->err : EBADF;
        return 0;
    }
    if (n == 0) return 0;
    if (Probe(PLAT_OP_READ, f->path, n) != 0) {
        f->err = errno;
        return 0;
    }
    size_t done = 0;
    while (done < n) {
        const ssize_t r = read(f->fd, static_cast<char*>(buf) + done, n - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            f->err = errno;
            break;
        }
        if (r == 0) break;  // the end of the file
        done += size_t(r);
    }
    f->pos += done;
    return done;
}

int PLAT_ReadSize(const PlatReadFile* f, uint64_t* size) {
    struct stat st;
    if (f->fd < 0 || fstat(f->fd, &st) != 0) {
        if (f->fd < 0) errno = EBADF;
        return 0;
    }
    *size = uint64_t(st.st_size);
    return 1;
}

int PLAT_ReadSeek(PlatReadFile* f, uint64_t offset) {
    if (f->fd < 0 || f->err != 0) {
        errno = f->err != 0 ? f->err : EBADF;
        return 0;
    }
    if (lseek(f->fd, off_t(offset), SEEK_SET) < 0) {
        f->err = errno;
        return 0;
    }
    f->pos = offset;
    return 1;
}

void PLAT_ReadClose(PlatReadFile* f) {
    if (f->fd >= 0) {
        const int saved = errno;
        close(f->fd);
        errno = saved;
    }
    f->fd = -1;
}

// ---- whole-file replacement ---------------------------------------------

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
    (void)SysUnlink(f->tmp);
    f->fd = SysOpen(f->tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (f->fd < 0) {
        f->err = errno;
        return 0;
    }
    return 1;
}

static int FlushBuf(PlatReplaceFile* f) {
    if (f->err) {
        errno = f->err;
        return 0;
    }
    if (f->used > 0 && !WriteAll(f->fd, f->tmp, f->buf, f->used)) {
        f->err = errno;
        return 0;
    }
    f->used = 0;
    return 1;
}

int PLAT_ReplaceWrite(PlatReplaceFile* f, const void* bytes, size_t n) {
    if (f->err || f->fd < 0) {
        errno = f->err ? f->err : EBADF;
        return 0;
    }
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    if (n >= sizeof f->buf) {
        if (!FlushBuf(f)) return 0;
        if (!WriteAll(f->fd, f->tmp, p, n)) {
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

void PLAT_ReplaceAbandon(PlatReplaceFile* f) {
    int saved = errno;
    if (f->fd >= 0) {
        close(f->fd);
        f->fd = -1;
    }
    if (f->tmp[0]) (void)SysUnlink(f->tmp);
    f->used = 0;
    errno = saved;
}

// Flush, fsync and close; the temporary stays. On failure it is removed.
static int FinishTemp(PlatReplaceFile* f) {
    if (f->fd < 0) {
        errno = f->err ? f->err : EBADF;
        return 0;
    }
    int ok = FlushBuf(f);
    if (ok && SysFsync(f->fd, f->tmp) != 0) {
        f->err = errno;
        ok = 0;
    }
    int fd = f->fd;
    f->fd = -1;
    if (close(fd) != 0 && ok) {
        f->err = errno;
        ok = 0;
    }
    if (!ok) {
        (void)SysUnlink(f->tmp);
        errno = f->err;
    }
    return ok;
}

int PLAT_ReplaceFinish(PlatReplaceFile* f) { return FinishTemp(f); }

int PLAT_ReplaceCommit(PlatReplaceFile* f) {
    if (!FinishTemp(f)) return 0;
    if (SysRename(f->tmp, f->path) != 0) {
        f->err = errno;
        (void)SysUnlink(f->tmp);
        errno = f->err;
        return 0;
    }
    // The new file is in place; a directory that cannot be synced now only
    // risks the old name coming back after a crash, never a partial file.
    (void)PLAT_SyncParentDir(f->path);
    return 1;
}

// ---- lock files --------------------------------------------------------------

PlatLockResult PLAT_LockFile(const char* path, int* fd) {
    // A lock file removed (by the owner that dropped its database) between
    // our open and our lock is no lock: open the one the path names now.
    for (int attempt = 0; attempt < 100; attempt++) {
        int f = SysOpen(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        // A lock file in a data root we may only read still locks; where
        // there is none, the reason is that it could not be made.
        if (f < 0 && (errno == EACCES || errno == EROFS)) {
            const int first = errno;
            f = SysOpen(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (f < 0) errno = first;
        }
        if (f < 0) return PLAT_LOCK_FAILED;
        struct stat held, named;
        const int kind_ok = fstat(f, &held) == 0 && S_ISREG(held.st_mode);
        if (!kind_ok) {
            close(f);
            errno = EINVAL;  // not a file a lock can be held on
            return PLAT_LOCK_FAILED;
        }
        if (flock(f, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            close(f);
            if (e == EWOULDBLOCK) return PLAT_LOCK_BUSY;
            errno = e;
            return PLAT_LOCK_FAILED;
        }
        if (lstat(path, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            *fd = f;
            return PLAT_LOCK_TAKEN;
        }
        close(f);
    }
    errno = EAGAIN;
    return PLAT_LOCK_FAILED;
}

void PLAT_OnForkChild(void (*fn)(void)) {
    static std::vector<void (*)(void)> registered;
    if (std::find(registered.begin(), registered.end(), fn) != registered.end()) return;
    registered.push_back(fn);
    pthread_atfork(nullptr, nullptr, fn);
}

void PLAT_UnlockFile(int fd, const char* remove_path) {
    const int saved = errno;
    if (remove_path != nullptr) (void)SysUnlink(remove_path);
    close(fd);
    errno = saved;
}

// ---- durable append --------------------------------------------------------

PlatAppendResult PLAT_AppendSync(const char* path, const void* lead, size_t lead_n, const void* bytes,
                                 size_t n) {
    int fd = SysOpen(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return PLAT_APPEND_OPEN_FAILED;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int e = errno ? errno : EINVAL;
        close(fd);
        errno = e;
        return PLAT_APPEND_OPEN_FAILED;
    }
    const off_t old_len = st.st_size;
    struct iovec iov[2];
    int cnt = 0;
    if (old_len == 0 && lead != nullptr && lead_n > 0) iov[cnt++] = {const_cast<void*>(lead), lead_n};
    iov[cnt++] = {const_cast<void*>(bytes), n};
    int ok = WriteAllV(fd, path, iov, cnt);
    if (ok && SysFsync(fd, path) != 0) ok = 0;
    // A file that was empty may have just been created: its name must last too.
    if (ok && old_len == 0 && !PLAT_SyncParentDir(path)) ok = 0;
    int err = errno;
    PlatAppendResult result = PLAT_APPEND_OK;
    if (!ok) {
        // Never leave half a record behind; a file that was empty goes.
        result = PLAT_APPEND_FAILED;
        bool back = old_len == 0 && SysUnlink(path) == 0;
        if (!back) back = SysFtruncate(fd, old_len, path) == 0 && SysFsync(fd, path) == 0;
        if (!back) result = PLAT_APPEND_CUT_FAILED;
    }
    close(fd);  // what matters was synced above
    errno = err;
    return result;
}
