// The MIME tree of stored messages with exact offsets, broken MIME, the bounds, the header
// values MIME reads, transfer encodings, encoded words, charsets and addresses. The fixtures in
// mime/ are also checked against Dovecot by tests/e2e/test_imap_structure.py.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "message/AddressParser.h"
#include "message/Charset.h"
#include "message/EncodedWords.h"
#include "message/MimeHeader.h"
#include "message/MimeMessage.h"
#include "message/TransferEncoding.h"

namespace korvane::mime {
namespace {

using namespace std::string_literals;

// A fixture with CR LF line ends, as the server stores mail.
std::string Fixture(const std::string& name) {
    // The stream is opened in binary mode so the fixture's bytes, line ends included, reach the
    // parser exactly as stored.
    std::ifstream in(std::filesystem::path(KORVANE_TESTS_DIR) / "message" / "mime" / name,
                     std::ios::binary);
    // The extra parentheses around the first iterator keep this a variable definition rather than
    // a function declaration; the whole file is read in one pass.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A wrong path or unreadable file gives an empty string; this names the fixture at once
    // instead of letting later shape checks fail on an empty message.
    EXPECT_FALSE(bytes.empty()) << name;
    // NormalizeLineEnds returns nothing when no bare LF needs changing (checked at 205), so
    // value_or keeps the bytes as read; otherwise every bare LF becomes CR LF.
    return NormalizeLineEnds(bytes).value_or(bytes);
}

// Type and subtype are joined as the parser stored them, with no case folding, so expected shapes
// must match its case exactly.
std::string TypeOf(const MimePart& p) {
    return p.type + "/" + p.subtype;
}

// The tree as text: type, size and lines of each part, children in brackets.
std::string Shape(const MimeMessage& m, const MimePart& p) {
    // Each part prints as type/subtype:body bytes:body line ends; for example a body of "two\r\n"
    // prints as text/plain:5:1, and "one" with no line end prints as text/plain:3:0.
    std::string out =
        TypeOf(p) + ":" + std::to_string(p.BodySize()) + ":" + std::to_string(p.bodyLines);
    // Leaves print no brackets, so "[...]" in an expected shape always marks a part that has
    // children.
    if (!p.children.empty()) {
        out += "[";
        for (std::size_t i = 0; i < p.children.size(); ++i)
            out += (i ? " " : "") + Shape(m, p.children[i]);
        out += "]";
    }
    return out;
}

// FindPart takes 1-based part numbers, one per level. Header(p) runs through the blank line that
// ends the header, and Body(p) starts just after it.
TEST(MimeMessageTest, PartsByNumberWithExactBytes) {
    MimeMessage m(Fixture("nested.eml"));
    struct Case {
        std::vector<std::uint32_t> path;
        std::string type;
        std::string header;  // the part's header, its first line
        std::string body;
    };
    // Only prefixes are compared here; the exact ends of two bodies are checked after the loop.
    const std::vector<Case> cases = {
        {{1}, "text/plain", "Content-Type: text/plain\r\n", "Two forwarded messages below."},
        {{2}, "message/rfc822", "Content-Type: message/rfc822\r\n", "From: Carol Reyes"},
        {{2, 1}, "text/plain", "Content-Type: text/plain; charset=us-ascii\r\n", "Lunch at one?"},
        {{2, 2},
         "text/html",
         "Content-Type: text/html; charset=us-ascii\r\n",
         "<p>Lunch at one?</p>"},
        {{3},
         "message/rfc822",
         "Content-Type: message/rfc822; name=\"plain.eml\"\r\n",
         "From: dave@example.com\r\n"},
        // The message in part 3 is not multipart: its part 1 is its body.
        {{3, 1}, "text/plain", "From: dave@example.com\r\n", "Just text.\r\nSecond line."},
    };
    for (const Case& c : cases) {
        // ASSERT stops the test at the first missing part, since the checks below would
        // dereference a null pointer.
        const MimePart* p = m.FindPart(c.path);
        // A vector cannot be streamed into the failure message, so the path's length identifies
        // the failing case instead.
        ASSERT_TRUE(p) << c.path.size();
        EXPECT_EQ(TypeOf(*p), c.type);
        EXPECT_TRUE(m.Header(*p).starts_with(c.header)) << m.Header(*p);
        EXPECT_TRUE(m.Header(*p).ends_with("\r\n\r\n"));
        EXPECT_TRUE(m.Body(*p).starts_with(c.body)) << m.Body(*p);
    }
    // The CR LF before the next boundary belongs to the boundary, not to the part, so the html
    // body ends at "</p>".
    EXPECT_EQ(m.Body(*m.FindPart({2, 2})), "<p>Lunch at one?</p>");
    EXPECT_EQ(m.Body(*m.FindPart({3, 1})), "Just text.\r\nSecond line.");
    // Numbering starts at 1, so {0} never matches; {4} is past the three top parts; text leaves
    // have no children, so {1,1} and {3,1,1} fail; {3,2} fails because a message that is not
    // multipart has only part 1.
    for (const std::vector<std::uint32_t>& missing :
         std::vector<std::vector<std::uint32_t>>{{0}, {4}, {1, 1}, {2, 3}, {3, 2}, {3, 1, 1}}) {
        EXPECT_FALSE(m.FindPart(missing)) << missing.size();
    }
    // An empty path stands for the whole message.
    EXPECT_EQ(m.FindPart({}), &m.Root());
    // A message that is not multipart: its part 1 is its body, with the message header.
    MimeMessage plain(Fixture("plain.eml"));
    // In a message that is not multipart, part 1 is the root itself, not a separate child.
    EXPECT_EQ(plain.FindPart({1}), &plain.Root());
    EXPECT_FALSE(plain.FindPart({2}));
    // These exact size and line counts pin where the parser says the root's body starts and ends.
    EXPECT_EQ(plain.Root().BodySize(), 52u);
    EXPECT_EQ(plain.Root().bodyLines, 5u);
}

// Each fixture's whole tree is compared as one Shape string, so any shift in a boundary offset
// changes a byte count and fails the case.
TEST(MimeMessageTest, RealShapedMessages) {
    struct Case {
        const char* file;
        std::string shape;
    };
    const std::vector<Case> cases = {
        {"mixed.eml",
         "multipart/mixed:869:30[text/plain:56:2 application/pdf:74:1 image/png:98:1]"},
        {"alternative.eml", "multipart/alternative:412:13[text/plain:110:2 text/html:76:0]"},
        {"signed.eml",
         "multipart/mixed:1040:45[multipart/signed:458:19[text/plain:35:2 "
         "application/pgp-signature:133:5] multipart/encrypted:355:15["
         "application/pgp-encrypted:12:1 application/octet-stream:102:4]]"},
        {"digest.eml",
         "multipart/digest:112:11[message/rfc822:47:3[text/plain:6:0] text/plain:14:0]"},
    };
    // Every fixture is parsed from scratch, so no state is carried from one message into the next.
    for (const Case& c : cases) {
        MimeMessage m(Fixture(c.file));
        EXPECT_EQ(Shape(m, m.Root()), c.shape) << c.file;
    }
    MimeMessage mixed(Fixture("mixed.eml"));
    // Children are in message order: index 1 is the second part, the PDF attachment.
    const MimePart& pdf = mixed.Root().children[1];
    EXPECT_EQ(pdf.encoding, "base64");
    EXPECT_EQ(pdf.description, "Quarterly report");
    ASSERT_TRUE(pdf.disposition);
    EXPECT_EQ(pdf.disposition->value, "attachment");
    // FindParam searches the disposition's own parameter list, which is separate from the
    // Content-Type params.
    EXPECT_EQ(FindParam(pdf.disposition->params, "filename"), "report.pdf");
    const MimePart& png = mixed.Root().children[2];
    EXPECT_EQ(png.id, "<dot@example.org>");
    // Content-Language is split at commas into a list, keeping the order of the header.
    EXPECT_EQ(png.language, (std::vector<std::string>{"en", "de"}));
    EXPECT_EQ(png.location, "http://example.org/dot.png");
    // A text part without a charset says us-ascii.
    EXPECT_EQ(FindParam(mixed.Root().children[0].params, "charset"), "us-ascii");
}

// Each shape shows how the parser recovers. In "no final boundary" the root body is 5+2+3+2+5+2+5
// = 24 bytes with 6 line ends; the last part runs to the end of the message, so it keeps its
// "\r\n" (5:1).
TEST(MimeMessageTest, BrokenMimeIsReadSafely) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string shape;
    };
    // When an inner part meets the outer boundary "--o", that line closes both the inner part and
    // its multipart, so the next outer part still starts there.
    const std::vector<Case> cases = {
        {"no final boundary",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--b\r\n\r\ntwo\r\n",
         "multipart/mixed:24:6[text/plain:3:0 text/plain:5:1]"},
        {"no boundary parameter: one empty part", "Content-Type: multipart/mixed\r\n\r\ntext\r\n",
         "multipart/mixed:6:1[text/plain:0:0]"},
        {"boundary never met", "Content-Type: multipart/mixed; boundary=zz\r\n\r\n--b\r\n",
         "multipart/mixed:5:1[text/plain:0:0]"},
        {"an outer boundary ends an inner part",
         "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\nContent-Type: multipart/"
         "alternative; boundary=i\r\n\r\n--i\r\n\r\ninner\r\n--o\r\n\r\nlast\r\n--o--\r\n",
         "multipart/mixed:90:10[multipart/alternative:12:2[text/plain:5:0] text/plain:4:0]"},
        {"a last part that is only an empty line stays inside its multipart",
         "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\nContent-Type: multipart/"
         "alternative; boundary=i\r\n\r\n--i\r\n\r\nx\r\n--i\r\n\r\n--o--\r\n",
         "multipart/mixed:80:9[multipart/alternative:17:5[text/plain:1:0 text/plain:0:0]]"},
        {"header only", "Subject: x\r\nFrom: y", "text/plain:0:0"},
        {"empty message", "", "text/plain:0:0"},
        {"body only", "\r\nbody\r\n", "text/plain:6:1"},
        {"empty content type is the default", "Content-Type: ;\r\n\r\nx", "text/plain:1:0"},
        {"message/rfc822 with nothing in it", "Content-Type: message/rfc822\r\n\r\n",
         "message/rfc822:0:0[text/plain:0:0]"},
    };
    for (const Case& c : cases) {
        // The raw bytes go straight to the constructor, with no fixture normalization, so broken
        // input reaches the parser exactly as written.
        MimeMessage m(c.bytes);
        EXPECT_EQ(Shape(m, m.Root()), c.shape) << c.name;
    }
}

