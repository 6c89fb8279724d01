#include "protocol/DotStuffing.h"

#include <cstring>

namespace korvane {

namespace {

// Where the next CR or LF at or after from lies (text.size() when none). lf caches the next
// LF across calls over the same text, so a text of many CRs and few LFs costs one pass.
std::size_t NextLineEndByte(std::string_view text, std::size_t from, std::size_t& lf) {
    if (lf < from || lf == std::string_view::npos) {
        const void* found = std::memchr(text.data() + from, '\n', text.size() - from);
        lf = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data())
                   : text.size();
    }
    const void* cr = std::memchr(text.data() + from, '\r', lf - from);
    return cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - text.data()) : lf;
}

}  // namespace

void DotStuffer::Encode(std::string_view chunk, std::string& out) {
    if (chunk.empty()) return;
    out.reserve(out.size() + chunk.size() + chunk.size() / 64 + 2);
    if (lineEnds_ == LineEnds::kNormalize) {
        EncodeNormalized(chunk, out);
        return;
    }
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

void DotStuffer::EncodeNormalized(std::string_view chunk, std::string& out) {
    std::size_t lf = std::string_view::npos;
    std::size_t i = 0;
    while (i < chunk.size()) {
        const char c = chunk[i];
        if (heldCr_) {
            // A CR ends a line whatever follows; CR LF is written once.
            heldCr_ = false;
            out += "\r\n";
            lineStart_ = true;
            if (c == '\n') {
                ++i;
                continue;
            }
        }
        if (c == '\r') {
            heldCr_ = true;
            ++i;
            continue;
        }
        if (c == '\n') {
            out += "\r\n";
            lineStart_ = true;
            ++i;
            continue;
        }
        if (lineStart_ && c == '.') out += '.';
        lineStart_ = false;
        const std::size_t end = NextLineEndByte(chunk, i, lf);
        out.append(chunk.data() + i, end - i);
        i = end;
    }
    endsWithCrLf_ = lineStart_;
}

void DotStuffer::Finish(std::string& out) {
    if (heldCr_) {
        out += "\r\n";
        endsWithCrLf_ = true;
    }
    out += endsWithCrLf_ ? ".\r\n" : "\r\n.\r\n";
    lineStart_ = true;
    endsWithCrLf_ = true;
    lastWasCr_ = false;
    heldCr_ = false;
}

DotRemover::Result DotRemover::Feed(std::string_view input, std::string& out) {
    out.reserve(out.size() + input.size());
    std::size_t lf = std::string_view::npos;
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
                state_ = State::kInLine;  // the held period was transparency: dropped
                break;
            case State::kDotCr:
                if (c == '\n') {
                    state_ = State::kCrLfLineStart;
                    return {i + 1, true};
                }
                out += '\r';  // "." CR then more text: the line's text starts with that CR
                state_ = State::kAfterCr;
                break;
            case State::kInLine: {
                // The line's text up to its next CR or LF is copied whole.
                const std::size_t end = NextLineEndByte(input, i, lf);
                out.append(input.data() + i, end - i);
                if (end == input.size()) return {input.size(), false};
                i = end;
                c = input[i];
                break;
            }
            case State::kAfterCr:
                break;
        }
        Byte(c, out);
    }
    return {input.size(), false};
}

void DotRemover::Byte(char c, std::string& out) {
    const bool normalize = lineEnds_ == LineEnds::kNormalize;
    if (state_ == State::kAfterCr) {
        if (c == '\n') {
            out += '\n';
            state_ = State::kCrLfLineStart;
            return;
        }
        // The CR before c (written already) stood alone.
        sawBare_ = true;
        if (normalize) out += '\n';
        state_ = State::kInLine;
    }
    if (c == '\r') {
        out += '\r';
        state_ = State::kAfterCr;
        return;
    }
    if (c == '\n') {
        sawBare_ = true;
        out += normalize ? "\r\n" : "\n";
        state_ = normalize ? State::kInLine : State::kLfLineStart;
        return;
    }
    out += c;
    state_ = State::kInLine;
}

}  // namespace korvane
