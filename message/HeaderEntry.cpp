/*
 * Reads a message's header block into unfolded lines and looks fields up in it. The constructor
 * rewinds the MessageLines and reads physical lines until EndsHeaderBlock. It joins each
 * continuation onto the line before it and records, at the same index in cutAtNul_, whether a NUL
 * cut that line. Find and CutAtNul both walk lines_ with ValueStart and stop at the first match,
 * so they always speak of the same line. GetHeaderEntry builds a fresh block for every call.
 */
#include "message/HeaderEntry.h"

#include <algorithm>

#include "base/StringHelpers.h"
#include "message/MessageLines.h"
#include "platform/TextCase.h"

namespace korvane {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

void StripBlanks(std::string& s) {
    std::size_t start = 0;
    while (start < s.size() && IsBlank(s[start])) ++start;
    std::size_t end = s.size();
    while (end > start && IsBlank(s[end - 1])) --end;
    s = s.substr(start, end - start);
}

// Where the value begins when line carries the field headerName, else npos.
std::size_t ValueStart(std::string_view line, std::string_view headerName) {
    // For "From: ", the line "from :x" matches: name has 4 characters, the blank at 4 is skipped,
    // the colon is at 5, and the value starts at 6.
    if (headerName.size() >= 2 && headerName.substr(headerName.size() - 2) == ": ") {
        std::string_view name = headerName.substr(0, headerName.size() - 2);
        if (!StartsWithNoCase(line, name)) return std::string_view::npos;
        std::size_t at = name.size();
        while (at < line.size() && IsBlank(line[at])) ++at;
        if (at >= line.size() || line[at] != ':') return std::string_view::npos;
        return at + 1;
    }
    if (!headerName.empty() && headerName.back() == ' ') {
        std::string_view word = headerName.substr(0, headerName.size() - 1);
        if (!StartsWithNoCase(line, word) || line.size() <= word.size()) {
            return std::string_view::npos;
        }
        // A word-style name needs a space or a tab right after the word, so "X-From:" never
        // matches "X-From ".
        return IsBlank(line[word.size()]) ? word.size() + 1 : std::string_view::npos;
    }
    // Any other name is compared over its length.
    return !headerName.empty() && StartsWithNoCase(line, headerName) ? headerName.size()
                                                                     : std::string_view::npos;
}

}  // namespace

HeaderBlock::HeaderBlock(MessageLines& lines) {
    lines.Rewind();
    std::string physical;
    std::size_t bytes = 0;
    // A line whose text is shorter than its bytes (as far as they are kept) met a NUL.
    auto nulIn = [](const std::string& text, std::size_t lineBytes) {
        // A NUL stops the text from growing while bytes keeps counting. For "To: a", a NUL, then
        // "b", text has 5 characters but bytes is 7, so the line counts as cut.
        return text.size() < std::min(lineBytes, kLineLength);
    };
    bool more = lines.ReadLine(physical, bytes, kLineLength);
    while (more && !EndsHeaderBlock(bytes)) {
        bool cut = nulIn(physical, bytes);
        std::string line = std::move(physical);
        // Unfold: a line that begins with a space or a tab continues this one.
        while ((more = lines.ReadLine(physical, bytes, kLineLength)) && !EndsHeaderBlock(bytes) &&
               !physical.empty() && IsBlank(physical.front())) {
            if (nulIn(physical, bytes)) cut = true;
            if (line.size() < kLineLength) line += ' ';
            strremove(physical, ' ', 1);
            strremove(physical, '\t', 1);
            // A continuation that would push the line past kLineLength is dropped whole, never cut
            // part way.
            if (line.size() + physical.size() <= kLineLength) line += physical;
        }
        // Lines beyond kMaxLines are still read, so the end of the block is still found, but they
        // are not stored; lines_ and cutAtNul_ grow together.
        if (lines_.size() < kMaxLines) {
            lines_.push_back(std::move(line));
            cutAtNul_.push_back(cut);
        }
    }
}

bool HeaderBlock::CutAtNul(std::string_view headerName) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (ValueStart(lines_[i], headerName) != std::string_view::npos) return cutAtNul_[i];
    }
    return false;
}

bool HeaderBlock::Find(std::string_view headerName, std::string& value) const {
    value.clear();
    for (const std::string& line : lines_) {
        std::size_t start = ValueStart(line, headerName);
        if (start == std::string_view::npos) continue;
        value = line.substr(start);
        if (value.find('<') != std::string::npos) strdell(value, "<");
        if (value.find('>') != std::string::npos) strdelr(value, ">");
        StripBlanks(value);
        // Only the first matching line counts: if its value is empty, a later line with the same
        // name is not tried.
        return !value.empty();
    }
    return false;
}

bool GetHeaderEntry(MessageLines& stream, std::string_view headerName, std::string& value) {
    return HeaderBlock(stream).Find(headerName, value);
}

std::string AddressWithoutComments(std::string_view value) {
    std::string out;
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // Quotes are tracked only outside comments, and a backslash pair is kept only outside
        // comments.
        if (depth == 0 && c == '"') quoted = !quoted;
        if (!quoted && c == '\\' && i + 1 < value.size()) {  // a quoted pair stands for itself
            if (depth == 0) out += value.substr(i, 2);
            ++i;
            continue;
        }
        if (!quoted && c == '(') {
            ++depth;
            continue;
        }
        if (!quoted && c == ')' && depth > 0) {
            --depth;
            continue;
        }
        if (depth == 0) out += c;
    }
    StripBlanks(out);
    return out;
}

}  // namespace korvane
