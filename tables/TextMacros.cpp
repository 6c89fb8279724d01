/*
 * Expands the text macros of templates and help files. FilterString cuts the text to
 * kMacroTextLimit and runs a fixed sequence of replacement passes. An include directive found on
 * the way calls FilterFile when a destination is given. FilterFile expands each non-comment line
 * of the named file through FilterString and appends it to the destination, so the two recurse
 * into each other. IncludeState bounds that recursion: its open list rejects a file already being
 * expanded, depth is capped at kMaxIncludeDepth, and its count, restarted with each outermost
 * file, caps the total at kMaxIncludes.
 */
#include "tables/TextMacros.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/FileHelpers.h"
#include "base/LineReader.h"
#include "base/StringHelpers.h"
#include "config/Setup.h"
#include "tables/UserPacket.h"

namespace fs = std::filesystem;

namespace korvane {

namespace {

constexpr std::string_view kIncludeWord = "$INCLUDE <";
constexpr std::size_t kFileLineLength = 254;

// The files being expanded at this moment, outermost first, and the number of files
// expanded since the outermost one began. Single-threaded like the rest of the server.
struct IncludeState {
    std::vector<std::string> open;
    int expanded = 0;
};

IncludeState& State() {
    // Created on first use and shared by every FilterFile call, nested or not.
    static IncludeState state;
    return state;
}

// Keeps a file on the open list while it is being expanded.
class OpenFileGuard {
  public:
    explicit OpenFileGuard(std::string path) { State().open.push_back(std::move(path)); }
    // Popping in the destructor keeps the open list balanced on every exit from the expansion's
    // scope.
    ~OpenFileGuard() { State().open.pop_back(); }
    OpenFileGuard(const OpenFileGuard&) = delete;
    OpenFileGuard& operator=(const OpenFileGuard&) = delete;
};

std::string Identity(const std::string& path) {
    std::error_code ec;
    // Resolves "." and ".." and symbolic links, so two spellings of one file meet on the open
    // list; on error the path as given is used.
    fs::path p = fs::weakly_canonical(path, ec);
    return ec ? path : p.string();
}

const char* OnOff(int flag) {
    return flag ? "On" : "Off";
}

std::string FirstName(const std::string& realName) {
    // Everything before the last space: "Ann Marie Smith" gives "Ann Marie"; with no space, the
    // whole name.
    std::size_t space = realName.rfind(' ');
    if (space == std::string::npos) return realName;
    std::string name = realName.substr(0, space);
    StripSpaces(name);
    return name;
}

std::string LastName(const std::string& realName) {
    // Everything after the first space: "Ann Marie Smith" gives "Marie Smith"; with no space,
    // nothing.
    std::size_t space = realName.find(' ');
    if (space == std::string::npos) return {};
    std::string name = realName.substr(space + 1);
    StripSpaces(name);
    return name;
}

}  // namespace

std::string FilterString(const ServerContext& server, std::string text, const UserPacket* account,
                         const std::string* destination) {
    CutTo(text, kMacroTextLimit);
    auto pass = [&text](std::string_view word, std::string_view replacement) {
        strreplaceall(text, word, replacement, kMacroTextLimit);
    };
    const Setup* setup = server.setup;
    const std::string& home = server.programDir;

    // Directory and configured name are joined with no separator; without a setup only the
    // directory remains.
    pass("$HELPFILE$", home + (setup ? setup->GetHelpFileName() : std::string()));
    pass("$WELCOMEFILE$", home + (setup ? setup->GetWelcomeFileName() : std::string()));
    pass("$ACCTINFOFILE$", home + (setup ? setup->GetAccountInfoFileName() : std::string()));

    // Each round removes the directive word, so the text shrinks and the loop ends.
    for (std::size_t at = text.find(kIncludeWord); at != std::string::npos;
         at = text.find(kIncludeWord)) {
        std::string file = text.substr(at + kIncludeWord.size());
        strdelr(file, ">");
        text.erase(at, kIncludeWord.size());
        strdell(text, "$");
        // Without a destination the directive word is still removed, but no file is read.
        if (destination) FilterFile(server, file, *destination, account);
    }

    pass("$DOMAINNAME$", setup ? setup->GetDomainName() : std::string());
    pass("$DOMAINIP$", setup ? setup->GetDomainIp() : std::string());
    // Without an account the account macros are left in the text as written.
    if (!account) return text;

    const UserPacket& a = *account;
    pass("$USERNAME$", a.realName);
    pass("$USERFIRSTNAME$", FirstName(a.realName));
    pass("$USERLASTNAME$", LastName(a.realName));
    pass("$USERFIRSTINITIAL$", std::string_view(a.realName).substr(0, a.realName.empty() ? 0 : 1));
    pass("$MAILBOX$", a.mailbox);
    pass("$MAILDIR$", a.mailDir);
    pass("$FILEDIR$", a.fileDir);
    pass("$POPNAME$", a.popName);
    pass("$POPPASSWORD$", a.popPassword);
    pass("$FORWARDINGADDRESS$", a.forwardAddress);
    pass("$AUTODECODE$", OnOff(a.autoDecode));
    pass("$FORWARD$", OnOff(a.forwarding));
    pass("$REMOTECONTROL$", OnOff(a.remoteControl));
    pass("$POPACCESS$", OnOff(a.popAccess));
    return text;
}

std::optional<std::string> FilterFile(const ServerContext& server, const std::string& source,
                                      const std::string& destination, const UserPacket* account) {
    std::error_code ec;
    // Only regular files: a pipe or device would never end.
    if (!fs::is_regular_file(source, ec)) return std::nullopt;
    // Appending to the file being read would feed it forever.
    if (fs::exists(destination, ec) && fs::equivalent(source, destination, ec)) return std::nullopt;

    IncludeState& state = State();
    // An empty open list means no expansion is running, so the count restarts for each outermost
    // file.
    if (state.open.empty()) state.expanded = 0;
    const std::string identity = Identity(source);
    if (std::find(state.open.begin(), state.open.end(), identity) != state.open.end())
        return std::nullopt;
    if (state.open.size() >= kMaxIncludeDepth || state.expanded >= kMaxIncludes)
        return std::nullopt;

    LineReader in(source);
    if (!in.IsOpen()) return std::nullopt;
    // Counted only once the file has opened, so failed opens use none of the kMaxIncludes budget.
    ++state.expanded;
    OpenFileGuard guard(identity);

    std::string line;
    while (in.ReadLine(line, kFileLineLength)) {
        // Empty lines are kept and become a bare CR LF.
        if (!line.empty() && line.front() == '#') continue;
        // Includes in this line append their files before this line's own expansion is appended,
        // so included text lands above the line that held the directive.
        std::string expanded = FilterString(server, line, account, &destination);
        expanded += "\r\n";
        AppendToFile(destination, expanded);
    }
    return destination;
}

}  // namespace korvane
