// Error-reply formats kept in tables: statements that share a reader keep
// their own texts in tables of formats (INSERT's and UPDATE's texts for the
// same refusal differ), which the compiler cannot check at the call as it
// checks a literal. Here every such format has a type naming the arguments
// its call passes, the text is checked against them when the table is
// compiled, and the call can pass only arguments of those types.
//
//   const REPLYFORMAT<int, const char*> kShort = "(INSERT) Illegal short-value '%d' given for attribute
//   '%s'"; DBresult_errorfmt(kShort, v, a->name);
#pragma once

#include <cstddef>
#include <type_traits>

#include "engine/entry/dispatch.h"

// What a conversion takes: 'd' an int (%d, %i, %c and a '*' width or
// precision), 's' a text (%s), 'f' a double (%f); '?' for a type no
// conversion takes.
template <typename T>
constexpr char REPLYFORMAT_Kind() {
    if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>)
        return 's';
    else if constexpr (std::is_floating_point_v<T>)
        return 'f';
    else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= sizeof(int))
        return 'd';
    else
        return '?';
}

// True when the printf format takes exactly the arguments `kinds` names, in
// order (a NUL-terminated string of REPLYFORMAT_Kind letters). Only the
// conversions above are accepted, with width and precision as digits or
// '*', and "%%"; flags, length modifiers and every other conversion are
// refused, as is a '%' at the end.
constexpr bool REPLYFORMAT_Fits(const char* format, const char* kinds) {
    size_t k = 0;
    auto take = [&](char kind) {
        if (kinds[k] != kind) return false;
        k++;
        return true;
    };
    for (const char* p = format; *p != '\0'; p++) {
        if (*p != '%') continue;
        p++;
        if (*p == '%') continue;
        if (*p == '*') {
            if (!take('d')) return false;
            p++;
        } else {
            while (*p >= '0' && *p <= '9') p++;
        }
        if (*p == '.') {
            p++;
            if (*p == '*') {
                if (!take('d')) return false;
                p++;
            } else {
                while (*p >= '0' && *p <= '9') p++;
            }
        }
        switch (*p) {
            case 'd':
            case 'i':
            case 'c':
                if (!take('d')) return false;
                break;
            case 's':
                if (!take('s')) return false;
                break;
            case 'f':
                if (!take('f')) return false;
                break;
            default: return false;  // also the NUL of a '%' at the end
        }
    }
    return kinds[k] == '\0';
}

// A format of an error reply that takes arguments of the types Args. A
// table entry is made from a string literal (or nullptr for none) only, and
// a text that does not fit Args stops the compilation there.
template <typename... Args>
struct REPLYFORMAT {
    const char* text;

    consteval REPLYFORMAT(std::nullptr_t) : text(nullptr) {}
    consteval REPLYFORMAT(const char* format) : text(format) {
        constexpr char kinds[] = {REPLYFORMAT_Kind<Args>()..., '\0'};
        // Not a constant expression, so a misfit is a compile error here.
        if (!REPLYFORMAT_Fits(format, kinds)) throw "the format does not fit the arguments its type names";
    }
};

// DBresult_errorf with a table's format; the arguments are converted to the
// format's types (and refused when they cannot be).
template <typename... Args>
void DBresult_errorfmt(const REPLYFORMAT<Args...>& format, std::type_identity_t<Args>... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    DBresult_errorf(format.text, args...);
#pragma GCC diagnostic pop
}
