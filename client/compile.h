// Statement compiler: turns one SQL statement into a request (command byte
// and body) in the process-wide query buffer. The nesting parts (select
// bodies, WHERE conditions) and the error helpers live in compile_expr.h.
#pragma once

#include "client/compile_expr.h"
#include "client/lexer.h"

// Compiles one statement from a writable, NUL-terminated text that ends with
// ";" (the lexer upper-cases its words in place) and appends the request to
// the query buffer, which the caller has emptied with DBquery_reset. Returns
// 1 when the request is complete; 0 with the message in errtext (a
// SQL_ERRTEXT buffer) otherwise, and then the buffer must not be sent. After
// the statement's end only blanks and further ";" may follow.
int SQL_ParseCommand(char* sql, char* errtext);

// Statement functions: each takes the current token (its first keyword,
// already read), writes its body after the command byte and ends with the
// current token on the statement's end. 1 on success, 0 on failure.
// CREATE TABLE name (attr type [(size)] [NOT NULL], ...); writes the end token.
int SQL_ParseCreateTable(char* code, char* text);
// CREATE [UNIQUE] INDEX name ON table (attr, ...); writes the end token.
int SQL_ParseCreateIndex(char* code, char* text);
// INSERT INTO table [(attr, ...)] VALUES (constant, ...); the two counts
// must agree. Writes the end token.
int SQL_ParseInsert(char* code, char* text);
// SELECT body, then the statement's end (written).
int SQL_ParseSelect(char* code, char* text);
// UPDATE table SET attr = constant, ... [WHERE ...]; writes the end token.
int SQL_ParseUpdate(char* code, char* text);
// DELETE FROM table [WHERE ...]; writes the end token.
int SQL_ParseDelete(char* code, char* text);
// DECLARE name CURSOR FOR SELECT body; writes the end token.
int SQL_ParseDeclare(char* code, char* text);
