/*
 * Feeds byte strings to LineReader, from a file and from memory through OfText, and expects the
 * same lines either way. It checks how lines end, how they are cut to a maximum length, and how a
 * missing file, Peek and Rewind behave.
 */
#include "base/LineReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestHome.h"

namespace korvane {
namespace {

using test::TestHome;

// Takes the reader by value and collects lines until ReadLine returns false, each line no longer
// than max.
std::vector<std::string> ReadAll(LineReader r, std::size_t max) {
    std::vector<std::string> lines;
    std::string line;
    while (r.ReadLine(line, max)) lines.push_back(line);
    return lines;
}

TEST(LineReader, LinesCutNeverSplit) {
    using V = std::vector<std::string>;
    struct Case {
        std::string bytes;
        std::size_t max;
        V lines;
    };
    // A line longer than max keeps its first max bytes, and the rest is dropped rather than
    // returned as a further line: "abcdef" with max 3 gives "abc", then "xy". A lone CR stays
    // inside a line, and text after a NUL does not reach the line.
    const Case cases[] = {
        {"a\r\nb\nc", 254, V{"a", "b", "c"}},
        {"a\r\n\r\n", 254, V{"a", ""}},
        {"", 254, V{}},
        {"abcdef\r\nxy\r\n", 3, V{"abc", "xy"}},
        {"abc\r\n", 3, V{"abc"}},
        {"abcd\r\n", 3, V{"abc"}},
        {"in\rside\n", 254, V{"in\rside"}},
        {"\xff\xfe\n\xff", 254, V{"\xff\xfe", "\xff"}},
        {std::string("ab\0cd\r\nnext\n", 12), 254, V{"ab", "next"}},
        {std::string(100000, 'x') + "\nshort\n", 254, V{std::string(254, 'x'), "short"}},
    };
    for (const Case& c : cases) {
        TestHome home;
        home.Write("f", c.bytes);
        EXPECT_EQ(ReadAll(LineReader(home.At("f")), c.max), c.lines) << c.bytes.substr(0, 20);
        // Bytes already in memory read the same way.
        EXPECT_EQ(ReadAll(LineReader::OfText(c.bytes), c.max), c.lines) << c.bytes.substr(0, 20);
    }
}

TEST(LineReader, MissingFilePeekAndRewind) {
    TestHome home;
    LineReader missing(home.At("none"));
    // The line starts non-empty so that the test can show a failed ReadLine clears it.
    std::string line = "x";
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_FALSE(missing.ReadLine(line));
    EXPECT_EQ(line, "");
    EXPECT_TRUE(missing.AtEnd());

    home.Write("f", "one\r\ntwo\r\n");
    LineReader r(home.At("f"));
    EXPECT_EQ(r.Peek(), 'o');
    ASSERT_TRUE(r.ReadLine(line));
    EXPECT_EQ(line, "one");
    ASSERT_TRUE(r.ReadLine(line));
    EXPECT_TRUE(r.AtEnd());
    EXPECT_FALSE(r.ReadLine(line));
    // Rewind returns to the first byte, so "one" is read again after the end was reached.
    r.Rewind();
    ASSERT_TRUE(r.ReadLine(line));
    EXPECT_EQ(line, "one");
}

}  // namespace
}  // namespace korvane
