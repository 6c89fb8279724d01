/*
 * Reads and writes the server's settings file through file_, with one table row per setting. Each
 * getter fetches the row's text with Raw, checks it and falls back to the row's default; each
 * setter writes new text and returns the old. Readings that reject a typed value report it through
 * Warn, which says each bad value once. While the constructor runs, Warn keeps those lines for
 * TakeStartWarnings instead of showing them. Outside probe mode, construction does several things
 * in order: it rewrites the product rows, writes back directories, templates and file names in
 * their used form, removes two old sections and creates absent default files. CheckFile judges a
 * file before use, FillPacket and WritePacket move settings to and from a SetupPacket, and
 * Settings lists every row with its value in use and where that value came from.
 */
#include "config/Setup.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "config/Settings.h"
#include "config/SetupPacket.h"
#include "platform/TextCase.h"

namespace korvane {

namespace fs = std::filesystem;

// The rows of the table of settings that the getters read.
namespace {
// Each constant refers to the row SettingAt finds for its section and key. Later code tells rows
// apart by address (as in &k == &kFirewall), so rows must be reached through these references or
// AllSettings, never through copies.
constexpr const Setting& kName = SettingAt("Version", "Name");
constexpr const Setting& kVersion = SettingAt("Version", "Version");
constexpr const Setting& kRelease = SettingAt("Version", "Release");
constexpr const Setting& kIdString = SettingAt("Version", "IdString");
constexpr const Setting& kRawFiles = SettingAt("Directories", "RawFiles");
constexpr const Setting& kLogFiles = SettingAt("Directories", "LogFiles");
constexpr const Setting& kMailSpool = SettingAt("Directories", "MailSpool");
constexpr const Setting& kBadMessages = SettingAt("Directories", "BadMessages");
constexpr const Setting& kSmtpInbound = SettingAt("Directories", "SmtpInbound");
constexpr const Setting& kRootMailPath = SettingAt("Templates", "RootMailPath");
constexpr const Setting& kRootFilePath = SettingAt("Templates", "RootFilePath");
constexpr const Setting& kMailboxName = SettingAt("Templates", "MailboxName");
constexpr const Setting& kPopName = SettingAt("Templates", "PopName");
constexpr const Setting& kPopPassword = SettingAt("Templates", "PopPassword");
constexpr const Setting& kDomainName = SettingAt("Domain", "DomainName");
constexpr const Setting& kDomainIp = SettingAt("Domain", "DomainIp");
constexpr const Setting& kGatewayName = SettingAt("Domain", "GatewayName");
constexpr const Setting& kGatewayIp = SettingAt("Domain", "GatewayIp");
constexpr const Setting& kSpoolUndeliverable = SettingAt("Domain", "SpoolUndeliverableMail");
constexpr const Setting& kSpoolAll = SettingAt("Domain", "SpoolAllMail");
constexpr const Setting& kAutoDetectName = SettingAt("Domain", "AutoDetectName");
constexpr const Setting& kAutoDetectIp = SettingAt("Domain", "AutoDetectIp");
constexpr const Setting& kRouteBack = SettingAt("Domain", "RouteBack");
constexpr const Setting& kSendToPostmaster = SettingAt("Domain", "SendToPostmaster");
constexpr const Setting& kSendToBad = SettingAt("Domain", "SendToBad");
constexpr const Setting& kInpost = SettingAt("Domain", "Inpost");
constexpr const Setting& kOutpost = SettingAt("Domain", "Outpost");
constexpr const Setting& kTimerInterval = SettingAt("Domain", "TimerInterval");
constexpr const Setting& kAllowOrPrevent = SettingAt("Firewall", "AllowOrPrevent");
constexpr const Setting& kServerLogName = SettingAt("Logs", "ServerLogName");
constexpr const Setting& kWelcomeFile = SettingAt("Files", "WelcomeFile");
constexpr const Setting& kAccountInfoFile = SettingAt("Files", "AccountInfoFile");
constexpr const Setting& kHelpFile = SettingAt("Files", "HelpFile");
constexpr const Setting& kMimeTypesFile = SettingAt("Files", "MimeTypesFile");
constexpr const Setting& kRfc822Template = SettingAt("Files", "Rfc822Template");
constexpr const Setting& kDomainMappings = SettingAt("Files", "DomainMappings");
constexpr const Setting& kFirewall = SettingAt("Files", "Firewall");
constexpr const Setting& kGlobalKill = SettingAt("Files", "GlobalKill");
constexpr const Setting& kListWarning = SettingAt("Files", "ListWarning");
constexpr const Setting& kModListWarning = SettingAt("Files", "ModListWarning");
constexpr const Setting& kAlias = SettingAt("Files", "Alias");
constexpr const Setting& kForwardDB = SettingAt("Files", "ForwardDB");
constexpr const Setting& kSignatureDB = SettingAt("Files", "SignatureDB");
constexpr const Setting& kMailFormatDB = SettingAt("Files", "MailFormatDB");
constexpr const Setting& kAutoResponse = SettingAt("Files", "AutoResponse");
constexpr const Setting& kGateways = SettingAt("Files", "Gateways");
constexpr const Setting& kBackground = SettingAt("Files", "Background");
constexpr const Setting& kSmtpPort = SettingAt("Network", "SmtpPort");
constexpr const Setting& kPopPort = SettingAt("Network", "PopPort");
constexpr const Setting& kListenAddress = SettingAt("Network", "ListenAddress");
constexpr const Setting& kRemoteSmtpPort = SettingAt("Network", "RemoteSmtpPort");
constexpr const Setting& kRemotePopPort = SettingAt("Network", "RemotePopPort");
constexpr const Setting& kKeepFiles = SettingAt("Logging", "KeepFiles");
constexpr const Setting& kMaxSessions = SettingAt("Network", "MaxSessions");
constexpr const Setting& kMaxSessionsPerAddress = SettingAt("Network", "MaxSessionsPerAddress");
constexpr const Setting& kMaxOutboundSessions = SettingAt("Network", "MaxOutboundSessions");
constexpr const Setting& kCertificateFile = SettingAt("Security", "CertificateFile");
constexpr const Setting& kKeyFile = SettingAt("Security", "KeyFile");
constexpr const Setting& kSmtpsPort = SettingAt("Security", "SmtpsPort");
constexpr const Setting& kPop3sPort = SettingAt("Security", "Pop3sPort");
constexpr const Setting& kSubmissionPort = SettingAt("Security", "SubmissionPort");
constexpr const Setting& kOutboundTls = SettingAt("Security", "OutboundTls");
constexpr const Setting& kPlainLoginWithoutTls = SettingAt("Security", "PlainLoginWithoutTls");
constexpr const Setting& kRelayNetworks = SettingAt("Security", "RelayNetworks");
constexpr const Setting& kMaxMessageSize = SettingAt("Security", "MaxMessageSize");
constexpr const Setting& kConfirmSubscriptions = SettingAt("Security", "ConfirmSubscriptions");
constexpr const Setting& kDnsServers = SettingAt("Dns", "Servers");
constexpr const Setting& kRetryMinutes = SettingAt("Queue", "RetryMinutes");
constexpr const Setting& kMaxQueueDays = SettingAt("Queue", "MaxQueueDays");
constexpr const Setting& kDelayNoticeHours = SettingAt("Queue", "DelayNoticeHours");
constexpr const Setting& kRouteOnArrival = SettingAt("Queue", "RouteOnArrival");
constexpr const Setting& kRunAsUser = SettingAt("Security", "RunAsUser");
constexpr const Setting& kMinFreeSpace = SettingAt("Queue", "MinFreeSpace");
constexpr const Setting& kBareLineEnds = SettingAt("Security", "BareLineEnds");

// The sections a configuration of this server holds: those of the table of settings, and the
// two that older configurations held and construction removes.
bool IsKnownSection(std::string_view name) {
    return IsSettingsSection(name) || EqualsNoCase(name, "MailboxFormat") ||
           EqualsNoCase(name, "Forwarding");
}

// No configuration is this large (the profile reader refuses such a file too).
constexpr std::uintmax_t kMaxConfigSize = 64u * 1024 * 1024;

// Every whole-number reading in this file goes through this one parser.
bool ParseWhole(std::string_view text, long* value) {
    return ReadWholeNumber(text, value);
}

}  // namespace

// Sorts a file into four states. It is missing when absent or when it holds only blanks and line
// ends. It is unreadable when it cannot be read, with the reason put in why when why is non-null.
// It is usable when some line opens a known section, and otherwise it has no known section.
Setup::FileState Setup::CheckFile(const std::string& fileName, std::string* why) {
    auto unreadable = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return FileState::kUnreadable;
    };
    std::error_code ec;
    const fs::file_status status = fs::status(fileName, ec);
    // The type is tested before ec, so an absent file reads as missing rather than unreadable,
    // whatever ec holds.
    if (status.type() == fs::file_type::not_found) return FileState::kMissing;
    if (ec) return unreadable(ec.message());
    if (status.type() != fs::file_type::regular) return unreadable("not a regular file");
    const std::uintmax_t size = fs::file_size(fileName, ec);
    if (ec) return unreadable(ec.message());
    if (size > kMaxConfigSize) return unreadable("larger than 64 MB");
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return unreadable(std::strerror(errno));
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return unreadable("read error");
    const std::string text = content.str();
    // A file of only spaces, tabs and line ends is treated like an absent one.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return FileState::kMissing;

    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line.erase(std::min(line.find('\0'), line.size()));  // a NUL ends a line's text
        std::size_t open = line.find_first_not_of(" \t");
        // Only lines whose first non-blank character is '[' are headers; leading spaces and tabs
        // are allowed.
        if (open == std::string::npos || line[open] != '[') continue;
        std::size_t close = line.find(']', open);
        // A header with no ']' takes the rest of the line as its name.
        std::string name = line.substr(
            open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
        std::size_t first = name.find_first_not_of(" \t");
        // Blanks and a carriage return are trimmed, so '  [ Domain ]' yields 'Domain' and
        // '[Domain\r' with no bracket yields 'Domain' too. Once first is found, last is found as
        // well, so the length is never negative.
        std::size_t last = name.find_last_not_of(" \t\r");
        if (first == std::string::npos) continue;
        // The first known header settles it. A file whose headers are all unknown falls through to
        // kNoKnownSection.
        if (IsKnownSection(name.substr(first, last - first + 1))) return FileState::kUsable;
    }
    return FileState::kNoKnownSection;
}

