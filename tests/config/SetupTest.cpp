/*
 * Tests Setup, named Config here, which reads the ini file through ProfileFile on each getter
 * call, so edits made behind its back take effect at once. Construction rewrites the version keys,
 * writes defaults out, resets an unusable TimerInterval, drops some old sections, makes the
 * working directories and the absent support files, and reports each step to a display callback.
 * Unusable values met at construction wait as start warnings until taken, and later ones are
 * displayed once for each distinct value. The file also covers the getters' parsing, setters
 * returning the old value, the SetupPacket round trip, CheckFile and probe mode, which only reads.
 */
#include "config/Setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "TestHome.h"
#include "config/Settings.h"
#include "config/SetupPacket.h"
#include "platform/ProfileFile.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::TestHome;
// The configuration class; inside a test body the bare name means the base class's Setup.
using Config = korvane::Setup;

// Turns each "\n" into "\r\n", so the expected support files can be written with plain newlines.
// Input that already holds "\r\n" would become "\r\r\n".
std::string CrLf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A home with korvane.ini; Make() constructs the Config and records its display lines.
class SetupTest : public ::testing::Test {
  protected:
    // Clears the captured lines and builds a new Config on the relative name with a callback that
    // appends each line it displays. The new object exists before the assignment frees the old
    // one, so the restart tests call setup.reset() first.
    Config& Make() {
        shown.clear();
        setup = std::make_unique<Config>("korvane.ini",
                                         [this](const std::string& t) { shown.push_back(t); });
        return *setup;
    }
    std::string Ini(const char* section, const char* key) {
        return platform::ProfileFile(home.At("korvane.ini")).GetString(section, key, "<none>");
    }
    // Writes straight to the file, past Config, as an operator's edit would.
    void SetIni(const char* section, const char* key, const std::string& value) {
        platform::ProfileFile(home.At("korvane.ini")).WriteString(section, key, value);
    }

    TestHome home;
    std::vector<std::string> shown;
    std::unique_ptr<Config> setup;
};

// A getter table entry: a member function pointer or lambda wrapped in std::function, and the text
// it must return.
struct Getter {
    const char* name;
    std::function<std::string(const Config&)> get;
    std::string expected;
};

// Lets the bool getters sit in the same string-valued table.
std::string B(bool b) {
    return b ? "yes" : "no";
}

TEST_F(SetupTest, DefaultsOfEveryKey) {
    Config& s = Make();
    // The directory getters end in '/', the templates keep $USERFIRSTNAME$ unexpanded, and
    // ServerLog joins "logs/" and "korvane.log".
    const Getter getters[] = {
        {"ProductId", &Config::GetProductId, "Korvane Server v2.0 Beta-32"},
        {"ProductVersion", &Config::GetProductVersion, "2.0"},
        {"ProductRelease", &Config::GetProductRelease, "rK"},
        {"RawFiles", &Config::GetRawFilePath, "rawfiles/"},
        {"LogFiles", &Config::GetLogFilePath, "logs/"},
        {"MailSpool", &Config::GetMailSpoolPath, "mlspool/"},
        {"BadMessages", &Config::GetBadMessagePath, "badmsgs/"},
        {"SmtpInbound", &Config::GetSmtpInboundQueue, "smtpin/"},
        {"RootMailPath", &Config::GetDefRootMailPath, "users/$USERFIRSTNAME$/"},
        {"RootFilePath", &Config::GetDefRootFilePath, "users/$USERFIRSTNAME$/files/"},
        {"MailboxName", &Config::GetDefMailboxName, "$USERFIRSTNAME$"},
        {"PopName", &Config::GetDefPopName, "$USERFIRSTNAME$"},
        {"PopPassword", &Config::GetDefPopPassword, ".$USERFIRSTNAME$"},
        {"DomainName", &Config::GetDomainName, ""},
        {"DomainIp", &Config::GetDomainIp, ""},
        {"GatewayName", &Config::GetGatewayName, ""},
        {"GatewayIp", &Config::GetGatewayIp, ""},
        {"Inpost", &Config::GetInpostProcessName, ""},
        {"Outpost", &Config::GetOutpostProcessName, ""},
        {"SpoolUndeliverable", [](const Config& s) { return B(s.SpoolUndeliverable()); }, "yes"},
        {"SpoolAllMail", [](const Config& s) { return B(s.SpoolAllMail()); }, "yes"},
        {"AutoDetectName", [](const Config& s) { return B(s.AutoDetectName()); }, "yes"},
        {"AutoDetectIp", [](const Config& s) { return B(s.AutoDetectIp()); }, "yes"},
        {"RouteBack", [](const Config& s) { return B(s.RouteBack()); }, "no"},
        {"SendToPostmaster", [](const Config& s) { return B(s.SendToPostmaster()); }, "no"},
        {"SendToBad", [](const Config& s) { return B(s.SendToBadMsgDir()); }, "yes"},
        {"TimerInterval", [](const Config& s) { return std::to_string(s.GetTimerInterval()); },
         "1"},
        {"AllowOrPrevent", [](const Config& s) { return B(s.AllowOrPrevent()); }, "yes"},
        {"ServerLogName", &Config::GetLogFileName, "korvane.log"},
        {"ServerLog", &Config::GetServerLog, "logs/korvane.log"},
        {"WelcomeFile", &Config::GetWelcomeFileName, "welcome.dat"},
        {"AccountInfoFile", &Config::GetAccountInfoFileName, "acctinfo.dat"},
        {"HelpFile", &Config::GetHelpFileName, "help.dat"},
        {"MimeTypesFile", &Config::GetMimeTypesFileName, "mimetype.dat"},
        {"Rfc822Template", &Config::GetRfc822TemplateFileName, "rfc822.mbf"},
        {"DomainMappings", &Config::GetDomainMapFileName, "domains.dat"},
        {"Firewall", &Config::GetFirewallFileName, "firewall.dat"},
        {"GlobalKill", &Config::GetGlobalKillFileName, "killfile.sup"},
        {"ListWarning", &Config::GetListWarnFileName, "listwarn.dat"},
        {"ModListWarning", &Config::GetModWarnFileName, "modwarn.dat"},
        {"Alias", &Config::GetAliasFileName, "alias.dat"},
        {"ForwardDB", &Config::GetForwardingDatabase, "forward.dat"},
        {"SignatureDB", &Config::GetSignatureDatabase, "signatur.dat"},
        {"MailFormatDB", &Config::GetMailFormatDatabase, "formats.dat"},
        {"AutoResponse", &Config::GetAutoResponseDatabase, "autoresp.dat"},
        {"Gateways", &Config::GetGatewayDatabase, "gateways.dat"},
        {"Background", &Config::GetBackgroundFileName, ""},
        {"SmtpPort", [](const Config& s) { return std::to_string(s.GetSmtpPort()); }, "25"},
        {"PopPort", [](const Config& s) { return std::to_string(s.GetPopPort()); }, "110"},
        {"ListenAddress", &Config::GetListenAddress, ""},
        {"RemoteSmtpPort", [](const Config& s) { return std::to_string(s.GetRemoteSmtpPort()); },
         "25"},
        {"RemotePopPort", [](const Config& s) { return std::to_string(s.GetRemotePopPort()); },
         "110"},
        {"MaxSessions", [](const Config& s) { return std::to_string(s.GetMaxSessions()); }, "100"},
        {"MaxSessionsPerAddress",
         [](const Config& s) { return std::to_string(s.GetMaxSessionsPerAddress()); }, "5"},
        {"MaxOutboundSessions",
         [](const Config& s) { return std::to_string(s.GetMaxOutboundSessions()); }, "20"},
    };
    for (const Getter& g : getters) EXPECT_EQ(g.get(s), g.expected) << g.name;
    EXPECT_EQ(s.GetSetupFileName(), "korvane.ini");
    // Defaults also hold when the file goes away while the server runs.
    fs::remove(home.At("korvane.ini"));
    // Getters read the file anew each time, so an absent file must yield the same defaults as a
    // file that holds them.
    for (const Getter& g : getters) EXPECT_EQ(g.get(s), g.expected) << g.name << " (no file)";
}

