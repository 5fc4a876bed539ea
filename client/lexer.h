// SQL lexer: cuts SQL text into the one-byte token codes that the compilers
// write into requests. Keywords and identifiers are case-blind: the lexer
// upper-cases the leading run of letters of every word in place in the text
// it reads, and upper-cases identifiers as it copies them.
//
// The lexer state (text and read position) is process-wide: one compilation
// at a time, on one thread. A compilation points the lexer at its text with
// SQL_SetText before its first token.
#pragma once

// Size of every token text buffer, the terminating NUL included.
inline constexpr int SQL_TOKENTEXT = 10000;
// Longest identifier; one more character is refused.
inline constexpr int SQL_MAXNAME = 31;
// Longest string literal; one more character is refused.
inline constexpr int SQL_MAXSTRING = SQL_TOKENTEXT - 1;

// Points the lexer at a writable, NUL-terminated text and sets the read
// position to 0.
void SQL_SetText(char* text);
// The text and read position the lexer works on (for the compilers' checks of
// what follows a statement).
char* SQL_Text();
// The read position: the index in SQL_Text() of the next character to read.
int SQL_Position();

// Reads the next token. Returns 1 with the code in *code and, for identifiers,
// string literals and numbers, the token's text in text (else ""). The code
// DBTK_Unknown with return 1 means no token starts at the position (end of
// text, or a character that starts none). Returns 0 on a lexical error with
// its description in text and *code set to DBTK_Unknown. text must hold
// SQL_TOKENTEXT characters.
int SQL_GetToken(char* code, char* text);

// Moves the read position past white space (never past the NUL).
void SQL_SkipBlanks();
