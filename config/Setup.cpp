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
#include "config/SetupPacket.h"
#include "platform/TextCase.h"

namespace korvane {

namespace fs = std::filesystem;

struct Setup::Key {
    const char* section;
    const char* name;
    const char* def;
    std::size_t max;
};

namespace {
constexpr std::size_t kPath = 259;
}  // namespace

// The keys of korvane.ini with their defaults and read lengths.
#define KEY(var, sec, name, def, max) \
    static const Setup::Key var {     \
        sec, name, def, max           \
    }

KEY(kName, "Version", "Name", "Korvane", kPath);
KEY(kVersion, "Version", "Version", "2.0", kPath);
KEY(kRelease, "Version", "Release", "rK", kPath);
KEY(kIdString, "Version", "IdString", "Korvane Server v2.0 Beta-32", kPath);
KEY(kRawFiles, "Directories", "RawFiles", "rawfiles/", kPath);
KEY(kLogFiles, "Directories", "LogFiles", "logs/", kPath);
KEY(kMailSpool, "Directories", "MailSpool", "mlspool/", kPath);
KEY(kBadMessages, "Directories", "BadMessages", "badmsgs/", kPath);
KEY(kSmtpInbound, "Directories", "SmtpInbound", "smtpin/", kPath);
KEY(kRootMailPath, "Templates", "RootMailPath", "users/$USERFIRSTNAME$/", kPath);
KEY(kRootFilePath, "Templates", "RootFilePath", "users/$USERFIRSTNAME$/files/", kPath);
KEY(kMailboxName, "Templates", "MailboxName", "$USERFIRSTNAME$", kPath);
KEY(kPopName, "Templates", "PopName", "$USERFIRSTNAME$", kPath);
KEY(kPopPassword, "Templates", "PopPassword", ".$USERFIRSTNAME$", kPath);
KEY(kDomainName, "Domain", "DomainName", "", 127);
KEY(kDomainIp, "Domain", "DomainIp", "", 19);
KEY(kGatewayName, "Domain", "GatewayName", "", 127);
KEY(kGatewayIp, "Domain", "GatewayIp", "", 19);
KEY(kSpoolUndeliverable, "Domain", "SpoolUndeliverableMail", "Yes", kPath);
KEY(kSpoolAll, "Domain", "SpoolAllMail", "Yes", kPath);
KEY(kAutoDetectName, "Domain", "AutoDetectName", "Yes", kPath);
KEY(kAutoDetectIp, "Domain", "AutoDetectIp", "Yes", kPath);
KEY(kRouteBack, "Domain", "RouteBack", "No", kPath);
KEY(kSendToPostmaster, "Domain", "SendToPostmaster", "No", kPath);
KEY(kSendToBad, "Domain", "SendToBad", "Yes", kPath);
KEY(kInpost, "Domain", "Inpost", "", kPath);
KEY(kOutpost, "Domain", "Outpost", "", kPath);
KEY(kTimerInterval, "Domain", "TimerInterval", "1", kPath);
KEY(kAllowOrPrevent, "Firewall", "AllowOrPrevent", "ALLOW", kPath);
KEY(kServerLogName, "Logs", "ServerLogName", "korvane.log", kPath);
KEY(kWelcomeFile, "Files", "WelcomeFile", "welcome.dat", kPath);
KEY(kAccountInfoFile, "Files", "AccountInfoFile", "acctinfo.dat", kPath);
KEY(kHelpFile, "Files", "HelpFile", "help.dat", kPath);
KEY(kMimeTypesFile, "Files", "MimeTypesFile", "mimetype.dat", kPath);
KEY(kRfc822Template, "Files", "Rfc822Template", "rfc822.mbf", kPath);
KEY(kDomainMappings, "Files", "DomainMappings", "domains.dat", kPath);
KEY(kFirewall, "Files", "Firewall", "firewall.dat", kPath);
KEY(kGlobalKill, "Files", "GlobalKill", "killfile.sup", kPath);
KEY(kListWarning, "Files", "ListWarning", "listwarn.dat", kPath);
KEY(kModListWarning, "Files", "ModListWarning", "modwarn.dat", kPath);
KEY(kAlias, "Files", "Alias", "alias.dat", kPath);
KEY(kForwardDB, "Files", "ForwardDB", "forward.dat", kPath);
KEY(kSignatureDB, "Files", "SignatureDB", "signatur.dat", kPath);
KEY(kMailFormatDB, "Files", "MailFormatDB", "formats.dat", kPath);
KEY(kAutoResponse, "Files", "AutoResponse", "autoresp.dat", kPath);
KEY(kGateways, "Files", "Gateways", "gateways.dat", kPath);
KEY(kBackground, "Files", "Background", "", kPath);
KEY(kSmtpPort, "Network", "SmtpPort", "25", kPath);
KEY(kPopPort, "Network", "PopPort", "110", kPath);
KEY(kListenAddress, "Network", "ListenAddress", "", kPath);
KEY(kRemoteSmtpPort, "Network", "RemoteSmtpPort", "25", kPath);
KEY(kRemotePopPort, "Network", "RemotePopPort", "110", kPath);
KEY(kKeepFiles, "Logging", "KeepFiles", "10", kPath);
KEY(kMaxSessions, "Network", "MaxSessions", "100", kPath);
KEY(kMaxSessionsPerAddress, "Network", "MaxSessionsPerAddress", "5", kPath);
KEY(kMaxOutboundSessions, "Network", "MaxOutboundSessions", "20", kPath);
KEY(kCertificateFile, "Security", "CertificateFile", "", kPath);
KEY(kKeyFile, "Security", "KeyFile", "", kPath);
KEY(kSmtpsPort, "Security", "SmtpsPort", "0", kPath);
KEY(kPop3sPort, "Security", "Pop3sPort", "0", kPath);
KEY(kSubmissionPort, "Security", "SubmissionPort", "0", kPath);
KEY(kOutboundTls, "Security", "OutboundTls", "Opportunistic", kPath);
KEY(kPlainLoginWithoutTls, "Security", "PlainLoginWithoutTls", "Yes", kPath);
KEY(kRelayNetworks, "Security", "RelayNetworks", "127.0.0.0/8, ::1/128", 1024);
KEY(kMaxMessageSize, "Security", "MaxMessageSize", "52428800", kPath);
KEY(kConfirmSubscriptions, "Security", "ConfirmSubscriptions", "No", kPath);
KEY(kDnsServers, "Dns", "Servers", "", kPath);
KEY(kRetryMinutes, "Queue", "RetryMinutes", "5,10,20,40,80,160,240", kPath);
KEY(kMaxQueueDays, "Queue", "MaxQueueDays", "5", kPath);
KEY(kDelayNoticeHours, "Queue", "DelayNoticeHours", "4", kPath);
KEY(kRouteOnArrival, "Queue", "RouteOnArrival", "No", kPath);
KEY(kMinFreeSpace, "Queue", "MinFreeSpace", "1G, 5%", kPath);
KEY(kBareLineEnds, "Security", "BareLineEnds", "Refuse", kPath);
KEY(kRunAsUser, "Security", "RunAsUser", "", 64);

#undef KEY

namespace {

// Every key of the table, in the order the configuration tool lists them.
const Setup::Key* const kAllKeys[] = {
    &kName,
    &kVersion,
    &kRelease,
    &kIdString,
    &kRawFiles,
    &kLogFiles,
    &kMailSpool,
    &kBadMessages,
    &kSmtpInbound,
    &kRootMailPath,
    &kRootFilePath,
    &kMailboxName,
    &kPopName,
    &kPopPassword,
    &kDomainName,
    &kDomainIp,
    &kGatewayName,
    &kGatewayIp,
    &kSpoolUndeliverable,
    &kSpoolAll,
    &kAutoDetectName,
    &kAutoDetectIp,
    &kRouteBack,
    &kSendToPostmaster,
    &kSendToBad,
    &kInpost,
    &kOutpost,
    &kTimerInterval,
    &kAllowOrPrevent,
    &kServerLogName,
    &kWelcomeFile,
    &kAccountInfoFile,
    &kHelpFile,
    &kMimeTypesFile,
    &kRfc822Template,
    &kDomainMappings,
    &kFirewall,
    &kGlobalKill,
    &kListWarning,
    &kModListWarning,
    &kAlias,
    &kForwardDB,
    &kSignatureDB,
    &kMailFormatDB,
    &kAutoResponse,
    &kGateways,
    &kBackground,
    &kSmtpPort,
    &kPopPort,
    &kListenAddress,
    &kRemoteSmtpPort,
    &kRemotePopPort,
    &kMaxSessions,
    &kMaxSessionsPerAddress,
    &kMaxOutboundSessions,
    &kCertificateFile,
    &kKeyFile,
    &kSmtpsPort,
    &kPop3sPort,
    &kSubmissionPort,
    &kOutboundTls,
    &kPlainLoginWithoutTls,
    &kRelayNetworks,
    &kMaxMessageSize,
    &kConfirmSubscriptions,
    &kKeepFiles,
    &kDnsServers,
    &kRetryMinutes,
    &kMaxQueueDays,
    &kDelayNoticeHours,
    &kRouteOnArrival,
    &kMinFreeSpace,
    &kRunAsUser,
    &kBareLineEnds,
};

// The sections a configuration of this server holds (besides the keys of the table above,
// the two that older configurations held and construction removes).
bool IsKnownSection(std::string_view name) {
    static const char* const kSections[] = {
        "Version", "Directories", "Templates", "Domain", "Firewall", "Logs",          "Files",
        "Network", "Logging",     "Dns",       "Queue",  "Security", "MailboxFormat", "Forwarding",
    };
    for (const char* known : kSections) {
        if (EqualsNoCase(name, known)) return true;
    }
    return false;
}

// No configuration is this large (the profile reader refuses such a file too).
constexpr std::uintmax_t kMaxConfigSize = 64u * 1024 * 1024;

// A whole number with nothing around it (blanks aside), or false.
bool ParseWhole(std::string_view text, long* value) {
    std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    std::size_t end = text.find_last_not_of(" \t");
    text = text.substr(start, end - start + 1);
    if (text.empty() || text.size() > 9) return false;
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    *value = n;
    return true;
}

}  // namespace

Setup::FileState Setup::CheckFile(const std::string& fileName, std::string* why) {
    auto unreadable = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return FileState::kUnreadable;
    };
    std::error_code ec;
    const fs::file_status status = fs::status(fileName, ec);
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
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return FileState::kMissing;

    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line.erase(std::min(line.find('\0'), line.size()));  // a NUL ends a line's text
        std::size_t open = line.find_first_not_of(" \t");
        if (open == std::string::npos || line[open] != '[') continue;
        std::size_t close = line.find(']', open);
        std::string name = line.substr(
            open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
        std::size_t first = name.find_first_not_of(" \t");
        std::size_t last = name.find_last_not_of(" \t\r");
        if (first == std::string::npos) continue;
        if (IsKnownSection(name.substr(first, last - first + 1))) return FileState::kUsable;
    }
    return FileState::kNoKnownSection;
}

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

