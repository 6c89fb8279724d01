#include "protocol/DotStuffing.h"

#include <cstring>

namespace korvane {

void DotStuffer::Encode(std::string_view chunk, std::string& out) {
    if (chunk.empty()) return;
    out.reserve(out.size() + chunk.size() + chunk.size() / 64 + 1);
    // Line by line: a line that begins with "." gets a second one, the rest is copied whole.
    std::size_t pos = 0;
    while (pos < chunk.size()) {
        if (lineStart_ && chunk[pos] == '.') out += '.';
        const void* lf = std::memchr(chunk.data() + pos, '\n', chunk.size() - pos);
        const std::size_t end =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - chunk.data()) + 1
               : chunk.size();
        out.append(chunk.data() + pos, end - pos);
        lineStart_ = lf != nullptr;
        pos = end;
    }
    const bool crBeforeLast = chunk.size() >= 2 ? chunk[chunk.size() - 2] == '\r' : lastWasCr_;
    endsWithCrLf_ = chunk.back() == '\n' && crBeforeLast;
    lastWasCr_ = chunk.back() == '\r';
}

void DotStuffer::Finish(std::string& out) {
    out += endsWithCrLf_ ? ".\r\n" : "\r\n.\r\n";
    lineStart_ = true;
    endsWithCrLf_ = true;
    lastWasCr_ = false;
}

DotRemover::Result DotRemover::Feed(std::string_view input, std::string& out) {
    out.reserve(out.size() + input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        char c = input[i];
        switch (state_) {
            case State::kCrLfLineStart:
                if (c == '.') {
                    state_ = State::kDot;
                    continue;
                }
                break;
            case State::kLfLineStart:
                if (c == '.') {  // a transparency period: dropped
                    state_ = State::kInLine;
                    continue;
                }
                break;
            case State::kDot:
                if (c == '\r') {
                    state_ = State::kDotCr;
                    continue;
                }
                break;  // the held period was transparency: dropped; c starts the line's text
            case State::kDotCr:
                if (c == '\n') {
                    state_ = State::kCrLfLineStart;
                    return {i + 1, true};
                }
                out += '\r';  // "." CR then more text: the line's text starts with that CR
                state_ = State::kAfterCr;
                break;
            case State::kInLine:
            case State::kAfterCr:
                break;
        }
        // c is a byte of the message, in a line whose start has been dealt with.
        out += c;
        if (c == '\n') {
            state_ = state_ == State::kAfterCr ? State::kCrLfLineStart : State::kLfLineStart;
        } else {
            state_ = c == '\r' ? State::kAfterCr : State::kInLine;
        }
    }
    return {input.size(), false};
}

}  // namespace korvane
