#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::utf8 {

// UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing past U+10FFFF.

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// The code point starting at text[at], moving at past it; kInvalid (and one byte on) for a
// byte that does not start a well-formed sequence.
char32_t Next(std::string_view text, std::size_t& at);

bool IsValid(std::string_view text);

// Appends the code point (which must be a scalar value) in UTF-8.
void Append(std::string& out, char32_t c);

}  // namespace korvane::utf8