Setup::Setup(std::string fileName, DisplayFn display, Mode mode, platform::LoopTurn* turns)
    : fileName_(std::move(fileName)),
      file_(fileName_, false, turns),
      display_(std::move(display)),
      mode_(mode) {
    if (mode_ == Mode::kProbe) {
        constructing_ = false;
        return;
    }
    auto show = [this](const std::string& t) {
        if (display_) display_(t);
    };
    SetProductName();
    SetProductVersion();
    SetProductRelease();
    SetProductId();
    SetTimerInterval(GetTimerInterval());

    show(text::kReadyUsingPrefix + GetProductId());
    show(text::kConstructingLink);
    show(text::Format(text::kReadyUsingLine, fileName_.c_str()));

    // Per-user formats and forwarding addresses live in their own files.
    file_.RemoveSection("MailboxFormat");
    file_.RemoveSection("Forwarding");

    show(text::kVerifyingDirectories);
    SetRawFilePath(GetRawFilePath());
    SetBadMessagePath(GetBadMessagePath());
    SetMailSpoolPath(GetMailSpoolPath());
    SetSmtpInboundQueue(GetSmtpInboundQueue());
    SetLogFilePath(GetLogFilePath());
    SetLogFileName(GetLogFileName());

    show(text::kImportingTemplates);
    SetDefRootMailPath(GetDefRootMailPath());
    SetDefRootFilePath(GetDefRootFilePath());
    SetDefMailboxName(GetDefMailboxName());
    SetDefPopName(GetDefPopName());
    SetDefPopPassword(GetDefPopPassword());

    show(text::kVerifyingSupportFiles);
    SetBackgroundFileName(GetBackgroundFileName());
    SetMailFormatDatabase(GetMailFormatDatabase());
    SetSignatureDatabase(GetSignatureDatabase());
    SetForwardingDatabase(GetForwardingDatabase());
    SetAutoResponseDatabase(GetAutoResponseDatabase());
    SetGatewayDatabase(GetGatewayDatabase());

    // The listeners' ports and address, and the logs kept, written back so the operator sees
    // them; a value that cannot be used stays as it was typed (its warning names it).
    for (const Key* k : {&kSmtpPort, &kPopPort, &kRemoteSmtpPort, &kRemotePopPort}) {
        int port = Port(*k);
        long typed = 0;
        if (Raw(*k).empty() || (ParseWhole(Raw(*k), &typed) && typed == port)) WritePort(*k, port);
    }
    SetListenAddress(GetListenAddress());
    {
        int keep = GetLogKeepFiles();
        long typed = 0;
        if (Raw(kKeepFiles).empty() || (ParseWhole(Raw(kKeepFiles), &typed) && typed == keep)) {
            SetLogKeepFiles(keep);
        }
    }
    for (const Key* k : {&kMaxSessions, &kMaxSessionsPerAddress, &kMaxOutboundSessions}) {
        int value = Number(*k, 1, kMaxSessionLimit);
        long typed = 0;
        if (Raw(*k).empty() || (ParseWhole(Raw(*k), &typed) && typed == value))
            WriteNumber(*k, value, 1, kMaxSessionLimit);
    }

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
    constructing_ = false;
}

