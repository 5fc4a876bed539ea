// DOZUR's own allocator: every block of the library comes from these
// functions. They end the program when memory runs out (all but mystrdup)
// and carry two optional leak-finding aids, a call counter per function and
// a record of the first MYCHECK_SLOTS allocations with a listing of which of
// them were freed. Both aids start switched off.
#pragma once

#include <cstdint>

// Number of mymalloc blocks the recording aid remembers.
inline constexpr int32_t MYCHECK_SLOTS = 10000;

// malloc of size bytes (0 gives a 1-byte block), for myfree; never returns
// NULL ("(malloc) Out of memory!" and MSG_Exit(1) instead). A negative size
// is refused the same way.
void* mymalloc(int32_t size);
// realloc of block; never returns NULL ("(realloc) Out of memory!" and
// MSG_Exit(1) instead). A recorded block's record follows it to its new
// address and size (recording on or off); a block it makes is not recorded.
void* myrealloc(void* block, int32_t size);
// strdup of text, for myfree; NULL when memory runs out or text is NULL.
// Never recorded.
char* mystrdup(const char* text);
// mystrdup that never returns NULL: "(mystrdup) Out of memory!" and
// MSG_Exit(1) instead (a NULL text ends the program the same way).
char* mystrdup_or_exit(const char* text);
// free of block (NULL allowed). A recorded block is marked freed whether
// recording is on or not; the free and unknown-pointer counts run only while
// recording.
void myfree(void* block);

// ---- call counting ----
// Starts counting the calls of mymalloc, myrealloc, myfree and mystrdup; the
// counters go on from where they stood (nothing resets them).
void mycount_on(void);
// Stops counting; the counters keep their values.
void mycount_off(void);
// Prints the four call counters through MSG_Print.
void mycount_print(void);

// ---- allocation recording ----
// Starts recording each mymalloc block (address and size) in the next free
// slot; past MYCHECK_SLOTS blocks are only counted, after one warning.
void mycheck_on(void);
// Stops recording new blocks; recorded blocks are still followed through
// myrealloc and myfree.
void mycheck_off(void);
// Record count, free count and unknown count back to 0; the blocks recorded
// so far are forgotten (mycheck_freeall no longer reaches them).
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
// Copies the counters into *out.
void mycheck_state(MYCHECK_STATE* out);
