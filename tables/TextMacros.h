#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "config/ServerContext.h"

namespace korvane {

class UserPacket;

// The text macro language of templates, welcome, help and account information files.
// FilterString expands "$HELPFILE$", "$WELCOMEFILE$", "$ACCTINFOFILE$", the include
// directive "$INCLUDE <file>", "$DOMAINNAME$", "$DOMAINIP$" and, with an account, the
// account's macros; each pass replaces every occurrence left to right and never rescans what
// it inserted (later passes do see it). The result is at most 500 characters. With a
// destination file, an include appends the named file's expansion to it; an include of a
// file already being included, of the destination itself, or beyond kMaxIncludeDepth nested
// files or kMaxIncludes includes in one expansion is skipped, so every expansion ends.
inline constexpr std::size_t kMacroTextLimit = 500;
inline constexpr std::size_t kMaxIncludeDepth = 16;
inline constexpr int kMaxIncludes = 256;

// server gives the program directory and the configuration the file and domain macros read.
std::string FilterString(const ServerContext& server, std::string text, const UserPacket* account,
                         const std::string* destination);

// Appends the expanded lines of source (lines beginning with "#" dropped) to destination,
// each followed by CR LF. Returns the destination's name, or nothing when source cannot be
// opened (or is not a regular file, or is the destination itself).
std::optional<std::string> FilterFile(const ServerContext& server, const std::string& source,
                                      const std::string& destination, const UserPacket* account);

}  // namespace korvane
