#include "base/LineReader.h"

#include <cstdio>

namespace korvane {

LineReader::LineReader(const std::string& path) : file_(File::Open(path, "rb")) {}

bool LineReader::ReadLine(std::string& line, std::size_t maxLength) {
    line.clear();
    if (!file_) return false;
    std::FILE* f = file_.get();
    int c = getc_unlocked(f);
    if (c == EOF) return false;
    bool cut = false;  // a NUL was seen: the rest of the line is not text
    while (c != EOF && c != '\n') {
        if (c == '\0') cut = true;
        if (!cut && line.size() <= maxLength) line += static_cast<char>(c);
        c = getc_unlocked(f);
    }
    // One extra character was kept above to see whether a CR stood at the end.
    if (!line.empty() && line.back() == '\r' && (c == '\n' || c == EOF)) line.pop_back();
    if (line.size() > maxLength) line.resize(maxLength);
    return true;
}

int LineReader::Peek() {
    if (!file_) return EOF;
    int c = getc_unlocked(file_.get());
    if (c != EOF) ungetc(c, file_.get());
    return c;
}

void LineReader::Rewind() {
    if (file_) {
        std::clearerr(file_.get());
        std::fseek(file_.get(), 0, SEEK_SET);
    }
}

bool LineReader::AtEnd() {
    return Peek() == EOF;
}

}  // namespace korvane
