// How the engine ends: the exit-list handler, the fatal exit, the interrupt
// path (also STOP DATABASE), the signal handlers, and the save-once step they
// share, so that the static tables are saved exactly once however the process
// ends. Stop signals (interrupt, break key, termination request) that arrive
// while a request runs wait until its reply is complete, so no half-changed
// table is ever saved.
#pragma once

// The save of all databases; returns 1, or 0 when a save failed. Set by the
// table-file module; while it is null the save-once step has nothing to save.
extern int (*DB_SaveAllHook)(void);

// Exit-list handler (register with atexit): saves once, flushes standard
// output and standard error; the process then ends with exit's status. When
// its save fails it flushes every stream and ends the process at once with
// status 1 (the rest of the exit list does not run), so that no program
// reports success over data it could not save. During the start-up replay it
// saves nothing and ends at once with status 1.
void DB_ExitHandler(void);
// Saves once, flushes both streams, ends the process at once with status 1
// (no exit-list handler runs). The argument is not used. Registered with
// MEM_SetFatalFunc; the engine's consistency checks call it directly.
// Nothing is saved during the start-up replay; a second call (a fault while
// ending) ends at once.
[[noreturn]] void DB_FatalExit(int code);
// The interrupt path, also taken by STOP DATABASE: the same work as
// DB_FatalExit, nothing printed.
[[noreturn]] void DB_InterruptExit(void);

// Signal handlers: print the abnormal-termination message (unless saving has
// already begun) and end through DB_FatalExit.
void DB_OnSigFpe(int sig);   // "(REZIVUZA) Abnormal termination (Floating point exception)"
void DB_OnSigSegv(int sig);  // "(REZIVUZA) Abnormal termination (Segmentation fault)"
void DB_OnSignal(int sig);   // "(REZIVUZA) Abnormal termination"

// Installs the handlers: interrupt -> interrupt path; break key,
// termination request, and the other stop signals of the platform layer
// (hang-up, broken pipe, CPU-time limit, power failure, user signals,
// alarm clock, each unless the process ignores or handles it already) ->
// DB_OnSignal (all deferred during a request); floating-point exception ->
// DB_OnSigFpe, segmentation fault -> DB_OnSigSegv, illegal instruction,
// abort, bus error and bad system call -> DB_OnSignal. 1 or 0.
int EXIT_InstallSignals(void);
// Registers DB_ExitHandler in the exit list and DB_FatalExit as the memory
// module's fatal function.
void EXIT_RegisterHandlers(void);

// Bracket every request that process_sql runs. Between them a stop signal
// only marks itself pending; EXIT_RequestEnd (called once the reply is
// complete) then takes the exit path it asked for. Calls may nest.
void EXIT_RequestBegin(void);
void EXIT_RequestEnd(void);  // see EXIT_RequestBegin; without a begin it does nothing
