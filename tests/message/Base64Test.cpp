// Base64 coding: the encoder's line layout and padding, the line decoder's stopping rule, the
// boundary search of DecodeFile, and the content-type line of an attached file.
#include "message/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestHome.h"
#include "message/LineSource.h"

namespace korvane {
namespace {

// Uses a fresh encoder and sink on each call, so the returned text is the whole output for these
// bytes alone.
std::string Encode(const std::string& bytes) {
    Base64Encoder encoder;
    StringSink sink;
    encoder.EncodeBytes(bytes, sink);
    return sink.text;
}

// Keeps the low 8 bits of i*7+3; because 7 is odd, any 256 consecutive i give every byte value
// once. For example, i=36 gives 255 and i=37 wraps to 6.
std::string AllBytes(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(i * 7 + 3);
    return s;
}

// One input byte gives two characters and "==", two bytes give three characters and "=", and three
// bytes give four characters with no padding. Every output line ends in CRLF, and empty input
// writes nothing, not even a line end.
TEST(Base64Test, EncodesInSixtyCharacterLinesWithPadding) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"a", "YQ==\r\n"},
        {"ab", "YWI=\r\n"},
        {"abc", "YWJj\r\n"},
        {std::string("\0\xff\x10", 3), "AP8Q\r\n"},
        {"Man is", "TWFuIGlz\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Encode(c.in), c.out) << c.in.size() << " bytes";

    // 45 bytes fill one line exactly; 46 give a line of 4 ending in "==".
    std::string full = Encode(AllBytes(45));
    ASSERT_EQ(full.size(), 62u);
    EXPECT_EQ(full.substr(60), "\r\n");
    std::string over = Encode(AllBytes(46));
    ASSERT_EQ(over.size(), 62u + 6u);
    EXPECT_EQ(over.substr(0, 62), full);
    EXPECT_EQ(over.substr(64), "==\r\n");
    // Padding counts towards the 60: 44 bytes end their line with one "=", and 43 bytes need
    // two "=" on the full line.
    EXPECT_EQ(Encode(AllBytes(44)).size(), 62u);
    EXPECT_EQ(Encode(AllBytes(44)).substr(59), "=\r\n");
    EXPECT_EQ(Encode(AllBytes(43)).substr(58), "==\r\n");
}

TEST(Base64Test, EncodeFileMatchesEncodeBytesAndResetChangesNothing) {
    test::TestHome home;
    std::string data = AllBytes(1000);
    home.Write("blob.bin", data);
    Base64Encoder encoder;
    StringSink first, second;
    ASSERT_TRUE(encoder.EncodeFile(home.At("blob.bin"), first));
    // The second file must encode the same as the first, so no group or line state is left over
    // after EncoderReset.
    encoder.EncoderReset();
    ASSERT_TRUE(encoder.EncodeFile(home.At("blob.bin"), second));
    EXPECT_EQ(first.text, Encode(data));
    EXPECT_EQ(second.text, first.text);

    StringSink none;
    // A file that cannot be opened makes EncodeFile return false before anything reaches the sink.
    EXPECT_FALSE(encoder.EncodeFile(home.At("missing.bin"), none));
    EXPECT_EQ(none.text, "");
}

// '=' gets its own code, -2, apart from the -1 given to every other character outside the
// alphabet, including bytes of 0x80 and above.
TEST(Base64Test, ConvertGivesAlphabetValuesAndMarksTheRest) {
    EXPECT_EQ(Convert('A'), 0);
    EXPECT_EQ(Convert('Z'), 25);
    EXPECT_EQ(Convert('a'), 26);
    EXPECT_EQ(Convert('z'), 51);
    EXPECT_EQ(Convert('0'), 52);
    EXPECT_EQ(Convert('9'), 61);
    EXPECT_EQ(Convert('+'), 62);
    EXPECT_EQ(Convert('/'), 63);
    EXPECT_EQ(Convert('='), -2);
    for (char c : {' ', '\r', '\n', '\0', '-', '\x80', '\xff'}) EXPECT_EQ(Convert(c), -1) << int(c);
}

// The source hands out a long line in pieces of at most pieceSize. Only a piece ending in '\n'
// closes the line, so EndLine is called once per real line, and the decoder must keep partial
// groups across Feed calls within it.
std::string DecodeLines(const std::string& text, std::size_t pieceSize = 8192) {
    Base64LineDecoder decoder;
    std::string out;
    StringLineSource source(text, pieceSize);
    std::string piece;
    while (source.ReadLine(piece)) {
        decoder.Feed(piece, out);
        if (piece.back() == '\n') decoder.EndLine();
    }
    return out;
}

// Worked cases: "YW" before the space still yields 'a' from its 12 bits. In "YWJjY", the lone
// trailing 'Y' holds only 6 bits, so it is dropped at the line end, and the next line starts a
// fresh group.
TEST(Base64Test, LineDecodingStopsAtTheFirstCharacterThatIsNotData) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"padded", "YQ==\r\nYWI=\r\nYWJj\r\n", "aababc"},
        {"LF only", "YWJj\nYWJj\n", "abcabc"},
        {"no line end at the end", "YWJj", "abc"},
        {"space ends the line", "YW Jj\r\n", "a"},
        {"text after padding is ignored", "YQ==YWJj\r\n", "a"},
        {"unfinished group dropped at line end", "YWJjY\r\nYWJj\r\n", "abcabc"},
        {"NUL ends the line", std::string("YWJj\0YWJj\r\n", 11), "abc"},
        {"8-bit bytes end the line", "YW\xc3\xa9Jj\r\n", "a"},
        {"empty lines", "\r\n\r\nYWJj\r\n", "abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeLines(c.in), c.out) << c.name;

    // A line far longer than any buffer decodes whole, in any piece size.
    std::string big = AllBytes(300000);
    std::string encoded = Encode(big);
    std::string oneLine;
    for (char ch : encoded)
        if (ch != '\r' && ch != '\n') oneLine += ch;
    oneLine += "\r\n";
    EXPECT_EQ(DecodeLines(oneLine, 256), big);
    EXPECT_EQ(DecodeLines(oneLine, 257), big);
    EXPECT_EQ(DecodeLines(encoded, 7), big);
}

