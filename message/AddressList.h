#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class MessageLines;

// The addresses of a message's address fields ("To", "Cc", ...) read from its header block,
// continuation lines joined: each comma-separated entry gives the text between "<" and ">"
// when it has them, otherwise the entry without comments; display names, quoted text and
// group labels ("friends: a@x, b@y;") are not addresses. Only entries holding an "@" are
// kept, each once (compared without regard to case), at most maxAddresses of them.
std::vector<std::string> HeaderAddresses(MessageLines& lines,
                                         std::initializer_list<std::string_view> fields,
                                         std::size_t maxAddresses = 100);

// The entries of one address field's value, as above.
std::vector<std::string> SplitAddressList(std::string_view value);

}  // namespace korvane
