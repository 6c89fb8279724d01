#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// Text in a named charset to UTF-8, through iconv (glibc's converters: every charset mail
// uses, no tables of our own). Names are MIME charset names as mail writes them ("utf-8",
// "ISO-8859-1", "windows-1252", "koi8-r", ...); US-ASCII and UTF-8 need no converter.
//
// Nothing when the charset is unknown or empty. Bytes the charset cannot hold (a broken
// sequence) become U+FFFD, so a damaged message still reads; so does text labelled UTF-8 or
// US-ASCII that is not.
std::optional<std::string> CharsetToUtf8(std::string_view charset, std::string_view text);

// Whether iconv knows the charset.
bool IsKnownCharset(std::string_view charset);

// Bytes that are not UTF-8 replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view text);

}  // namespace korvane
