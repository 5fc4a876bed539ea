// The foundation's test seams: state that only tests set. Production code
// reads them and never sets them. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- file layer faults (foundation/platform_fs.cpp) ----

// Tests reach every write, fsync, rename, unlink and truncate of the file
// layer through one hook, and every open, read, status call (stat, lstat)
// and directory listing too. With no hook set (always, outside tests) the
// operations cost one pointer test more.
enum PlatFsOp {
    PLAT_OP_WRITE,
    PLAT_OP_FSYNC,
    PLAT_OP_RENAME,
    PLAT_OP_UNLINK,
    PLAT_OP_TRUNCATE,
    PLAT_OP_OPEN,  // any open of a file or directory by this layer
    PLAT_OP_READ,  // one PLAT_Read
    PLAT_OP_STAT,  // the status call of PLAT_IsDir, PLAT_IsFile, PLAT_EntryKind, PLAT_FileIdentity
    PLAT_OP_LIST,  // the listing of PLAT_ListDir
};
// Hook results besides 0 and an errno value (see PLAT_FSHOOK).
inline constexpr int PLAT_FAULT_KILL = -1;
inline constexpr int PLAT_FAULT_SKIP = -2;
// Called before the operation on `path` (the file written, synced, renamed
// from, removed, cut, opened, read or examined; a directory for its sync or
// listing); `to` is the new name of a rename (null for the others). *n is
// the byte count of a write or a read (0 for the others). Returns 0 to let
// the operation run, an errno value to make it fail with that error,
// PLAT_FAULT_KILL to end the process at once with SIGKILL (a write first
// puts out the first *n bytes, so lowering *n tears it), or PLAT_FAULT_SKIP
// for a sync to report success without syncing (a killed process loses
// nothing a sync would keep, so tests that kill processes need not wait for
// the disk); an open, read, status call or listing runs on PLAT_FAULT_SKIP.
typedef int (*PLAT_FSHOOK)(PlatFsOp op, const char* path, const char* to, size_t* n);
void PLAT_SetFsHook(PLAT_FSHOOK hook);  // nullptr: no faults

// ---- file times (foundation/platform_fs.cpp) ----

// Makes the file layer see the times of files, and the clock that stamps
// them, in whole units of grain_ns (0, the start: as the system gives
// them), as on a file system with coarse times, where a file changed in the
// tick of an earlier change carries its time. Tests of the kept copy's
// wait for the file clock need it where the kernel stamps finer times.
void PLAT_SetFileTimeGrain(int64_t grain_ns);

// ---- file views (foundation/platform_view.cpp) ----

// A function PLAT_ViewCopy calls on the copying thread with the catch in
// force, just before it copies (nullptr: none).
void PLAT_SetViewHook(void (*hook)(void));

// ---- work counted (foundation/mem.cpp, foundation/idxarray.cpp) ----

// Work the foundation has done since the process started, for tests that
// check that a statement of n items costs work in proportion to n: bytes
// asked of MEM_Malloc and MEM_Realloc (a buffer grown by a fixed step each
// time asks for the square of its length), and slots of IDXARRAY name
// chains and name-hash probes read. Counting costs an addition per call.
struct FOUNDATION_WORK {
    uint64_t bytes_asked;
    uint64_t name_steps;
};
extern FOUNDATION_WORK FOUNDATION_Work;  // the counts so far (never reset)
