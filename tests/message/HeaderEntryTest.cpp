// GetHeaderEntry and HeaderBlock: the header lookup over a message file or bytes in memory.
#include "message/HeaderEntry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestHome.h"
#include "message/MessageLines.h"

namespace korvane {
namespace {

using namespace std::string_literals;

// header is the name exactly as the caller passes it, with its ": " or trailing blank. value is
// what GetHeaderEntry should leave in its output string, and it is empty whenever found is false.
struct LookupCase {
    const char* name;
    std::string file;
    const char* header;
    bool found;
    std::string value;
};

std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

// longSubject has no line end between the 300 a's and "To:", so that To: text belongs to the
// Subject line and must not be found. Its value is cut to 245 a's, because "Subject: " is 9
// characters and 9 + 245 = 254. manyFolds adds 200 folds of 41 characters, far past that limit,
// before a real To: line.
std::vector<LookupCase> Cases() {
    const std::string longSubject =
        "Subject: " + Repeat('a', 300) + "To: evil@attacker.example\r\n";
    std::string manyFolds = "Subject: start\r\n";
    for (int i = 0; i < 200; ++i) manyFolds += "\t" + Repeat('x', 40) + "\r\n";
    manyFolds += "To: box@host\r\n\r\nbody\r\n";

    // Value rules shown below: text between the first '<' and the last '>' is kept, and a lone '>'
    // keeps what comes before it while a lone '<' keeps what follows. Blanks are trimmed, and an
    // empty result counts as not found. A name ending in a blank matches a blank or a tab, but not
    // a colon. Blanks may come before the colon or be absent after it. An empty line ends the
    // block, but a line of blanks does not. A NUL ends the rest of its line.
    return {
        {"plain", "From: a@b\r\nTo: c@d\r\n\r\nbody\r\n", "From: ", true, "a@b"},
        {"second header", "From: a@b\r\nTo: c@d\r\n\r\nbody\r\n", "To: ", true, "c@d"},
        {"lf line ends", "From: a@b\nTo: c@d\n\nbody\n", "To: ", true, "c@d"},
        {"name ignores case", "FROM: a@b\r\n\r\n", "From: ", true, "a@b"},
        {"absent", "From: a@b\r\n\r\n", "Date: ", false, ""},
        {"first match wins", "To: one@x\r\nTo: two@x\r\n\r\n", "To: ", true, "one@x"},
        {"display name and angle brackets", "From: Some One <user@example.com>\r\n\r\n",
         "From: ", true, "user@example.com"},
        {"message id without brackets", "Message-ID: <1234.5678@host>\r\n\r\n",
         "Message-Id: ", true, "1234.5678@host"},
        {"subject reduced to the brackets", "Subject: Re: <urgent> meeting\r\n\r\n",
         "Subject: ", true, "urgent"},
        {"first < and last >", "Subject: a <b> c <d> e\r\n\r\n", "Subject: ", true, "b> c <d"},
        {"only a >", "Subject: x > y\r\n\r\n", "Subject: ", true, "x"},
        {"only a <", "Subject: x < y\r\n\r\n", "Subject: ", true, "y"},
        {"spaces stripped", "Subject:    padded value   \r\n\r\n", "Subject: ", true,
         "padded value"},
        {"empty value", "Reply-To: \r\n\r\n", "Reply-To: ", false, ""},
        {"value of spaces", "Reply-To:      \r\n\r\n", "Reply-To: ", false, ""},
        {"X-From word", "X-From box1@host1\r\nFrom: box2@host2\r\n\r\n", "X-From ", true,
         "box1@host1"},
        {"X-From: is not X-From", "X-From: box1@host1\r\nFrom: box2@host2\r\n\r\n", "X-From ",
         false, ""},
        {"fold with a tab joins with one space", "Subject: hello\r\n\tworld\r\n\r\n",
         "Subject: ", true, "hello world"},
        {"fold with spaces", "Subject: hello\r\n      world\r\n\r\n", "Subject: ", true,
         "hello world"},
        {"fold with tabs", "Subject: a\r\n\t\tb\r\n\r\n", "Subject: ", true, "a b"},
        {"several folds", "Subject: a\r\n b\r\n\tc\r\nTo: x@y\r\n\r\n", "Subject: ", true, "a b c"},
        {"header after a folded one", "Subject: a\r\n b\r\nTo: x@y\r\n\r\n", "To: ", true, "x@y"},
        {"folded parameters", "Content-Type: multipart/mixed;\r\n\tboundary=\"XYZ\"\r\n\r\n",
         "Content-Type: ", true, "multipart/mixed; boundary=\"XYZ\""},
        {"header after the block", "From: a@b\r\n\r\nTo: c@d\r\n", "To: ", false, ""},
        {"line of spaces is folding white space", "From: a@b\r\n    \r\nTo: c@d\r\n\r\n",
         "To: ", true, "c@d"},
        {"line of tabs is folding white space", "From: a@b\r\n\t\r\nTo: c@d\r\n\r\n", "To: ", true,
         "c@d"},
        {"line of spaces adds nothing to the value", "Subject: s\r\n   \r\nTo: c@d\r\n",
         "Subject: ", true, "s"},
        {"no space after the colon", "From:mary@x\r\n\r\n", "From: ", true, "mary@x"},
        {"tab after the colon", "From:\tmary@x\r\n\r\n", "From: ", true, "mary@x"},
        {"space before the colon", "To : c@d\r\n\r\n", "To: ", true, "c@d"},
        {"no colon at all", "To c@d\r\n\r\n", "To: ", false, ""},
        {"longer name is another field", "Toast: c@d\r\n\r\n", "To: ", false, ""},
        {"X-From with a tab", "X-From\tbox1@host1\r\n\r\n", "X-From ", true, "box1@host1"},
        {"empty first line", "\r\nFrom: a@b\r\n", "From: ", false, ""},
        {"empty first line lf", "\nFrom: a@b\n", "From: ", false, ""},
        {"first line of spaces", "   \r\nFrom: a@b\r\n", "From: ", true, "a@b"},
        {"empty line after a line of spaces", "From: a@b\r\n  \r\n\r\nTo: c@d\r\n", "To: ", false,
         ""},
        {"empty file", "", "From: ", false, ""},
        {"no line end", "From: a@b", "From: ", true, "a@b"},
        {"no line end after others", "Date: today\r\nFrom: a@b", "From: ", true, "a@b"},
        {"no empty line at all", "Date: today\r\nFrom: a@b\r\n", "To: ", false, ""},
        {"nul ends the text", "Subject: ab\0To: evil@x\r\nTo: good@x\r\n\r\n"s, "To: ", true,
         "good@x"},
        {"nul ends the value", "Subject: ab\0cd\r\n\r\n"s, "Subject: ", true, "ab"},
        {"line starting with nul holds bytes", "From: a@b\r\n\0To: c@d\r\nTo: e@f\r\n"s,
         "To: ", true, "e@f"},
        {"long line is not split", longSubject + "From: a@b\r\n\r\n", "To: ", false, ""},
        {"long line cut at 254", longSubject + "\r\n", "Subject: ", true, Repeat('a', 245)},
        {"after a long line", longSubject + "From: a@b\r\n\r\n", "From: ", true, "a@b"},
        {"many folds stay within 254", manyFolds, "To: ", true, "box@host"},
        {"cr inside a line stays", "Subject: a\rb\r\n\r\n", "Subject: ", true, "a\rb"},
        {"name longer than the line", "To\r\n\r\n", "To: ", false, ""},
    };
}

// Gives each test its own TestHome, so the files it writes stay apart.
class GetHeaderEntryTable : public ::testing::Test {
  protected:
    test::TestHome home;
};

TEST_F(GetHeaderEntryTable, Cases) {
    for (const LookupCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        home.Write("m.msg", c.file);
        FileLines reader(home.At("m.msg"));
        // The preset "stale" checks that a miss clears the output to empty, rather than leaving it
        // untouched.
        std::string value = "stale";
        EXPECT_EQ(GetHeaderEntry(reader, c.header, value), c.found);
        EXPECT_EQ(value, c.value);
        // The same bytes in memory (a message being received) give the same answer.
        MemoryLines memory(c.file);
        value = "stale";
        EXPECT_EQ(GetHeaderEntry(memory, c.header, value), c.found);
        EXPECT_EQ(value, c.value);
    }
}

// Parenthesised comments are removed, including nested ones and an unclosed one that runs to the
// end. Parentheses inside a quoted local part stay, and an address that is only a comment becomes
// empty.
TEST(AddressWithoutComments, Cases) {
    const std::pair<const char*, const char*> cases[] = {
        {"ann@example.org (Ann)", "ann@example.org"},
        {"ann@example.org", "ann@example.org"},
        {"(Ann) ann@example.org", "ann@example.org"},
        {"ann(x)@example.org", "ann@example.org"},
        {"ann@example.org (Ann (the first))", "ann@example.org"},
        {"ann@example.org (unclosed", "ann@example.org"},
        {"\"odd (name)\"@example.org", "\"odd (name)\"@example.org"},
        {"(only a comment)", ""},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(AddressWithoutComments(in), out);
    }
}

// Each fold adds " xxxxxxx", which is 8 characters, after "start" (5). Since 9 + value must stay
// within 254, the value reaches at most 245 = 5 + 30 * 8. A remainder of zero then shows that no
// piece was cut.
TEST_F(GetHeaderEntryTable, UnfoldedHeaderNeverGrowsPast254) {
    std::string file = "Subject: start\r\n";
    for (int i = 0; i < 1000; ++i) file += "\t" + Repeat('x', 7) + "\r\n";
    file += "\r\n";
    home.Write("m.msg", file);
    FileLines reader(home.At("m.msg"));
    std::string value;
    ASSERT_TRUE(GetHeaderEntry(reader, "Subject: ", value));
    EXPECT_LE(value.size() + 9, 254u);
    // Whole continuations only: "start" then " xxxxxxx" pieces.
    EXPECT_EQ(value.substr(0, 14), "start xxxxxxx ");
    EXPECT_EQ((value.size() - 5) % 8, 0u);
}

TEST_F(GetHeaderEntryTable, ContinuationThatDoesNotFitIsDroppedWhole) {
    // Adding the 60 b's would push the value past 245, so that whole fold is left out. The shorter
    // c fold that follows still fits, and the value comes to 212 characters.
    std::string first = "Subject: " + Repeat('a', 200);  // 209 characters
    home.Write("m.msg", first + "\r\n " + Repeat('b', 60) + "\r\n " + Repeat('c', 10) + "\r\n\r\n");
    FileLines reader(home.At("m.msg"));
    std::string value;
    ASSERT_TRUE(GetHeaderEntry(reader, "Subject: ", value));
    EXPECT_EQ(value, Repeat('a', 200) + "  " + Repeat('c', 10));
}

TEST_F(GetHeaderEntryTable, FoldsAtTheLimitAddNoSpaceBeyondIt) {
    // The value already has 245 characters, so the later b and c folds add nothing at all, not
    // even their joining blank.
    std::string first = "Subject: " + Repeat('a', 245);  // exactly 254 characters
    home.Write("m.msg", first + "\r\n b\r\n\tc\r\nTo: x@y\r\n\r\n");
    FileLines reader(home.At("m.msg"));
    std::string value;
    ASSERT_TRUE(GetHeaderEntry(reader, "Subject: ", value));
    EXPECT_EQ(value, Repeat('a', 245));
    // The second lookup on the same reader still finds To:, so each call reads the header from its
    // start.
    ASSERT_TRUE(GetHeaderEntry(reader, "To: ", value));
    EXPECT_EQ(value, "x@y");
}

// The lookups come in any order on one reader and each finds its field; the "From: body@x" after
// the empty line is never taken.
TEST_F(GetHeaderEntryTable, CallsInAnyOrderOnOneStream) {
    home.Write("m.msg", "From: a@b\r\nTo: c@d\r\nSubject: s\r\n\r\nFrom: body@x\r\n");
    FileLines reader(home.At("m.msg"));
    std::string value;
    EXPECT_TRUE(GetHeaderEntry(reader, "Subject: ", value));
    EXPECT_EQ(value, "s");
    EXPECT_FALSE(GetHeaderEntry(reader, "Date: ", value));
    EXPECT_TRUE(GetHeaderEntry(reader, "From: ", value));
    EXPECT_EQ(value, "a@b");
    EXPECT_TRUE(GetHeaderEntry(reader, "To: ", value));
    EXPECT_EQ(value, "c@d");
}

// A file that cannot be opened gives false and clears the value, as any other miss does.
TEST_F(GetHeaderEntryTable, MissingFile) {
    FileLines reader(home.At("missing.msg"));
    std::string value = "stale";
    EXPECT_FALSE(GetHeaderEntry(reader, "From: ", value));
    EXPECT_EQ(value, "");
}

// The To: text inside the 4 MB line is part of that line, so only the separate To: line after it
// is found.
TEST_F(GetHeaderEntryTable, HugeHeaderLineIsReadInBoundedMemory) {
    // A 4 MB header line: skipped past its 254th character, never split into lines.
    std::string file =
        "X-Junk: " + Repeat('z', 4 * 1024 * 1024) + "To: evil@x\r\nTo: good@x\r\n\r\n";
    home.Write("m.msg", file);
    FileLines reader(home.At("m.msg"));
    std::string value;
    EXPECT_TRUE(GetHeaderEntry(reader, "To: ", value));
    EXPECT_EQ(value, "good@x");
}

}  // namespace
}  // namespace korvane
