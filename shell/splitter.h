// Statement splitter of the SQL shell: turns the input, fed piece by piece
// as it is read (a line, or a part of a line too long for the read buffer),
// into complete statements, each ended by ';'. Every complete statement on a
// line runs in order; only an unfinished tail waits for the next line. A
// quote opens and closes a string literal and a backslash inside one takes
// the next character, as the SQL lexer reads them, so ';' and backslash-q
// inside a literal are data. "--" (comment line) and '#' (end) count only
// at the start of a real line outside a literal. The statement text grows
// as needed; nothing is cut.
#pragma once

#include <cstddef>

// What a feed asks of the caller.
inline constexpr int SPLIT_GO = 0;    // read on
inline constexpr int SPLIT_QUIT = 1;  // '#' at the start of a line or backslash-q: end now

// Receives one complete statement: its text with the final ';' and a NUL
// behind it (len does not count the NUL; the text may itself hold NUL bytes
// read from the input). The text is valid only during the call.
typedef void (*SPLIT_RUNFUNC)(void* ctx, const char* stmt, size_t len);

// The splitter's state; the caller owns the struct, starts it with
// SPLIT_Init and gives its buffer back with SPLIT_Free.
struct SPLITTER {
    char* stmt;            // statement being collected (MEM_Malloc, grows)
    size_t len;            // its length without the NUL
    size_t capacity;       // bytes allocated for stmt
    bool in_literal;       // inside a quoted string literal
    bool escaped;          // the previous literal character was a backslash
    bool line_start;       // the next piece begins a real line
    bool comment_line;     // the rest of the current real line is a "--" comment
    bool after_backslash;  // the previous character outside a literal was a backslash
    bool carry_start;      // right after a ';' on this line: leading blanks are skipped
    bool dash_pending;     // the line began with a piece of just "-" (maybe a comment)
};

// Starts an empty splitter at the start of a line; allocates nothing.
void SPLIT_Init(SPLITTER* sp);
// Gives the statement buffer back (a collected tail is dropped); safe twice,
// and the splitter may be fed again.
void SPLIT_Free(SPLITTER* sp);

// Feeds `len` bytes of input. A piece that ends in '\n' ends its real line;
// the next piece starts a new one. Each statement completed by this piece is
// handed to `run` in order before the call returns. Returns SPLIT_QUIT when
// the input asks to end the program (statements before that point have
// run; a half-collected statement is dropped), else SPLIT_GO.
int SPLIT_Feed(SPLITTER* sp, const char* piece, size_t len, SPLIT_RUNFUNC run, void* ctx);

// The text collected but not ended by ';' (at the end of the input: what is
// not run), from its first to its last character that is not white space;
// a lone '-' that began the last piece counts as text. Gives its length (0
// when nothing but white space was collected) and points *text at it; the
// text stays valid until the next feed.
size_t SPLIT_Unfinished(SPLITTER* sp, const char** text);
// True when statement text has been collected (the continuation prompt).
bool SPLIT_Pending(const SPLITTER* sp);
// True when the line just read was a "--" comment (the next line is read
// without a new prompt).
bool SPLIT_AfterComment(const SPLITTER* sp);