TEST_F(SetupTest, ConstructionMakesDefaultsExplicit) {
    Make();
    struct Entry {
        const char* section;
        const char* key;
        const char* value;
    };
    // Construction writes these keys out explicitly. AllowOrPrevent is stored as "ALLOW", while
    // its getter returns a bool.
    const Entry entries[] = {
        {"Version", "Name", "Korvane"},
        {"Version", "Version", "2.0"},
        {"Version", "Release", "rK"},
        {"Version", "IdString", "Korvane Server v2.0 Beta-32"},
        {"Domain", "TimerInterval", "1"},
        {"Directories", "RawFiles", "rawfiles/"},
        {"Directories", "BadMessages", "badmsgs/"},
        {"Directories", "MailSpool", "mlspool/"},
        {"Directories", "SmtpInbound", "smtpin/"},
        {"Directories", "LogFiles", "logs/"},
        {"Logs", "ServerLogName", "korvane.log"},
        {"Templates", "RootMailPath", "users/$USERFIRSTNAME$/"},
        {"Templates", "RootFilePath", "users/$USERFIRSTNAME$/files/"},
        {"Templates", "MailboxName", "$USERFIRSTNAME$"},
        {"Templates", "PopName", "$USERFIRSTNAME$"},
        {"Templates", "PopPassword", ".$USERFIRSTNAME$"},
        {"Files", "Background", ""},
        {"Files", "MailFormatDB", "formats.dat"},
        {"Files", "SignatureDB", "signatur.dat"},
        {"Files", "ForwardDB", "forward.dat"},
        {"Files", "AutoResponse", "autoresp.dat"},
        {"Files", "Gateways", "gateways.dat"},
        {"Files", "WelcomeFile", "welcome.dat"},
        {"Files", "Alias", "alias.dat"},
        {"Firewall", "AllowOrPrevent", "ALLOW"},
        {"Network", "MaxSessions", "100"},
        {"Network", "MaxSessionsPerAddress", "5"},
        {"Network", "MaxOutboundSessions", "20"},
    };
    for (const Entry& e : entries) EXPECT_EQ(Ini(e.section, e.key), e.value) << e.key;
    // The five working directories are made relative to the home.
    for (const char* dir : {"rawfiles", "badmsgs", "mlspool", "smtpin", "logs"}) {
        EXPECT_TRUE(fs::is_directory(home.At(dir))) << dir;
    }
    // Templates hold $USERFIRSTNAME$ and name no real directory, so "users" is not made.
    EXPECT_FALSE(fs::exists(home.At("users")));  // templates are not created
    const std::string ini = home.Read("korvane.ini");
    // The file's first line break must be CRLF: the first '\n' comes one place after the first
    // "\r\n".
    EXPECT_EQ(ini.find('\n'), ini.find("\r\n") + 1);
}

TEST_F(SetupTest, ConstructionRewritesVersionAndKeepsOperatorSettings) {
    // The file holds a leading comment, an old version, an unusable TimerInterval, the operator's
    // domain keys and MaxSessions, a custom section, and MailboxFormat and Forwarding sections
    // with per-user keys.
    home.Write("korvane.ini",
               "; my notes\r\n[Version]\r\nVersion=0.9\r\nIdString=Old\r\n[MailboxFormat]\r\n"
               "mira=rfc822\r\n[Domain]\r\nDomainName=example.org\r\nGatewayName=gw.example.org"
               "\r\nTimerInterval=abc\r\n[Forwarding]\r\nmira=x@y\r\n[Custom]\r\nKeep=me\r\n"
               "[Network]\r\nMaxSessions=10\r\n");
    Config& s = Make();
    EXPECT_EQ(Ini("Network", "MaxSessions"), "10");  // a home keeps the places it had
    EXPECT_EQ(s.GetMaxSessions(), 10);
    // Version keys are replaced with the product's own, and "abc" is written back as 1. The custom
    // section and the leading comment stay, while MailboxFormat, Forwarding and their keys are
    // removed.
    EXPECT_EQ(s.GetProductVersion(), "2.0");
    EXPECT_EQ(s.GetProductId(), "Korvane Server v2.0 Beta-32");
    EXPECT_EQ(Ini("Domain", "TimerInterval"), "1");
    EXPECT_EQ(s.GetDomainName(), "example.org");
    EXPECT_EQ(s.GetGatewayName(), "gw.example.org");
    EXPECT_EQ(Ini("Custom", "Keep"), "me");
    const std::string ini = home.Read("korvane.ini");
    EXPECT_EQ(ini.rfind("; my notes\r\n", 0), 0u);
    EXPECT_EQ(ini.find("MailboxFormat"), std::string::npos);
    EXPECT_EQ(ini.find("Forwarding"), std::string::npos);
    EXPECT_EQ(ini.find("mira="), std::string::npos);
}

TEST_F(SetupTest, ConstructionDisplaysItsStepsInOrder) {
    Make();
    // Only the first line lacks "\r\n". The creation lines follow a fixed order, one for each
    // support file that is absent.
    const std::vector<std::string> expected = {
        "Ready Using: Korvane Server v2.0 Beta-32",
        "Constructing Link to Configuration File(s)\r\n",
        "Ready Using: korvane.ini\r\n",
        "Verifying Required Directories\r\n",
        "Importing Account Template Strings\r\n",
        "Verifying External Support Files\r\n",
        "Creating Default Welcome File: welcome.dat\r\n",
        "Creating Default Account Information File: acctinfo.dat\r\n",
        "Creating Default Help File: help.dat\r\n",
        "Creating Default MIME Type Definition File: mimetype.dat\r\n",
        "Creating Default RFC822 MBF File: rfc822.mbf\r\n",
        "Creating Default Domain Mapping File: domains.dat\r\n",
        "Creating Default Firewall File: firewall.dat\r\n",
        "Creating Default Global Kill File: killfile.sup\r\n",
        "Creating Default List Warning File: listwarn.dat\r\n",
        "Creating Default Moderated List Warning File: modwarn.dat\r\n",
        "Creating Default Alias File: alias.dat\r\n",
    };
    EXPECT_EQ(shown, expected);

    // A second start finds every file: no creation lines.
    setup.reset();
    Make();
    // The first six lines are the same at every start, and the eleven creation lines are gone
    // because every file now exists.
    EXPECT_EQ(shown, std::vector<std::string>(expected.begin(), expected.begin() + 6));
}

