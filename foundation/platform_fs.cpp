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
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/testhooks.h"

// ---- fault injection ---------------------------------------------------------

namespace {

PLAT_FSHOOK g_hook = nullptr;
int64_t g_time_unit = 1;  // tests: the granularity of the times PLAT_WhatIsAt gives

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

// Reason of an open that found the wrong kind of entry: EISDIR for a
// directory where a file is wanted, ENOTDIR for anything but a directory
// where one is, PLAT_ENOTREG for every other kind where a file is.
int WrongKind(mode_t mode, bool want_dir) {
    if (want_dir) return ENOTDIR;
    return S_ISDIR(mode) ? EISDIR : PLAT_ENOTREG;
}

// The careful open of every file and directory the layer opens: no final
// symbolic link followed (unless follow_link), no wait on a fifo or device
// (O_NONBLOCK, cleared once the descriptor is checked), the kind checked
// on the descriptor itself (fstat) so that nothing can be swapped in
// between; and never onto standard input, output or error: a program that
// closed one of them would otherwise have its output written into our file
// (or read one of ours as its input). *st (when given) gets the status.
// -1 with errno set (the kind's reason, see WrongKind) when it fails.
int CarefulOpen(const char* path, int flags, mode_t mode, bool want_dir, bool follow_link = false,
                struct stat* st = nullptr) {
    flags |= O_NONBLOCK | O_CLOEXEC;
    if (!follow_link) flags |= O_NOFOLLOW;
    if (want_dir) flags |= O_DIRECTORY;
    int fd = open(path, flags, mode);
    if (fd < 0) {
        const int err = errno;
        struct stat at;
        // A link where O_NOFOLLOW refused it (ELOOP), a fifo with no reader
        // or a device without its hardware (ENXIO, ENODEV): the wrong kind
        // (none of them a directory).
        if ((err == ELOOP && lstat(path, &at) == 0 && S_ISLNK(at.st_mode)) || err == ENXIO || err == ENODEV)
            errno = WrongKind(S_IFIFO, want_dir);
        else
            errno = err;
        return -1;
    }
    struct stat own;
    if (st == nullptr) st = &own;
    int err = 0;
    int fl = 0;
    if (fstat(fd, st) != 0)
        err = errno;
    else if (want_dir ? !S_ISDIR(st->st_mode) : !S_ISREG(st->st_mode))
        err = WrongKind(st->st_mode, want_dir);
    else if ((fl = fcntl(fd, F_GETFL)) < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
        err = errno;
    if (err == 0 && fd <= STDERR_FILENO) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved < 0) err = errno;
        close(fd);
        fd = moved;
    }
    if (err != 0) {
        if (fd >= 0) close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// A careful open of a regular file that passes the fault hook as an open.
int SysOpen(const char* path, int flags, mode_t mode = 0, struct stat* st = nullptr) {
    if (Probe(PLAT_OP_OPEN, path) != 0) return -1;
    return CarefulOpen(path, flags, mode, false, false, st);
}

int SysStat(const char* path, struct stat* st, PlatLinkRule rule) {
    if (Probe(PLAT_OP_STAT, path) != 0) return -1;
    return rule == PLAT_LINK_FOLLOWED ? stat(path, st) : lstat(path, st);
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

void PLAT_SetFileTimeUnit(int64_t ns) { g_time_unit = ns > 1 ? ns : 1; }

int PLAT_SyncDir(const char* path) {
    // Only synced, never read: the directory that holds the data root may
    // well be reached through a link of the user's.
    if (Probe(PLAT_OP_OPEN, path) != 0) return 0;
    int dfd = CarefulOpen(path, O_RDONLY, 0, true, true);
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
    int fd = SysOpen(path, O_WRONLY);
    if (fd < 0) return 0;
    int ok = SysFtruncate(fd, off_t(length), path) == 0 && SysFsync(fd, path) == 0 ? 1 : 0;
    int err = errno;
    close(fd);
    errno = err;
    return ok;
}

// ---- status, directories ---------------------------------------------------

const char* PLAT_ReasonText(int err) {
    switch (err) {
        case PLAT_ENOTREG: return "Not a regular file";
        case PLAT_EFOREIGN: return "Owned by another user";
        default: return std::strerror(err);
    }
}

PlatEntry PLAT_WhatIsAt(const char* path, PlatLinkRule rule) {
    PlatEntry e{};
    struct stat st;
    if (path == nullptr) {
        e.kind = PLAT_ENTRY_FAILED;
        e.err = EINVAL;
        return e;
    }
    if (SysStat(path, &st, rule) != 0) {
        e.err = errno;
        e.kind = e.err == ENOENT ? PLAT_ENTRY_ABSENT : PLAT_ENTRY_FAILED;
        if (e.kind == PLAT_ENTRY_ABSENT) e.err = 0;
        return e;
    }
    e.kind = S_ISREG(st.st_mode)   ? PLAT_ENTRY_FILE
             : S_ISDIR(st.st_mode) ? PLAT_ENTRY_DIR
             : S_ISLNK(st.st_mode) ? PLAT_ENTRY_LINK
                                   : PLAT_ENTRY_OTHER;
    e.uid = uint32_t(st.st_uid);
    e.mode = uint32_t(st.st_mode & 07777);
    e.dev = uint64_t(st.st_dev);
    e.ino = uint64_t(st.st_ino);
    e.size = uint64_t(st.st_size);
    e.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    e.ctime_ns = int64_t(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    // (The tests' stand-in for a file system of coarser times.)
    e.mtime_ns -= e.mtime_ns % g_time_unit;
    e.ctime_ns -= e.ctime_ns % g_time_unit;
    return e;
}

int PLAT_NotAFileReason(const PlatEntry* e) {
    switch (e->kind) {
        case PLAT_ENTRY_FILE: return 0;
        case PLAT_ENTRY_ABSENT: return ENOENT;
        case PLAT_ENTRY_DIR: return EISDIR;
        case PLAT_ENTRY_FAILED: return e->err;
        default: return PLAT_ENOTREG;
    }
}

int PLAT_SameFileId(const PlatEntry* a, const PlatEntry* b) {
    if (a->kind == PLAT_ENTRY_FAILED || a->kind != b->kind) return 0;
    if (a->kind == PLAT_ENTRY_ABSENT) return 1;
    return a->dev == b->dev && a->ino == b->ino && a->size == b->size && a->mtime_ns == b->mtime_ns &&
                   a->ctime_ns == b->ctime_ns
               ? 1
               : 0;
}

namespace {

int64_t CoarseNow() {
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return INT64_MIN;
    return int64_t(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The coarsest granularity the times show: the largest of 2 s, 1 s, 100 ms,
// ..., 1 ns of which each of them is a multiple. A file system that keeps
// whole seconds (or two) stamps only such times; one that keeps finer times
// shows a coarse unit only by chance, and then costs a longer wait alone.
int64_t TimeUnit(const int64_t* times, size_t n) {
    static const int64_t kUnits[] = {2000000000, 1000000000, 100000000, 10000000, 1000000,
                                     100000,     10000,      1000,      100,      10};
    for (int64_t unit : kUnits) {
        size_t i = 0;
        while (i < n && times[i] % unit == 0) i++;
        if (i == n) return unit;
    }
    return 1;
}

}  // namespace

int PLAT_WaitFileClockPast(const int64_t* times, size_t n) {
    if (n == 0) return 1;
    const int64_t latest = *std::max_element(times, times + n);
    // File times come from the coarse clock, cut down to the file system's
    // granularity: a change stamps a time later than every one given only
    // once that clock has reached the next multiple of the granularity.
    const int64_t target = latest + TimeUnit(times, n);
    const int64_t began = PLAT_Counter();
    for (;;) {
        const int64_t now = CoarseNow();
        if (now == INT64_MIN) return 0;
        if (now >= target) return 1;
        // A time ahead of the clock (a file server's clock ahead, this
        // clock stepped back) is no time this clock will soon pass: give up
        // at once rather than hold anything while waiting for it. A stamp
        // may run a tick ahead of the coarse clock, and is waited for.
        if (latest - now > PLAT_FILECLOCK_AHEAD_NS) return 0;
        // Nor is a clock stepped back while waiting.
        if (PLAT_Counter() - began > 2 * (target - latest) + 2 * PLAT_FILECLOCK_AHEAD_NS) return 0;
        const int64_t left_ms = (target - now) / 1000000 + 1;
        PLAT_SleepMillis(int(left_ms < 10 ? left_ms : 10));
    }
}

PlatDirTrust PLAT_JudgeDir(const PlatEntry* e) {
    switch (e->kind) {
        case PLAT_ENTRY_ABSENT:
        case PLAT_ENTRY_FAILED: return PLAT_TRUST_OK;
        case PLAT_ENTRY_LINK: return PLAT_TRUST_LINK;
        case PLAT_ENTRY_DIR: break;
        default: return PLAT_TRUST_NOTDIR;
    }
    // Root owns the system's directories and may write anywhere anyway.
    if (e->uid != uint32_t(geteuid()) && e->uid != 0) return PLAT_TRUST_FOREIGN;
    if ((e->mode & (S_IWGRP | S_IWOTH)) != 0 && (e->mode & S_ISVTX) == 0) return PLAT_TRUST_WRITABLE;
    return PLAT_TRUST_OK;
}

int PLAT_MakeDir(const char* path, int mode) {
    return mkdir(path, mode_t(mode)) == 0 || errno == EEXIST ? 1 : 0;
}

int PLAT_RemoveFile(const char* path) { return SysUnlink(path) == 0 ? 1 : 0; }

int PLAT_RemoveDir(const char* path) { return rmdir(path) == 0 ? 1 : 0; }

int PLAT_ListDir(const char* path, void (*fn)(const char* name, void* ctx), void* ctx) {
    if (Probe(PLAT_OP_LIST, path) != 0) return 0;
    const int fd = CarefulOpen(path, O_RDONLY, 0, true);
    if (fd < 0) return 0;
    DIR* d = fdopendir(fd);
    if (!d) {
        const int err = errno;
        close(fd);
        errno = err;
        return 0;
    }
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

const char* PLAT_ErrorText(void) { return PLAT_ReasonText(errno); }

std::FILE* PLAT_OpenStream(const char* path, PlatStreamMode mode) {
    const int flags = mode == PLAT_STREAM_READ    ? O_RDONLY
                      : mode == PLAT_STREAM_WRITE ? O_WRONLY | O_CREAT
                                                  : O_WRONLY | O_CREAT | O_APPEND;
    const int fd = SysOpen(path, flags, 0666);
    if (fd < 0) return nullptr;
    // Emptied only once it is known to be a regular file.
    std::FILE* f = nullptr;
    if (mode != PLAT_STREAM_WRITE || ftruncate(fd, 0) == 0)
        f = fdopen(fd, mode == PLAT_STREAM_READ ? "rb" : mode == PLAT_STREAM_WRITE ? "wb" : "ab");
    if (f == nullptr) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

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
    f->mode = 0;
    f->path[0] = '\0';
    const int w = std::snprintf(f->path, sizeof f->path, "%s", path);
    if (w < 0 || size_t(w) >= sizeof f->path) {
        f->err = errno = ENAMETOOLONG;
        return 0;
    }
    struct stat st;
    f->fd = SysOpen(path, O_RDONLY, 0, &st);
    if (f->fd < 0) {
        f->err = errno;
        return 0;
    }
    f->mode = uint32_t(st.st_mode & 07777);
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

int PLAT_ReplaceOpen(PlatReplaceFile* f, const char* path, int mode) {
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
    f->fd = SysOpen(f->tmp, O_WRONLY | O_CREAT | O_EXCL, mode_t(mode));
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
        // Opened for writing, as only its owner may: a process that can only
        // read it takes no lock that keeps the owner out.
        struct stat held, named;
        int f = SysOpen(path, O_RDWR | O_CREAT, 0600, &held);
        if (f < 0) return PLAT_LOCK_FAILED;
        // One that another user made (where others may make files) is theirs.
        if (held.st_uid != geteuid() && held.st_uid != 0) {
            close(f);
            errno = PLAT_EFOREIGN;
            return PLAT_LOCK_FAILED;
        }
        // One made by an earlier version under a wider umask is closed to others.
        if (held.st_uid == geteuid() && (held.st_mode & 077) != 0) (void)fchmod(f, 0600);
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
    struct stat st;
    int fd = SysOpen(path, O_WRONLY | O_APPEND | O_CREAT, 0666, &st);
    if (fd < 0) return PLAT_APPEND_OPEN_FAILED;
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