// Gives the operator's message for a refused file. Missing and usable files are not refusals and
// give an empty string.
std::string Setup::RefusalText(const std::string& fileName, FileState state,
                               const std::string& why) {
    switch (state) {
        case FileState::kUnreadable:
            return text::Format(text::kSetupFileUnreadable, fileName.c_str(), why.c_str());
        case FileState::kNoKnownSection:
            return text::Format(text::kSetupFileUnknown, fileName.c_str());
        case FileState::kMissing:
        case FileState::kUsable:
            break;
    }
    return {};
}

namespace {

// While a setter reads the value it is about to replace: that reading warns of nothing.
struct Quietly {
    // A count rather than a flag, so nested quiet scopes restore the right level as each one ends.
    // Warn stays silent while the count is above zero.
    explicit Quietly(int& quiet) : quiet_(quiet) { ++quiet_; }
    ~Quietly() { --quiet_; }
    int& quiet_;
};

}  // namespace

// constructing_ stays true until the last step, so every warning raised by the readings below goes
// to startWarnings_ instead of the display.
Setup::Setup(std::string fileName, DisplayFn display, Mode mode, platform::LoopTurn* turns)
    : fileName_(std::move(fileName)),
      file_(fileName_, false, turns),
      display_(std::move(display)),
      mode_(mode) {
    // In probe mode the constructor writes nothing and returns at once, leaving later warnings
    // free to reach display_.
    if (mode_ == Mode::kProbe) {
        constructing_ = false;
        return;
    }
    auto show = [this](const std::string& t) {
        if (display_) display_(t);
    };
    // The product rows are overwritten with this build's values before the ready line shows the id
    // read back from the file.
    SetProductName();
    SetProductVersion();
    SetProductRelease();
    SetProductId();
    // The argument is read outside the setter's quiet scope, so a bad value is warned of into
    // startWarnings_. The setter then stores the normalised minutes: a typed 90 is replaced by 1.
    SetTimerInterval(GetTimerInterval());

    show(text::kReadyUsingPrefix + GetProductId());
    show(text::kConstructingLink);
    show(text::Format(text::kReadyUsingLine, fileName_.c_str()));

    // Per-user formats and forwarding addresses live in their own files.
    file_.RemoveSection("MailboxFormat");
    file_.RemoveSection("Forwarding");

    show(text::kVerifyingDirectories);
    // Each getter applies the default for an empty value and adds the trailing slash, and in serve
    // mode it creates a missing directory. Each setter stores that form, so afterwards the file
    // holds the paths actually used.
    SetRawFilePath(GetRawFilePath());
    SetBadMessagePath(GetBadMessagePath());
    SetMailSpoolPath(GetMailSpoolPath());
    SetSmtpInboundQueue(GetSmtpInboundQueue());
    SetLogFilePath(GetLogFilePath());
    // The log name is written back exactly as read.
    SetLogFileName(GetLogFileName());

    show(text::kImportingTemplates);
    // The two root paths get the same empty-to-default and trailing-slash treatment, and the three
    // name templates are written back as read.
    SetDefRootMailPath(GetDefRootMailPath());
    SetDefRootFilePath(GetDefRootFilePath());
    SetDefMailboxName(GetDefMailboxName());
    SetDefPopName(GetDefPopName());
    SetDefPopPassword(GetDefPopPassword());

    show(text::kVerifyingSupportFiles);
    // Support file names lose one trailing slash on the way back.
    SetBackgroundFileName(GetBackgroundFileName());
    SetMailFormatDatabase(GetMailFormatDatabase());
    SetSignatureDatabase(GetSignatureDatabase());
    SetForwardingDatabase(GetForwardingDatabase());
    SetAutoResponseDatabase(GetAutoResponseDatabase());
    SetGatewayDatabase(GetGatewayDatabase());

    // The rows marked for it (the listeners' ports and address, the session places, the logs
    // kept) are written back so the operator sees them; a value that cannot be used stays as
    // it was typed (its warning names it).
    for (const Setting& k : AllSettings()) {
        if (!k.Has(kWrittenBack)) continue;
        const std::string typed = Raw(k);
        const std::string used = ValueInUse(k);
        // An empty row is filled with the value in use, and a row SettingProblem finds nothing
        // wrong with is rewritten in its used form.
        if (typed.empty() || SettingProblem(k, typed).empty()) {
            Quietly q(quiet_);
            file_.WriteString(k.section, k.key, used);
        }
    }

    // Each call first stores the file name in its normalised form, then creates the file with its
    // default text if it does not exist.
    WriteDefaultFile(kWelcomeFile, text::kCreatingWelcome, text::kDefaultWelcome);
    WriteDefaultFile(kAccountInfoFile, text::kCreatingAccountInfo, text::kDefaultAccountInfo);
    WriteDefaultFile(kHelpFile, text::kCreatingHelp, text::kDefaultHelp);
    WriteDefaultFile(kMimeTypesFile, text::kCreatingMimeTypes, text::kDefaultMimeTypes);
    WriteDefaultFile(kRfc822Template, text::kCreatingRfc822Mbf, text::kDefaultRfc822Mbf);
    WriteDefaultFile(kDomainMappings, text::kCreatingDomainMap, text::kDefaultDomainMap);
    WriteDefaultFile(kFirewall, text::kCreatingFirewall, text::kDefaultFirewall);
    WriteDefaultFile(kGlobalKill, text::kCreatingGlobalKill, text::kDefaultGlobalKill);
    WriteDefaultFile(kListWarning, text::kCreatingListWarning, text::kDefaultListWarning);
    WriteDefaultFile(kModListWarning, text::kCreatingModListWarning, text::kDefaultModListWarning);
    WriteDefaultFile(kAlias, text::kCreatingAlias, text::kDefaultAlias);
    // From here on Warn shows each line through display_ at once.
    constructing_ = false;
}

