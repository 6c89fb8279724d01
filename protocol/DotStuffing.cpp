#include "protocol/DotStuffing.h"

namespace korvane {

void DotStuffer::Encode(std::string_view chunk, std::string& out) {
    out.reserve(out.size() + chunk.size() + chunk.size() / 64 + 1);
    for (char c : chunk) {
        if (lineStart_ && c == '.') out += '.';
        out += c;
        lineStart_ = c == '\n';
        endsWithCrLf_ = c == '\n' && lastWasCr_;
        lastWasCr_ = c == '\r';
    }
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
