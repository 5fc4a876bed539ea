// Compiler of WHERE conditions, SELECT bodies and ORDER BY lists, and the
// error conventions shared by every compile function of the client.
//
// Look-ahead: where a function must keep a name while it looks at the token
// after it, it keeps the name (at most SQL_MAXNAME characters, the lexer
// refuses longer ones) in a small local array and reads the next token into
// the current token buffer, so no nesting level costs a second token buffer.
#include "client/compile_expr.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "client/lexer.h"
#include "engine/codec.h"

namespace {

char* g_errtext = nullptr;  // the compilation's error text (SQL_ERRTEXT bytes) or null
int g_depth = 0;            // current nesting of parentheses and subselects

// Formats into a SQL_ERRTEXT buffer; a cut message ends in "...".
__attribute__((format(printf, 2, 0))) void FormatInto(char* buf, const char* format, va_list args) {
    if (buf == nullptr) return;
    int n = vsnprintf(buf, SQL_ERRTEXT, format, args);
    if (n >= SQL_ERRTEXT) memcpy(buf + SQL_ERRTEXT - 4, "...", 4);
}

void FormatIntoVa(char* buf, const char* format, ...) __attribute__((format(printf, 2, 3)));
void FormatIntoVa(char* buf, const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatInto(buf, format, args);
    va_end(args);
}

using Name = char[SQL_MAXNAME + 1];

void KeepName(Name name, const char* text) {
    size_t n = strnlen(text, SQL_MAXNAME);
    memcpy(name, text, n);
    name[n] = '\0';
}

bool IsComparison(char code) {
    return code == DBTK_LT || code == DBTK_GT || code == DBTK_LE || code == DBTK_GE || code == DBTK_EQ ||
           code == DBTK_NE || code == DBTK_LIKE;
}

bool IsOperand(char code) {
    return code == DBTK_Name || code == DBTK_IntValue || code == DBTK_FloatValue || code == DBTK_StringValue;
}

// One level deeper into parentheses or a subselect; refused beyond the limit
// so that deep text is a syntax error and never exhausts the stack.
struct Nested {
    bool ok;
    Nested() : ok(++g_depth <= SQL_MAXNESTING) {
        if (!ok) SQL_Error("Syntax error: expression nested too deeply (max = %d levels)", SQL_MAXNESTING);
    }
    ~Nested() { --g_depth; }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;
};

// The power of ten of the first digit other than 0 in a number text of the
// lexer (an optional '-', digits, an optional '.' and digits, an optional
// exponent), the exponent counted in; kept within +-10^15, far beyond any
// double. 0 for a text whose digits are all 0.
int64_t LeadingTens(const char* p) {
    constexpr int64_t kFar = 1000000000000000;
    if (*p == '-') p++;
    const char* q = p;
    while (*q >= '0' && *q <= '9') q++;
    int64_t place = q - p - 1;  // the power of ten of the digit at p
    int64_t tens = 0;
    bool found = false;
    for (; *p >= '0' && *p <= '9'; p++, place--)
        if (!found && *p != '0') {
            found = true;
            tens = place;
        }
    if (*p == '.') p++;
    for (; *p >= '0' && *p <= '9'; p++, place--)
        if (!found && *p != '0') {
            found = true;
            tens = place;
        }
    if (!found) return 0;
    if (*p == 'E' || *p == 'e') {
        p++;
        const bool minus = *p == '-';
        if (*p == '-' || *p == '+') p++;
        int64_t e = 0;
        for (; *p >= '0' && *p <= '9'; p++)
            if (e < kFar) e = e * 10 + (*p - '0');
        tens += minus ? -e : e;
    }
    return tens;
}

// The double a FLOAT literal stands for, read without the host's locale.
// Beyond the double's range it is what the text overflows or underflows
// to: an infinity when its magnitude is 1 or more, else a zero, either
// with the text's sign (as the "C" locale's strtod gives).
double DoubleOf(const char* text) {
    double v = 0;
    auto r = std::from_chars(text, text + strlen(text), v);
    if (r.ec != std::errc::result_out_of_range) return v;
    return std::copysign(LeadingTens(text) >= 0 ? HUGE_VAL : 0.0, text[0] == '-' ? -1.0 : 1.0);
}

// A subselect operand: the current token is "(" already read past; SELECT
// must follow. Writes 'u', the select body, and reads past ")".
int SubselectOperand(char* code, char* text) {
    Nested nest;
    if (!nest.ok) return 0;
    if (!SQL_Expect(code, DBTK_Select, text)) return 0;
    DBquery_addtok(DBTK_Select);
    if (!SQL_SelectBody(code, text)) return 0;
    if (!SQL_Require(*code, DBTK_RParen, "')'")) return 0;
    return SQL_Read(code, text, "expression");
}

}  // namespace

