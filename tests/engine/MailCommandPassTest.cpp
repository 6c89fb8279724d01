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
    EXPECT_EQ(router->GetMailProcesser()->ProcessDaemonMail(), 0);
    EXPECT_EQ(Messages("users/korvane").size(), 1u);
    std::remove(home.At("users/korvane/poplock.lck").c_str());
    EXPECT_EQ(router->GetMailProcesser()->ProcessDaemonMail(), 1);
    EXPECT_TRUE(Messages("users/korvane").empty());
}

TEST_F(MailCommandPassTest, ARunTakesABoundedShareAndTheRestWaits) {
    Start();
    for (int i = 0; i < 70; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "users/korvane/KV%04d.MSG", i);
        home.Write(name, kHelpMail);
    }
    EXPECT_EQ(router->GetMailProcesser()->ProcessDaemonMail(), 64);
    EXPECT_EQ(Messages("users/korvane").size(), 6u);
    EXPECT_EQ(router->GetMailProcesser()->ProcessDaemonMail(), 6);
    EXPECT_TRUE(Messages("users/korvane").empty());
}

}  // namespace
}  // namespace korvane
