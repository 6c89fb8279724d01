#include "message/HeaderEntry.h"

#include "base/LineReader.h"
#include "base/StringHelpers.h"
#include "platform/TextCase.h"

namespace korvane {

namespace {

// Longest header text kept: a physical line is read up to this many characters (the rest of
// a longer line is skipped, never turned into a line of its own), and an unfolded header
// never grows past it.
constexpr std::size_t kMaxHeaderLine = 254;

// A line that ends the header block: nothing but spaces (LineReader already ended the text
// at a NUL). The mailbox-format filter uses the same test to end $HEADERS$ and start $BODY$.
bool IsBlankLine(const std::string& line) {
    return line.find_first_not_of(' ') == std::string::npos;
}

bool IsFoldChar(int c) {
    return c == ' ' || c == '\t';
}

}  // namespace

bool GetHeaderEntry(LineReader& stream, std::string_view headerName, std::string& value) {
    value.clear();
    stream.Rewind();

    std::string line;
    if (!stream.ReadLine(line, kMaxHeaderLine) || line.empty()) return false;

    std::string continuation;
    while (true) {
        // Unfold. A continuation that is nothing but spaces is no continuation: it is the
        // (blank) line that ends the header block.
        bool blockEnds = IsBlankLine(line);
        while (!blockEnds && IsFoldChar(stream.Peek())) {
            stream.ReadLine(continuation, kMaxHeaderLine);
            if (IsBlankLine(continuation)) {
                blockEnds = true;
                break;
            }
            if (line.size() < kMaxHeaderLine) line += ' ';
            strremove(continuation, ' ', 1);
            strremove(continuation, '\t', 1);
            if (line.size() + continuation.size() <= kMaxHeaderLine) line += continuation;
        }

        if (!headerName.empty() && StartsWithNoCase(line, headerName)) {
            strdell(line, " ");
            if (line.find('<') != std::string::npos) strdell(line, "<");
            if (line.find('>') != std::string::npos) strdelr(line, ">");
            StripSpaces(line);
            value = line;
            return !value.empty();
        }

        if (blockEnds || stream.AtEnd()) return false;
        strremove(line, ' ', 1);
        if (line.empty()) return false;
        if (!stream.ReadLine(line, kMaxHeaderLine) || line.empty()) return false;
    }
}

}  // namespace korvane
