/*
 * Reads and writes the plain line tables. Lines opens a table for line-by-line reading, through
 * the server's file cache when there is one and otherwise from the disk. It records its first read
 * failure both in error_ and with the server's unreadable-files list. ReadEntries and Write load
 * and store the entry lines. Snapshot keeps a file's bytes before an editor loads it, and
 * RefusalToSave compares a fresh Snapshot with it to decide whether saving may go on.
 */
#include "tables/TableFile.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/File.h"
#include "base/LineReader.h"
#include "base/Strings.h"
#include "platform/AtomicFile.h"

namespace korvane::table_file {

std::string InHome(const ServerContext& server, const std::string& name) {
    // No separator is added: programDir "/srv/" with "alias.txt" gives "/srv/alias.txt".
    if (name.empty() || name.front() == '/') return name;
    return server.programDir + name;
}

std::string_view OneLine(std::string_view text) {
    // The length 3 keeps the NUL in the set; when none is found, substr up to npos keeps the whole
    // text.
    return text.substr(0, text.find_first_of(std::string_view("\r\n\0", 3)));
}

namespace {
// Tables larger than this are read from the disk at each use instead of being kept.
constexpr std::size_t kMaxKeptTable = 4 * 1024 * 1024;
}  // namespace

Lines::Lines(const ServerContext& server, const std::string& path)
    : path_(path), unreadable_(server.unreadable) {
    if (path.empty()) return;
    if (server.files != nullptr) {
        reading_ = server.files->Read(path, kMaxKeptTable);
        if (!reading_->regular) return;
        // Readable false with no error means the cache did not hold the bytes, such as for a file
        // over kMaxKeptTable; the disk read below takes over.
        if (reading_->readable) {
            reader_.emplace(LineReader::OfText(reading_->bytes));
            return;
        }
        if (reading_->error != 0) {
            Fail(reading_->error);
            return;
        }
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return;
    LineReader in(path);
    if (in.IsOpen()) {
        reader_.emplace(std::move(in));
    } else {
        Fail(in.Error());
    }
}

void Lines::Fail(int error) {
    // A failure reported as 0 is stored as EIO, so Error() is nonzero after any failure.
    error_ = error != 0 ? error : EIO;
    if (unreadable_) unreadable_->Note(path_, error_);
}

bool Lines::ReadLine(std::string& line, std::size_t maxLength) {
    if (!reader_) {
        line.clear();
        return false;
    }
    if (reader_->ReadLine(line, maxLength)) return true;
    // Only the first failure is kept and noted.
    if (reader_->Error() != 0 && error_ == 0) Fail(reader_->Error());
    return false;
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
        // Empty lines stay in the header: "# a\n\n# b\nx" gives "# a\r\n\r\n# b\r\n".
        if (!line.empty() && line.front() != '#') break;
        header.append(line);
        header += "\r\n";
        if (nl == std::string_view::npos) break;
        defaultText.remove_prefix(nl + 1);
    }
    return header;
}

bool Write(const std::string& path, std::string_view header,
           const std::vector<std::string>& entries, platform::LoopTurn* turns) {
    if (path.empty()) return false;
    std::string bytes(header);
    for (const std::string& e : entries) bytes += e + "\r\n";
    return platform::AtomicFile::Replace(path, bytes, true, 0666, turns);
}

Snapshot Snapshot::Of(const std::string& path) {
    Snapshot s;
    s.path_ = path;
    std::error_code ec;
    // A pipe or device is never read: it might not end.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return s;
    File in = File::Open(path, "rb");
    // Set before opening, so the early returns below leave the snapshot unreadable; a missing or
    // non-regular file returned above with no bytes and not unreadable.
    s.unreadable_ = true;
    if (!in) return s;
    std::string bytes;
    char buffer[8192];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) bytes.append(buffer, n);
    if (std::ferror(in.get())) return s;
    s.unreadable_ = false;
    s.bytes_ = std::move(bytes);
    return s;
}

std::string Snapshot::RefusalToSave(const std::string& path) const {
    // An unreadable snapshot is refused even when the file has not changed.
    if (unreadable_) return text::Format(text::kTableUnreadable, path_.c_str());
    if (Unchanged(path)) return {};
    return text::Format(text::kTableChangedMeanwhile, path_.c_str());
}

}  // namespace korvane::table_file
