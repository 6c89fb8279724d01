// The routing pass: steps on the loop, durable deliveries, and mail that cannot be routed kept
// with a line instead of being deleted.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RouterHome.h"
#include "TestHome.h"
#include "config/Setup.h"
#include "engine/Router.h"
#include "queue/AttemptMarker.h"

namespace korvane {
namespace {

using test::PumpUntil;
using test::Record;

namespace fs = std::filesystem;

std::string Message(const std::string& to, const std::string& from = "mary@example.net") {
    return "From: " + from + "\r\nTo: " + to + "\r\nSubject: hi\r\n\r\nbody\r\n";
}

// SetUp only writes the home with one account record, ann at users/ann/; each test calls Start
// itself, after writing any table it needs in place at start, such as userlist.dat, gateways.dat,
// alias.dat or the .grp files.
class RoutingTest : public test::RouterHomeTest {
  protected:
    void SetUp() override { WriteHome(Record("ann", "Ann Example", "users/ann/")); }
    // RouteMail finishes on the event loop rather than inside the call, so Route pumps events
    // until the callback sets done, and only then may a test look at the files; if PumpUntil gives
    // up first, the ASSERT fails the test.
    void Route(const std::string& dir) {
        bool done = false;
        router->RouteMail(home.At(dir), [&] { done = true; });
        ASSERT_TRUE(PumpUntil([&] { return done; }));
    }
    // A substring search over all console text recorded so far, so tests match fragments of a
    // line; tests clear console.events before a later pass so that lines from the earlier pass
    // cannot match.
    bool Shown(const std::string& line) const {
        return console.events.find(line) != std::string::npos;
    }
};

// Four header layouts that must each still parse: no space after the colon, a tab after it, a
// parenthesised comment after the address, and an earlier header followed by a line of only spaces
// before From and To. All four reach ann, and none goes to badmsgs.
TEST_F(RoutingTest, PlainFormsOfAddressesAreDelivered) {
    Start();
    const std::vector<std::string> forms = {
        "From:mary@example.net\r\nTo:ann@example.org\r\n\r\nno spaces\r\n",
        "From:\tmary@example.net\r\nTo:\tann@example.org\r\n\r\ntabs\r\n",
        "From: mary@example.net\r\nTo: ann@example.org (Ann)\r\n\r\ncomment\r\n",
        "Subject: s\r\n   \r\nFrom: mary@example.net\r\nTo: ann@example.org\r\n\r\nspaces line\r\n",
    };
    // Each name is "KV000" plus the index, giving KV0000.MSG to KV0003.MSG; the pattern keeps four
    // digits only while there are fewer than ten forms.
    for (std::size_t i = 0; i < forms.size(); ++i)
        home.Write("mlspool/KV000" + std::to_string(i) + ".MSG", forms[i]);
    Route("mlspool/");
    EXPECT_TRUE(home.Files("mlspool").empty());
    EXPECT_EQ(Messages("users/ann").size(), forms.size());
    EXPECT_TRUE(home.Files("badmsgs").empty());
}

// A message with no From and an empty file both count as unreadable mail: the pass moves them to
// badmsgs under their own names, with their bytes unchanged, rather than deleting them.
TEST_F(RoutingTest, UnparseableMailGoesToTheBadDirectoryAndStaysThere) {
    Start();
    home.Write("mlspool/KV0000.MSG", "To: ann@example.org\r\n\r\nno sender\r\n");
    home.Write("mlspool/KV0001.MSG", "");
    Route("mlspool/");
    EXPECT_TRUE(home.Files("mlspool").empty());
    EXPECT_EQ(Messages("badmsgs"), (std::vector<std::string>{"KV0000.MSG", "KV0001.MSG"}));
    EXPECT_EQ(home.Read("badmsgs/KV0000.MSG"), "To: ann@example.org\r\n\r\nno sender\r\n");
    EXPECT_TRUE(Shown("[ROUTER] Message <" + home.At("mlspool/KV0000.MSG") +
                      "> has no sender or recipient that can be read; it is moved to <"));

    // Drops the first pass's text so that the checks below only match lines from the requeued
    // pass.
    console.events.clear();
    Route("badmsgs/");  // requeued: still unreadable, still kept
    EXPECT_EQ(Messages("badmsgs"), (std::vector<std::string>{"KV0000.MSG", "KV0001.MSG"}));
    EXPECT_TRUE(
        Shown("> has no sender or recipient that can be read; it stays in the bad "
              "message directory"));
}

// The spool entry is a symlink whose read fails, so the router reports the system's error text and
// leaves the entry where it is; unlike unparseable mail, it is not copied to badmsgs.
TEST_F(RoutingTest, FileThatCannotBeReadStaysWithItsReason) {
    Start();
    // Reading /proc/self/mem at offset 0 fails with an I/O error, also for root.
    fs::create_directories(home.At("mlspool"));
    fs::create_symlink("/proc/self/mem", home.At("mlspool/KV0000.MSG"));
    Route("mlspool/");
    EXPECT_TRUE(fs::is_symlink(home.At("mlspool/KV0000.MSG")));
    EXPECT_TRUE(Shown("[ROUTER] Message <" + home.At("mlspool/KV0000.MSG") +
                      "> could not be read (Input/output error); it stays where it is"));
    EXPECT_TRUE(home.Files("badmsgs").empty());
}

// Two broken mailboxes: ann's path is a regular file, which the router does not replace, so her
// message stays in the spool and a line is shown; bob's directory is gone and is made again.
TEST_F(RoutingTest, MailDirectoryThatCannotBeUsedKeepsTheMessage) {
    // Written before Start so that both accounts are read; it replaces the single-account file
    // from SetUp.
    home.Write("userlist.dat", Record("ann", "Ann Example", "users/ann/") +
                                   Record("bob", "Bob Example", "users/bob/"));
    Start();
    fs::remove_all(home.At("users/ann"));
    home.Write("users/ann", "a file where the mailbox should be");
    fs::remove_all(home.At("users/bob"));  // missing: made again
    home.Write("mlspool/KV0000.MSG", Message("ann@example.org"));
    home.Write("mlspool/KV0001.MSG", Message("bob@example.org"));
    Route("mlspool/");
    EXPECT_EQ(home.Files("mlspool"), std::vector<std::string>{"KV0000.MSG"});
    EXPECT_TRUE(
        Shown("[ROUTER] Mail directory <users/ann/> of <Ann Example> cannot be used: it "
              "is not a directory; message <" +
              home.At("mlspool/KV0000.MSG") + "> stays in the spool"));
    // The mailbox names its own files: bob's message was KV0001.MSG in the spool but is the first
    // file in his new directory, KV0000.MSG.
    EXPECT_EQ(Messages("users/bob"), std::vector<std::string>{"KV0000.MSG"});
}

// With SetRouteBack(1), moving undeliverable mail to badmsgs also writes a notice into rawfiles.
// The first pass cannot copy because badmsgs is a file, so the message stays and no notice is
// written. Once the directory exists, the retry moves the message and writes exactly one notice.
TEST_F(RoutingTest, RetryAfterAFailedBadCopySendsTheNoticeOnce) {
    Start();
    router->GetSetup()->SetRouteBack(1);
    fs::remove_all(home.At("badmsgs"));
    home.Write("badmsgs", "a file where the bad message directory should be");
    home.Write("mlspool/KV0000.MSG", Message("zed@example.org"));
    Route("mlspool/");
    EXPECT_EQ(home.Files("mlspool"), std::vector<std::string>{"KV0000.MSG"});
    EXPECT_TRUE(home.Files("rawfiles").empty());  // no notice while the message stays
    EXPECT_TRUE(Shown("could not be copied to the bad message directory"));

    fs::remove(home.At("badmsgs"));
    fs::create_directories(home.At("badmsgs"));
    Route("mlspool/");
    EXPECT_TRUE(home.Files("mlspool").empty());
    EXPECT_EQ(Messages("badmsgs"), std::vector<std::string>{"KV0000.MSG"});
    EXPECT_EQ(home.Files("rawfiles").size(), 1u);
}

// With 300 messages, one pass takes several loop steps. A second RouteMail on the same directory
// while the pass runs joins it: both callbacks run at its end (ended is 2), and each message is
// parsed once, which the count of "Parsing Message" lines in the log checks.
TEST_F(RoutingTest, PassRunsInStepsAndJoinsARunningPass) {
    Start();
    const int n = 300;
    for (int i = 0; i < n; ++i) {
        char name[32];
        // %04d pads to four digits, giving KV0000.MSG to KV0299.MSG.
        std::snprintf(name, sizeof name, "mlspool/KV%04d.MSG", i);
        home.Write(name, Message("ann@example.org"));
    }
    int ended = 0;
    router->RouteMail(home.At("mlspool/"), [&] { ++ended; });
    router->RouteMail(home.At("mlspool/"), [&] { ++ended; });  // joins, no second pass
    EXPECT_TRUE(router->Busy());
    bool idle = false;
    router->WhenIdle([&] { idle = true; });
    QCoreApplication::processEvents();  // one step: the loop gets control back before the end
    // After a single processEvents call some mail is still undelivered, which shows the pass gave
    // control back between steps.
    EXPECT_LT(Messages("users/ann").size(), static_cast<std::size_t>(n));
    ASSERT_TRUE(PumpUntil([&] { return idle; }));
    EXPECT_EQ(ended, 2);
    EXPECT_FALSE(router->Busy());
    EXPECT_EQ(Messages("users/ann").size(), static_cast<std::size_t>(n));
    // Every file is counted as well as the messages, which checks that no other entries, such as
    // hidden .tmp files, are left in the mailbox.
    EXPECT_EQ(home.Files("users/ann").size(), static_cast<std::size_t>(n));  // nothing hidden
    EXPECT_TRUE(home.Files("mlspool").empty());
    // The events are flushed so the log file holds this pass's lines before it is read.
    router->FlushEvents();
    const std::string log = home.Read("logs/korvane.log");
    std::size_t parsed = 0;
    // Each search starts one character past the last hit, so every occurrence is counted; the
    // total must equal n.
    for (std::size_t at = log.find("Parsing Message"); at != std::string::npos;
         at = log.find("Parsing Message", at + 1))
        ++parsed;
    EXPECT_EQ(parsed, static_cast<std::size_t>(n));
}

// Recipients and senders that cannot be used send their message to badmsgs, with the address shown
// as far as it can be: text after a NUL is cut, a control character becomes "?", and "joe@" has no
// domain. A bare name with no "@" names a local account and is delivered.
TEST_F(RoutingTest, AddressesThatCannotTakeMailAreSetAsideAndBareNamesAreLocal) {
    using namespace std::string_literals;
    Start();
    // The s suffix makes std::string literals that keep the bytes after the NUL; without it the
    // string would end at the NUL, and the case would test a plain "ann".
    struct Case {
        std::string to, from, shown;
    } cases[] = {
        {"ann\0@example.test"s, "mary@example.net",
         "names <ann>, which cannot be used (the recipient: cut short by a NUL or holding "
         "control characters)"},
        {"bob\x01@example.net", "mary@example.net",
         "names <bob?@example.net>, which cannot be used (the recipient: cut short by a NUL or "
         "holding control characters)"},
        {"joe@", "mary@example.net",
         "names <joe@>, which cannot be used (the recipient: no usable domain)"},
        {"ann@example.org", "boss\0@example.org"s,
         "names <boss>, which cannot be used (the sender: cut short by a NUL or holding control "
         "characters)"},
    };
    // The cases become KV0000.MSG to KV0003.MSG; the bare-name message uses KV0009.MSG so that it
    // cannot clash with them.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        home.Write("mlspool/KV000" + std::to_string(i) + ".MSG",
                   Message(cases[i].to, cases[i].from));
    home.Write("mlspool/KV0009.MSG", Message("Ann"));  // a bare name: the local account
    Route("mlspool/");
    EXPECT_TRUE(home.Files("mlspool").empty());
    EXPECT_EQ(Messages("users/ann").size(), 1u);
    EXPECT_EQ(Messages("badmsgs").size(), std::size(cases));
    // Streaming c.shown names the case whose line is missing.
    for (const Case& c : cases) EXPECT_TRUE(Shown(c.shown + "; it is moved to <")) << c.shown;

