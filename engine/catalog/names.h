// The one check of names that become catalogue entries or parts of paths:
// databases, tables, attributes, indexes and cursors. A valid name is
// [A-Z][A-Z0-9_]* once upper-cased, at most 31 characters; names kept in
// name-keyed arrays (tables, attributes, indexes) need at least 2, because
// those arrays end the process on a shorter one.
#pragma once

// What a name names; tables, attributes and indexes need 2 characters.
enum NAMEKIND {
    NAME_DATABASE,
    NAME_TABLE,
    NAME_ATTRIB,
    NAME_INDEX,
    NAME_CURSOR,
};

inline constexpr int NAME_MAXLEN = 31;  // longest valid name

// Shortest valid name of the kind (1 or 2).
int NAME_MinLength(NAMEKIND kind);
// 1 when the name is valid for the kind; then `out` (32 bytes, may be
// nullptr) receives its upper-cased form. 0 otherwise (`out` untouched).
int NAME_Check(const char* name, NAMEKIND kind, char* out);
// A name from a request, shortened and made printable for a reply: at most
// 40 characters, each byte that is not printable ASCII shown as '?', and
// "..." when the name was longer. A null name gives "".
struct NAME_Excerpt {
    char text[44];
    explicit NAME_Excerpt(const char* raw);
};

// Writes the error reply "<tag> Invalid name '<name>' (<min> to 31
// characters: letters, digits, '_')" (the name cut to a printable excerpt)
// and returns 0.
int NAME_Refuse(const char* tag, const char* name, NAMEKIND kind);
