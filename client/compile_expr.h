// Compiler of the nesting parts of SQL: WHERE conditions (written in postfix
// between two WHERE tokens), SELECT bodies (select list, FROM list, WHERE,
// ORDER BY) and ORDER BY lists, appended to the request in the query buffer.
// Also the error conventions that every compile function shares.
// (DBquery_addwhere, for generated table-access code, is in client/client.h.)
//
// Every compile function takes the current token (code and a SQL_TOKENTEXT
// text buffer), returns 1 on success and 0 on failure; the first failure's
// message is left in the compiler's error text and ends the compilation.
#pragma once

#include <cstdint>

// Size of the compiler's error text buffer, the NUL included.
inline constexpr int SQL_ERRTEXT = 10000;
// Deepest nesting of parenthesised expressions and subselects accepted.
inline constexpr int SQL_MAXNESTING = 64;

// Starts a compilation: points the lexer at the text (position 0) and the
// compiler's error text at errtext (a SQL_ERRTEXT buffer, or null to keep no
// message).
void SQL_BeginCompile(char* text, char* errtext);

// Writes one message into the error text, replacing what was there; a
// message too long for the buffer is cut and ends in "...". Nothing when the
// compilation keeps no error text.
void SQL_Error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "Unexpected end of query (expected <what>)" into errtext (may be null:
// then nothing), replacing what was there.
void SQL_ErrorEnd(char* errtext, const char* what);
// "Syntax error: <what> expected (found '<name of found>')".
void SQL_ErrorExpected(const char* what, char found);
// "Syntax error: <name of expected> expected (found <name of found>)", the
// message of SQL_Expect for a token that does not fit.
void SQL_ErrorExpectedToken(char expected, char found);
// Reads one token and requires the expected code; 0 with "Unexpected end of
// file at '<lexer's message>'" or SQL_ErrorExpectedToken's message.
int SQL_Expect(char* code, char expected, char* text);
// Reads one token, requires a name and writes it to the request; 0 as
// SQL_Expect.
int SQL_ExpectName(char* code, char* text);
// Reads one token: 1, or 0 with SQL_ErrorEnd(what) when the lexer fails
// (its own description is not kept).
int SQL_Read(char* code, char* text, const char* what);
// True when the current token is wanted; else SQL_ErrorExpected with what.
bool SQL_Require(char code, char wanted, const char* what);
// The value of an integer token's text (the lexer gives 'd' only in range);
// 0 for text that is no int32.
int32_t SQL_IntOf(const char* text);

// The grammar, one function per part. Each starts at the current token and
// returns 1 with the current token being the first one after its part.
//
// WHERE (the current token): writes WHERE, the condition in postfix, WHERE.
int SQL_Where(char* code, char* text);
// Terms joined by OR; an OR token is written after each term past the first.
int SQL_OrExpr(char* code, char* text);
// Elements joined by AND, written as SQL_OrExpr writes OR.
int SQL_AndExpr(char* code, char* text);
// [NOT] and one of: a parenthesised condition; EXISTS (SELECT ...); an
// operand with a comparison (to an operand or a parenthesised SELECT), IN
// (values or one SELECT) or BETWEEN constant AND constant. An operand with
// none of these is written alone; the engine judges it. Deeper nesting than
// SQL_MAXNESTING is refused.
int SQL_ExprElement(char* code, char* text);
// A constant (string, integer or float), written, then the next token read;
// 0 with "expr-value expected" for anything else.
int SQL_ExprValue(char* code, char* text);
// An operand: name, table.name (written as '.', table, name) or a constant.
int SQL_AttribName(char* code, char* text);
// From SELECT (the current token, written by the caller): the select list,
// FROM with tables and their identifiers, then WHERE and ORDER BY if present.
int SQL_SelectBody(char* code, char* text);
// ORDER BY (the current token): writes it, each key (name or '.' table name,
// followed by DESC when descending; ASC is the default and not written), and
// ORDER BY again.
int SQL_ParseOrderBy(char* code, char* text);

// Writes a constant token ('d', 'e' or 'f') from the current token; 0 with
// "<what> expected" for any other token. Shared by INSERT and UPDATE values.
int SQL_WriteConstant(char code, const char* text, const char* what);
