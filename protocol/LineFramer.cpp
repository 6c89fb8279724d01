/*
 * Keeps received bytes in one string with a read offset (start_) and a search mark (searched_).
 * TakeLine hands out complete lines or a single over-long report. The discarding_ flag carries the
 * skipping of an over-long line across calls until its line feed arrives.
 */
#include "protocol/LineFramer.h"

#include <algorithm>

namespace korvane {

void LineFramer::Append(std::string_view bytes) {
    // Taken bytes are erased only once they make up at least half the buffer, so the erase is not
    // paid on every append. searched_ is shifted by the same amount so that it still marks the
    // same byte.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        searched_ -= std::min(searched_, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

void LineFramer::Clear() {
    buffer_.clear();
    start_ = searched_ = 0;
}

LineFramer::Next LineFramer::TakeLine(std::string& line) {
    line.clear();
    while (true) {
        // A line that arrives in many small reads is searched once, not once per read.
        std::size_t lf = buffer_.find('\n', std::max(start_, searched_));
        // Set to the LF itself, not past it, so a later search from max(start_, searched_) starts
        // at the next line once start_ moves to lf + 1.
        searched_ = lf == std::string::npos ? buffer_.size() : lf;
        if (discarding_) {
            if (lf == std::string::npos) {
                // Clear leaves discarding_ set, so the skipping goes on into the next appended
                // bytes.
                Clear();
                return Next::kNone;
            }
            start_ = lf + 1;
            discarding_ = false;
            continue;
        }
        if (lf == std::string::npos) {
            // With maxLine 8192, 8192 buffered bytes without a line feed can only end as a line of
            // 8193 or more, so it is reported now. A line of exactly 8192 bytes including its LF
            // still passes the length check below.
            if (buffer_.size() - start_ < maxLine_) return Next::kNone;
            Clear();
            discarding_ = true;
            return Next::kOverlong;
        }
        std::size_t length = lf + 1 - start_;
        std::size_t begin = start_;
        start_ = lf + 1;
        if (length > maxLine_) return Next::kOverlong;
        line.assign(buffer_, begin, length);
        return Next::kLine;
    }
}

std::string LineFramer::TakeRest() {
    std::string rest;
    if (!discarding_) rest = buffer_.substr(start_);
    Clear();
    return rest;
}

}  // namespace korvane
