// The queue run's mail-command pass: the server account is the one with the mailbox
// "Korvane"; its mail is run and removed, the replies go out through the next RAW pass.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "RouterHome.h"
#include "TestHome.h"
#include "engine/MailProcesser.h"
#include "engine/Router.h"
#include "platform/FlushWorker.h"

namespace korvane {
namespace {

using test::PumpUntil;
using test::Record;

const char* kHelpMail =
    "From: ann@example.org\r\nTo: Korvane@example.org\r\nSubject: hi\r\n\r\nHelp\r\n";

class MailCommandPassTest : public test::RouterHomeTest {
  protected:
    void SetUp() override {
        // An account that takes the server's real name and sorts first is not the server.
        WriteHome(Record("aaa", "Korvane Server Impostor", "users/aaa/") +
                  Record("ann", "Ann Example", "users/ann/") +
                  Record("Korvane", "Korvane Server", "users/korvane/"));
    }
    std::vector<std::string> Messages(const std::string& dir) const {
        std::vector<std::string> names;
        for (const std::string& n : home.Files(dir))
            if (n.front() != '.' && n.find(".MSG") != std::string::npos) names.push_back(n);
        return names;
    }
    // One command pass, waited for until its commit has reported; the messages obeyed.
    int RunCommands() {
        bool done = false;
        int obeyed = router->GetMailProcesser()->ProcessDaemonMail([&](int) { done = true; });
        EXPECT_TRUE(PumpUntil([&] { return done; }));
        return obeyed;
    }
};

TEST_F(MailCommandPassTest, CommandsRunFromTheServerMailboxOnlyAndRepliesArrive) {
    Start();
    home.Write("users/korvane/KV0000.MSG", kHelpMail);
    home.Write("users/korvane/KV0001.MSG", "no header end, no sender");
    home.Write("users/aaa/KV0000.MSG", kHelpMail);
    RunQueue();
    EXPECT_TRUE(Messages("users/korvane").empty());  // obeyed or not, each is removed
    EXPECT_EQ(Messages("users/aaa").size(), 1u);
    ASSERT_EQ(home.Files("rawfiles").size(), 1u);
    EXPECT_NE(console.events.find("[COMMAND] Help"), std::string::npos);

    // The next run converts the reply and delivers it.
    RunQueue();
    auto ann = Messages("users/ann");
    ASSERT_EQ(ann.size(), 1u);
    std::string reply = home.Read("users/ann/" + ann[0]);
    EXPECT_NE(reply.find("Subject: RE: Help Information"), std::string::npos);
    EXPECT_NE(reply.find("Auto-Submitted: auto-generated"), std::string::npos);
    EXPECT_NE(reply.find("HELP command recognized"), std::string::npos);
    EXPECT_TRUE(home.Files("rawfiles").empty());
}

TEST_F(MailCommandPassTest, AMailboxOpenInAPopSessionWaits) {
    Start();
    home.Write("users/korvane/KV0000.MSG", kHelpMail);
    home.Write("users/korvane/poplock.lck", "");
    EXPECT_EQ(RunCommands(), 0);
    EXPECT_EQ(Messages("users/korvane").size(), 1u);
    std::remove(home.At("users/korvane/poplock.lck").c_str());
    EXPECT_EQ(RunCommands(), 1);
    EXPECT_TRUE(Messages("users/korvane").empty());
}

TEST_F(MailCommandPassTest, ARunTakesABoundedShareAndTheRestWaits) {
    Start();
    for (int i = 0; i < 70; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "users/korvane/KV%04d.MSG", i);
        home.Write(name, kHelpMail);
    }
    EXPECT_EQ(RunCommands(), 64);
    EXPECT_EQ(Messages("users/korvane").size(), 6u);
    EXPECT_EQ(RunCommands(), 6);
    EXPECT_TRUE(Messages("users/korvane").empty());
}

TEST_F(MailCommandPassTest, AMessageWhoseCommitIsUnderWayIsNotRunAgain) {
    Start();
    home.Write("users/korvane/KV0000.MSG", kHelpMail);
    bool first = false, second = false;
    EXPECT_EQ(router->GetMailProcesser()->ProcessDaemonMail([&](int) { first = true; }), 1);
    // The commit reports on a later turn of the loop: a pass now finds nothing to run.
    EXPECT_EQ(router->GetMailProcesser()->ProcessDaemonMail([&](int) { second = true; }), 0);
    EXPECT_TRUE(second);
    ASSERT_TRUE(PumpUntil([&] { return first; }));
    EXPECT_TRUE(Messages("users/korvane").empty());
    EXPECT_EQ(home.Files("rawfiles").size(), 1u);
}

// A command message is run, its replies written, and the server killed at a point of the commit
// that makes the replies durable and removes the message; after the restart (which finishes or
// forgets that commit) and the next pass, every reply exists once and no table change is doubled.
class MailCommandCrashTest : public MailCommandPassTest,
                             public ::testing::WithParamInterface<platform::CommitHalt> {};

TEST_P(MailCommandCrashTest, AMessageIsAnsweredOnceWhereverAKillComes) {
    home.Write("team.grp", "; Subscriptions = Y\r\n");
    Start();
    home.Write("users/korvane/KV0000.MSG",
               "From: dan@remote.example\r\nTo: Korvane@example.org\r\nSubject: hi\r\n\r\n"
               "Help\r\nSubscribe team\r\nUsers\r\n");
    router->GetFlushWorker().HaltAt(GetParam());
    bool reported = false;
    EXPECT_EQ(router->GetMailProcesser()->ProcessDaemonMail([&](int) { reported = true; }), 1);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(reported);
    router.reset();  // the kill

    Start();
    RunCommands();
    EXPECT_TRUE(Messages("users/korvane").empty());
    std::vector<std::string> raw = home.Files("rawfiles");
    EXPECT_EQ(raw.size(), 3u);  // Help, Subscribe, Users
    for (const std::string& name : raw) EXPECT_NE(name.find(".RAW"), std::string::npos) << name;
    std::string members = home.Read("team.grp");
    EXPECT_EQ(members.find("dan@remote.example"), members.rfind("dan@remote.example"));
    EXPECT_NE(members.find("dan@remote.example"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(KillPoints, MailCommandCrashTest,
                         ::testing::Values(platform::CommitHalt::kBeforeCommit,
                                           platform::CommitHalt::kAfterRenames,
                                           platform::CommitHalt::kBeforeJournalEnd));

}  // namespace
}  // namespace korvane
