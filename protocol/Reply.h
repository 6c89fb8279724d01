#pragma once

#include <cstddef>
#include <string>

#include "base/Strings.h"

namespace korvane {

// Replies of the SMTP and POP3 servers, made from the string table: the text of a string id,
// formatted printf-style, with the reply code's digits in front when the code is not 0, and
// CR LF after it. A reply line never exceeds kMaxReplyLine bytes with its CR LF (the limit of
// RFC 5321 and RFC 1939): a longer text (a client's argument echoed back) is cut.
inline constexpr std::size_t kMaxReplyLine = 512;

namespace detail {
std::string FormatReplyArgs(int id, int code, const text::FormatArg* args, std::size_t count);
}  // namespace detail

// The id carries the kinds of its text's arguments (text::Numbered), so arguments of the wrong
// number or kind do not compile; the text itself is checked again as it is rendered.
template <text::ArgKind... Kinds, typename... Args>
std::string FormatReply(text::Numbered<Kinds...> id, int code, const Args&... args) {
    static_assert(sizeof...(Kinds) == sizeof...(Args),
                  "the reply text takes another number of arguments");
    static_assert(((text::KindOf<Args>() == Kinds) && ...),
                  "an argument is not of the kind its conversion takes");
    const text::FormatArg list[] = {text::MakeFormatArg(args)..., text::FormatArg{}};
    return detail::FormatReplyArgs(id.id, code, list, sizeof...(Args));
}

// A literal reply line: cut like a formatted one, with CR LF after it.
std::string ReplyLine(std::string text);

}  // namespace korvane
