/*
 * Gives lines either from an open file, read byte by byte with getc_unlocked, or from a borrowed
 * text view; Next hides which source is used, and ReadLine, Peek and AtEnd build on it. error_ is
 * the only error state: the constructor sets it when the open fails, and Next sets it on the first
 * read failure.
 */
#include "base/LineReader.h"

#include <cerrno>
#include <cstdio>

namespace korvane {

LineReader::LineReader(const std::string& path) : file_(File::Open(path, "rb")) {
    if (!file_) error_ = errno != 0 ? errno : EIO;
}

LineReader LineReader::OfText(std::string_view text) {
    LineReader reader;
    reader.memory_ = true;
    reader.text_ = text;
    return reader;
}

int LineReader::Next() {
    // The cast to unsigned char makes a byte 0xFF come back as 255, not as EOF.
    if (memory_) return at_ < text_.size() ? static_cast<unsigned char>(text_[at_++]) : EOF;
    int c = getc_unlocked(file_.get());
    if (c == EOF && error_ == 0 && std::ferror(file_.get())) error_ = errno != 0 ? errno : EIO;
    return c;
}

bool LineReader::ReadLine(std::string& line, std::size_t maxLength) {
    line.clear();
    if (!IsOpen()) return false;
    int c = Next();
    if (c == EOF) return false;
    bool cut = false;  // a NUL was seen: the rest of the line is not text
    while (c != EOF && c != '\n') {
        if (c == '\0') cut = true;
        // Up to maxLength + 1 characters are kept; past that, and after a NUL, the rest of the
        // physical line is still read and dropped.
        if (!cut && line.size() <= maxLength) line += static_cast<char>(c);
        c = Next();
    }
    // One extra character was kept above to see whether a CR stood at the end.
    if (!line.empty() && line.back() == '\r' && (c == '\n' || c == EOF)) line.pop_back();
    // With maxLength 4, "abcd\r\n" keeps "abcd\r" and the CR is then removed to give "abcd";
    // "abcde\n" keeps "abcde", which is cut here to "abcd".
    if (line.size() > maxLength) line.resize(maxLength);
    return true;
}

int LineReader::Peek() {
    if (memory_) return at_ < text_.size() ? static_cast<unsigned char>(text_[at_]) : EOF;
    if (!file_) return EOF;
    int c = getc_unlocked(file_.get());
    // ungetc pushes the byte back, so the next read returns it again.
    if (c != EOF) ungetc(c, file_.get());
    return c;
}

void LineReader::Rewind() {
    at_ = 0;
    if (file_) {
        std::clearerr(file_.get());
        // clearerr comes first so that a stream already at its end can be read again; error_ is
        // left as it was.
        std::fseek(file_.get(), 0, SEEK_SET);
    }
}

bool LineReader::AtEnd() {
    return Peek() == EOF;
}

}  // namespace korvane
