// The operator's view of the mail spool: the listing with each message's state, showing one,
// making them due again, and deleting or setting one aside, never one being sent and never a
// file outside the spool.
#include "engine/QueueTools.h"

#include <gtest/gtest.h>

#include <ctime>

#include "TestHome.h"

namespace korvane {
namespace {

using test::TestHome;

// Builds a minimal message whose From and To headers the listing shows.
std::string Message(const std::string& from, const std::string& to) {
    return "From: " + from + "\r\nTo: " + to + "\r\nSubject: hello\r\n\r\nbody\r\n";
}

class QueueToolsTest : public ::testing::Test {
  protected:
    // Sets up three spooled messages. KV0001 has a full state: 3 attempts, queued 2h05m ago, due
    // in 20 minutes, and a last error. KV0002 has only three attempts' worth of age, three days.
    // IN77 has no state at all. badmsgs/keep lies outside the spool, to check that no id reaches
    // it.
    void SetUp() override {
        home.Write("mlspool/KV0001.MSG", Message("ann@example.org", "bob@remote.example"));
        home.Write("mlspool/KV0002.MSG", Message("Ann <ann@example.org>", "carl@far.example"));
        home.Write("mlspool/IN77.MSG", Message("x@example.org", "y@remote.example"));
        home.Write("badmsgs/keep", "");
        QueueState s;
        s.attempts = 3;
        s.queued = now - 2 * 3600 - 5 * 60;
        s.nextAttempt = now + 20 * 60;
        s.lastError = "451 4.7.1 Greylisted";
        s.Save(home.At("mlspool/KV0001.MSG"));
        QueueState older;
        older.attempts = 1;
        older.queued = now - 86400 * 3;
        older.Save(home.At("mlspool/KV0002.MSG"));
    }
    QueueTools Tools() { return QueueTools(home.At("mlspool/"), home.At("badmsgs/")); }

    TestHome home;
    // now is taken once so that SetUp and Format agree: 2*3600 + 5*60 seconds formats as "2h05m".
    const std::int64_t now = std::time(nullptr);
};

TEST_F(QueueToolsTest, ListsEveryMessageWithItsState) {
    std::vector<QueuedMessage> all = Tools().List();
    ASSERT_EQ(all.size(), 3u);
    // Oldest first; without a state a message's age is its file's.
    EXPECT_EQ(all[0].id, "KV0002");
    EXPECT_EQ(all[1].id, "KV0001");
    // IN77 has no state, so its file was just written; that makes it the newest, and it comes
    // last.
    EXPECT_EQ(all[2].id, "IN77");
    std::string table = QueueTools::Format(all, now);
    EXPECT_NE(table.find("KV0001     2h05m   ann@example.org"), std::string::npos) << table;
    EXPECT_NE(table.find("bob@remote.example"), std::string::npos);
    EXPECT_NE(table.find("3     in 20m    451 4.7.1 Greylisted"), std::string::npos) << table;
    EXPECT_NE(table.find("KV0002     3d00h"), std::string::npos) << table;
    EXPECT_NE(table.find("3 messages"), std::string::npos);

    std::string shown;
    // The lower-case id still finds KV0001. A name reaching outside the spool is refused, as is an
    // unknown id.
    ASSERT_TRUE(Tools().Show("kv0001", now, shown));
    EXPECT_NE(shown.find("Attempts:     3"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Subject: hello"), std::string::npos) << shown;
    EXPECT_FALSE(Tools().Show("../badmsgs/keep", now, shown));
    EXPECT_FALSE(Tools().Show("KV9999", now, shown));
}

TEST_F(QueueToolsTest, RetryMakesMessagesDueAgain) {
    std::string out;
    ASSERT_TRUE(Tools().Retry("KV0001", out));
    EXPECT_EQ(QueueState::Load(home.At("mlspool/KV0001.MSG"))->nextAttempt, 0);
    // Retry resets only nextAttempt to 0. "all" reports every spooled message, three here, as due.
    EXPECT_EQ(QueueState::Load(home.At("mlspool/KV0001.MSG"))->attempts, 3);  // kept
    EXPECT_FALSE(Tools().Retry("KV9999", out));
    ASSERT_TRUE(Tools().Retry("all", out));
    EXPECT_NE(out.find("3 messages due"), std::string::npos) << out;
}

TEST_F(QueueToolsTest, DeleteOrSetAsideButNeverWhileSending) {
    std::string out;
    // A lock file holding Lockcount=1 marks KV0002 as being sent, so Delete refuses it and the
    // message stays.
    home.Write("mlspool/KV0002.LCK", "Lockcount=1\r\n");
    EXPECT_FALSE(Tools().Delete("KV0002", false, out));
    EXPECT_NE(out.find("being sent"), std::string::npos);
    EXPECT_TRUE(home.Exists("mlspool/KV0002.MSG"));

    // With the flag true the message is set aside: its contents land in badmsgs as KV0000.MSG, and
    // its .QST state goes with the spool copy.
    ASSERT_TRUE(Tools().Delete("KV0001", true, out)) << out;
    EXPECT_FALSE(home.Exists("mlspool/KV0001.MSG"));
    EXPECT_FALSE(home.Exists("mlspool/KV0001.QST"));
    EXPECT_EQ(home.Read("badmsgs/KV0000.MSG"), Message("ann@example.org", "bob@remote.example"));

    ASSERT_TRUE(Tools().Delete("IN77", false, out)) << out;
    EXPECT_FALSE(home.Exists("mlspool/IN77.MSG"));
    // "keep" exists only in badmsgs, so deleting by that id fails and the file stays.
    EXPECT_FALSE(Tools().Delete("keep", false, out));
    EXPECT_TRUE(home.Exists("badmsgs/keep"));
}

}  // namespace
}  // namespace korvane
