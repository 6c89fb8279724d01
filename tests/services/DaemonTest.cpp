// Daemon reply writers: SendNoSuchUserMessage and SendMessageA, byte for byte.
#include "services/Daemon.h"

#include <gtest/gtest.h>

#include "ServicesFixture.h"
#include "base/FileHelpers.h"

namespace korvane {
namespace {

using DaemonTest = test::ServicesTest;

// The original has no final line end, so the notice must append its bytes exactly as they are.
const char* const kOriginal =
    "From: sender@remote.example\r\nTo: ghost@example.org\r\nSubject: hi\r\n\r\nBody line\r\nlast "
    "line without end";

// The empty address is refused, as is one beginning with the word that opens the notices' own
// From, in any case. A shorter prefix or a leading space is not refused.
TEST_F(DaemonTest, RefusedReplyAddresses) {
    EXPECT_TRUE(Daemon::IsRefusedReplyAddress(""));
    EXPECT_TRUE(Daemon::IsRefusedReplyAddress("Korvane@example.org"));
    EXPECT_TRUE(Daemon::IsRefusedReplyAddress("korvane"));
    EXPECT_TRUE(Daemon::IsRefusedReplyAddress("KORVANE-list@x"));
    EXPECT_FALSE(Daemon::IsRefusedReplyAddress("Korvan@x"));
    EXPECT_FALSE(Daemon::IsRefusedReplyAddress("user@example.org"));
    EXPECT_FALSE(Daemon::IsRefusedReplyAddress(" Korvane@x"));
}

// Fields are in angle brackets, followed by a blank line, the notice line, another blank line and
// "[Original Message]". The original bytes follow unchanged.
TEST_F(DaemonTest, NoSuchUserNoticeByteForByte) {
    home.Write("mlspool/KV0004.MSG", kOriginal);
    ASSERT_TRUE(Daemon::SendNoSuchUserMessage(Server(), "sender@remote.example",
                                              "ghost@example.org", home.At("mlspool/KV0004.MSG")));
    ASSERT_EQ(home.Files("rawfiles"), std::vector<std::string>{"KV0000.RAW"});
    EXPECT_EQ(home.Read("rawfiles/KV0000.RAW"),
              std::string("From <Korvane@example.org>\r\n"
                          "To <sender@remote.example>\r\n"
                          "Subject <RE: No such user>\r\n"
                          "\r\n"
                          "ghost@example.org - no such user here.\r\n"
                          "\r\n"
                          "[Original Message]\r\n") +
                  kOriginal);
    // The message file itself stays where it was.
    EXPECT_EQ(home.Read("mlspool/KV0004.MSG"), kOriginal);
}

// KV0001 is taken, so the first reply gets KV0000 and the second skips to KV0002, always the
// lowest free number.
TEST_F(DaemonTest, RepliesTakeTheLowestFreeNames) {
    home.Write("m.msg", kOriginal);
    home.Write("rawfiles/KV0001.RAW", "From <x>\r\nTo <y>\r\n\r\n");
    ASSERT_TRUE(Daemon::SendNoSuchUserMessage(Server(), "a@b", "u", home.At("m.msg")));
    ASSERT_TRUE(Daemon::SendNoSuchUserMessage(Server(), "a@b", "v", home.At("m.msg")));
    EXPECT_EQ(home.Files("rawfiles"),
              (std::vector<std::string>{"KV0000.RAW", "KV0001.RAW", "KV0002.RAW"}));
    EXPECT_NE(home.Read("rawfiles/KV0000.RAW").find("u - no such user here."), std::string::npos);
    EXPECT_NE(home.Read("rawfiles/KV0002.RAW").find("v - no such user here."), std::string::npos);
}

// Each refused sender returns false with nothing written. Unlike a successful send, these calls
// leave the body file in place.
TEST_F(DaemonTest, NoReplyToTheServerOrToNobody) {
    home.Write("m.msg", kOriginal);
    home.Write("body.wrk", "text\r\n");
    EXPECT_FALSE(Daemon::SendNoSuchUserMessage(Server(), "", "u", home.At("m.msg")));
    EXPECT_FALSE(
        Daemon::SendNoSuchUserMessage(Server(), "korvane@example.org", "u", home.At("m.msg")));
    EXPECT_FALSE(Daemon::SendMessageA(Server(), "", "me@example.org", "s", home.At("body.wrk")));
    EXPECT_FALSE(Daemon::SendMessageA(Server(), "KORVANE@example.org", "me@example.org", "s",
                                      home.At("body.wrk")));
    EXPECT_TRUE(home.Files("rawfiles").empty());
    EXPECT_TRUE(home.Exists("body.wrk"));  // nothing written: the body is left alone
}

TEST_F(DaemonTest, MissingMessageFileWritesNothing) {
    EXPECT_FALSE(Daemon::SendNoSuchUserMessage(Server(), "a@b", "u", home.At("gone.msg")));
    EXPECT_TRUE(home.Files("rawfiles").empty());
}

// The RAW path runs through a regular file, so both calls fail, the body is kept and no work files
// remain.
TEST_F(DaemonTest, UnwritableRawDirectoryWritesNothing) {
    home.Write("blocker", "a file where a directory should be");
    Config().SetRawFilePath("blocker/raw/");
    home.Write("m.msg", kOriginal);
    home.Write("body.txt", "text\r\n");
    EXPECT_FALSE(Daemon::SendNoSuchUserMessage(Server(), "a@b", "u", home.At("m.msg")));
    EXPECT_FALSE(Daemon::SendMessageA(Server(), "a@b", "c@d", "s", home.At("body.txt")));
    EXPECT_TRUE(home.Exists("body.txt"));
    EXPECT_TRUE(WorkFiles().empty());
}

// Without a setup, the notice is not written.
TEST_F(DaemonTest, NoConfigurationWritesNothing) {
    home.Write("m.msg", kOriginal);
    ServerContext unconfigured = Server();
    unconfigured.setup = nullptr;
    EXPECT_FALSE(Daemon::SendNoSuchUserMessage(unconfigured, "a@b", "u", home.At("m.msg")));
    EXPECT_TRUE(home.Files("rawfiles").empty());
}

TEST_F(DaemonTest, GenericReplyByteForByte) {
    home.Write("0003.WRK", "Thanks for your mail.\r\nBye\r\n");
    ASSERT_TRUE(Daemon::SendMessageA(Server(), "sender@remote.example", "user@example.org", "Hello",
                                     home.At("0003.WRK")));
    ASSERT_EQ(home.Files("rawfiles"), std::vector<std::string>{"KV0000.RAW"});
    EXPECT_EQ(home.Read("rawfiles/KV0000.RAW"),
              "From <user@example.org>\r\n"
              "To <sender@remote.example>\r\n"
              "Subject <RE: Hello>\r\n"
              "\r\n"
              "Thanks for your mail.\r\nBye\r\n");
    // A successful SendMessageA deletes its body file.
    EXPECT_FALSE(home.Exists("0003.WRK"));  // the body file is consumed
}

TEST_F(DaemonTest, GenericReplyWithEmptySubjectAndBody) {
    home.Write("b.wrk", "");
    ASSERT_TRUE(Daemon::SendMessageA(Server(), "a@b", "c@d", "", home.At("b.wrk")));
    // An empty subject still gets "RE: ", and an empty body leaves nothing after the blank line.
    EXPECT_EQ(home.Read("rawfiles/KV0000.RAW"), "From <c@d>\r\nTo <a@b>\r\nSubject <RE: >\r\n\r\n");
}

TEST_F(DaemonTest, GenericReplyWithoutBodyFileWritesNothing) {
    EXPECT_FALSE(Daemon::SendMessageA(Server(), "a@b", "c@d", "s", home.At("missing.wrk")));
    EXPECT_TRUE(home.Files("rawfiles").empty());
}

TEST_F(DaemonTest, HeaderValuesStayOnTheirLines) {
    home.Write("b.wrk", "x\r\n");
    ASSERT_TRUE(Daemon::SendMessageA(Server(), "a@b", "c@d",
                                     "one\r\nX-Flag=ATTACH <etc/passwd, MIME>", home.At("b.wrk")));
    // Each of CR and LF becomes a space, and the '<' and '>' inside the subject are kept, so the
    // field stays on one line.
    EXPECT_EQ(home.Read("rawfiles/KV0000.RAW"),
              "From <c@d>\r\nTo <a@b>\r\nSubject <RE: one  X-Flag=ATTACH <etc/passwd, "
              "MIME>>\r\n\r\nx\r\n");
}

TEST_F(DaemonTest, NoTemporaryFilesRemain) {
    home.Write("m.msg", kOriginal);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(Daemon::SendNoSuchUserMessage(Server(), "a@b", "u", home.At("m.msg")));
    for (const std::string& f : home.Files("rawfiles")) {
        // Ten characters means "KV", four characters and ".RAW". No staging name is left behind,
        // and all five replies are present.
        EXPECT_EQ(f.size(), 10u) << f;
        EXPECT_EQ(f.substr(0, 2), "KV") << f;
        EXPECT_EQ(f.substr(6), ".RAW") << f;
    }
    EXPECT_EQ(home.Files("rawfiles").size(), 5u);
}

}  // namespace
}  // namespace korvane
