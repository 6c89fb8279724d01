// Attachment extraction: the rewritten message, the decoded files, safe names, and failures
// that change nothing.
#include "services/AttachmentExtractor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ServicesFixture.h"
#include "message/Rfc822.h"

namespace korvane {
namespace {

// The boundary is quoted here and written in mixed case. Extraction replaces this header's content
// type so that it reads as kPlainHeader.
const char* const kHeader =
    "From: mary@example.net\r\n"
    "To: ann@example.org\r\n"
    "Subject: Files\r\n"
    "Content-Type: multipart/mixed; boundary=\"Part-Break\"\r\n"
    "\r\n";
// The same header once the message is rewritten.
const std::string kPlainHeader =
    "From: mary@example.net\r\n"
    "To: ann@example.org\r\n"
    "Subject: Files\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n";

// Two attachments in the classic layout (name in the first part header line, the encoding on
// the next), a text part, and a closing boundary written in lower case.
const char* const kBody =
    "Preamble line\r\n"
    "--Part-Break\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "Hello there.\r\n"
    "--Part-Break\r\n"
    "Content-Type: application/octet-stream; name=\"abc.bin\"\r\n"
    "Content-Transfer-Encoding: BASE64\r\n"
    "Content-ID: <x>\r\n"
    "\r\n"
    "YWJj\r\n"
    "--Part-Break\r\n"
    "Content-Type: image/gif; name=\"dir/../pic.gif\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "R0lG\r\n"
    "ODlh\r\n"
    "--part-break--\r\n"
    "Epilogue\r\n";

// Each message is written to mlspool/KV0000.MSG and its files go under files/. The claims are
// shared by Extract, Place and Discard, so one case can see what another still holds.
class AttachmentExtractorTest : public test::ServicesTest {
  protected:
    // A failed parse is recorded as a failure, but the message is still returned so the test can
    // go on.
    std::unique_ptr<Rfc822> Message(const std::string& text) {
        home.Write("mlspool/KV0000.MSG", text);
        auto m = std::make_unique<Rfc822>(home.At("mlspool/KV0000.MSG"));
        EXPECT_TRUE(m->ParseMessage());
        return m;
    }
    // An empty prefix and extension make target names come from each part's own file name. With a
    // prefix, names come from the numbered generator.
    AttachmentExtractor::Result Extract(Rfc822& m, const std::string& prefix = "",
                                        const std::string& ext = "") {
        return AttachmentExtractor::ExtractEncodedFiles(Server(), m, home.At("files/"), prefix, ext,
                                                        claims);
    }
    // r.rewritten is an absolute path under home, so dropping the home prefix gives the relative
    // path home.Read expects.
    std::string Rewritten(const AttachmentExtractor::Result& r) {
        return home.Read(r.rewritten.substr(home.Path().size()));
    }
    // These are target paths reserved by extractions that are not yet placed or discarded. Extract
    // avoids them, and Place or Discard releases them.
    AttachmentExtractor::Claims claims;
};

TEST_F(AttachmentExtractorTest, RewritesAndDecodesTheClassicLayout) {
    std::filesystem::create_directories(home.At("files"));
    auto m = Message(std::string(kHeader) + kBody);
    AttachmentExtractor::Result r = Extract(*m);
    ASSERT_TRUE(r.ok) << r.error;
    // The boundary comes back with "--" in front, upper-cased like the content type.
    EXPECT_EQ(m->GetPartBoundary(), "--PART-BREAK");  // from the upper-cased content type
    EXPECT_EQ(m->GetContentType(), "TEXT/PLAIN; CHARSET=US-ASCII");  // what it now is
    ASSERT_EQ(m->GetAttachmentCount(), 2);
    EXPECT_EQ(m->GetAttachmentName(2), home.At("files/pic.gif"));
    // The part headers and boundary lines are dropped. Each decoded part becomes a ": Decoded
    // File:  (n) path" line, and the preamble and epilogue stay. The lower-case closing boundary
    // still ends the last attachment.
    EXPECT_EQ(Rewritten(r), kPlainHeader +
                                "Preamble line\r\n"
                                "\r\n"
                                "Hello there.\r\n"
                                ": Decoded File:  (1) " +
                                home.At("files/abc.bin") +
                                "\r\n"
                                ": Decoded File:  (2) " +
                                home.At("files/pic.gif") +
                                "\r\n"
                                "Epilogue\r\n");
    // The message itself is untouched, and nothing is visible until the delivery is durable.
    EXPECT_EQ(home.Read("mlspool/KV0000.MSG"), std::string(kHeader) + kBody);
    // Before Place, every file in files/ has a dot-leading staged name.
    for (const std::string& f : home.Files("files")) EXPECT_EQ(f.front(), '.') << f;  // hidden
    // Place moves each staged file to its target and releases its claim, which is why claims is
    // empty afterwards.
    for (const auto& f : r.files) EXPECT_TRUE(AttachmentExtractor::Place(f, claims));
    EXPECT_EQ(home.Files("files"), (std::vector<std::string>{"abc.bin", "pic.gif"}));
    EXPECT_EQ(home.Read("files/abc.bin"), "abc");
    // The two encoded lines "R0lG" and "ODlh" decode as one stream, giving "GIF89a".
    EXPECT_EQ(home.Read("files/pic.gif"), "GIF89a");
    EXPECT_TRUE(claims.empty());
    EXPECT_NE(shown.find("[RFC822] Decoding Base64/MIME: " + home.At("files/abc.bin")),
              std::string::npos);
}

// What the rewritten message says it is, and what its text holds. "{F}" stands for the file
// directory.
TEST_F(AttachmentExtractorTest, TheRewrittenMessageIsPlainTextThatSaysSo) {
    // slots holds the expected name of each attachment slot, 1-based by position, and an empty
    // string marks a slot with no file.
    struct Case {
        const char* what;
        std::string message;
        std::string rewritten;
        std::vector<std::string> slots;
    };
    const std::string attachment =
        "--B\r\n"
        "Content-Type: application/octet-stream; name=\"abc.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "YWJj\r\n";
    // These cases check several things. A folded Content-Type is replaced in place and other
    // headers keep their order. The charset of the last text part that has one is kept, and 8bit
    // text adds a transfer-encoding header. A charset with ';' or '=' falls back to us-ascii. A
    // text part loses only its Content-Type line. A named quoted-printable part keeps slot 1 with
    // no file. Lines after an attachment's closing boundary are plain text.
    const std::vector<Case> cases = {
        {"a text part and an attachment: only the content fields change, in place",
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed;\r\n"
         "\tboundary=\"B\"\r\n"
         "Subject: Report\r\n"
         "Content-Transfer-Encoding: 7bit\r\n"
         "X-Mailer: kept\r\n"
         "\r\n"
         "--B\r\n"
         "Content-Type: text/plain\r\n"
         "\r\n"
         "See the file.\r\n" +
             attachment + "--B--\r\n",
         "MIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=us-ascii\r\n"
         "Subject: Report\r\n"
         "Content-Transfer-Encoding: 7bit\r\n"
         "X-Mailer: kept\r\n"
         "\r\n"
         "\r\n"
         "See the file.\r\n"
         ": Decoded File:  (1) {F}abc.bin\r\n",
         {"{F}abc.bin"}},
        {"the charset of the text kept, and 8-bit text gets its transfer encoding",
         "Content-Type: multipart/mixed; boundary=B\r\n"
         "Subject: Caf\xC3\xA9\r\n"
         "\r\n"
         "--B\r\n"
         "Content-Type: text/plain; charset=us-ascii\r\n"
         "\r\n"
         "Hello\r\n"
         "--B\r\n"
         "Content-Type: text/plain; format=flowed; charset=\"UTF-8\"\r\n"
         "Content-Transfer-Encoding: 8bit\r\n"
         "\r\n"
         "Caf\xC3\xA9\r\n" +
             attachment + "--B--\r\n",
         "Content-Type: text/plain; charset=UTF-8\r\n"
         "Content-Transfer-Encoding: 8bit\r\n"
         "Subject: Caf\xC3\xA9\r\n"
         "\r\n"
         "\r\n"
         "Hello\r\n"
         "Content-Transfer-Encoding: 8bit\r\n"
         "\r\n"
         "Caf\xC3\xA9\r\n"
         ": Decoded File:  (1) {F}abc.bin\r\n",
         {"{F}abc.bin"}},
        {"a charset that is no name is not written into the header",
         "Content-Type: multipart/mixed; boundary=B\r\n"
         "\r\n"
         "--B\r\n"
         "Content-Type: text/plain; charset=\"x; y=z\"\r\n"
         "\r\n"
         "Hello\r\n"
         "--B--\r\n",
         "Content-Type: text/plain; charset=us-ascii\r\n"
         "\r\n"
         "\r\n"
         "Hello\r\n"
         "--B--\r\n",
         {}},
        {"a named part that is not Base64 stays as text and keeps its slot",
         "Content-Type: multipart/mixed; boundary=B\r\n"
         "\r\n"
         "--B\r\n"
         "Content-Type: text/plain; charset=iso-8859-1; name=\"notes.txt\"\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n"
         "\r\n"
         "caf=E9\r\n" +
             attachment + "--B--\r\n",
         "Content-Type: text/plain; charset=iso-8859-1\r\n"
         "\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n"
         "\r\n"
         "caf=E9\r\n"
         ": Decoded File:  (2) {F}abc.bin\r\n",
         {"", "{F}abc.bin"}},
        {"after the closing boundary of an attachment every line is text up to a new part",
         "Content-Type: multipart/mixed; boundary=B\r\n"
         "\r\n" +
             attachment +
             "--B--\r\n"
             "Content-Type: looks like a header; name=\"x.bin\"\r\n"
             "List footer\r\n"
             "--B\r\n"
             "Content-Type: text/plain\r\n"
             "\r\n"
             "late part\r\n",
         "Content-Type: text/plain; charset=us-ascii\r\n"
         "\r\n"
         ": Decoded File:  (1) {F}abc.bin\r\n"
         "Content-Type: looks like a header; name=\"x.bin\"\r\n"
         "List footer\r\n"
         "\r\n"
         "late part\r\n",
         {"{F}abc.bin"}},
        {"after a text part the closing boundary and what follows are text",
         "Content-Type: multipart/mixed; boundary=B\r\n"
         "\r\n"
         "--B\r\n"
         "\r\n"
         "Hello\r\n"
         "--B--\r\n"
         "Footer\r\n",
         "Content-Type: text/plain; charset=us-ascii\r\n"
         "\r\n"
         "\r\n"
         "Hello\r\n"
         "--B--\r\n"
         "Footer\r\n",
         {}},
    };
    // Each pass searches from the start again, which ends because the replacement path never
    // contains "{F}".
    auto files = [this](std::string text) {
        for (std::size_t at = text.find("{F}"); at != std::string::npos; at = text.find("{F}"))
            text.replace(at, 3, home.At("files/"));
        return text;
    };
    const std::string envelope = "From: mary@example.net\r\nTo: ann@example.org\r\n";
    // Every case reuses KV0000.MSG. The Discard at the end frees abc.bin and its claim, so the
    // next case gets the same name again.
    for (const Case& c : cases) {
        auto m = Message(envelope + c.message);
        AttachmentExtractor::Result r = Extract(*m);
        ASSERT_TRUE(r.ok) << c.what << ": " << r.error;
        EXPECT_EQ(Rewritten(r), envelope + files(c.rewritten)) << c.what;
        ASSERT_EQ(m->GetAttachmentCount(), static_cast<int>(c.slots.size())) << c.what;
        for (std::size_t i = 0; i < c.slots.size(); ++i) {
            EXPECT_EQ(m->GetAttachmentName(static_cast<int>(i) + 1), files(c.slots[i])) << c.what;
        }
        for (const auto& f : r.files) AttachmentExtractor::Discard(f, claims);
    }
}

// The base64 here is built by hand rather than taken from the extractor, so decoding is checked
// against a separate encoder.
TEST_F(AttachmentExtractorTest, ModernLayoutAndLongLinesDecodeWhole) {
    // filename= in a later header line, the encoding anywhere in the part header, and one
    // encoded line far longer than any buffer.
    std::string data(150000, '\0');
    // The byte at i is i*7 mod 256, so every byte value appears, including 0, CR and LF.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    static const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    // 150000 is a multiple of 3, so data[i+1] and data[i+2] always exist and no padding is needed.
    // That gives 200000 characters on one line.
    for (std::size_t i = 0; i < data.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                     (static_cast<unsigned char>(data[i + 1]) << 8) |
                     static_cast<unsigned char>(data[i + 2]);
        // This emits the four 6-bit groups of the 24-bit value, high group first.
        for (int k = 18; k >= 0; k -= 6) encoded += kAlphabet[(v >> k) & 63];
    }
    // The blank line after the data lies inside the part, before the closing boundary.
    auto m = Message(std::string(kHeader) +
                     "--Part-Break\r\n"
                     "Content-Type: application/octet-stream\r\n"
                     "Content-Disposition: attachment;\r\n"
                     "\tfilename=\"big.bin\"\r\n"
                     "Content-Transfer-Encoding: base64\r\n"
                     "\r\n" +
                     encoded + "\r\n\r\n--Part-Break--\r\n");
    AttachmentExtractor::Result r = Extract(*m);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.files.size(), 1u);
    ASSERT_TRUE(AttachmentExtractor::Place(r.files[0], claims));
    // The placed file must equal the original bytes exactly, including the zero bytes.
    EXPECT_EQ(home.Read("files/big.bin"), data);
}

// Names written in the extended form mail programs use for long or non-ASCII names: pieces
// joined in order, escapes decoded, the charset dropped, and the result as safe as any name.
TEST_F(AttachmentExtractorTest, ExtendedNamesAreJoinedAndDecoded) {
    // These are RFC 2231 names. Pieces are joined by index, not by the order they appear, the
    // charset is dropped, and %XX escapes are decoded. A path from decoded "%2F" is cut to its
    // last component, and an invalid escape such as %zz stays literal. A name= in Content-Type
    // wins over filename*.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Content-Disposition: attachment; filename*=utf-8''r%C3%A9sum%C3%A9.pdf",
         "r\xC3\xA9sum\xC3\xA9.pdf"},
        {"Content-Disposition: attachment;\r\n filename*0*=us-ascii''long-na;\r\n"
         " filename*1*=me%20x.bin",
         "long-name x.bin"},
        {"Content-Disposition: attachment; filename*1=\"b.txt\"; filename*0=\"a\"", "ab.txt"},
        {"Content-Disposition: attachment; filename*=utf-8''..%2F..%2Fuserlist.dat",
         "userlist.dat"},
        {"Content-Disposition: attachment; filename*=utf-8''bad%zz.bin", "bad%zz.bin"},
        {"Content-Type: application/octet-stream; name=\"plain.bin\"\r\n"
         "Content-Disposition: attachment; filename*=utf-8''other.bin",
         "plain.bin"},
        // No first piece, or a control byte once decoded: the part stays as text.
        {"Content-Disposition: attachment; filename*1*=x.bin", ""},
        {"Content-Disposition: attachment; filename*=utf-8''a%01b.bin", ""},
    };
    for (const auto& [header, name] : cases) {
        auto m = Message(std::string(kHeader) + "--Part-Break\r\n" + header +
                         "\r\nContent-Transfer-Encoding: base64\r\n\r\nYWJj\r\n--Part-Break--\r\n");
        AttachmentExtractor::Result r = Extract(*m);
        ASSERT_TRUE(r.ok) << r.error;
        // An empty expected name means the part must produce no file at all.
        if (name.empty()) {
            EXPECT_TRUE(r.files.empty()) << header;
        } else {
            ASSERT_EQ(r.files.size(), 1u) << header;
            // Only the last component of the target is compared, since its directory is files/ in
            // every case.
            EXPECT_EQ(std::filesystem::path(r.files[0].target).filename().string(), name);
        }
        for (const auto& f : r.files) AttachmentExtractor::Discard(f, claims);
    }
}

