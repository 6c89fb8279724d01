/*
 * Passes a message's header block and then a set number of body lines, counting line feeds across
 * chunk borders so a split line counts once.
 */
#include "protocol/MessageTop.h"

#include "message/LineSource.h"
#include "message/MessageCopy.h"

namespace korvane {

std::string_view MessageTop::Take(std::string_view chunk) {
    if (done_) return {};
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        char c = chunk[i];
        if (inHeader_ && lineStart_.size() < LineSource::kMinPiece) lineStart_ += c;
        if (c != '\n') continue;
        if (inHeader_) {
            inHeader_ = !IsHeaderBlockEnd(lineStart_);
            lineStart_.clear();
            if (inHeader_) continue;
        } else {
            --bodyLeft_;
        }
        // With bodyLines 0 this fires on the header block's last line. With 2 it fires on the
        // second body LF, which stays in the returned prefix.
        if (bodyLeft_ <= 0) {
            done_ = true;
            return chunk.substr(0, i + 1);
        }
    }
    return chunk;
}

}  // namespace korvane
