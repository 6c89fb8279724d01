#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The one table of the settings of korvane.ini. Every setting the server reads is a row here:
// its section and key, what kind of value it takes, its default, its range and its help. Setup
// reads each one through its row, `korvane check-config` lists and checks every row, the set-up
// dialog builds its table-driven fields from the rows marked for it, and the manual page's list
// of settings is written from the table (tests/tools/SettingsMan.cpp; a test keeps the two
// equal). A new setting is one row (and a getter when code wants it typed).

// What a setting holds: decides how check-config checks it and how it is described.
enum class SettingType {
    kProduct,       // written by the server at every start (the [Version] keys)
    kText,          // any text
    kDirectory,     // a directory (relative names in the home); ends in "/" when read
    kDirTemplate,   // a directory with text macros, for new accounts
    kFile,          // a file name (relative names in the home)
    kCommand,       // a program's command line (no shell)
    kHost,          // a host name or an IP address
    kAddress,       // an IP address
    kYesNo,         // Yes or No
    kWords,         // one of a few words
    kNumber,        // a whole number within low..high
    kPort,          // a port, low..high (0 turns a listener off where low is 0)
    kSize,          // bytes, or a number with K, M or G (powers of 1024)
    kHostList,      // addresses or host names, separated by commas or blanks
    kNetworkList,   // networks (10.0.0.0/8, ::1/128, an address), separated by commas or blanks
    kServerList,    // addresses with optional ports (127.0.0.1:5353, [::1]:53)
    kMinutesList,   // numbers of minutes, low..high each, separated by commas or blanks
    kUser,          // a user name of this host
    kSpaceReserve,  // sizes (K, M, G, T) and percentages, separated by commas or blanks
};

// Marks of a row.
enum SettingFlag : unsigned {
    // Written back at every start when the file's value can be used, so the operator sees it
    // (the keys of the start-up sequence are written by that sequence, in its order).
    kWrittenBack = 1u << 0,
    // A field of the set-up dialog's table-driven part.
    kInDialog = 1u << 1,
    // A yes/no value that is neither reads as the default (elsewhere as No).
    kUnclearIsDefault = 1u << 2,
    // Empty in the file: the value auto-detection finds at start is used (in memory only).
    kDetectable = 1u << 3,
};

struct Setting {
    const char* section;
    const char* key;
    SettingType type;
    const char* def;
    long low = 0;
    long high = 0;
    // kWords: the words, "|" between them; a word in parentheses is taken but not shown.
    const char* words = "";
    std::size_t max = 259;  // the longest value kept; a longer one is cut
    unsigned flags = 0;
    const char* help = "";

    bool Has(SettingFlag flag) const { return (flags & flag) != 0; }
    // "[Section] Key"
    std::string Name() const;
};

