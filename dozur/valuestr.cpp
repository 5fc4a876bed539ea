// Value strings: the temporary string pool, value texts, trimming, string,
// LIKE and BINARY helpers, random keys and the library's fatal error.
#include "dozur/valuestr.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dozur/alloc.h"
#include "dozur/random.h"
#include "dozur/types.h"
#include "engine/nulls.h"
#include "foundation/cnumbers.h"
#include "foundation/msg.h"

namespace {

// Slots 0 to g_pool_count - 1 hold heap copies owned by the pool; slots past the count may still
// hold pointers that were already freed and must not be read.
const char* g_pool[VALUESTR_POOLSIZE];
int g_pool_count = 0;
// Number of open holds. Free_ValueStrings does nothing unless this is 0.
int g_hold = 0;
// Drops to 0 at the first overflow and is not set again, so the warning comes once per process,
// even after the pool has been emptied and filled again.
int g_limit_warn = 1;
// Set by Set_ValueDecimals. The start value -1 is below both minimums, 2 and 6, so FormatDecimals
// takes its rounding branch.
int g_decimals = -1;
char g_charbuf[2];

// Flushes first so that the message just written is out before MSG_Exit ends the program. Being
// noreturn, it also lets Make_LogicalString end without a return value.
[[noreturn]] void StderrExit() {
    fflush(stderr);
    MSG_Exit(1);
}

// Hands a fresh copy to the pool while slots are free; past the limit the
// copy is simply never freed.
const char* Pool(const char* text) {
    char* copy = mystrdup_or_exit(text);
    if (g_pool_count < VALUESTR_POOLSIZE) {
        g_pool[g_pool_count++] = copy;
        return copy;
    }
    // The caller gets a valid text here too. Since no slot records it, Free_ValueStrings cannot
    // reach it.
    if (g_limit_warn) {
        g_limit_warn = 0;
        fprintf(stderr,
                "(Make_ValueString) Warning: Limit for temporary strings reached - memory is wasted (limit = "
                "%d)\n",
                VALUESTR_POOLSIZE + 1);
    }
    return copy;
}

// A work buffer that lives on the stack for ordinary texts and on the heap
// for texts that would not fit it.
struct Work {
    char local[VALUESTR_WORKSIZE];
    char* p;
    explicit Work(size_t need) : p(local) {
        // A need of exactly VALUESTR_WORKSIZE bytes still uses the stack; one byte more goes to
        // the heap. need must count the closing NUL.
        if (need > sizeof local) p = static_cast<char*>(mymalloc(static_cast<int32_t>(need)));
    }
    ~Work() {
        // p differs from local just when the constructor allocated, so this test alone decides
        // about the free.
        if (p != local) myfree(p);
    }
    // A copied Work would point into the other object's local array or free the same heap block
    // twice.
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;
};

// Returns the length without trailing blanks and leaves s untouched. Only ' ' counts here, whereas
// my_strisblank also accepts tabs and line ends.
size_t TrimBlanks(const char* s, size_t len) {
    while (len > 0 && s[len - 1] == ' ') len--;
    return len;
}

int IsSep(char c) { return c == '.' || c == ','; }

enum ReduceKind { REDUCE_STRING, REDUCE_NUM, REDUCE_INT };

// Writes the trimmed text into out (room for strlen(s) + 2 bytes).
void ReduceInto(char* out, const char* s, ReduceKind kind, int html) {
    // "0042 " becomes "42". "000 " loses two zeros and stops at "0 ", because the next character
    // is a blank, and the trim below then gives "0".
    if (kind == REDUCE_INT) {
        // Leading zeros go, but a zero that ends the number stays.
        while (s[0] == '0' && s[1] != ' ' && s[1] != '\0') s++;
    }
    size_t len = TrimBlanks(s, strlen(s));
    memcpy(out, s, len);
    // "1.500" becomes "1.5", and "2.000" shrinks to "2." and then to "2". Without a separator
    // nothing is cut, so "100" keeps its zeros. len shrinks inside the loop, which also ends the
    // scan early.
    if (kind == REDUCE_NUM) {
        for (size_t i = 0; i < len; i++) {
            if (!IsSep(out[i])) continue;
            while (len > 0 && out[len - 1] == '0') len--;
            if (len > 0 && IsSep(out[len - 1])) len--;
        }
    }
    // An empty text becomes "-" plus NUL, two bytes. This is why the callers reserve strlen(s) + 2
    // and not + 1.
    if (html && len == 0) out[len++] = '-';
    out[len] = '\0';
}

// Pools through Make_PoolString and not Make_ValueString, so quotes in the text stay unescaped and
// no length limit applies.
const char* ReducePooled(const char* s, ReduceKind kind, int html) {
    Work w(strlen(s) + 2);
    ReduceInto(w.p, s, kind, html);
    return Make_PoolString(w.p);
}

char* ReduceCopy(const char* s, ReduceKind kind, int html) {
    Work w(strlen(s) + 2);
    ReduceInto(w.p, s, kind, html);
    return mystrdup_or_exit(w.p);
}

// Texts of formatted values: the pooled copy with their own length as limit.
const char* PoolOwn(const char* text) { return Make_ValueString(text, static_cast<int>(strlen(text))); }

// All three parts must hold their null values; a date that matches in only one or two of them is
// formatted as an ordinary date.
int IsNullDate(const void* d) {
    return DBDATE_Year(d) == DB_NULL_YEAR && DBDATE_Month(d) == DB_NULL_MONTH && DBDATE_Day(d) == DB_NULL_DAY;
}
int IsNullTime(const void* t) {
    return DBTIME_Hour(t) == DOZUR_NULL_TIME_HOUR && DBTIME_Minute(t) == DOZUR_NULL_TIME_MINUTE &&
           DBTIME_Second(t) == DOZUR_NULL_TIME_SECOND;
}
// A null timestamp is the null date with a time of all zeros, not with the DOZUR_NULL_TIME values
// that IsNullTime looks for. A null date with any other time counts as a real value.
int IsNullDati(const void* dt) {
    const unsigned char* t = DBDATI_Time(dt);
    return IsNullDate(DBDATI_Date(dt)) && DBTIME_Hour(t) == 0 && DBTIME_Minute(t) == 0 &&
           DBTIME_Second(t) == 0 && DBDATI_Micro(dt) == 0;
}

const char* FormatTime(const void* t) {
    char buf[20];
    snprintf(buf, sizeof buf, "%02u:%02u:%02u", DBTIME_Hour(t), DBTIME_Minute(t), DBTIME_Second(t));
    // The limit 8 is the exact length of "HH:MM:SS". A field of three digits would make the text
    // longer and end the program in Escaped.
    return Make_ValueString(buf, 8);
}

const char* FormatDati(const void* dt) {
    const unsigned char* t = DBDATI_Time(dt);
    char buf[64];
    // The date parts are read straight from dt, which relies on the date standing at the start of
    // the timestamp. The text has 26 characters, the limit passed below.
    snprintf(buf, sizeof buf, "%04d-%02u-%02u-%02u.%02u.%02u.%06d", DBDATE_Year(dt), DBDATE_Month(dt),
             DBDATE_Day(dt), DBTIME_Hour(t), DBTIME_Minute(t), DBTIME_Second(t), DBDATI_Micro(dt));
    return Make_ValueString(buf, 26);
}

// Cuts a "%.20f" text after the given number of digits behind the point.
void CutDecimals(char* text, int decimals) {
    for (char* p = text; *p != '\0'; p++) {
        if (IsSep(*p)) {
            // With 3 decimals, "0.6667..." is cut to "0.666". When 20 or more are asked for, the
            // text has no further digits to drop and stays whole.
            if (static_cast<size_t>(decimals) < strlen(p + 1)) p[1 + decimals] = '\0';
            return;
        }
    }
}

// Wide enough for "%.20f" of any double.
constexpr int kNumberSize = 400;

// memcpy reads the length word without asking for any alignment of v. A negative length becomes 0,
// since the callers cast it to size_t, where it would turn into a huge count.
int16_t BinLen(const void* v) {
    int16_t n;
    memcpy(&n, v, sizeof n);
    return n < 0 ? 0 : n;
}

const unsigned char* BinBytes(const void* v) {
    return static_cast<const unsigned char*>(v) + sizeof(int16_t);
}

int MatchStep(const char* text, const char* pat, size_t p, size_t* t) {
    if (pat[p] == '\0' && text[*t] == '\0') return 1;
    while (pat[p] == text[*t] && pat[p] != '\0' && text[*t] != '\0') {
        p++;
        (*t)++;
    }
    if (pat[p] == '\0' && text[*t] == '\0') return 1;
    // Only a star can bridge a difference. With text "abc" and pattern "ab" the pattern is at its
    // end here, so the result is 0.
    if (pat[p] != '*') return 0;
    // A run of stars also matches the empty rest of the text.
    if (text[*t] == '\0') {
        size_t q = p;
        while (pat[q] == '*') q++;
        return pat[q] == '\0' ? 1 : 0;
    }
    while (text[*t] != '\0') {
        while (text[*t] != '\0' && text[*t] != pat[p + 1]) (*t)++;
        if (MatchStep(text, pat, p + 1, t)) return 1;
    }
    return 0;
}

int FoldChar(char c) {
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, and bytes from 0x80 up are negative where char is signed.
    int u = toupper(static_cast<unsigned char>(c));
    if (u == 0xC4) u = 'A';
    if (u == 0xD6) u = 'O';
    if (u == 0xDC) u = 'U';
    // Bytes from 0x80 up come out negative and so sort before ASCII: 0xE4, if the locale's toupper
    // leaves it alone, gives -28.
    return static_cast<signed char>(u);
}

// The pooled copy of s with a backslash before every apostrophe and double
// quote, and with `backslashes` before every backslash too. n < 0 or
// strlen(s) > n ends the program with the size messages of Make_ValueString.
const char* Escaped(const char* s, int n, bool backslashes) {
    // Must come before the length test, where a negative n cast to size_t would pass as a very
    // large limit.
    if (n < 0) {
        fprintf(stderr, "(Make_ValueString) Error: Stringsize '%d' of type is invalid ('%s')\n", n, s);
        StderrExit();
    }
    const size_t len = strlen(s);
    // The limit applies to the text before escaping, so the pooled result may be up to twice as
    // long as n.
    if (len > static_cast<size_t>(n)) {
        fprintf(stderr, "(Make_ValueString) Error: Size of string '%s' is invalid (%d characters expected)\n",
                s, n);
        StderrExit();
    }
    // Worst case: every character gets a backslash, plus the NUL.
    Work w(2 * len + 1);
    size_t k = 0;
    for (size_t i = 0; i < len; i++) {
        if (s[i] == '\'' || s[i] == '"' || (backslashes && s[i] == '\\')) w.p[k++] = '\\';
        w.p[k++] = s[i];
    }
    w.p[k] = '\0';
    return Pool(w.p);
}

}  // namespace

