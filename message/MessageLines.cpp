/*
 * Two readers of physical lines that give the same results. FileLines reads its file one byte at a
 * time; MemoryLines slices a string_view. Both leave a final CR out of the byte count, end the
 * text at a NUL, keep at most maxLength characters and report the bytes before the line end.
 * FileLines stores the first error it meets; Rewind clears the stream's flags and seeks back to
 * the start.
 */
#include "message/MessageLines.h"

#include <algorithm>
#include <cerrno>

namespace korvane {

FileLines::FileLines(const std::string& path) {
    errno = 0;
    file_.reset(std::fopen(path.c_str(), "rb"));
    // When fopen fails without setting errno, EIO is stored instead, so Error() is never 0 for a
    // file that did not open.
    if (!file_) error_ = errno != 0 ? errno : EIO;
}

bool FileLines::ReadLine(std::string& text, std::size_t& bytes, std::size_t maxLength) {
    text.clear();
    bytes = 0;
    if (!file_) return false;
    std::FILE* f = file_.get();
    int c = getc_unlocked(f);
    bool cut = false;  // a NUL was seen: the rest of the line is not text
    int last = EOF;
    while (c != EOF && c != '\n') {
        if (c == '\0') cut = true;
        // One character more than kept shows whether a CR stood at the end.
        if (!cut && text.size() <= maxLength) text += static_cast<char>(c);
        last = c;
        ++bytes;
        c = getc_unlocked(f);
    }
    if (c == EOF && std::ferror(f) && error_ == 0) error_ = errno != 0 ? errno : EIO;
    // A last line without a line feed is still returned; only an empty read at EOF ends the input.
    // A bare "\n" returns true with bytes 0.
    if (c == EOF && bytes == 0) return false;
    if (last == '\r') {  // the CR belongs to the line end
        --bytes;
        // The CR is removed from the text only when the text holds every byte of the line. For
        // "ab\r\n", text is "ab\r" and bytes drops from 3 to 2; since 3 == 2+1, the CR is popped.
        if (!text.empty() && text.size() == bytes + 1) text.pop_back();
    }
    if (text.size() > maxLength) text.resize(maxLength);
    return true;
}

void FileLines::Rewind() {
    if (file_) {
        std::clearerr(file_.get());
        std::fseek(file_.get(), 0, SEEK_SET);
    }
}

bool MemoryLines::ReadLine(std::string& text, std::size_t& bytes, std::size_t maxLength) {
    text.clear();
    bytes = 0;
    if (at_ >= bytes_.size()) return false;
    std::size_t end = bytes_.find('\n', at_);
    std::size_t stop = end == std::string_view::npos ? bytes_.size() : end;
    std::size_t len = stop - at_;
    if (len > 0 && bytes_[stop - 1] == '\r') --len;
    std::string_view line = bytes_.substr(at_, len);
    std::size_t nul = line.find('\0');
    // Text ends at the first NUL or at maxLength, whichever comes first, while bytes still counts
    // the whole line.
    text.assign(line.substr(0, std::min(nul == std::string_view::npos ? len : nul, maxLength)));
    bytes = len;
    at_ = end == std::string_view::npos ? bytes_.size() : end + 1;
    return true;
}

}  // namespace korvane
