// Thousands of deterministic pseudo-random byte streams through both servers, built from the
// pieces that matter (verbs, line ends, periods, NULs, long runs) and cut into random reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SessionFuzz.h"

namespace korvane {
namespace {

using namespace std::string_literals;

// Joins a random number of items, each a random byte, a run of one byte repeated, or a listed
// piece; the run's byte comes from the six bytes of "x.\r\n \0", its NUL included.
std::string Stream(fuzz::Lcg& rng, const std::vector<std::string>& pieces) {
    std::string s;
    std::size_t count = 1 + rng.Below(60);
    for (std::size_t i = 0; i < count; ++i) {
        switch (rng.Below(12)) {
            case 0:
                s += static_cast<char>(rng.Below(256));
                break;
            case 1:
                // A second draw picks the bound on the run's length: 12000 only when it comes up
                // 0, otherwise 40, so over-long lines appear without dominating.
                s += std::string(1 + rng.Below(rng.Below(4) == 0 ? 12000 : 40),
                                 "x.\r\n \0"[rng.Below(6)]);
                break;
            default:
                s += pieces[rng.Below(static_cast<std::uint32_t>(pieces.size()))];
        }
    }
    return s;
}

TEST(FuzzTest, SmtpServerHoldsItsInvariants) {
    // Besides single commands, the pieces hold bare dots and line ends, near-miss end lines and
    // whole command runs that reach DATA, so messages are delivered often enough to check.
    const std::vector<std::string> pieces = {
        "HELO x\r\n",
        "EHLO y\r\n",
        "MAIL FROM:<a@b>\r\n",
        "MAIL FROM:<a@b> SIZE=9\r\n",
        "MAIL FROM:<a@b> SIZE=+9\r\n",
        "RCPT TO:<ann@example.org>\r\n",
        "RCPT TO:<ANN@example.org, bob@example.org>\r\n",
        "RCPT TO:<{LIST:staff}bob@example.org>\r\n",
        "\r\n.\n",
        "\n.\r\n",
        "RCPT TO:<j{h}@example.org, staff@example.org>\r\n",
        "DATA\r\n",
        "\r\n.\r\n",
        ".\r\n",
        "..",
        ".",
        "\r\n",
        "\n",
        "\r",
        "QUIT\r\n",
        "RSET\r\n",
        "NOOP\r\n",
        "VRFY ann\r\n",
        "EXPN staff\r\n",
        "EXPN broken\r\n",
        "XYZZ\r\n",
        "TURN\r\n",
        "abc-\r\n",
        "\0"s,
        "To: x\r\n",
        "Subject: s\r\n",
        "HELO x\r\nMAIL FROM:<a@b>\r\nRCPT TO:<staff@example.org>\r\nDATA\r\n",
        "MAIL FROM:<a@b>\r\nRCPT TO:<ann@example.org>\r\nDATA\r\n"};
    // A fixed seed makes every round reproducible from its number, which the failure message
    // carries; an empty string from the check means every invariant held.
    fuzz::Lcg rng(1);
    fuzz::Reached reached;
    for (std::uint32_t round = 0; round < 3000; ++round) {
        std::string input = Stream(rng, pieces);
        std::string failure = fuzz::CheckSmtpSession(input, round, &reached);
        ASSERT_EQ(failure, "") << "round " << round;
    }
    // Guards against streams that never reach delivery: more than 100 messages must have been
    // accepted across the rounds.
    EXPECT_GT(reached.messages, 100);
}

TEST(FuzzTest, PopServerHoldsItsInvariants) {
    // Logins for two users, commands with good, missing, negative and oversized numbers, and
    // fragments that break commands apart.
    const std::vector<std::string> pieces = {"USER ann\r\n",
                                             "PASS secret\r\n",
                                             "USER dee\r\n",
                                             "PASS pw\r\n",
                                             "STAT\r\n",
                                             "LIST\r\n",
                                             "LIST 2\r\n",
                                             "LIST -5\r\n",
                                             "RETR 1\r\n",
                                             "RETR 3\r\n",
                                             "TOP 2 1\r\n",
                                             "TOP 99999999999\r\n",
                                             "UIDL\r\n",
                                             "UIDL 2\r\n",
                                             "DELE 1\r\n",
                                             "DELE 3\r\n",
                                             "RSET\r\n",
                                             "NOOP\r\n",
                                             "QUIT\r\n",
                                             "XYZZ\r\n",
                                             "\r\n",
                                             "\n",
                                             "\r",
                                             " ",
                                             "\0"s,
                                             "1",
                                             "-",
                                             "USER ann\r\nPASS secret\r\n",
                                             "DELE 2\r\nQUIT\r\n"};
    fuzz::Lcg rng(2);
    fuzz::Reached reached;
    for (std::uint32_t round = 0; round < 3000; ++round) {
        std::string input = Stream(rng, pieces);
        std::string failure = fuzz::CheckPopSession(input, round, &reached);
        ASSERT_EQ(failure, "") << "round " << round;
    }
    // Requires that both retrievals and the update state after QUIT were actually reached, not
    // just rejected commands.
    EXPECT_GT(reached.transfers, 100);
    EXPECT_GT(reached.updates, 20);
}

}  // namespace
}  // namespace korvane