// ---- pool --------------------------------------------------------------------

int Hold_ValueStrings() {
    g_hold++;
    return 1;
}

int Release_ValueStrings() {
    if (g_hold <= 0) {
        fprintf(stderr, "(Release_ValueStrings) Error: No corresponding Hold_ValueStrings!\n");
        StderrExit();
    }
    g_hold--;
    return 1;
}

int Free_ValueStrings() {
    // A held pool also returns 1, so the result does not tell whether anything was freed.
    if (g_hold != 0) return 1;
    // Every pointer handed out from the pool is invalid after this loop. The constant "" of null
    // values and the copies made past the limit are not affected.
    for (int i = 0; i < g_pool_count; i++) myfree(const_cast<char*>(g_pool[i]));
    g_pool_count = 0;
    return 1;
}

int ValueStrings_Count() { return g_pool_count; }

// Leaves backslashes as they are, so its result suits display text; SQL literals need
// Make_DbValueString.
const char* Make_ValueString(const char* s, int n) { return Escaped(s, n, false); }

const char* Make_PoolString(const char* s) { return Pool(s); }

// ---- value texts ---------------------------------------------------------------

// The SQL lexer takes the character after a backslash literally, so a
// backslash of the value must be doubled as well as a quote escaped, or
// 'a\b' would read back as "ab" and 'tail\' would never end.
const char* Make_DbValueString(const char* s, int n) {
    // Tested before the size checks of Escaped, so blank text gives "" even when it is longer than
    // n.
    if (my_strisblank(s)) return "";
    return Escaped(s, n, true);
}