TEST_F(SetupTest, DefaultSupportFilesByteForByte) {
    Make();
    // Each default file must match byte for byte once its newlines become CRLF.
    const std::pair<const char*, std::string> files[] = {
        {"welcome.dat",
         "#Welcome file\n\n"
         "Welcome $USERNAME$!\n\n"
         "Since you are new to this domain there are some things you should know:\n\n"
         "$INCLUDE <$ACCTINFOFILE$>$\n\n"
         "$INCLUDE <$HELPFILE$>$\n"},
        {"acctinfo.dat",
         "Here is your account information:\n\n"
         "Real Name             : $USERNAME$\n"
         "Email Address         : $MAILBOX$@$DOMAINNAME$ (domain name may vary)\n\n"
         "Mail Message Directory: $MAILDIR$\n"
         "Mail File Directory   : $FILEDIR$\n\n"
         "Pop Account User Name : $POPNAME$\n"
         "Pop Account Password  : Contact your email administrator\n\n"
         "Mail Forwarding Turned: $FORWARD$\n"
         "Forwarding Address    : $FORWARDINGADDRESS$\n\n"
         "Auto-Decode Incoming Encoded Files Turned: $AUTODECODE$\n"
         "Pop Access to Mailbox Turned             : $POPACCESS$\n"
         "Remote Message Control Turned            : $REMOTECONTROL$\n\n"},
        {"help.dat", "Your system administator has not yet written a help file.\n"},
        {"mimetype.dat",
         "[MimeTypes]\nTXT=text/plain\nJPG=image/jpeg\nGIF=image/gif\nBMP=image/bmp\nWAV=audio/"
         "basic\nH=c/headerfile\n"
         "HPP=c++/headerfile\nC=c/sourcefile\nCPP=c++/sourcefile\nEXE=application/"
         "octet-stream\nCOM="
         "application/octet-stream\n"},
        {"rfc822.mbf",
         "# rfc822.mbf - mailbox format for standard RFC822 translations\n# version 1.0\n"
         "$HEADERS$\nX-MBF-FILE: Korvane Gateway to RFC822 (RFC822.MBF v1.0)\n"
         "\n$BODY$"},
        {"domains.dat",
         "# Domain Translation Table\n#\n# Note: Lines beginning with # are comments\n# Create "
         "entries of the form:\n"
         "# Original Domain Name    =     New Domain Name\n# Examples:\n#\n"
         "# mail.example.org = example.org\n# example.net    = WORKGROUP\n# mail.example.com = "
         "example.org\n\n"},
        {"firewall.dat",
         "# Connection Firewall Table\n#\n# Note: Lines beginning with # are comments\n# This file "
         "lists IP numbers only.  The 'PreventOrAllow' switch in the\n"
         "# INI file determines if the following IP list is inclusive or exclusive.\n# The '*' "
         "wildcard character can be used to define a range of IP numbers.\n#\n# Examples:\n"
         "#\n# (PreventOrAllow set to ALLOW)\n# *.*.*.*        ; allows all IP's to connect\n# "
         "198.51.100.*   ; allow only IP's from 198.51.100.0 to 198.51.100.255 to connect\n"
         "# 203.0.113.239 ; allow this specific IP to connect\n#\n# (PreventOrAllow set to "
         "PREVENT)\n# *.*.*.*        ; prevent all connections\n# 198.51.100.*   ; prevent any "
         "198.51.100 IP from connecting\n# 203.0.113.239 ; prevent this specific IP from "
         "connecting\n\n"
         "*.*.*.*\n"},
        {"killfile.sup",
         "# Message Suppression/Kill File\n#\n"
         "# Note: Lines beginning with # are comments\n#\n# This file lists email addresses only.  "
         "Messages originating from or arriving\n"
         "# at the server from individuals named in this list will be summarily deleted.\n#\n# "
         "Examples:\n"
         "#\n# someone@example.com\n\n"},
        {"listwarn.dat",
         "# List Message Warning File\n#\n# Note: Lines beginning with # are comments.   The text "
         "in this file will be\n# appended to the beginning of each message posted to a mailing "
         "list.  Each\n"
         "# line of the appended text may use the $LISTNAME$ macro which will expand to\n# the "
         "name of the mailing list (you can use $LISTNAME$@$DOMAINNAME$ if you\n# need the "
         "complete email address of the list.  You can also use the $POSTER$\n"
         "# macro and retrieve the address of the message poster.\nWarning!  You should be aware "
         "that by replying to this message you are\n"
         "submitting a followup post to the entire $LISTNAME$ mailing list.\n\n"},
        {"modwarn.dat",
         "# Moderated List Message Warning File\n#\n# Note: Lines beginning with # are comments.   "
         "The text in this file will be\n"
         "# appended to the beginning of each message posted to a moderated mailing\n# list.  "
         "Each line of the appended text may use the $LISTNAME$ macro which\n# will expand to the "
         "name of the mailing list (you can use\n"
         "# $LISTNAME$@$DOMAINNAME$ if you need the complete email address of the\n# list. You "
         "can also use the $POSTER$ macro and retrieve the address of\n# the message poster.\n"
         "Moderated message to list {$LISTNAME$};\nPosted by ($POSTER$)\n\n"},
        {"alias.dat",
         "# Alias Translation Table\n#\n# Note: Lines beginning with # are comments\n# Create "
         "entries of the form:\n"
         "# Alias Name    =    Mailbox Name\n# Examples:\n#\n"
         "# netsurfer = tobin\n# postmaster = mira\n# listserv = korvane\n"
         "#\n# Note: Do not include domain name!\n\n"
         "listserv = korvane\nlistserver = korvane\nlist-serv = korvane\n"},
    };
    for (const auto& [name, text] : files) EXPECT_EQ(home.Read(name), CrLf(text)) << name;
}

TEST_F(SetupTest, ExistingSupportFilesAreNeverOverwritten) {
    // An existing file counts as present even when empty, so it is neither rewritten nor
    // announced.
    home.Write("alias.dat", "mine = mira\n");
    home.Write("help.dat", "");
    Make();
    EXPECT_EQ(home.Read("alias.dat"), "mine = mira\n");
    EXPECT_EQ(home.Read("help.dat"), "");
    for (const std::string& line : shown) {
        EXPECT_EQ(line.find("Alias File"), std::string::npos);
        EXPECT_EQ(line.find("Help File"), std::string::npos);
    }
    // Deleted and restarted: the default comes back.
    setup.reset();
    fs::remove(home.At("alias.dat"));
    Make();
    // 27 characters are the 25 of the header line plus its "\r\n", so the restored file starts
    // with the default text.
    EXPECT_EQ(home.Read("alias.dat").substr(0, 27), "# Alias Translation Table\r\n");
    EXPECT_EQ(shown.back(), "Creating Default Alias File: alias.dat\r\n");
}