TEST_F(AttachmentExtractorTest, NamesAreSafeAndNeverOverwrite) {
    // Only the text after the last '/', '\' or ':' is kept. Empty input, "." or "..", a trailing
    // separator and any control byte, tab included, all give an empty name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"report.txt", "report.txt"},
        {"../../rawfiles/x.RAW", "x.RAW"},
        {"..\\..\\userlist.dat", "userlist.dat"},
        {"c:autoexec.bat", "autoexec.bat"},
        {"a/b\\c:d", "d"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"dir/", ""},
        {"bad\x01name", ""},
        {"tab\tname", ""},
    };
    for (const auto& [raw, safe] : cases) {
        EXPECT_EQ(AttachmentExtractor::SafeName(raw), safe) << raw;
    }

    // abc.bin already exists and abc-1.bin is claimed, so the first attachment goes to abc-2.bin
    // and the older file keeps its content.
    home.Write("files/abc.bin", "older");
    claims.insert(home.At("files/abc-1.bin"));  // held by a delivery in flight
    auto m = Message(std::string(kHeader) + kBody);
    AttachmentExtractor::Result r = Extract(*m);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(m->GetAttachmentName(1), home.At("files/abc-2.bin"));
    for (const auto& f : r.files) ASSERT_TRUE(AttachmentExtractor::Place(f, claims));
    EXPECT_EQ(home.Read("files/abc.bin"), "older");
    EXPECT_EQ(home.Read("files/abc-2.bin"), "abc");
}

