// Line framing with a bound, dot transparency both ways, and the TOP filter.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "protocol/DotStuffing.h"
#include "protocol/LineFramer.h"
#include "protocol/MessageTop.h"

namespace korvane {
namespace {

using namespace std::string_literals;

// Every way of cutting text into two reads (for short texts), plus one byte per read.
std::vector<std::vector<std::string>> Splits(const std::string& text) {
    std::vector<std::vector<std::string>> out = {{text}};
    if (text.size() <= 400) {
        for (std::size_t i = 0; i <= text.size(); ++i)
            out.push_back({text.substr(0, i), text.substr(i)});
    }
    std::vector<std::string> bytes;
    for (char c : text) bytes.emplace_back(1, c);
    out.push_back(bytes);
    return out;
}

// What the framer makes of the reads: each line, or "<long>" for an over-long one.
std::vector<std::string> Frame(const std::vector<std::string>& reads, std::size_t maxLine) {
    LineFramer framer(maxLine);
    std::vector<std::string> lines;
    for (const std::string& read : reads) {
        framer.Append(read);
        std::string line;
        while (true) {
            LineFramer::Next next = framer.TakeLine(line);
            if (next == LineFramer::Next::kNone) break;
            lines.push_back(next == LineFramer::Next::kLine ? line : "<long>");
        }
        EXPECT_LT(framer.Buffered(), maxLine);
    }
    return lines;
}

TEST(LineFramerTest, CutsLinesWithABound) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"crlf and bare lf", "HELO a\r\nNOOP\nQUIT\r\n", {"HELO a\r\n", "NOOP\n", "QUIT\r\n"}},
        {"incomplete line waits", "HELO a\r\nNOO", {"HELO a\r\n"}},
        {"NUL kept", "A\0B\r\n"s, {"A\0B\r\n"s}},
        {"line that just fits", "123456\r\n", {"123456\r\n"}},
        {"one byte too many", "1234567\r\nNOOP\r\n", {"<long>", "NOOP\r\n"}},
        {"over-long without end, then more", std::string(30, 'x'), {"<long>"}},
        {"over-long line thrown away to its end",
         std::string(30, 'x') + "\r\nNOOP\r\n",
         {"<long>", "NOOP\r\n"}},
    };
    for (const Case& c : cases) {
        for (const auto& reads : Splits(c.input)) {
            EXPECT_EQ(Frame(reads, 8), c.lines) << c.name << " in " << reads.size() << " reads";
        }
    }
}

TEST(LineFramerTest, RestExcludesALineBeingThrownAway) {
    LineFramer framer(8);
    framer.Append("DATA\r\nabc");
    std::string line;
    ASSERT_EQ(framer.TakeLine(line), LineFramer::Next::kLine);
    EXPECT_EQ(framer.TakeRest(), "abc");
    framer.Append(std::string(20, 'x'));
    ASSERT_EQ(framer.TakeLine(line), LineFramer::Next::kOverlong);
    framer.Append("yy");
    EXPECT_EQ(framer.TakeRest(), "");
}

std::string Stuff(const std::vector<std::string>& chunks) {
    DotStuffer stuffer;
    std::string out;
    for (const std::string& chunk : chunks) stuffer.Encode(chunk, out);
    stuffer.Finish(out);
    return out;
}

struct Unstuffed {
    std::string data;
    bool ended = false;
    std::string after;  // bytes after the end-of-data line
};

Unstuffed Unstuff(const std::vector<std::string>& reads) {
    DotRemover remover;
    Unstuffed u;
    for (const std::string& read : reads) {
        if (u.ended) {
            u.after += read;
            continue;
        }
        DotRemover::Result r = remover.Feed(read, u.data);
        EXPECT_LE(r.consumed, read.size());
        if (r.ended) {
            u.ended = true;
            u.after = read.substr(r.consumed);
        } else {
            EXPECT_EQ(r.consumed, read.size());
        }
    }
    return u;
}

TEST(DotStufferTest, DoublesTheLeadingPeriodAcrossChunkBorders) {
    struct Case {
        const char* name;
        std::string data;
        std::string wire;
    };
    const std::vector<Case> cases = {
        {"empty", "", ".\r\n"},
        {"ends with CR LF", "Hi\r\n", "Hi\r\n.\r\n"},
        {"no line end at the end", "Hi", "Hi\r\n.\r\n"},
        {"bare LF at the end", "Hi\n", "Hi\n\r\n.\r\n"},
        {"lone dot line", "a\r\n.\r\nb\r\n", "a\r\n..\r\nb\r\n.\r\n"},
        {"leading dot with text", ".start\r\n..two\r\n", "..start\r\n...two\r\n.\r\n"},
        {"dot inside a line untouched", "a.b\r\n", "a.b\r\n.\r\n"},
        {"dot after a bare LF", "a\n.\r\n", "a\n..\r\n.\r\n"},
        {"dot after a lone CR untouched", "a\r.b\r\n", "a\r.b\r\n.\r\n"},
        {"last line a lone dot without end", "a\r\n.", "a\r\n..\r\n.\r\n"},
    };
    for (const Case& c : cases) {
        for (const auto& chunks : Splits(c.data)) {
            EXPECT_EQ(Stuff(chunks), c.wire) << c.name << " in " << chunks.size() << " chunks";
        }
    }
}