TEST(Base64Test, DecodeFileStopsAfterTheBoundaryWhateverItsCase) {
    test::TestHome home;
    std::string text = "SGVsbG8s\r\nIHdvcmxk\r\n--boundary-x\r\nafter the part\r\n";
    StringLineSource source(text);
    // The boundary is given in upper case but the text has it in lower case, so the match ignores
    // case. The 12 bytes are the two decoded 6-byte groups.
    DecodeResult r = DecodeFile(source, home.At("out.txt"), "--BOUNDARY-X");
    EXPECT_TRUE(r.boundaryFound);
    EXPECT_TRUE(r.written);
    EXPECT_EQ(r.bytes, 12u);
    EXPECT_EQ(home.Read("out.txt"), "Hello, world");
    std::string next;
    // The boundary line itself is consumed, so the next read returns the line after it.
    ASSERT_TRUE(source.ReadLine(next));
    EXPECT_EQ(next, "after the part\r\n");

    // Without the boundary the part ends with the text.
    StringLineSource rest("SGk=\r\n");
    // Without a boundary, the part ends with the text, and the decoded bytes are still written.
    r = DecodeFile(rest, home.At("out2.txt"), "--B");
    EXPECT_FALSE(r.boundaryFound);
    EXPECT_EQ(home.Read("out2.txt"), "Hi");

    // A file that cannot be made still consumes the part, so the reader stays in step.
    StringLineSource blocked("SGk=\r\n--B--\r\nnext\r\n");
    // The closing form "--B--" also counts as the boundary "--B". The base64 lines are read and
    // discarded even though the output file cannot be created.
    r = DecodeFile(blocked, home.At("no/such/dir/f"), "--B");
    EXPECT_TRUE(r.boundaryFound);
    EXPECT_FALSE(r.written);
    ASSERT_TRUE(blocked.ReadLine(next));
    EXPECT_EQ(next, "next\r\n");
}

// The table is a [MimeTypes] section keyed by upper-case extension, and the lookup ignores case
// (NOTE.txt finds TXT). A name with two dots, or an unknown extension, gets
// application/octet-stream. A name with no extension gets text/plain, and a dot in a directory
// name does not count. Only the base name is quoted.
TEST(Base64Test, ContentTypeComesFromTheFileNamesExtension) {
    test::TestHome home;
    home.Write("mimetype.dat",
               "[MimeTypes]\r\nTXT=text/plain\r\nGIF=image/gif\r\nCR=image/png\rjunk\r\n"
               "CTL=text/\x01plain\r\n");
    const std::string table = home.At("mimetype.dat");
    struct Case {
        std::string path;
        std::string line;
    } cases[] = {
        {"/srv/files/pic.gif", "Content-Type: image/gif; charset=us-ascii; name=\"pic.gif\""},
        {"/srv/files/NOTE.txt", "Content-Type: text/plain; charset=us-ascii; name=\"NOTE.txt\""},
        {"/srv/files/a.b.gif",
         "Content-Type: application/octet-stream; charset=us-ascii; name=\"a.b.gif\""},
        {"/srv/files/data.xyz",
         "Content-Type: application/octet-stream; charset=us-ascii; name=\"data.xyz\""},
        {"/srv/files/README", "Content-Type: text/plain; charset=us-ascii; name=\"README\""},
        {"/tmp/home.d7/pic.gif", "Content-Type: image/gif; charset=us-ascii; name=\"pic.gif\""},
        {"/tmp/home.d7/README", "Content-Type: text/plain; charset=us-ascii; name=\"README\""},
        // A damaged entry never brings a control character into the header line.
        {"/srv/files/x.cr", "Content-Type: image/png; charset=us-ascii; name=\"x.cr\""},
        {"/srv/files/x.ctl",
         "Content-Type: application/octet-stream; charset=us-ascii; name=\"x.ctl\""},
    };
    for (const auto& c : cases) EXPECT_EQ(GenContentType(c.path, table), c.line) << c.path;
}

}  // namespace
}  // namespace korvane
