#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ProfileFile.h"

namespace korvane {

struct SetupPacket;

// The server's settings, kept in korvane.ini and nowhere else: every getter reads the file at
// the moment it is called and every setter writes it at once, so an edit by hand or in the
// set-up dialog takes effect at the next read. Constructing it normalises the file (defaults
// become explicit), creates the queue directories and writes the default support files that
// are missing.
class Setup {
  public:
    using DisplayFn = std::function<void(const std::string& text)>;

    // fileName is the configuration file's path; display receives the construction lines.
    Setup(std::string fileName, DisplayFn display);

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

    // True when the configuration is complete enough to run.
    bool SetupReady() const;
    // What SetupReady misses, as "[Section] Key" texts (alternatives joined with " or ").
    std::vector<std::string> MissingSettings() const;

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

    // One key of the file: section, name, default and the longest value kept.
    struct Key;

  private:
    std::string Raw(const Key& k) const;
    std::string Write(const Key& k, const std::string& value);
    std::string Directory(const Key& k) const;
    std::string Template(const Key& k) const;
    std::string FileName(const Key& k) const;
    bool Flag(const Key& k) const;
    bool WriteFlag(const Key& k, int on);
    int Port(const Key& k) const;
    int WritePort(const Key& k, int port);
    void WriteDefaultFile(const Key& k, const char* creationMessage, std::string_view text);

    std::string fileName_;
    platform::ProfileFile file_;
    DisplayFn display_;
};

}  // namespace korvane
