#include "config/Setup.h"

#include <cstdlib>

#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "config/SetupPacket.h"
#include "platform/TextCase.h"

namespace korvane {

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

#undef KEY

Setup::Setup(std::string fileName, DisplayFn display)
    : fileName_(std::move(fileName)), file_(fileName_), display_(std::move(display)) {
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

    // The listeners' ports and address, written back so the operator sees them.
    SetSmtpPort(GetSmtpPort());
    SetPopPort(GetPopPort());
    SetListenAddress(GetListenAddress());
    SetRemoteSmtpPort(GetRemoteSmtpPort());
    SetRemotePopPort(GetRemotePopPort());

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
}

void Setup::WriteDefaultFile(const Key& k, const char* creationMessage, std::string_view text) {
    std::string name = FileName(k);
    Write(k, name);
    if (FileExists(name)) return;
    if (display_) display_(text::Format(creationMessage, name.c_str()));
    if (!WriteTextFile(name, text)) return;  // skipped without a message
    if (&k == &kFirewall) SetAllowOrPrevent(1);
}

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
    if (!DirExists(dir)) CreateDir(dir);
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
    return ReadsAsYes(Raw(k));
}

bool Setup::WriteFlag(const Key& k, int on) {
    bool old = Flag(k);
    file_.WriteString(k.section, k.name, on ? "Yes" : "No");
    return old;
}

int Setup::Port(const Key& k) const {
    std::string v = Raw(k);
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || end == v.c_str() || *end != '\0' || n < 1 || n > 65535) {
        return std::atoi(k.def);
    }
    return static_cast<int>(n);
}

int Setup::WritePort(const Key& k, int port) {
    int old = Port(k);
    file_.WriteString(k.section, k.name, std::to_string(port));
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
    return NormaliseInterval(Raw(kTimerInterval));
}

int Setup::SetTimerInterval(int minutes) {
    int old = GetTimerInterval();
    file_.WriteString(kTimerInterval.section, kTimerInterval.name, std::to_string(minutes));
    return old;
}

// ---- firewall, logs, files -----------------------------------------------------------

bool Setup::AllowOrPrevent() const {
    return ReadsAsAllow(Raw(kAllowOrPrevent));
}

bool Setup::SetAllowOrPrevent(int allow) {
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
}

}  // namespace korvane