void SQL_BeginCompile(char* text, char* errtext) {
    SQL_SetText(text);
    g_errtext = errtext;
    g_depth = 0;
}

void SQL_Error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatInto(g_errtext, format, args);
    va_end(args);
}

void SQL_ErrorEnd(char* errtext, const char* what) {
    FormatIntoVa(errtext, "Unexpected end of query (expected %s)", what);
}

void SQL_ErrorExpected(const char* what, char found) {
    SQL_Error("Syntax error: %s expected (found '%s')", what, DBtok_namestr(found));
}

void SQL_ErrorExpectedToken(char expected, char found) {
    SQL_Error("Syntax error: %s expected (found %s)", DBtok_namestr(expected), DBtok_namestr(found));
}

int SQL_Read(char* code, char* text, const char* what) {
    if (SQL_GetToken(code, text)) return 1;
    SQL_ErrorEnd(g_errtext, what);
    return 0;
}

bool SQL_Require(char code, char wanted, const char* what) {
    if (code == wanted) return true;
    SQL_ErrorExpected(what, code);
    return false;
}

int32_t SQL_IntOf(const char* text) {
    int32_t v = 0;
    std::from_chars(text, text + strlen(text), v);
    return v;
}

int SQL_Expect(char* code, char expected, char* text) {
    if (!SQL_GetToken(code, text)) {
        SQL_Error("Unexpected end of file at '%s'", text);
        return 0;
    }
    if (*code != expected) {
        SQL_ErrorExpectedToken(expected, *code);
        return 0;
    }
    return 1;
}

int SQL_ExpectName(char* code, char* text) {
    if (!SQL_Expect(code, DBTK_Name, text)) return 0;
    DBquery_addtokname(DBTK_Name, text);
    return 1;
}

int SQL_WriteConstant(char code, const char* text, const char* what) {
    switch (code) {
        case DBTK_StringValue: DBquery_addtokstring(DBTK_StringValue, text); return 1;
        case DBTK_IntValue: DBquery_addtokint(DBTK_IntValue, SQL_IntOf(text)); return 1;
        case DBTK_FloatValue: DBquery_addtokfloat(DBTK_FloatValue, DoubleOf(text)); return 1;
        default: SQL_ErrorExpected(what, code); return 0;
    }
}

int SQL_Where(char* code, char* text) {
    DBquery_addtok(DBTK_Where);
    if (!SQL_Read(code, text, "expression")) return 0;
    if (!SQL_OrExpr(code, text)) return 0;
    DBquery_addtok(DBTK_Where);
    return 1;
}

int SQL_OrExpr(char* code, char* text) {
    if (!SQL_AndExpr(code, text)) return 0;
    while (*code == DBTK_OR) {
        if (!SQL_Read(code, text, "expression")) return 0;
        if (!SQL_AndExpr(code, text)) return 0;
        DBquery_addtok(DBTK_OR);
    }
    return 1;
}

int SQL_AndExpr(char* code, char* text) {
    if (!SQL_ExprElement(code, text)) return 0;
    while (*code == DBTK_AND) {
        if (!SQL_Read(code, text, "element")) return 0;
        if (!SQL_ExprElement(code, text)) return 0;
        DBquery_addtok(DBTK_AND);
    }
    return 1;
}