std::vector<std::string> Setup::TakeStartWarnings() {
    std::vector<std::string> warnings;
    warnings.swap(startWarnings_);
    return warnings;
}

void Setup::Warn(const Key& k, const std::string& stored, const std::string& used) const {
    if (quiet_ > 0) return;
    const std::string id = std::string(k.section) + "/" + k.name;
    if (stored.empty()) {
        warned_.erase(id);  // a good value (or none): the next bad one is said again
        return;
    }
    auto it = warned_.find(id);
    if (it != warned_.end() && it->second == stored) return;
    warned_[id] = stored;
    std::string line = text::Format(text::kSetupBadValue, k.section, k.name, stored.c_str(),
                                    fileName_.c_str(), used.c_str());
    if (constructing_) {
        startWarnings_.push_back(std::move(line));
    } else if (display_) {
        display_(line);
    }
}

void Setup::WriteDefaultFile(const Key& k, text::FormatString<std::string> creationMessage,
                             std::string_view text) {
    std::string name = FileName(k);
    Write(k, name);
    if (FileExists(name)) return;
    if (display_) display_(text::Format(creationMessage, name));
    if (!WriteTextFile(name, text)) return;  // skipped without a message
    if (&k == &kFirewall) SetAllowOrPrevent(1);
}

namespace {

// While a setter reads the value it is about to replace: that reading warns of nothing.
struct Quietly {
    explicit Quietly(int& quiet) : quiet_(quiet) { ++quiet_; }
    ~Quietly() { --quiet_; }
    int& quiet_;
};

}  // namespace

