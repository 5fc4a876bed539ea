// The message collector dberror and the table-change cache (see msgcache.h).
#include "dozur/msgcache.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dozur/files.h"
#include "foundation/msg.h"
#include "foundation/platform.h"

int dberror_print = 1;
char dberror_text[DBERROR_TEXTSIZE];

namespace {

// Messages are formatted into this many characters at most (and a NUL).
constexpr int DBERROR_OUTSIZE = 10000;

// Appends text to out (holding *len characters) within DBERROR_OUTSIZE.
void OutAppend(char* out, int* len, const char* text, int n) {
    if (n > DBERROR_OUTSIZE - 1 - *len) n = DBERROR_OUTSIZE - 1 - *len;
    if (n <= 0) return;
    memcpy(out + *len, text, size_t(n));
    *len += n;
    out[*len] = '\0';
}

// Appends one directive formatted with snprintf. The directive text is
// rebuilt from its checked parts, so it is never outside text.
template <class T>
void OutFormat(char* out, int* len, const char* directive, T value) {
    const int room = DBERROR_OUTSIZE - *len;
    if (room <= 1) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = snprintf(out + *len, size_t(room), directive, value);
#pragma GCC diagnostic pop
    if (n < 0) {
        out[*len] = '\0';
        return;
    }
    *len += n < room ? n : room - 1;
}

// ---- change cache state ----
char Baseline[DBCACHE_BASELINELEN + 1];
char Names[DBCACHE_MAXNAMES][DBCACHE_NAMELEN + 1];
int NameCount = 0;
int CacheOff = 0;
// Set when a change could not be listed (a name too long for an entry, or
// a full list): from then on every table counts as changed, and the file
// carries the mark on to the next run.
bool Overflowed = false;
// A word no table name can be (longer than an entry), written as the last
// line of the file when the list overflowed.
constexpr char OVERFLOW_MARK[] = "*DBCACHE-LIST-OVERFLOWED*";

// Open-addressing hash of list positions by name, so recording a change
// does not walk the whole list.
constexpr int HASH_SLOTS = 16384;  // a power of two above DBCACHE_MAXNAMES
int32_t Hash[HASH_SLOTS];          // position + 1, 0 = empty

uint32_t NameHash(const char* s) {
    uint32_t h = 2166136261u;
    for (; *s; s++) h = (h ^ uint8_t(*s)) * 16777619u;
    return h;
}

void ListClear() {
    NameCount = 0;
    Overflowed = false;
    memset(Hash, 0, sizeof Hash);
}

// Slot of the name in Hash: its own or the empty one where it would go.
int HashFind(const char* upper) {
    uint32_t i = NameHash(upper) & (HASH_SLOTS - 1);
    while (Hash[i] != 0 && strcmp(Names[Hash[i] - 1], upper) != 0) i = (i + 1) & (HASH_SLOTS - 1);
    return int(i);
}

// Upper-cases src into dst (cap characters and a NUL); 0 when it is longer.
int UpperCopy(char* dst, const char* src, int cap) {
    int n = 0;
    for (; src[n] != '\0'; n++) {
        if (n == cap) return 0;
        dst[n] = char(toupper(static_cast<unsigned char>(src[n])));
    }
    dst[n] = '\0';
    return 1;
}

// Appends an upper-cased name; duplicates only when `once` is 0.
void ListAppend(const char* name, bool once) {
    char upper[DBCACHE_NAMELEN + 1];
    if (strcmp(name, OVERFLOW_MARK) == 0 || !UpperCopy(upper, name, DBCACHE_NAMELEN)) {
        Overflowed = true;
        return;
    }
    const int slot = HashFind(upper);
    if (Hash[slot] != 0 && once) return;
    if (NameCount == DBCACHE_MAXNAMES) {
        Overflowed = true;
        return;
    }
    memcpy(Names[NameCount], upper, sizeof upper);
    NameCount++;
    if (Hash[slot] == 0) Hash[slot] = NameCount;
}

// The first blank-separated word of a line into word (cap characters);
// its length, 0 when the line holds none. A longer word is cut.
int FirstWord(const char* line, char* word, int cap) {
    while (*line != '\0' && isspace(static_cast<unsigned char>(*line))) line++;
    int n = 0;
    while (line[n] != '\0' && !isspace(static_cast<unsigned char>(line[n]))) {
        if (n < cap) word[n] = line[n];
        n++;
    }
    word[n < cap ? n : cap] = '\0';
    return n;
}

// Reads one line of up to 999 characters; the rest of a longer line is
// passed over so that it never reads as a line of its own. 0 at the end.
int ReadLine(FILE* f, char* buf, int size) {
    if (fgets(buf, size, f) == nullptr) return 0;
    const size_t n = strlen(buf);
    if (n > 0 && buf[n - 1] == '\n') {
        buf[n - 1] = '\0';
    } else {
        int c;
        while ((c = fgetc(f)) != EOF && c != '\n') {
        }
    }
    return 1;
}

}  // namespace

void dberror_clear(void) { dberror_text[0] = '\0'; }

void dberror_append(const char* text) {
    const size_t have = strlen(dberror_text);
    size_t n = strlen(text);
    if (have + n > size_t(DBERROR_TEXTSIZE - 1)) n = size_t(DBERROR_TEXTSIZE - 1) - have;
    memcpy(dberror_text + have, text, n);
    dberror_text[have + n] = '\0';
}

