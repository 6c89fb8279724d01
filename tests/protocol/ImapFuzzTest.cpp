// Deterministic pseudo-random streams through the IMAP command reader and pseudo-random messages
// through the MIME tree and FETCH, with the checks the libFuzzer targets make (ImapFuzz.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImapFuzz.h"

namespace korvane {
namespace {

using namespace std::string_literals;

// Builds one input from count chunks. Each chunk is a draw of rng.Below(10): 0 adds one random
// byte, 1 adds a run of a single character, and 2 to 9 add a whole piece. So most of the input is
// grammar, with noise spread through it.
std::string Compose(fuzz::Lcg& rng, const std::vector<std::string>& pieces, std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) {
        switch (rng.Below(10)) {
            case 0:
                s += static_cast<char>(rng.Below(256));
                break;
            case 1:
                // The run repeats one of eight characters, the NUL among them. Runs are 1 to 30
                // bytes long, or up to 3000 on one draw in four. Long runs can cross the line,
                // command and literal bounds that CheckImapReader draws, whose smallest maxLine is
                // 200.
                s += std::string(1 + rng.Below(rng.Below(4) == 0 ? 3000 : 30),
                                 "x(\r\n \0\"{"[rng.Below(8)]);
                break;
            default:
                s += pieces[rng.Below(static_cast<std::uint32_t>(pieces.size()))];
        }
    }
    return s;
}

// Mixes command fragments, literal headers of every kind and line ends in random order, so the
// reader meets half-commands, huge literal sizes and stray IDLE or DONE lines.
TEST(ImapFuzzTest, CommandReaderHoldsItsInvariants) {
    const std::vector<std::string> pieces = {
        "a1 ",
        "UID ",
        "FETCH ",
        "1:*,3 ",
        "(BODY.PEEK[1.2.HEADER.FIELDS (From)]<0.10> ",
        "BINARY[2] ",
        "SEARCH ",
        "OR ",
        "NOT ",
        "(",
        ")",
        "CHARSET ISO-8859-1 ",
        "SUBJECT ",
        "\"q\\\"x\" ",
        "{3}\r\nabc",
        "{5+}\r\nab\r\nc",
        "~{2+}\r\n\0\0"s,
        "{99999999999}\r\n",
        "APPEND INBOX ",
        "(\\Seen) ",
        "\"1-Jan-2024 00:00:00 +0000\" ",
        "LOGIN ann pw",
        "SELECT \"&ZeVnLIqe-\" (QRESYNC (1 2 1:5 (1 2))) ",
        "LIST (SUBSCRIBED) \"\" (* %) RETURN "
        "(STATUS (MESSAGES))",
        "IDLE\r\n",
        "DONE\r\n",
        "AUTHENTICATE PLAIN =\r\n",
        "STARTTLS\r\n",
        "STORE 1 (UNCHANGEDSINCE 5) +FLAGS.SILENT (\\Deleted) ",
        "\r\n",
        "\n",
        "$ ",
        "* ",
    };
    // A fixed seed means every run reads the same 3000 inputs. The iteration number i also seeds
    // the reader's limits and read splits, so the printed seed names the failing case.
    fuzz::Lcg rng(30);
    for (std::uint32_t i = 0; i < 3000; ++i) {
        std::string input = Compose(rng, pieces, 1 + rng.Below(50));
        std::string failure = fuzz::CheckImapReader(input, i);
        ASSERT_TRUE(failure.empty()) << failure << " seed " << i;
    }
}

// Pieces are header lines, boundaries with and without the closing "--", folded lines, encoded
// body lines, a NUL and a 0xFF byte. Random order gives unterminated multiparts, boundaries with
// no Content-Type and nesting through message/rfc822.
TEST(ImapFuzzTest, MimeTreeHoldsItsInvariants) {
    const std::vector<std::string> pieces = {
        "Content-Type: multipart/mixed; boundary=a\r\n",
        "Content-Type: multipart/alternative;"
        " boundary=\"b\"\r\n",
        "Content-Type: message/rfc822\r\n",
        "Content-Type: text/plain; "
        "charset=iso-8859-1\r\n",
        "Content-Transfer-Encoding: base64\r\n",
        "Content-Transfer-Encoding: quoted-printable\r\n",
        "Content-Transfer-Encoding: x-y\r\n",
        "Content-Disposition: attachment; filename*0*=utf-8''a%20; filename*1=b\r\n",
        "\r\n",
        "\n",
        "--a\r\n",
        "--b\r\n",
        "--a--\r\n",
        "--b--",
        "From: \"A\" <a@b>, g: c@d;\r\n",
        "Subject: =?utf-8?q?x=C3=A9?=\r\n",
        "Date: 1 Jan 2024 00:00 +0000\r\n",
        " folded\r\n",
        "=C3=A9=\r\n",
        "aGVsbG8=\r\n",
        "\0"s,
        "\xFF",
    };
    // Same scheme as the command test: a fixed stream of inputs, and a failure reports the
    // iteration at which it happened.
    fuzz::Lcg rng(2045);
    for (std::uint32_t i = 0; i < 3000; ++i) {
        std::string input = Compose(rng, pieces, 1 + rng.Below(80));
        std::string failure = fuzz::CheckMimeMessage(input);
        ASSERT_TRUE(failure.empty()) << failure << " seed " << i;
    }
}

}  // namespace
}  // namespace korvane
