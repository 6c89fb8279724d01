#pragma once

#include <string>
#include <string_view>

namespace korvane {

class LineReader;

// Looks a header up in an open message file: rewinds, unfolds continuation lines, and finds
// the first line of the header block that begins with headerName (which includes its
// separator, "From: " or "X-From "), ignoring case. The value drops the name, is reduced to
// what lies between the first "<" and the last ">" when those occur, and is stripped of
// spaces. Returns true for a non-empty value; otherwise value is empty.
// Limits: a physical line is read up to 254 characters (the rest of a longer line is skipped,
// never read as a line of its own) and a NUL ends a line's text; continuation lines are
// joined with one space while the header stays within 254 characters (a continuation that
// does not fit is dropped whole). The header block ends at the first line that is empty or
// holds only spaces (also where such a line would otherwise be a continuation).
bool GetHeaderEntry(LineReader& stream, std::string_view headerName, std::string& value);

}  // namespace korvane