// ---- generic readings ----------------------------------------------------------------

std::string Setup::Raw(const Key& k) const {
    return file_.GetString(k.section, k.name, k.def, k.max);
}

std::string Setup::Write(const Key& k, const std::string& value) {
    std::string old = Raw(k);
    file_.WriteString(k.section, k.name, value);
    return old;
}

std::string Setup::Directory(const Key& k) const {
    std::string dir = Raw(k);
    // An empty value would name the root directory; it means the default instead.
    if (dir.empty()) dir = k.def;
    dir = WithTrailingSlash(dir);
    if (mode_ == Mode::kServe && !DirExists(dir) && CreateDir(dir) && &k == &kLogFiles) {
        // The log is readable by the group (0640): its directory lets the group reach it.
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                        ec);
    }
    return dir;
}

std::string Setup::Template(const Key& k) const {
    std::string dir = Raw(k);
    // As for the directories: an empty value would put accounts' mail in the root directory.
    if (dir.empty()) dir = k.def;
    return WithTrailingSlash(dir);
}

std::string Setup::FileName(const Key& k) const {
    std::string name = Raw(k);
    if (!name.empty() && name.back() == '/') name.pop_back();
    return name;
}

bool Setup::ReadsAsYes(const std::string& value) {
    return !value.empty() && (value[0] == 'Y' || value[0] == 'y');
}

