/*
 * Serves text_ from the cursor pos_ in pieces that end at a line feed or at pieceSize_ bytes,
 * whichever comes first. The constructor raises the piece size to at least kMinPiece, which keeps
 * LineSource's rule.
 */
#include "message/LineSource.h"

#include <algorithm>

namespace korvane {

StringLineSource::StringLineSource(std::string text, std::size_t pieceSize)
    : text_(std::move(text)), pieceSize_(std::max(pieceSize, kMinPiece)) {}

bool StringLineSource::ReadLine(std::string& piece) {
    piece.clear();
    if (pos_ >= text_.size()) return false;
    std::size_t lf = text_.find('\n', pos_);
    std::size_t end = lf == std::string::npos ? text_.size() : lf + 1;
    end = std::min(end, pos_ + pieceSize_);
    piece.assign(text_, pos_, end - pos_);
    pos_ = end;
    return true;
}

}  // namespace korvane