int SQL_ExprElement(char* code, char* text) {
    bool negated = false;
    if (*code == DBTK_NOT) {
        if (!SQL_Read(code, text, "expression")) return 0;
        negated = true;
    }

    if (*code == DBTK_LParen) {
        Nested nest;
        if (!nest.ok) return 0;
        if (!SQL_Read(code, text, "expression")) return 0;
        // A parenthesised SELECT standing as a whole condition has no meaning
        // for the engine (it is neither a comparison operand nor EXISTS), so
        // it is refused here instead of sending a body the engine misreads.
        if (*code == DBTK_Select) {
            SQL_ErrorExpected("expr-element", *code);
            return 0;
        }
        if (!SQL_OrExpr(code, text)) return 0;
        if (!SQL_Require(*code, DBTK_RParen, "')'")) return 0;
        if (!SQL_Read(code, text, "expression")) return 0;
    } else if (*code == DBTK_EXISTS) {
        Nested nest;
        if (!nest.ok) return 0;
        if (!SQL_Expect(code, DBTK_LParen, text)) return 0;
        if (!SQL_Expect(code, DBTK_Select, text)) return 0;
        DBquery_addtok(DBTK_SelectExists);
        if (!SQL_SelectBody(code, text)) return 0;
        DBquery_addtok(DBTK_EXISTS);
        if (!SQL_Require(*code, DBTK_RParen, "')'")) return 0;
        if (!SQL_Read(code, text, "expression")) return 0;
    } else if (IsOperand(*code)) {
        if (!SQL_AttribName(code, text)) return 0;
        if (IsComparison(*code)) {
            char op = *code;
            if (!SQL_Read(code, text, "expression")) return 0;
            if (*code == DBTK_LParen) {
                if (!SubselectOperand(code, text)) return 0;
            } else if (!SQL_AttribName(code, text)) {
                return 0;
            }
            DBquery_addtok(op);
        } else if (*code == DBTK_IN) {
            if (!SQL_Expect(code, DBTK_LParen, text)) return 0;
            int32_t count = 0;
            do {
                if (!SQL_Read(code, text, "value")) return 0;
                if (count == 0 && *code == DBTK_Select) {
                    Nested nest;
                    if (!nest.ok) return 0;
                    DBquery_addtok(DBTK_Select);
                    if (!SQL_SelectBody(code, text)) return 0;
                    count = 1;
                    break;
                }
                if (!SQL_ExprValue(code, text)) return 0;
                ++count;
            } while (*code == DBTK_Comma);
            DBquery_addtokint(DBTK_IntValue, count);
            DBquery_addtok(DBTK_IN);
            if (!SQL_Require(*code, DBTK_RParen, "')'")) return 0;
            if (!SQL_Read(code, text, "expression")) return 0;
        } else if (*code == DBTK_BETWEEN) {
            if (!SQL_Read(code, text, "const value")) return 0;
            if (!SQL_ExprValue(code, text)) return 0;
            if (!SQL_Require(*code, DBTK_AND, "'AND'")) return 0;
            if (!SQL_Read(code, text, "const value")) return 0;
            if (!SQL_ExprValue(code, text)) return 0;
            DBquery_addtok(DBTK_BETWEEN);
        }
    } else {
        SQL_ErrorExpected("expr-element", *code);
        return 0;
    }

    if (negated) DBquery_addtok(DBTK_NOT);
    return 1;
}

int SQL_ExprValue(char* code, char* text) {
    if (!SQL_WriteConstant(*code, text, "expr-value")) return 0;
    return SQL_Read(code, text, "expression");
}

int SQL_AttribName(char* code, char* text) {
    if (*code != DBTK_Name) return SQL_ExprValue(code, text);
    Name name;
    KeepName(name, text);
    if (!SQL_Read(code, text, "attrib-name")) return 0;
    if (*code != DBTK_Dot) {
        DBquery_addtokname(DBTK_Name, name);
        return 1;
    }
    // name.attribute: the name is a table identifier.
    DBquery_addtok(DBTK_Dot);
    DBquery_addtokname(DBTK_Name, name);
    if (!SQL_ExpectName(code, text)) return 0;
    return SQL_Read(code, text, "expression");
}