TEST_F(SetupTest, SupportFilesFollowConfiguredNames) {
    // "myalias.txt/" is used without its trailing slash, and the key is rewritten that way.
    // "sub/help.txt" lies in a directory that does not exist, so that file is not made.
    home.Write("korvane.ini", "[Files]\r\nAlias=myalias.txt/\r\nHelpFile=sub/help.txt\r\n");
    Make();
    EXPECT_TRUE(home.Exists("myalias.txt"));
    EXPECT_FALSE(home.Exists("alias.dat"));
    EXPECT_EQ(Ini("Files", "Alias"), "myalias.txt");
    // A file that cannot be written is skipped; the rest still come.
    EXPECT_FALSE(home.Exists("sub/help.txt"));
    EXPECT_TRUE(home.Exists("modwarn.dat"));
}

TEST_F(SetupTest, NewFirewallFileSetsAllow) {
    // With no firewall file, making the default one, whose only entry "*.*.*.*" admits everyone,
    // also sets AllowOrPrevent to ALLOW over the stored PREVENT.
    home.Write("korvane.ini", "[Firewall]\r\nAllowOrPrevent=PREVENT\r\n");
    Make();
    EXPECT_EQ(Ini("Firewall", "AllowOrPrevent"), "ALLOW");
    EXPECT_TRUE(setup->AllowOrPrevent());

    // With the firewall file present the operator's choice stays.
    setup.reset();
    // The second start finds firewall.dat, so the operator's PREVENT is left alone.
    SetIni("Firewall", "AllowOrPrevent", "PREVENT");
    Make();
    EXPECT_EQ(Ini("Firewall", "AllowOrPrevent"), "PREVENT");
    EXPECT_FALSE(setup->AllowOrPrevent());
}

TEST_F(SetupTest, YesNoReadings) {
    Config& s = Make();
    // Every true case here begins with 'y' or 'Y' and every false one does not, so "Yup" reads Yes
    // and "true", "1" and "nope, yes" read No.
    const std::pair<const char*, bool> cases[] = {
        {"Yes", true},   {"yes", true}, {"YES", true}, {"y", true},
        {"Y", true},     {"Yup", true}, {"No", false}, {"1", false},
        {"true", false}, {"", false},   {"n", false},  {"nope, yes", false},
    };
    for (const auto& [value, yes] : cases) {
        SetIni("Domain", "SendToBad", value);
        SetIni("Domain", "RouteBack", value);
        EXPECT_EQ(s.SendToBadMsgDir(), yes) << "[" << value << "]";
        EXPECT_EQ(s.RouteBack(), yes) << "[" << value << "]";
    }
}

TEST_F(SetupTest, AllowPreventReadings) {
    Config& s = Make();
    // The same rule with 'a': "A" and "Always" read ALLOW, while "deny", empty and "1" read
    // PREVENT.
    const std::pair<const char*, bool> cases[] = {
        {"ALLOW", true},    {"allow", true}, {"A", true}, {"Always", true},
        {"PREVENT", false}, {"deny", false}, {"", false}, {"1", false},
    };
    for (const auto& [value, allow] : cases) {
        SetIni("Firewall", "AllowOrPrevent", value);
        EXPECT_EQ(s.AllowOrPrevent(), allow) << "[" << value << "]";
    }
}

TEST_F(SetupTest, TimerIntervalReadings) {
    Config& s = Make();
    // Only 1 to 60 is taken, with a leading space allowed. Zero, 61, negatives, text, empty and a
    // number too large for an int all read as 1.
    const std::pair<const char*, int> cases[] = {
        {"0", 1},   {"61", 1}, {"abc", 1}, {"", 1},   {"-5", 1},
        {"60", 60}, {"1", 1},  {"30", 30}, {" 7", 7}, {"999999999999999999999", 1},
    };
    for (const auto& [value, minutes] : cases) {
        SetIni("Domain", "TimerInterval", value);
        EXPECT_EQ(s.GetTimerInterval(), minutes) << "[" << value << "]";
    }
    platform::ProfileFile(home.At("korvane.ini")).RemoveKey("Domain", "TimerInterval");
    // A missing key reads as 1 too.
    EXPECT_EQ(s.GetTimerInterval(), 1);
}

TEST_F(SetupTest, SessionLimitReadings) {
    Config& s = Make();
    // Values out of 1..1000 (or not numbers) read as the default.
    const std::tuple<const char*, int, int, int> cases[] = {
        {"50", 50, 50, 50},   {"1", 1, 1, 1},     {"1000", 1000, 1000, 1000}, {"0", 100, 5, 20},
        {"1001", 100, 5, 20}, {"-3", 100, 5, 20}, {"ten", 100, 5, 20},        {"", 100, 5, 20},
    };
    for (const auto& [value, total, perAddress, outbound] : cases) {
        SetIni("Network", "MaxSessions", value);
        SetIni("Network", "MaxSessionsPerAddress", value);
        SetIni("Network", "MaxOutboundSessions", value);
        EXPECT_EQ(s.GetMaxSessions(), total) << "[" << value << "]";
        EXPECT_EQ(s.GetMaxSessionsPerAddress(), perAddress) << "[" << value << "]";
        EXPECT_EQ(s.GetMaxOutboundSessions(), outbound) << "[" << value << "]";
    }
}

TEST_F(SetupTest, TimerIntervalNormalisedAtStart) {
    // At start a TimerInterval outside 1 to 60, or not a number, is written back as 1. Values in
    // range are kept.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "1"}, {"61", "1"}, {"abc", "1"}, {"60", "60"}, {"15", "15"}};
    for (const auto& [stored, after] : cases) {
        home.Write("korvane.ini", std::string("[Domain]\r\nTimerInterval=") + stored + "\r\n");
        Make();
        EXPECT_EQ(Ini("Domain", "TimerInterval"), after) << stored;
        setup.reset();
    }
}