    console.events.clear();
    Route("badmsgs/");  // requeued: still unusable, still kept, never sent
    EXPECT_EQ(Messages("badmsgs").size(), std::size(cases));
    for (const Case& c : cases)
        EXPECT_TRUE(Shown(c.shown + "; it stays in the bad message directory")) << c.shown;
}

TEST_F(RoutingTest, AMessageWhoseSendingNeverFinishedGoesBackToItsSender) {
    Start();
    // Two attempts cut off by a stop of the server: the message may still go.
    const std::string tried = home.At("mlspool/KV0000.MSG");
    home.Write("mlspool/KV0000.MSG", Message("bob@remote.example"));
    AttemptMarker(tried).Begin();
    AttemptMarker(tried).Begin();
    Route("mlspool/");
    EXPECT_FALSE(Shown("attempts to send it never finished"));

    // Three that never finished: it is returned instead of stopping the server again, and its
    // sender is told why; the server's own mail is dropped instead.
    const std::string path = home.At("mlspool/KV0001.MSG");
    const std::string own = home.At("mlspool/KV0002.MSG");
    home.Write("mlspool/KV0001.MSG", Message("carl@remote.example"));
    home.Write("mlspool/KV0002.MSG", Message("dora@remote.example", "Korvane@example.org"));
    for (int i = 0; i < 3; ++i) {
        AttemptMarker(path).Begin();
        AttemptMarker(own).Begin();
    }
    Route("mlspool/");
    // The returned message and its .TRY file are both removed, and neither message goes to
    // badmsgs.
    EXPECT_FALSE(home.Exists("mlspool/KV0001.MSG"));
    EXPECT_FALSE(home.Exists("mlspool/KV0001.TRY"));
    EXPECT_FALSE(home.Exists("mlspool/KV0002.MSG"));
    EXPECT_TRUE(Messages("badmsgs").empty());
    EXPECT_TRUE(Shown("[ROUTER] Message <" + path +
                      ">: 3 attempts to send it never finished (the server stopped during "
                      "each); it is returned to its sender as <"));
    EXPECT_TRUE(Shown("[ROUTER] Message <" + own + ">: 3 attempts"));
    const std::vector<std::string> raw = home.Files("rawfiles");
    // There is only one notice, the one for KV0001.MSG; the server's own message gets none.
    ASSERT_EQ(raw.size(), 1u);
    const std::string returned = home.Read("rawfiles/" + raw[0]);
    // The notice goes to the original sender, states the attempt count and the recipient, and
    // carries the message itself.
    EXPECT_NE(returned.find("mary@example.net"), std::string::npos);
    EXPECT_NE(returned.find("3 attempts to send this message to <carl@remote.example> never "
                            "finished"),
              std::string::npos);
    EXPECT_NE(returned.find("To: carl@remote.example"), std::string::npos);  // the message
}

// A gateway in gateways.dat with no message directory is a setting problem. Its line is shown only
// once across two passes, and its mail waits in the spool until it is older than 5 days.
TEST_F(RoutingTest, AGatewayWithoutDirectoryIsSaidOnceAndItsMailReturnedInTime) {
    home.Write("gateways.dat", "[Gateways]\r\nbranch.example.com=branch.example.com\r\n");
    Start();
    home.Write("mlspool/KV0000.MSG", Message("joe@branch.example.com"));
    Route("mlspool/");
    Route("mlspool/");
    const std::string line =
        "[ROUTER] Setting problem: gateway <branch.example.com> has no message directory "
        "(gateways.dat); its mail waits in the spool and goes back to its senders after 5 days";
    std::size_t first = console.events.find(line);
    ASSERT_NE(first, std::string::npos) << console.events;
    EXPECT_EQ(console.events.find(line, first + 1), std::string::npos);  // said once
    EXPECT_EQ(home.Files("mlspool"), std::vector<std::string>{"KV0000.MSG"});

    // Once it has waited as long as other undeliverable mail, it goes back to its sender.
    fs::last_write_time(home.At("mlspool/KV0000.MSG"),
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * 6));
    // The file's time was moved 6 days back, past the 5 days, so this pass returns it.
    Route("mlspool/");
    EXPECT_TRUE(home.Files("mlspool").empty());
    std::vector<std::string> raw = home.Files("rawfiles");
    ASSERT_EQ(raw.size(), 1u);
    const std::string returned = home.Read("rawfiles/" + raw[0]);
    // rfind from position 0 can only match at the start, so this checks that the notice begins
    // with the server's From and the sender's To.
    EXPECT_EQ(returned.rfind("From <Korvane@example.org>\r\nTo <mary@example.net>\r\n", 0), 0u);
    EXPECT_NE(returned.find("Gateway <branch.example.com> has no message directory.\r\n"),
              std::string::npos);
    EXPECT_NE(
        returned.find("\r\n[Original Message Follows]\r\n" + Message("joe@branch.example.com")),
        std::string::npos);
}