// Hands over the warnings gathered during construction and leaves the store empty, so each one is
// handed over only once.
std::vector<std::string> Setup::TakeStartWarnings() {
    std::vector<std::string> warnings;
    warnings.swap(startWarnings_);
    return warnings;
}

// stored is the offending text and used is the value taken instead; an empty stored means the
// reading was fine. warned_ keeps the last warned text per 'Section/Key' id, so a bad value is
// reported once however often it is read. It is reported again only after it changes or a good
// reading clears it: 'abc' warns, 'abc' again is silent, 'xyz' warns.
void Setup::Warn(const Setting& k, const std::string& stored, const std::string& used) const {
    // Checked first, so a setter's reading of the old value neither warns nor clears what warned_
    // remembers.
    if (quiet_ > 0) return;
    const std::string id = std::string(k.section) + "/" + k.key;
    if (stored.empty()) {
        warned_.erase(id);  // a good value (or none): the next bad one is said again
        return;
    }
    auto it = warned_.find(id);
    if (it != warned_.end() && it->second == stored) return;
    warned_[id] = stored;
    std::string line = text::Format(text::kSetupBadValue, k.section, k.key, stored.c_str(),
                                    fileName_.c_str(), used.c_str());
    // During construction the line is kept for TakeStartWarnings. Afterwards it is shown, or
    // dropped when there is no display_, yet still remembered in warned_.
    if (constructing_) {
        startWarnings_.push_back(std::move(line));
    } else if (display_) {
        display_(line);
    }
}

void Setup::WriteDefaultFile(const Setting& k, text::FormatString<std::string> creationMessage,
                             std::string_view text) {
    // The name is stored back without its trailing slash before existence is checked.
    std::string name = FileName(k);
    Write(k, name);
    if (FileExists(name)) return;
    // The creation message is shown before the write, so it appears even when the write then
    // fails.
    if (display_) display_(text::Format(creationMessage, name));
    if (!WriteTextFile(name, text)) return;  // skipped without a message
    // Only a newly created firewall file switches the mode to ALLOW. An existing file or a failed
    // write leaves AllowOrPrevent as it was.
    if (&k == &kFirewall) SetAllowOrPrevent(1);
}

// ---- generic readings ----------------------------------------------------------------

std::string Setup::Raw(const Setting& k) const {
    // Every reading goes through here, passing the row's default and max along with its section
    // and key.
    return file_.GetString(k.section, k.key, k.def, k.max);
}

// Setters return what the row read before the write, so callers can compare or report the change.
std::string Setup::Write(const Setting& k, const std::string& value) {
    std::string old = Raw(k);
    file_.WriteString(k.section, k.key, value);
    return old;
}

// Used by the five directory getters and by ValueInUse for every directory row.
std::string Setup::Directory(const Setting& k) const {
    std::string dir = Raw(k);
    // An empty value would name the root directory; it means the default instead.
    if (dir.empty()) dir = k.def;
    dir = WithTrailingSlash(dir);
    // Directories are created only in serve mode. The log directory, when just created, gets owner
    // rwx and group r-x (0750). A failure to set that is ignored through ec.
    if (mode_ == Mode::kServe && !DirExists(dir) && CreateDir(dir) && &k == &kLogFiles) {
        // The log is readable by the group (0640): its directory lets the group reach it.
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                        ec);
    }
    return dir;
}

// Like Directory, but the path is never checked or created.
std::string Setup::Template(const Setting& k) const {
    std::string dir = Raw(k);
    // As for the directories: an empty value would put accounts' mail in the root directory.
    if (dir.empty()) dir = k.def;
    return WithTrailingSlash(dir);
}

std::string Setup::FileName(const Setting& k) const {
    std::string name = Raw(k);
    // Only one trailing slash goes: 'help/' becomes 'help', and 'help//' becomes 'help/'.
    if (!name.empty() && name.back() == '/') name.pop_back();
    return name;
}

// Only the first character counts: 'yes', 'Y' and 'yup' are yes, and empty is not.
bool Setup::ReadsAsYes(const std::string& value) {
    return !value.empty() && (value[0] == 'Y' || value[0] == 'y');
}

bool Setup::ReadsAsAllow(const std::string& value) {
    return !value.empty() && (value[0] == 'A' || value[0] == 'a');
}

