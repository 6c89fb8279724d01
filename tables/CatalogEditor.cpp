/*
 * Implements catalog files: a password line followed by file lines, each catalog named by the base
 * name of a "*.cat" file in the program directory. Every lookup goes through ReadCatalogs and
 * FindCatalogFile, which accept only plain names of at most kNameLength characters and match them
 * ignoring case. Load, AllowAccess, Save and Delete therefore reach only listed files or, for a
 * new catalog in Save, programDir + name + ".cat". Save validates first, builds the whole CR LF
 * text in memory, replaces the file atomically and only then deletes the old name's file on a
 * rename.
 */
#include "tables/CatalogEditor.h"

#include "base/FileHelpers.h"
#include "base/LineReader.h"
#include "base/Strings.h"
#include "platform/AtomicFile.h"
#include "platform/TextCase.h"

namespace korvane {

namespace {

constexpr std::size_t kCatalogLineLength = 254;

// A name that can stand in a file name of the program directory and no more.
bool IsPlainName(std::string_view name) {
    // Control characters, spaces, both slashes and '.' are rejected, so a name can neither leave
    // the program directory nor carry a second extension; e.g. "news" passes, while "../x" and
    // "a.b" fail.
    if (name.empty() || name.size() > CatalogPacket::kNameLength) return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == ' ' || c == '/' || c == '\\' || c == '.') return false;
    }
    return true;
}

bool HasLineBreak(std::string_view s) {
    // The explicit length 3 keeps the NUL in the set; a plain "\r\n\0" literal would end the view
    // at it.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string BaseName(std::string_view file) {
    std::string name(file);
    if (std::size_t slash = name.find_last_of("/\\"); slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    // The name is cut at its first dot, so "news.cat" and "/dir/news.cat" both give "news", and
    // "a.b.cat" gives "a".
    if (std::size_t dot = name.find('.'); dot != std::string::npos) name.erase(dot);
    return name;
}

}  // namespace

CatalogPacket CatalogPacket::Load(const ServerContext& server, std::string_view nameOrFile) {
    CatalogPacket p;
    p.name = BaseName(nameOrFile);
    std::string path = CatalogEditor::FindCatalogFile(server, p.name);
    if (path.empty()) return p;
    LineReader in(path);
    std::string line;
    if (!in.IsOpen() || !in.ReadLine(line, kCatalogLineLength)) return p;
    // The first line is the password; every following line becomes one file entry.
    p.password = line;
    while (in.ReadLine(line, kCatalogLineLength)) p.files.push_back(line);
    return p;
}

const char* CatalogCheckText(CatalogCheck check) {
    switch (check) {
        case CatalogCheck::kPassed:
            return "";
        case CatalogCheck::kNameLength:
            return text::kCatalogNameLength;
        case CatalogCheck::kNameHasSpace:
            return text::kCatalogNameSpace;
        case CatalogCheck::kNeedPassword:
            return text::kCatalogNeedPassword;
        case CatalogCheck::kExists:
            return text::kCatalogExists;
    }
    // Reached only for a value that is none of the enumerators.
    return "";
}

std::string CatalogCheckText(CatalogCheck check, std::string_view name) {
    if (check == CatalogCheck::kExists) {
        // kCatalogExists is used here as a format string taking the name; the one-argument
        // overload returns it unformatted.
        return text::Format(text::kCatalogExists, std::string(name).c_str());
    }
    return CatalogCheckText(check);
}

std::vector<std::string> CatalogEditor::ReadCatalogs(const std::string& programDir) {
    std::vector<std::string> names;
    for (const std::string& file : ListFiles(programDir, "*.cat")) {
        // This drops the four characters of ".cat", e.g. "news.cat" gives "news"; a name failing
        // IsPlainName is left out, so no method here can find or open it.
        std::string name = file.substr(0, file.size() - 4);
        if (IsPlainName(name)) names.push_back(name);
    }
    return names;
}

