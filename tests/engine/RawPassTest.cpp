// The queue run's RAW pass: converted files are counted and their messages routed in the same
// run; a broken file is logged and not counted; lists, the "Everyone" list and the read-only
// warning work through the router.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestHome.h"
#include "engine/MailProcesser.h"
#include "engine/Router.h"
#include "tables/GroupList.h"
#include "tables/UserListObj.h"

namespace korvane {
namespace {

const char* kIni =
    "[Domain]\r\nDomainName=example.org\r\nDomainIp=192.0.2.10\r\nGatewayName=gw.example.org\r\n"
    "AutoDetectName=No\r\nAutoDetectIp=No\r\nTimerInterval=1\r\n";

std::string Record(const std::string& mailbox, const std::string& real, const std::string& dir) {
    auto pad = [](std::string s, std::size_t w) {
        s.resize(w, ' ');
        return s;
    };
    return pad(mailbox, 30) + pad(real, 30) + pad(dir, 90) + pad(dir + "files/", 90) +
           pad(mailbox, 20) + pad("pw", 20) + "NNYN" + std::string(16, ' ') + "\r\n";
}

class RawPassTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home.Write("korvane.ini", kIni);
        home.Write("userlist.dat", Record("ann", "Ann Example", "users/ann/") +
                                       Record("bob", "Bob Example", "users/bob/"));
    }
    void Start() {
        router = std::make_unique<Router>(console, nullptr, nullptr);
        int code = 0;
        ASSERT_TRUE(router->SetupWindow(&code));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        console.events.clear();
    }
    void RunQueue() {
        bool idle = false;
        router->ProcessNow();
        router->WhenIdle([&] { idle = true; });
        QElapsedTimer t;
        t.start();
        while (!idle && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_TRUE(idle);
    }
    std::vector<std::string> Messages(const std::string& dir) const {
        std::vector<std::string> names;
        for (const std::string& n : home.Files(dir))
            if (n.front() != '.') names.push_back(n);
        return names;
    }

    test::TestHome home;
    test::RecordingConsole console;
    std::unique_ptr<Router> router;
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

TEST_F(RawPassTest, ListsExpandThroughTheRouter) {
    home.Write("staff.grp", "; ReadOnly = N\r\n\r\nann (Ann Example)\r\nbob\r\n");
    home.Write("notes.grp", "; ReadOnly = Y\r\n\r\nann\r\n");
    Start();
    // "Everyone" holds the accounts but the server's.
    std::vector<std::string> r{"everyone@example.org"};
    router->ExpandMailingLists("x@remote.example", r);
    EXPECT_EQ(r, (std::vector<std::string>{"{LIST:Everyone}ann@example.org",
                                           "{LIST:Everyone}bob@example.org"}));

    // A list made by hand while the server runs counts at once.
    home.Write("late.grp", "bob\r\n");
    r = {"late@example.org"};
    router->ExpandMailingLists("x@remote.example", r);
    EXPECT_EQ(r, std::vector<std::string>{"{LIST:Late}bob@example.org"});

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
    r = {"everyone@example.org"};
    router->ExpandMailingLists("x@remote.example", r);
    EXPECT_EQ(r, std::vector<std::string>{"{LIST:Everyone}ann@example.org"});
}

}  // namespace
}  // namespace korvane
