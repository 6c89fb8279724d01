#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class MessageLines;

// Where a message's header block ends, for every reader (routing, header queries, mailbox
// formats, received mail): at the first physical line with nothing at all before its line end,
// or at the end of the input. A line of only spaces or tabs is folding white space that
// continues the line before it, and a line whose text starts with a NUL still holds bytes:
// neither is the end, so a header line after them is still a header. Takes the number of
// bytes the physical line holds before its line end (CR LF or LF).
constexpr bool EndsHeaderBlock(std::size_t bytesBeforeLineEnd) {
    return bytesBeforeLineEnd == 0;
}

// A message's header block read in one pass: its unfolded lines, each at most 254 characters.
// A physical line is read up to 254 characters (the rest of a longer line is skipped, never read
// as a line of its own) and a NUL ends a line's text; a continuation line is joined with one
// space, its leading spaces and then tabs removed, while the header stays within 254 characters
// (a continuation that does not fit is dropped whole). At most kMaxLines unfolded lines are
// kept, so a hostile file never costs more than a bounded amount of memory.
class HeaderBlock {
  public:
    static constexpr std::size_t kLineLength = 254;
    static constexpr std::size_t kMaxLines = 4096;

    HeaderBlock() = default;
    // Reads from the start of lines.
    explicit HeaderBlock(MessageLines& lines);

    // The first unfolded line whose field name is headerName's (which includes its separator:
    // "From: " or "X-From "), ignoring case; the value without the name and separator, reduced
    // to what lies between the first "<" and the last ">" when those occur, stripped of spaces
    // and tabs. True for a non-empty value; otherwise value is empty.
    // A name ending in ": " matches the name, optional spaces or tabs and a colon, whatever
    // follows the colon ("From:mary@x", "From:\tmary@x"); a name ending in a space (the
    // "X-From " word) matches the word followed by a space or a tab, never by a colon.
    bool Find(std::string_view headerName, std::string& value) const;
    // True when the line Find takes for headerName was cut short by a NUL (in it or in one of
    // its continuation lines): its value is not the whole field, so an address read from it
    // must not be trusted.
    bool CutAtNul(std::string_view headerName) const;

    const std::vector<std::string>& Lines() const { return lines_; }

  private:
    std::vector<std::string> lines_;
    std::vector<bool> cutAtNul_;  // beside lines_
};

// Looks a header up in a message: reads the header block from the start of stream and finds
// headerName in it (HeaderBlock::Find). Calls may come in any order on the same stream.
bool GetHeaderEntry(MessageLines& stream, std::string_view headerName, std::string& value);

// The address in a header value: RFC 822 comments in parentheses ("ann@example.org (Ann)")
// removed outside quoted text, then spaces and tabs stripped.
std::string AddressWithoutComments(std::string_view value);

}  // namespace korvane