// The refused ".." part and the named part without base64 both yield no file. The rewrite drops
// only their Content-Type lines and keeps the rest of each part as text.
TEST_F(AttachmentExtractorTest, RefusedNamesAndUnencodedPartsStayAsText) {
    auto m = Message(std::string(kHeader) +
                     "--Part-Break\r\n"
                     "Content-Type: application/octet-stream; name=\"..\"\r\n"
                     "Content-Transfer-Encoding: base64\r\n"
                     "\r\n"
                     "YWJj\r\n"
                     "--Part-Break\r\n"
                     "Content-Type: text/plain; name=\"plain.txt\"\r\n"
                     "\r\n"
                     "plain text\r\n"
                     "--Part-Break--\r\n");
    AttachmentExtractor::Result r = Extract(*m);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.files.empty());
    // Both parts name a file: each keeps its slot, and neither slot names a file.
    EXPECT_EQ(m->GetAttachmentCount(), 2);
    EXPECT_EQ(m->GetAttachmentName(1), "");
    EXPECT_EQ(m->GetAttachmentName(2), "");
    EXPECT_EQ(Rewritten(r), kPlainHeader +
                                "Content-Transfer-Encoding: base64\r\n\r\nYWJj\r\n"
                                "\r\nplain text\r\n--Part-Break--\r\n");
    EXPECT_NE(shown.find("Attachment name <..> refused"), std::string::npos);
}

