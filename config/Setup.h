#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/TextFormat.h"
#include "platform/ProfileFile.h"

namespace korvane {

struct Setting;
struct SetupPacket;

// The server's settings, kept in korvane.ini and nowhere else: every getter reads the file at
// the moment it is called and every setter writes it at once, so an edit by hand or in the
// set-up dialog takes effect at the next read. Constructing it normalises the file (defaults
// become explicit), creates the queue directories and writes the default support files that
// are missing.
class Setup {
  public:
    using DisplayFn = std::function<void(const std::string& text)>;

    // What a start finds at the configuration file's path. A file that cannot be read, or
    // that holds text but none of the server's sections, is not the server's configuration
    // (or is damaged beyond use): it must be left as it is, never replaced by the defaults.
    enum class FileState { kMissing, kUsable, kUnreadable, kNoKnownSection };
    // An empty file (blanks and line ends only) counts as missing. why receives the reason of
    // a file that cannot be read.
    static FileState CheckFile(const std::string& fileName, std::string* why = nullptr);
    // The line that refuses a start on such a file; empty for kMissing and kUsable.
    static std::string RefusalText(const std::string& fileName, FileState state,
                                   const std::string& why);

    // kServe normalises the file and makes what is missing (below); kProbe only reads: no
    // key is written, no directory or default file made (the configuration tool beside a
    // running server).
    enum class Mode { kServe, kProbe };

    // fileName is the configuration file's path; display receives the construction lines.
    // Values that cannot be used are not shown while constructing (the log is not open yet):
    // TakeStartWarnings gives them; later ones go to display at once. turns: the event loop's,
    // within which the file is looked at once (null: at every read).
    Setup(std::string fileName, DisplayFn display, Mode mode = Mode::kServe,
          platform::LoopTurn* turns = nullptr);

    // Every setting in effect: the value the server uses (as text) and where it comes from.
    enum class Source {
        kFile,      // the file gives it
        kDefault,   // the file does not give it
        kUnusable,  // the file gives a value the server cannot use: the default counts
        kDetected,  // empty in the file: auto-detection found it at start
    };
    struct SettingValue {
        const Setting* setting = nullptr;
        std::string value;   // as the server uses it
        std::string inFile;  // as the file gives it (empty when it gives none)
        Source source = Source::kDefault;
    };
    std::vector<SettingValue> Settings() const;
    // The value the server uses for a row of the table, as text; reading it says (once) that a
    // value cannot be used, as every getter does.
    std::string ValueInUse(const Setting& setting) const;

    // Any row of the table read by its kind, for settings that have no getter of their own:
    // the text as the file gives it (or the default), a whole number within the row's range
    // (else the default, with a warning), and yes or no (Y... or N...; anything else is No, or
    // the default for rows marked kUnclearIsDefault, with a warning).
    std::string Raw(const Setting& setting) const;
    int Number(const Setting& setting) const;
    bool Flag(const Setting& setting) const;

    // The domain name and address auto-detection found at start: used, in memory only, where
    // the file gives none and AutoDetectName or AutoDetectIp is Yes (never written to the file).
    void SetDetected(const std::string& name, const std::string& ip);
    // Whether start-up has anything to detect: a value the file leaves empty with its
    // AutoDetect key Yes.
    bool DetectsName() const;
    bool DetectsIp() const;

    // The warnings of the construction, once.
    std::vector<std::string> TakeStartWarnings();

    const std::string& GetSetupFileName() const { return fileName_; }

    // [Directories]: end in "/" and are created when missing.
    std::string GetRawFilePath() const;
    std::string GetLogFilePath() const;
    std::string GetMailSpoolPath() const;
    std::string GetBadMessagePath() const;
    std::string GetSmtpInboundQueue() const;
    std::string SetRawFilePath(const std::string& v);
    std::string SetLogFilePath(const std::string& v);
    std::string SetMailSpoolPath(const std::string& v);
    std::string SetBadMessagePath(const std::string& v);
    std::string SetSmtpInboundQueue(const std::string& v);

    // [Templates]
    // End in "/" and are not created; an empty value reads as the default.
    std::string GetDefRootMailPath() const;
    std::string GetDefRootFilePath() const;
    std::string GetDefMailboxName() const;
    std::string GetDefPopName() const;
    std::string GetDefPopPassword() const;
    std::string SetDefRootMailPath(const std::string& v);
    std::string SetDefRootFilePath(const std::string& v);
    std::string SetDefMailboxName(const std::string& v);
    std::string SetDefPopName(const std::string& v);
    std::string SetDefPopPassword(const std::string& v);

