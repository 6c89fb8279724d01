// FilterMessage: a message through a mailbox-format template.
#include "services/FilterMessage.h"

#include "queue/StagedFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

#include "ServicesFixture.h"
#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "message/Rfc822.h"
#include "queue/StagedFile.h"

namespace korvane {
namespace {

using namespace std::string_literals;

// Default input for Filter and Run: ten CRLF header lines, an empty line, then four body lines.
// The empty body line and the line with leading and trailing spaces let tests see that body
// whitespace is copied unchanged.
const char* const kMessage =
    "Recieved: from relay [192.0.2.1] by example.org [192.0.2.2]; Tue, 05 Mar 96 14:07:09 EST\r\n"
    "From: Sender Name <sender@remote.example>\r\n"
    "To: user@example.org\r\n"
    "Date: Tue, 05 Mar 96 14:07:09 EST\r\n"
    "Subject: Quarterly figures\r\n"
    "Message-Id: <ABC123@remote.example>\r\n"
    "X-Actual-To: <list@example.org>\r\n"
    "X-Actual-From: <origin@remote.example>\r\n"
    "Reply-To: replies@remote.example\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "First body line\r\n"
    "\r\n"
    "  indented body line with trailing spaces  \r\n"
    "Last line\r\n";

// Fixture helpers. Filter writes the message and a template named test.mbf, then runs
// FilterMessage with format name "TEST". Run also reads back the work file's bytes and removes the
// file.
class FilterMessageTest : public test::ServicesTest {
  protected:
    // Writes the message, parses it, and runs FilterMessage with a template given as text.
    std::string Filter(const std::string& templ, const std::string& message = kMessage,
                       bool reply = false, bool keep = true) {
        // Every call writes the same spool name, so a later call replaces the message of an
        // earlier one.
        home.Write("mlspool/KV0000.MSG", message);
        // The parsed message is held in a member, so it stays alive after Filter returns; each
        // call replaces it.
        msg = std::make_unique<Rfc822>(home.At("mlspool/KV0000.MSG"));
        msg->ParseMessage();
        EXPECT_TRUE(WriteTextFile(home.At("test.mbf"), templ));
        std::string work;
        // FilterMessage returns the work file's path and also stores it in work. The next check
        // makes sure both agree, and both are empty when the call fails.
        std::string result = FilterMessage(
            Server(), *msg, "TEST", work, FilterOptions{.sendAsReply = reply, .keepMessage = keep});
        EXPECT_EQ(result, work);
        return result;
    }
    // The work file's bytes, the file removed afterwards.
    std::string Output(const std::string& path) {
        // home.Read takes a path relative to home, so the home prefix is cut off. This assumes the
        // work file lies under home.Path(), which holds for the program directory and for the
        // stage directories used here.
        std::string bytes = home.Read(path.substr(home.Path().size()));
        // Removing the work file after reading it keeps it from lingering once its contents have
        // been checked.
        DeleteFile(path);
        return bytes;
    }
    // On failure the test records an error and returns an empty string, so the comparison that
    // follows fails without trying to read a file that does not exist.
    std::string Run(const std::string& templ, const std::string& message = kMessage) {
        std::string path = Filter(templ, message);
        EXPECT_FALSE(path.empty());
        // An empty path means no work file was written, so there is nothing to read back.
        return path.empty() ? std::string() : Output(path);
    }

