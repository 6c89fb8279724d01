#include "protocol/LineFramer.h"

namespace korvane {

void LineFramer::Append(std::string_view bytes) {
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

LineFramer::Next LineFramer::TakeLine(std::string& line) {
    line.clear();
    while (true) {
        std::size_t lf = buffer_.find('\n', start_);
        if (discarding_) {
            if (lf == std::string::npos) {
                buffer_.clear();
                start_ = 0;
                return Next::kNone;
            }
            start_ = lf + 1;
            discarding_ = false;
            continue;
        }
        if (lf == std::string::npos) {
            if (buffer_.size() - start_ < maxLine_) return Next::kNone;
            buffer_.clear();
            start_ = 0;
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
    buffer_.clear();
    start_ = 0;
    return rest;
}

}  // namespace korvane
