// Text pattern helpers for application programs: finding a literal text or
// a simple pattern, matching a whole text, and replacing the first
// occurrence in place. No messages, no allocation.
//
// Pattern characters: '*' a run of any characters up to the first occurrence
// of the pattern's next character (to the end when '*' is last); '$' a run of
// digits, blanks and '-' up to the next pattern character or the first other
// character; '\' takes the next pattern character literally; any other
// character matches itself. Runs never give characters back.
#pragma once

// Position of the first occurrence of search in text (start, and end = start
// + its length); -1 (start and end -1) when absent. start/end may be null.
int my_strfind(const char* text, const char* search, int* start, int* end);
// Replaces, in buffer, the first occurrence of search without its trailing
// blanks by replacement; its position, or -1 when the trimmed search text is
// empty or absent, or the search text (before trimming) has 10000
// characters or more. buffer must have room.
int my_strreplace(char* buffer, const char* search, const char* replacement);
// First match of pattern in text: its start (the result) and end (after its
// last character); -1 when there is none. start/end may be null. Only starts
// that leave at least strlen(pattern) characters are tried, so a text
// shorter than the pattern, or an empty one, never matches.
int my_patfind(const char* text, const char* pattern, int* start, int* end);
int my_patcontains(const char* text, const char* pattern);  // 1 or 0
int my_patmatch(const char* text, const char* pattern);     // 1: the first match covers the text
// Replaces the first match of pattern by replacement; its start or -1.
int my_patreplace(char* buffer, const char* pattern, const char* replacement);