bool Setup::ReadsAsAllow(const std::string& value) {
    return !value.empty() && (value[0] == 'A' || value[0] == 'a');
}

int Setup::NormaliseInterval(const std::string& value) {
    std::size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
    long n = 0;
    std::size_t digits = 0;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9' && n <= 1000) {
        n = n * 10 + (value[i++] - '0');
        ++digits;
    }
    if (digits == 0 || negative || n < 1 || n > 60) return 1;
    return static_cast<int>(n);
}

bool Setup::Flag(const Key& k) const {
    const std::string v = Raw(k);
    // "true" or "1" read as No: worth a word, since the operator surely meant Yes.
    const bool readable = v.empty() || v[0] == 'Y' || v[0] == 'y' || v[0] == 'N' || v[0] == 'n';
    Warn(k, readable ? std::string() : v, "No");
    return ReadsAsYes(v);
}

bool Setup::WriteFlag(const Key& k, int on) {
    Quietly q(quiet_);
    bool old = Flag(k);
    file_.WriteString(k.section, k.name, on ? "Yes" : "No");
    return old;
}

int Setup::Port(const Key& k) const {
    return Number(k, 1, 65535);
}

// A whole number within low..high; a missing value, or one that is not such a number, reads
// as the default (with a warning for the latter).
int Setup::Number(const Key& k, int low, int high) const {
    const std::string v = Raw(k);
    long n = 0;
    if (ParseWhole(v, &n) && n >= low && n <= high) {
        Warn(k, "", "");
        return static_cast<int>(n);
    }
    Warn(k, v, k.def);
    return std::atoi(k.def);
}

int Setup::WritePort(const Key& k, int port) {
    Quietly q(quiet_);
    int old = Port(k);
    file_.WriteString(k.section, k.name, std::to_string(port));
    return old;
}

int Setup::WriteNumber(const Key& k, int value, int low, int high) {
    Quietly q(quiet_);
    int old = Number(k, low, high);
    file_.WriteString(k.section, k.name, std::to_string(value));
    return old;
}

