/*
 * Runs ConfigCheck over a throwaway home holding a hand-written korvane.ini, then inspects the
 * report text and its error and warning counts. One table pins the exact message for each kind of
 * bad value, unknown key or section and repeated section, and requires that each is said once. The
 * other tests check that every value is listed with where it came from and that auto-detection is
 * asked once and shown beside the domain values. The last one checks that IsOpenRelay flags only
 * wide public networks.
 */
#include "engine/ConfigCheck.h"

#include <gtest/gtest.h>

#include <string>

#include "TestHome.h"

namespace korvane {
namespace {

// Restarts the search one character after each hit, so overlapping occurrences are all counted;
// text without part gives 0.
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Each kind of mistake in a home: what check-config says of it, and that it says it once (the
// server's own warning for a value that is an error here is not repeated).
TEST(ConfigCheckTest, EachKindOfMistakeIsNamedOnce) {
    // ini is the whole file with CRLF line ends; errors is the expected error count, or -1 where
    // it is not checked.
    struct Case {
        const char* ini;
        const char* said;  // the line check-config gives
        int errors;
    };
    // Bad ports, yes/no values, sizes, networks and addresses each name the section, key and raw
    // value, and where there is one, the value the server uses instead. A misspelt key or section
    // and a repeated section are warnings and add no error.
    const Case cases[] = {
        {"[Network]\r\nSmtpPort=25x\r\n",
         "error: [Network] SmtpPort=25x: not a port from 1 to 65535 (the server uses 25)\n", 1},
        {"[Security]\r\nSubmissionPort=70000\r\n",
         "error: [Security] SubmissionPort=70000: not a port from 1 to 65535, or 0 for none", 1},
        {"[Security]\r\nPlainLoginWithoutTls=Maybe\r\n",
         "error: [Security] PlainLoginWithoutTls=Maybe: not Yes or No (the server uses Yes)", 1},
        {"[Security]\r\nMaxMessageSize=10Q\r\n",
         "error: [Security] MaxMessageSize=10Q: not a size in bytes, or a number with K, M or G",
         1},
        {"[Queue]\r\nMinFreeSpace=lots\r\n", "error: [Queue] MinFreeSpace=lots: not sizes", 1},
        {"[Security]\r\nRelayNetworks=10.0.0.0/8, ten/8\r\n",
         "error: [Security] RelayNetworks=10.0.0.0/8, ten/8: \"ten/8\" is not a network", 1},
        {"[Network]\r\nListenAddress=127.0.0.1 bad..name\r\n",
         "error: [Network] ListenAddress=127.0.0.1 bad..name: \"bad..name\" is not an IP address "
         "or a host name",
         -1},  // the name that cannot be resolved is an error of its own
        {"[Domain]\r\nGatewayName=gw.example.org\r\nDomainIp=192.0.2\r\n",
         "error: [Domain] DomainIp=192.0.2: not an IP address", 1},
        {"[Domain]\r\nGatewayName=gw.example.org\r\n[Network]\r\nPopPort=1110\r\n"
         "[domain]\r\nDomainName=example.org\r\n",
         "warning: [domain] appears again: only the first section of that name is read", 0},
        {"[Queue]\r\nRetryMinutes=5,soon\r\n",
         "error: [Queue] RetryMinutes=5,soon: \"soon\" is not a number of minutes from 1 to 10080 "
         "(the server uses 5,10,20,40,80,160,240)",
         1},
        {"[Security]\r\nRelayNetworks=0.0.0.0/0\r\n",
         "error: [Security] RelayNetworks 0.0.0.0/0 lets a wide part of the Internet relay", 1},
        {"[Queue]\r\nMaxQueu=3\r\n", "warning: [Queue] MaxQueu is not a setting of this server", 0},
        {"[Netwrok]\r\nSmtpPort=2525\r\n",
         "warning: [Netwrok] is not a section of this server: its keys are not read", 0},
    };
    for (const Case& c : cases) {
        test::TestHome home;
        // One [Domain] section: only the first of a section is read.
        const std::string ini = c.ini;
        // A [Domain] section with a gateway name is appended only when the case has none, since a
        // second [Domain] is itself a finding (the repeated-section case).
        home.Write("korvane.ini", ini.find("[Domain]") == std::string::npos
                                      ? ini + "[Domain]\r\nGatewayName=gw.example.org\r\n"
                                      : ini);
        const ConfigCheckResult r = ConfigCheck(home.Path()).Run(nullptr);
        // Exactly one: the message must appear and must not be repeated by a second complaint
        // about the same value.
        EXPECT_EQ(Count(r.text, c.said), 1) << c.ini << r.text;
        if (c.errors >= 0) {
            EXPECT_EQ(r.errors, c.errors) << c.ini << r.text;
        }
        EXPECT_EQ(Count(r.text, "[SETUP]"), 0) << c.ini << r.text;
    }
}

// Every value with the source the server takes it from, and a clean home without a word.
TEST(ConfigCheckTest, ValuesShowTheirSourceAndAGoodHomePasses) {
    test::TestHome home;
    // Writing a .keep file creates each of these directories in the home before the check runs.
    for (const char* dir : {"rawfiles", "logs", "mlspool", "badmsgs", "smtpin"})
        home.Write(std::string(dir) + "/.keep", "");
    home.Write("korvane.ini",
               "[Domain]\r\nDomainName=example.org\r\nGatewayName=gw.example.org\r\n"
               "[Network]\r\nSmtpPort=25x\r\n[Security]\r\nRelayNetworks=127.0.0.0/8, ::1/128, "
               "10.0.0.0/8, 192.168.0.0/16, fd00::/8\r\n");
    // Each value is listed as "[Section] Key = value  (source)". The source is the file or the
    // default, or, for a file value that cannot be used, the value used together with the refused
    // text.
    ConfigCheckResult r = ConfigCheck(home.Path()).Run(nullptr);
    EXPECT_NE(r.text.find("[Domain] DomainName = example.org  (file)\n"), std::string::npos);
    EXPECT_NE(r.text.find("[Queue] MaxQueueDays = 5  (default)\n"), std::string::npos);
    EXPECT_NE(r.text.find("[Network] SmtpPort = 25  (the file's \"25x\" cannot be used)"),
              std::string::npos);
    EXPECT_EQ(r.errors, 1) << r.text;  // the port; private relay networks are no open relay

    home.Write("korvane.ini",
               "[Domain]\r\nDomainName=example.org\r\nGatewayName=gw.example.org\r\n"
               "[Network]\r\nSmtpPort=2525\r\n");
    // The same home with a valid port and no relay list must give no errors and no warnings.
    r = ConfigCheck(home.Path()).Run(nullptr);
    EXPECT_EQ(r.errors, 0) << r.text;
    EXPECT_EQ(r.warnings, 0) << r.text;
}

// What detection would choose stands beside the value in use: a name in the file wins, an
// empty address takes the detected one.
TEST(ConfigCheckTest, DetectionIsShownBesideTheDomainValues) {
    test::TestHome home;
    home.Write("korvane.ini",
               "[Domain]\r\nDomainName=example.org\r\nDomainIp=\r\nGatewayName=gw.example.org\r\n");
    int asked = 0;
    // Counts calls, so the test can require detection to run once per report even though two
    // values show its result.
    auto detect = [&asked] {
        ++asked;
        return ConfigCheck::Detected{"host.lan", "192.0.2.7"};
    };
    ConfigCheckResult r = ConfigCheck(home.Path()).Run(nullptr, {}, false, detect);
    EXPECT_EQ(asked, 1);
    // DomainName comes from the file, and detection is only an aside. The empty DomainIp takes the
    // detected address and is labelled as detected.
    EXPECT_NE(r.text.find("[Domain] DomainName = example.org  (file; auto-detection would choose "
                          "host.lan)\n"),
              std::string::npos)
        << r.text;
    EXPECT_NE(r.text.find("[Domain] DomainIp = 192.0.2.7  (detected; auto-detection would choose "
                          "192.0.2.7)\n"),
              std::string::npos)
        << r.text;

    // When detection returns nothing, the empty DomainIp stays empty, is attributed to the file,
    // and the aside says nothing was found.
    r = ConfigCheck(home.Path()).Run(nullptr, {}, false, [] { return ConfigCheck::Detected{}; });
    EXPECT_NE(r.text.find("[Domain] DomainIp =   (file; auto-detection finds nothing)\n"),
              std::string::npos)
        << r.text;
}

TEST(ConfigCheckTest, OnlyWidePublicNetworksAreAnOpenRelay) {
    // Public IPv4 ranges up to /15 count as open relay, as do 2000::/3 and the IPv4-mapped space,
    // while a public /16 or /24 does not. Private, loopback, link-local, shared and example ranges
    // do not count, nor does a bare address or text that is no network.
    const std::pair<const char*, bool> cases[] = {
        {"0.0.0.0/0", true},      {"::/0", true},           {"0.0.0.0/1", true},
        {"128.0.0.0/1", true},    {"8.0.0.0/8", true},      {"203.0.0.0/15", true},
        {"2000::/3", true},       {"::ffff:0:0/96", true},  {"203.0.113.0/24", false},
        {"198.51.0.0/16", false}, {"2001:db8::/32", false}, {"127.0.0.0/8", false},
        {"10.0.0.0/8", false},    {"172.16.0.0/12", false}, {"192.168.0.0/16", false},
        {"100.64.0.0/10", false}, {"fd00::/8", false},      {"fe80::/10", false},
        {"::1/128", false},       {"192.0.2.7", false},     {"ten/8", false},
    };
    for (const auto& [network, open] : cases)
        EXPECT_EQ(ConfigCheck::IsOpenRelay(network), open) << network;
}

}  // namespace
}  // namespace korvane