    std::unique_ptr<Rfc822> msg;
};

// kMessage up to the empty line. Expected outputs are built from this block and kBodyLines so they
// stay in step with kMessage.
const char* const kHeaderLines =
    "Recieved: from relay [192.0.2.1] by example.org [192.0.2.2]; Tue, 05 Mar 96 14:07:09 EST\r\n"
    "From: Sender Name <sender@remote.example>\r\n"
    "To: user@example.org\r\n"
    "Date: Tue, 05 Mar 96 14:07:09 EST\r\n"
    "Subject: Quarterly figures\r\n"
    "Message-Id: <ABC123@remote.example>\r\n"
    "X-Actual-To: <list@example.org>\r\n"
    "X-Actual-From: <origin@remote.example>\r\n"
    "Reply-To: replies@remote.example\r\n"
    "Content-Type: text/plain\r\n";

// kMessage after the empty line, byte for byte. It includes the empty line and the line with
// spaces at both ends.
const char* const kBodyLines =
    "First body line\r\n"
    "\r\n"
    "  indented body line with trailing spaces  \r\n"
    "Last line\r\n";

TEST_F(FilterMessageTest, DefaultRfc822Format) {
    // Writes the shipped default template so that the real RFC822 layout is tested rather than a
    // hand-made one.
    ASSERT_TRUE(WriteTextFile(home.At("rfc822.mbf"), text::kDefaultRfc822Mbf));
    home.Write("mlspool/KV0000.MSG", kMessage);
    Rfc822 m(home.At("mlspool/KV0000.MSG"));
    ASSERT_TRUE(m.ParseMessage());
    std::string work;
    std::string path = FilterMessage(Server(), m, "RFC822", work);
    // With no stage directory, the first work file is 0000.WRK in the program directory, which
    // here is home.
    EXPECT_EQ(path, home.At("0000.WRK"));
    EXPECT_EQ(work, path);
    // Header lines are copied unchanged. The template adds one X-MBF-FILE line, then the empty
    // line, then the body.
    EXPECT_EQ(home.Read("0000.WRK"),
              std::string(kHeaderLines) +
                  "X-MBF-FILE: Korvane Gateway to RFC822 (RFC822.MBF v1.0)\r\n"
                  "\r\n" +
                  kBodyLines);
    // keepMessage defaults to keeping the message, so the spool file survives the call.
    EXPECT_TRUE(home.Exists("mlspool/KV0000.MSG"));  // kept
    // The next call takes the next free name.
    std::string second;
    // The lower-case format name still finds rfc822.mbf. Because 0000.WRK still exists, the
    // numbering moves on to 0001.
    EXPECT_EQ(FilterMessage(Server(), m, "rfc822", second), home.At("0001.WRK"));
    EXPECT_EQ(home.Read("0001.WRK"), home.Read("0000.WRK"));
}

TEST_F(FilterMessageTest, TemplateTable) {
    struct Case {
        const char* name;
        // Template text with LF line ends, written to test.mbf.
        std::string templ;
        // Expected work file bytes, always with CRLF line ends.
        std::string expected;
    };
    // Rules the table shows. A template line holding $HEADERS$ or $BODY$ is written once per line
    // of that block, with the text before and after it. Each LF in the template becomes CRLF.
    // Lines starting with # or ; are skipped. Field words are case-sensitive, and unknown ones are
    // left as they stand. A backslash escape is replaced by a character or removed. A line equal
    // to the hide marker, in any case, is dropped.
    const std::vector<Case> cases = {
        {"quoted body", "> $BODY$\n",
         "> First body line\r\n> \r\n>   indented body line with trailing spaces  \r\n> Last "
         "line\r\n"},
        {"headers with prefix and suffix", "[$HEADERS$]\n",
         "[Recieved: from relay [192.0.2.1] by example.org [192.0.2.2]; Tue, 05 Mar 96 14:07:09 "
         "EST]\r\n"
         "[From: Sender Name <sender@remote.example>]\r\n[To: user@example.org]\r\n"
         "[Date: Tue, 05 Mar 96 14:07:09 EST]\r\n[Subject: Quarterly figures]\r\n"
         "[Message-Id: <ABC123@remote.example>]\r\n[X-Actual-To: <list@example.org>]\r\n"
         "[X-Actual-From: <origin@remote.example>]\r\n[Reply-To: replies@remote.example]\r\n"
         "[Content-Type: text/plain]\r\n"},
        {"body before headers", "$BODY$\n--\n$HEADERS$\n",
         std::string(kBodyLines) + "--\r\n" + kHeaderLines},
        {"body twice", "$BODY$\n$BODY$\n", std::string(kBodyLines) + kBodyLines},
        {"comments and properties skipped", "# comment\n; msg-ext = TXT\nkept\n", "kept\r\n"},
        {"empty template line", "\n", "\r\n"},
        {"empty template", "", ""},
        {"fields",
         "$SENDER$|$SENDERMAILBOX$|$SENDERDOMAIN$\n$RECIPIENT$|$RECIPIENTMAILBOX$|$RECIPIENTDOMAIN$"
         "\n"
         "$SUBJECT$|$MESSAGEID$|$CONTENTTYPE$\n$DATESTAMP$|$ACTUALTO$|$ACTUALFROM$|$REPLYTO$\n"
         "$PRODUCTID$|$ATTACHMENTCOUNT$\n",
         "sender@remote.example|sender|remote.example\r\nuser@example.org|user|example.org\r\n"
         "Quarterly figures|ABC123@remote.example|TEXT/PLAIN\r\n"
         "Tue, 05 Mar 96 14:07:09 "
         "EST|list@example.org|origin@remote.example|replies@remote.example\r\n"
         "Korvane Server v2.0 Beta-32|0\r\n"},
        {"every occurrence", "$SUBJECT$ and $SUBJECT$ and $SUBJECT$\n",
         "Quarterly figures and Quarterly figures and Quarterly figures\r\n"},
        {"field words are case-sensitive", "$subject$\n", "$subject$\r\n"},
        {"unknown word stays", "$NOSUCHWORD$\n", "$NOSUCHWORD$\r\n"},
        {"escape", "a\\d065b\n", "aAb\r\n"},
        {"escape to CR LF", "x\\x013\\x010y\n", "x\r\ny\r\n"},
        {"escape with fewer digits", "<\\x65>\n", "<A\r\n"},
        {"path is not written as it stands", "c:\\data\n", "c:\r\n"},
        {"escape at the end", "end\\\n", "end\r\n"},
        {"two escapes", "\\#072\\#105!\n", "Hi!\r\n"},
        {"hide marker", "__HIDE-THIS-LINE!__\nshown\n", "shown\r\n"},
        {"hide marker any case", "__hide-this-line!__\n", ""},
        {"hide marker with text is written", "x__HIDE-THIS-LINE!__\n", "x__HIDE-THIS-LINE!__\r\n"},
        {"attachment count", "Files: $ATTACHMENTCOUNT$\n", "Files: 0\r\n"},
        {"attachment slot without attachments", "[$ATTACHMENT(1)$]\n", "[]\r\n"},
        {"attachments without attachments", "[$ATTACHMENTS$]\n", ""},
        {"attachment word without )$ is text", "$ATTACHMENT(1\n", "$ATTACHMENT(1\r\n"},
        {"part boundary both spellings", "$PARTBOUNDRY$|$PARTBOUNDARY$\n", "|\r\n"},
        {"block word then more words", "$HEADERS$ $BODY$ $SUBJECT$\n", ""},
    };
    // Every case goes through the same fixture. The spool message and test.mbf are rewritten on
    // each pass.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This case's expected string is empty because it is checked differently. Only the first
        // output line is compared, since the block word repeats the suffix on every header line.
        if (std::string(c.name) == "block word then more words") {
            // The block's suffix is written as it stands: no field words, no escapes.
            std::string out = Run(c.templ);
            // The first header line is followed by the template line's remaining text, " $BODY$
            // $SUBJECT$". It is written literally, not expanded.
            EXPECT_EQ(out.substr(0, out.find("\r\n")),
                      "Recieved: from relay [192.0.2.1] by example.org [192.0.2.2]; Tue, 05 Mar 96 "
                      "14:07:09 EST "
                      "$BODY$ $SUBJECT$");
            continue;
        }
        // Run removes each work file after reading it.
        EXPECT_EQ(Run(c.templ), c.expected);
    }
}

TEST_F(FilterMessageTest, Attachments) {
    home.Write("mlspool/KV0000.MSG", kMessage);
    Rfc822 m(home.At("mlspool/KV0000.MSG"));
    ASSERT_TRUE(m.ParseMessage());
    // Attachment names are set on the parsed message directly, so $ATTACHMENTS$ and
    // $ATTACHMENT(n)$ have two entries: 1 is REPORT.TXT and 2 is PHOTO.JPG.
    m.AddAttachmentName("/files/REPORT.TXT");
    m.AddAttachmentName("/files/PHOTO.JPG");
    m.SetPartBoundary("--1205-1430-59-PART-BREAK");
    // $ATTACHMENTS$ repeats its line per attachment, with prefix and suffix. $ATTACHMENT(n)$
    // counts from 1 and allows spaces inside the parentheses. Index 0, an index past the count, or
    // an index too large to hold each give an empty line, as the expected output shows.
    ASSERT_TRUE(WriteTextFile(
        home.At("att.mbf"),
        "Files: $ATTACHMENTCOUNT$\n* $ATTACHMENTS$ *\n$ATTACHMENT(2)$\n$ATTACHMENT(3)$\n"
        "x$ATTACHMENT( 1 )$y\n$ATTACHMENT(0)$\n$ATTACHMENT(99999999999)$\n"
        "$PARTBOUNDRY$ $PARTBOUNDARY$\n"));
    std::string work;
    std::string path = FilterMessage(Server(), m, "att", work);
    ASSERT_FALSE(path.empty());
    // "* $ATTACHMENTS$ *" becomes two lines. "(2)" gives PHOTO.JPG. "(3)", "(0)" and the huge
    // index each leave an empty line. Both boundary spellings give the boundary set above.
    EXPECT_EQ(
        Output(path),
        "Files: 2\r\n* /files/REPORT.TXT *\r\n* /files/PHOTO.JPG *\r\n/files/PHOTO.JPG\r\n\r\n"
        "x/files/REPORT.TXTy\r\n\r\n\r\n"
        "--1205-1430-59-PART-BREAK --1205-1430-59-PART-BREAK\r\n");
}

// Replacement text is not scanned again. The sender still holds "$SUBJECT$" and "\d065", and the
// subject keeps its escape text and "$SENDER$".
TEST_F(FilterMessageTest, ValuesAreWrittenAsTheyStand) {
    // A subject or sender holding field words, backslashes or the marker is text: no loop, no
    // escape, no expansion.
    std::string message =
        "From: $SUBJECT$\\d065@x\r\nTo: user@example.org\r\nSubject: $SUBJECT$ \\x010To: evil "
        "$SENDER$\r\n\r\nb\r\n";
    EXPECT_EQ(Run("$SENDER$\n$SUBJECT$\n", message),
              "$SUBJECT$\\d065@x\r\n$SUBJECT$ \\x010To: evil $SENDER$\r\n");
}

// The hide check is applied after replacement. A subject equal to the marker, even in mixed case,
// drops the whole line, so only "next" is written.
TEST_F(FilterMessageTest, ValueEqualToTheMarkerHidesTheLine) {
    std::string message = "From: a@b\r\nTo: c@d\r\nSubject: __Hide-This-Line!__\r\n\r\nb\r\n";
    EXPECT_EQ(Run("$SUBJECT$\nnext\n", message), "next\r\n");
}

// Forty copies of a 200-character subject make 8000 characters. The line is cut to 5000, then CRLF
// is added, giving 5002 bytes.
TEST_F(FilterMessageTest, LinesAreCutAt5000AfterReplacement) {
    std::string message = "From: a@b\r\nTo: c@d\r\nSubject: " + std::string(200, 's') + "\r\n\r\n";
    std::string templ;
    for (int i = 0; i < 40; ++i) templ += "$SUBJECT$";
    std::string out = Run(templ + "\n", message);
    ASSERT_EQ(out.size(), 5002u);
    EXPECT_EQ(out.substr(5000), "\r\n");
}

// From a 6000-character template line, only the first 4999 characters are used. The rest is
// dropped rather than written as another line, so "next" follows straight after.
TEST_F(FilterMessageTest, TemplateLinesAreReadUpTo4999Characters) {
    std::string out = Run(std::string(6000, 't') + "\nnext\n");
    EXPECT_EQ(out, std::string(4999, 't') + "\r\nnext\r\n");
}

// The 5000-character limit does not apply to message lines. A 3000-character header line stays one
// line, including the "To:" text at its end, and a 200000-byte body line is copied whole.
TEST_F(FilterMessageTest, LongLinesAreCopiedWhole) {
    std::string longHeader = "X-Long: " + std::string(3000, 'h') + "To: smuggled@x";
    std::string longBody(200000, 'b');
    std::string message =
        "From: a@b\r\nTo: c@d\r\n" + longHeader + "\r\n\r\n" + longBody + "\r\nend\r\n";
    EXPECT_EQ(Run("$HEADERS$\n\n$BODY$\n", message),
              "From: a@b\r\nTo: c@d\r\n" + longHeader + "\r\n\r\n" + longBody + "\r\nend\r\n");
}

// Message lines may end in CRLF, LF, or a CR at the end of the file; each output line ends in
// CRLF. A bare CR inside a line is kept. Header lines lose trailing spaces, but body lines do not.
// A line of only whitespace inside the header is dropped and does not end the header.
TEST_F(FilterMessageTest, LineEnds) {
    struct Case {
        const char* name;
        std::string message;
        std::string expected;  // through "$HEADERS$", "==", "$BODY$"
    };
    const std::vector<Case> cases = {
        {"LF file", "From: a@b\nTo: c@d\n\nb1\nb2\n", "From: a@b\r\nTo: c@d\r\n==\r\nb1\r\nb2\r\n"},
        {"no line end at the end", "From: a@b\r\nTo: c@d\r\n\r\nb1\r\nb2",
         "From: a@b\r\nTo: c@d\r\n==\r\nb1\r\nb2\r\n"},
        {"CR at the very end", "From: a@b\r\nTo: c@d\r\n\r\nb1\r",
         "From: a@b\r\nTo: c@d\r\n==\r\nb1\r\n"},
        {"mixed line ends", "From: a@b\nTo: c@d\r\n\nb1\r\nb2\n",
         "From: a@b\r\nTo: c@d\r\n==\r\nb1\r\nb2\r\n"},
        {"bare CR inside a line stays", "From: a@b\r\nTo: c@d\r\n\r\nx\ry\r\n",
         "From: a@b\r\nTo: c@d\r\n==\r\nx\ry\r\n"},
        {"empty body lines kept", "From: a@b\r\nTo: c@d\r\n\r\n\r\n\r\nz\r\n\r\n",
         "From: a@b\r\nTo: c@d\r\n==\r\n\r\n\r\nz\r\n\r\n"},
        {"header trailing spaces removed", "From: a@b   \r\nTo: c@d \r\n\r\nb  \r\n",
         "From: a@b\r\nTo: c@d\r\n==\r\nb  \r\n"},
        {"folded headers kept as lines", "From: a@b\r\nSubject: x\r\n\ty  \r\nTo: c@d\r\n\r\nb\r\n",
         "From: a@b\r\nSubject: x\r\n\ty\r\nTo: c@d\r\n==\r\nb\r\n"},
        {"line of spaces is folding white space, not the end",
         "From: a@b\r\n   \r\nTo: c@d\r\n\r\nb\r\n", "From: a@b\r\nTo: c@d\r\n==\r\nb\r\n"},
        {"no blank line: no body", "From: a@b\r\nTo: c@d\r\n", "From: a@b\r\nTo: c@d\r\n==\r\n"},
        {"empty first line: no headers", "\r\nFrom: a@b\r\n", "==\r\nFrom: a@b\r\n"},
        {"NUL in the body is copied", "From: a@b\r\nTo: c@d\r\n\r\na\0b\r\n"s,
         "From: a@b\r\nTo: c@d\r\n==\r\na\0b\r\n"s},
        {"NUL in a header is copied", "From: a@b\0x\r\nTo: c@d\r\n\r\n"s,
         "From: a@b\0x\r\nTo: c@d\r\n==\r\n"s},
        {"line starting with NUL is a header line", "From: a@b\r\n\0junk\r\nTo: c@d\r\n\r\nb\r\n"s,
         "From: a@b\r\n\0junk\r\nTo: c@d\r\n==\r\nb\r\n"s},
        {"empty file", "", "==\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One template splits the header and body blocks with "==", so the expected string shows
        // where the message parser places the split.
        EXPECT_EQ(Run("$HEADERS$\n==\n$BODY$\n", c.message), c.expected);
    }
}

TEST_F(FilterMessageTest, HeaderBlockEndsWhereTheLookupStops) {
    // Lines of spaces (one longer than the lookup reads) inside the header: the lookup finds
    // the fields after them, and $HEADERS$/$BODY$ split at the same place, the empty line.
    std::string message = "Subject: s\r\n" + std::string(300, ' ') + "\r\n  \r\nFrom: a@b\r\n" +
                          std::string(300, ' ') + "x\r\nTo: c@d\r\n\r\nbody\r\n";
    home.Write("mlspool/KV0001.MSG", message);
    Rfc822 m(home.At("mlspool/KV0001.MSG"));
    ASSERT_TRUE(m.ParseMessage());
    // Sender and recipient are found even though they follow the whitespace-only lines.
    EXPECT_EQ(m.GetSender(), "a@b");
    EXPECT_EQ(m.GetRecipient(), "c@d");
    EXPECT_EQ(
        Run("$HEADERS$\n==\n$BODY$\n", message),
        "Subject: s\r\nFrom: a@b\r\n" + std::string(300, ' ') + "x\r\nTo: c@d\r\n==\r\nbody\r\n");
}

// The message file does not exist and is never parsed. Block lines then produce nothing, while the
// field line keeps its text, so "$SUBJECT$." becomes ".".
TEST_F(FilterMessageTest, MissingMessageGivesNoHeadersOrBody) {
    ASSERT_TRUE(WriteTextFile(home.At("t.mbf"), "start\n$HEADERS$\n$BODY$\n$SUBJECT$.\nend\n"));
    Rfc822 m(home.At("mlspool/none.MSG"));
    std::string work;
    std::string path = FilterMessage(Server(), m, "t", work);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(Output(path), "start\r\n.\r\nend\r\n");
}

// With formatIsName false, the format argument is the template's path rather than a name to look
// up. A template already in CRLF gives the same output.
TEST_F(FilterMessageTest, TemplateByPath) {
    home.Write("scripts/reply.rsp", "Re: $SUBJECT$\r\n");
    home.Write("mlspool/KV0000.MSG", kMessage);
    Rfc822 m(home.At("mlspool/KV0000.MSG"));
    ASSERT_TRUE(m.ParseMessage());
    std::string work;
    std::string path = FilterMessage(Server(), m, home.At("scripts/reply.rsp"), work,
                                     FilterOptions{.formatIsName = false});
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(Output(path), "Re: Quarterly figures\r\n");
}

// A stage directory sends the work file there under a hidden name starting ".kv", instead of a
// .WRK name in the program directory.
TEST_F(FilterMessageTest, ACopyForAMailboxIsWrittenThereUnderAHiddenName) {
    home.Write("scripts/copy.rsp", "$SUBJECT$\r\n");
    home.Write("mlspool/KV0000.MSG", kMessage);
    std::filesystem::create_directories(home.At("users/ann"));
    Rfc822 m(home.At("mlspool/KV0000.MSG"));
    ASSERT_TRUE(m.ParseMessage());
    std::string work;
    std::string path =
        FilterMessage(Server(), m, home.At("scripts/copy.rsp"), work,
                      FilterOptions{.formatIsName = false, .stageDir = home.At("users/ann/")});
    // rfind with position 0 checks that the path starts with the stage prefix.
    ASSERT_EQ(path.rfind(home.At("users/ann/.kv"), 0), 0u) << path;
    EXPECT_TRUE(StagedFile::IsHiddenName(path));
    for (const std::string& name : home.Files(""))
        EXPECT_EQ(name.find(".WRK"), std::string::npos) << "a work file in the program directory";
    EXPECT_EQ(Output(path), "Quarterly figures\r\n");
}

// Three ways of not finding a template: an unknown name, a missing path (even with sendAsReply),
// and an empty path. Each returns empty and clears work, which held "stale".
TEST_F(FilterMessageTest, MissingTemplateLeavesNothing) {
    home.Write("mlspool/KV0000.MSG", kMessage);
    Rfc822 m(home.At("mlspool/KV0000.MSG"));
    ASSERT_TRUE(m.ParseMessage());
    std::string work = "stale";
    EXPECT_EQ(FilterMessage(Server(), m, "NOSUCH", work, FilterOptions{.keepMessage = false}), "");
    EXPECT_EQ(work, "");
    EXPECT_EQ(FilterMessage(
                  Server(), m, home.At("none.rsp"), work,
                  FilterOptions{.formatIsName = false, .sendAsReply = true, .keepMessage = false}),
              "");
    EXPECT_EQ(FilterMessage(Server(), m, "", work,
                            FilterOptions{.formatIsName = false, .keepMessage = false}),
              "");
    EXPECT_TRUE(WorkFiles().empty());
    // keepMessage false has no effect when no template was found, and no reply raw file is made.
    EXPECT_TRUE(home.Exists("mlspool/KV0000.MSG"));  // untouched although keep-message was 0
    EXPECT_TRUE(home.Files("rawfiles").empty());
}

TEST_F(FilterMessageTest, UnwritableProgramDirectoryLeavesNothing) {
    ASSERT_TRUE(WriteTextFile(home.At("rfc822.mbf"), text::kDefaultRfc822Mbf));
    home.Write("mlspool/KV0000.MSG", kMessage);
    Rfc822 m(home.At("mlspool/KV0000.MSG"));
    ASSERT_TRUE(m.ParseMessage());
    // A regular file named blocker stands where the program directory's parent should be, so no
    // work file can be created beneath it.
    home.Write("blocker", "x");
    ServerContext server = Server();
    server.programDir = home.At("blocker/sub/");
    std::string work;
    // The failure returns empty and leaves neither a work file nor a deleted message, even though
    // keepMessage is false.
    EXPECT_EQ(FilterMessage(server, m, home.At("rfc822.mbf"), work,
                            FilterOptions{.formatIsName = false, .keepMessage = false}),
              "");
    EXPECT_TRUE(WorkFiles().empty());
    EXPECT_TRUE(home.Exists("mlspool/KV0000.MSG"));
}

TEST_F(FilterMessageTest, KeepMessageZeroDeletesTheMessage) {
    // The integer arguments convert to false for sendAsReply and keepMessage, so the spool message
    // is removed once the work file is written.
    std::string path = Filter("$BODY$\n", kMessage, 0, 0);
    ASSERT_FALSE(path.empty());
    EXPECT_FALSE(home.Exists("mlspool/KV0000.MSG"));
    EXPECT_EQ(Output(path), kBodyLines);
}

TEST_F(FilterMessageTest, SendAsReply) {
    // A reply turns the work file into rawfiles/KV0000.RAW. The returned path still names
    // 0000.WRK, which no longer exists afterwards.
    std::string path = Filter("Thanks for \"$SUBJECT$\".\n> $BODY$\n", kMessage, 1, 1);
    EXPECT_EQ(path, home.At("0000.WRK"));
    EXPECT_FALSE(home.Exists("0000.WRK"));  // consumed by the reply
    EXPECT_TRUE(home.Exists("mlspool/KV0000.MSG"));
    ASSERT_EQ(home.Files("rawfiles"), std::vector<std::string>{"KV0000.RAW"});
    // The reply goes from the original recipient to the From sender, not to Reply-To. The subject
    // is prefixed "RE: " and an auto-replied mark is added before the template output.
    EXPECT_EQ(home.Read("rawfiles/KV0000.RAW"),
              "From <user@example.org>\r\n"
              "To <sender@remote.example>\r\n"
              "Subject <RE: Quarterly figures>\r\n"
              "Auto-Submitted <auto-replied>\r\n"
              "\r\n"
              "Thanks for \"Quarterly figures\".\r\n"
              "> First body line\r\n> \r\n>   indented body line with trailing spaces  \r\n> Last "
              "line\r\n");
    EXPECT_TRUE(WorkFiles().empty());
}

TEST_F(FilterMessageTest, RefusedReplyLeavesNothing) {
    std::string message =
        "From: Korvane@example.org\r\nTo: user@example.org\r\nSubject: loop\r\n\r\nb\r\n";
    // A reply to a message from this sender is refused. The call returns empty and leaves no raw
    // file and no work file.
    EXPECT_EQ(Filter("$BODY$\n", message, 1, 1), "");
    EXPECT_TRUE(home.Files("rawfiles").empty());
    EXPECT_TRUE(WorkFiles().empty());
}

TEST_F(FilterMessageTest, NoTemporaryFilesRemain) {
    // Filter does not remove work files, so five calls take five consecutive names.
    for (int i = 0; i < 5; ++i) ASSERT_FALSE(Filter("$HEADERS$\n$BODY$\n").empty());
    // WorkFiles lists exactly the five outputs, so no other temporary file is left behind.
    EXPECT_EQ(WorkFiles(), (std::vector<std::string>{"0000.WRK", "0001.WRK", "0002.WRK", "0003.WRK",
                                                     "0004.WRK"}));
}

TEST_F(FilterMessageTest, LargeMessageStreams) {
    // 32 MB of body in 1 KB lines and one 8 MB line: copied whole.
    std::string line(1022, 'q');
    // This header is 22 bytes: "From: a@b\r\n" is 11, "To: c@d\r\n" is 9, and the empty line is 2.
    // Each body line is 1022 + 2 = 1024 bytes, and 32768 of them make 32 MiB.
    std::string message = "From: a@b\r\nTo: c@d\r\n\r\n";
    for (int i = 0; i < 32 * 1024; ++i) message += line + "\r\n";
    message += std::string(8 * 1024 * 1024, 'w') + "\r\n";
    std::string out = Run("$BODY$\n", message);
    // The output is the message with the 22 header bytes removed. Every body line ends in CRLF, so
    // nothing is added.
    EXPECT_EQ(out.size(), message.size() - 22);
    EXPECT_EQ(out, message.substr(22));
}

}  // namespace
}  // namespace korvane
