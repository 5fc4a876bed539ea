// How the engine ends: the exit-list handler, the fatal exit, the interrupt
// path (also STOP DATABASE), the signal handlers and the saver thread they
// wake, the engine lock that every request holds, and the save-once step
// they share, so that the static tables are saved exactly once however the
// process ends, and never from inside a signal handler or while a request
// is half-way through a change.
#pragma once

// The save of all databases; returns 1, or 0 when a save failed. Set by the
// table-file module; while it is null the save-once step has nothing to save.
extern int (*DB_SaveAllHook)(void);

// Exit-list handler (register with atexit): takes the engine lock (waiting
// for a request another thread runs), saves once, flushes standard output
// and standard error; the process then ends with exit's status. When its save
// fails, the rest of the exit list still runs, and the engine's last
// exit-list function then flushes every stream (C and C++) and ends the
// process with status 1, so that no program reports success over data it
// could not save. A stop signal noted before or during its save makes it end
// the process at once with status 1 once it has saved. During the start-up
// replay it saves nothing and ends at once with status 1.
void DB_ExitHandler(void);
// Saves once, flushes both streams, ends the process at once with status 1
// (no exit-list handler runs). The argument is not used. Registered with
// MEM_SetFatalFunc; the engine's consistency checks call it directly. A
// thread outside a request first takes the engine lock (or, once a signal
// was noted, waits for the saver to end the process). Nothing is saved
// during the start-up replay; a second call (a fault while ending) ends at
// once.
[[noreturn]] void DB_FatalExit(int code);
// The interrupt path, also taken by STOP DATABASE: the same work as
// DB_FatalExit, nothing printed.
[[noreturn]] void DB_InterruptExit(void);

// Fault handlers (async-signal-safe): note the fault, whether the faulting
// thread was inside the engine, and wake the saver; then wait while the
// saver makes progress. The saver prints the abnormal-termination message
// (unless saving had already begun), saves once when the fault came outside
// the engine (inside it: "(REZIVUZA) Data not saved (the fault came inside
// the engine)", or, for a save the fault cut, "(REZIVUZA) Saving data
// failed (a fault cut the save short)"), and ends with status 1. A saver
// that makes no progress for EXIT_FaultStallMs, or a fault on the saver
// itself, ends the process from here with status 1 (what is left to say
// through write(2)).
void DB_OnSigFpe(int sig);   // "(REZIVUZA) Abnormal termination (Floating point exception)"
void DB_OnSigSegv(int sig);  // "(REZIVUZA) Abnormal termination (Segmentation fault)"
void DB_OnSignal(int sig);   // "(REZIVUZA) Abnormal termination" (SIGILL, SIGABRT, SIGBUS, SIGSYS)

// Starts the saver thread of this process (unless it runs) and installs the
// handlers: interrupt -> noted as the interrupt path; break key, termination
// request, and the other stop signals of the platform layer (hang-up, broken
// pipe, CPU-time limit, power failure, user signals, alarm clock, each
// unless the process ignores or handles it already) -> noted, with the
// abnormal-termination message; each stop handler only notes the first stop
// signal and wakes the saver, which takes the engine lock (so a running
// request ends first), prints, saves once and ends with status 1. Faults ->
// DB_OnSigFpe, DB_OnSigSegv, DB_OnSignal. 1, or 0 (errno) when the saver
// could not be started or a handler was refused.
int EXIT_InstallSignals(void);
// Registers DB_ExitHandler in the exit list and DB_FatalExit as the memory
// module's fatal function.
void EXIT_RegisterHandlers(void);

// The engine lock, around every request process_sql runs (and the start-up):
// EXIT_RequestBegin waits while another thread holds it, and nests on the
// thread that holds it. Once a stop signal or a fault has been noted, a
// thread that begins a request waits for the process to end instead, and
// EXIT_RequestEnd, having let the lock go to the saver, waits for the end
// too (the request's reply is complete by then). Uncontended, a pair costs
// a few atomic operations (bench/requestlock.cpp).
void EXIT_RequestBegin(void);
void EXIT_RequestEnd(void);  // see EXIT_RequestBegin; without a begin it does nothing
