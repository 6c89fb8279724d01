#include "protocol/Reply.h"

#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "base/Strings.h"

namespace korvane {

std::string ReplyLine(std::string text) {
    if (text.size() > kMaxReplyLine - 2) text.resize(kMaxReplyLine - 2);
    return text + "\r\n";
}

namespace detail {

std::string FormatReplyV(int id, int code, ...) {
    std::string format(text::LoadString(id));
    va_list args;
    va_start(args, code);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format.c_str(), copy);
    va_end(copy);
    std::string body;
    if (n > 0) {
        body.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(body.data(), body.size(), format.c_str(), args);
        body.resize(static_cast<std::size_t>(n));
    }
    va_end(args);
    return ReplyLine(code != 0 ? std::to_string(code) + body : body);
}

}  // namespace detail

}  // namespace korvane