// Leading spaces and tabs and one sign are allowed, and anything after the digits is ignored. So '
// 15' and '15min' give 15.
int Setup::NormaliseInterval(const std::string& value) {
    std::size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
    long n = 0;
    std::size_t digits = 0;
    // Stops taking digits once n passes 1000, which keeps long from overflowing on a long run of
    // digits; such a value is out of range anyway.
    while (i < value.size() && value[i] >= '0' && value[i] <= '9' && n <= 1000) {
        n = n * 10 + (value[i++] - '0');
        ++digits;
    }
    // No digits, a minus sign, zero or more than 60 all give 1: '-5', '0' and '90' each read as 1.
    if (digits == 0 || negative || n < 1 || n > 60) return 1;
    return static_cast<int>(n);
}

// A value starting with Y or N is clear, and reading it clears any earlier warning. Otherwise rows
// marked kUnclearIsDefault take their default and the rest read as No. An empty value takes the
// same path without a warning, since Warn ignores empty stored text.
bool Setup::Flag(const Setting& k) const {
    const std::string v = Raw(k);
    const bool yes = ReadsAsYes(v);
    if (yes || (!v.empty() && (v[0] == 'N' || v[0] == 'n'))) {
        Warn(k, "", "");
        return yes;
    }
    if (k.Has(kUnclearIsDefault)) {
        Warn(k, v, k.def);
        return ReadsAsYes(k.def);
    }
    // "true" or "1" read as No: worth a word, since the operator surely meant Yes.
    Warn(k, v, "No");
    return false;
}

bool Setup::WriteFlag(const Setting& k, int on) {
    // The old value is read quietly, and any non-zero on writes 'Yes'.
    Quietly q(quiet_);
    bool old = Flag(k);
    file_.WriteString(k.section, k.key, on ? "Yes" : "No");
    return old;
}

// A whole number within the row's range; a missing value, or one that is not such a number,
// reads as the default (with a warning for the latter).
int Setup::Number(const Setting& k) const {
    const std::string v = Raw(k);
    long n = 0;
    // Both the parse and the row's low..high range must hold. If either fails, the result is
    // std::atoi of the default text.
    if (ParseWhole(v, &n) && n >= k.low && n <= k.high) {
        Warn(k, "", "");
        return static_cast<int>(n);
    }
    Warn(k, v, k.def);
    return std::atoi(k.def);
}

int Setup::WriteNumber(const Setting& k, int value) {
    // The new number is written unchecked; its range is applied only when it is next read.
    Quietly q(quiet_);
    int old = Number(k);
    file_.WriteString(k.section, k.key, std::to_string(value));
    return old;
}

// Looks the key up case-insensitively among the five directory rows; any other key gives an empty
// string.
const char* Setup::DefaultDirectory(const std::string& key) {
    for (const Setting* k : {&kRawFiles, &kLogFiles, &kMailSpool, &kBadMessages, &kSmtpInbound}) {
        if (EqualsNoCase(key, k->key)) return k->def;
    }
    return "";
}

// ---- directories ---------------------------------------------------------------------

std::string Setup::GetRawFilePath() const {
    return Directory(kRawFiles);
}
std::string Setup::GetLogFilePath() const {
    return Directory(kLogFiles);
}
std::string Setup::GetMailSpoolPath() const {
    return Directory(kMailSpool);
}
std::string Setup::GetBadMessagePath() const {
    return Directory(kBadMessages);
}
std::string Setup::GetSmtpInboundQueue() const {
    return Directory(kSmtpInbound);
}
std::string Setup::SetRawFilePath(const std::string& v) {
    return Write(kRawFiles, v);
}
std::string Setup::SetLogFilePath(const std::string& v) {
    return Write(kLogFiles, v);
}
std::string Setup::SetMailSpoolPath(const std::string& v) {
    return Write(kMailSpool, v);
}
std::string Setup::SetBadMessagePath(const std::string& v) {
    return Write(kBadMessages, v);
}
std::string Setup::SetSmtpInboundQueue(const std::string& v) {
    return Write(kSmtpInbound, v);
}

// ---- templates -----------------------------------------------------------------------

std::string Setup::GetDefRootMailPath() const {
    return Template(kRootMailPath);
}
std::string Setup::GetDefRootFilePath() const {
    return Template(kRootFilePath);
}
std::string Setup::GetDefMailboxName() const {
    return Raw(kMailboxName);
}
std::string Setup::GetDefPopName() const {
    return Raw(kPopName);
}
std::string Setup::GetDefPopPassword() const {
    return Raw(kPopPassword);
}
std::string Setup::SetDefRootMailPath(const std::string& v) {
    return Write(kRootMailPath, v);
}
std::string Setup::SetDefRootFilePath(const std::string& v) {
    return Write(kRootFilePath, v);
}
std::string Setup::SetDefMailboxName(const std::string& v) {
    return Write(kMailboxName, v);
}
std::string Setup::SetDefPopName(const std::string& v) {
    return Write(kPopName, v);
}
std::string Setup::SetDefPopPassword(const std::string& v) {
    return Write(kPopPassword, v);
}

// ---- domain --------------------------------------------------------------------------

// A value in the file wins; only an empty one gives way to what detection found.
std::string Setup::GetDomainName() const {
    std::string name = Raw(kDomainName);
    // Detection stands in only when SetDetected supplied a name and AutoDetectName reads Yes.
    if (name.empty() && !detectedName_.empty() && AutoDetectName()) return detectedName_;
    return name;
}
std::string Setup::GetDomainIp() const {
    std::string ip = Raw(kDomainIp);
    if (ip.empty() && !detectedIp_.empty() && AutoDetectIp()) return detectedIp_;
    return ip;
}
std::string Setup::GetGatewayName() const {
    return Raw(kGatewayName);
}
std::string Setup::GetGatewayIp() const {
    return Raw(kGatewayIp);
}
std::string Setup::GetInpostProcessName() const {
    return Raw(kInpost);
}
std::string Setup::GetOutpostProcessName() const {
    return Raw(kOutpost);
}
std::string Setup::SetDomainName(const std::string& v) {
    return Write(kDomainName, v);
}
std::string Setup::SetDomainIp(const std::string& v) {
    return Write(kDomainIp, v);
}
std::string Setup::SetGatewayName(const std::string& v) {
    return Write(kGatewayName, v);
}
std::string Setup::SetGatewayIp(const std::string& v) {
    return Write(kGatewayIp, v);
}
std::string Setup::SetInpostProcessName(const std::string& v) {
    return Write(kInpost, v);
}
std::string Setup::SetOutpostProcessName(const std::string& v) {
    return Write(kOutpost, v);
}
bool Setup::SpoolUndeliverable() const {
    return Flag(kSpoolUndeliverable);
}
bool Setup::SpoolAllMail() const {
    return Flag(kSpoolAll);
}
bool Setup::AutoDetectName() const {
    return Flag(kAutoDetectName);
}
bool Setup::AutoDetectIp() const {
    return Flag(kAutoDetectIp);
}
bool Setup::RouteBack() const {
    return Flag(kRouteBack);
}
bool Setup::SendToPostmaster() const {
    return Flag(kSendToPostmaster);
}
bool Setup::SendToBadMsgDir() const {
    return Flag(kSendToBad);
}
bool Setup::SetSpoolUndeliverable(int on) {
    return WriteFlag(kSpoolUndeliverable, on);
}
bool Setup::SetSpoolAllMail(int on) {
    return WriteFlag(kSpoolAll, on);
}
bool Setup::SetAutoDetectName(int on) {
    return WriteFlag(kAutoDetectName, on);
}
bool Setup::SetAutoDetectIp(int on) {
    return WriteFlag(kAutoDetectIp, on);
}
bool Setup::SetRouteBack(int on) {
    return WriteFlag(kRouteBack, on);
}
bool Setup::SetSendToPostmaster(int on) {
    return WriteFlag(kSendToPostmaster, on);
}
bool Setup::SetSendToBadMsgDir(int on) {
    return WriteFlag(kSendToBad, on);
}

