#pragma once

#include <string>
#include <string_view>

namespace korvane::mime {

// Header text for people and for searching (RFC 2047): encoded words ("=?charset?B?...?=",
// "=?charset?Q?...?=") decoded to UTF-8 through iconv, the blanks between two adjacent encoded
// words dropped. A word in a charset iconv does not know stays as written; text outside
// encoded words that is not UTF-8 is read as Windows-1252 (what unlabelled 8-bit headers
// mostly are). The result is always UTF-8.
std::string DecodeEncodedWords(std::string_view text);

}  // namespace korvane::mime