const char* Setup::DefaultDirectory(const std::string& key) {
    for (const Key* k : {&kRawFiles, &kLogFiles, &kMailSpool, &kBadMessages, &kSmtpInbound}) {
        if (EqualsNoCase(key, k->name)) return k->def;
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

std::string Setup::GetDomainName() const {
    return Raw(kDomainName);
}
std::string Setup::GetDomainIp() const {
    return Raw(kDomainIp);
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
    file_.WriteString(kTimerInterval.section, kTimerInterval.name, std::to_string(minutes));
    return old;
}

// ---- firewall, logs, files -----------------------------------------------------------

bool Setup::AllowOrPrevent() const {
    const std::string v = Raw(kAllowOrPrevent);
    const bool readable = v.empty() || v[0] == 'A' || v[0] == 'a' || v[0] == 'P' || v[0] == 'p';
    Warn(kAllowOrPrevent, readable ? std::string() : v, "PREVENT");
    return ReadsAsAllow(v);
}

bool Setup::SetAllowOrPrevent(int allow) {
    Quietly q(quiet_);
    bool old = AllowOrPrevent();
    file_.WriteString(kAllowOrPrevent.section, kAllowOrPrevent.name,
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
    return Port(kSmtpPort);
}
int Setup::GetPopPort() const {
    return Port(kPopPort);
}
std::string Setup::GetListenAddress() const {
    return Raw(kListenAddress);
}
int Setup::GetRemoteSmtpPort() const {
    return Port(kRemoteSmtpPort);
}
int Setup::GetRemotePopPort() const {
    return Port(kRemotePopPort);
}
int Setup::SetSmtpPort(int port) {
    return WritePort(kSmtpPort, port);
}
int Setup::SetPopPort(int port) {
    return WritePort(kPopPort, port);
}
std::string Setup::SetListenAddress(const std::string& v) {
    return Write(kListenAddress, v);
}
int Setup::SetRemoteSmtpPort(int port) {
    return WritePort(kRemoteSmtpPort, port);
}
int Setup::SetRemotePopPort(int port) {
    return WritePort(kRemotePopPort, port);
}
int Setup::GetMaxSessions() const {
    return Number(kMaxSessions, 1, kMaxSessionLimit);
}
int Setup::GetMaxSessionsPerAddress() const {
    return Number(kMaxSessionsPerAddress, 1, kMaxSessionLimit);
}
int Setup::GetMaxOutboundSessions() const {
    return Number(kMaxOutboundSessions, 1, kMaxSessionLimit);
}
int Setup::SetMaxSessions(int n) {
    return WriteNumber(kMaxSessions, n, 1, kMaxSessionLimit);
}
int Setup::SetMaxSessionsPerAddress(int n) {
    return WriteNumber(kMaxSessionsPerAddress, n, 1, kMaxSessionLimit);
}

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
    file_.WriteString(kKeepFiles.section, kKeepFiles.name, std::to_string(files));
    return old;
}

std::vector<std::string> Setup::GetListenAddresses() const {
    std::vector<std::string> out;
    std::string word;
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
        minutes = {5, 10, 20, 40, 80, 160, 240};
    } else {
        Warn(kRetryMinutes, "", "");
    }
    return minutes;
}

int Setup::GetMaxQueueDays() const {
    return Number(kMaxQueueDays, 1, 365);
}

int Setup::GetDelayNoticeHours() const {
    return Number(kDelayNoticeHours, 0, 720);
}

bool Setup::RouteOnArrival() const {
    return Flag(kRouteOnArrival);
}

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
        if (digits == 0 || digits > 15) return std::nullopt;
        const long long n = std::atoll(word.substr(0, digits).c_str());
        std::string unit = word.substr(digits);
        if (unit == "%") {
            if (n > 100) return std::nullopt;
            rule.percent = std::max(rule.percent, static_cast<int>(n));
        } else {
            // Bytes, or K, M, G, T (powers of 1024), with or without a "B" after them.
            if (unit.size() == 2 && (unit[1] == 'B' || unit[1] == 'b')) unit.pop_back();
            long long scale = 1;
            if (unit.size() > 1) return std::nullopt;
            if (!unit.empty()) {
                const std::string units = "KMGT";
                std::size_t u = units.find(static_cast<char>(unit[0] & ~0x20));
                if (u == std::string::npos) return std::nullopt;
                for (std::size_t i = 0; i <= u; ++i) scale *= 1024;
            }
            constexpr long long kMost = 1LL << 50;  // a pebibyte: more than any spool has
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
    Warn(kMinFreeSpace, "", "");
    return *rule;
}

std::string Setup::GetRunAsUser() const {
    return std::string(TrimBlanks(Raw(kRunAsUser)));
}

// ---- what the configuration tool shows --------------------------------------------------

std::vector<Setup::SettingValue> Setup::Settings() const {
    std::vector<SettingValue> out;
    for (const Key* k : kAllKeys) {
        const bool fromFile = file_.HasKey(k->section, k->name);
        out.push_back({k->section, k->name, Raw(*k), fromFile});
    }
    return out;
}

void Setup::ReadEverySetting() const {
    SpoolUndeliverable();
    SpoolAllMail();
    AutoDetectName();
    AutoDetectIp();
    RouteBack();
    SendToPostmaster();
    SendToBadMsgDir();
    GetTimerInterval();
    AllowOrPrevent();
    GetSmtpPort();
    GetPopPort();
    GetRemoteSmtpPort();
    GetRemotePopPort();
    GetLogKeepFiles();
    GetRetryMinutes();
    GetMaxQueueDays();
    GetDelayNoticeHours();
    RouteOnArrival();
    GetMinFreeSpace();
    GetMaxSessions();
    GetMaxSessionsPerAddress();
    GetMaxOutboundSessions();
    GetSmtpsPort();
    GetPop3sPort();
    GetSubmissionPort();
    GetOutboundTls();
    PlainLoginWithoutTls();
    GetMaxMessageSize();
    ConfirmSubscriptions();
    RefuseBareLineEnds();
}

std::vector<std::string> Setup::KnownSections() {
    std::vector<std::string> out;
    for (const Key* k : kAllKeys) {
        if (std::find(out.begin(), out.end(), k->section) == out.end()) out.push_back(k->section);
    }
    return out;
}

bool Setup::IsKnownKey(const std::string& section, const std::string& key) {
    for (const Key* k : kAllKeys) {
        if (EqualsNoCase(section, k->section) && EqualsNoCase(key, k->name)) return true;
    }
    return false;
}

// ---- readiness and the set-up record --------------------------------------------------

bool Setup::SetupReady() const {
    return MissingSettings().empty();
}

std::vector<std::string> Setup::MissingSettings() const {
    auto name = [](const Key& k) { return std::string("[") + k.section + "] " + k.name; };
    std::vector<std::string> missing;
    for (const Key* k : {&kVersion, &kIdString, &kRelease, &kLogFiles, &kRootMailPath, &kRawFiles,
                         &kMailSpool, &kBadMessages, &kSmtpInbound, &kGatewayName}) {
        if (Raw(*k).empty()) missing.push_back(name(*k));
    }
    if (Raw(kDomainName).empty() && !AutoDetectName()) {
        missing.push_back(name(kDomainName) + " or " + name(kAutoDetectName) + "=Yes");
    }
    if (Raw(kDomainIp).empty() && !AutoDetectIp()) {
        missing.push_back(name(kDomainIp) + " or " + name(kAutoDetectIp) + "=Yes");
    }
    return missing;
}

void Setup::FillPacket(SetupPacket& p) const {
    p.release = Raw(kRelease).substr(0, 4);
    p.version = Raw(kVersion).substr(0, 4);
    p.domainName = GetDomainName();
    p.domainIp = GetDomainIp();
    p.gatewayName = GetGatewayName();
    p.badMessageDir = Raw(kBadMessages);
    p.mailSpoolDir = Raw(kMailSpool);
    p.rawDir = Raw(kRawFiles);
    p.logDir = Raw(kLogFiles);
    p.smtpInboundDir = Raw(kSmtpInbound);
    p.inpost = GetInpostProcessName();
    p.outpost = GetOutpostProcessName();
    p.spoolUndeliverable = SpoolUndeliverable() ? 1 : 0;
    p.spoolAll = SpoolUndeliverable() ? 0 : 1;
    p.autoDetectName = AutoDetectName() ? 1 : 0;
    p.autoDetectIp = AutoDetectIp() ? 1 : 0;
    p.routeBack = RouteBack() ? 1 : 0;
    p.sendToPostmaster = SendToPostmaster() ? 1 : 0;
    p.sendToBad = SendToBadMsgDir() ? 1 : 0;
    p.security.certificateFile = Raw(kCertificateFile);
    p.security.keyFile = Raw(kKeyFile);
    p.security.smtpsPort = Raw(kSmtpsPort);
    p.security.pop3sPort = Raw(kPop3sPort);
    p.security.submissionPort = Raw(kSubmissionPort);
    p.security.relayNetworks = Raw(kRelayNetworks);
    p.security.maxMessageSize = Raw(kMaxMessageSize);
    p.security.outboundTls = Raw(kOutboundTls);
    p.security.plainLoginWithoutTls = PlainLoginWithoutTls() ? 1 : 0;
    p.security.confirmSubscriptions = ConfirmSubscriptions() ? 1 : 0;
    p.security.filled = true;
}

void Setup::WritePacket(const SetupPacket& p) {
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
    // [Security] keys are written only when changed, so a home that never set them keeps its
    // file as it was.
    if (!p.security.filled) return;
    auto keep = [this](const Key& k, const std::string& v) {
        if (Raw(k) != v) Write(k, v);
    };
    keep(kCertificateFile, p.security.certificateFile);
    keep(kKeyFile, p.security.keyFile);
    keep(kSmtpsPort, p.security.smtpsPort);
    keep(kPop3sPort, p.security.pop3sPort);
    keep(kSubmissionPort, p.security.submissionPort);
    keep(kRelayNetworks, p.security.relayNetworks);
    keep(kMaxMessageSize, p.security.maxMessageSize);
    keep(kOutboundTls, p.security.outboundTls);
    if ((PlainLoginWithoutTls() ? 1 : 0) != (p.security.plainLoginWithoutTls ? 1 : 0))
        SetPlainLoginWithoutTls(p.security.plainLoginWithoutTls);
    if ((ConfirmSubscriptions() ? 1 : 0) != (p.security.confirmSubscriptions ? 1 : 0))
        SetConfirmSubscriptions(p.security.confirmSubscriptions);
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
    return Number(kSmtpsPort, 0, 65535);  // 0: no such listener
}
int Setup::GetPop3sPort() const {
    return Number(kPop3sPort, 0, 65535);  // 0: no such listener
}
int Setup::GetSubmissionPort() const {
    return Number(kSubmissionPort, 0, 65535);  // 0: no such listener
}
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
    std::string v = Raw(kPlainLoginWithoutTls);
    return !(!v.empty() && (v[0] == 'N' || v[0] == 'n'));
}
std::string Setup::GetRelayNetworks() const {
    return Raw(kRelayNetworks);
}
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
    if (n > kMax / unit) return static_cast<long>(kMax);
    return static_cast<long>(n * unit);
}
bool Setup::ConfirmSubscriptions() const {
    return Flag(kConfirmSubscriptions);
}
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
    return WriteNumber(kSmtpsPort, port, 0, 65535);
}
int Setup::SetPop3sPort(int port) {
    return WriteNumber(kPop3sPort, port, 0, 65535);
}
int Setup::SetSubmissionPort(int port) {
    return WriteNumber(kSubmissionPort, port, 0, 65535);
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