// Warns when the typed text is not exactly the minutes used: '15' is silent and '90' warns with 1.
// An empty value reads as 1 silently, since Warn ignores empty stored text.
int Setup::GetTimerInterval() const {
    const std::string v = Raw(kTimerInterval);
    const int minutes = NormaliseInterval(v);
    long typed = 0;
    const bool exact = ParseWhole(v, &typed) && typed == minutes;
    Warn(kTimerInterval, exact ? std::string() : v, std::to_string(minutes));
    return minutes;
}

int Setup::SetTimerInterval(int minutes) {
    Quietly q(quiet_);
    int old = GetTimerInterval();
    file_.WriteString(kTimerInterval.section, kTimerInterval.key, std::to_string(minutes));
    return old;
}

// ---- firewall, logs, files -----------------------------------------------------------

bool Setup::AllowOrPrevent() const {
    // An empty value, or one starting with A or P, is readable; anything else warns. Only a
    // leading A allows, so empty, 'Prevent' and unreadable values all prevent.
    const std::string v = Raw(kAllowOrPrevent);
    const bool readable = v.empty() || v[0] == 'A' || v[0] == 'a' || v[0] == 'P' || v[0] == 'p';
    Warn(kAllowOrPrevent, readable ? std::string() : v, "PREVENT");
    return ReadsAsAllow(v);
}

bool Setup::SetAllowOrPrevent(int allow) {
    Quietly q(quiet_);
    bool old = AllowOrPrevent();
    // Only allow == 1 writes ALLOW; 0, 2 and every other number write PREVENT.
    file_.WriteString(kAllowOrPrevent.section, kAllowOrPrevent.key,
                      allow == 1 ? "ALLOW" : "PREVENT");
    return old;
}

std::string Setup::GetLogFileName() const {
    return Raw(kServerLogName);
}
std::string Setup::SetLogFileName(const std::string& v) {
    return Write(kServerLogName, v);
}
std::string Setup::GetServerLog() const {
    // The path comes from Directory, so in serve mode this reading may create the log directory.
    return GetLogFilePath() + GetLogFileName();
}

std::string Setup::GetWelcomeFileName() const {
    return FileName(kWelcomeFile);
}
std::string Setup::GetAccountInfoFileName() const {
    return FileName(kAccountInfoFile);
}
std::string Setup::GetHelpFileName() const {
    return FileName(kHelpFile);
}
std::string Setup::GetMimeTypesFileName() const {
    return FileName(kMimeTypesFile);
}
std::string Setup::GetRfc822TemplateFileName() const {
    return FileName(kRfc822Template);
}
std::string Setup::GetDomainMapFileName() const {
    return FileName(kDomainMappings);
}
std::string Setup::GetFirewallFileName() const {
    return FileName(kFirewall);
}
std::string Setup::GetGlobalKillFileName() const {
    return FileName(kGlobalKill);
}
std::string Setup::GetListWarnFileName() const {
    return FileName(kListWarning);
}
std::string Setup::GetModWarnFileName() const {
    return FileName(kModListWarning);
}
std::string Setup::GetAliasFileName() const {
    return FileName(kAlias);
}
std::string Setup::GetForwardingDatabase() const {
    return FileName(kForwardDB);
}
std::string Setup::GetSignatureDatabase() const {
    return FileName(kSignatureDB);
}
std::string Setup::GetMailFormatDatabase() const {
    return FileName(kMailFormatDB);
}
std::string Setup::GetAutoResponseDatabase() const {
    return FileName(kAutoResponse);
}
std::string Setup::GetGatewayDatabase() const {
    return FileName(kGateways);
}
std::string Setup::GetBackgroundFileName() const {
    return FileName(kBackground);
}
std::string Setup::SetWelcomeFileName(const std::string& v) {
    return Write(kWelcomeFile, v);
}
std::string Setup::SetAccountInfoFileName(const std::string& v) {
    return Write(kAccountInfoFile, v);
}
std::string Setup::SetHelpFileName(const std::string& v) {
    return Write(kHelpFile, v);
}
std::string Setup::SetMimeTypesFileName(const std::string& v) {
    return Write(kMimeTypesFile, v);
}
std::string Setup::SetRfc822TemplateFileName(const std::string& v) {
    return Write(kRfc822Template, v);
}
std::string Setup::SetDomainMapFileName(const std::string& v) {
    return Write(kDomainMappings, v);
}
std::string Setup::SetFirewallFileName(const std::string& v) {
    return Write(kFirewall, v);
}
std::string Setup::SetGlobalKillFileName(const std::string& v) {
    return Write(kGlobalKill, v);
}
std::string Setup::SetListWarnFileName(const std::string& v) {
    return Write(kListWarning, v);
}
std::string Setup::SetModWarnFileName(const std::string& v) {
    return Write(kModListWarning, v);
}
std::string Setup::SetAliasFileName(const std::string& v) {
    return Write(kAlias, v);
}
std::string Setup::SetForwardingDatabase(const std::string& v) {
    return Write(kForwardDB, v);
}
std::string Setup::SetSignatureDatabase(const std::string& v) {
    return Write(kSignatureDB, v);
}
std::string Setup::SetMailFormatDatabase(const std::string& v) {
    return Write(kMailFormatDB, v);
}
std::string Setup::SetAutoResponseDatabase(const std::string& v) {
    return Write(kAutoResponse, v);
}
std::string Setup::SetGatewayDatabase(const std::string& v) {
    return Write(kGateways, v);
}
std::string Setup::SetBackgroundFileName(const std::string& v) {
    return Write(kBackground, v);
}

// ---- version -------------------------------------------------------------------------

std::string Setup::GetProductId() const {
    return Raw(kIdString);
}
std::string Setup::GetProductVersion() const {
    return Raw(kVersion);
}
std::string Setup::GetProductRelease() const {
    return Raw(kRelease);
}
void Setup::SetProductName() {
    Write(kName, std::string(text::kProductName));
}
void Setup::SetProductVersion() {
    Write(kVersion, std::string(text::kProductVersion));
}
void Setup::SetProductRelease() {
    Write(kRelease, std::string(text::kProductRelease));
}
void Setup::SetProductId() {
    Write(kIdString, std::string(text::kProductId));
}

