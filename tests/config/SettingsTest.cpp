/*
 * Checks the table of settings against itself and against Setup. Each row has help text, a default
 * that passes SettingProblem, and that default is the value Setup uses when the file lacks the
 * key. FindSetting finds each row from a lower-case section and an upper-case key. SettingProblem
 * returns the reason a typed value is unusable, or an empty string for a usable one. Rows marked
 * kWrittenBack must be in the file after a start.
 */
#include "config/Settings.h"

#include <gtest/gtest.h>

#include <string>

#include "TestHome.h"
#include "config/Setup.h"
#include "platform/ProfileFile.h"
#include "platform/TextCase.h"

namespace korvane {
namespace {

// Every row describes itself, and what it declares is what the server does with no file: its
// default passes its own check and is the value the reader uses.
TEST(SettingsTest, EveryRowIsReadAsItDeclares) {
    test::TestHome home;
    // A probe on a home without an ini file, so every value in use is a default.
    korvane::Setup setup(home.At("korvane.ini"), nullptr, korvane::Setup::Mode::kProbe);
    for (const Setting& k : AllSettings()) {
        EXPECT_STRNE(k.help, "") << k.Name();
        EXPECT_EQ(SettingProblem(k, k.def), "") << k.Name();
        EXPECT_EQ(setup.ValueInUse(k), k.def) << k.Name();
        // The lookup finds the row itself, by address, even with the section lowered and the key
        // raised.
        EXPECT_EQ(FindSetting(ToLowerAscii(k.section), ToUpperAscii(k.key)), &k) << k.Name();
    }
    // "Retry" is not a key of [Queue], and "Metrics" is not a settings section, while "network" in
    // lower case is one.
    EXPECT_EQ(FindSetting("Queue", "Retry"), nullptr);
    EXPECT_TRUE(IsSettingsSection("network"));
    EXPECT_FALSE(IsSettingsSection("Metrics"));
}

TEST(SettingsTest, ValuesTheServerCannotUseAreNamed) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        const char* problem;  // "" when the value is fine
    };
    // Values are trimmed before they are checked, as " 2525 " shows. An empty port means its
    // default, but SpoolAllMail must be Yes or No. Yes/No ignores case. Sizes take K, M or G with
    // an optional B. List values split on commas, semicolons and spaces and name the bad item in
    // quotes. SmtpsPort alone accepts 0.
    const Case cases[] = {
        {"Network", "SmtpPort", "25", ""},
        {"Network", "SmtpPort", " 2525 ", ""},
        {"Network", "SmtpPort", "", ""},  // the default
        {"Network", "SmtpPort", "25x", "not a port from 1 to 65535"},
        {"Network", "SmtpPort", "0", "not a port from 1 to 65535"},
        {"Network", "SmtpPort", "65536", "not a port from 1 to 65535"},
        {"Security", "SmtpsPort", "0", ""},
        {"Security", "SmtpsPort", "-1", "not a port from 1 to 65535, or 0 for none"},
        {"Domain", "TimerInterval", "61", "not a whole number from 1 to 60"},
        {"Security", "PlainLoginWithoutTls", "yes", ""},
        {"Security", "PlainLoginWithoutTls", "NO", ""},
        {"Security", "PlainLoginWithoutTls", "Maybe", "not Yes or No"},
        {"Domain", "SpoolAllMail", "", "not Yes or No"},
        {"Domain", "SpoolAllMail", "true", "not Yes or No"},
        {"Firewall", "AllowOrPrevent", "allow", ""},
        {"Firewall", "AllowOrPrevent", "Always", "not one of ALLOW, PREVENT"},
        {"Security", "OutboundTls", "No", ""},  // taken, though not shown
        {"Security", "OutboundTls", "sometimes", "not one of Off, Opportunistic, Required"},
        {"Security", "MaxMessageSize", "10M", ""},
        {"Security", "MaxMessageSize", "2kB", ""},
        {"Security", "MaxMessageSize", "5Q", "not a size in bytes, or a number with K, M or G"},
        {"Security", "MaxMessageSize", "-5", "not a size in bytes, or a number with K, M or G"},
        {"Security", "RelayNetworks", "", ""},  // nobody relays
        {"Security", "RelayNetworks", "10.0.0.0/8; 192.168.1.7 fd00::/8", ""},
        {"Security", "RelayNetworks", "10.0.0.0/8, ten/8", "\"ten/8\" is not a network"},
        {"Network", "ListenAddress", "127.0.0.1, ::1 mail.example.org", ""},
        {"Network", "ListenAddress", "127.0.0.1 mail..example.org",
         "\"mail..example.org\" is not an IP address or a host name"},
        {"Dns", "Servers", "127.0.0.1:5353, [::1]:53", ""},
        {"Dns", "Servers", "127.0.0.1:99999",
         "\"127.0.0.1:99999\" is not an IP address with an optional port"},
        {"Queue", "RetryMinutes", "1 2;3", ""},
        {"Queue", "RetryMinutes", "5,soon", "\"soon\" is not a number of minutes from 1 to 10080"},
        {"Domain", "DomainName", "", ""},
        {"Domain", "DomainName", "mail.example.org.", ""},
        {"Domain", "DomainName", "exa mple.org", "not a host name or an IP address"},
        {"Domain", "GatewayName", "[192.0.2.1]", ""},
        {"Domain", "DomainIp", "2001:db8::1", ""},
        {"Domain", "DomainIp", "192.0.2", "not an IP address"},
        {"Security", "RunAsUser", "korvane", ""},
        {"Security", "RunAsUser", "a user", "not a user name of this host"},
    };
    for (const Case& c : cases) {
        const Setting* k = FindSetting(c.section, c.key);
        ASSERT_NE(k, nullptr) << c.key;
        EXPECT_EQ(SettingProblem(*k, c.value), c.problem) << c.key << "=" << c.value;
    }
    const Setting* name = FindSetting("Domain", "DomainName");
    // 128 characters, one over the 127 allowed, is reported as cut rather than refused.
    EXPECT_EQ(SettingProblem(*name, std::string(128, 'a')),
              "longer than 127 characters: the rest is cut");
}

// The rows marked for it are written back at start when they can be used, and only then.
TEST(SettingsTest, MarkedRowsAreWrittenBackAtStart) {
    test::TestHome home;
    // SmtpPort holds a value the server cannot use, and PopPort a usable one padded with spaces.
    home.Write("korvane.ini", "[Network]\r\nSmtpPort=25x\r\nPopPort= 1110 \r\n");
    korvane::Setup setup("korvane.ini", nullptr);
    platform::ProfileFile file(home.At("korvane.ini"));
    for (const Setting& k : AllSettings()) {
        // SmtpPort is checked on its own below, since its unusable value stays as typed rather
        // than being written back.
        if (!k.Has(kWrittenBack) || std::string(k.key) == "SmtpPort") continue;
        EXPECT_TRUE(file.HasKey(k.section, k.key)) << k.Name();
    }
    EXPECT_EQ(file.GetString("Network", "SmtpPort", ""), "25x");  // as typed: its warning says
    // The usable PopPort is written back trimmed: " 1110 " becomes "1110".
    EXPECT_EQ(file.GetString("Network", "PopPort", ""), "1110");
    // The single start warning is the one for SmtpPort.
    EXPECT_EQ(setup.TakeStartWarnings().size(), 1u);
}

}  // namespace
}  // namespace korvane
