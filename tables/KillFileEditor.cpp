/*
 * Reads and writes suppression files: a membership test used when a list post arrives, and load,
 * entry cleanup and save for the editor. Entries match only whole and ignoring case. A save
 * accepts only lines that IsPlainLine passes, so each saved entry reads back as exactly one entry.
 */
#include "tables/KillFileEditor.h"

#include <filesystem>
#include <system_error>

#include "base/LineReader.h"
#include "base/Strings.h"
#include "config/ServerContext.h"
#include "platform/TextCase.h"
#include "tables/TableFile.h"

namespace korvane {

namespace {
constexpr std::size_t kKillLineLength = 254;
// Load uses this much larger limit than the 254 that IsMember uses.
constexpr std::size_t kRewriteLineLength = 1 << 20;

// A text that stays one entry line when written: not empty, no comment mark, no line break.
bool IsPlainLine(std::string_view s) {
    return !s.empty() && s.front() != '#' &&
           s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}
}  // namespace

int KillFileEditor::IsMember(const ServerContext& server, const std::string& file,
                             std::string_view address) {
    if (file.empty() || address.empty()) return 0;
    // A name starting with "/" is used as it stands.
    const std::string path = file.front() == '/' ? file : server.programDir + file;
    table_file::Lines in(server, path);  // a pipe or device is not read: it never ends
    if (!in.IsOpen()) return 0;
    std::string line;
    while (in.ReadLine(line, kKillLineLength)) {
        // Lines are not trimmed, so " a@b" does not match "a@b".
        if (line.empty() || line.front() == '#') continue;
        if (EqualsNoCase(line, address)) return 1;
    }
    return 0;
}

std::vector<std::string> KillFileEditor::Load(const std::string& path) {
    return table_file::ReadEntries(path, kRewriteLineLength);
}

std::string KillFileEditor::EntryFor(std::string_view typed) {
    std::size_t b = typed.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    // Only spaces are trimmed: "  a@b  " becomes "a@b", while a tab stays part of the entry.
    std::string entry(typed.substr(b, typed.find_last_not_of(' ') - b + 1));
    return IsPlainLine(entry) ? entry : std::string();
}

std::string KillFileEditor::Header() {
    return table_file::CommentHeader(text::kDefaultGlobalKill);
}

bool KillFileEditor::Save(const std::string& path, const std::vector<std::string>& entries,
                          platform::LoopTurn* turns) {
    for (const std::string& e : entries) {
        // One unacceptable entry refuses the whole save before anything is written.
        if (!IsPlainLine(e)) return false;
    }
    return table_file::Write(path, Header(), entries, turns);
}

}  // namespace korvane