TEST(DotRemoverTest, EndsOnlyAtCrLfDotCrLf) {
    struct Case {
        const char* name;
        std::string wire;
        bool ended;
        std::string data;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"one line", "Hi\r\n.\r\n", true, "Hi\r\n", ""},
        {"empty message", ".\r\n", true, "", ""},
        {"next commands kept", "Hi\r\n.\r\nQUIT\r\n", true, "Hi\r\n", "QUIT\r\n"},
        {"transparency dot removed", "..\r\n..x\r\n.y\r\n.\r\n", true, ".\r\n.x\r\ny\r\n", ""},
        {"not yet ended", "Hi\r\n.", false, "Hi\r\n", ""},
        {"bare LF dot CR LF is data", "a\n.\r\nb\r\n.\r\n", true, "a\n\r\nb\r\n", ""},
        {"CR LF dot LF is data", "a\r\n.\nb\r\n.\r\n", true, "a\r\n\nb\r\n", ""},
        {"dot CR text", "a\r\n.\rx\r\n.\r\n", true, "a\r\n\rx\r\n", ""},
        {"NUL and long line kept", "a\0b"s + std::string(9000, 'z') + "\r\n.\r\n", true,
         "a\0b"s + std::string(9000, 'z') + "\r\n", ""},
    };
    for (const Case& c : cases) {
        for (const auto& reads : Splits(c.wire)) {
            Unstuffed u = Unstuff(reads);
            EXPECT_EQ(u.ended, c.ended) << c.name;
            EXPECT_EQ(u.data, c.data) << c.name << " in " << reads.size() << " reads";
            EXPECT_EQ(u.after, c.after) << c.name;
        }
    }
}

TEST(DotStuffingTest, RoundTripGivesTheOriginal) {
    // Random text over an alphabet rich in the bytes that matter, sent in random chunks:
    // what arrives is the original (plus the CR LF that ends a text without one).
    std::mt19937 rng(12345);
    const std::string alphabet = "..\r\n\r\nab\0"s;
    for (int round = 0; round < 2000; ++round) {
        std::string data;
        std::size_t length = rng() % 200;
        for (std::size_t i = 0; i < length; ++i) data += alphabet[rng() % alphabet.size()];

        DotStuffer stuffer;
        std::string wire;
        for (std::size_t pos = 0; pos < data.size();) {
            std::size_t n = 1 + rng() % 17;
            stuffer.Encode(std::string_view(data).substr(pos, n), wire);
            pos += n;
        }
        stuffer.Finish(wire);

        std::vector<std::string> reads;
        for (std::size_t pos = 0; pos < wire.size();) {
            std::size_t n = 1 + rng() % 13;
            reads.push_back(wire.substr(pos, n));
            pos += n;
        }
        Unstuffed u = Unstuff(reads);
        bool endsWithCrLf = data.empty() || (data.size() >= 2 && data.ends_with("\r\n"));
        ASSERT_TRUE(u.ended) << round;
        ASSERT_EQ(u.data, endsWithCrLf ? data : data + "\r\n") << round;
        ASSERT_EQ(u.after, "") << round;
    }
}

TEST(MessageTopTest, PassesTheHeaderAndSomeBodyLines) {
    const std::string message = "From: a\r\nSubject: b\r\n\r\nline 1\r\nline 2\r\nline 3\r\n";
    struct Case {
        long lines;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0, "From: a\r\nSubject: b\r\n\r\n"},
        {-3, "From: a\r\nSubject: b\r\n\r\n"},
        {2, "From: a\r\nSubject: b\r\n\r\nline 1\r\nline 2\r\n"},
        {10, message},
    };
    for (const Case& c : cases) {
        for (const auto& chunks : Splits(message)) {
            MessageTop top(c.lines);
            std::string out;
            for (const std::string& chunk : chunks) {
                if (top.Done()) break;
                out += top.Take(chunk);
            }
            EXPECT_EQ(out, c.expected) << c.lines << " lines in " << chunks.size() << " chunks";
        }
    }
    // A header without its end is sent whole; a line of blanks is folding white space, as it
    // is for routing: only the empty line ends the header.
    MessageTop headerOnly(0);
    EXPECT_EQ(headerOnly.Take("From: a\r\nSubject: b"), "From: a\r\nSubject: b");
    MessageTop blanks(0);
    EXPECT_EQ(blanks.Take("From: a\r\n  \r\nTo: b\r\n\r\nbody\r\n"),
              "From: a\r\n  \r\nTo: b\r\n\r\n");
}

}  // namespace
}  // namespace korvane
