/*
 * Checks the table editors against files in the table directory. Snapshot tells whether a file
 * changed since it was read, and when saving over it must be refused. The alias, domain-map and
 * firewall editors load and save their tables and refuse bad entries with a message from text. The
 * gateway editor lists gateways and message formats, and SchedulerPacket writes the schedule file.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TablesHome.h"
#include "base/Strings.h"
#include "tables/AliasEditor.h"
#include "tables/DomainMapEditor.h"
#include "tables/FirewallEditor.h"
#include "tables/GatewayEditor.h"
#include "tables/GroupList.h"
#include "tables/Scheduler.h"
#include "tables/TableFile.h"
#include "tables/UserListObj.h"

namespace korvane::test {
namespace {

using Entries = std::vector<std::string>;

class TableEditingTest : public TablesHome {};

// What a file held: created (even empty), changed or removed is a change, the same bytes
// written again are not, and a pipe is never read (it would not end).
TEST_F(TableEditingTest, SnapshotTellsAChange) {
    using table_file::Snapshot;
    const std::string path = home.At("t.dat");
    // A snapshot of a path that does not exist. Creating even an empty file there afterwards
    // counts as a change and yields the kTableChangedMeanwhile refusal with the path.
    const Snapshot missing = Snapshot::Of(path);
    EXPECT_TRUE(missing.Unchanged(path));
    EXPECT_TRUE(missing.RefusalToSave(path).empty());
    home.Write("t.dat", "");
    EXPECT_FALSE(missing.Unchanged(path));
    EXPECT_EQ(missing.RefusalToSave(path),
              text::Format(text::kTableChangedMeanwhile, path.c_str()));

    // The explicit length of 9 keeps the embedded NUL and the byte after it, which a C string
    // would cut off. Rewriting identical bytes is no change, while one differing byte or removing
    // the file is.
    home.Write("t.dat", std::string("a = b\r\n\0x", 9));
    const Snapshot read = Snapshot::Of(path);
    home.Write("t.dat", std::string("a = b\r\n\0x", 9));
    EXPECT_TRUE(read.Unchanged(path));
    // A snapshot is checked against one path: asked about a path where no file exists, it reports
    // a change.
    EXPECT_FALSE(read.Unchanged(home.At("other.dat")));
    home.Write("t.dat", std::string("a = b\r\n\0y", 9));
    EXPECT_FALSE(read.Unchanged(path));
    std::remove(path.c_str());
    EXPECT_FALSE(read.Unchanged(path));

    // A FIFO now sits at the path, and the snapshot of the missing file still reports it
    // unchanged.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_TRUE(missing.Unchanged(path));

    // A regular file whose reading fails (this one even for root: reading its first page
    // fails) is never saved over: the editor could not show what it holds.
    const std::string unreadable = "/proc/self/mem";
    EXPECT_EQ(Snapshot::Of(unreadable).RefusalToSave(unreadable),
              text::Format(text::kTableUnreadable, unreadable.c_str()));
}

// The default tables start-up writes load as their entries and save back byte for byte.
TEST_F(TableEditingTest, DefaultTablesRoundTrip) {
    // Start-up's alias table holds three aliases to korvane, the domain table no mappings and the
    // firewall table one pattern matching any IPv4 address. Each Save must reproduce its file byte
    // for byte, comments included.
    ServerContext server = Server();
    const std::string alias = home.Read("alias.dat");
    const std::string domains = home.Read("domains.dat");
    const std::string firewall = home.Read("firewall.dat");
    ASSERT_FALSE(alias.empty());

    Entries aliases = AliasEditor::Load(server);
    EXPECT_EQ(aliases,
              Entries({"listserv = korvane", "listserver = korvane", "list-serv = korvane"}));
    ASSERT_TRUE(AliasEditor::Save(server, aliases));
    EXPECT_EQ(home.Read("alias.dat"), alias);

    Entries maps = DomainMapEditor::Load(server);
    EXPECT_TRUE(maps.empty());
    ASSERT_TRUE(DomainMapEditor::Save(server, maps));
    EXPECT_EQ(home.Read("domains.dat"), domains);

    Entries patterns = FirewallEditor::Load(server);
    EXPECT_EQ(patterns, Entries({"*.*.*.*"}));
    // Save takes allow by reference and may change it, as FirewallSave shows.
    bool allow = true;
    ASSERT_TRUE(FirewallEditor::Save(server, Config(), patterns, allow));
    EXPECT_EQ(home.Read("firewall.dat"), firewall);
}

// AddMapping returns nullptr on success or a refusal message from text, and leaves the entries
// untouched when it refuses. Both sides are trimmed, an empty from is reported before an empty to,
// and a from equal to the to in any case is refused.
TEST_F(TableEditingTest, DomainMappings) {
    struct Case {
        const char* from;
        const char* to;
        const char* refusal;
    };
    // 300 characters on each side is enough to exceed the entry length limit.
    const std::string longFrom(300, 'a'), longTo(300, 'b');
    const Case cases[] = {
        {"", "example.org", text::kDomainMapNeedFrom},
        {"  ", "example.org", text::kDomainMapNeedFrom},
        {"mail.example.org", "", text::kDomainMapNeedTo},
        {"Example.ORG", "example.org", text::kDomainMapSame},
        {"a=b.example", "example.org", text::kTableEntryHasEquals},
        {"a.example", "b=c", text::kTableEntryHasEquals},
        {longFrom.c_str(), longTo.c_str(), text::kTableEntryTooLong},
    };
    Entries entries{"old.example = example.org"};
    for (const Case& c : cases) {
        EXPECT_STREQ(DomainMapEditor::AddMapping(entries, c.from, c.to), c.refusal) << c.from;
    }
    EXPECT_EQ(entries.size(), 1u);

    // Both calls succeed but leave a single trimmed 'mail.example.org = example.org' entry, since
    // the text from the CR LF on is not kept. A different target for the same from is stored as a
    // second entry.
    EXPECT_EQ(DomainMapEditor::AddMapping(entries, " mail.example.org ", "example.org\r\nx"),
              nullptr);
    EXPECT_EQ(DomainMapEditor::AddMapping(entries, "mail.example.org", "example.org"), nullptr);
    EXPECT_EQ(DomainMapEditor::AddMapping(entries, "mail.example.org", "WORKGROUP"), nullptr);
    EXPECT_EQ(entries, Entries({"old.example = example.org", "mail.example.org = example.org",
                                "mail.example.org = WORKGROUP"}));

    ServerContext server = Server();
    ASSERT_TRUE(DomainMapEditor::Save(server, entries));
    const std::string saved = home.Read("domains.dat");
    const std::string tail =
        "example.org\r\n\r\nold.example = example.org\r\nmail.example.org = example.org\r\n"
        "mail.example.org = WORKGROUP\r\n";
    // The saved file starts with the Domain Translation Table header, and the entries follow in
    // order after a blank line.
    EXPECT_EQ(saved.substr(0, 28), "# Domain Translation Table\r\n");
    EXPECT_EQ(saved.substr(saved.size() - tail.size()), tail);
    EXPECT_EQ(DomainMapEditor::Load(server), entries);
    // The domain is matched without case, and the first mapping for mail.example.org wins over the
    // WORKGROUP one.
    EXPECT_EQ(DomainMapEditor::TranslateDomain(server, "joe@Mail.Example.Org"), "joe@example.org");
}

// TargetChoices lists accounts as 'mailbox (Full Name)' sorted by mailbox, then lists as 'Name
// (Local List)'. TargetOf recovers the bare target 'Staff'.
TEST_F(TableEditingTest, Aliases) {
    home.Write("userlist.dat",
               Record("postmaster", "Post Master", "users/pm/", "users/pm/f/", "pm", "x") + "\r\n" +
                   Record("ann", "Ann Smith", "users/ann/", "users/ann/f/", "ann", "y") + "\r\n");
    home.Write("staff.grp", "ann@example.org\r\n");
    UserListObj users{Server()};
    ASSERT_EQ(users.ImportUsers(), 2);
    TGroupList groups;
    groups.ReadGroups(home.Path());

    const Entries choices = AliasEditor::TargetChoices(users, groups);
    EXPECT_EQ(choices,
              Entries({"ann (Ann Smith)", "postmaster (Post Master)", "Staff (Local List)"}));
    EXPECT_EQ(AliasEditor::TargetOf(choices[2]), "Staff");

    struct Case {
        const char* alias;
        const char* target;
        const char* refusal;
    };
    const Case cases[] = {
        {" ", "ann", text::kAliasNeedFrom},   {"Postmaster", "ann", text::kAliasIsMailbox},
        {"SALES ", "ann", text::kAliasInUse}, {"a=b", "ann", text::kTableEntryHasEquals},
        {"help", "", text::kAliasNeedTarget},
    };
    // The stored 'sales  = ann' has two spaces, yet 'SALES ' is refused as in use, so names are
    // compared trimmed and without case.
    Entries entries{"sales  = ann"};
    for (const Case& c : cases) {
        EXPECT_STREQ(AliasEditor::AddAlias(entries, users, "example.org", c.alias, c.target),
                     c.refusal)
            << c.alias;
    }
    // Both the alias and its target are trimmed into 'help = Staff'.
    EXPECT_EQ(AliasEditor::AddAlias(entries, users, "example.org", " help ", "Staff"), nullptr);
    EXPECT_EQ(entries, Entries({"sales  = ann", "help = Staff"}));
}

// AddPattern trims its input and adds a repeated pattern only once. Saving with allow false stores
// that setting in Config, and AllowConnection then returns 0 for an address the pattern matches.
TEST_F(TableEditingTest, FirewallSave) {
    ServerContext server = Server();
    Entries entries;
    EXPECT_STREQ(FirewallEditor::AddPattern(entries, " \t"), text::kFirewallNeedAddress);
    EXPECT_EQ(FirewallEditor::AddPattern(entries, " 10.1.2.* "), nullptr);
    EXPECT_EQ(FirewallEditor::AddPattern(entries, "10.1.2.*"), nullptr);
    EXPECT_EQ(entries, Entries({"10.1.2.*"}));

    bool allow = false;
    ASSERT_TRUE(FirewallEditor::Save(server, Config(), entries, allow));
    EXPECT_FALSE(Config().AllowOrPrevent());
    const std::string header = home.Read("firewall.dat").substr(0, 20);
    EXPECT_EQ(header, "# Connection Firewal");
    EXPECT_EQ(FirewallEditor::Load(server), entries);
    EXPECT_EQ(FirewallEditor::AllowConnection(server, "10.1.2.7"), 0);

    // An emptied table lets everybody in rather than nobody.
    entries.clear();
    ASSERT_TRUE(FirewallEditor::Save(server, Config(), entries, allow));
    // Save turned allow back on and stored the single pattern *.*.*.*.
    EXPECT_TRUE(allow);
    EXPECT_TRUE(Config().AllowOrPrevent());
    EXPECT_EQ(FirewallEditor::Load(server), Entries({"*.*.*.*"}));
}

// ListGateways keeps, in file order, only the [Gateways] entries that have a value. FormatNames
// takes .mbf files of any case, upper-cases their names and sorts them. InstallFormat copies a
// format file into the directory and fails when the source is missing.
TEST_F(TableEditingTest, GatewayListAndFormats) {
    home.Write("gateways.dat",
               "[Gateways]\r\nb.example=b.example\r\nempty.example=\r\nA.Example=A.Example\r\n"
               "[b.example]\r\nMessages=/gw/b/\r\n");
    home.Write("short.MBF", "$BODY$");
    home.Write("Rfc822.mbf", "$HEADERS$\n\n$BODY$");
    home.Write("notes.txt", "");
    ServerContext server = Server();
    EXPECT_EQ(GatewayEditor::ListGateways(server), Entries({"b.example", "A.Example"}));
    EXPECT_EQ(GatewayEditor::FormatNames(home.Path()), Entries({"RFC822", "SHORT"}));

    home.Write("elsewhere/wide.mbf", "$BODY$\n");
    ASSERT_TRUE(GatewayEditor::InstallFormat(home.Path(), home.At("elsewhere/wide.mbf")));
    EXPECT_EQ(home.Read("wide.mbf"), "$BODY$\n");
    EXPECT_EQ(GatewayEditor::FormatNames(home.Path()), Entries({"RFC822", "SHORT", "WIDE"}));
    EXPECT_FALSE(GatewayEditor::InstallFormat(home.Path(), home.At("missing.mbf")));

    // Saving with both directories empty takes the domain off the gateway list.
    ASSERT_TRUE(GatewayEditor::Save(server, "b.example", GatewayEditor::Gateway{}));
    GatewayEditor::Gateway gw;
    // After that save, GetGatewayPath no longer finds b.example.
    EXPECT_FALSE(GatewayEditor::GetGatewayPath(server, "b.example", gw));
    EXPECT_EQ(GatewayEditor::ListGateways(server), Entries({"A.Example"}));
}

// Write lays out Host, UseDefault, RemoveMail and then each day from Sunday to Saturday, with a
// blank line between sections. It leaves no SCHEDULE.DAT.new behind and clears the group and other
// permission bits.
TEST_F(TableEditingTest, ScheduleWrittenWhole) {
    const std::string path = home.At("SCHEDULE.DAT");
    SchedulerPacket packet(path);
    packet.hostName = "pop.example.net";
    packet.userName = "joe";
    packet.password = "secret";
    packet.removeMail = false;
    packet.days[1].enabled = true;
    packet.days[1].hour = true;
    ASSERT_TRUE(packet.Write(path));
    std::string expected =
        "[Host]\r\nHostName=pop.example.net\r\nUserName=joe\r\nPassword=secret\r\n"
        "\r\n[UseDefault]\r\nUseDefault=1\r\n\r\n[RemoveMail]\r\nRemoveMail=0\r\n";
    const char* days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                          "Thursday", "Friday", "Saturday"};
    for (const char* day : days) {
        // Only Monday was enabled with Hour set. Every day keeps the packet's default
        // QuarterHour=1.
        bool monday = std::string(day) == "Monday";
        expected += std::string("\r\n[") + day + "]\r\n" + day + "=" + (monday ? "1" : "0") +
                    "\r\nQuarterHour=1\r\nHalfHour=0\r\nHour=" + (monday ? "1" : "0") +
                    "\r\nQuarter=0\r\nTwice=0\r\n";
    }
    EXPECT_EQ(home.Read("SCHEDULE.DAT"), expected);
    EXPECT_FALSE(home.Exists("SCHEDULE.DAT.new"));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);  // it holds the password

    // Rewriting keeps other lines and changes values in place.
    home.Write("SCHEDULE.DAT", "; note\r\n" + expected);
    packet.password = "changed";
    // Only the Password value changes, and the '; note' line before the first section is kept.
    ASSERT_TRUE(packet.Write(path));
    std::string changed = expected;
    changed.replace(changed.find("secret"), 6, "changed");
    EXPECT_EQ(home.Read("SCHEDULE.DAT"), "; note\r\n" + changed);
}

}  // namespace
}  // namespace korvane::test