// Deep nesting and very wide multiparts must be capped and must not exhaust the stack or memory.
TEST(MimeMessageTest, DepthAndPartCountAreBounded) {
    // Each level a multipart holding the next: deeper than the bound stays one part.
    std::string deep;
    // Each level opens its own boundary and never closes it, so every multipart's first part is
    // the header of the next level.
    for (int i = 0; i < 5000; ++i) {
        deep += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
                std::to_string(i) + "\r\n";
    }
    MimeMessage nested(deep);
    std::size_t depth = 0;
    // Only first children are followed; each step down adds one to the depth.
    for (const MimePart* p = &nested.Root(); !p->children.empty(); p = &p->children[0]) ++depth;
    EXPECT_LE(depth, MimeMessage::kMaxDepth + 1);
    // message/rfc822 inside message/rfc822 likewise.
    std::string messages;
    for (int i = 0; i < 5000; ++i) messages += "Content-Type: message/rfc822\r\n\r\n";
    MimeMessage chain(messages);
    depth = 0;
    for (const MimePart* p = &chain.Root(); !p->children.empty(); p = &p->children[0]) ++depth;
    EXPECT_LE(depth, MimeMessage::kMaxDepth + 1);
    // Many parts: at most kMaxParts are made, the rest stays in the last.
    std::string many = "Content-Type: multipart/mixed; boundary=x\r\n\r\n";
    // Each part is "--x\r\n\r\np\r\n": a boundary, an empty header and a one-line body.
    for (int i = 0; i < 20000; ++i) many += "--x\r\n\r\np\r\n";
    many += "--x--\r\n";
    MimeMessage wide(many);
    EXPECT_LE(wide.Root().children.size(), MimeMessage::kMaxParts);
    // The lower bound makes sure parsing does not give up after a few parts; the cap only stops it
    // near kMaxParts.
    EXPECT_GT(wide.Root().children.size(), 1000u);
    // Parts past the cap stay inside the last part, so the root still reaches the end of the
    // message and no bytes are dropped.
    EXPECT_EQ(wide.Root().end, wide.Size());
}

