// DOZUR's own allocator: every block of the library comes from these
// functions. They end the program when memory runs out (all but mystrdup)
// and carry two optional leak-finding aids, a call counter per function and
// a record of the first MYCHECK_SLOTS allocations with a listing of which of
// them were freed. Both aids start switched off.
#pragma once

#include <cstdint>

// Number of mymalloc blocks the recording aid remembers.
inline constexpr int32_t MYCHECK_SLOTS = 10000;

// malloc of size bytes; never returns NULL ("(malloc) Out of memory!" and
// MSG_Exit(1) instead). A negative size is refused the same way.
void* mymalloc(int32_t size);
// realloc of block; never returns NULL ("(realloc) Out of memory!" and
// MSG_Exit(1) instead). A recorded block's record follows it to its new
// address and size (recording on or off); a block it makes is not recorded.
void* myrealloc(void* block, int32_t size);
// strdup of text; NULL when memory runs out. Never recorded.
char* mystrdup(const char* text);
// mystrdup that never returns NULL: "(mystrdup) Out of memory!" and
// MSG_Exit(1) instead (a NULL text ends the program the same way).
char* mystrdup_or_exit(const char* text);
// free of block (NULL allowed). A recorded block is marked freed whether
// recording is on or not; the free and unknown-pointer counts run only while
// recording.
void myfree(void* block);

// ---- call counting ----
void mycount_on(void);
void mycount_off(void);
// Prints the four call counters through MSG_Print.
void mycount_print(void);

// ---- allocation recording ----
void mycheck_on(void);
void mycheck_off(void);
// Record count, free count and unknown count back to 0.
void mycheck_reset(void);
// Prints the check listing (calls, total size, freed and unfreed blocks by size).
void mycheck_list(void);
// Frees every recorded block still in use, each exactly once, then sets the
// record count to 0.
void mycheck_freeall(void);

// Counters for tests and diagnostics (read-only views of the process state).
struct MYCHECK_STATE {
    int32_t count_malloc, count_realloc, count_free, count_strdup;
    int32_t record_count, free_count, unknown_count;
};
void mycheck_state(MYCHECK_STATE* out);
