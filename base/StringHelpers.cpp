/*
 * Each helper edits its string in place and reports whether anything changed, as 1 or 0 or as a
 * count; strdell, strdelr and the string_view strremove act only on the first character of their
 * text argument.
 */
#include "base/StringHelpers.h"

#include "platform/TextCase.h"

namespace korvane {

int strdell(std::string& s, std::string_view sep) {
    if (sep.empty() || s.find(sep) == std::string::npos) return 0;
    // The cut is at the first sep.front(), which can lie before sep itself: "user@host" with "@"
    // leaves "host".
    s.erase(0, s.find(sep.front()) + 1);
    return 1;
}

int strdelr(std::string& s, std::string_view sep) {
    if (sep.empty() || s.find(sep) == std::string::npos) return 0;
    // "user@host" with "@" leaves "user"; "c/a/b/" with "/" leaves "c/a/b".
    s.erase(s.rfind(sep.front()));
    return 1;
}

int strtrunc(std::string& s, std::string_view sub) {
    std::size_t pos = s.find(sub);
    if (pos == std::string::npos) return 0;
    s.erase(pos);
    return 1;
}

void strremove(std::string& s, char c, int side) {
    if (side == 1) {
        std::size_t n = 0;
        while (n < s.size() && s[n] == c) ++n;
        s.erase(0, n);
    } else {
        std::size_t n = s.size();
        while (n > 0 && s[n - 1] == c) --n;
        s.resize(n);
    }
}

void strremove(std::string& s, std::string_view c, int side) {
    if (!c.empty()) strremove(s, c.front(), side);
}

int strreplace(std::string& s, std::string_view word, std::string_view repl, std::size_t limit) {
    if (word.empty()) return 0;
    std::size_t pos = s.find(word);
    if (pos == std::string::npos) return 0;
    s.replace(pos, word.size(), repl);
    // The limit applies to the whole result, not to repl alone.
    CutTo(s, limit);
    return 1;
}

int strreplaceall(std::string& s, std::string_view word, std::string_view repl, std::size_t limit) {
    if (word.empty()) return 0;
    int count = 0;
    std::size_t from = 0;
    while (from <= s.size()) {
        std::size_t pos = s.find(word, from);
        if (pos == std::string::npos) break;
        s.replace(pos, word.size(), repl);
        ++count;
        // Resuming after the inserted text keeps repl from being searched again: "a" to "aa" in
        // "aa" gives "aaaa" and a count of 2 instead of looping.
        from = pos + repl.size();
        if (s.size() > limit) {
            CutTo(s, limit);
            // After a cut, a resume position past the new end stops the scan.
            if (from >= s.size()) break;
        }
    }
    return count;
}

int strinsert(std::string& s, std::string_view text, std::size_t pos) {
    if (pos > s.size()) return 0;
    s.insert(pos, text);
    return 1;
}

void struplow(std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        // "hELLO wORLD" becomes "Hello World"; only a space starts a new word, a tab does not.
        s[i] = (i == 0 || s[i - 1] == ' ') ? UpperAscii(s[i]) : LowerAscii(s[i]);
    }
}

void StripSpaces(std::string& s) {
    // Side 1 strips the start and side 0 strips the end.
    strremove(s, ' ', 1);
    strremove(s, ' ', 0);
}

}  // namespace korvane