// ---- network -------------------------------------------------------------------------

int Setup::GetSmtpPort() const {
    return Number(kSmtpPort);
}
int Setup::GetPopPort() const {
    return Number(kPopPort);
}
std::string Setup::GetListenAddress() const {
    return Raw(kListenAddress);
}
int Setup::GetRemoteSmtpPort() const {
    return Number(kRemoteSmtpPort);
}
int Setup::GetRemotePopPort() const {
    return Number(kRemotePopPort);
}
int Setup::SetSmtpPort(int port) {
    return WriteNumber(kSmtpPort, port);
}
int Setup::SetPopPort(int port) {
    return WriteNumber(kPopPort, port);
}
std::string Setup::SetListenAddress(const std::string& v) {
    return Write(kListenAddress, v);
}
int Setup::SetRemoteSmtpPort(int port) {
    return WriteNumber(kRemoteSmtpPort, port);
}
int Setup::SetRemotePopPort(int port) {
    return WriteNumber(kRemotePopPort, port);
}
int Setup::GetMaxSessions() const {
    return Number(kMaxSessions);
}
int Setup::GetMaxSessionsPerAddress() const {
    return Number(kMaxSessionsPerAddress);
}
int Setup::GetMaxOutboundSessions() const {
    return Number(kMaxOutboundSessions);
}
int Setup::SetMaxSessions(int n) {
    return WriteNumber(kMaxSessions, n);
}
int Setup::SetMaxSessionsPerAddress(int n) {
    return WriteNumber(kMaxSessionsPerAddress, n);
}

// Unparsable text gives the default with a warning. A parsed number is clamped to
// 1..kMaxLogKeepFiles, so '0' reads as 1 and warns.
int Setup::GetLogKeepFiles() const {
    const std::string v = Raw(kKeepFiles);
    long n = 0;
    if (!ParseWhole(v, &n)) {
        Warn(kKeepFiles, v, kKeepFiles.def);
        return std::atoi(kKeepFiles.def);
    }
    // A number out of range takes the nearest one: at least korvane.OLD is always kept.
    const long kept = std::clamp<long>(n, 1, kMaxLogKeepFiles);
    Warn(kKeepFiles, kept == n ? std::string() : v, std::to_string(kept));
    return static_cast<int>(kept);
}

int Setup::SetLogKeepFiles(int files) {
    Quietly q(quiet_);
    int old = GetLogKeepFiles();
    file_.WriteString(kKeepFiles.section, kKeepFiles.key, std::to_string(files));
    return old;
}