// The constructor turns bare LF into CR LF before it parses, so offsets and sizes count the added
// CRs.
TEST(MimeMessageTest, BareLineFeedsBecomeCrLfAndOffsetsCountThem) {
    MimeMessage lf(
        "Subject: x\nContent-Type: multipart/mixed; boundary=x\n\n--x\n\none\ntwo\n"
        "--x--\n");
    MimeMessage crlf(
        "Subject: x\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n"
        "\r\none\r\ntwo\r\n--x--\r\n");
    // Equal Bytes() show the stored copy is the normalized one, not the input.
    EXPECT_EQ(lf.Bytes(), crlf.Bytes());
    EXPECT_EQ(lf.Body(*lf.FindPart({1})), "one\r\ntwo");
    EXPECT_EQ(Shape(lf, lf.Root()), Shape(crlf, crlf.Root()));
    // Input that already has only CR LF gives no result, which tells callers that nothing changed.
    EXPECT_FALSE(NormalizeLineEnds("a\r\nb"));
    // A bare LF at the start and at the end are both converted, and the CR LF already present is
    // not doubled.
    EXPECT_EQ(NormalizeLineEnds("\na\r\nb\n"), "\r\na\r\nb\r\n");
    // NULs and 8-bit bytes in a header are bytes like any other.
    MimeMessage odd("X-A: \0\xFF\r\nContent-Type: text/plain\r\n\r\nx"s);
    EXPECT_EQ(odd.Root().BodySize(), 1u);
    // The field name matches without regard to case, and the value keeps its leading space and raw
    // bytes.
    EXPECT_EQ(FindField(odd.Header(odd.Root()), "x-a"), " \0\xFF"s);
}