    // [Domain]
    std::string GetDomainName() const;
    std::string GetDomainIp() const;
    std::string GetGatewayName() const;
    std::string GetGatewayIp() const;
    std::string GetInpostProcessName() const;
    std::string GetOutpostProcessName() const;
    std::string SetDomainName(const std::string& v);
    std::string SetDomainIp(const std::string& v);
    std::string SetGatewayName(const std::string& v);
    std::string SetGatewayIp(const std::string& v);
    std::string SetInpostProcessName(const std::string& v);
    std::string SetOutpostProcessName(const std::string& v);
    bool SpoolUndeliverable() const;
    bool SpoolAllMail() const;
    bool AutoDetectName() const;
    bool AutoDetectIp() const;
    bool RouteBack() const;
    bool SendToPostmaster() const;
    bool SendToBadMsgDir() const;
    bool SetSpoolUndeliverable(int on);
    bool SetSpoolAllMail(int on);
    bool SetAutoDetectName(int on);
    bool SetAutoDetectIp(int on);
    bool SetRouteBack(int on);
    bool SetSendToPostmaster(int on);
    bool SetSendToBadMsgDir(int on);
    int GetTimerInterval() const;  // minutes, 1 to 60
    int SetTimerInterval(int minutes);

    // [Firewall]: true for ALLOW.
    bool AllowOrPrevent() const;
    bool SetAllowOrPrevent(int allow);

    // [Logs]
    std::string GetLogFileName() const;
    std::string SetLogFileName(const std::string& v);
    std::string GetServerLog() const;  // log directory followed by the log file name

    // [Files]: plain names (one trailing "/" dropped), resolved in the program directory.
    std::string GetWelcomeFileName() const;
    std::string GetAccountInfoFileName() const;
    std::string GetHelpFileName() const;
    std::string GetMimeTypesFileName() const;
    std::string GetRfc822TemplateFileName() const;
    std::string GetDomainMapFileName() const;
    std::string GetFirewallFileName() const;
    std::string GetGlobalKillFileName() const;
    std::string GetListWarnFileName() const;
    std::string GetModWarnFileName() const;
    std::string GetAliasFileName() const;
    std::string GetForwardingDatabase() const;
    std::string GetSignatureDatabase() const;
    std::string GetMailFormatDatabase() const;
    std::string GetAutoResponseDatabase() const;
    std::string GetGatewayDatabase() const;
    std::string GetBackgroundFileName() const;
    std::string SetWelcomeFileName(const std::string& v);
    std::string SetAccountInfoFileName(const std::string& v);
    std::string SetHelpFileName(const std::string& v);
    std::string SetMimeTypesFileName(const std::string& v);
    std::string SetRfc822TemplateFileName(const std::string& v);
    std::string SetDomainMapFileName(const std::string& v);
    std::string SetFirewallFileName(const std::string& v);
    std::string SetGlobalKillFileName(const std::string& v);
    std::string SetListWarnFileName(const std::string& v);
    std::string SetModWarnFileName(const std::string& v);
    std::string SetAliasFileName(const std::string& v);
    std::string SetForwardingDatabase(const std::string& v);
    std::string SetSignatureDatabase(const std::string& v);
    std::string SetMailFormatDatabase(const std::string& v);
    std::string SetAutoResponseDatabase(const std::string& v);
    std::string SetGatewayDatabase(const std::string& v);
    std::string SetBackgroundFileName(const std::string& v);

    // [Version]
    std::string GetProductId() const;
    std::string GetProductVersion() const;
    std::string GetProductRelease() const;
    void SetProductName();
    void SetProductVersion();
    void SetProductRelease();
    void SetProductId();

    // [Network]: ports and the listening address (ports out of 1..65535 read as their default).
    int GetSmtpPort() const;
    int GetPopPort() const;
    std::string GetListenAddress() const;
    int GetRemoteSmtpPort() const;
    int GetRemotePopPort() const;
    int SetSmtpPort(int port);
    int SetPopPort(int port);
    std::string SetListenAddress(const std::string& v);
    int SetRemoteSmtpPort(int port);
    int SetRemotePopPort(int port);
    // Session places: inbound sessions at once, the inbound ones one peer address may hold, and
    // the outbound SMTP sessions (places of their own). Values out of 1..kMaxSessionLimit read
    // as their defaults (100, 5 and 20); session window numbers run to 1000, so no more can be
    // open.
    static constexpr int kMaxSessionLimit = 1000;
    int GetMaxSessions() const;
    int GetMaxSessionsPerAddress() const;
    int GetMaxOutboundSessions() const;
    int SetMaxSessions(int n);
    int SetMaxSessionsPerAddress(int n);

    // ListenAddress as its entries: IPv4 or IPv6 addresses or host names, separated by commas
    // or blanks; none means every interface, IPv4 and IPv6.
    std::vector<std::string> GetListenAddresses() const;

    // [Dns] Servers: empty for the system's resolver, else "127.0.0.1:5353, [::1]:53" style.
    std::string GetDnsServers() const;

