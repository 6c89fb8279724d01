#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/ServerContext.h"

namespace korvane {

// Suppression ("kill") files: one e-mail address per line, "#" comments.
class KillFileEditor {
  public:
    // 1 when a non-comment, non-empty line equals address ignoring case; 0 otherwise, also
    // when the file cannot be opened. A relative file name resolves in the server's program
    // directory; the file is read through its file cache.
    static int IsMember(const ServerContext& server, const std::string& file,
                        std::string_view address);

    // The editor's entries: the file's lines that are neither comments nor empty, each kept
    // whole. Nothing when the file is missing.
    static std::vector<std::string> Load(const std::string& path);
    // The entry typed text becomes: the text without surrounding spaces (a line matches only
    // as it stands). Empty when there is none or it cannot stand as one line.
    static std::string EntryFor(std::string_view typed);
    // Replaces the file whole (temporary file, flush, rename) with the comment block and then
    // every entry, CR LF. False, with the file unchanged, when it could not be written or an
    // entry is not a plain line.
    static bool Save(const std::string& path, const std::vector<std::string>& entries,
                     platform::LoopTurn* turns = nullptr);
    // The comment block that opens a suppression file, CR LF.
    static std::string Header();
};

}  // namespace korvane
