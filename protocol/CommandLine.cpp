/*
 * Splits one command line into text, verb and argument. It also gives the ASCII case-insensitive
 * comparisons the verb checks use, and an atoi-like number reader.
 */
#include "protocol/CommandLine.h"

#include <climits>

namespace korvane {

namespace {

// Only A to Z change; bytes of 128 and above stay as they are.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

int ReadNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Once past INT_MAX the value is pinned at INT_MAX + 1 and the remaining digits are
        // ignored. "3000000000" then returns INT_MAX, and "-3000000000" returns INT_MIN.
        if (value > INT_MAX) {
            value = static_cast<long long>(INT_MAX) + 1;
            break;
        }
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    return static_cast<int>(value);
}

CommandLine::CommandLine(std::string_view line) {
    // With no CR or LF, end is npos and the whole line is kept.
    std::size_t end = line.find_first_of("\r\n");
    text_ = std::string(line.substr(0, end));
    // Only trailing blanks are cut, so "HI  there" gives the verb "HI".
    verb_ = text_.substr(0, 4);
    while (!verb_.empty() && verb_.back() == ' ') verb_.pop_back();
    std::size_t blank = text_.find(' ');
    // "MAIL FROM:<a>" gives the argument "FROM:<a>".
    argument_ = blank == std::string::npos ? text_ : text_.substr(blank + 1);
}

bool CommandLine::VerbIs(std::string_view verb) const {
    return EqualsIgnoringCase(verb_, verb);
}

bool CommandLine::VerbStartsWith(std::string_view prefix) const {
    return StartsWithIgnoringCase(verb_, prefix);
}

std::string CommandLine::TranscriptText() const {
    std::string text = text_;
    for (char& c : text) {
        // A NUL becomes "?" so the transcript line stays printable text.
        if (c == '\0') c = '?';
    }
    return text + "\r\n";
}

}  // namespace korvane