    // [Queue]: when mail for other hosts is tried again, how long it may wait, when its sender
    // hears of the delay, and whether new mail is routed as it arrives.
    // RetryMinutes: the waits after each failed attempt (the last one repeats); a list that
    // cannot be used reads as the default.
    std::vector<int> GetRetryMinutes() const;
    int GetMaxQueueDays() const;      // 1 to 365
    int GetDelayNoticeHours() const;  // 0 (no notice) to 720
    bool RouteOnArrival() const;
    // MinFreeSpace: what the file system holding the spool keeps free; below it new mail is
    // refused and RAW files wait. Sizes in bytes or with K, M, G, T (powers of 1024) and
    // percentages of the file system, separated by commas: the larger of them counts
    // ("1G, 5%", the default; "0" never refuses). A value that cannot be read is the default.
    struct FreeSpace {
        long long bytes = 0;
        int percent = 0;
    };
    FreeSpace GetMinFreeSpace() const;
    static std::optional<FreeSpace> ReadMinFreeSpace(const std::string& value);

    // [Security] RunAsUser: the user a server started as root becomes; empty: none.
    std::string GetRunAsUser() const;

    // [Logging] KeepFiles: how many older logs are kept (korvane.OLD, korvane.OLD.1, ...).
    int GetLogKeepFiles() const;
    int SetLogKeepFiles(int files);
    static constexpr int kMaxLogKeepFiles = 100;

    // [Security]: TLS, authentication, relay control and size limits. Not written back at
    // start: a home that sets none of them keeps its file as it was.
    enum class OutboundTls { kOff, kOpportunistic, kRequired };
    std::string GetCertificateFile() const;  // PEM; relative names in the home
    std::string GetKeyFile() const;
    int GetSmtpsPort() const;       // implicit TLS; 0 = off
    int GetPop3sPort() const;       // implicit TLS; 0 = off
    int GetSubmissionPort() const;  // AUTH required; 0 = off
    OutboundTls GetOutboundTls() const;
    bool PlainLoginWithoutTls() const;
    std::string GetRelayNetworks() const;
    long GetMaxMessageSize() const;  // bytes; 0 = no limit
    // Subscribe and Unsubscribe by mail wait for a confirmation from the address itself.
    bool ConfirmSubscriptions() const;
    // BareLineEnds: Refuse (the default) refuses mail holding a bare CR or LF from clients
    // outside the relay networks that have not logged in; Normalize stores each as CR LF, as
    // it always is for trusted clients.
    bool RefuseBareLineEnds() const;
    bool SetConfirmSubscriptions(int on);
    std::string SetCertificateFile(const std::string& v);
    std::string SetKeyFile(const std::string& v);
    int SetSmtpsPort(int port);
    int SetPop3sPort(int port);
    int SetSubmissionPort(int port);
    std::string SetOutboundTls(const std::string& v);
    bool SetPlainLoginWithoutTls(int on);
    std::string SetRelayNetworks(const std::string& v);
    std::string SetMaxMessageSize(const std::string& v);
    static OutboundTls ReadOutboundTls(const std::string& value);

    // True when the configuration is complete enough to run.
    bool SetupReady() const;
    // What SetupReady misses, as "[Section] Key" texts (alternatives joined with " or ").
    std::vector<std::string> MissingSettings() const;
    // The same, each with the value the server uses in its place (empty: none).
    std::vector<std::pair<std::string, std::string>> MissingSettingsInUse() const;

    // The set-up dialog's record: filled from the file, and written back field by field.
    void FillPacket(SetupPacket& packet) const;
    void WritePacket(const SetupPacket& packet);

    // Yes/no and allow/prevent readings of a stored value.
    static bool ReadsAsYes(const std::string& value);
    static bool ReadsAsAllow(const std::string& value);
    // TimerInterval reading: 1 to 60, anything else 1.
    static int NormaliseInterval(const std::string& value);

    // Built-in defaults of the directory keys (relative to the home).
    static const char* DefaultDirectory(const std::string& key);

  private:
    std::string Write(const Setting& k, const std::string& value);
    std::string Directory(const Setting& k) const;
    std::string Template(const Setting& k) const;
    std::string FileName(const Setting& k) const;
    bool WriteFlag(const Setting& k, int on);
    int WriteNumber(const Setting& k, int value);
    void WriteDefaultFile(const Setting& k, text::FormatString<std::string> creationMessage,
                          std::string_view text);
    // Says that a stored value cannot be used and what is used instead: once for each value
    // (again only after the key held another value, or a good one, in between).
    void Warn(const Setting& k, const std::string& stored, const std::string& used) const;

    std::string fileName_;
    platform::ProfileFile file_;
    DisplayFn display_;
    Mode mode_ = Mode::kServe;
    bool constructing_ = true;
    mutable int quiet_ = 0;  // a setter reading the value it replaces warns of nothing
    mutable std::vector<std::string> startWarnings_;
    mutable std::map<std::string, std::string> warned_;  // "Section/Key" -> the value warned of
    std::string detectedName_;
    std::string detectedIp_;
};

}  // namespace korvane