std::string CatalogEditor::FindCatalogFile(const ServerContext& server, std::string_view name) {
    if (!IsPlainName(name)) return {};
    for (const std::string& listed : ReadCatalogs(server.programDir)) {
        // The path uses the listed spelling rather than the caller's, so "NEWS" still reaches
        // "news.cat" on a case-sensitive file system.
        if (EqualsNoCase(listed, name)) return server.programDir + listed + ".cat";
    }
    return {};
}

int CatalogEditor::AllowAccess(const ServerContext& server, std::string_view catalog,
                               std::string_view password, std::string_view file,
                               std::string* stored) {
    std::string path = FindCatalogFile(server, catalog);
    if (path.empty()) return 0;
    LineReader in(path);
    std::string line;
    if (!in.IsOpen() || !in.ReadLine(line, kCatalogLineLength)) return 0;
    // The password is checked before the file, ignoring case; a wrong password and an unlisted
    // file both give 0, so the caller cannot tell them apart.
    if (!EqualsNoCase(line, password)) return 0;
    // An empty file request never matches, even with the right password.
    if (file.empty()) return 0;
    while (in.ReadLine(line, kCatalogLineLength)) {
        if (EqualsNoCase(line, file)) {
            if (stored) *stored = line;
            return 1;
        }
    }
    return 0;
}

CatalogCheck CatalogEditor::Validate(const CatalogPacket& packet) {
    if (packet.name.empty() || packet.name.size() > CatalogPacket::kNameLength) {
        return CatalogCheck::kNameLength;
    }
    if (packet.name.find(' ') != std::string::npos) return CatalogCheck::kNameHasSpace;
    if (packet.password.empty()) return CatalogCheck::kNeedPassword;
    return CatalogCheck::kPassed;
}

CatalogCheck CatalogEditor::Validate(const ServerContext& server, const CatalogPacket& packet,
                                     std::string_view originalName) {
    CatalogCheck check = Validate(packet);
    if (check != CatalogCheck::kPassed) return check;
    // Keeping the same name, even in a new case, is no clash with itself; an empty originalName
    // marks a new catalog, which may match no listed one.
    const bool sameCatalog = !originalName.empty() && EqualsNoCase(originalName, packet.name);
    if (!sameCatalog && !FindCatalogFile(server, packet.name).empty()) return CatalogCheck::kExists;
    return CatalogCheck::kPassed;
}

bool CatalogEditor::Save(const ServerContext& server, const CatalogPacket& packet,
                         std::string_view originalName) {
    // Save refuses on its own what Validate refuses, and IsPlainName adds the character rules that
    // Validate does not apply, e.g. a "/" in the name.
    if (Validate(server, packet, originalName) != CatalogCheck::kPassed ||
        !IsPlainName(packet.name))
        return false;
    if (packet.password.size() > CatalogPacket::kPasswordLength || HasLineBreak(packet.password)) {
        return false;
    }
    // The whole file is built in memory first, so a bad file line refuses the save before anything
    // on disk changes.
    std::string bytes = packet.password + "\r\n";
    for (const std::string& f : packet.files) {
        if (f.empty() || HasLineBreak(f)) return false;
        bytes += f + "\r\n";
    }
    // The catalog keeps the spelling it has on disk when only the case of its name changed.
    std::string path = FindCatalogFile(server, packet.name);
    // Only a new catalog gets a path built from its name, which IsPlainName has already cleared.
    if (path.empty()) path = server.programDir + packet.name + ".cat";
    if (!platform::AtomicFile::Replace(path, bytes, true, 0666, server.turns)) return false;
    // The old file is removed only after the new one is written, so a failed write leaves the
    // original catalog in place; a rename that changes only the case was written onto the same
    // file and deletes nothing.
    if (!originalName.empty() && !EqualsNoCase(originalName, packet.name)) {
        Delete(server, originalName);
    }
    return true;
}

bool CatalogEditor::Delete(const ServerContext& server, std::string_view name) {
    std::string path = FindCatalogFile(server, name);
    // An unlisted or non-plain name returns false without touching the disk.
    return !path.empty() && DeleteFile(path);
}

}  // namespace korvane
