// The DOZUR type catalogue and the generators of table-access code texts.
#include "dozur/types.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dozur/alloc.h"
#include "foundation/cnumbers.h"
#include "foundation/msg.h"

namespace {

// The six-character conversion for a quoted value inside a generated C string literal.
constexpr const char* kQuoted = "\\\"%s\\\"";

// Ends the program: the generator `fn` met a type id it does not know.
[[noreturn]] void UnknownType(const char* fn, int typeId) {
    // The caller passes its own message name, such as "_GenVarPref", so the text names the
    // generator that failed and not this helper.
    MSG_Print("(%s) Error: TypeId '%d' unknown!\n", fn, typeId);
    // MSG_Exit must not come back: this function is marked noreturn, and its callers have no
    // return statement after the call.
    MSG_Exit(1);
}

// Fills a template whose only conversions are %s (the variable expression,
// possibly twice) and %d (the size). The variable expression is outside text,
// so it is copied in, never used as a format.
char* Fill(const char* tmpl, const char* var, int size) {
    // The text is built here and copied at its exact length at the end, so a caller's block is
    // only as large as its text. For the template "Make_DbValueString(%s, %d)", the variable
    // "rec.fszName" and size 30 the result is "Make_DbValueString(rec.fszName, 30)".
    char buf[GEN_TEXTSIZE];
    size_t used = 0;
    auto put = [&](const char* s, size_t n) {
        // Cuts the piece so that one byte stays free for the closing NUL. With 9990 characters
        // used, a piece of 20 is cut to 9. Once 9999 are used, later pieces shrink to 0, so used
        // never passes the last byte.
        if (used + n >= sizeof buf) n = sizeof buf - 1 - used;
        memcpy(buf + used, s, n);
        used += n;
    };
    for (const char* p = tmpl; *p != '\0'; p++) {
        if (p[0] == '%' && p[1] == 's') {
            put(var, strlen(var));
            p++;
        } else if (p[0] == '%' && p[1] == 'd') {
            // Sixteen bytes hold the longest 32-bit number, "-2147483648" with its NUL, so n is
            // the true length and can be used unchecked.
            char num[16];
            const int n = snprintf(num, sizeof num, "%d", size);
            put(num, static_cast<size_t>(n));
            p++;
        } else {
            put(p, 1);
        }
    }
    buf[used] = '\0';
    // The caller owns this copy. There is no null result to test for, since a failed copy ends the
    // program.
    return mystrdup_or_exit(buf);
}

// The match is case-sensitive and may lie anywhere in the name: "NetFAmount" counts as an amount,
// "famount" does not.
int IsAmount(const char* attribName) { return TYPE_StrContains(attribName, "FAmount"); }

// The cast matters here and in the two tests below: a plain char may be negative for bytes above
// 127, and the ctype functions are undefined for negative values other than EOF.
int IsSpace(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }
int IsIdentStart(char c) { return isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
int IsIdentChar(char c) { return isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Stops at the closing NUL, which is not white space, so it cannot run past the end of the text.
const char* SkipSpace(const char* p) {
    while (IsSpace(*p)) p++;
    return p;
}

// Any run of the character c, each followed by white space.
const char* SkipRun(const char* p, char c) {
    while (*p == c) p = SkipSpace(p + 1);
    return p;
}

// One row of the display generators: the four wrappers of a value function.
struct DisplayRow {
    const char* plain;
    const char* make;
    const char* html;
    const char* make_html;
};

// Selects a member of DisplayRow through the switch in DisplayTemplate. A new kind needs a member,
// a text in every row and a case there.
enum DisplayKind { DISPLAY_PLAIN, DISPLAY_MAKE, DISPLAY_HTML, DISPLAY_MAKE_HTML };

const char* DisplayTemplate(const char* attribName, int typeId, DisplayKind kind) {
    // Only the string and binary rows contain %d. For the other rows the size given to the
    // generators has no effect.
    static const DisplayRow kString = {"Reduce_String(Make_ValueString(%s,%d))",
                                       "Make_Reduce_String(Make_ValueString(%s,%d))",
                                       "Reduce_HTML_String(Make_DbValueString(%s,%d))",
                                       "Make_Reduce_HTML_String(Make_DbValueString(%s,%d))"};
    static const DisplayRow kBinary = {"Make_BinaryString(%s,%d)", "Make_BinaryString(%s,%d)",
                                       "Reduce_HTML_String(Make_BinaryString(%s,%d))",
                                       "Make_Reduce_HTML_String(Make_BinaryString(%s,%d))"};
    // The time, date and timestamp functions take an address. The parentheses make the & apply to
    // the whole variable expression, whatever its form.
    static const DisplayRow kTime = {
        "Reduce_String(Make_FETimeString(&(%s)))", "Make_Reduce_String(Make_FETimeString(&(%s)))",
        "Reduce_HTML_String(Make_ZeitString(&(%s)))", "Make_Reduce_HTML_String(Make_ZeitString(&(%s)))"};
    static const DisplayRow kDate = {"Reduce_String(Make_FEDateString(&(%s)))",
                                     "Make_Reduce_String(Make_FEDateString(&(%s)))",
                                     "Reduce_HTML_String(Make_HTML_DateString(&(%s)))",
                                     "Make_Reduce_HTML_String(Make_HTML_DateString(&(%s)))"};
    static const DisplayRow kDati = {"Reduce_String(Make_FETimestampString(&(%s)))",
                                     "Make_Reduce_String(Make_FETimestampString(&(%s)))",
                                     "Reduce_HTML_String(Make_HTML_TimestampString(&(%s)))",
                                     "Make_Reduce_HTML_String(Make_HTML_TimestampString(&(%s)))"};
    static const DisplayRow kLogical = {
        "Reduce_String(Make_LogicalString(%s))", "Make_Reduce_String(Make_LogicalString(%s))",
        "Reduce_HTML_String(Make_LogicalString(%s))", "Make_Reduce_HTML_String(Make_LogicalString(%s))"};
    static const DisplayRow kChar = {
        "Reduce_String(Make_CharString(%s))", "Make_Reduce_String(Make_CharString(%s))",
        "Reduce_HTML_String(Make_CharString(%s))", "Make_Reduce_HTML_String(Make_CharString(%s))"};
    static const DisplayRow kAmount = {
        "Reduce_String(Make_AmountString(%s))", "Make_Reduce_String(Make_AmountString(%s))",
        "Reduce_HTML_String(Make_AmountString(%s))", "Make_Reduce_HTML_String(Make_AmountString(%s))"};
    static const DisplayRow kDouble = {
        "Reduce_NumString(Make_DoubleString(%s))", "Make_Reduce_NumString(Make_DoubleString(%s))",
        "Reduce_HTML_NumString(Make_DoubleString(%s))", "Make_Reduce_HTML_NumString(Make_DoubleString(%s))"};
    static const DisplayRow kLong = {
        "Reduce_NumString(Make_LongString(%s))", "Make_Reduce_NumString(Make_LongString(%s))",
        "Reduce_HTML_NumString(Make_LongString(%s))", "Make_Reduce_HTML_NumString(Make_LongString(%s))"};
    static const DisplayRow kShort = {
        "Reduce_NumString(Make_ShortString(%s))", "Make_Reduce_NumString(Make_ShortString(%s))",
        "Reduce_HTML_NumString(Make_ShortString(%s))", "Make_Reduce_HTML_NumString(Make_ShortString(%s))"};
    // The variable itself, with no function around it. It serves INT, the unsigned types and FLOAT
    // when the name is no amount, and also ids outside the catalogue, which do not end the program
    // here.
    static const DisplayRow kBare = {"%s", "%s", "%s", "%s"};

    const DisplayRow* row = &kBare;
    // The first matching test wins, so the order of this chain is part of the result.
    if (TYPE_IsString(typeId)) {
        row = &kString;
    } else if (TYPE_IsBinary(typeId)) {
        row = &kBinary;
    } else if (TYPE_IsTime(typeId)) {
        row = &kTime;
    } else if (TYPE_IsDate(typeId)) {
        row = &kDate;
    } else if (TYPE_IsDati(typeId)) {
        row = &kDati;
    } else if (TYPE_IsLogical(typeId)) {
        // Must come before the TYPE_IsChar test, which is true for LOGICAL as well. The other way
        // round, a LOGICAL field would be shown through Make_CharString.
        row = &kLogical;
    } else if (TYPE_IsChar(typeId)) {
        row = &kChar;
    } else if (IsAmount(attribName)) {
        // Stands after the text, date and character classes and before the numeric ones. A STRING
        // named "FAmountText" therefore stays a string, while a DOUBLE named "FAmountNet" is shown
        // as an amount and not through Make_DoubleString.
        row = &kAmount;
    } else if (typeId == TYPEID_DOUBLE) {
        // Compares with DOUBLE alone and not with TYPE_IsFloat, so a FLOAT that is no amount keeps
        // the bare row.
        row = &kDouble;
    } else if (typeId == TYPEID_LONG) {
        row = &kLong;
    } else if (typeId == TYPEID_SHORT) {
        row = &kShort;
    }
    switch (kind) {
        case DISPLAY_PLAIN: return row->plain;
        case DISPLAY_MAKE: return row->make;
        case DISPLAY_HTML: return row->html;
        case DISPLAY_MAKE_HTML: return row->make_html;
    }
    return row->plain;
}

}  // namespace

// A NaN gives 0, because every comparison with it is false.
int DOUBLE_IsNull(double v) { return std::fabs(v - NULL_DOUBLE) < 1e-12 ? 1 : 0; }

int TYPE_IsString(int typeId) { return typeId == TYPEID_STRING; }
int TYPE_IsBinary(int typeId) { return typeId == TYPEID_BINARY; }
int TYPE_IsTime(int typeId) { return typeId == TYPEID_TIME; }
int TYPE_IsDate(int typeId) { return typeId == TYPEID_DATE; }
int TYPE_IsDati(int typeId) { return typeId == TYPEID_DATI; }
int TYPE_IsLogical(int typeId) { return typeId == TYPEID_LOGICAL; }
// Overlaps TYPE_IsLogical on purpose of the shared one-character form; code that treats LOGICAL
// differently has to test for it first.
int TYPE_IsChar(int typeId) { return typeId == TYPEID_LOGICAL || typeId == TYPEID_CHAR; }
int TYPE_IsShort(int typeId) { return typeId == TYPEID_SHORT || typeId == TYPEID_USHORT; }
// Relies on the ids from SHORT (2) to ULONG (7) being consecutive. An id of another class placed
// in that range would count as an integer. SHORT and USHORT belong here too, so a caller that
// tells them apart tests TYPE_IsShort first.
int TYPE_IsInteger(int typeId) { return typeId >= TYPEID_SHORT && typeId <= TYPEID_ULONG; }
int TYPE_IsFloat(int typeId) { return typeId == TYPEID_FLOAT || typeId == TYPEID_DOUBLE; }

int TYPE_GetId(const char* typeName) {
    static const struct {
        const char* name;
        int id;
    } kNames[] = {{"LOGICAL", TYPEID_LOGICAL}, {"SHORT", TYPEID_SHORT},   {"INT", TYPEID_INT},
                  {"LONG", TYPEID_LONG},       {"USHORT", TYPEID_USHORT}, {"UINT", TYPEID_UINT},
                  {"ULONG", TYPEID_ULONG},     {"FLOAT", TYPEID_FLOAT},   {"DOUBLE", TYPEID_DOUBLE},
                  {"CHAR", TYPEID_CHAR},       {"STRING", TYPEID_STRING}, {"BINARY", TYPEID_BINARY},
                  {"DATE", TYPEID_DATE},       {"TIME", TYPEID_TIME},     {"DATI", TYPEID_DATI}};
    for (const auto& n : kNames) {
        // The comparison is exact, so "long" or "LONG " is not found and ends the program.
        if (strcmp(typeName, n.name) == 0) return n.id;
    }
    MSG_Print("(_GetTypeId) Error: Type-name '%s' not defined!\n", typeName);
    MSG_Exit(1);
}

int TYPE_GetSize(int typeId) {
    switch (typeId) {
        case TYPEID_LOGICAL: return 1;
        case TYPEID_SHORT: return 2;
        case TYPEID_INT: return 4;
        // LONG and ULONG are four bytes in a record, even on platforms where a C long has eight.
        case TYPEID_LONG: return 4;
        case TYPEID_USHORT: return 2;
        case TYPEID_UINT: return 4;
        case TYPEID_ULONG: return 4;
        case TYPEID_FLOAT: return 4;
        case TYPEID_DOUBLE: return 8;
        case TYPEID_CHAR: return 1;
        case TYPEID_DATE: return 4;
        case TYPEID_TIME: return 3;
        case TYPEID_DATI: return 12;
        case TYPEID_BINARY: return 1;
        default: break;
    }
    MSG_Print("(_GetTypeSize) Error: Size for type-id '%d' not defined!\n", typeId);
    MSG_Exit(1);
}

const char* TYPE_GenDBType(int typeId) {
    switch (typeId) {
        case TYPEID_LOGICAL: return "CHARACTER(1)";
        case TYPEID_SHORT: return "SMALLINT";
        case TYPEID_INT: return "INTEGER";
        case TYPEID_LONG: return "INTEGER";
        case TYPEID_USHORT: return "SMALLINT";
        case TYPEID_UINT: return "INTEGER";
        case TYPEID_ULONG: return "INTEGER";
        case TYPEID_FLOAT: return "FLOAT";
        case TYPEID_DOUBLE: return "FLOAT";
        case TYPEID_CHAR: return "CHARACTER(1)";
        case TYPEID_STRING: return "CHARACTER";
        case TYPEID_DATE: return "DATE";
        case TYPEID_TIME: return "TIME";
        case TYPEID_DATI: return "TIMESTAMP";
        default: break;
    }
    // This one message goes to standard output.
    printf("(_GenDBType) Error: TypeId '%d' unknown!\n", typeId);
    // Pushes the message out before the program ends, so that it does not depend on MSG_Exit
    // flushing the stdio buffers.
    fflush(stdout);
    MSG_Exit(1);
}

const char* TYPE_GenVarPref(int typeId, const char* attribName) {
    // Tested before the type, so a name such as "fdPrice" gives "" even with an unknown id. The
    // test is case-sensitive: "FAmount" as a DOUBLE still gets "fd".
    if (attribName[0] == 'f') return "";
    switch (typeId) {
        case TYPEID_LOGICAL: return "fc";
        case TYPEID_SHORT: return "fs";
        case TYPEID_INT: return "fl";
        case TYPEID_LONG: return "fl";
        case TYPEID_USHORT: return "fs";
        case TYPEID_UINT: return "fl";
        case TYPEID_ULONG: return "fl";
        case TYPEID_FLOAT: return "fd";
        case TYPEID_DOUBLE: return "fd";
        case TYPEID_CHAR: return "fc";
        case TYPEID_STRING: return "fsz";
        case TYPEID_DATE: return "fda";
        case TYPEID_TIME: return "fti";
        case TYPEID_DATI: return "fdt";
        case TYPEID_BINARY: return "fsz";
        default: break;
    }
    UnknownType("_GenVarPref", typeId);
}

const char* TYPE_GenWhereStr(int typeId) {
    switch (typeId) {
        case TYPEID_LOGICAL:
        case TYPEID_CHAR: return "'%c'";
        case TYPEID_SHORT:
        case TYPEID_INT:
        case TYPEID_LONG:
        case TYPEID_USHORT:
        case TYPEID_UINT:
        case TYPEID_ULONG: return "%d";
        case TYPEID_FLOAT:
        // Fifteen significant digits are what a double can carry from decimal text and back
        // without change.
        case TYPEID_DOUBLE: return "%.15g";
        case TYPEID_STRING:
        case TYPEID_DATE:
        case TYPEID_TIME:
        case TYPEID_DATI:
        case TYPEID_BINARY: return "'%s'";
        default: break;
    }
    UnknownType("_GenWhereStr", typeId);
}

// The template of an attribute's value: INT and the unsigned types bare,
// FLOAT bare unless it is an amount, every other type as `text`; nullptr for
// an unknown type, and for BINARY unless `binary`.
static const char* AttribTemplate(const char* attribName, int typeId, const char* text, bool binary) {
    switch (typeId) {
        case TYPEID_INT:
        case TYPEID_USHORT:
        case TYPEID_UINT:
        case TYPEID_ULONG: return "%d";
        // An amount is shown through Make_AmountString, which gives a text and needs a string
        // conversion. Any other FLOAT is shown as the bare variable, so its conversion must take a
        // number.
        case TYPEID_FLOAT: return IsAmount(attribName) ? text : "%.15g";
        case TYPEID_LOGICAL:
        case TYPEID_SHORT:
        case TYPEID_LONG:
        case TYPEID_DOUBLE:
        case TYPEID_CHAR:
        case TYPEID_STRING:
        case TYPEID_DATE:
        case TYPEID_TIME:
        // For names that are no amount, the types listed here are those DisplayTemplate wraps in a
        // function giving text, SHORT, LONG and DOUBLE included. The bare types above match its
        // bare row. A change on one side has to be made on the other, or the generated format and
        // its argument disagree.
        case TYPEID_DATI: return text;
        case TYPEID_BINARY: return binary ? text : nullptr;
        default: return nullptr;
    }
}

const char* TYPE_GenAttribStr(const char* attribName, int typeId) {
    const char* t = AttribTemplate(attribName, typeId, kQuoted, true);
    if (t == nullptr) UnknownType("_GenAttribStr", typeId);
    return t;
}

const char* TYPE_GenHTMLAttribStr(const char* attribName, int typeId) {
    // Passing false makes BINARY come back as nullptr, so it ends the program below just like an
    // unknown id.
    const char* t = AttribTemplate(attribName, typeId, "%s", false);
    if (t == nullptr) UnknownType("_GenHTMLAttribStr", typeId);
    return t;
}

char* TYPE_GenDbValueStr(int typeId, const char* varExpr, int size) {
    // Stays in force for all numeric types, and for unknown ids, which are not refused here: the
    // result is then a plain copy of the variable expression.
    const char* t = "%s";
    if (TYPE_IsString(typeId)) {
        t = "Make_DbValueString(%s, %d)";
    } else if (TYPE_IsBinary(typeId)) {
        t = "Make_DbValueBinary(%s, %d)";
    } else if (TYPE_IsTime(typeId)) {
        t = "Make_TimeString(&(%s))";
    } else if (TYPE_IsDate(typeId)) {
        t = "Make_DateString(&(%s))";
    } else if (TYPE_IsDati(typeId)) {
        t = "Make_DatiString(&(%s))";
    } else if (TYPE_IsChar(typeId)) {
        // Covers LOGICAL and CHAR together; this generator makes no difference between them.
        t = "Make_CharValue(%s)";
    }
    return Fill(t, varExpr, size);
}

char* TYPE_GenDBqueryStr(int typeId, const char* varExpr) {
    const char* t = nullptr;
    if (TYPE_IsString(typeId)) {
        t = "DBquery_addtokstring(DBTK_CHARACTER,%s)";
    } else if (TYPE_IsBinary(typeId)) {
        // The variable appears twice, as the data and as the source of its length. The generated
        // code reads a short at the start of the data and adds the size of that short: a stored
        // length of 20 gives 22 bytes with a two-byte short.
        t = "DBquery_addtokdata(DBTK_BINARY,%s,(short)(*(short*)%s+sizeof(short)))";
    } else if (TYPE_IsTime(typeId)) {
        t = "DBquery_addtokdata(DBTK_TIME,&%s,sizeof(DBTIME))";
    } else if (TYPE_IsDate(typeId)) {
        t = "DBquery_addtokdata(DBTK_DATE,&%s,sizeof(DBDATE))";
    } else if (TYPE_IsDati(typeId)) {
        t = "DBquery_addtokdata(DBTK_TIMESTAMP,&%s,sizeof(DBDATI))";
    } else if (TYPE_IsChar(typeId)) {
        t = "DBquery_addtokdata(DBTK_CHARACTER,&%s,1)";
    } else if (TYPE_IsShort(typeId)) {
        // Has to precede the TYPE_IsInteger test, which also accepts SHORT and USHORT. They would
        // otherwise be written as DBTK_INTEGER, reading sizeof(int) bytes from a two-byte field.
        t = "DBquery_addtokdata(DBTK_SMALLINT,&%s,sizeof(short))";
    } else if (TYPE_IsFloat(typeId)) {
        t = "DBquery_addtokdata(DBTK_FLOAT,&%s,sizeof(double))";
    } else if (TYPE_IsInteger(typeId)) {
        t = "DBquery_addtokdata(DBTK_INTEGER,&%s,sizeof(int))";
    } else {
        MSG_Print("(_GenDBqueryStr) Unknown typeid\n");
        MSG_Exit(1);
    }
    // The size is a dummy: none of the templates above contains %d.
    return Fill(t, varExpr, 0);
}

char* TYPE_GenValueStr(const char* attribName, int typeId, const char* varExpr, int size) {
    // This and the next three generators differ only in the kind they ask for. A LONG named
    // "Count" in "r.flCount" gives "Reduce_NumString(Make_LongString(r.flCount))" here and
    // "Make_Reduce_NumString(Make_LongString(r.flCount))" from the next one.
    return Fill(DisplayTemplate(attribName, typeId, DISPLAY_PLAIN), varExpr, size);
}
char* TYPE_GenMakeValueStr(const char* attribName, int typeId, const char* varExpr, int size) {
    return Fill(DisplayTemplate(attribName, typeId, DISPLAY_MAKE), varExpr, size);
}
char* TYPE_GenHTMLValueStr(const char* attribName, int typeId, const char* varExpr, int size) {
    return Fill(DisplayTemplate(attribName, typeId, DISPLAY_HTML), varExpr, size);
}
char* TYPE_GenMakeHTMLValueStr(const char* attribName, int typeId, const char* varExpr, int size) {
    return Fill(DisplayTemplate(attribName, typeId, DISPLAY_MAKE_HTML), varExpr, size);
}

int TYPE_StrContains(const char* text, const char* part) {
    const size_t n = strlen(part);
    // Each position of text is tried as a start, so overlapping beginnings are not missed: "aab"
    // in "aaab" fails at the first 'a' and is found at the second. An empty part has NUL as its
    // first character, which no position in this loop equals, hence the result 0.
    for (const char* p = text; *p != '\0'; p++) {
        if (*p != part[0]) continue;
        size_t k = 0;
        while (k < n && p[k] != '\0' && p[k] == part[k]) k++;
        if (k == n) return 1;
    }
    return 0;
}

int TYPE_IsVarExpr(const char* text) {
    const char* p = SkipSpace(text);
    // Three runs in this order admit "(*p)", "*(p)" and "(*(p))" alike. The text "(*p)->x.y"
    // passes '(' and '*', the name p, then ')', and the loop below takes "->x" and ".y" up to the
    // end.
    p = SkipRun(p, '(');
    p = SkipRun(p, '*');
    p = SkipRun(p, '(');
    // Also refuses an empty text, as well as numbers and quoted literals. TYPE_CheckValStr depends
    // on that to tell literals from variables.
    if (!IsIdentStart(*p)) return 0;
    while (IsIdentChar(*p)) p++;
    p = SkipSpace(p);
    p = SkipRun(p, ')');
    while (*p == '.' || *p == '-') {
        if (*p == '-') {
            // A lone '-' is a subtraction and no member access, so "a-b" is refused. Reading p[1]
            // stays within the text, since p[0] is not the NUL.
            if (p[1] != '>') return 0;
            p += 2;
        } else {
            p += 1;
        }
        p = SkipSpace(p);
        if (!IsIdentStart(*p)) return 0;
        while (IsIdentChar(*p)) p++;
        p = SkipSpace(p);
        p = SkipRun(p, ')');
    }
    // Anything left over refuses the text, so subscripts and calls such as "a[1]" or "f(x)" are
    // not variable expressions.
    return *p == '\0' ? 1 : 0;
}

int TYPE_CheckValStr(const char* text, int maxLen, const char* typeName, int* isLiteral, int* tooLong) {
    *tooLong = 0;
    // Looked up before the text is examined, so an unknown type name ends the program even when
    // the text is a variable.
    const int typeId = TYPE_GetId(typeName);
    const char* p = SkipSpace(text);
    // Takes off one leading sign: "&rec.fdaStart" is tested as "rec.fdaStart". The '&' has to go
    // here because TYPE_IsVarExpr does not accept it.
    const char* expr = (*p == '&' || *p == '*') ? p + 1 : text;
    if (TYPE_IsVarExpr(expr)) {
        *isLiteral = 0;
        // The variable's own type is not compared with typeName. Nothing has been allocated yet,
        // so leaving here needs no clean-up.
        return 1;
    }
    *isLiteral = 1;
    // The trailing %s only catches what follows the literal; it is sized to
    // the whole text so that it can never overrun.
    const size_t len = strlen(text);
    char* rest = static_cast<char*>(mymalloc(static_cast<int32_t>(len + 1)));
    int ok = 0;
    switch (typeId) {
        case TYPEID_LOGICAL:
        case TYPEID_CHAR: {
            char c;
            // The count must be exactly 1: the value was read and the trailing %s found nothing.
            // "'a' x" gives 2 and is refused, and a text with no opening quote gives 0.
            ok = sscanf(text, " '%c' %s", &c, rest) == 1;
            break;
        }
        case TYPEID_SHORT:
        case TYPEID_INT:
        case TYPEID_LONG: {
            int v;
            // The number read is thrown away, here and in the next two cases; only the count
            // decides.
            ok = CNUM_Scan(text, " %d %s", &v, rest) == 1;
            break;
        }
        case TYPEID_USHORT:
        case TYPEID_UINT:
        case TYPEID_ULONG: {
            unsigned v;
            ok = CNUM_Scan(text, " %u %s", &v, rest) == 1;
            break;
        }
        case TYPEID_FLOAT:
        case TYPEID_DOUBLE: {
            // The %f conversion needs a float. As the value is not used, its lower precision does
            // not matter for DOUBLE.
            float v;
            ok = CNUM_Scan(text, " %f %s", &v, rest) == 1;
            break;
        }
        // Reached by STRING, DATE, TIME, DATI and BINARY, since TYPE_GetId returns known ids only.
        default: {
            char* quoted = static_cast<char*>(mymalloc(static_cast<int32_t>(len + 1)));
            // The %[ conversion needs at least one character, so an empty literal "" gives 0 and
            // is refused. The buffer has room for the whole text, so the unbounded conversion
            // fits.
            ok = sscanf(text, " \"%[^\"]\" %s", quoted, rest) == 1;
            if (ok) {
                const size_t qlen = strlen(quoted);
                if (typeId == TYPEID_STRING) {
                    // A negative maxLen turns the limit off. With maxLen 3 the literal "abcd" sets
                    // *tooLong to 1 while ok stays 1, so the caller has to look at both results.
                    if (maxLen >= 0 && qlen > static_cast<size_t>(maxLen)) *tooLong = 1;
                } else if (typeId == TYPEID_DATE) {
                    // Only the length is tested for the three date and time types: "2024-01-31"
                    // has the 10 characters required here, "12:30:00" the 8 required for TIME.
                    ok = qlen == 10;
                } else if (typeId == TYPEID_TIME) {
                    ok = qlen == 8;
                } else if (typeId == TYPEID_DATI) {
                    ok = qlen == 26;
                }
            }
            myfree(quoted);
            break;
        }
    }
    // Every case leaves the switch by break, so this one call frees rest on all paths. A return
    // inside a case would leak it.
    myfree(rest);
    return ok ? 1 : 0;
}