const char* Make_BinaryString(const void* value, int /*size*/) {
    int16_t n;
    memcpy(&n, value, sizeof n);
    return PoolOwn(n != 0 ? "<binary value>" : "");
}

const char* Make_TimeString(const DBTIME* t) { return FormatTime(t); }

// Unlike the FE and HTML forms, this one does not test for the null date, so null is written out
// with its stored numbers.
const char* Make_DateString(const DBDATE* d) {
    char buf[20];
    snprintf(buf, sizeof buf, "%04d-%02u-%02u", DBDATE_Year(d), DBDATE_Month(d), DBDATE_Day(d));
    return Make_ValueString(buf, 10);
}

const char* Make_DatiString(const DBDATI* dt) { return FormatDati(dt); }

const char* Make_FETimeString(const DBTIME* t) { return IsNullTime(t) ? "" : FormatTime(t); }

const char* Make_FEDateString(const DBDATE* d) {
    if (IsNullDate(d)) return "";
    char buf[20];
    snprintf(buf, sizeof buf, "%02u.%02u.%04d", DBDATE_Day(d), DBDATE_Month(d), DBDATE_Year(d));
    return Make_ValueString(buf, 10);
}

const char* Make_FETimestampString(const DBDATI* dt) { return IsNullDati(dt) ? "" : FormatDati(dt); }