TEST_F(SetupTest, CheckFileTellsAConfigurationFromDamage) {
    using State = Config::FileState;
    struct Case {
        const char* name;
        std::string content;
        State state;
    };
    // An empty file, or one of blank lines only, counts as missing. One line naming a known
    // section makes a file usable, even trimmed, in another case, without its ']' or after
    // garbage. Keys without a section, or only unknown sections, count as no known section.
    const Case cases[] = {
        {"empty", "", State::kMissing},
        {"blank lines", "\r\n  \r\n\t\n", State::kMissing},
        {"one known section", "[Domain]\r\nDomainName=example.org\r\n", State::kUsable},
        {"section in another case, blanks", "  [ network ]\r\n", State::kUsable},
        {"section without its bracket", "[Version\r\nName=Korvane\r\n", State::kUsable},
        {"known section after garbage", "garbage\r\n\x01\x02\r\n[Files]\r\n", State::kUsable},
        {"garbage",
         "\x7f"
         "ELF\x02\x01\x01\0\0\0garbage bytes",
         State::kNoKnownSection},
        {"keys without a section", "DomainName=example.org\r\nSmtpPort=25\r\n",
         State::kNoKnownSection},
        {"only a section of its own", "[Custom]\r\nKeep=me\r\n", State::kNoKnownSection},
        {"a section name behind a NUL", "[\0Domain]\r\n", State::kNoKnownSection},
    };
    for (const Case& c : cases) {
        home.Write("config.ini", c.content);
        EXPECT_EQ(Config::CheckFile(home.At("config.ini")), c.state) << c.name;
        // RefusalText is empty for kMissing and kUsable and gives a refusal for each other state.
        EXPECT_EQ(Config::RefusalText("config.ini", c.state, "").empty(),
                  c.state == State::kMissing || c.state == State::kUsable)
            << c.name;
    }
    EXPECT_EQ(Config::CheckFile(home.At("none.ini")), State::kMissing);
    fs::create_directory(home.At("dir.ini"));
    std::string why;
    // A directory in place of the file is unreadable, and the reason is passed back through the
    // optional string.
    EXPECT_EQ(Config::CheckFile(home.At("dir.ini"), &why), State::kUnreadable);
    EXPECT_EQ(why, "not a regular file");
    EXPECT_NE(Config::RefusalText("dir.ini", State::kUnreadable, why)
                  .find("dir.ini is there "
                        "but cannot be read"),
              std::string::npos);
}

TEST_F(SetupTest, UnusableValuesAreSaidOnceWithTheValueUsed) {
    // "12x27" and 70000 are not ports, KeepFiles must be at least 1, and "5 minutes" is not a
    // plain number. SendToBad=true is unusable too, but construction does not read it.
    // RemoteSmtpPort=2525 is fine.
    home.Write("korvane.ini",
               "[Network]\r\nSmtpPort=12x27\r\nPopPort=70000\r\nRemoteSmtpPort=2525\r\n"
               "[Domain]\r\nTimerInterval=5 minutes\r\nSendToBad=true\r\n"
               "[Logging]\r\nKeepFiles=0\r\n");
    Config& s = Make();
    // At construction they wait for the log to open; the values typed stay in the file
    // (TimerInterval, as ever, is written back normalised).
    EXPECT_EQ(shown.size(), 17u);  // the construction's own lines only
    // "5 minutes" is warned about yet read as 5, which is then written back. KeepFiles 0 reads as
    // 1. The order is not the file's: TimerInterval comes first.
    const std::vector<std::string> expected = {
        "[SETUP] [Domain] TimerInterval=5 minutes in korvane.ini is not a valid value; using 5\r\n",
        "[SETUP] [Network] SmtpPort=12x27 in korvane.ini is not a valid value; using 25\r\n",
        "[SETUP] [Network] PopPort=70000 in korvane.ini is not a valid value; using 110\r\n",
        "[SETUP] [Logging] KeepFiles=0 in korvane.ini is not a valid value; using 1\r\n",
    };
    EXPECT_EQ(s.TakeStartWarnings(), expected);
    // Taking the warnings empties the list.
    EXPECT_TRUE(s.TakeStartWarnings().empty());
    EXPECT_EQ(Ini("Network", "SmtpPort"), "12x27");
    EXPECT_EQ(Ini("Network", "RemoteSmtpPort"), "2525");
    EXPECT_EQ(Ini("Logging", "KeepFiles"), "0");
    EXPECT_EQ(Ini("Domain", "TimerInterval"), "5");

    // After construction: at once, and once for each value however often it is read (those
    // of the construction have been said).
    SetIni("Firewall", "AllowOrPrevent", "deny");
    shown.clear();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.GetSmtpPort(), 25);
        EXPECT_FALSE(s.SendToBadMsgDir());
        EXPECT_FALSE(s.AllowOrPrevent());
        EXPECT_EQ(s.GetLogKeepFiles(), 1);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "[SETUP] [Domain] SendToBad=true in korvane.ini is not a valid value; "
                         "using No\r\n",
                         "[SETUP] [Firewall] AllowOrPrevent=deny in korvane.ini is not a valid "
                         "value; using PREVENT\r\n",
                     }));
    // A changed value is said again; a good one is not said, and resets the memory.
    shown.clear();
    SetIni("Network", "SmtpPort", "2x5");
    SetIni("Logging", "KeepFiles", "500");
    EXPECT_EQ(s.GetSmtpPort(), 25);
    EXPECT_EQ(s.GetLogKeepFiles(), Config::kMaxLogKeepFiles);
    SetIni("Network", "SmtpPort", "2525");
    EXPECT_EQ(s.GetSmtpPort(), 2525);
    SetIni("Network", "SmtpPort", "2x5");
    EXPECT_EQ(s.GetSmtpPort(), 25);
    // Three lines result: "2x5"; KeepFiles 500, held at kMaxLogKeepFiles and shown as 100; and
    // "2x5" again, since "2525" in between reset the memory.
    EXPECT_EQ(shown.size(), 3u);
    EXPECT_NE(shown[0].find("SmtpPort=2x5"), std::string::npos);
    EXPECT_NE(shown[1].find("KeepFiles=500 in korvane.ini is not a valid value; using 100"),
              std::string::npos);
    EXPECT_EQ(shown[2], shown[0]);
}

TEST_F(SetupTest, DirectoryGettersAppendSlashAndCreate) {
    Config& s = Make();
    // Directory getters add '/' and make the directory, relative or absolute and nested, on each
    // read.
    SetIni("Directories", "RawFiles", "q");
    EXPECT_EQ(s.GetRawFilePath(), "q/");
    EXPECT_TRUE(fs::is_directory(home.At("q")));

    SetIni("Directories", "MailSpool", home.At("deep/spool"));
    EXPECT_EQ(s.GetMailSpoolPath(), home.At("deep/spool/"));
    EXPECT_TRUE(fs::is_directory(home.At("deep/spool")));

    SetIni("Directories", "LogFiles", "mylogs/");
    EXPECT_EQ(s.GetLogFilePath(), "mylogs/");
    EXPECT_EQ(s.GetServerLog(), "mylogs/korvane.log");
    EXPECT_TRUE(fs::is_directory(home.At("mylogs")));

    // Removed behind the server's back: the next read makes it again.
    fs::remove(home.At("q"));
    EXPECT_EQ(s.GetRawFilePath(), "q/");
    EXPECT_TRUE(fs::is_directory(home.At("q")));

    // A directory that cannot be made is still returned.
    home.Write("plainfile", "x");
    // The directory cannot be made under a plain file, and the getter still returns the path with
    // its slash.
    SetIni("Directories", "BadMessages", "plainfile/bad");
    EXPECT_EQ(s.GetBadMessagePath(), "plainfile/bad/");

    // Templates get the slash but are not created.
    SetIni("Templates", "RootMailPath", "mail/$USERFIRSTNAME$");
    EXPECT_EQ(s.GetDefRootMailPath(), "mail/$USERFIRSTNAME$/");
    EXPECT_FALSE(fs::exists(home.At("mail")));

    // Empty templates read as their defaults (never "/", the root), and the next start
    // writes the default back.
    SetIni("Templates", "RootMailPath", "");
    SetIni("Templates", "RootFilePath", "");
    EXPECT_EQ(s.GetDefRootMailPath(), "users/$USERFIRSTNAME$/");
    EXPECT_EQ(s.GetDefRootFilePath(), "users/$USERFIRSTNAME$/files/");
    Config again("korvane.ini", nullptr);
    EXPECT_EQ(Ini("Templates", "RootMailPath"), "users/$USERFIRSTNAME$/");
}

