// Automatic replies: who is never answered, the reply itself, the once-a-day log, and the
// auto-process program; and the effects that carry them out once a delivery is durable.
#include "services/AutoResponder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ServicesFixture.h"
#include "message/Rfc822.h"
#include "services/Daemon.h"
#include "services/DeliveryEffects.h"

namespace korvane {
namespace {

// The message is kept in a member because Parse hands out a reference to it.
class AutoResponderTest : public test::ServicesTest {
  protected:
    // extra ends with its own CR LF, so the CR LF that follows it closes the header and the body
    // is "First" then "Second".
    Rfc822& Parse(const std::string& sender, const std::string& extra,
                  const std::string& subject = "Hello") {
        home.Write("users/ann/KV0000.MSG", "From: " + sender +
                                               "\r\nTo: ann@example.org\r\nSubject: " + subject +
                                               "\r\n" + extra + "\r\nFirst\r\nSecond\r\n");
        message = std::make_unique<Rfc822>(home.At("users/ann/KV0000.MSG"));
        EXPECT_TRUE(message->ParseMessage());
        return *message;
    }
    std::unique_ptr<Rfc822> message;
};

TEST_F(AutoResponderTest, WhoIsNeverAnswered) {
    struct Case {
        std::string sender, extra;
        bool answered;
    };
    // No reply goes to a MAILER-DAEMON or Postmaster sender in any case, to a sender starting with
    // the word the daemon's own addresses start with, or when Auto-Submitted has any value but
    // "no". Precedence bulk, junk or list also blocks a reply, in any case of field name or value,
    // while "first-class" does not.
    const std::vector<Case> cases = {
        {"mary@example.net", "", true},
        {"mary@example.net", "Auto-Submitted: no\r\n", true},
        {"mary@example.net", "Precedence: first-class\r\n", true},
        {"MAILER-DAEMON@example.net", "", false},
        {"Postmaster@example.net", "", false},
        {"korvane@example.org", "", false},
        {"mary@example.net", "Auto-Submitted: auto-replied\r\n", false},
        {"mary@example.net", "Auto-Submitted: auto-generated; by=x\r\n", false},
        {"mary@example.net", "Precedence: bulk\r\n", false},
        {"mary@example.net", "precedence: JUNK\r\n", false},
        {"mary@example.net", "Precedence: list\r\n", false},
    };
    for (const Case& c : cases) {
        // An empty reason means the message gets an answer.
        std::string why = AutoResponder::ReasonNotToAnswer(Parse(c.sender, c.extra));
        EXPECT_EQ(why.empty(), c.answered) << c.sender << " " << c.extra << ": " << why;
    }
}

TEST_F(AutoResponderTest, ReplyFromTheScriptWithoutExpandingMailText) {
    // The '#' line is skipped. $BODY$ repeats the text before it on every body line, and each
    // placeholder is filled once, so the $SENDER$ and backslash form inside the subject are copied
    // as they are.
    home.Write("away.rsp", "# comment\r\nRe: $SUBJECT$ from $SENDER$\r\n> $BODY$\r\nc:\\0092x\r\n");
    Rfc822& m = Parse("mary@example.net", "", "$SENDER$ \\065");
    std::unique_ptr<StagedFile> reply =
        AutoResponder::PrepareResponse(Server(), m, home.At("away.rsp"));
    ASSERT_NE(reply, nullptr);
    for (const std::string& f : home.Files("rawfiles")) {
        // Before the commit, no .RAW name exists in rawfiles.
        EXPECT_EQ(f.find(".RAW"), std::string::npos) << f;  // nothing the converter takes yet
    }
    // The commit gives the reply its RAW name. The subject gets "RE:" in upper case and an
    // Auto-Submitted field is added.
    ASSERT_TRUE(Daemon::CommitReply(*reply));
    ASSERT_EQ(home.Files("rawfiles"), std::vector<std::string>{"KV0000.RAW"});
    EXPECT_EQ(home.Read("rawfiles/KV0000.RAW"),
              "From <ann@example.org>\r\nTo <mary@example.net>\r\n"
              "Subject <RE: $SENDER$ \\065>\r\nAuto-Submitted <auto-replied>\r\n\r\n"
              "Re: $SENDER$ \\065 from mary@example.net\r\n> First\r\n> Second\r\nc:\\x\r\n");
    EXPECT_TRUE(WorkFiles().empty());
    // A missing script yields no reply.
    EXPECT_EQ(AutoResponder::PrepareResponse(Server(), m, home.At("missing.rsp")), nullptr);
}

// The account and the sender are compared without regard to case.
TEST_F(AutoResponderTest, OneReplyPerSenderAndAccountADay) {
    EXPECT_FALSE(AutoResponder::AnsweredToday(Server(), "ann", "mary@x", "20261213"));
    ASSERT_TRUE(AutoResponder::NoteAnswered(Server(), "ann", "Mary@X", "20261212"));
    ASSERT_TRUE(AutoResponder::NoteAnswered(Server(), "ann", "mary@x", "20261213"));
    EXPECT_TRUE(AutoResponder::AnsweredToday(Server(), "ANN", "MARY@x", "20261213"));
    EXPECT_FALSE(AutoResponder::AnsweredToday(Server(), "bob", "mary@x", "20261213"));
    EXPECT_FALSE(AutoResponder::AnsweredToday(Server(), "ann", "joe@x", "20261213"));
    // Only the day's entries are kept.
    EXPECT_EQ(home.Read(AutoResponder::kReplyLogName), "20261213 ann mary@x\r\n");
    // A sender holding CR LF is refused, so it cannot add a second line to the log.
    EXPECT_FALSE(AutoResponder::NoteAnswered(Server(), "ann", "a@b\r\n20261213 bob x", "20261213"));
    EXPECT_EQ(AutoResponder::Today().size(), 8u);
}

// The script writes each argument followed by '|' to "$0.out". A path with a space and ';'
// arriving as exactly one argument shows no shell splitting takes place.
TEST_F(AutoResponderTest, ProgramGetsThePathAsOneArgument) {
    home.Write("notify.sh", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.out\"\n");
    ::chmod(home.At("notify.sh").c_str(), 0755);
    ASSERT_EQ(AutoResponder::RunAutoProcess(home.At("notify.sh"), true,
                                            home.At("a dir/KV0000.MSG; rm -rf x")),
              0);
    std::string out;
    // The loop polls for up to 2 seconds, since the program may still be running after
    // RunAutoProcess returns 0.
    for (int i = 0; i < 200 && out.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        out = home.Read("notify.sh.out");
    }
    EXPECT_EQ(out, home.At("a dir/KV0000.MSG; rm -rf x") + "|");
    // A program that does not exist returns 2.
    EXPECT_EQ(AutoResponder::RunAutoProcess(home.At("missing"), false, "x"), 2);
}

TEST_F(AutoResponderTest, EffectsRunOnceInOrderOrAreDropped) {
    std::vector<std::string> log;
    {
        DeliveryEffects effects;
        effects.Add([&](const std::string& d) { log.push_back("first " + d); },
                    [&]() { log.push_back("undo first"); });
        effects.Add([&](const std::string& d) { log.push_back("second " + d); });
        // Complete runs the actions in order with the delivered path. The second call runs
        // nothing, and no undo runs once completion has happened.
        effects.Complete("box/KV0000.MSG");
        effects.Complete("again");
    }
    EXPECT_EQ(log, (std::vector<std::string>{"first box/KV0000.MSG", "second box/KV0000.MSG"}));

    // A prepared RAW file of a delivery that fails never appears.
    home.Write("body.wrk", "text\r\n");
    log.clear();
    {
        // Leaving scope without Complete runs only the undo actions. The staged RAW never gets its
        // name, and its "sent" action never runs.
        DeliveryEffects effects;
        effects.AddRaw(Daemon::PrepareMessage(Server(), "a@b", "c@d", "s", home.At("body.wrk"),
                                              Daemon::kAutoGenerated),
                       [&]() { log.push_back("sent"); });
        effects.Add({}, [&]() { log.push_back("undone"); });
    }
    EXPECT_EQ(log, std::vector<std::string>{"undone"});
    EXPECT_TRUE(home.Files("rawfiles").empty());
}

}  // namespace
}  // namespace korvane
