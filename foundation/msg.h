// Messages: the one path through which diagnostics leave the process (an
// optional log file, then a registered output function or standard error),
// formatted with a small printf-like subset of our own.
#pragma once

#include <cstddef>
#include <cstdint>

// Receives every message text instead of standard error; its result is what
// MSG_Print returns.
typedef int (*MSG_OUTPUTFUNC)(const char* text);
// Called by MSG_Close with the log file name (empty when no log was opened).
typedef void (*MSG_CLOSEFUNC)(const char* logname);

// Size of every fixed text buffer of the module (999 characters and a NUL).
constexpr int MSG_BUFSIZE = 1000;

// Sets the locale and opens the message log. Results: 0 done, 1 already
// initialised, 2 the name carries an extension other than "log", 3 the file
// cannot be opened (or its name does not fit the buffer). mode 1 truncates.
// A NULL or empty name opens no log. When the first character of the name
// that is not a letter or digit is a '.', the rest must be "log" (else 2) and
// the name is used as it is; otherwise ".log" is added. After a failure the
// call may be repeated; after success, even after MSG_Close, it returns 1.
int MSG_Init(const char* name, int mode);
// Closes the log (if open), forgets it, then calls the close function.
void MSG_Close();
// Routes every later message to fn instead of standard error (NULL: back to
// standard error); the log, when open, still gets each message first.
void MSG_SetOutputFunc(MSG_OUTPUTFUNC fn);
// Sets what MSG_Close calls last (NULL: nothing).
void MSG_SetCloseFunc(MSG_CLOSEFUNC fn);
// Conversions: %d, %ld (both an int32), %s, %f, %lf, each with an optional
// width and precision of digits; "%%" adds nothing; anything else gives
// "???" and takes no argument. Not printf: never pass outside text as the
// format, use MSG_Print("%s", text). The formatted message is cut at
// MSG_BUFSIZE - 1 characters. Returns the output function's result, else
// fprintf's (characters written, negative on an error).
// The compiler checks every format against its arguments as printf's, which
// agrees with the subset on %d (an int), %s and %f with their widths and
// precisions; keep to those. printf reads the rest differently (%ld wants a
// long, %x or a flag takes an argument, "%%" prints a '%'), and the check
// cannot see it.
int MSG_Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The line that follows a message about a failed file operation and says
// why: "  (%s)\n" with the system's text for the error number err. Every
// open reason frame that has none yet keeps err.
int MSG_PrintReason(int err);
// Reason frames, so that a statement that fails after such messages can
// pass the reason on in its reply. Frames nest (a statement run inside
// another's work has its own); past MSG_REASONDEPTH open frames the deeper
// ones keep nothing, the outer ones still do.
inline constexpr int MSG_REASONDEPTH = 16;
// Opens a frame.
void MSG_ReasonBegin(void);
// Closes the innermost frame and gives the error number of the first reason
// line printed while it was open (0: none).
int MSG_ReasonEnd(void);
// MSG_Close, then exit(code) so the runtime's exit handlers run. A call made
// while those handlers already run flushes and ends with _exit(code).
[[noreturn]] void MSG_Exit(int code);