TEST_F(SetupTest, FileNameGettersDropOneTrailingSlash) {
    Config& s = Make();
    // Only one trailing slash is dropped: "x//" reads "x/", and "/" reads empty.
    const std::pair<const char*, const char*> cases[] = {
        {"welcome.dat/", "welcome.dat"},
        {"welcome.dat", "welcome.dat"},
        {"x//", "x/"},
        {"/", ""},
        {"", ""},
    };
    for (const auto& [stored, read] : cases) {
        SetIni("Files", "WelcomeFile", stored);
        SetIni("Files", "Gateways", stored);
        EXPECT_EQ(s.GetWelcomeFileName(), read) << stored;
        EXPECT_EQ(s.GetGatewayDatabase(), read) << stored;
    }
}

TEST_F(SetupTest, ValuesCutToTheirLength) {
    Config& s = Make();
    SetIni("Domain", "DomainName", std::string(300, 'd'));
    SetIni("Domain", "DomainIp", std::string(30, '1'));
    SetIni("Domain", "Inpost", std::string(300, 'p'));
    // The widths match the record's: 300 characters become 127, 30 become 19, and 300 become 259.
    EXPECT_EQ(s.GetDomainName(), std::string(127, 'd'));
    EXPECT_EQ(s.GetDomainIp(), std::string(19, '1'));
    EXPECT_EQ(s.GetInpostProcessName(), std::string(259, 'p'));
}

TEST_F(SetupTest, SettersStoreAndReturnOldValue) {
    Config& s = Make();
    // Each setter returns the value before it. The first call returns "" because the default
    // domain name is empty.
    EXPECT_EQ(s.SetDomainName("example.org"), "");
    EXPECT_EQ(s.SetDomainName("example.net"), "example.org");
    EXPECT_EQ(Ini("Domain", "DomainName"), "example.net");

    // Returns the previous bool, Yes by default. 0 writes "No", and any other number, such as 7,
    // writes "Yes" and returns the prior No.
    EXPECT_TRUE(s.SetSendToBadMsgDir(0));
    EXPECT_EQ(Ini("Domain", "SendToBad"), "No");
    EXPECT_FALSE(s.SetSendToBadMsgDir(7));
    EXPECT_EQ(Ini("Domain", "SendToBad"), "Yes");

    // Returns true because ALLOW was in force. 2 and 0 write PREVENT, and 1 writes ALLOW.
    EXPECT_TRUE(s.SetAllowOrPrevent(2));
    EXPECT_EQ(Ini("Firewall", "AllowOrPrevent"), "PREVENT");
    EXPECT_FALSE(s.SetAllowOrPrevent(1));
    EXPECT_EQ(Ini("Firewall", "AllowOrPrevent"), "ALLOW");
    s.SetAllowOrPrevent(0);
    EXPECT_EQ(Ini("Firewall", "AllowOrPrevent"), "PREVENT");

    // The number is stored as given, but each call returns the previous value as read. The default
    // is 1, and the stored 61 also reads as 1, so both calls return 1.
    EXPECT_EQ(s.SetTimerInterval(61), 1);
    EXPECT_EQ(Ini("Domain", "TimerInterval"), "61");
    EXPECT_EQ(s.SetTimerInterval(30), 1);
    EXPECT_EQ(s.GetTimerInterval(), 30);

    // Setters store the text unchanged; the getter normalises.
    s.SetRawFilePath("spool2");
    EXPECT_EQ(Ini("Directories", "RawFiles"), "spool2");
    EXPECT_EQ(s.GetRawFilePath(), "spool2/");
}

TEST_F(SetupTest, SetupReadyCases) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> domain;  // [Domain] keys to set
        bool ready;
    };
    // A fresh home lacks only a gateway. With detection off, the domain name or IP must also be
    // given.
    const Case cases[] = {
        {"Fresh", {}, false},
        {"GatewayOnly", {{"GatewayName", "gw"}}, true},
        {"NoNameNoDetect", {{"GatewayName", "gw"}, {"AutoDetectName", "No"}}, false},
        {"NameNoDetect",
         {{"GatewayName", "gw"}, {"AutoDetectName", "No"}, {"DomainName", "example.org"}},
         true},
        {"NoIpNoDetect", {{"GatewayName", "gw"}, {"AutoDetectIp", "No"}}, false},
        {"IpNoDetect",
         {{"GatewayName", "gw"}, {"AutoDetectIp", "n"}, {"DomainIp", "192.0.2.1"}},
         true},
    };
    for (const Case& c : cases) {
        TestHome caseHome;
        // Each case has its own home, so no key set by an earlier case can make a later one ready.
        Config s("korvane.ini", nullptr);
        platform::ProfileFile ini(caseHome.At("korvane.ini"));
        for (const auto& [k, v] : c.domain) ini.WriteString("Domain", k, v);
        EXPECT_EQ(s.SetupReady(), c.ready) << c.name;
    }

    // Any required value emptied by hand makes it not ready.
    const std::pair<const char*, const char*> required[] = {
        {"Version", "Version"},         {"Version", "IdString"},
        {"Version", "Release"},         {"Directories", "LogFiles"},
        {"Templates", "RootMailPath"},  {"Directories", "RawFiles"},
        {"Directories", "MailSpool"},   {"Directories", "BadMessages"},
        {"Directories", "SmtpInbound"}, {"Domain", "GatewayName"},
    };
    for (const auto& [section, key] : required) {
        TestHome caseHome;
        Config s("korvane.ini", nullptr);
        platform::ProfileFile ini(caseHome.At("korvane.ini"));
        ini.WriteString("Domain", "GatewayName", "gw");
        ASSERT_TRUE(s.SetupReady());
        ini.WriteString(section, key, "");
        EXPECT_FALSE(s.SetupReady()) << key;
    }
}

