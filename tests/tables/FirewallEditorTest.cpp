#include "tables/FirewallEditor.h"

#include <gtest/gtest.h>

#include <string>

#include "TablesHome.h"
#include "platform/ProfileFile.h"

namespace korvane::test {
namespace {

class FirewallEditorTest : public TablesHome {
  protected:
    // The mode as it stands in the configuration, whatever the editor would write.
    void SetMode(const char* mode) {
        platform::ProfileFile(home.At("korvane.ini"))
            .WriteString("Firewall", "AllowOrPrevent", mode);
    }
    int Allow(const std::string& entries, const char* mode, const char* ip) {
        home.Write("firewall.dat", entries);
        SetMode(mode);
        return FirewallEditor::AllowConnection(Server(), ip);
    }
};

TEST_F(FirewallEditorTest, ModeAndFirstMatchDecide) {
    const char* header = "# Firewall\r\n\r\n";
    struct Case {
        std::string entries;
        const char* mode;
        const char* ip;
        int allowed;
    } cases[] = {
        {"10.1.2.*\r\n", "ALLOW", "10.1.2.77", 1},
        {"10.1.2.*\r\n", "ALLOW", "10.1.3.1", 0},
        {"10.1.2.3\r\n", "PREVENT", "10.1.2.3", 0},
        {"10.1.2.3\r\n", "PREVENT", "10.1.2.4", 1},
        {"*.*.*.*\r\n", "PREVENT", "192.0.2.1", 0},
        {"*.*.*.*\r\n", "ALLOW", "192.0.2.1", 1},
        {"10.01.2.3\r\n", "ALLOW", "10.1.2.3", 0},  // parts compare as text
        {"10.1.2.3\r\n", "allow", "10.1.2.3", 1},
        {"10.1.2.3\r\n", "Anything", "10.1.2.3", 1},  // a word beginning with A
        {"10.1.2.3\r\n", "deny", "10.1.2.3", 0},
        {"*.1.*.3\r\n", "ALLOW", "10.1.2.3", 1},
        {"10.1.2\r\n10.1.2.3.4\r\n*.*.*\r\n", "PREVENT", "10.1.2.3", 1},  // not four parts
        {"#10.1.2.3\r\n", "PREVENT", "10.1.2.3", 1},
        {"10.1.2.3 \r\n", "PREVENT", "10.1.2.3", 1},  // the line holds the pattern only
        // Networks in CIDR form and IPv6 addresses, for peers of either family.
        {"2001:db8::/32\r\n", "PREVENT", "2001:db8:1::5", 0},
        {"2001:db8::/32\r\n", "PREVENT", "2001:db9::5", 1},
        {"::1\r\n", "ALLOW", "::1", 1},
        {"::1\r\n", "ALLOW", "127.0.0.1", 0},
        {"10.0.0.0/8\r\n", "PREVENT", "10.200.3.4", 0},
        {"10.0.0.0/8\r\n", "PREVENT", "11.0.0.1", 1},
        {"10.0.0.0/99\r\n", "PREVENT", "10.0.0.1", 1},  // no network: matches nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Allow(header + c.entries, c.mode, c.ip), c.allowed)
            << c.entries << " " << c.mode << " " << c.ip;
    }
}

TEST_F(FirewallEditorTest, MissingFileAllowsAndLongLinesStayWhole) {
    SetMode("ALLOW");
    setup->SetFirewallFileName("nowhere.dat");
    EXPECT_EQ(FirewallEditor::AllowConnection(Server(), "10.1.2.3"), 1);
    // A line longer than 499 characters is cut, never read as a second entry.
    home.Write("firewall.dat", std::string(499, 'x') + "10.1.2.3\r\n");
    EXPECT_EQ(FirewallEditor::AllowConnection(home.At("firewall.dat"), false, "10.1.2.3"), 1);
    EXPECT_EQ(FirewallEditor::AllowConnection(home.At("firewall.dat"), true, "10.1.2.3"), 0);
}

}  // namespace
}  // namespace korvane::test