const char* Make_HTML_DateString(const DBDATE* d) {
    if (IsNullDate(d)) return "";
    char buf[20];
    snprintf(buf, sizeof buf, "%u.%u.%04d", DBDATE_Day(d), DBDATE_Month(d), DBDATE_Year(d));
    // Day and month have no leading zeros, as in "5.3.2024", so the length varies and PoolOwn
    // takes it from the text instead of a fixed 10.
    return PoolOwn(buf);
}

const char* Make_HTML_TimestampString(const DBDATI* dt) {
    if (IsNullDati(dt)) return "";
    const unsigned char* t = DBDATI_Time(dt);
    char buf[64];
    snprintf(buf, sizeof buf, "%u.%u.%04d %02u:%02u:%02u (%06d)", DBDATE_Day(dt), DBDATE_Month(dt),
             DBDATE_Year(dt), DBTIME_Hour(t), DBTIME_Minute(t), DBTIME_Second(t), DBDATI_Micro(dt));
    return PoolOwn(buf);
}

const char* Make_CharString(char c) {
    // The static buffer is overwritten by the next call, but the caller receives a pooled copy, so
    // earlier results stay intact.
    g_charbuf[0] = c;
    g_charbuf[1] = '\0';
    return Make_ValueString(g_charbuf, 1);
}

const char* Make_LogicalString(int v) {
    // Only the low byte counts: 257 reads as 1 and gives "Ja", 256 reads as 0 and gives "Nein".
    // Any byte other than 0, 1, '0' and '1' ends the program.
    const char c = static_cast<char>(v & 0xFF);
    if (c == 1 || c == '1') return PoolOwn("Ja");
    if (c == 0 || c == '0') return PoolOwn("Nein");
    fprintf(stderr, "(Make_LogicalString) Error: Invalid logical value '%c'!\n", c);
    StderrExit();
}

const char* Make_ShortString(int16_t v) {
    if (v == NULL_SHORT) return "";
    char buf[16];
    snprintf(buf, sizeof buf, "%d", v);
    return PoolOwn(buf);
}

const char* Make_LongString(int32_t v) {
    if (v == NULL_LONG) return "";
    char buf[16];
    snprintf(buf, sizeof buf, "%d", v);
    return PoolOwn(buf);
}

// v with `least` decimals, or with the set number of decimals when that is
// more.
static void FormatDecimals(char* buf, size_t size, double v, int least) {
    // This branch rounds, the other one cuts. A count equal to least already takes the cutting
    // branch: for 1.239 with least 2, a setting of -1 gives "1.24" and a setting of 2 gives
    // "1.23".
    if (g_decimals < least) {
        CNUM_Format(buf, size, "%.*f", least, v);
    } else {
        CNUM_Format(buf, size, "%.20f", v);
        CutDecimals(buf, g_decimals);
    }
}

const char* Make_AmountString(double v) {
    if (DOUBLE_IsNull(v)) return "";
    char buf[kNumberSize];
    FormatDecimals(buf, sizeof buf, v, 2);
    return PoolOwn(buf);
}