// Each table in turn is replaced by a symlink that cannot be read. Mail that needs it waits in the
// spool, the line is shown once across two passes, and nothing goes to badmsgs; once the table is
// restored, the next pass delivers.
TEST_F(RoutingTest, MailWaitsForATableThatCannotBeReadAndIsSaidOnce) {
    // Reading /proc/self/mem at offset 0 fails with an I/O error, also for root: each table in
    // turn stands for a file the server may not read. Mail that needs it stays in the spool.
    struct Case {
        const char* file;  // the table that cannot be read
        const char* to;
    } cases[] = {
        {"killfile.sup", "ann@example.org"},  // the global kill file
        {"alias.dat", "sales@example.org"},   // no account: the alias decides
        {"formats.dat", "ann@example.org"},   // the account's mailbox format
        {"autoresp.dat", "ann@example.org"},  // its automatic reply
        {"rfc822.mbf", "ann@example.org"},    // the format's template
        {"gateways.dat", "joe@branch.example.com"},
    };
    // This is the text that the alias.dat case saves in kept and writes back, so sales reaches ann
    // once the table can be read again.
    home.Write("alias.dat", "sales = ann\r\n");
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The table's text is saved so that it can be written back after the symlink is removed.
        const std::string kept = home.Read(c.file);
        fs::remove(home.At(c.file));
        fs::create_symlink("/proc/self/mem", home.At(c.file));
        home.Write("mlspool/KV0000.MSG", Message(c.to));
        console.events.clear();
        Route("mlspool/");
        Route("mlspool/");
        EXPECT_EQ(home.Files("mlspool"), std::vector<std::string>{"KV0000.MSG"});
        const std::string line = "[ROUTER] Message <" + home.At("mlspool/KV0000.MSG") +
                                 "> waits in its queue: <./" + c.file +
                                 "> cannot be read (Input/output error)";
        std::size_t first = console.events.find(line);
        ASSERT_NE(first, std::string::npos) << console.events;
        EXPECT_EQ(console.events.find(line, first + 1), std::string::npos);  // said once
        EXPECT_TRUE(home.Files("badmsgs").empty());

        // Readable again: delivered.
        fs::remove(home.At(c.file));
        home.Write(c.file, kept);
        Route("mlspool/");
        // Only the local recipients get a delivery check; the gateway case has none, and any
        // message it leaves is removed below.
        if (std::string(c.to) == "ann@example.org" || std::string(c.to) == "sales@example.org") {
            EXPECT_TRUE(home.Files("mlspool").empty());
            EXPECT_EQ(Messages("users/ann").size(), 1u);
        }
        // Emptying ann's mailbox and the spool lets each case start from nothing, so the
        // single-message counts hold for the next table.
        for (const std::string& name : Messages("users/ann"))
            fs::remove(home.At("users/ann/" + name));
        for (const std::string& name : home.Files("mlspool"))
            fs::remove(home.At("mlspool/" + name));
    }
}

