// The platform layer: the one place that talks to the operating system for
// data paths, signals, file status, directory listing and memory size, so
// the rest of the system stays free of system headers' details.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- data paths -------------------------------------------------------
// (platform_paths.cpp) The data directories live under a root: TARVEL_PATH,
// else HOME, else "." (a variable that is set but empty counts as unset).
// The engine fixes it once at its start (PLAT_FixDataRoot); every path after
// that comes from the fixed root, whatever the environment or the working
// directory then say. Before it, each path reads the environment anew.
enum PlatPathKind {
    PLAT_PATH_ROOT,   // <root>/<sysname>.dat
    PLAT_PATH_DBDIR,  // <root>/<sysname>.dat/<db>
    PLAT_PATH_DEF,    // <root>/<sysname>.dat/<db>.def
    PLAT_PATH_FILE,   // <root>/<sysname>.dat/<db>/<leaf>  (table files, redo.log)
    PLAT_PATH_LOCK,   // <root>/<sysname>.dat/<db>.lock
};
// Builds one data path into out (size bytes). Returns 1, or 0 with out empty
// when the result would not fit, when sysname holds a '/', when db (all but
// ROOT) or leaf (FILE) is empty, ".", ".." or holds a '/', or when a name
// with its extension is longer than a directory entry can be (NAME_MAX):
// such a path is refused, never cut.
int PLAT_DataPath(char* out, size_t size, PlatPathKind kind, const char* sysname, const char* db,
                  const char* leaf);
// Resolves the root from the environment now and keeps it, made absolute
// against the working directory of this moment. 1, or 0 (errno set) when
// the working directory cannot be told for a relative root.
int PLAT_FixDataRoot(void);
// The root PLAT_FixDataRoot kept; null before it ran.
const char* PLAT_FixedDataRoot(void);

// ---- signals ----------------------------------------------------------
// (platform_signals.cpp) The process's signal handlers and the thread that
// acts on them. Every handler runs on an alternate stack, so a stack
// overflow can still be reported, and may call only what is
// async-signal-safe: the functions below that say so (and the lock-free
// atomics of its caller). All other work waits for the waiting thread.
typedef void (*PLAT_SIGHANDLER)(int sig);
// The handler for each group of signals; a null member leaves the group alone.
struct PlatSignalHandlers {
    PLAT_SIGHANDLER on_interrupt;  // SIGINT
    // SIGQUIT (break key), SIGTERM (termination request); and, where the
    // process still has their default action (it neither ignores nor handles
    // them), SIGHUP (hang-up), SIGPIPE, SIGXCPU, SIGPWR, SIGUSR1, SIGUSR2 and
    // SIGALRM: the stop signals. Their handlers return (SA_RESTART).
    PLAT_SIGHANDLER on_stop;
    PLAT_SIGHANDLER on_fpe;    // SIGFPE
    PLAT_SIGHANDLER on_segv;   // SIGSEGV
    PLAT_SIGHANDLER on_other;  // SIGILL, SIGABRT, SIGBUS, SIGSYS
};
// Installs the handlers (sigaction) and the alternate signal stack; a null
// member leaves that signal's disposition alone. SIGXFSZ is ignored, so a
// file-size limit makes a write fail instead of ending the process. 1, or 0
// when the system refused one of them.
int PLAT_InstallSignals(const PlatSignalHandlers* handlers);
// Starts the waiting thread of this process unless it runs already, and
// returns once it waits: it calls fn each time PLAT_WakeWaiter wakes it (a
// few wake-ups close together may call it once). It takes no signal but the faults (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGSYS, SIGABRT), so the program's signals reach
// the program's own threads. A child made by fork() has none until it starts
// its own. 1, or 0 with errno when the thread or its pipe cannot be made.
int PLAT_StartWaiter(void (*fn)(void));
// Wakes the waiting thread: async-signal-safe, errno kept. 1, or 0 when this
// process has none (a child made by fork() that has not started its own).
int PLAT_WakeWaiter(void);
// 1 on the waiting thread, else 0. Async-signal-safe.
int PLAT_OnWaiter(void);
// The processor time the waiting thread has used, in nanoseconds (it grows
// while the thread works, not while it waits for a lock): -1 when this
// process has none. Async-signal-safe, errno kept.
int64_t PLAT_WaiterCpuNanos(void);
// Has prepare called before every fork() (in the thread that forks), and
// parent and child after it in the parent and in the child
// (pthread_atfork); a null member is left out.
void PLAT_OnFork(void (*prepare)(void), void (*parent)(void), void (*child)(void));
// Writes the text to standard error with write(2) alone, bypassing the
// stdio buffers and the message module: async-signal-safe, errno kept.
void PLAT_WriteError(const char* text);
// Ends the process at once with the status (_exit: no exit list, no stdio
// flush); it never returns. Async-signal-safe, also in sanitized builds:
// it is not declared noreturn, since AddressSanitizer puts a call of its
// own, which allocates, before every call of a noreturn function.
void PLAT_EndNow(int status);