// With prefix AT and extension B64, AT0000.B64 is taken, so the two parts get 0001 and 0002.
// Discard removes both staged files and leaves only the old one.
TEST_F(AttachmentExtractorTest, PrefixedNamesComeFromTheGenerator) {
    home.Write("files/AT0000.B64", "taken");
    auto m = Message(std::string(kHeader) + kBody);
    AttachmentExtractor::Result r = Extract(*m, "AT", "B64");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(m->GetAttachmentName(1), home.At("files/AT0001.B64"));
    EXPECT_EQ(m->GetAttachmentName(2), home.At("files/AT0002.B64"));
    for (const auto& f : r.files) AttachmentExtractor::Discard(f, claims);
    EXPECT_EQ(home.Files("files"), std::vector<std::string>{"AT0000.B64"});
}

// With files/ a regular file, Extract fails with an error and no rewritten path or slots. Neither
// file is changed, and no work files or claims remain.
TEST_F(AttachmentExtractorTest, FailuresChangeNothing) {
    // A file where the directory should be: nothing is written anywhere, the message stays.
    home.Write("files", "not a directory");
    auto m = Message(std::string(kHeader) + kBody);
    AttachmentExtractor::Result r = Extract(*m);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    EXPECT_TRUE(r.rewritten.empty());
    EXPECT_EQ(m->GetAttachmentCount(), 0);
    EXPECT_EQ(home.Read("mlspool/KV0000.MSG"), std::string(kHeader) + kBody);
    EXPECT_EQ(home.Read("files"), "not a directory");
    EXPECT_TRUE(WorkFiles().empty());
    EXPECT_TRUE(claims.empty());
}

