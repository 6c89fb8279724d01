#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/ServerContext.h"

namespace korvane {

// The plain tables (aliases, domain maps, the firewall): a block of "#" comment lines, then
// one entry per line. Editors load the entries and rewrite the file whole, comment block first.
namespace table_file {

// The table's path: a relative name resolves in the program directory.
std::string InHome(const ServerContext& server, const std::string& name);

// The text up to its first CR, LF or NUL: what one entry line can hold.
std::string_view OneLine(std::string_view text);

// The lines that are entries (neither empty nor beginning with "#"), each cut at maxLength
// characters, in file order. Empty when the file is missing or is not a regular file.
std::vector<std::string> ReadEntries(const std::string& path, std::size_t maxLength);

// The comment block that opens a default table text: its lines up to the first entry (empty
// lines included), each ended by CR LF.
std::string CommentHeader(std::string_view defaultText);

// Replaces the file whole with header and then every entry followed by CR LF. False, with the
// file untouched, when it cannot be written.
bool Write(const std::string& path, std::string_view header,
           const std::vector<std::string>& entries);

}  // namespace table_file
}  // namespace korvane
