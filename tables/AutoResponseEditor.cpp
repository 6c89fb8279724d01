/*
 * Reads and writes the per-mailbox sections of the auto-response INI file. FilePath resolves the
 * configured name, Read opens the file afresh on every call (through the server's file cache when
 * there is one), and the two queries build on Read, counting a path as set only when it names a
 * regular file. Apply and Erase write through a ProfileFile opened with server.turns; Apply
 * removes the section instead of storing two empty paths.
 */
#include "tables/AutoResponseEditor.h"

#include <filesystem>
#include <system_error>

#include "config/Setup.h"
#include "platform/FileCache.h"
#include "platform/ProfileFile.h"

namespace korvane {

namespace {

constexpr std::size_t kPathLength = 254;

// A script or program that does not exist (or is not a plain file) counts as not set.
bool IsPlainFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::string AutoResponseEditor::FilePath(const ServerContext& server) {
    if (!server.setup) return {};
    std::string name = server.setup->GetAutoResponseDatabase();
    if (name.empty()) return {};
    // A name starting with '/' is used as given; any other name is appended directly to
    // programDir, with no separator added.
    return name.front() == '/' ? name : server.programDir + name;
}

AutoResponseEditor::Entry AutoResponseEditor::Read(const ServerContext& server,
                                                   std::string_view mailbox) {
    Entry entry;
    std::string path = FilePath(server);
    // A missing or non-regular file, or an empty mailbox, gives the default Entry: both paths
    // empty and passMessage false.
    if (path.empty() || mailbox.empty() || !IsPlainFile(path)) return entry;
    platform::ProfileFile file =
        server.files ? server.files->Profile(path) : platform::ProfileFile(path);
    int error = 0;
    entry.mailBackFile = file.GetString(mailbox, "MailBackFile", "", kPathLength, &error);
    // Unread, an automatic reply or program would silently be none.
    if (error != 0) server.NoteUnreadable(path, error);
    entry.runProcess = file.GetString(mailbox, "RunProcess", "", kPathLength);
    std::string pass = file.GetString(mailbox, "PassMessage", "", kPathLength);
    // Any value starting with Y or y counts as on, e.g. "Yes" or "y"; anything else, including an
    // empty value, is off.
    entry.passMessage = !pass.empty() && (pass.front() == 'Y' || pass.front() == 'y');
    return entry;
}

bool AutoResponseEditor::SendAutoResponse(const ServerContext& server, std::string_view mailbox) {
    return IsPlainFile(Read(server, mailbox).mailBackFile);
}

bool AutoResponseEditor::RunAutoProcess(const ServerContext& server, std::string_view mailbox) {
    return IsPlainFile(Read(server, mailbox).runProcess);
}

bool AutoResponseEditor::Apply(const ServerContext& server, std::string_view mailbox,
                               const Entry& entry) {
    std::string path = FilePath(server);
    if (path.empty() || mailbox.empty()) return false;
    platform::ProfileFile file(path, false, server.turns);
    // An entry with neither path would do nothing, so its section is removed rather than written
    // empty, and the passMessage flag goes with it.
    if (entry.mailBackFile.empty() && entry.runProcess.empty()) {
        return file.RemoveSection(mailbox);
    }
    // The three writes stop at the first failure, so a false result can leave the section partly
    // updated.
    return file.WriteString(mailbox, "MailBackFile", entry.mailBackFile) &&
           file.WriteString(mailbox, "RunProcess", entry.runProcess) &&
           file.WriteString(mailbox, "PassMessage", entry.passMessage ? "Yes" : "No");
}

bool AutoResponseEditor::Erase(const ServerContext& server, std::string_view mailbox) {
    std::string path = FilePath(server);
    if (path.empty() || mailbox.empty()) return false;
    return platform::ProfileFile(path, false, server.turns).RemoveSection(mailbox);
}

}  // namespace korvane
