// SQL lexer: keywords, identifiers, string literals, numbers and operators.
// Character classes are plain 7-bit ASCII on unsigned bytes, never the
// locale's: bytes 0x80 to 0xFF belong to no class.
#include "client/lexer.h"

#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/codes.h"

namespace {

char* g_text = nullptr;  // the text being compiled; the lexer upper-cases words in it
int g_pos = 0;           // read position in g_text

// Marks a first word that needs a second word (CREATE, DROP, ...).
constexpr char kTwoWord = 0;

struct Keyword {
    constexpr Keyword(const char* w, char c) : word(w), code(c), length(w == nullptr ? 0 : Length(w)) {}
    static constexpr int Length(const char* w) { return *w == '\0' ? 0 : 1 + Length(w + 1); }
    const char* word;
    char code;
    int length;  // of word
};

// One-word keywords per first letter, in the order they are tried. Thanks to
// the word-boundary rule the order never lets a keyword take a longer word.
const Keyword kA[] = {
    {"AND", DBTK_AND}, {"ABORT", DBTK_ABORT}, {"ALL", DBTK_ALL}, {"ASC", DBTK_ASC}, {nullptr, 0}};
const Keyword kB[] = {
    {"BEGIN", DBTK_BEGIN}, {"BETWEEN", DBTK_BETWEEN}, {"BINARY", DBTK_BINARY}, {nullptr, 0}};
const Keyword kC[] = {
    {"CHARACTER", DBTK_CHARACTER}, {"CREATE", kTwoWord},  {"COUNT", DBTK_COUNT}, {"COMMIT", DBTK_COMMIT},
    {"CURSOR", DBTK_CURSOR},       {"CLOSE", DBTK_CLOSE}, {nullptr, 0}};
const Keyword kD[] = {{"DATE", DBTK_DATE},           {"DROP", kTwoWord},          {"DELETE", kTwoWord},
                      {"DECLARE", DBTK_DECLARE},     {"DESC", DBTK_DESC},         {"DATABASE", DBTK_DATABASE},
                      {"DATABASES", DBTK_DATABASES}, {"DISTINCT", DBTK_DISTINCT}, {nullptr, 0}};
const Keyword kE[] = {{"END", DBTK_End}, {"EXISTS", DBTK_EXISTS}, {nullptr, 0}};
const Keyword kF[] = {
    {"FROM", DBTK_From}, {"FLOAT", DBTK_FLOAT}, {"FOR", DBTK_FOR}, {"FETCH", DBTK_FETCH}, {nullptr, 0}};
const Keyword kI[] = {{"INSERT", kTwoWord},  {"INTEGER", DBTK_INTEGER}, {"IN", DBTK_IN},
                      {"INDEX", DBTK_INDEX}, {"INDICES", DBTK_INDICES}, {nullptr, 0}};
const Keyword kL[] = {{"LIKE", DBTK_LIKE}, {nullptr, 0}};
const Keyword kM[] = {{"MIN", DBTK_MIN}, {"MAX", DBTK_MAX}, {nullptr, 0}};
const Keyword kN[] = {{"NOT", DBTK_NOT}, {"NULL", DBTK_NULL}, {nullptr, 0}};
const Keyword kO[] = {{"ORDER", kTwoWord}, {"OR", DBTK_OR}, {"ON", DBTK_ON}, {nullptr, 0}};
const Keyword kS[] = {{"SMALLINT", DBTK_SMALLINT}, {"SELECT", DBTK_Select}, {"SET", DBTK_SET},
                      {"STATIC", DBTK_STATIC},     {"SAVE", DBTK_SAVE},     {"SHOW", DBTK_SHOW},
                      {"SECURE", DBTK_SECURE},     {"STOP", DBTK_STOP},     {nullptr, 0}};
const Keyword kT[] = {{"TIME", DBTK_TIME},
                      {"TABLE", DBTK_TABLE},
                      {"TIMESTAMP", DBTK_TIMESTAMP},
                      {"TABLES", DBTK_TABLES},
                      {nullptr, 0}};
const Keyword kU[] = {{"UPDATE", DBTK_Update}, {nullptr, 0}};
const Keyword kV[] = {{"VALUES", DBTK_VALUES}, {nullptr, 0}};
const Keyword kW[] = {{"WHERE", DBTK_Where}, {nullptr, 0}};

const Keyword* KeywordsOf(char upper) {
    switch (upper) {
        case 'A': return kA;
        case 'B': return kB;
        case 'C': return kC;
        case 'D': return kD;
        case 'E': return kE;
        case 'F': return kF;
        case 'I': return kI;
        case 'L': return kL;
        case 'M': return kM;
        case 'N': return kN;
        case 'O': return kO;
        case 'S': return kS;
        case 'T': return kT;
        case 'U': return kU;
        case 'V': return kV;
        case 'W': return kW;
        default: return nullptr;
    }
}

// Second words of the two-word keywords, in the order they are tried. UNIQUE
// (code kTwoWord here) must itself be followed by INDEX.
const Keyword kCreate2[] = {{"TABLE", DBTK_CreateTable},
                            {"INDEX", DBTK_CreateIndex},
                            {"UNIQUE", kTwoWord},
                            {"DATABASE", DBTK_CreateDatabase},
                            {nullptr, 0}};
const Keyword kDrop2[] = {
    {"TABLE", DBTK_DropTable}, {"INDEX", DBTK_DropIndex}, {"DATABASE", DBTK_DropDatabase}, {nullptr, 0}};
const Keyword kDelete2[] = {{"FROM", DBTK_DeleteFrom}, {nullptr, 0}};
const Keyword kInsert2[] = {{"INTO", DBTK_InsertInto}, {nullptr, 0}};
const Keyword kOrder2[] = {{"BY", DBTK_OrderBy}, {nullptr, 0}};

bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(unsigned char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
char Upper(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : static_cast<char>(c);
}

unsigned char At(int pos) { return static_cast<unsigned char>(g_text[pos]); }

// Upper-cases in place the run of letters at the position (a digit or '_'
// ends it).
void UpcaseRun() {
    for (int p = g_pos; IsLetter(At(p)); ++p) g_text[p] = Upper(At(p));
}

// True when the text at the position spells the word and no word character
// follows it.
bool Matches(const char* word) {
    size_t n = strlen(word);
    return strncmp(g_text + g_pos, word, n) == 0 && !IsWordChar(At(g_pos + static_cast<int>(n)));
}

// Tries the words of a list at the position; on a match moves past it. A
// keyword matches the word at the position when it spells all of it, as
// Matches has it.
const Keyword* MatchList(const Keyword* list) {
    int n = 0;
    while (IsWordChar(At(g_pos + n))) n++;
    for (const Keyword* k = list; k->word != nullptr; ++k) {
        if (k->length == n && memcmp(g_text + g_pos, k->word, static_cast<size_t>(n)) == 0) {
            g_pos += n;
            return k;
        }
    }
    return nullptr;
}

int Fail(char* code, char* text, const char* description) {
    *code = DBTK_Unknown;
    snprintf(text, SQL_TOKENTEXT, "%s", description);
    return 0;
}

// After the first word of a two-word keyword (already passed): the second
// word, and INDEX after UNIQUE.
int ReadSecondWord(const char* first, char* code, char* text) {
    const Keyword* seconds = nullptr;
    if (strcmp(first, "CREATE") == 0)
        seconds = kCreate2;
    else if (strcmp(first, "DROP") == 0)
        seconds = kDrop2;
    else if (strcmp(first, "DELETE") == 0)
        seconds = kDelete2;
    else if (strcmp(first, "INSERT") == 0)
        seconds = kInsert2;
    else
        seconds = kOrder2;

    SQL_SkipBlanks();
    UpcaseRun();
    const Keyword* k = MatchList(seconds);
    if (k == nullptr) return Fail(code, text, first);
    if (k->code != kTwoWord) {
        *code = k->code;
        return 1;
    }
    SQL_SkipBlanks();
    UpcaseRun();
    if (!Matches("INDEX")) return Fail(code, text, "CREATE UNIQUE");
    g_pos += 5;
    *code = DBTK_CreateUniqueIndex;
    return 1;
}

int ReadWord(char* code, char* text) {
    UpcaseRun();
    if (const Keyword* list = KeywordsOf(g_text[g_pos])) {
        if (const Keyword* k = MatchList(list)) {
            if (k->code == kTwoWord) return ReadSecondWord(k->word, code, text);
            *code = k->code;
            return 1;
        }
    }
    // An identifier: one character more than allowed is read to detect it.
    int n = 0;
    while (n <= SQL_MAXNAME && IsWordChar(At(g_pos))) {
        text[n++] = Upper(At(g_pos));
        ++g_pos;
    }
    text[n] = '\0';
    if (n > SQL_MAXNAME) {
        char name[SQL_MAXNAME + 2];
        memcpy(name, text, static_cast<size_t>(n) + 1);
        *code = DBTK_Unknown;
        snprintf(text, SQL_TOKENTEXT, "Syntax error: name too long (%s...)", name);
        return 0;
    }
    *code = DBTK_Name;
    return 1;
}

// The description of a string literal that ends before its closing quote,
// built in place around the n characters already in text; a quote too long
// for the buffer is cut and marked with "...".
int UnterminatedString(char* code, char* text, int n) {
    static const char kHead[] = "Syntax error: unexpected end of string (";
    const int head = static_cast<int>(sizeof kHead) - 1;
    const int room = SQL_TOKENTEXT - head - 2;  // for ")" and the NUL
    int keep = n;
    bool cut = false;
    if (keep > room) {
        keep = room - 3;
        cut = true;
    }
    memmove(text + head, text, static_cast<size_t>(keep));
    memcpy(text, kHead, static_cast<size_t>(head));
    int end = head + keep;
    if (cut) {
        memcpy(text + end, "...", 3);
        end += 3;
    }
    text[end++] = ')';
    text[end] = '\0';
    *code = DBTK_Unknown;
    return 0;
}

int ReadString(char* code, char* text) {
    ++g_pos;  // the opening quote
    int n = 0;
    for (;;) {
        unsigned char c = At(g_pos);
        if (c == '\0') return UnterminatedString(code, text, n);
        if (c == '\'') break;
        if (c == '\\') {
            c = At(g_pos + 1);
            if (c == '\0') {
                ++g_pos;  // the position stays at the end of the text
                return UnterminatedString(code, text, n);
            }
            ++g_pos;
        }
        if (n == SQL_MAXSTRING) {
            *code = DBTK_Unknown;
            snprintf(text, SQL_TOKENTEXT, "Syntax error: string too long (max = %d)", SQL_TOKENTEXT);
            return 0;
        }
        text[n++] = static_cast<char>(c);
        ++g_pos;
    }
    ++g_pos;  // the closing quote
    text[n] = '\0';
    *code = DBTK_StringValue;
    return 1;
}

bool ReadOperator(char* code) {
    unsigned char c = At(g_pos);
    // The character after is looked at only behind '<' and '>', never past the NUL.
    unsigned char next = (c == '<' || c == '>') ? At(g_pos + 1) : 0;
    int len = 1;
    switch (c) {
        case '(': *code = DBTK_LParen; break;
        case ')': *code = DBTK_RParen; break;
        case '*': *code = DBTK_Star; break;
        case ',': *code = DBTK_Comma; break;
        case '.': *code = DBTK_Dot; break;
        case ';': *code = DBTK_End; break;
        case '=': *code = DBTK_EQ; break;
        case '<':
            if (next == '=') {
                *code = DBTK_LE;
                len = 2;
            } else if (next == '>') {
                *code = DBTK_NE;
                len = 2;
            } else
                *code = DBTK_LT;
            break;
        case '>':
            if (next == '=') {
                *code = DBTK_GE;
                len = 2;
            } else
                *code = DBTK_GT;
            break;
        default: return false;
    }
    g_pos += len;
    return true;
}

int ReadNumber(char* code, char* text) {
    // Number texts have no limit of their own; one that would not fit the
    // token text is refused as a whole.
    int n = 0;
    bool overflow = false;
    auto put = [&](char c) {
        if (n < SQL_TOKENTEXT - 1)
            text[n++] = c;
        else
            overflow = true;
    };
    auto digits = [&]() {
        while (IsDigit(At(g_pos))) {
            put(static_cast<char>(At(g_pos)));
            ++g_pos;
        }
    };

    if (At(g_pos) == '-') {
        ++g_pos;
        SQL_SkipBlanks();
        if (!IsDigit(At(g_pos))) return 1;  // code '-', empty text
        put('-');
    } else if (!IsDigit(At(g_pos))) {
        return 1;  // nothing starts here; the character stays
    }
    char result = DBTK_IntValue;
    digits();
    if (At(g_pos) == '.') {
        put('.');
        ++g_pos;
        digits();
        result = DBTK_FloatValue;
    }
    if (At(g_pos) == 'e' || At(g_pos) == 'E') {
        put('E');
        ++g_pos;
        if (At(g_pos) == '+' || At(g_pos) == '-') {
            put(static_cast<char>(At(g_pos)));
            ++g_pos;
        }
        if (!IsDigit(At(g_pos))) {
            result = DBTK_Unknown;  // an exponent without digits
        } else {
            digits();
            result = DBTK_FloatValue;
        }
    }
    if (overflow) {
        *code = DBTK_Unknown;
        snprintf(text, SQL_TOKENTEXT, "Syntax error: number too long (max = %d)", SQL_TOKENTEXT - 1);
        return 0;
    }
    text[n] = '\0';
    if (result == DBTK_IntValue) {
        long long v = 0;
        auto r = std::from_chars(text, text + n, v);
        if (r.ec != std::errc() || v < INT32_MIN || v > INT32_MAX) result = DBTK_FloatValue;
    }
    *code = result;
    return 1;
}

}  // namespace

void SQL_SetText(char* text) {
    g_text = text;
    g_pos = 0;
}

char* SQL_Text() { return g_text; }

int SQL_Position() { return g_pos; }

void SQL_SkipBlanks() {
    while (IsBlank(At(g_pos))) ++g_pos;
}

int SQL_GetToken(char* code, char* text) {
    assert(g_text != nullptr && "SQL_SetText first");
    *code = DBTK_Unknown;
    text[0] = '\0';
    SQL_SkipBlanks();
    unsigned char c = At(g_pos);
    if (IsLetter(c)) return ReadWord(code, text);
    if (c == '\'') return ReadString(code, text);
    if (ReadOperator(code)) return 1;
    return ReadNumber(code, text);
}