// Type and subtype keep their case. Comments and a folded line end are skipped. The parameter
// "junk" has no "=" and is dropped, which leaves 4 parameters.
TEST(MimeHeaderTest, StructuredValues) {
    ContentType ct = ParseContentType(
        " Text/Plain (a comment) ; charset = \"utf-8\" ;\r\n format=flowed; "
        "name*0*=utf-8''caf%C3%A9;"
        " name*1=\".txt\"; junk; x=\"q\\\"uote\"");
    EXPECT_EQ(ct.type, "Text");
    EXPECT_EQ(ct.subtype, "Plain");
    ASSERT_EQ(ct.params.size(), 4u);
    EXPECT_EQ(ct.params[0].value, "utf-8");
    EXPECT_EQ(ct.params[1].value, "flowed");
    EXPECT_EQ(ct.params[2].name, "name*");
    // Extended segments are joined under the name "name*", and the value keeps its charset prefix
    // and percent escapes undecoded.
    EXPECT_EQ(ct.params[2].value, "utf-8''caf%C3%A9.txt");
    EXPECT_EQ(ct.params[3].value, "q\"uote");
    // Segments out of order are joined in order; a non-extended first one keeps the name.
    ct = ParseContentType("a/b; f*1=\"two\"; f*0=\"one \"; boundary=--=_x@y");
    ASSERT_EQ(ct.params.size(), 2u);
    EXPECT_EQ(ct.params[0].name, "f");
    EXPECT_EQ(ct.params[0].value, "one two");
    // An unquoted value keeps "=", "@" and leading dashes.
    EXPECT_EQ(ct.params[1].value, "--=_x@y");
    // A type with no slash, or with nothing before the slash, parses to an empty type.
    EXPECT_TRUE(ParseContentType("text").type.empty());
    EXPECT_TRUE(ParseContentType("/plain").type.empty());
    Disposition d = ParseDisposition("attachment;\r\n\tfilename=\"a b.pdf\"");
    EXPECT_EQ(d.value, "attachment");
    // The parameter name lookup ignores case, and the quoted value keeps its space.
    EXPECT_EQ(FindParam(d.params, "FILENAME"), "a b.pdf");
    // The leading comment and the whitespace are skipped; the token keeps its case.
    EXPECT_EQ(ParseToken(" (why) Base64 "), "Base64");
    EXPECT_EQ(ParseLanguages(" en-GB, (x) de ,fr"),
              (std::vector<std::string>{"en-GB", "de", "fr"}));
    // Only the CR LF pairs are removed and leading whitespace is trimmed; the folding whitespace
    // stays, so "b \r\n c" becomes "b  c" with two spaces.
    EXPECT_EQ(Unfold(" a\r\n\tb \r\n c"), "a\tb  c");
    // Fields over folded lines; a line without a colon is passed over.
    std::vector<std::string> seen;
    // Fields end at the first empty line, so "C" in the body is never reported, and each value
    // keeps its raw folded text.
    ForEachField("A: 1\r\n 2\r\nno colon\r\nB:3\r\n\r\nC: body\r\n",
                 [&](std::string_view n, std::string_view v) {
                     seen.push_back(std::string(n) + "=" + std::string(v));
                 });
    EXPECT_EQ(seen, (std::vector<std::string>{"A= 1\r\n 2", "B=3"}));
}

