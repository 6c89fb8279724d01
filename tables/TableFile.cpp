#include "tables/TableFile.h"

#include <filesystem>
#include <system_error>

#include "base/LineReader.h"
#include "platform/AtomicFile.h"

namespace korvane::table_file {

std::string InHome(const ServerContext& server, const std::string& name) {
    if (name.empty() || name.front() == '/') return name;
    return server.programDir + name;
}

std::string_view OneLine(std::string_view text) {
    return text.substr(0, text.find_first_of(std::string_view("\r\n\0", 3)));
}

std::vector<std::string> ReadEntries(const std::string& path, std::size_t maxLength) {
    std::vector<std::string> entries;
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return entries;
    LineReader in(path);
    if (!in.IsOpen()) return entries;
    std::string line;
    while (in.ReadLine(line, maxLength)) {
        if (line.empty() || line.front() == '#') continue;
        entries.push_back(line);
    }
    return entries;
}

std::string CommentHeader(std::string_view defaultText) {
    std::string header;
    while (!defaultText.empty()) {
        std::size_t nl = defaultText.find('\n');
        std::string_view line = defaultText.substr(0, nl);
        if (!line.empty() && line.front() != '#') break;
        header.append(line);
        header += "\r\n";
        if (nl == std::string_view::npos) break;
        defaultText.remove_prefix(nl + 1);
    }
    return header;
}

bool Write(const std::string& path, std::string_view header,
           const std::vector<std::string>& entries) {
    if (path.empty()) return false;
    std::string bytes(header);
    for (const std::string& e : entries) bytes += e + "\r\n";
    return platform::AtomicFile::Replace(path, bytes, true);
}

}  // namespace korvane::table_file