int SQL_SelectBody(char* code, char* text) {
    // Select list; items follow each other without separators.
    bool distinct = false;
    do {
        if (!SQL_Read(code, text, "attrib-list")) return 0;
        if (*code == DBTK_DISTINCT && !distinct) {
            distinct = true;
            DBquery_addtok(DBTK_DISTINCT);
            if (!SQL_Read(code, text, "attrib-list")) return 0;
        }
        switch (*code) {
            case DBTK_Star:
                DBquery_addtok(DBTK_Star);
                if (!SQL_Read(code, text, "FROM")) return 0;
                break;
            case DBTK_COUNT:
                DBquery_addtok(DBTK_COUNT);
                if (!SQL_Expect(code, DBTK_LParen, text)) return 0;
                if (!SQL_Expect(code, DBTK_Star, text)) return 0;
                if (!SQL_Expect(code, DBTK_RParen, text)) return 0;
                if (!SQL_Read(code, text, "FROM")) return 0;
                break;
            case DBTK_MIN:
            case DBTK_MAX: {
                DBquery_addtok(*code);
                if (!SQL_Expect(code, DBTK_LParen, text)) return 0;
                if (!SQL_Expect(code, DBTK_Name, text)) return 0;
                Name name;
                KeepName(name, text);
                if (!SQL_Read(code, text, "')'")) return 0;
                if (*code == DBTK_Dot) {
                    DBquery_addtokname(DBTK_StringValue, name);
                    if (!SQL_ExpectName(code, text)) return 0;
                    if (!SQL_Expect(code, DBTK_RParen, text)) return 0;
                } else {
                    if (!SQL_Require(*code, DBTK_RParen, "')'")) return 0;
                    DBquery_addtokname(DBTK_Name, name);
                }
                if (!SQL_Read(code, text, "FROM")) return 0;
                break;
            }
            case DBTK_Name: {
                Name name;
                KeepName(name, text);
                if (!SQL_Read(code, text, "FROM")) return 0;
                if (*code != DBTK_Dot) {
                    DBquery_addtokname(DBTK_Name, name);
                    break;
                }
                DBquery_addtokname(DBTK_StringValue, name);
                if (!SQL_Read(code, text, "attrib-name")) return 0;
                if (*code == DBTK_Star) {
                    DBquery_addtok(DBTK_Star);
                } else if (*code == DBTK_Name) {
                    DBquery_addtokname(DBTK_Name, text);
                } else {
                    SQL_ErrorExpected("attrib-name", *code);
                    return 0;
                }
                if (!SQL_Read(code, text, "FROM")) return 0;
                break;
            }
            default: SQL_ErrorExpected("attrib-name", *code); return 0;
        }
    } while (*code == DBTK_Comma);

    if (!SQL_Require(*code, DBTK_From, "FROM")) return 0;
    DBquery_addtok(DBTK_From);

    // FROM list: a table, then optionally its identifier.
    do {
        if (!SQL_Read(code, text, "table-list")) return 0;
        if (!SQL_Require(*code, DBTK_Name, "table-name")) return 0;
        DBquery_addtokname(DBTK_Name, text);
        if (!SQL_Read(code, text, "FROM")) return 0;
        if (*code == DBTK_Name) {
            DBquery_addtokname(DBTK_StringValue, text);
            if (!SQL_Read(code, text, "FROM")) return 0;
        }
    } while (*code == DBTK_Comma);

    if (*code == DBTK_Where && !SQL_Where(code, text)) return 0;
    if (*code == DBTK_OrderBy && !SQL_ParseOrderBy(code, text)) return 0;
    return 1;
}

int SQL_ParseOrderBy(char* code, char* text) {
    DBquery_addtok(DBTK_OrderBy);
    for (;;) {
        if (!SQL_Read(code, text, "attrib-list")) return 0;
        if (!SQL_Require(*code, DBTK_Name, "attrib-name")) return 0;
        Name name;
        KeepName(name, text);
        if (!SQL_Read(code, text, "';'")) return 0;
        if (*code == DBTK_Dot) {
            DBquery_addtok(DBTK_Dot);
            DBquery_addtokname(DBTK_Name, name);
            if (!SQL_ExpectName(code, text)) return 0;
            if (!SQL_Read(code, text, "';'")) return 0;
        } else {
            DBquery_addtokname(DBTK_Name, name);
        }
        if (*code == DBTK_ASC) {
            if (!SQL_Read(code, text, "';'")) return 0;
        } else if (*code == DBTK_DESC) {
            DBquery_addtok(DBTK_DESC);
            if (!SQL_Read(code, text, "';'")) return 0;
        }
        if (*code != DBTK_Comma) break;
    }
    DBquery_addtok(DBTK_OrderBy);
    return 1;
}

// Callers of DBquery_addwhere give a buffer of DB_MSGSIZE bytes.
static_assert(SQL_ERRTEXT == DB_MSGSIZE);

int DBquery_addwhere(char* sql, char* errtext) {
    if (sql == nullptr) {
        FormatIntoVa(errtext, "%s", "(DBquery_addwhere) condition text missing");
        return 0;
    }
    // Without a caller's buffer the messages go to one that lives only
    // during this call.
    char own[SQL_ERRTEXT];
    SQL_BeginCompile(sql, errtext != nullptr ? errtext : own);
    char code = DBTK_Unknown;
    char text[SQL_TOKENTEXT];
    int ok = SQL_Expect(&code, DBTK_Where, text) && SQL_Where(&code, text);
    // Callers end conditions with ';': one may follow, then only blanks.
    // Other text after the condition would otherwise be dropped without a word.
    if (ok && code == DBTK_End) {
        SQL_SkipBlanks();
        if (SQL_Text()[SQL_Position()] == '\0')
            code = DBTK_Unknown;
        else
            ok = SQL_Read(&code, text, "end of WHERE condition");
    }
    if (ok && (code != DBTK_Unknown || SQL_Text()[SQL_Position()] != '\0')) {
        SQL_ErrorExpected("end of WHERE condition", code);
        ok = 0;
    }
    g_errtext = nullptr;  // own may not outlive the call
    return ok;
}