void dberror(const char* format, ...) {
    static char out[DBERROR_OUTSIZE];
    int len = 0;
    out[0] = '\0';
    va_list ap;
    va_start(ap, format);
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            const char* q = p;
            while (*q != '\0' && *q != '%') q++;
            OutAppend(out, &len, p, int(q - p));
            p = q;
            continue;
        }
        // '%', width digits, optional '.' and precision digits, conversion.
        char dir[64];
        int dn = 0;
        dir[dn++] = '%';
        p++;
        auto digits = [&] {
            while (isdigit(static_cast<unsigned char>(*p))) {
                if (dn < 40) dir[dn++] = *p;
                p++;
            }
        };
        digits();
        if (*p == '.') {
            dir[dn++] = '.';
            p++;
            digits();
        }
        char conv = *p;
        if (conv == '\0') {
            OutAppend(out, &len, "???", 3);
            break;
        }
        p++;
        if (conv == 'l') {
            const char next = *p;
            if (next != '\0') p++;
            conv = (next == 'd' || next == 'f') ? next : '?';
        }
        dir[dn++] = conv;
        dir[dn] = '\0';
        if (conv == 'd') {
            OutFormat(out, &len, dir, va_arg(ap, int));
        } else if (conv == 'f') {
            OutFormat(out, &len, dir, va_arg(ap, double));
        } else if (conv == 's') {
            const char* s = va_arg(ap, const char*);
            OutFormat(out, &len, dir, s != nullptr ? s : "(null)");
        } else {
            OutAppend(out, &len, "???", 3);
        }
    }
    va_end(ap);
    if (dberror_print != 0) {
        MSG_Print("%s", out);
    } else {
        dberror_append(out);
    }
}

// ---- change cache ----

const char* dbcache_baseline(void) { return Baseline; }
int dbcache_count(void) { return NameCount; }
const char* dbcache_name(int i) { return i >= 0 && i < NameCount ? Names[i] : ""; }

int dbcache_read(void) {
    ListClear();
    Baseline[0] = '\0';
    if (!dbio_exists(DBCACHE_FILE)) return 1;
    FILE* f = dbio_open_input(DBCACHE_FILE);  // reports a failure itself
    if (f != nullptr) {
        char line[1000];
        if (!ReadLine(f, line, sizeof line)) {
            dberror("(dbcache_read) DB-cache-file corrupted!\n");
        } else {
            if (FirstWord(line, Baseline, DBCACHE_BASELINELEN) == 0)
                dberror("(dbcache_read) DB-cache-file corrupted (baseline)!\n");
            char word[1000];
            while (ReadLine(f, line, sizeof line)) {
                if (FirstWord(line, word, int(sizeof word) - 1) > 0) ListAppend(word, false);
            }
        }
        dbio_close(f);
    }
    dbio_remove(DBCACHE_FILE);
    return 1;
}

int dbcache_write(void) {
    if (Baseline[0] == '\0') return 1;
    // The file is replaced whole (temporary, fsync, rename), so a failed
    // write never leaves a cut list that would hide changed tables.
    static PlatReplaceFile out;
    if (!PLAT_ReplaceOpen(&out, DBCACHE_FILE)) {
        const int err = errno;
        MSG_Print("(dbio) Cannot open file '%s' for output!\n", DBCACHE_FILE);
        MSG_PrintReason(err);
        dberror("(dbcache_write) DB-cache-file write-error!\n");
        return 0;
    }
    PLAT_ReplaceWrite(&out, Baseline, strlen(Baseline));
    PLAT_ReplaceWrite(&out, "\n", 1);
    for (int i = 0; i < NameCount; i++) {
        PLAT_ReplaceWrite(&out, Names[i], strlen(Names[i]));
        PLAT_ReplaceWrite(&out, "\n", 1);
    }
    if (Overflowed) {
        PLAT_ReplaceWrite(&out, OVERFLOW_MARK, sizeof OVERFLOW_MARK - 1);
        PLAT_ReplaceWrite(&out, "\n", 1);
    }
    if (!PLAT_ReplaceCommit(&out)) {
        const int err = errno;
        dberror("(dbcache_write) DB-cache-file write-error!\n");
        dberror("  (%s)\n", PLAT_ReasonText(err));
        return 0;
    }
    return 1;
}

int dbcache_setbaseline(const char* word) {
    char w[DBCACHE_BASELINELEN + 1];
    snprintf(w, sizeof w, "%s", word != nullptr ? word : "");
    if (strcmp(w, Baseline) != 0) {
        memcpy(Baseline, w, sizeof w);
        ListClear();
        dbio_remove(DBCACHE_FILE);
    }
    return 1;
}

void dbcache_off(void) { CacheOff = 1; }
void dbcache_on(void) { CacheOff = 0; }

int dbcache_add(const char* table) {
    if (CacheOff != 0 || Baseline[0] == '\0' || table == nullptr) return 1;
    ListAppend(table, true);
    return 1;
}

int dbcache_check(const char* table) {
    if (Baseline[0] == '\0' || NameCount == 0 || Overflowed) return 1;
    char upper[DBCACHE_NAMELEN + 1];
    if (table == nullptr || !UpperCopy(upper, table, DBCACHE_NAMELEN)) return 0;
    return Hash[HashFind(upper)] != 0 ? 1 : 0;
}