// ---- files and directories --------------------------------------------
// (platform_fs.cpp) Every status call, open, read and listing passes the
// tests' fault hook (foundation/testhooks.h).
//
// Every file the layer opens is opened the careful way: never through a
// final symbolic link (O_NOFOLLOW), never waiting on what it finds
// (O_NONBLOCK, cleared again once the open is checked), and only when it is
// a regular file (a directory where a listing wants one), which fstat
// checks on the open descriptor itself; never onto descriptor 0, 1 or 2,
// which belong to the program. Anything else is refused with its reason:
// EISDIR for a directory, PLAT_ENOTREG for a link, fifo, socket or device.

// Reasons of this layer's own, beside the system's errno values; errno
// holds them where the layer's functions say "errno set", and
// PLAT_ReasonText tells them.
inline constexpr int PLAT_ENOTREG = 0x7a01;   // "Not a regular file"
inline constexpr int PLAT_EFOREIGN = 0x7a02;  // "Owned by another user"
// The text of a reason: the layer's own above, else strerror(err).
const char* PLAT_ReasonText(int err);

// What is at a path, as one answer.
enum PlatEntryKind {
    PLAT_ENTRY_ABSENT = 0,  // nothing of that name (ENOENT, and only that)
    PLAT_ENTRY_FILE,        // a regular file
    PLAT_ENTRY_DIR,
    PLAT_ENTRY_LINK,    // a symbolic link (only where links are looked at themselves)
    PLAT_ENTRY_OTHER,   // a fifo, socket or device
    PLAT_ENTRY_FAILED,  // the path could not be examined; err says why
};
// Whether a final symbolic link is looked at itself (lstat) or followed (stat).
enum PlatLinkRule { PLAT_LINK_ITSELF, PLAT_LINK_FOLLOWED };
// The answer of PLAT_WhatIsAt. Of an entry that is there it also gives the
// owner and mode, and its identity: what tells one file from another and a
// changed file from the same one (device and inode, size, modification and
// status change times in nanoseconds). Every change of the bytes or of the
// name's file gives another identity, but for a new file that reuses a freed
// inode in the same tick of the file system's clock, or within one unit of
// its granularity (whole seconds on some): PLAT_WaitFileClockPast rules that
// out.
struct PlatEntry {
    PlatEntryKind kind;
    int err;        // PLAT_ENTRY_FAILED: why (an errno value, never ENOENT); else 0
    uint32_t uid;   // the owner
    uint32_t mode;  // the permission bits, set-id and sticky bits among them (07777)
    uint64_t dev, ino, size;
    int64_t mtime_ns, ctime_ns;
};
// What is at the path (one status call: it passes the fault hook as
// PLAT_OP_STAT). A null path is PLAT_ENTRY_FAILED with EINVAL.
PlatEntry PLAT_WhatIsAt(const char* path, PlatLinkRule rule);
// Why what the answer names is not a regular file to open: 0 for a regular
// file, ENOENT when nothing is there, EISDIR for a directory, PLAT_ENOTREG
// for a link or anything else, the failure's errno when it could not be
// examined.
int PLAT_NotAFileReason(const PlatEntry* e);
// 1 when both answers name the same state of the same file, or both name
// nothing; an answer that could not be taken is never the same as another.
int PLAT_SameFileId(const PlatEntry* a, const PlatEntry* b);
// Waits until the clock that stamps files (CLOCK_REALTIME_COARSE) is past
// the n status change times given by the granularity they show (the
// largest of 2 s, 1 s, 100 ms, ... 1 ns that divides each), so that any
// file changed from now on gets a later status change time than every one
// of them, also on a file system that keeps whole seconds. As a rule that
// is a clock tick; on whole seconds up to one or two. 1; or 0, at once,
// when a time is more than PLAT_FILECLOCK_AHEAD_NS ahead of the clock (a
// file server's clock ahead, the clock stepped back).
int PLAT_WaitFileClockPast(const int64_t* times, size_t n);
// How far ahead of the clock a file time may be and still be waited for: a
// stamp may be taken from a finer clock than the coarse one, a tick ahead.
inline constexpr int64_t PLAT_FILECLOCK_AHEAD_NS = 100000000;