const char* Make_DoubleString(double v) {
    if (DOUBLE_IsNull(v)) return "";
    char buf[kNumberSize];
    FormatDecimals(buf, sizeof buf, v, 6);
    size_t len = strlen(buf);
    while (len > 1 && buf[len - 1] == '0') len--;
    // The separator stops the zero loop above, so zeros of the whole part survive: "100.000000"
    // shrinks to "100." and then to "100".
    if (IsSep(buf[len - 1])) len--;
    buf[len] = '\0';
    return PoolOwn(buf);
}

const char* Make_Double0String(double v) {
    if (DOUBLE_IsNull(v)) return "";
    char buf[kNumberSize];
    // Set_ValueDecimals has no effect here, as the text does not pass through FormatDecimals.
    CNUM_Format(buf, sizeof buf, "%.0f", v);
    return PoolOwn(buf);
}

char Make_CharValue(char c) {
    if (c == 0) return '0';
    if (c == 1) return '1';
    return c;
}

void Set_ValueDecimals(int n) { g_decimals = n; }

// ---- trimming ------------------------------------------------------------------

const char* Reduce_String(const char* s) { return ReducePooled(s, REDUCE_STRING, 0); }
const char* Reduce_NumString(const char* s) { return ReducePooled(s, REDUCE_NUM, 0); }
const char* Reduce_IntString(const char* s) { return ReducePooled(s, REDUCE_INT, 0); }
const char* Reduce_HTML_String(const char* s) { return ReducePooled(s, REDUCE_STRING, 1); }
const char* Reduce_HTML_NumString(const char* s) { return ReducePooled(s, REDUCE_NUM, 1); }
const char* Reduce_HTML_IntString(const char* s) { return ReducePooled(s, REDUCE_INT, 1); }
char* Make_Reduce_String(const char* s) { return ReduceCopy(s, REDUCE_STRING, 0); }
char* Make_Reduce_NumString(const char* s) { return ReduceCopy(s, REDUCE_NUM, 0); }
char* Make_Reduce_IntString(const char* s) { return ReduceCopy(s, REDUCE_INT, 0); }
char* Make_Reduce_HTML_String(const char* s) { return ReduceCopy(s, REDUCE_STRING, 1); }
char* Make_Reduce_HTML_NumString(const char* s) { return ReduceCopy(s, REDUCE_NUM, 1); }
char* Make_Reduce_HTML_IntString(const char* s) { return ReduceCopy(s, REDUCE_INT, 1); }

char* Make_FillString(const char* s, int width) {
    const size_t len = strlen(s);
    // The width > 0 test guards the cast; a zero or negative width gives a plain copy of s.
    const size_t total = width > 0 && static_cast<size_t>(width) > len ? static_cast<size_t>(width) : len;
    char* out = static_cast<char*>(mymalloc(static_cast<int32_t>(total + 1)));
    memcpy(out, s, len);
    memset(out + len, ' ', total - len);
    out[total] = '\0';
    return out;
}

// ---- string helpers ------------------------------------------------------------

int my_strequal(const char* a, const char* b) {
    const size_t la = TrimBlanks(a, strlen(a));
    const size_t lb = TrimBlanks(b, strlen(b));
    // "ab  " equals "ab", but leading blanks count. Lengths are compared first, so memcmp stays
    // inside both texts.
    return la == lb && memcmp(a, b, la) == 0 ? 1 : 0;
}

int my_stricmp(const char* a, const char* b) {
    size_t i = 0;
    for (; a[i] != '\0' && b[i] != '\0'; i++) {
        const int ca = FoldChar(a[i]);
        const int cb = FoldChar(b[i]);
        if (ca < cb) return -1;
        if (ca > cb) return 1;
    }
    if (a[i] == '\0' && b[i] == '\0') return 0;
    // One text has ended and the other has not, so the shorter one sorts first.
    return a[i] == '\0' ? -1 : 1;
}

char* my_strncpy(char* dest, const char* src, int size) {
    // Even size 0 writes the closing NUL, so dest needs at least one byte.
    if (size < 0) size = 0;
    const long full = static_cast<long>(strlen(src));
    // Signed on purpose: for an empty src it starts at -1, and the copy below then takes 0 bytes.
    long i = full - 1;
    while (i >= size && src[i] == ' ') i--;
    // Only blanks at index size and beyond were skipped, so "ab   " with size 3 keeps one blank
    // and becomes "ab ". If a character other than a blank lies beyond size, the text is cut and
    // reported.
    if (i + 1 > size) {
        fprintf(stderr, "(my_strncpy): String too long (strlen = %ld; size = %d)!\n", full, size);
        memcpy(dest, src, static_cast<size_t>(size));
        dest[size] = '\0';
    } else {
        memcpy(dest, src, static_cast<size_t>(i + 1));
        dest[i + 1] = '\0';
    }
    return dest;
}

