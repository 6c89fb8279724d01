// CreateRfc822Message: one recipient's copy of a received message, and its notice lines.
#include "message/MessageCopy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestHome.h"
#include "message/LineSource.h"
#include "message/Rfc822.h"

namespace korvane {
namespace {

using namespace std::string_literals;

// Each copy starts with this line and a CRLF, ahead of the client's header.
const std::string kTrace = "Recieved: from client [192.0.2.7] by example.org [10.0.0.1]; today";
// The pair that CreateRfc822Message writes in place of the client's first To:, or at the end of
// the header block when there is none.
const std::string kEnvelope = "To: ann@example.org\r\nReply-To: sender@remote.example\r\n";

std::string Copy(const std::string& data, const ListNotice* notice = nullptr,
                 std::size_t pieceSize = 8192) {
    StringLineSource source(data, pieceSize);
    StringSink sink;
    EXPECT_TRUE(CreateRfc822Message(source, sink, kTrace, "ann@example.org",
                                    "sender@remote.example", notice));
    return sink.text;
}

struct CopyCase {
    const char* name;
    std::string data;
    std::string expected;  // after the trace line
};

// Worked cases: only the first To: is replaced, and later ones are dropped together with their
// folds. Reply-To:, the "X-To " and "x-from" word forms and X-Actual-To: are removed, while
// "X-To:" with a colon is kept. An unterminated last header line gets a CRLF before the envelope,
// with no blank line added. Body bytes, including NUL, bare CR and LF and a missing final line
// end, pass through unchanged.
std::vector<CopyCase> CopyCases() {
    const std::string body = "To whom it may concern:\r\nto: not a header\r\nReply-To: body\r\n";
    return {
        {"To: rewritten, body untouched",
         "From: s@r\r\nTo: someone@else\r\nSubject: x\r\n\r\n" + body,
         "From: s@r\r\n" + kEnvelope + "Subject: x\r\n\r\n" + body},
        {"folded To: goes whole", "To: a@b,\r\n\tc@d,\r\n e@f\r\nSubject: x\r\n\r\nhi\r\n",
         kEnvelope + "Subject: x\r\n\r\nhi\r\n"},
        {"lower-case field name and blank before the colon", "to : a@b\r\n\r\nhi\r\n",
         kEnvelope + "\r\nhi\r\n"},
        {"no To: (Bcc) gets one at the end of the header", "From: s@r\r\nSubject: x\r\n\r\nhi\r\n",
         "From: s@r\r\nSubject: x\r\n" + kEnvelope + "\r\nhi\r\n"},
        {"second To: dropped", "To: a@b\r\nTo: c@d\r\n\r\n", kEnvelope + "\r\n"},
        {"client Reply-To: and envelope overrides dropped with their folds",
         "X-To other@x\r\nReply-To: a@b,\r\n  c@d\r\nx-from evil@x\r\nX-Actual-To: z@x\r\n"
         "X-To: kept@x\r\nFrom: s@r\r\n\r\nX-To body@x\r\n",
         "X-To: kept@x\r\nFrom: s@r\r\n" + kEnvelope + "\r\nX-To body@x\r\n"},
        {"text ending inside the header", "From: s@r", "From: s@r\r\n" + kEnvelope},
        {"text ending after a header line", "From: s@r\r\n", "From: s@r\r\n" + kEnvelope},
        {"empty text", "", kEnvelope},
        {"body only", "\r\nhello\r\n", kEnvelope + "\r\nhello\r\n"},
        {"a line of blanks is folding white space, not the end",
         "From: s@r\r\n   \r\nTo: x@y\r\n\r\nb\r\n",
         "From: s@r\r\n   \r\n" + kEnvelope + "\r\nb\r\n"},
        {"a line starting with NUL is a header line", "From: s@r\r\n\0To: x\r\nTo: y\r\n\r\n"s,
         "From: s@r\r\n\0To: x\r\n"s + kEnvelope + "\r\n"},
        {"body bytes kept exactly", "Subject: x\r\n\r\na\0b\r\n\rbare\nend"s,
         "Subject: x\r\n" + kEnvelope + "\r\na\0b\r\n\rbare\nend"s},
    };
}

TEST(MessageCopyTest, RewritesOnlyTheHeaderBlock) {
    for (const CopyCase& c : CopyCases()) {
        // The expected texts leave out the trace line, so it is prepended here.
        EXPECT_EQ(Copy(c.data), kTrace + "\r\n" + c.expected) << c.name;
    }
}

// The 20000-character values exceed every piece size. The Subject line must come out whole, and
// the folded To: line is still replaced as one field despite its "\tmore" continuation.
TEST(MessageCopyTest, LongLinesStayWholeWhateverThePieceSize) {
    const std::string longValue(20000, 'v');
    const std::string data = "Subject: " + longValue + "\r\nTo: " + longValue + "\r\n\tmore\r\n" +
                             "\r\n" + longValue + "\r\n";
    const std::string expected =
        kTrace + "\r\nSubject: " + longValue + "\r\n" + kEnvelope + "\r\n" + longValue + "\r\n";
    for (std::size_t piece : {256u, 300u, 8192u, 65536u}) {
        EXPECT_EQ(Copy(data, nullptr, piece), expected) << piece;
    }
}

// The copy is written to a file and parsed back, to show that the envelope fields win over
// anything the client wrote, or left out.
TEST(MessageCopyTest, TheMessageModelReadsTheEnvelopeOfTheCopy) {
    // Whatever the client wrote, the copy parses to this copy's recipient and reply-to.
    test::TestHome home;
    std::vector<std::string> datas = {
        "From: s@r\r\nTo: other@x\r\nReply-To: other@x\r\n\r\nTo: body@x\r\n",
        "X-To hijack@x\r\nX-From forged@x\r\nFrom: s@r\r\n\r\n",
        "From: s@r\r\nSubject: no recipient header\r\n\r\nbody\r\n",
        "From: s@r",
    };
    for (const std::string& data : datas) {
        home.Write("KV0001.MSG", Copy(data));
        Rfc822 m(home.At("KV0001.MSG"));
        ASSERT_TRUE(m.ParseMessage()) << data;
        EXPECT_EQ(m.GetSender(), "s@r") << data;
        EXPECT_EQ(m.GetRecipient(), "ann@example.org") << data;
        EXPECT_EQ(m.GetActualTo(), "ann@example.org") << data;
        EXPECT_EQ(m.GetReplyTo(), "sender@remote.example") << data;
    }
}

// The last argument is written as a From: line after the envelope only when the header has no
// From:. A lower-case "from:" counts as one, and a From: line in the body does not. Empty text
// gets the envelope and From: with no blank line after them.
TEST(MessageCopyTest, AHeaderWithoutFromGetsTheEnvelopeSender) {
    // Bare text from a client (no header at all, or no From:) still names its sender, so the
    // router can deliver it; a From: of the client's own is never replaced.
    struct Case {
        std::string data, expected;
    } cases[] = {
        {"", kEnvelope + "From: env@remote.example\r\n"},
        {"Subject: x\r\n\r\nhi\r\n",
         "Subject: x\r\n" + kEnvelope + "From: env@remote.example\r\n\r\nhi\r\n"},
        {"from: s@r\r\nTo: a@b\r\n\r\nFrom: body\r\n",
         "from: s@r\r\n" + kEnvelope + "\r\nFrom: body\r\n"},
    };
    for (const Case& c : cases) {
        StringLineSource source(c.data, 8192);
        StringSink sink;
        ASSERT_TRUE(CreateRfc822Message(source, sink, kTrace, "ann@example.org",
                                        "sender@remote.example", nullptr, "env@remote.example"));
        EXPECT_EQ(sink.text, kTrace + "\r\n" + c.expected) << c.data;
    }
    test::TestHome home;
    StringLineSource source("Subject: bare\r\n\r\nhi\r\n", 8192);
    StringSink sink;
    ASSERT_TRUE(CreateRfc822Message(source, sink, kTrace, "ann@example.org",
                                    "sender@remote.example", nullptr, "env@remote.example"));
    home.Write("KV0001.MSG", sink.text);
    Rfc822 m(home.At("KV0001.MSG"));
    ASSERT_TRUE(m.ParseMessage());
    EXPECT_EQ(m.GetSender(), "env@remote.example");
}

TEST(MessageCopyTest, NoticeFollowsTheHeaderBlock) {
    // The lines of the notice follow the blank line that ends the header. The line starting with
    // '#' is skipped, and the empty string becomes a blank line before the body.
    ListNotice notice{{"# a comment", "Posted to $LISTNAME$ by $POSTER$.", ""}, "Staff", "p@x"};
    EXPECT_EQ(Copy("Subject: x\r\n\r\nhi\r\n\r\nbye\r\n", &notice),
              kTrace + "\r\nSubject: x\r\n" + kEnvelope +
                  "\r\nPosted to Staff by p@x.\r\n\r\nhi\r\n\r\nbye\r\n");
    // No body: no place for a notice.
    EXPECT_EQ(Copy("Subject: x\r\n", &notice), kTrace + "\r\nSubject: x\r\n" + kEnvelope);
}

// Each macro is filled only at its first occurrence, and the inserted text is not scanned again.
// In "$LISTNAME$POSTER$", the '$' shared by the two macros is used up by the first one, leaving
// "POSTER$". The filled line is cut to 500 characters.
TEST(MessageCopyTest, NoticeLinesReplaceEachMacroOnce) {
    struct Case {
        std::string line;
        std::string list;
        std::string poster;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"$LISTNAME$ and $POSTER$", "L", "P", "L and P"},
        {"$POSTER$ then $LISTNAME$", "L", "P", "P then L"},
        {"$LISTNAME$ $LISTNAME$ $POSTER$ $POSTER$", "L", "P", "L $LISTNAME$ P $POSTER$"},
        {"$LISTNAME$ by $POSTER$", "$POSTER$", "P", "$POSTER$ by P"},
        {"$LISTNAME$ by $POSTER$", "L", "$LISTNAME$", "L by $LISTNAME$"},
        {"$LISTNAME$POSTER$", "L", "P", "LPOSTER$"},
        {"no macros", "L", "P", "no macros"},
        {"$POSTER$", "L", std::string(600, 'p'), std::string(500, 'p')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FillNoticeLine(c.line, c.list, c.poster), c.expected) << c.line;
    }
}

TEST(MessageCopyTest, ValuesStayOnTheirLines) {
    StringLineSource source("Subject: x\r\n\r\n");
    StringSink sink;
    // Each value stops at its first CR or LF, so the text after a line break never becomes a
    // header line of its own.
    ASSERT_TRUE(CreateRfc822Message(source, sink, "Recieved: a\r\nX-To evil", "ann@x\r\nBcc: y",
                                    "s@r\nX: y", nullptr));
    EXPECT_EQ(sink.text, "Recieved: a\r\nSubject: x\r\nTo: ann@x\r\nReply-To: s@r\r\n\r\n");
    // In the trace line, CR and LF in the client's name become blanks, and the trailing LF of the
    // date is dropped.
    EXPECT_EQ(FormatTraceLine("evil\r\nX-To: x", "1.2.3.4", "example.org", "10.0.0.1",
                              "Tue, 05 Mar 96 14:07:09 EST\n"),
              "Recieved: from evil  X-To: x [1.2.3.4] by example.org [10.0.0.1]; Tue, 05 Mar 96 "
              "14:07:09 EST");
    // IPv6 addresses carry their tag inside the brackets.
    EXPECT_EQ(FormatTraceLine("mx", "2001:db8::1", "example.org", "::1", "Tue\n"),
              "Recieved: from mx [IPv6:2001:db8::1] by example.org [IPv6:::1]; Tue");
}

TEST(MessageCopyTest, ASinkFailureStopsTheCopy) {
    // Accepts three writes and fails every write after that; the message needs more than three, so
    // the failure is certain to be reached.
    struct FailingSink : ByteSink {
        int left = 3;
        bool Write(std::string_view) override { return left-- > 0; }
    };
    StringLineSource source("From: s@r\r\nSubject: x\r\n\r\nbody\r\nmore\r\n");
    FailingSink sink;
    // A failed write makes CreateRfc822Message return false instead of going on with the copy.
    EXPECT_FALSE(CreateRfc822Message(source, sink, kTrace, "a@b", "c@d", nullptr));
}

}  // namespace
}  // namespace korvane
