/*
 * Holds a socket error code and its reason text, formatted when constructed or by ISocketError,
 * and joins that text to a prefix through AppendError.
 */
#include "base/SocketError.h"

#include "base/Strings.h"

namespace korvane {

SocketError::SocketError(int code, std::size_t capacity) : capacity_(capacity) {
    ISocketError(code);
}

void SocketError::ISocketError(int code) {
    code_ = code;
    reason_ =
        text::Format(text::kWinsockError, code, std::string(text::SocketErrorText(code)).c_str());
    // The capacity_ > 0 test keeps capacity_ - 1 from wrapping; with 128 at most 127 characters
    // remain, and 0 leaves the text uncut.
    if (capacity_ > 0 && reason_.size() > capacity_ - 1) reason_.resize(capacity_ - 1);
}

std::string SocketError::AppendError(std::string_view prefix, std::string* out) const {
    std::string text = std::string(prefix) + "\n\n" + reason_;
    if (out) *out = text;
    return text;
}

}  // namespace korvane