int my_strisblank(const char* s) {
    for (; *s != '\0'; s++) {
        if (!isspace(static_cast<unsigned char>(*s))) return 0;
    }
    return 1;
}

int my_strhaslen(const char* s, int n) { return n >= 0 && strlen(s) == static_cast<size_t>(n) ? 1 : 0; }

int my_strmatch(const char* text, const char* pattern) {
    if (strcmp(pattern, "*") == 0) return 1;
    size_t t = 0;
    return MatchStep(text, pattern, 0, &t);
}

int DATA_FitsShort(const int32_t* v) { return *v >= -32768 && *v <= 32767 ? 1 : 0; }

// ---- LIKE patterns -------------------------------------------------------------

char* LIKE_ConvertStars(char* s) {
    for (char* p = s; *p != '\0'; p++) {
        if (*p == '*') *p = '%';
    }
    return s;
}

char* LIKE_MakeContains(char* s, int size) {
    const size_t len = strlen(s);
    // Both wildcards must fit: "abc" becomes "%abc%" with size 5 but stays "abc" with size 4.
    if (size >= 0 && len + 2 <= static_cast<size_t>(size)) {
        // Source and target overlap, so memmove is required. The old NUL is not moved; a new one
        // is set behind the second star.
        memmove(s + 1, s, len);
        s[0] = '*';
        s[len + 1] = '*';
        s[len + 2] = '\0';
    }
    // Turns the two added stars into '%', together with any stars that s already contained.
    return LIKE_ConvertStars(s);
}

// ---- BINARY values ---------------------------------------------------------------

void BINARY_Init(void* value, int n) {
    const int16_t zero = 0;
    memcpy(value, &zero, sizeof zero);
    // The blank fill matches BINARY_Equal, which treats blanks as padding. With n of 0 or less
    // only the length word is written.
    if (n > 0) memset(static_cast<unsigned char*>(value) + sizeof zero, ' ', static_cast<size_t>(n));
}

void BINARY_Copy(void* dest, const void* src) {
    const int16_t n = BinLen(src);
    // The length word is copied as stored, so a negative one stays negative in dest and no bytes
    // follow it.
    memcpy(dest, src, sizeof n);
    memmove(static_cast<unsigned char*>(dest) + sizeof n, BinBytes(src), static_cast<size_t>(n));
}

int BINARY_Equal(const void* a, const void* b) {
    const int16_t la = BinLen(a);
    const int16_t lb = BinLen(b);
    const int16_t common = la < lb ? la : lb;
    if (memcmp(BinBytes(a), BinBytes(b), static_cast<size_t>(common)) != 0) return 0;
    const unsigned char* longer = la > lb ? BinBytes(a) : BinBytes(b);
    const int16_t llen = la > lb ? la : lb;
    // The rest of the longer value must be all blanks: "ab" equals "ab  " but not "abc". With
    // equal lengths the loop does not run.
    for (int i = common; i < llen; i++) {
        if (longer[i] != ' ') return 0;
    }
    return 1;
}

int BINARY_Compare(const void* a, const void* b) {
    const int16_t la = BinLen(a);
    const int16_t lb = BinLen(b);
    // Length decides before content and blanks are not treated as padding, so "ab" and "ab  " give
    // -1 here although BINARY_Equal calls them equal.
    if (la != lb) return la < lb ? -1 : 1;
    const int c = memcmp(BinBytes(a), BinBytes(b), static_cast<size_t>(la));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---- keys and the fatal error -------------------------------------------------

char* DATA_GetKey(char* dest) {
    for (int i = 0; i < 8; i++) {
        int c;
        do {
            c = irand(32, 127);
        } while (strchr("%'\\;@\",/", c) != nullptr);
        dest[i] = static_cast<char>(c);
    }
    dest[8] = '\0';
    return dest;
}

void DOZUR_Error(int code) {
    MSG_Print("DOZUR-Error occurred! Please restart the application!\n");
    MSG_Exit(code);
}