std::vector<std::string> Setup::GetListenAddresses() const {
    std::vector<std::string> out;
    std::string word;
    // The appended space flushes the last word, and runs of separators give no empty entries, so
    // 'a, b;;c' gives a, b and c.
    for (char c : Raw(kListenAddress) + " ") {
        if (c == ',' || c == ' ' || c == '\t' || c == ';') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}

std::string Setup::GetDnsServers() const {
    return Raw(kDnsServers);
}

// Each word must be a whole number from 1 to 10080 (a week of minutes). A single bad word makes
// the whole list fall back, with a warning naming the typed text.
std::vector<int> Setup::GetRetryMinutes() const {
    const std::string v = Raw(kRetryMinutes);
    std::vector<int> minutes;
    bool ok = true;
    std::string word;
    for (char c : v + ",") {
        if (c == ',' || c == ' ' || c == '\t' || c == ';') {
            long n = 0;
            if (word.empty()) continue;
            // A wait from a minute to a week.
            if (ParseWhole(word, &n) && n >= 1 && n <= 7 * 24 * 60) {
                minutes.push_back(static_cast<int>(n));
            } else {
                ok = false;
            }
            word.clear();
        } else {
            word += c;
        }
    }
    if (!ok || minutes.empty()) {
        // An empty value is the default, said nothing of.
        Warn(kRetryMinutes, ok ? std::string() : v, kRetryMinutes.def);
        // The fixed list, used whenever the typed one is empty or unusable, such as '5,x' or '0'.
        minutes = {5, 10, 20, 40, 80, 160, 240};
    } else {
        Warn(kRetryMinutes, "", "");
    }
    return minutes;
}

int Setup::GetMaxQueueDays() const {
    return Number(kMaxQueueDays);
}

int Setup::GetDelayNoticeHours() const {
    return Number(kDelayNoticeHours);
}

bool Setup::RouteOnArrival() const {
    return Flag(kRouteOnArrival);
}

// Parses words such as '10%' or '2G'. Percentages and byte counts each keep the largest one seen,
// so '5%,10%,1G' gives 10 percent and 1073741824 bytes. Any bad word, or no word at all, gives
// nullopt.
std::optional<Setup::FreeSpace> Setup::ReadMinFreeSpace(const std::string& value) {
    FreeSpace rule;
    bool any = false;
    std::string word;
    for (char c : value + ",") {
        if (c != ',' && c != ' ' && c != '\t' && c != ';') {
            word += c;
            continue;
        }
        if (word.empty()) continue;
        const std::size_t digits = std::min(word.find_first_not_of("0123456789"), word.size());
        // A word must start with a digit, and at most 15 digits keep std::atoll within range.
        if (digits == 0 || digits > 15) return std::nullopt;
        const long long n = std::atoll(word.substr(0, digits).c_str());
        std::string unit = word.substr(digits);
        if (unit == "%") {
            // A percentage above 100 is refused.
            if (n > 100) return std::nullopt;
            rule.percent = std::max(rule.percent, static_cast<int>(n));
        } else {
            // Bytes, or K, M, G, T (powers of 1024), with or without a "B" after them.
            if (unit.size() == 2 && (unit[1] == 'B' || unit[1] == 'b')) unit.pop_back();
            long long scale = 1;
            if (unit.size() > 1) return std::nullopt;
            if (!unit.empty()) {
                const std::string units = "KMGT";
                // Clearing bit 0x20 folds an ASCII lower-case letter to upper case. 'm' finds 'M'
                // at index 1, so the loop multiplies by 1024 twice, and '500MB' gives 524288000.
                std::size_t u = units.find(static_cast<char>(unit[0] & ~0x20));
                if (u == std::string::npos) return std::nullopt;
                for (std::size_t i = 0; i <= u; ++i) scale *= 1024;
            }
            constexpr long long kMost = 1LL << 50;  // a pebibyte: more than any spool has
            // Capping before multiplying keeps n * scale from overflowing: '2000T' exceeds 2^50 /
            // 2^40 = 1024 and becomes 2^50.
            rule.bytes = std::max(rule.bytes, n > kMost / scale ? kMost : n * scale);
        }
        any = true;
        word.clear();
    }
    if (!any) return std::nullopt;
    return rule;
}

Setup::FreeSpace Setup::GetMinFreeSpace() const {
    const std::string v = Raw(kMinFreeSpace);
    std::optional<FreeSpace> rule = ReadMinFreeSpace(v);
    if (!rule) {
        // An empty value is the default, said nothing of.
        Warn(kMinFreeSpace, TrimBlanks(v).empty() ? std::string() : v, kMinFreeSpace.def);
        return *ReadMinFreeSpace(kMinFreeSpace.def);
    }
    // A usable value clears any earlier warning for this row.
    Warn(kMinFreeSpace, "", "");
    return *rule;
}

std::string Setup::GetRunAsUser() const {
    return std::string(TrimBlanks(Raw(kRunAsUser)));
}

// ---- every setting, for the configuration tool ----------------------------------------------

std::string Setup::ValueInUse(const Setting& k) const {
    auto number = [](long n) { return std::to_string(n); };
    // The settings with a reading of their own.
    if (&k == &kTimerInterval) return number(GetTimerInterval());
    if (&k == &kKeepFiles) return number(GetLogKeepFiles());
    if (&k == &kAllowOrPrevent) return AllowOrPrevent() ? "ALLOW" : "PREVENT";
    if (&k == &kOutboundTls) {
        switch (GetOutboundTls()) {
            case OutboundTls::kOff:
                return "Off";
            case OutboundTls::kRequired:
                return "Required";
            case OutboundTls::kOpportunistic:
                break;
        }
        return "Opportunistic";
    }
    if (&k == &kMaxMessageSize) return number(GetMaxMessageSize());
    if (&k == &kRunAsUser) return GetRunAsUser();
    if (&k == &kBareLineEnds) return RefuseBareLineEnds() ? "Refuse" : "Normalize";
    if (&k == &kMinFreeSpace) {
        GetMinFreeSpace();  // says once that a value cannot be used
        // Shows the typed text when it parses and the default text otherwise, not a rendering of
        // the parsed rule.
        return ReadMinFreeSpace(Raw(k)) ? Raw(k) : std::string(k.def);
    }
    if (&k == &kDomainName) return GetDomainName();
    if (&k == &kDomainIp) return GetDomainIp();
    if (&k == &kRetryMinutes) {
        std::string list;
        // Rebuilt as a comma list, so '5 10;20' shows as '5,10,20'.
        for (int m : GetRetryMinutes()) list += (list.empty() ? "" : ",") + number(m);
        return list;
    }
    switch (k.type) {
        case SettingType::kDirectory:
            return Directory(k);
        case SettingType::kDirTemplate:
            return Template(k);
        case SettingType::kFile:
            return FileName(k);
        case SettingType::kYesNo:
            return Flag(k) ? "Yes" : "No";
        case SettingType::kNumber:
        case SettingType::kPort:
            return number(Number(k));
        default:
            return Raw(k);
    }
}

// value is always what the server uses. inFile and source are set only when the key is present, as
// kFile or kUnusable according to SettingProblem. A domain name or IP that detection supplies is
// marked kDetected when the value in use is non-empty.
std::vector<Setup::SettingValue> Setup::Settings() const {
    std::vector<SettingValue> out;
    for (const Setting& k : AllSettings()) {
        SettingValue v;
        v.setting = &k;
        v.value = ValueInUse(k);
        if (file_.HasKey(k.section, k.key)) {
            v.inFile = Raw(k);
            v.source = SettingProblem(k, v.inFile).empty() ? Source::kFile : Source::kUnusable;
        }
        if (((&k == &kDomainName && DetectsName()) || (&k == &kDomainIp && DetectsIp())) &&
            !v.value.empty())
            v.source = Source::kDetected;
        out.push_back(std::move(v));
    }
    return out;
}

// Kept for GetDomainName and GetDomainIp, which use it only when the file's value is empty and the
// matching auto-detect flag reads Yes.
void Setup::SetDetected(const std::string& name, const std::string& ip) {
    detectedName_ = name;
    detectedIp_ = ip;
}

// Blank-only text counts as empty here: detection applies when the typed name is blank and
// AutoDetectName reads Yes.
bool Setup::DetectsName() const {
    return TrimBlanks(Raw(kDomainName)).empty() && AutoDetectName();
}

bool Setup::DetectsIp() const {
    return TrimBlanks(Raw(kDomainIp)).empty() && AutoDetectIp();
}

// ---- readiness and the set-up record --------------------------------------------------

bool Setup::SetupReady() const {
    return MissingSettings().empty();
}

// Names only, for callers that need no values; SetupReady is true exactly when this list is empty.
std::vector<std::string> Setup::MissingSettings() const {
    std::vector<std::string> missing;
    for (const auto& [name, inUse] : MissingSettingsInUse()) missing.push_back(name);
    return missing;
}

// Each pair holds a row's name and the value the server uses in its place. The ten listed rows
// count as missing when their raw text is empty. The domain name and IP count only when
// auto-detection is also off, and the entry's name then offers both the row and its auto-detect
// switch.
std::vector<std::pair<std::string, std::string>> Setup::MissingSettingsInUse() const {
    auto name = [](const Setting& k) { return k.Name(); };
    std::vector<std::pair<std::string, std::string>> missing;
    for (const Setting* k :
         {&kVersion, &kIdString, &kRelease, &kLogFiles, &kRootMailPath, &kRawFiles, &kMailSpool,
          &kBadMessages, &kSmtpInbound, &kGatewayName}) {
        if (Raw(*k).empty()) missing.emplace_back(name(*k), ValueInUse(*k));
    }
    if (Raw(kDomainName).empty() && !AutoDetectName()) {
        missing.emplace_back(name(kDomainName) + " or " + name(kAutoDetectName) + "=Yes",
                             GetDomainName());
    }
    if (Raw(kDomainIp).empty() && !AutoDetectIp()) {
        missing.emplace_back(name(kDomainIp) + " or " + name(kAutoDetectIp) + "=Yes",
                             GetDomainIp());
    }
    return missing;
}

void Setup::FillPacket(SetupPacket& p) const {
    // Release and version are cut to at most four characters.
    p.release = Raw(kRelease).substr(0, 4);
    p.version = Raw(kVersion).substr(0, 4);
    // The file's own values: what detection finds is never written back through the dialog.
    p.domainName = Raw(kDomainName);
    p.domainIp = Raw(kDomainIp);
    p.gatewayName = GetGatewayName();
    p.badMessageDir = Raw(kBadMessages);
    p.mailSpoolDir = Raw(kMailSpool);
    p.rawDir = Raw(kRawFiles);
    p.logDir = Raw(kLogFiles);
    p.smtpInboundDir = Raw(kSmtpInbound);
    p.inpost = GetInpostProcessName();
    p.outpost = GetOutpostProcessName();
    p.spoolUndeliverable = SpoolUndeliverable() ? 1 : 0;
    // spoolAll is derived as the opposite of spoolUndeliverable, not read from its own row,
    // matching WritePacket's rule that the first field decides.
    p.spoolAll = SpoolUndeliverable() ? 0 : 1;
    p.autoDetectName = AutoDetectName() ? 1 : 0;
    p.autoDetectIp = AutoDetectIp() ? 1 : 0;
    p.routeBack = RouteBack() ? 1 : 0;
    p.sendToPostmaster = SendToPostmaster() ? 1 : 0;
    p.sendToBad = SendToBadMsgDir() ? 1 : 0;
    // The table-driven fields as the file gives them, yes/no ones as the server reads them.
    p.fields.clear();
    for (const Setting& k : AllSettings()) {
        if (!k.Has(kInDialog)) continue;
        // Yes/no rows go as 'Yes' or 'No' as Flag reads them; other rows carry their raw text.
        p.fields.push_back({&k, k.type == SettingType::kYesNo ? (Flag(k) ? "Yes" : "No") : Raw(k)});
    }
    // Tells WritePacket that the fields list was filled and may be written.
    p.fieldsFilled = true;
}

void Setup::WritePacket(const SetupPacket& p) {
    // Rewrites the product rows with this build's values, then stores each record field as given.
    // Directories are not normalised here; that happens when they are read.
    SetProductName();
    SetProductVersion();
    SetProductRelease();
    SetProductId();
    SetDomainName(p.domainName);
    SetDomainIp(p.domainIp);
    SetGatewayName(p.gatewayName);
    SetBadMessagePath(p.badMessageDir);
    SetMailSpoolPath(p.mailSpoolDir);
    SetRawFilePath(p.rawDir);
    SetLogFilePath(p.logDir);
    SetSmtpInboundQueue(p.smtpInboundDir);
    SetInpostProcessName(p.inpost);
    SetOutpostProcessName(p.outpost);
    // The two spool fields are one choice: the first decides, so exactly one key is "Yes"
    // even when a record sets both or neither.
    SetSpoolUndeliverable(p.spoolUndeliverable != 0);
    SetSpoolAllMail(p.spoolUndeliverable == 0);
    SetAutoDetectName(p.autoDetectName);
    SetAutoDetectIp(p.autoDetectIp);
    SetRouteBack(p.routeBack);
    SetSendToPostmaster(p.sendToPostmaster);
    SetSendToBadMsgDir(p.sendToBad);
    // The table-driven fields are written only when changed, so a home that never set them
    // keeps its file as it was.
    if (!p.fieldsFilled) return;
    for (const SetupPacket::Field& f : p.fields) {
        const Setting& k = *f.setting;
        // Yes/no rows compare readings, so a file holding 'y' is left alone when the record says
        // Yes.
        if (k.type == SettingType::kYesNo) {
            const bool on = ReadsAsYes(f.value);
            if (Flag(k) != on) WriteFlag(k, on);
        } else if (Raw(k) != f.value) {
            // Other rows are written only when the text differs exactly.
            Write(k, f.value);
        }
    }
}

}  // namespace korvane

