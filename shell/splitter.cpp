// Statement splitter of the SQL shell (see splitter.h).
#include "shell/splitter.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "foundation/mem.h"

namespace {

// Room for a statement of the usual size; longer ones grow the buffer.
constexpr size_t SPLIT_INITIAL = 10000;

void Reserve(SPLITTER* sp, size_t need) {
    if (need <= sp->capacity) return;
    size_t cap = sp->capacity ? sp->capacity : SPLIT_INITIAL;
    while (cap < need) cap *= 2;
    char* p = static_cast<char*>(MEM_Realloc(sp->stmt, cap));
    if (!p) {
        // Only reached when no fatal exit is registered; the engine's exit
        // handler still saves on this path.
        std::fputs("(tarvelsh1) Out of memory for the statement text\n", stderr);
        std::exit(1);
    }
    sp->stmt = p;
    sp->capacity = cap;
}

inline void Append(SPLITTER* sp, char c) {
    if (sp->len + 2 > sp->capacity) Reserve(sp, sp->len + 2);
    // Line ends join the lines of a statement as blanks.
    sp->stmt[sp->len++] = (c == '\n') ? ' ' : c;
}

}  // namespace

void SPLIT_Init(SPLITTER* sp) {
    sp->stmt = nullptr;
    sp->len = 0;
    sp->capacity = 0;
    sp->in_literal = false;
    sp->escaped = false;
    sp->line_start = true;
    sp->comment_line = false;
    sp->after_backslash = false;
    sp->carry_start = false;
    sp->dash_pending = false;
}

void SPLIT_Free(SPLITTER* sp) {
    if (sp->stmt) MEM_Free(sp->stmt);
    sp->stmt = nullptr;
    sp->len = 0;
    sp->capacity = 0;
}

bool SPLIT_Pending(const SPLITTER* sp) { return sp->len > 0; }

size_t SPLIT_Unfinished(SPLITTER* sp, const char** text) {
    if (sp->dash_pending) {
        sp->dash_pending = false;
        Append(sp, '-');
    }
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t from = 0;
    size_t to = sp->len;
    while (from < to && blank(sp->stmt[from])) from++;
    while (to > from && blank(sp->stmt[to - 1])) to--;
    *text = sp->stmt != nullptr ? sp->stmt + from : "";
    return to - from;
}

bool SPLIT_AfterComment(const SPLITTER* sp) { return sp->comment_line; }

namespace {

// Scans text that is not a comment line: literals, statement ends, backslash-q.
int Scan(SPLITTER* sp, const char* text, size_t len, SPLIT_RUNFUNC run, void* ctx) {
    for (size_t i = 0; i < len; i++) {
        char c = text[i];
        if (sp->in_literal) {
            if (sp->escaped)
                sp->escaped = false;
            else if (c == '\\')
                sp->escaped = true;
            else if (c == '\'')
                sp->in_literal = false;
            Append(sp, c);
            continue;
        }
        if (c == 'q' && sp->after_backslash) return SPLIT_QUIT;
        sp->after_backslash = (c == '\\');
        if (c == ';') {
            Append(sp, ';');
            sp->stmt[sp->len] = '\0';
            size_t n = sp->len;
            sp->len = 0;
            sp->carry_start = true;
            run(ctx, sp->stmt, n);
            continue;
        }
        // Blanks (and the line end, CR included) behind a ';' are no
        // statement of their own: the next prompt is a fresh one.
        if (sp->carry_start && sp->len == 0 && (c == ' ' || c == '\n' || c == '\r')) continue;
        sp->carry_start = false;
        if (c == '\'') sp->in_literal = true;
        Append(sp, c);
    }
    return SPLIT_GO;
}

}  // namespace

int SPLIT_Feed(SPLITTER* sp, const char* piece, size_t len, SPLIT_RUNFUNC run, void* ctx) {
    if (len == 0) return SPLIT_GO;
    bool ends_line = piece[len - 1] == '\n';
    if (sp->dash_pending) {
        // The line began with a '-' that ended its piece: the line's second
        // character decides whether it is a comment.
        sp->dash_pending = false;
        if (piece[0] == '-') {
            sp->comment_line = true;
        } else if (Scan(sp, "-", 1, run, ctx) == SPLIT_QUIT) {
            return SPLIT_QUIT;
        }
    } else if (sp->line_start) {
        // A new line is taken whole, its leading blanks included; only the
        // text behind a ';' loses its leading blanks.
        sp->line_start = false;
        sp->comment_line = false;
        sp->carry_start = false;
        // Inside an open literal a line is data, whatever it begins with.
        if (!sp->in_literal) {
            if (piece[0] == '#') return SPLIT_QUIT;
            if (piece[0] == '-') {
                if (len == 1) {
                    sp->dash_pending = true;
                    return SPLIT_GO;
                }
                if (piece[1] == '-') sp->comment_line = true;
            }
        }
    }
    if (!sp->comment_line && Scan(sp, piece, len, run, ctx) == SPLIT_QUIT) return SPLIT_QUIT;
    sp->line_start = ends_line;
    return SPLIT_GO;
}
