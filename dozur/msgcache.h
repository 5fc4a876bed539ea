// The DOZUR message collector and the table-change cache. dberror formats a
// message with a small printf subset and prints it at once or collects it in
// dberror_text (by the process-wide switch dberror_print). The change cache
// lists the tables that the row-changing session wrappers touched since an
// application-chosen baseline word, and keeps that list across program runs
// in the file ".dbcache" of the current directory.
#pragma once

// 1 (the start value): messages are printed at once; 0: collected.
extern int dberror_print;
// Collected messages, at most DBERROR_TEXTSIZE - 1 characters.
inline constexpr int DBERROR_TEXTSIZE = 1000;
extern char dberror_text[DBERROR_TEXTSIZE];  // NUL-terminated; "" after dberror_clear

// Conversions: d, s, f, ld, lf (ld an int, lf a double), with optional
// width and precision digits; any other conversion gives "???" and takes no
// argument. The format must be a literal text of the caller's. The message
// is cut at 9999 characters; a NULL %s argument shows as "(null)".
void dberror(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends as much of the text as fits into dberror_text.
void dberror_append(const char* text);
// Empties dberror_text (every sending session function starts with it).
void dberror_clear(void);

// Name of the cache file, in the current directory.
inline constexpr char DBCACHE_FILE[] = ".dbcache";
// Capacity of the list and of its entries (characters, the NUL not counted).
inline constexpr int DBCACHE_MAXNAMES = 10000;
inline constexpr int DBCACHE_NAMELEN = 19;
inline constexpr int DBCACHE_BASELINELEN = 31;

// Empties the list and the baseline, then loads ".dbcache" (baseline on the
// first line, one name per line) and removes it; a damaged file is reported
// through dberror and removed too. Always 1.
int dbcache_read(void);
// Writes ".dbcache" (replacing it whole) when a baseline is set; 1, or 0
// after a reported failure.
int dbcache_write(void);
// Sets the baseline (cut to DBCACHE_BASELINELEN characters; NULL or "" sets
// none); another word than the current one also empties the list and
// removes ".dbcache". 1.
int dbcache_setbaseline(const char* word);
// Stops recording: dbcache_add does nothing (checks still answer).
void dbcache_off(void);
// Records again (the start state).
void dbcache_on(void);
// Records the upper-cased table name once (while recording is on and a
// baseline is set); a name longer than DBCACHE_NAMELEN or a full list marks
// the list overflowed instead, so that every table counts as changed. 1.
int dbcache_add(const char* table);
// 1 when no baseline is set, the list is empty, the name is listed, or the
// list could not hold every change; else 0.
int dbcache_check(const char* table);

// Read-only view for tests and diagnostics.
const char* dbcache_baseline(void);  // "" when none is set
int dbcache_count(void);             // names listed
const char* dbcache_name(int i);     // the i-th name; "" outside 0..count-1