// A message that is not multipart succeeds with nothing rewritten, and the files directory is not
// even created.
TEST_F(AttachmentExtractorTest, PlainMessagesAreLeftAlone) {
    auto m = Message("From: a@b\r\nTo: ann@example.org\r\nContent-Type: text/plain\r\n\r\nx\r\n");
    AttachmentExtractor::Result r = Extract(*m);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.rewritten.empty());
    EXPECT_EQ(m->GetAttachmentCount(), 0);
    EXPECT_FALSE(home.Exists("files"));
}

// The quotes around the value are stripped and '=' signs inside it are kept. An unquoted value
// ends at ';', and a type without BOUNDARY gives an empty string.
TEST_F(AttachmentExtractorTest, BoundaryOfAContentType) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"MULTIPART/MIXED; BOUNDARY=\"1205-1430-59-PART-BREAK\"", "1205-1430-59-PART-BREAK"},
        {"MULTIPART/MIXED; BOUNDARY=\"===============123==\"", "===============123=="},
        {"MULTIPART/MIXED; CHARSET=X; BOUNDARY=ABC; Y=Z", "ABC"},
        {"MULTIPART/MIXED", ""},
    };
    for (const auto& [type, boundary] : cases) {
        EXPECT_EQ(AttachmentExtractor::BoundaryOf(type), boundary) << type;
    }
}

}  // namespace
}  // namespace korvane
