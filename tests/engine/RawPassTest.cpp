// The queue run's RAW pass: converted files are counted and their messages routed in the same
// run; a broken file is logged and not counted; lists, the "Everyone" list and the read-only
// warning work through the router.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RecipientText.h"
#include "RouterHome.h"
#include "TestHome.h"
#include "engine/MailProcesser.h"
#include "engine/Router.h"
#include "tables/GroupList.h"
#include "tables/UserListObj.h"

namespace korvane {
namespace {

using test::PumpUntil;
using test::Record;

class RawPassTest : public test::RouterHomeTest {
  protected:
    void SetUp() override {
        WriteHome(Record("ann", "Ann Example", "users/ann/") +
                  Record("bob", "Bob Example", "users/bob/"));
    }
};

TEST_F(RawPassTest, ConvertedFilesAreCountedAndDeliveredInTheSameRun) {
    Start();
    home.Write("rawfiles/A.RAW",
               "From <x@remote.example>\r\nTo <ann@example.org>\r\n\r\nfirst\r\n");
    home.Write("rawfiles/B.RAW",
               "From <x@remote.example>\r\nTo <bob@example.org>\r\nCc "
               "<ann@example.org>\r\n\r\nsecond\r\n");
    home.Write("rawfiles/C.RAW", "To <ann@example.org>\r\n\r\nno sender\r\n");
    home.Write("rawfiles/other.TMP", "another program's file on its way");
    RunQueue();
    EXPECT_EQ(router->RawConverted(), 2);
    EXPECT_EQ(Messages("users/ann").size(), 2u);
    EXPECT_EQ(Messages("users/bob").size(), 1u);
    EXPECT_EQ(home.Files("rawfiles"), (std::vector<std::string>{"C.RAW", "other.TMP"}));
    EXPECT_NE(console.events.find("[RAW] Missing \"from <mailbox@example.org>\"\r\n"
                                  "Error converting <rawfiles/C.RAW>\r\n"),
              std::string::npos);
    EXPECT_TRUE(Messages("mlspool").empty());

    // A restart sweeps only the server's own temporary files.
    router.reset();
    Start();
    EXPECT_TRUE(home.Exists("rawfiles/other.TMP"));
}

TEST_F(RawPassTest, APassWhoseRouterGoesReportsNothing) {
    Start();
    for (int i = 0; i < 3; ++i)
        home.Write("rawfiles/R" + std::to_string(i) + ".RAW",
                   "From <x@remote.example>\r\nTo <ann@example.org>\r\n\r\nbody\r\n");
    bool reported = false;
    router->GetMailProcesser()->ConvertRawFiles([&](int) { reported = true; });
    router.reset();  // the commit is still at the worker
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(reported);
    // Nothing is lost: each file is still waiting, or its message is in the spool.
    EXPECT_GE(home.Files("rawfiles").size() + Messages("mlspool").size(), 3u);
}

TEST_F(RawPassTest, ThePassYieldsToTheLoopAndEachFileGoesWithItsMessages) {
    Start();
    // More files than two group commits hold: the pass must let the loop bring their reports.
    const int files = 300;
    for (int i = 0; i < files; ++i)
        home.Write("rawfiles/R" + std::to_string(i) + ".RAW",
                   "From <x@remote.example>\r\nTo <ann@example.org>\r\n\r\nbody\r\n");
    bool finished = false;
    int turns = 0;
    bool consistent = true;
    // Runs on each turn of the loop while the pass goes on: a RAW file is never gone before its
    // message is in the spool (the worker may be between the two at that moment).
    std::function<void()> watch = [&]() {
        if (finished) return;
        ++turns;
        std::size_t left = home.Files("rawfiles").size();
        consistent = consistent && left + Messages("mlspool").size() >= std::size_t(files);
        QTimer::singleShot(0, watch);
    };
    QTimer::singleShot(0, watch);
    router->GetMailProcesser()->ConvertRawFiles([&](int converted) {
        finished = true;
        EXPECT_EQ(converted, files);
    });
    ASSERT_TRUE(PumpUntil([&] { return finished; }));
    EXPECT_GT(turns, 0);
    EXPECT_TRUE(consistent);
    EXPECT_TRUE(home.Files("rawfiles").empty());
    EXPECT_EQ(Messages("mlspool").size(), std::size_t(files));
}

TEST_F(RawPassTest, ListsExpandThroughTheRouter) {
    home.Write("staff.grp", "; ReadOnly = N\r\n\r\nann (Ann Example)\r\nbob\r\n");
    home.Write("notes.grp", "; ReadOnly = Y\r\n\r\nann\r\n");
    Start();
    // "Everyone" holds the accounts but the server's.
    std::vector<Recipient> r = DirectRecipients({"everyone@example.org"});
    router->ExpandMailingLists("x@remote.example", r);
    EXPECT_EQ(RecipientTexts(r), (std::vector<std::string>{"ann@example.org (list Everyone)",
                                                           "bob@example.org (list Everyone)"}));

    // A list made by hand while the server runs counts at once.
    home.Write("late.grp", "bob\r\n");
    r = DirectRecipients({"late@example.org"});
    router->ExpandMailingLists("x@remote.example", r);
    EXPECT_EQ(RecipientTexts(r), std::vector<std::string>{"bob@example.org (list Late)"});

    home.Write("rawfiles/A.RAW",
               "From <x@remote.example>\r\nTo <staff@example.org>\r\nSubject <S>\r\n\r\nhello\r\n");
    home.Write("rawfiles/B.RAW",
               "From <x@remote.example>\r\nTo <notes@example.org>\r\nSubject <S>\r\n\r\nhello\r\n");
    RunQueue();
    EXPECT_EQ(Messages("users/ann").size(), 1u);
    EXPECT_EQ(Messages("users/bob").size(), 1u);
    // The read-only warning waits in the RAW directory, marked as the server's own.
    std::vector<std::string> raw = home.Files("rawfiles");
    ASSERT_EQ(raw.size(), 1u);
    std::string warning = home.Read("rawfiles/" + raw[0]);
    EXPECT_EQ(warning.substr(0, warning.find("\r\n\r\n")),
              "From <Korvane@example.org>\r\nTo <x@remote.example>\r\n"
              "Subject <RE: Group Mail Message Rejected>\r\nAuto-Submitted <auto-generated>");
    EXPECT_NE(warning.find("\r\nList: notes@example.org\r\n"), std::string::npos);

    // An account change rebuilds "Everyone".
    ASSERT_TRUE(router->Users().DeleteUserAt(router->Users().GetUserByMailbox("bob")));
    r = DirectRecipients({"everyone@example.org"});
    router->ExpandMailingLists("x@remote.example", r);
    EXPECT_EQ(RecipientTexts(r), std::vector<std::string>{"ann@example.org (list Everyone)"});
}

}  // namespace
}  // namespace korvane