TEST_F(SetupTest, FillPacketFromFile) {
    Config& s = Make();
    s.SetDomainName("example.org");
    s.SetDomainIp("192.0.2.7");
    s.SetGatewayName("gw.example.net");
    s.SetInpostProcessName("/bin/in x");
    s.SetOutpostProcessName("/bin/out");
    s.SetAutoDetectName(0);
    s.SetRouteBack(1);
    SetIni("Version", "Release", "rKLONG");
    SetIni("Directories", "RawFiles", "raw");  // the record holds the stored text
    SetupPacket p;
    s.FillPacket(p);
    // "rKLONG" is cut to the record's four characters, and the bool settings arrive as 0 or 1.
    EXPECT_EQ(p.release, "rKLO");
    EXPECT_EQ(p.version, "2.0");
    EXPECT_EQ(p.domainName, "example.org");
    EXPECT_EQ(p.domainIp, "192.0.2.7");
    EXPECT_EQ(p.gatewayName, "gw.example.net");
    EXPECT_EQ(p.rawDir, "raw");
    EXPECT_EQ(p.badMessageDir, "badmsgs/");
    EXPECT_EQ(p.mailSpoolDir, "mlspool/");
    EXPECT_EQ(p.logDir, "logs/");
    EXPECT_EQ(p.smtpInboundDir, "smtpin/");
    EXPECT_EQ(p.inpost, "/bin/in x");
    EXPECT_EQ(p.outpost, "/bin/out");
    EXPECT_EQ(p.autoDetectName, 0);
    EXPECT_EQ(p.autoDetectIp, 1);
    EXPECT_EQ(p.routeBack, 1);
    EXPECT_EQ(p.sendToPostmaster, 0);
    EXPECT_EQ(p.sendToBad, 1);
    // Defaults have both spool keys Yes; the record makes one choice of them.
    EXPECT_EQ(p.spoolUndeliverable, 1);
    EXPECT_EQ(p.spoolAll, 0);
    SetIni("Domain", "SpoolUndeliverableMail", "No");
    s.FillPacket(p);
    EXPECT_EQ(p.spoolUndeliverable, 0);
    EXPECT_EQ(p.spoolAll, 1);
}

TEST_F(SetupTest, WritePacketLeavesExactlyOneSpoolKeyYes) {
    Config& s = Make();
    struct Case {
        int undeliverable, all;
        const char* undeliverableKey;
        const char* allKey;
    };
    // When the record sets both to 1, undeliverable wins. When it sets neither, all is chosen.
    const Case cases[] = {
        {1, 0, "Yes", "No"},
        {0, 1, "No", "Yes"},
        // A record that breaks the one-choice rule still leaves one key Yes.
        {1, 1, "Yes", "No"},
        {0, 0, "No", "Yes"},
    };
    for (const Case& c : cases) {
        SetupPacket p;
        s.FillPacket(p);
        p.spoolUndeliverable = c.undeliverable;
        p.spoolAll = c.all;
        s.WritePacket(p);
        EXPECT_EQ(Ini("Domain", "SpoolUndeliverableMail"), c.undeliverableKey)
            << c.undeliverable << c.all;
        EXPECT_EQ(Ini("Domain", "SpoolAllMail"), c.allKey) << c.undeliverable << c.all;
    }
}

TEST_F(SetupTest, SecuritySettingsReadWithoutBeingWrittenBack) {
    Config& s = Make();
    // A home that sets none of them gets no [Security] section, and the defaults.
    EXPECT_EQ(Ini("Security", "RelayNetworks"), "<none>");
    EXPECT_EQ(s.GetRelayNetworks(), "127.0.0.0/8, ::1/128");
    EXPECT_EQ(s.GetCertificateFile(), "");
    EXPECT_EQ(s.GetSmtpsPort(), 0);
    EXPECT_EQ(s.GetSubmissionPort(), 0);
    EXPECT_EQ(s.GetMaxMessageSize(), 52428800);
    EXPECT_TRUE(s.PlainLoginWithoutTls());
    EXPECT_FALSE(s.ConfirmSubscriptions());
    EXPECT_EQ(s.GetOutboundTls(), Config::OutboundTls::kOpportunistic);

    struct Size {
        const char* text;
        long bytes;
    };
    // Suffixes count in 1024s, so "2k" is 2048. A negative or non-numeric value reads as the
    // default, and "99999999999G" is held at 1L << 40.
    for (Size c :
         {Size{"0", 0}, Size{"1000", 1000}, Size{"10M", 10L * 1024 * 1024}, Size{"2k", 2048},
          Size{"-5", 52428800}, Size{"lots", 52428800}, Size{"99999999999G", 1L << 40}}) {
        SetIni("Security", "MaxMessageSize", c.text);
        EXPECT_EQ(s.GetMaxMessageSize(), c.bytes) << c.text;
    }
    // Case does not matter, and any text other than off or required reads as opportunistic.
    for (auto [text, mode] : {std::pair{"off", Config::OutboundTls::kOff},
                              std::pair{"Required", Config::OutboundTls::kRequired},
                              std::pair{"nonsense", Config::OutboundTls::kOpportunistic}})
        EXPECT_EQ(Config::ReadOutboundTls(text), mode) << text;
    SetIni("Security", "PlainLoginWithoutTls", "No");
    EXPECT_FALSE(s.PlainLoginWithoutTls());

    // The dialog's record writes only what changed.
    SetupPacket p;
    s.FillPacket(p);
    // FieldValue gives the record's text for a setting by key name, so security fields without
    // their own member can be edited.
    ASSERT_NE(p.FieldValue("SmtpsPort"), nullptr);
    *p.FieldValue("SmtpsPort") = "4465";
    s.WritePacket(p);
    EXPECT_EQ(s.GetSmtpsPort(), 4465);
    // Only SmtpsPort changed, so the other security keys are still absent.
    EXPECT_EQ(Ini("Security", "RelayNetworks"), "<none>");
    EXPECT_EQ(Ini("Security", "CertificateFile"), "<none>");
}

TEST_F(SetupTest, WritePacketStoresEveryField) {
    Config& s = Make();
    // The version keys edited here must be put back to the product's values by WritePacket.
    SetIni("Version", "Version", "0.1");
    SetIni("Version", "Name", "Other");
    SetupPacket p;
    p.domainName = "example.org";
    p.domainIp = "192.0.2.9";
    p.gatewayName = "gw";
    p.badMessageDir = "b/";
    p.mailSpoolDir = "m/";
    p.rawDir = "r/";
    p.logDir = "l/";
    p.smtpInboundDir = "i/";
    p.inpost = "in";
    p.outpost = "out";
    p.spoolUndeliverable = 0;
    p.spoolAll = 1;
    p.autoDetectName = 0;
    p.autoDetectIp = 0;
    p.routeBack = 1;
    p.sendToPostmaster = 1;
    p.sendToBad = 0;
    s.WritePacket(p);
    struct Entry {
        const char* section;
        const char* key;
        const char* value;
    };
    const Entry entries[] = {
        {"Version", "Name", "Korvane"},
        {"Version", "Version", "2.0"},
        {"Version", "Release", "rK"},
        {"Version", "IdString", "Korvane Server v2.0 Beta-32"},
        {"Domain", "DomainName", "example.org"},
        {"Domain", "DomainIp", "192.0.2.9"},
        {"Domain", "GatewayName", "gw"},
        {"Directories", "BadMessages", "b/"},
        {"Directories", "MailSpool", "m/"},
        {"Directories", "RawFiles", "r/"},
        {"Directories", "LogFiles", "l/"},
        {"Directories", "SmtpInbound", "i/"},
        {"Domain", "Inpost", "in"},
        {"Domain", "Outpost", "out"},
        {"Domain", "SpoolUndeliverableMail", "No"},
        {"Domain", "SpoolAllMail", "Yes"},
        {"Domain", "AutoDetectName", "No"},
        {"Domain", "AutoDetectIp", "No"},
        {"Domain", "RouteBack", "Yes"},
        {"Domain", "SendToPostmaster", "Yes"},
        {"Domain", "SendToBad", "No"},
    };
    for (const Entry& e : entries) EXPECT_EQ(Ini(e.section, e.key), e.value) << e.key;
    // Reading the record back gives what was written.
    SetupPacket back;
    s.FillPacket(back);
    EXPECT_EQ(back.domainName, p.domainName);
    EXPECT_EQ(back.spoolAll, 1);
    EXPECT_EQ(back.sendToBad, 0);
}