// Encoding names match without regard to case. An unknown encoding gives nullopt, while 7bit, 8bit
// and binary pass their bytes through unchanged.
TEST(TransferEncodingTest, DecodesWhatMailCarries) {
    struct Case {
        const char* encoding;
        std::string in;
        std::optional<std::string> out;
    };
    // In quoted-printable, "=\r\n" and "=\n" are soft breaks that are removed, a space before a
    // line end is dropped ("c \r\n" gives "c\r\n"), invalid or cut-off escapes stay literal, and a
    // lone "=" at the very end is removed.
    const std::vector<Case> cases = {
        {"base64", "aGVs\r\nbG8=\r\n", "hello"},
        {"BASE64", "aG Vs*bG8", "hello"},  // junk passed over
        {"base64", "AAEC\r\nAwQ=", "\0\1\2\3\4"s},
        {"quoted-printable", "a=3Db=\r\nc \r\nd=C3=A9\r\n", "a=bc\r\nd\xC3\xA9\r\n"},
        {"Quoted-Printable", "x=\ny", "xy"},
        {"quoted-printable", "bad =G1 and = end=", "bad =G1 and = end"},
        {"quoted-printable", "tail=4", "tail=4"},
        {"7bit", "as\0is"s, "as\0is"s},
        {"8bit", "\xFF", "\xFF"},
        {"binary", "\r", "\r"},
        {"x-uuencode", "begin", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeTransfer(c.encoding, c.in), c.out) << c.encoding << " " << c.in;
    }
    // With no Content-Transfer-Encoding at all, the input is returned as it is.
    EXPECT_EQ(DecodeTransfer(std::nullopt, "raw"), "raw");
}

