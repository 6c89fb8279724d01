/*
 * Reads and writes the INI-form gateway table through ProfileFile, opening it afresh at each call,
 * and manages the mailbox format files that a gateway's MBF key names. Every table method resolves
 * the file with FilePath. A domain counts as a gateway only while its key under "Gateways" has a
 * non-empty value. Directory normalises directory values on both reading and writing.
 */
#include "tables/GatewayEditor.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/FileHelpers.h"
#include "config/Setup.h"
#include "platform/AtomicFile.h"
#include "platform/ProfileFile.h"
#include "platform/TextCase.h"

namespace korvane {

namespace {

constexpr std::size_t kPathLength = 254;
// This is the read limit for the MBF value; FormatNames leaves out longer names, so every listed
// format fits it.
constexpr std::size_t kFormatLength = 14;
// A mailbox format is a short template; anything larger is not one.
constexpr std::uintmax_t kMaxFormatFileSize = 1 << 20;

}  // namespace

std::string GatewayEditor::Directory(std::string dir) {
    // Only the last character is changed: "C:\mail\" becomes "C:\mail/" and "mail" becomes
    // "mail/"; an empty directory stays empty, so an unset value remains unset.
    if (!dir.empty() && dir.back() == '\\') dir.back() = '/';
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

std::string GatewayEditor::FilePath(const ServerContext& server) {
    if (!server.setup) return {};
    std::string name = server.setup->GetGatewayDatabase();
    if (name.empty()) return {};
    // A name starting with "/" is used as it is; any other name is appended to programDir.
    return name.front() == '/' ? name : server.programDir + name;
}

bool GatewayEditor::GetGatewayPath(const ServerContext& server, std::string_view domain,
                                   Gateway& gateway) {
    // Reset first, so every false return leaves the defaults and empty directories.
    gateway = Gateway{};
    std::string path = FilePath(server);
    std::error_code ec;
    if (path.empty() || domain.empty() || !std::filesystem::is_regular_file(path, ec)) {
        return false;
    }
    platform::ProfileFile file(path, false, server.turns);
    int error = 0;
    // A missing or empty value under "Gateways" means the domain is no gateway; error tells a
    // failed read apart from a plain absence.
    if (file.GetString("Gateways", domain, "", kPathLength, &error).empty()) {
        // Unread, every gateway domain's mail would go out over SMTP instead.
        if (error != 0) server.NoteUnreadable(path, error);
        return false;
    }
    gateway.messages = Directory(file.GetString(domain, "Messages", "", kPathLength));
    gateway.files = Directory(file.GetString(domain, "Files", "", kPathLength));
    std::string extract = file.GetString(domain, "AutoExtract", "Yes", kPathLength);
    // Only a first letter "Y" or "y" turns extraction on, so "No" or an empty result turns it off.
    gateway.autoExtract = !extract.empty() && (extract.front() == 'Y' || extract.front() == 'y');
    gateway.format = file.GetString(domain, "MBF", "RFC822", kFormatLength);
    // An empty result falls back to RFC822, so format is never empty after a true return.
    if (gateway.format.empty()) gateway.format = "RFC822";
    return true;
}

bool GatewayEditor::Save(const ServerContext& server, std::string_view domain,
                         const Gateway& gateway) {
    std::string path = FilePath(server);
    if (path.empty() || domain.empty()) return false;
    if (gateway.messages.empty() && gateway.files.empty()) return Remove(server, domain);
    platform::ProfileFile file(path, false, server.turns);
    // The domain is stored as its own value so that its key under "Gateways" is non-empty, which
    // GetGatewayPath and ListGateways require. The chain stops at the first failed write and
    // leaves the earlier writes in place.
    return file.WriteString("Gateways", domain, domain) &&
           file.WriteString(domain, "Messages", Directory(gateway.messages)) &&
           file.WriteString(domain, "Files", Directory(gateway.files)) &&
           file.WriteString(domain, "AutoExtract", gateway.autoExtract ? "Yes" : "No") &&
           file.WriteString(domain, "MBF", gateway.format);
}

bool GatewayEditor::Remove(const ServerContext& server, std::string_view domain) {
    std::string path = FilePath(server);
    if (path.empty() || domain.empty()) return false;
    platform::ProfileFile file(path, false, server.turns);
    // The key under "Gateways" is removed only when removing the section succeeded.
    return file.RemoveSection(domain) && file.RemoveKey("Gateways", domain);
}

std::vector<std::string> GatewayEditor::ListGateways(const ServerContext& server) {
    std::vector<std::string> domains;
    std::string path = FilePath(server);
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return domains;
    platform::ProfileFile file(path, false, server.turns);
    for (const std::string& key : file.GetKeys("Gateways")) {
        if (file.GetString("Gateways", key, "", kPathLength).empty()) continue;
        // Keys differing only in case are listed once, in the spelling met first.
        bool listed = std::any_of(domains.begin(), domains.end(),
                                  [&](const std::string& d) { return EqualsNoCase(d, key); });
        if (!listed) domains.push_back(key);
    }
    return domains;
}

std::vector<std::string> GatewayEditor::FormatNames(const std::string& programDir) {
    std::vector<std::string> names;
    for (std::string file : ListFiles(programDir, "*.mbf")) {
        // Drops the four characters of the extension: "mybox.mbf" leaves "mybox", which is
        // upper-cased below to "MYBOX".
        file.resize(file.size() - 4);  // ".mbf"
        if (file.empty() || file.size() > kFormatLength) continue;
        for (char& c : file) c = static_cast<char>(UpperAscii(c));
        names.push_back(file);
    }
    std::sort(names.begin(), names.end());
    // Upper-casing before sorting lets unique merge "a.mbf" and "A.MBF" into one name.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::erase(names, std::string("RFC822"));
    // A file "rfc822.mbf" is erased here and RFC822 is put in front, so it appears once and first.
    names.insert(names.begin(), "RFC822");
    return names;
}

bool GatewayEditor::InstallFormat(const std::string& programDir, const std::string& source) {
    std::string name = std::filesystem::path(source).filename().string();
    std::error_code ec;
    if (name.empty() || !std::filesystem::is_regular_file(source, ec)) return false;
    std::string target = programDir + name;
    // A file is not copied onto itself. When the target does not exist the comparison is false and
    // the copy goes ahead.
    if (std::filesystem::equivalent(source, target, ec)) return true;  // installed already
    std::uintmax_t size = std::filesystem::file_size(source, ec);
    // Files over 1 MiB (kMaxFormatFileSize) are refused before being read into memory.
    if (ec || size > kMaxFormatFileSize) return false;
    std::ifstream in(source, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    return platform::AtomicFile::Replace(target, bytes, true);
}

}  // namespace korvane
