/*
 * Builds reply lines by formatting a string-table text, putting a nonzero code's digits in front,
 * then cutting it and adding CR LF.
 */
#include "protocol/Reply.h"

namespace korvane {

std::string ReplyLine(std::string text) {
    // Cutting to kMaxReplyLine - 2 leaves room for CR LF, so no line exceeds kMaxReplyLine bytes.
    if (text.size() > kMaxReplyLine - 2) text.resize(kMaxReplyLine - 2);
    return text + "\r\n";
}

namespace detail {

std::string FormatReplyArgs(int id, int code, const text::FormatArg* args, std::size_t count) {
    std::string body = text::FormatArgs(text::LoadString(id), args, count);
    return ReplyLine(code != 0 ? std::to_string(code) + body : body);
}

}  // namespace detail

}  // namespace korvane