// Whether this process may trust a directory (as PLAT_WhatIsAt answered for
// it, the link itself looked at) with its files: others must not be able to
// replace what it holds.
enum PlatDirTrust {
    PLAT_TRUST_OK = 0,    // a directory owned by this process's user or by root,
                          // that no one else may write unless the sticky bit is set;
                          // also: nothing there, or it could not be examined
                          // (the caller reports those as it reports any failure)
    PLAT_TRUST_FOREIGN,   // owned by another user (the answer's uid)
    PLAT_TRUST_WRITABLE,  // others than its owner may write it, and it has no sticky bit
    PLAT_TRUST_LINK,      // a symbolic link stands in its place
    PLAT_TRUST_NOTDIR,    // a file or something else stands in its place
};
// Judges the answer for a directory by the rule above (root counts as this
// process's user too: it owns the system's directories and may write
// anywhere anyway).
PlatDirTrust PLAT_JudgeDir(const PlatEntry* e);

// mkdir with the mode (under the umask): 1 when it made the directory or
// something of that name was there already (ask PLAT_WhatIsAt what), 0
// (errno set) when it could not be made.
int PLAT_MakeDir(const char* path, int mode);
int PLAT_RemoveFile(const char* path);  // unlink; 1 or 0 (errno set)
int PLAT_RemoveDir(const char* path);   // rmdir of an empty directory; 1 or 0

// Calls fn(name, ctx) for every entry of a directory but "." and "..", in
// ascending byte order of the names, so results never depend on the file
// system's order. The directory is opened the careful way: a symbolic link
// in its place is not followed (ENOTDIR). 0 (errno set) when the directory
// cannot be listed.
int PLAT_ListDir(const char* path, void (*fn)(const char* name, void* ctx), void* ctx);

