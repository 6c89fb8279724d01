#pragma once

#include <cstddef>
#include <string>

namespace korvane {

// Replies of the SMTP and POP3 servers, made from the string table: the text of a string id,
// formatted printf-style, with the reply code's digits in front when the code is not 0, and
// CR LF after it. A reply line never exceeds kMaxReplyLine bytes with its CR LF (the limit of
// RFC 5321 and RFC 1939): a longer text (a client's argument echoed back) is cut.
inline constexpr std::size_t kMaxReplyLine = 512;

namespace detail {
std::string FormatReplyV(int id, int code, ...);
inline const char* ReplyArg(const std::string& s) {
    return s.c_str();
}
inline const char* ReplyArg(const char* s) {
    return s;
}
inline int ReplyArg(int n) {
    return n;
}
inline long ReplyArg(long n) {
    return n;
}
}  // namespace detail

// The arguments must match the text's conversions: %s a string, %d an int, %ld a long.
template <typename... Args>
std::string FormatReply(int id, int code, const Args&... args) {
    return detail::FormatReplyV(id, code, detail::ReplyArg(args)...);
}

// A literal reply line: cut like a formatted one, with CR LF after it.
std::string ReplyLine(std::string text);

}  // namespace korvane