namespace settings_rows {

constexpr std::size_t kPath = 259;

constexpr Setting Row(const char* section, const char* key, SettingType type, const char* def,
                      unsigned flags, const char* help) {
    return Setting{section, key, type, def, 0, 0, "", kPath, flags, help};
}
constexpr Setting Sized(Setting s, std::size_t max) {
    s.max = max;
    return s;
}
constexpr Setting Number(const char* section, const char* key, const char* def, long low, long high,
                         unsigned flags, const char* help) {
    return Setting{section, key, SettingType::kNumber, def, low, high, "", kPath, flags, help};
}
constexpr Setting Port(const char* section, const char* key, const char* def, bool mayBeOff,
                       unsigned flags, const char* help) {
    return Setting{section, key, SettingType::kPort, def, mayBeOff ? 0 : 1, 65535, "", kPath,
                   flags,   help};
}
constexpr Setting Words(const char* section, const char* key, const char* def, const char* words,
                        unsigned flags, const char* help) {
    return Setting{section, key, SettingType::kWords, def, 0, 0, words, kPath, flags, help};
}
constexpr Setting Minutes(const char* section, const char* key, const char* def, long low,
                          long high, unsigned flags, const char* help) {
    return Setting{section, key, SettingType::kMinutesList, def, low, high, "", kPath, flags, help};
}

using enum SettingType;

// clang-format off
inline constexpr Setting kTable[] = {
    Row("Version", "Name", kProduct, "Korvane", 0,
        "The product's name; written at every start."),
    Row("Version", "Version", kProduct, "2.0", 0,
        "The product's version; written at every start."),
    Row("Version", "Release", kProduct, "rK", 0,
        "The product's release; written at every start."),
    Row("Version", "IdString", kProduct, "Korvane Server v2.0 Beta-32", 0,
        "Names the server in its SMTP and POP3 greetings and in the headers it writes; written "
        "at every start."),

    Row("Directories", "RawFiles", kDirectory, "rawfiles/", 0,
        "RAW files waiting to be converted into messages. Each directory is made when missing."),
    Row("Directories", "LogFiles", kDirectory, "logs/", 0,
        "The server log and its older copies."),
    Row("Directories", "MailSpool", kDirectory, "mlspool/", 0,
        "The mail spool: one message file per recipient, waiting to be routed or sent."),
    Row("Directories", "BadMessages", kDirectory, "badmsgs/", 0,
        "Messages that could not be routed."),
    Row("Directories", "SmtpInbound", kDirectory, "smtpin/", 0,
        "Messages being received over SMTP."),

    Row("Templates", "RootMailPath", kDirTemplate, "users/$USERFIRSTNAME$/", 0,
        "A new account's mail directory; text macros such as $USERFIRSTNAME$ are expanded."),
    Row("Templates", "RootFilePath", kDirTemplate, "users/$USERFIRSTNAME$/files/", 0,
        "A new account's file directory."),
    Row("Templates", "MailboxName", kText, "$USERFIRSTNAME$", 0,
        "A new account's mailbox name."),
    Row("Templates", "PopName", kText, "$USERFIRSTNAME$", 0,
        "A new account's POP3 user name."),
    Row("Templates", "PopPassword", kText, ".$USERFIRSTNAME$", 0,
        "A new account's POP3 password. Anyone can guess the default: change it."),

    Sized(Row("Domain", "DomainName", kHost, "", kDetectable,
              "The mail domain this server serves. Empty: the name of this host, found at "
              "start when AutoDetectName is Yes; a name given here is always used."), 127),
    Sized(Row("Domain", "DomainIp", kAddress, "", kDetectable,
              "This server's own IP address. Empty: the address of this host's name, found at "
              "start when AutoDetectIp is Yes; an address given here is always used."), 19),
    Sized(Row("Domain", "GatewayName", kHost, "", 0,
              "The gateway host: it takes the mail for other domains that the server does not "
              "deliver itself (see SpoolAllMail and SpoolUndeliverableMail). Required."), 127),
    Sized(Row("Domain", "GatewayIp", kAddress, "", 0,
              "The gateway host's address, kept by the server."), 19),
    Row("Domain", "SpoolUndeliverableMail", kYesNo, "Yes", 0,
        "Mail for another domain that cannot be delivered to the domain's own hosts goes to the "
        "gateway host."),
    Row("Domain", "SpoolAllMail", kYesNo, "Yes", 0,
        "All mail for other domains goes to the gateway host; No sends it to each domain's own "
        "mail exchangers first."),
    Row("Domain", "AutoDetectName", kYesNo, "Yes", 0,
        "When DomainName is empty, use the name of this host."),
    Row("Domain", "AutoDetectIp", kYesNo, "Yes", 0,
        "When DomainIp is empty, use the address of this host's name."),
    Row("Domain", "RouteBack", kYesNo, "No", 0,
        "Mail for an unknown local user goes back to its sender."),
    Row("Domain", "SendToPostmaster", kYesNo, "No", 0,
        "Mail for an unknown local user goes to the postmaster."),
    Row("Domain", "SendToBad", kYesNo, "Yes", 0,
        "Mail for an unknown local user is kept in the bad message directory."),
    Row("Domain", "Inpost", kCommand, "", 0,
        "A program started before each RAW conversion pass."),
    Row("Domain", "Outpost", kCommand, "", 0,
        "A program started at the beginning of each queue run."),
    Number("Domain", "TimerInterval", "1", 1, 60, 0,
           "Minutes between queue runs."),

    Words("Firewall", "AllowOrPrevent", "ALLOW", "ALLOW|PREVENT", 0,
          "Whether the firewall file lists the addresses that may connect (ALLOW) or those "
          "that may not (PREVENT)."),

    Row("Logs", "ServerLogName", kFile, "korvane.log", 0,
        "The server log's file name in the log directory."),

    Row("Files", "WelcomeFile", kFile, "welcome.dat", 0, "Text mailed to each new account."),
    Row("Files", "AccountInfoFile", kFile, "acctinfo.dat", 0, "An account's information text."),
    Row("Files", "HelpFile", kFile, "help.dat", 0, "Help text of the mail-command account."),
    Row("Files", "MimeTypesFile", kFile, "mimetype.dat", 0,
        "Content types of attachments by file extension."),
    Row("Files", "Rfc822Template", kFile, "rfc822.mbf", 0, "The default mailbox format."),
    Row("Files", "DomainMappings", kFile, "domains.dat", 0,
        "Domains whose mail is taken as the domain's own."),
    Row("Files", "Firewall", kFile, "firewall.dat", 0, "The connection firewall's addresses."),
    Row("Files", "GlobalKill", kFile, "killfile.sup", 0,
        "Addresses whose mail is deleted on arrival."),
    Row("Files", "ListWarning", kFile, "listwarn.dat", 0,
        "Text put before each mailing-list posting."),
    Row("Files", "ModListWarning", kFile, "modwarn.dat", 0,
        "Text put before each moderated-list posting."),
    Row("Files", "Alias", kFile, "alias.dat", 0, "Aliases of the accounts."),
    Row("Files", "ForwardDB", kFile, "forward.dat", 0, "The accounts' forwarding addresses."),
    Row("Files", "SignatureDB", kFile, "signatur.dat", 0, "The accounts' signature files."),
    Row("Files", "MailFormatDB", kFile, "formats.dat", 0, "The accounts' mailbox formats."),
    Row("Files", "AutoResponse", kFile, "autoresp.dat", 0, "The auto-responders."),
    Row("Files", "Gateways", kFile, "gateways.dat", 0,
        "Domains whose mail is written as files for another program."),
    Row("Files", "Background", kFile, "", 0, "A picture shown behind the console's windows."),

    Port("Network", "SmtpPort", "25", false, kWrittenBack | kInDialog,
         "Port of the SMTP listener."),
    Port("Network", "PopPort", "110", false, kWrittenBack | kInDialog,
         "Port of the POP3 listener."),
    Row("Network", "ListenAddress", kHostList, "", kWrittenBack | kInDialog,
        "Addresses or host names the listeners bind to, separated by commas or blanks. Empty: "
        "every interface, IPv4 and IPv6. A change takes effect at the next start."),
    Port("Network", "RemoteSmtpPort", "25", false, kWrittenBack,
         "Port of outbound SMTP connections, to mail exchangers and the gateway host."),
    Port("Network", "RemotePopPort", "110", false, kWrittenBack,
         "Port of POP3 collection."),
    Number("Network", "MaxSessions", "100", 1, 1000, kWrittenBack,
           "Inbound sessions at once. check-config warns below 50 on an address that is not "
           "loopback."),
    Number("Network", "MaxSessionsPerAddress", "5", 1, 1000, kWrittenBack,
           "Inbound sessions one client address may hold (127.0.0.1 and ::1 are exempt)."),
    Number("Network", "MaxOutboundSessions", "20", 1, 1000, kWrittenBack,
           "Outbound SMTP sessions at once, in places of their own."),

    Row("Security", "CertificateFile", kFile, "", kInDialog,
        "The TLS certificate chain (PEM) for STARTTLS, STLS and the TLS ports; read again on "
        "SIGHUP."),
    Row("Security", "KeyFile", kFile, "", kInDialog, "The certificate's private key (PEM)."),
    Port("Security", "SmtpsPort", "0", true, kInDialog,
         "Port of SMTP with implicit TLS (465 is usual); 0: none."),
    Port("Security", "Pop3sPort", "0", true, kInDialog,
         "Port of POP3 with implicit TLS (995 is usual); 0: none."),
    Port("Security", "SubmissionPort", "0", true, kInDialog,
         "Port of mail submission, where clients must log in (587 is usual); 0: none."),
    Words("Security", "OutboundTls", "Opportunistic", "Off|Opportunistic|Required|(No)",
          kInDialog,
          "STARTTLS towards other servers: Off, Opportunistic (when the peer offers it) or "
          "Required."),
    Row("Security", "PlainLoginWithoutTls", kYesNo, "Yes", kInDialog | kUnclearIsDefault,
        "Logins with a password over a connection without TLS; set No once a certificate is "
        "in place."),
    Sized(Row("Security", "RelayNetworks", kNetworkList, "127.0.0.0/8, ::1/128", kInDialog,
              "Networks whose clients may send mail to other domains without logging in, "
              "separated by commas or blanks. Empty: none."), 1024),
    Row("Security", "MaxMessageSize", kSize, "52428800", kInDialog,
        "The largest message taken, in bytes or with K, M or G; 0: no limit."),
    Row("Security", "ConfirmSubscriptions", kYesNo, "No", kInDialog,
        "Subscribe and Unsubscribe by mail wait for a confirmation from the address itself; "
        "a site that takes mail from the Internet should turn it on."),
    Words("Security", "BareLineEnds", "Refuse", "Refuse|Normalize|(Normalise)", 0,
          "What a bare CR or LF in the data of a client outside RelayNetworks that has not "
          "logged in brings: Refuse answers 554 5.6.0; Normalize stores each as CR LF, as is "
          "always done for trusted clients."),
    Sized(Row("Security", "RunAsUser", kUser, "", 0,
              "The user a server started as root becomes; it keeps only the right to bind low "
              "ports, until its listeners are open."), 64),

    Number("Logging", "KeepFiles", "10", 1, 100, kWrittenBack,
           "How many older logs are kept (korvane.OLD, korvane.OLD.1, ...)."),

    Row("Dns", "Servers", kServerList, "", 0,
        "Name servers to ask, as addresses with optional ports (127.0.0.1:5353, [::1]:53), "
        "separated by commas or blanks. Empty: the system's resolver."),

    Minutes("Queue", "RetryMinutes", "5,10,20,40,80,160,240", 1, 7 * 24 * 60, 0,
            "Minutes to wait after each failed attempt to send a message to another host; the "
            "last one repeats."),
    Number("Queue", "MaxQueueDays", "5", 1, 365, 0,
           "Days a message may wait for another host or a gateway before it goes back to its "
           "sender."),
    Number("Queue", "DelayNoticeHours", "4", 0, 720, 0,
           "Hours after which a sender hears once that a message still waits; 0: never."),
    Row("Queue", "RouteOnArrival", kYesNo, "No", 0,
        "New mail is routed within a second of its arrival instead of at the next queue run."),
    Row("Queue", "MinFreeSpace", kSpaceReserve, "1G, 5%", 0,
        "What the file system holding the spool keeps free, in bytes, with K, M, G or T "
        "(powers of 1024), or as a percentage; the larger of several counts, and 0 keeps "
        "nothing back. With less free, or fewer than 5% of its inodes free, new mail is refused "
        "with 452 4.3.1 and RAW files and collection wait."),
};
// clang-format on

// No key is declared twice (sections and keys ignore case, as the file reader does).
consteval bool KeysAreUnique() {
    for (std::size_t i = 0; i < std::size(kTable); ++i) {
        for (std::size_t j = i + 1; j < std::size(kTable); ++j) {
            std::string_view a = kTable[i].key, b = kTable[j].key;
            std::string_view sa = kTable[i].section, sb = kTable[j].section;
            if (a.size() != b.size() || sa.size() != sb.size()) continue;
            bool same = true;
            for (std::size_t k = 0; k < a.size() && same; ++k)
                same = (a[k] | 0x20) == (b[k] | 0x20);
            for (std::size_t k = 0; k < sa.size() && same; ++k)
                same = (sa[k] | 0x20) == (sb[k] | 0x20);
            if (same) return false;
        }
    }
    return true;
}
static_assert(KeysAreUnique(), "a setting is declared twice");

}  // namespace settings_rows