// A file read from its start, through read(2) alone (no stream buffer of
// its own, so large reads go straight into the caller's memory).
struct PlatReadFile {
    int fd;         // -1 when not open
    int err;        // errno of the first failed read, 0 while all went well
    uint64_t pos;   // offset of the next byte read
    uint32_t mode;  // the file's permission bits (07777), from its open
    char path[4096];
};
// Opens path for reading, the careful way (a link, fifo, socket, device or
// directory there is refused). 1, or 0 (f->err and errno set) when it
// cannot be opened.
int PLAT_ReadOpen(PlatReadFile* f, const char* path);
// Reads up to n bytes into buf and gives how many it read: fewer than n
// only at the end of the file or after a failure (then f->err and errno
// are set; every later read fails too and gives 0).
size_t PLAT_Read(PlatReadFile* f, void* buf, size_t n);
// The file's size in bytes (fstat). 1, or 0 (errno set).
int PLAT_ReadSize(const PlatReadFile* f, uint64_t* size);
// Moves to offset. 1, or 0 (errno set): a file that failed before stays
// failed, and a failed move fails the file (f->err set), so that a reader
// never takes the reads after it for the end of the file.
int PLAT_ReadSeek(PlatReadFile* f, uint64_t offset);
void PLAT_ReadClose(PlatReadFile* f);  // also when it is not open, and twice

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file opened later takes one of them. (The file layer never hands
// out 0, 1 or 2 for its own files in any case.) 1, or 0 when one stays closed.
int PLAT_KeepStdDescriptors(void);

// Description of the last failed call (PLAT_ReasonText(errno)).
const char* PLAT_ErrorText(void);

// How PLAT_OpenStream opens a file: for reading ("rb"), for writing from
// the start, made when missing and emptied when there ("wb"), or for
// appending, made when missing ("ab"). Files it makes get mode 0666 under
// the umask, as fopen's do.
enum PlatStreamMode { PLAT_STREAM_READ, PLAT_STREAM_WRITE, PLAT_STREAM_APPEND };
// A regular file opened as a standard stream, the careful way: a link,
// fifo, socket, device or directory at the path is neither opened for its
// contents nor emptied. The stream (close it with fclose), or null (errno
// set) when the file cannot be opened.
std::FILE* PLAT_OpenStream(const char* path, PlatStreamMode mode);

// A file replaced as a whole: the bytes go to "<path>.tmp" in the same
// directory, and only a complete, flushed and synced copy is renamed over
// the old file, so a failure at any point leaves the old file whole.
struct PlatReplaceFile {
    int fd;       // -1 when not open
    int err;      // errno of the first failure, 0 while all went well
    size_t used;  // bytes waiting in buf
    char path[4096];
    char tmp[4096];
    unsigned char buf[65536];
};
// Starts replacing path: removes a temporary left from before, then creates
// "<path>.tmp" exclusively, never through a link, with the mode (under the
// umask; the file that replaces path keeps it). 1, or 0 (f->err and errno
// set) when the names do not fit or the temporary cannot be made.
int PLAT_ReplaceOpen(PlatReplaceFile* f, const char* path, int mode = 0666);
// 1, or 0 (sticky: every later write and the finish fail too); each
// function of the replacement sets errno to the failure's when it gives 0.
int PLAT_ReplaceWrite(PlatReplaceFile* f, const void* bytes, size_t n);
// Flush, fsync and close the temporary and leave it in place, for a caller
// that renames several files as one step of its own. 1; 0 and the
// temporary removed on any failure.
int PLAT_ReplaceFinish(PlatReplaceFile* f);
// Flush, fsync, close, rename over the target, sync the directory.
// 1 on success; 0 and the temporary removed on any failure.
int PLAT_ReplaceCommit(PlatReplaceFile* f);
void PLAT_ReplaceAbandon(PlatReplaceFile* f);  // close and remove the temporary

// Renames a file (rename(2), replacing the target); 1 or 0 (errno set).
int PLAT_Rename(const char* from, const char* to);
// Makes a directory's entries durable (fsync of the directory). 1, also on a
// file system that cannot sync directories; 0 (errno set) when it failed.
int PLAT_SyncDir(const char* path);
// PLAT_SyncDir of the directory that holds path ("." for a bare name): makes
// path's own entry durable.
int PLAT_SyncParentDir(const char* path);
// Cuts a file to `length` bytes and syncs it; 1 or 0 (errno set).
int PLAT_Truncate(const char* path, uint64_t length);

// An exclusive lock held by the kernel on a lock file (flock: it belongs to
// the open file description). It lasts while a descriptor of that
// description is open, so it goes when the process ends, however it ends;
// closing another descriptor of the same file does not drop it; a child made
// by fork shares it until the child closes its copy, ends or execs (the
// descriptor is close-on-exec).
enum PlatLockResult {
    PLAT_LOCK_TAKEN = 1,
    PLAT_LOCK_BUSY = 0,     // another open description holds it
    PLAT_LOCK_FAILED = -1,  // the file cannot be opened or locked (errno set)
};
// Opens path for reading and writing, the careful way (created with mode
// 0600 when missing), and locks it without waiting; TAKEN sets *fd. Only
// the file's owner can take the lock: a lock file this process cannot open
// for writing, or one that another user (root excepted) owns
// (PLAT_EFOREIGN), is FAILED, never BUSY; one of this process's user that
// others may open is made 0600 first. A lock file that was removed and made
// again meanwhile is opened again, so the lock taken is always on the file
// that the path names.
PlatLockResult PLAT_LockFile(const char* path, int* fd);
// Gives up a lock PLAT_LockFile took. With remove_path the lock file is
// removed first, while the lock is still held. (In a child made by fork(),
// without remove_path, this closes only the child's copy: the parent keeps
// the lock.)
void PLAT_UnlockFile(int fd, const char* remove_path);
// Has fn called in the child after every fork() (pthread_atfork), for state
// that must not pass to a child. Registering the same fn again does nothing.
void PLAT_OnForkChild(void (*fn)(void));

// Outcome of PLAT_AppendSync.
enum PlatAppendResult {
    PLAT_APPEND_OK = 1,
    PLAT_APPEND_OPEN_FAILED = 0,  // nothing written: the file could not be opened
    PLAT_APPEND_FAILED = -1,      // the write or sync failed; the file is as it was
    PLAT_APPEND_CUT_FAILED = -2,  // it failed and the file could not be cut back
};
// Appends bytes to a file (created when missing) and syncs it before it
// returns; a file that was empty (a new one) also gets its directory entry
// synced. `lead` (lead_n bytes, may be null) goes first, in the same write,
// but only when the file is empty. A failed write or sync cuts the file back
// to its old length (a file that was empty is removed), so no partial record
// stays behind. A link or anything but a regular file is not written:
// PLAT_APPEND_OPEN_FAILED. errno tells the first failure.
PlatAppendResult PLAT_AppendSync(const char* path, const void* lead, size_t lead_n, const void* bytes,
                                 size_t n);

// ---- clock ------------------------------------------------------------
// (platform_clock.cpp) The local calendar time and a monotonic
// high-resolution counter with its frequency (counts per second).
struct PlatLocalTime {
    int year, month, day;      // month 1..12, day 1..31
    int hour, minute, second;  // 0..23, 0..59, 0..60
};
// Reads the present local time. 1, or 0 (all fields 0) when the system does not tell.
int PLAT_LocalTime(PlatLocalTime* out);
// Counts per second of PLAT_Counter (1,000,000,000: it counts nanoseconds);
// 0 when the system has no monotonic clock.
int64_t PLAT_CounterFrequency(void);
// The monotonic counter's present value (0 when there is none).
int64_t PLAT_Counter(void);
// Processor time used by the process, in milliseconds.
double PLAT_ProcessMillis(void);
// Sleeps ms milliseconds (the whole time, also when a signal interrupts it).
// Async-signal-safe (nanosleep); errno may change.
void PLAT_SleepMillis(int ms);

// ---- memory -----------------------------------------------------------
// (platform_mem.cpp) The machine's total physical memory and total swap, in
// bytes. 1, or 0 (both set to 0) when the system does not tell.
int PLAT_MemoryTotals(uint64_t* phys, uint64_t* swap);
// Makes the whole pages of n bytes at p, memory of this process that is
// about to be written in full, resident at once: one call instead of a
// fault for each page. Only a speed hint: where the system cannot, the
// pages come on first use as ever.
void PLAT_Prefault(void* p, size_t n);

// ---- copying out of a file -------------------------------------------------
// (platform_view.cpp) Large reads of a file go faster as copies out of a
// read-only mapping of it than through read(). A view stands for the file's
// first bytes; each copy maps just the pages it reads (so the mapped file
// never adds more than one copy's pages to the process's memory), copies
// and unmaps them, guarded, so that a file that shrank after the view was
// made fails the copy (0) instead of ending the process. Copies may run on
// several threads at once: the catch takes only a bus error of the copying
// thread's own mapped pages, and passes any other bus error on to the action
// in force before the copies (the program's own, or the default).
struct PlatFileView {
    int fd;       // -1 without a view
    size_t size;  // bytes the view stands for
};
// 1 with a view of the first n bytes of the open file fd (kept open by the
// caller); 0 (no view) when n is 0 or fd is not a file: read it instead.
int PLAT_ViewOpen(PlatFileView* v, int fd, size_t n);
// Copies n bytes from offset (within the view) to dst: 1, or 0 when it
// cannot (the file no longer holds them all, or the system maps nothing;
// dst may then hold some of them): read them instead.
int PLAT_ViewCopy(const PlatFileView* v, size_t offset, void* dst, size_t n);
// Ends the view (the file stays open); also after a failed PLAT_ViewOpen, and twice.
void PLAT_ViewClose(PlatFileView* v);