// Whitespace between two adjacent encoded words is dropped, so the underscore in the second word
// supplies the space in "aus K". Spaces next to plain text are kept.
TEST(EncodedWordsTest, HeaderTextBecomesUtf8) {
    struct Case {
        std::string in;
        std::string out;
    };
    // An unknown charset, an unterminated word and an unknown encoding letter each leave the
    // word's text unchanged. Unlabelled 8-bit bytes are read one byte per character, so 0xDF
    // becomes C3 9F. A "*en" language suffix after the charset is ignored.
    const std::vector<Case> cases = {
        {"=?UTF-8?B?Q2Fmw6kgbWVldGluZw==?= on Thursday", "Caf\xC3\xA9 meeting on Thursday"},
        {"=?iso-8859-1?q?Gr=FC=DFe_aus?= =?ISO-8859-1?Q?_K=F6ln?=",
         "Gr\xC3\xBC\xC3\x9F"
         "e aus K\xC3\xB6ln"},
        {"a =?utf-8?q?b?= c", "a b c"},
        {"=?x-klingon?q?abc?= stays", "=?x-klingon?q?abc?= stays"},
        {"=?utf-8?q?broken", "=?utf-8?q?broken"},
        {"=?utf-8?x?abc?=", "=?utf-8?x?abc?="},
        {"plain Stra\xDF"
         "e",
         "plain Stra\xC3\x9F"
         "e"},  // unlabelled 8-bit
        {"=?koi8-r?b?8NLJ18XU?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"=?utf-8*en?q?hi?=", "hi"},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeEncodedWords(c.in), c.out) << c.in;
    EXPECT_EQ(CharsetToUtf8("latin1", "caf\xE9"), "caf\xC3\xA9");
    // An invalid UTF-8 byte becomes the replacement character U+FFFD, EF BF BD, rather than
    // failing the whole conversion.
    EXPECT_EQ(CharsetToUtf8("utf-8", "ok\xFF"), "ok\xEF\xBF\xBD");
    EXPECT_FALSE(CharsetToUtf8("no-such-charset", "x"));
    // A charset name with a "//" suffix is not accepted, so the conversion gives no result.
    EXPECT_FALSE(CharsetToUtf8("UTF-8//IGNORE", "x"));
    EXPECT_TRUE(IsKnownCharset("Windows-1251"));
}

// Each address prints as (name|route|mailbox|host), with NIL for an absent value. A group opens as
// (NIL|NIL|group name|NIL) and closes as all NIL.
TEST(AddressParserTest, AddressListsAsEnvelopesShowThem) {
    auto show = [](std::string_view value) {
        std::string out;
        for (const MailAddress& a : ParseAddressList(value)) {
            auto s = [](const std::optional<std::string>& v) { return v ? *v : "NIL"; };
            out += "(" + s(a.name) + "|" + s(a.route) + "|" + s(a.mailbox) + "|" + s(a.host) + ")";
        }
        return out;
    };
    struct Case {
        std::string in;
        std::string out;
    };
    // A missing host or mailbox is filled with the MISSING_ placeholders, control bytes are
    // dropped, encoded words in a name stay undecoded, and empty list items give no entries.
    const std::vector<Case> cases = {
        {"\"Ann Example\" <ann@example.org>", "(Ann Example|NIL|ann|example.org)"},
        {"Bob Stone <bob@example.net>, \"Smith, Carol\" <carol@x>",
         "(Bob Stone|NIL|bob|example.net)(Smith, Carol|NIL|carol|x)"},
        {"ann@example.org (Ann E)", "(Ann E|NIL|ann|example.org)"},
        {"undisclosed-recipients:;", "(NIL|NIL|undisclosed-recipients|NIL)(NIL|NIL|NIL|NIL)"},
        {"Team: a@b, C <c@d>; e@f",
         "(NIL|NIL|Team|NIL)(NIL|NIL|a|b)(C|NIL|c|d)(NIL|NIL|NIL|NIL)(NIL|NIL|e|f)"},
        {"<@r1,@r2:u@h>", "(NIL|@r1,@r2|u|h)"},
        {"\"q x\"@h", "(NIL|NIL|\"q x\"|h)"},
        {"spammer", "(NIL|NIL|spammer|MISSING_DOMAIN)"},
        {"<>", "(NIL|NIL|MISSING_MAILBOX|MISSING_DOMAIN)"},
        {"ann@", "(NIL|NIL|ann|MISSING_DOMAIN)"},
        {"x@[192.0.2.1]", "(NIL|NIL|x|[192.0.2.1])"},
        {"\x02\x01"
         "a\x7F@b",
         "(NIL|NIL|a|b)"},
        {"=?utf-8?q?J=C3=B6rg?= <j@x>", "(=?utf-8?q?J=C3=B6rg?=|NIL|j|x)"},
        {"", ""},
        {",,;;>", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(show(c.in), c.out) << c.in;
    std::string many;
    for (int i = 0; i < 3000; ++i) many += "a@b,";
    // 3000 addresses are capped at 1000 entries.
    EXPECT_EQ(ParseAddressList(many).size(), 1000u);
}

}  // namespace
}  // namespace korvane::mime