// The row of a setting, found when compiling: a name that is not in the table does not compile.
consteval const Setting& SettingAt(std::string_view section, std::string_view key) {
    for (const Setting& s : settings_rows::kTable) {
        if (std::string_view(s.section) == section && std::string_view(s.key) == key) return s;
    }
    throw "not a setting of the table";
}

// Every row, in the table's order.
std::span<const Setting> AllSettings();
// The row of a key as a file spells it (sections and keys ignore case); null when none.
const Setting* FindSetting(std::string_view section, std::string_view key);
// The sections of the table, in the order of their first row.
std::vector<std::string> SettingSections();
bool IsSettingsSection(std::string_view section);

// What is wrong with a value as the file gives it; empty when the server can use it as it is.
// An empty value is the default where the server reads it so, else a problem.
std::string SettingProblem(const Setting& setting, std::string_view value);
// What a value of the setting looks like: "a port from 1 to 65535", "Yes or No", ...
std::string SettingKind(const Setting& setting);
// The words of a kWords setting that are shown (those in parentheses left out).
std::vector<std::string> SettingWords(const Setting& setting);

// A whole number of at most 9 digits with nothing but blanks around it.
bool ReadWholeNumber(std::string_view text, long* value);

// The SETTINGS section of the manual page (roff), from the table.
std::string SettingsManPage();

}  // namespace korvane