namespace korvane {

// ---- security ------------------------------------------------------------------------

std::string Setup::GetCertificateFile() const {
    return Raw(kCertificateFile);
}
std::string Setup::GetKeyFile() const {
    return Raw(kKeyFile);
}
int Setup::GetSmtpsPort() const {
    return Number(kSmtpsPort);  // 0: no such listener
}
int Setup::GetPop3sPort() const {
    return Number(kPop3sPort);  // 0: no such listener
}
int Setup::GetSubmissionPort() const {
    return Number(kSubmissionPort);  // 0: no such listener
}
// 'Off' or 'No' in any case turns TLS off and 'Required' demands it. Anything else, including
// empty text, is opportunistic.
Setup::OutboundTls Setup::ReadOutboundTls(const std::string& value) {
    if (EqualsNoCase(value, "Off") || EqualsNoCase(value, "No")) return OutboundTls::kOff;
    if (EqualsNoCase(value, "Required")) return OutboundTls::kRequired;
    return OutboundTls::kOpportunistic;
}
Setup::OutboundTls Setup::GetOutboundTls() const {
    return ReadOutboundTls(Raw(kOutboundTls));
}
bool Setup::PlainLoginWithoutTls() const {
    // Anything but a clear "No" keeps plain logins, as without the setting.
    return Flag(kPlainLoginWithoutTls);
}
std::string Setup::GetRelayNetworks() const {
    return Raw(kRelayNetworks);
}
// '10M' gives 10485760. Only the single character after the digits can pick a unit, and any other
// character is ignored, so '10X' means 10 bytes. Empty, non-numeric or negative text gives the
// default.
long Setup::GetMaxMessageSize() const {
    std::string v = Raw(kMaxMessageSize);
    char* end = nullptr;
    long long n = std::strtoll(v.c_str(), &end, 10);
    if (v.empty() || end == v.c_str() || n < 0) return std::atol(kMaxMessageSize.def);
    // A size with a unit: K, M or G (powers of 1024).
    long long unit = 1;
    if (*end == 'k' || *end == 'K') unit = 1024;
    if (*end == 'm' || *end == 'M') unit = 1024 * 1024;
    if (*end == 'g' || *end == 'G') unit = 1024 * 1024 * 1024;
    constexpr long long kMax = 1LL << 40;
    // Comparing with kMax / unit before multiplying keeps the product from overflowing, so results
    // cap at 2^40 bytes.
    if (n > kMax / unit) return static_cast<long>(kMax);
    return static_cast<long>(n * unit);
}
bool Setup::ConfirmSubscriptions() const {
    return Flag(kConfirmSubscriptions);
}
// 'Normalize' or 'Normalise' in any case turns refusal off. Any other text refuses, with a warning
// unless it is empty or 'Refuse'.
bool Setup::RefuseBareLineEnds() const {
    const std::string v(TrimBlanks(Raw(kBareLineEnds)));
    if (EqualsNoCase(v, "Normalize") || EqualsNoCase(v, "Normalise")) {
        Warn(kBareLineEnds, "", "");
        return false;
    }
    Warn(kBareLineEnds, v.empty() || EqualsNoCase(v, "Refuse") ? std::string() : v, "Refuse");
    return true;
}
bool Setup::SetConfirmSubscriptions(int on) {
    return WriteFlag(kConfirmSubscriptions, on);
}
std::string Setup::SetCertificateFile(const std::string& v) {
    return Write(kCertificateFile, v);
}
std::string Setup::SetKeyFile(const std::string& v) {
    return Write(kKeyFile, v);
}
int Setup::SetSmtpsPort(int port) {
    return WriteNumber(kSmtpsPort, port);
}
int Setup::SetPop3sPort(int port) {
    return WriteNumber(kPop3sPort, port);
}
int Setup::SetSubmissionPort(int port) {
    return WriteNumber(kSubmissionPort, port);
}
std::string Setup::SetOutboundTls(const std::string& v) {
    return Write(kOutboundTls, v);
}
bool Setup::SetPlainLoginWithoutTls(int on) {
    return WriteFlag(kPlainLoginWithoutTls, on);
}
std::string Setup::SetRelayNetworks(const std::string& v) {
    return Write(kRelayNetworks, v);
}
std::string Setup::SetMaxMessageSize(const std::string& v) {
    return Write(kMaxMessageSize, v);
}

}  // namespace korvane