// Mail to a list in the spool is expanded into a copy per member, which the same pass delivers.
// team and mods each give ann one copy, and dead.grp cannot be read, so its message waits.
// loop.grp lists its own address, and that copy is not expanded again.
TEST_F(RoutingTest, ListMailInTheSpoolIsExpandedAsOverSmtp) {
    home.Write("team.grp", "; ReadOnly = N\r\n\r\nann\r\n");
    home.Write("mods.grp", "; Moderator = ann (Ann Example)\r\n\r\nann\r\n");
    home.Write("loop.grp", "loop@example.org\r\n");  // a list that names itself
    fs::create_symlink("/proc/self/mem", home.At("dead.grp"));
    Start();
    // listwarn.dat is written after Start, yet its line appears in the team copy with $LISTNAME$
    // and $POSTER$ replaced and its # line left out.
    home.Write("listwarn.dat", "# comment\r\nPosted to $LISTNAME$ by $POSTER$\r\n");
    home.Write("mlspool/KV0000.MSG", Message("team@example.org"));
    home.Write("mlspool/KV0001.MSG", Message("mods@example.org"));
    home.Write("mlspool/KV0002.MSG", Message("dead@example.org"));
    home.Write("mlspool/KV0003.MSG", Message("loop@example.org"));
    Route("mlspool/");
    // Each list message became its copies, which the same pass delivered; the list that
    // cannot be read keeps its message.
    EXPECT_EQ(home.Files("mlspool"), std::vector<std::string>{"KV0002.MSG"});
    std::vector<std::string> delivered = Messages("users/ann");
    ASSERT_EQ(delivered.size(), 2u);
    std::string both =
        home.Read("users/ann/" + delivered[0]) + home.Read("users/ann/" + delivered[1]);
    EXPECT_NE(both.find("To: ann@example.org\r\nReply-To: Team@example.org\r\n"), std::string::npos)
        << both;
    EXPECT_NE(both.find("\r\n\r\nPosted to Team by mary@example.net\r\nbody\r\n"),
              std::string::npos);
    EXPECT_NE(both.find("Reply-To: mods@example.org\r\n"), std::string::npos);  // the moderator's
    EXPECT_TRUE(Shown("[ROUTER] Message <" + home.At("mlspool/KV0000.MSG") +
                      "> for the list <team@example.org> becomes 1 list messages"));
    EXPECT_TRUE(Shown("> waits in its queue: <./dead.grp> cannot be read"));
    // The list's copy for itself came through the list: not expanded again, an unknown user.
    EXPECT_EQ(Messages("badmsgs").size(), 1u);
    EXPECT_TRUE(Shown("[ROUTER] Unknown local user <loop@example.org>"));
}

// Start deletes hidden .tmp files left in a mailbox and in badmsgs, and keeps whole messages.
TEST_F(RoutingTest, StartRemovesHiddenLeftoversOfACrash) {
    home.Write("users/ann/.kv1f-3-0.tmp", "half a message");
    home.Write("users/ann/KV0000.MSG", "whole");
    home.Write("badmsgs/.kv20-1-0.tmp", "half");
    Start();
    EXPECT_EQ(home.Files("users/ann"), std::vector<std::string>{"KV0000.MSG"});
    EXPECT_TRUE(home.Files("badmsgs").empty());
}

}  // namespace
}  // namespace korvane
