// FETCH's view of stored messages: sections by part number, BINARY, partial ranges, and the
// quoting of ENVELOPE and BODYSTRUCTURE values. Dovecot checks the same answers on every
// fixture in tests/e2e/test_imap_structure.py; these are the cases that need no Dovecot.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "message/MimeMessage.h"
#include "protocol/ImapFetch.h"
#include "protocol/ImapResponse.h"

namespace korvane::imap {
namespace {

using namespace std::string_literals;
using mime::MimeMessage;

MimeMessage Load(const std::string& name) {
    std::ifstream in(std::filesystem::path(KORVANE_TESTS_DIR) / "message" / "mime" / name,
                     std::ios::binary);
    return MimeMessage(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

Section Part(std::vector<std::uint32_t> part, Section::Text text = Section::Text::kNone,
             std::vector<std::string> fields = {}) {
    return Section{std::move(part), text, std::move(fields)};
}

TEST(ImapFetchTest, SectionsByPartNumber) {
    MimeMessage m = Load("nested.eml");
    using T = Section::Text;
    struct Case {
        Section section;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {Part({}, T::kHeaderFields, {"subject", "TO", "X-None"}),
         "To: Ann Example <ann@example.org>\r\nSubject: Fwd: two messages\r\n\r\n"},
        {Part({2}, T::kHeaderFields, {"Subject"}), "Subject: Lunch\r\n\r\n"},
        {Part({2}, T::kHeaderFieldsNot,
              {"From", "To", "Date", "Message-ID", "MIME-Version", "Content-Type"}),
         "Subject: Lunch\r\n\r\n"},
        {Part({2}, T::kMime),
         "Content-Type: message/rfc822\r\nContent-Disposition: inline\r\n\r\n"},
        {Part({2, 1}), "Lunch at one?"},
        {Part({3}, T::kText), "Just text.\r\nSecond line."},
        {Part({3, 1}, T::kMime),
         "From: dave@example.com\r\nSubject: plain one\r\nTo: bob@example.net\r\n\r\n"},
        // What is not there reads as empty: a ninth part, HEADER of a part holding no message.
        {Part({9}), ""},
        {Part({1}, T::kHeader), ""},
        {Part({1, 1}), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SectionBytes(m, c.section), c.bytes) << c.section.part.size();
    }
    EXPECT_EQ(SectionBytes(m, Part({})), m.Bytes());
    EXPECT_EQ(SectionBytes(m, Part({}, T::kHeader)) + SectionBytes(m, Part({}, T::kText)),
              m.Bytes());
    // Continuation lines go with their field; a header without its empty line still gets one.
    EXPECT_EQ(FilterHeader("A: 1\r\n 2\r\nB: 3\r\nA: 4", {"a"}, false),
              "A: 1\r\n 2\r\nA: 4\r\n\r\n");
    EXPECT_EQ(FilterHeader("A: 1\r\n 2\r\nB: 3\r\n\r\nA: body", {"a"}, true), "B: 3\r\n\r\n");
}

TEST(ImapFetchTest, BinaryUndoesTransferEncodings) {
    MimeMessage m = Load("mixed.eml");
    BinaryResult pdf = BinarySection(m, {2});
    EXPECT_EQ(pdf.status, BinaryResult::Status::kOk);
    EXPECT_TRUE(pdf.bytes.starts_with("%PDF-1.4\n"));
    EXPECT_EQ(pdf.bytes.size(), 52u);
    EXPECT_EQ(BinarySection(m, {1}).bytes,
              "Please find the report attached.\r\nTwo pictures follow.\r\n");
    EXPECT_EQ(BinarySection(m, {}).bytes, m.Bytes());
    EXPECT_EQ(BinarySection(m, {4}).status, BinaryResult::Status::kNoPart);
    MimeMessage broken = Load("broken.eml");
    EXPECT_EQ(BinarySection(broken, {3}).status, BinaryResult::Status::kUnknownEncoding);
    // A multipart part is sent as it is stored.
    EXPECT_EQ(BinarySection(broken, {1}).bytes, std::string(broken.Body(*broken.FindPart({1}))));
    std::string out;
    AppendLiteral(out, "a\0b"s);
    AppendTextLiteral(out, "a\0b"s);
    EXPECT_EQ(out,
              "~{3}\r\na\0b{3}\r\na\x80"
              "b"s);
}

TEST(ImapFetchTest, PartialRanges) {
    using P = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    EXPECT_EQ(ApplyPartial("0123456789", std::nullopt), "0123456789");
    EXPECT_EQ(ApplyPartial("0123456789", P({2, 3})), "234");
    EXPECT_EQ(ApplyPartial("0123456789", P({8, 100})), "89");
    EXPECT_EQ(ApplyPartial("0123456789", P({10, 1})), "");
    EXPECT_EQ(ApplyPartial("0123456789", P({~0ull, ~0ull})), "");
    EXPECT_EQ(ApplyPartial("0123456789", P({0, 0})), "");
}

TEST(ImapFetchTest, StructureAndEnvelopeQuoting) {
    MimeMessage m = Load("mixed.eml");
    std::string body = BodyStructure(m, m.Root(), false, false);
    std::string full = BodyStructure(m, m.Root(), true, false);
    EXPECT_EQ(body,
              "((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 56 2)"
              "(\"application\" \"pdf\" (\"name\" \"report.pdf\") NIL \"Quarterly report\" "
              "\"base64\" 74)(\"image\" \"png\" (\"name\" \"dot.png\") \"<dot@example.org>\" NIL "
              "\"base64\" 98) \"mixed\")");
    EXPECT_TRUE(full.ends_with("\"mixed\" (\"boundary\" \"----=_Part_0_1\") NIL NIL NIL)"));
    EXPECT_NE(full.find("(\"inline\" (\"filename\" \"dot.png\")) (\"en\" \"de\") "
                        "\"http://example.org/dot.png\")"),
              std::string::npos);

    // 8-bit header text: a literal for IMAP4rev1, a quoted string for IMAP4rev2.
    MimeMessage eight("From: a@b\r\nSubject: caf\xC3\xA9\r\nTo: \"Q \\\" x\" <q@x>\r\n\r\n");
    EXPECT_EQ(Envelope(eight, eight.Root(), false),
              "(NIL {5}\r\ncaf\xC3\xA9 ((NIL NIL \"a\" \"b\")) ((NIL NIL \"a\" \"b\")) "
              "((NIL NIL \"a\" \"b\")) ((\"Q \\\" x\" NIL \"q\" \"x\")) NIL NIL NIL NIL)");
    EXPECT_EQ(Envelope(eight, eight.Root(), true).substr(0, 12), "(NIL \"caf\xC3\xA9\"");
    // Unfolding takes every CR and LF out, a stray one too: a value stays on one line.
    MimeMessage cr("Subject: a\rb\r\n c\r\n\r\n");
    EXPECT_EQ(Envelope(cr, cr.Root(), true).substr(0, 11), "(NIL \"ab c\"");
}

}  // namespace
}  // namespace korvane::imap
