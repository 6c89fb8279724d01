#include "protocol/PopClient.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace korvane {
namespace {

// Plays the session's part: records what is sent and what is stored, and answers every
// store with storeOk.
struct ClientDriver {
    PopClient client;
    bool storeOk = true;
    bool answerStores = true;
    std::string sent;                 // commands as the host receives them
    std::string transcript;           // what the transcript shows
    std::vector<std::string> stored;  // the complete messages, in order
    std::vector<std::string> storedIds;
    std::string current;
    bool open = false;
    bool closed = false;

    ClientDriver(bool removeMail, std::set<std::string> collected = {})
        : client("ann", "secret", removeMail, std::move(collected)) {}

    void Feed(const std::string& bytes) {
        client.Feed(bytes);
        Drain();
    }

    void Drain() {
        for (;;) {
            std::vector<PopClientAction> actions = client.TakeActions();
            if (actions.empty()) return;
            for (PopClientAction& a : actions) {
                EXPECT_FALSE(closed) << "action after the end";
                switch (a.kind) {
                    case PopClientAction::Kind::kSend:
                        sent += a.text;
                        transcript += a.transcript;
                        break;
                    case PopClientAction::Kind::kTranscript:
                        transcript += a.transcript;
                        break;
                    case PopClientAction::Kind::kOpenMessage:
                        EXPECT_FALSE(open);
                        open = true;
                        current.clear();
                        break;
                    case PopClientAction::Kind::kWriteData:
                        EXPECT_TRUE(open);
                        current += a.text;
                        break;
                    case PopClientAction::Kind::kStoreMessage:
                        EXPECT_TRUE(open);
                        EXPECT_EQ(a.size, static_cast<long>(current.size()));
                        open = false;
                        if (storeOk) {
                            stored.push_back(current);
                            storedIds.push_back(a.uidl);
                        }
                        if (answerStores) client.MessageStored(storeOk);
                        break;
                    case PopClientAction::Kind::kClose:
                        closed = true;
                        break;
                }
            }
        }
    }
};

const std::string kLogin = "+OK ready\r\n+OK user\r\n+OK pass\r\n";

TEST(PopClientTest, CollectsAndDeletesEveryMessage) {
    ClientDriver d(true);
    d.Feed(kLogin + "+OK 2 300\r\n+OK\r\n1 aaa\r\n2 bbb\r\n.\r\n");
    EXPECT_EQ(d.sent, "USER ann\r\nPASS secret\r\nSTAT\r\nUIDL\r\nRETR 1\r\n");
    d.Feed("+OK 12 octets\r\nSubject: a\r\n\r\n..dot\r\n.\r\n");
    d.Feed("+OK deleted\r\n");
    d.Feed("+OK\r\nSubject: b\r\n\r\nbody\r\n.\r\n+OK\r\n");
    EXPECT_EQ(d.sent,
              "USER ann\r\nPASS secret\r\nSTAT\r\nUIDL\r\nRETR 1\r\nDELE 1\r\nRETR 2\r\nDELE 2\r\n"
              "QUIT\r\n");
    d.Feed("+OK bye\r\n");
    EXPECT_TRUE(d.closed);
    ASSERT_EQ(d.stored.size(), 2u);
    EXPECT_EQ(d.stored[0], "Subject: a\r\n\r\n.dot\r\n");  // transparency dot removed
    EXPECT_EQ(d.stored[1], "Subject: b\r\n\r\nbody\r\n");
    EXPECT_EQ(d.storedIds, (std::vector<std::string>{"aaa", "bbb"}));
    // The password never reaches the transcript.
    EXPECT_EQ(d.transcript.find("secret"), std::string::npos);
    EXPECT_NE(d.transcript.find("PASS ******\r\n"), std::string::npos);
}

TEST(PopClientTest, MailLeftOnTheHostIsCollectedOnce) {
    ClientDriver d(false, {"aaa"});
    d.Feed(kLogin + "+OK 3 300\r\n+OK\r\n1 aaa\r\n2 bbb\r\n3 ccc\r\n.\r\n");
    EXPECT_EQ(d.sent.substr(d.sent.find("UIDL")), "UIDL\r\nRETR 2\r\n");
    d.Feed("+OK\r\nb\r\n.\r\n+OK\r\n+OK\r\nc\r\n.\r\n+OK\r\n+OK bye\r\n");
    EXPECT_EQ(d.sent.substr(d.sent.find("RETR")), "RETR 2\r\nNOOP\r\nRETR 3\r\nNOOP\r\nQUIT\r\n");
    EXPECT_EQ(d.stored, (std::vector<std::string>{"b\r\n", "c\r\n"}));
    EXPECT_TRUE(d.closed);
}

TEST(PopClientTest, MessageStoredBeforeABreakIsOnlyDeleted) {
    ClientDriver d(true, {"aaa"});
    d.Feed(kLogin + "+OK 1 10\r\n+OK\r\n1 aaa\r\n.\r\n");
    EXPECT_EQ(d.sent.substr(d.sent.find("UIDL")), "UIDL\r\nDELE 1\r\n");
    d.Feed("+OK\r\n+OK bye\r\n");
    EXPECT_TRUE(d.stored.empty());
    EXPECT_TRUE(d.closed);
}

TEST(PopClientTest, HostWithoutUniqueIdsIsCollectedWhole) {
    ClientDriver d(true, {"aaa"});
    d.Feed(kLogin + "+OK 1 10\r\n-ERR unknown command\r\n+OK\r\nx\r\n.\r\n+OK\r\n+OK\r\n");
    EXPECT_EQ(d.sent.substr(d.sent.find("UIDL")), "UIDL\r\nRETR 1\r\nDELE 1\r\nQUIT\r\n");
    EXPECT_EQ(d.storedIds, (std::vector<std::string>{""}));
    EXPECT_TRUE(d.closed);
}

// Wherever a negative reply comes, QUIT follows and the session ends with its reply.
TEST(PopClientTest, NegativeReplyEndsWithQuit) {
    struct Case {
        std::string input;
        std::string sentTail;
    } cases[] = {
        {"-ERR busy\r\n", "QUIT\r\n"},
        {"+OK\r\n-ERR no such user\r\n", "USER ann\r\nQUIT\r\n"},
        {"+OK\r\n+OK\r\n-ERR bad password\r\n", "PASS secret\r\nQUIT\r\n"},
        {kLogin + "+OK 1 5\r\n+OK\r\n.\r\n-ERR gone\r\n", "RETR 1\r\nQUIT\r\n"},
        {kLogin + "+OK 1 5\r\n+OK\r\n.\r\n+OK\r\nx\r\n.\r\n-ERR\r\n", "DELE 1\r\nQUIT\r\n"},
        {"+OKAY\r\n", "QUIT\r\n"},  // the status is "+OK" exactly
        {"+ok\r\n", "QUIT\r\n"},
    };
    for (const Case& c : cases) {
        ClientDriver d(true);
        d.Feed(c.input);
        ASSERT_GE(d.sent.size(), c.sentTail.size()) << c.input;
        EXPECT_EQ(d.sent.substr(d.sent.size() - c.sentTail.size()), c.sentTail) << c.input;
        EXPECT_EQ(d.client.GetStep(), PopClient::Step::kQuit) << c.input;
        d.Feed("+OK bye\r\n");
        EXPECT_TRUE(d.closed) << c.input;
    }
}

TEST(PopClientTest, EmptyMailboxRetrievesNothing) {
    for (const char* stat : {"+OK 0 0\r\n", "+OK\r\n", "+OK x\r\n"}) {
        ClientDriver d(true);
        d.Feed(kLogin + stat);
        EXPECT_EQ(d.sent, "USER ann\r\nPASS secret\r\nSTAT\r\nQUIT\r\n") << stat;
    }
}

TEST(PopClientTest, StatCountAndStatus) {
    EXPECT_EQ(PopClient::ParseStatCount("+OK 3 1200"), 3);
    EXPECT_EQ(PopClient::ParseStatCount("+OK 99999999999 1"), INT_MAX);
    EXPECT_EQ(PopClient::ParseStatCount("+OK"), 0);
    EXPECT_TRUE(PopClient::IsPositive("+OK"));
    EXPECT_TRUE(PopClient::IsPositive("+OK "));
    EXPECT_FALSE(PopClient::IsPositive("-ERR"));
    EXPECT_FALSE(PopClient::IsPositive("+OKX"));
}

// The end of the data counts only as a line of its own; however the bytes are cut into
// chunks, the message written is the same.
TEST(PopClientTest, EndOfDataAcrossChunks) {
    struct Case {
        std::string data;     // on the wire after "+OK"
        std::string message;  // as stored
    } cases[] = {
        {"a\r\n.\r\n", "a\r\n"},
        {".\r\n", ""},
        {"x.\r\ny\r\n.\r\n", "x.\r\ny\r\n"},      // ".\r\n" inside a line does not end it
        {"a\n.\r\nb\r\n.\r\n", "a\n\r\nb\r\n"},   // nor after a bare LF (the dot is stuffing)
        {"..\r\n...x\r\n.\r\n", ".\r\n..x\r\n"},  // transparency dots removed
        {"a\0b\r\n.\r\n", std::string("a\0b\r\n", 5)},
    };
    cases[5].data = std::string("a\0b\r\n.\r\n", 8);
    for (const Case& c : cases) {
        for (std::size_t cut = 0; cut <= c.data.size(); ++cut) {
            ClientDriver d(true);
            d.Feed(kLogin + "+OK 1 5\r\n+OK\r\n1 a\r\n.\r\n+OK\r\n" + c.data.substr(0, cut));
            d.Feed(c.data.substr(cut));
            ASSERT_EQ(d.stored.size(), 1u) << c.data << " cut " << cut;
            EXPECT_EQ(d.stored[0], c.message) << " cut " << cut;
        }
        // One byte at a time.
        ClientDriver d(true);
        d.Feed(kLogin + "+OK 1 5\r\n+OK\r\n1 a\r\n.\r\n+OK\r\n");
        for (char ch : c.data) d.Feed(std::string(1, ch));
        ASSERT_EQ(d.stored.size(), 1u);
        EXPECT_EQ(d.stored[0], c.message);
    }
}

// Nothing is deleted before the session says the message is stored, and a store that failed
// deletes nothing: the collection ends.
TEST(PopClientTest, DeleteWaitsForTheStore) {
    ClientDriver d(true);
    d.answerStores = false;
    d.Feed(kLogin + "+OK 2 5\r\n+OK\r\n.\r\n+OK\r\nx\r\n.\r\n");
    EXPECT_EQ(d.sent.find("DELE"), std::string::npos);
    EXPECT_TRUE(d.client.IsWaiting());
    d.client.MessageStored(false);
    d.Drain();
    EXPECT_EQ(d.sent.find("DELE"), std::string::npos);
    EXPECT_EQ(d.sent.substr(d.sent.size() - 6), "QUIT\r\n");
}

TEST(PopClientTest, HostileListingAndLines) {
    // Ids that are too long, numbers beyond the count and garbage are ignored.
    ClientDriver d(false);
    d.Feed(kLogin + "+OK 2 5\r\n+OK\r\n1 " + std::string(71, 'a') +
           "\r\n7 far\r\nx y\r\n2 good\r\n.\r\n");
    EXPECT_EQ(d.client.GetListedIds(), (std::map<int, std::string>{{2, "good"}}));
    // A reply line without end ends the session.
    ClientDriver e(true);
    e.Feed("+OK\r\n" + std::string(PopClient::kMaxReplyLine + 1, 'x'));
    EXPECT_TRUE(e.closed);
    EXPECT_TRUE(e.client.IsEnded());
}

// A host that lists one id for two messages: neither is taken for the one stored before (or
// just now), so no message is deleted without having been stored.
TEST(PopClientTest, IdListedForTwoMessagesIsNoId) {
    ClientDriver d(true, {"dup"});
    d.Feed(kLogin + "+OK 3 30\r\n+OK\r\n1 dup\r\n2 dup\r\n3 dup\r\n.\r\n");
    EXPECT_TRUE(d.client.GetListedIds().empty());
    d.Feed("+OK\r\none\r\n.\r\n+OK\r\n+OK\r\ntwo\r\n.\r\n+OK\r\n+OK\r\nthree\r\n.\r\n+OK\r\n");
    EXPECT_EQ(d.sent.substr(d.sent.find("RETR")),
              "RETR 1\r\nDELE 1\r\nRETR 2\r\nDELE 2\r\nRETR 3\r\nDELE 3\r\nQUIT\r\n");
    EXPECT_EQ(d.stored, (std::vector<std::string>{"one\r\n", "two\r\n", "three\r\n"}));
}

}  // namespace
}  // namespace korvane
