#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// In-place edits of text that the whole server parses with: addresses (user@host), header
// lines (Name: value), file names (name.ext) and paths. They never grow a string except
// strinsert and strreplace, and strreplace cuts its result at the caller's limit.
namespace korvane {

// Delete left: when sep occurs, removes everything up to and including the first occurrence
// of sep's first character; returns 1. Otherwise leaves s and returns 0.
int strdell(std::string& s, std::string_view sep);

// Delete right: when sep occurs, removes the last occurrence of sep's first character and
// everything after it; returns 1. Otherwise leaves s and returns 0.
int strdelr(std::string& s, std::string_view sep);

// Cuts s at the first occurrence of sub; 0 (unchanged) when sub does not occur.
int strtrunc(std::string& s, std::string_view sub);

// Strips a run of c: side 1 from the start, any other side from the end.
void strremove(std::string& s, char c, int side);
void strremove(std::string& s, std::string_view c, int side);

// Replaces the first occurrence of word by repl and cuts the result to limit characters.
// Returns 1 when replaced, 0 (unchanged) when word does not occur or is empty.
int strreplace(std::string& s, std::string_view word, std::string_view repl, std::size_t limit);

// Replaces every occurrence of word, left to right, never scanning inserted text again, and
// keeps the result within limit characters. Returns the number of replacements.
int strreplaceall(std::string& s, std::string_view word, std::string_view repl, std::size_t limit);

// Inserts text before pos when pos is not past the end; 1 when inserted.
int strinsert(std::string& s, std::string_view text, std::size_t pos);

// Title case: first character upper, later ones upper after a space and lower otherwise.
void struplow(std::string& s);

// Strips spaces from both ends.
void StripSpaces(std::string& s);

// Keeps at most n characters.
inline void CutTo(std::string& s, std::size_t n) {
    if (s.size() > n) s.resize(n);
}

}  // namespace korvane