TEST(SetupQueueAndNetworkTest, ListsAndNumbersOfTheOutboundSettings) {
    // Each case starts a probe with a capturing callback. A value that cannot be used turns into
    // its default and shows up as a displayed line.
    TestHome home;
    struct Case {
        const char* ini;
        std::vector<std::string> listen;
        std::vector<int> retry;
        int maxDays, noticeHours;
        bool onArrival, warned;
    };
    // The retry schedule used when the file gives none or a bad one.
    const std::vector<int> kDefaultRetry{5, 10, 20, 40, 80, 160, 240};
    const Case cases[] = {
        {"", {}, kDefaultRetry, 5, 4, false, false},
        {"[Network]\r\nListenAddress=127.0.0.1, ::1  mail.example\r\n[Queue]\r\n"
         "RetryMinutes=1 2;3\r\nMaxQueueDays=30\r\nDelayNoticeHours=0\r\nRouteOnArrival=Yes\r\n",
         {"127.0.0.1", "::1", "mail.example"},
         {1, 2, 3},
         30,
         0,
         true,
         false},
        {"[Queue]\r\nRetryMinutes=5,0\r\nMaxQueueDays=0\r\nDelayNoticeHours=x\r\n",
         {},
         kDefaultRetry,
         5,
         4,
         false,
         true},
    };
    for (const Case& c : cases) {
        home.Write("korvane.ini", c.ini);
        std::vector<std::string> said;
        Config s(
            home.At("korvane.ini"), [&said](const std::string& t) { said.push_back(t); },
            Config::Mode::kProbe);
        EXPECT_EQ(s.GetListenAddresses(), c.listen) << c.ini;
        EXPECT_EQ(s.GetRetryMinutes(), c.retry) << c.ini;
        EXPECT_EQ(s.GetMaxQueueDays(), c.maxDays) << c.ini;
        EXPECT_EQ(s.GetDelayNoticeHours(), c.noticeHours) << c.ini;
        EXPECT_EQ(s.RouteOnArrival(), c.onArrival) << c.ini;
        EXPECT_EQ(!said.empty(), c.warned) << c.ini;
    }
}

TEST(SetupQueueAndNetworkTest, AProbeOnlyReadsAndTellsEachSettingsSource) {
    TestHome home;
    home.Write("korvane.ini", "[Domain]\r\nDomainName=example.org\r\n[Dns]\r\nServers=x\r\n");
    Config s(home.At("korvane.ini"), nullptr, Config::Mode::kProbe);
    EXPECT_EQ(s.GetMailSpoolPath(), "mlspool/");
    EXPECT_FALSE(fs::exists(home.At("mlspool")));  // no directory made,
    EXPECT_EQ(home.Read("korvane.ini"),            // no key written
              "[Domain]\r\nDomainName=example.org\r\n[Dns]\r\nServers=x\r\n");
    std::map<std::string, Config::SettingValue> values;
    // The map is keyed by key name alone, and its size must equal the number of rows.
    for (const Config::SettingValue& v : s.Settings()) values[v.setting->key] = v;
    EXPECT_EQ(values.size(), AllSettings().size());
    EXPECT_EQ(values["DomainName"].value, "example.org");
    EXPECT_EQ(values["DomainName"].source, Config::Source::kFile);
    EXPECT_EQ(values["MaxQueueDays"].value, "5");
    EXPECT_EQ(values["MaxQueueDays"].source, Config::Source::kDefault);
    // A value the server cannot use: the default counts, and the file's text is kept to say so.
    EXPECT_EQ(values["Servers"].source, Config::Source::kUnusable);
    EXPECT_EQ(values["Servers"].inFile, "x");
}

TEST(SetupQueueAndNetworkTest, MinFreeSpaceAndBareLineEnds) {
    TestHome home;
    // kG is 1024 to the third power bytes. The rule holds a byte count and a percentage, either of
    // which may be 0.
    constexpr long long kG = 1024LL * 1024 * 1024;
    struct Case {
        const char* text;
        long long bytes;
        int percent;
        bool warned;
    };
    const Case cases[] = {
        {"", kG, 5, false},  // the default: the larger of 1 GB and 5%
        {"1G, 5%", kG, 5, false},
        {"500M", 500LL * 1024 * 1024, 0, false},
        {"2gb;10%", 2 * kG, 10, false},
        {"10%", 0, 10, false},
        {"1048576", 1048576, 0, false},
        {"0", 0, 0, false},
        {"64k 1T", 1024 * kG, 0, false},
        {"5 %", kG, 5, true},  // a lone "%" is no size: the default, said once
        {"-1G", kG, 5, true},
        {"1.5G", kG, 5, true},
        {"101%", kG, 5, true},
        {"1Q", kG, 5, true},
    };
    for (const Case& c : cases) {
        home.Write("korvane.ini", std::string("[Queue]\r\nMinFreeSpace=") + c.text + "\r\n");
        std::vector<std::string> said;
        Config s(
            home.At("korvane.ini"), [&said](const std::string& t) { said.push_back(t); },
            Config::Mode::kProbe);
        Config::FreeSpace rule = s.GetMinFreeSpace();
        EXPECT_EQ(rule.bytes, c.bytes) << c.text;
        EXPECT_EQ(rule.percent, c.percent) << c.text;
        EXPECT_EQ(!said.empty(), c.warned) << c.text;
    }
    // Only the two spellings of normalise, in any case, turn refusal off. Empty, "Refuse" and
    // "yes" all refuse.
    for (const auto& [text, refuse] :
         {std::pair{"", true}, std::pair{"Refuse", true}, std::pair{"normalize", false},
          std::pair{"Normalise", false}, std::pair{"yes", true}}) {
        home.Write("korvane.ini", std::string("[Security]\r\nBareLineEnds=") + text + "\r\n");
        Config s(home.At("korvane.ini"), nullptr, Config::Mode::kProbe);
        EXPECT_EQ(s.RefuseBareLineEnds(), refuse) << text;
    }
    EXPECT_NE(FindSetting("Queue", "MinFreeSpace"), nullptr);
    EXPECT_NE(FindSetting("Security", "BareLineEnds"), nullptr);
}

}  // namespace
}  // namespace korvane
