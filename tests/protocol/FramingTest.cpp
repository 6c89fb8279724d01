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
    // The whole text in one read comes first; for "ab" the list becomes {"ab"}, {"","ab"},
    // {"a","b"}, {"ab",""} and then {"a","b"} byte by byte, so empty reads at either end are tried
    // too.
    std::vector<std::vector<std::string>> out = {{text}};
    // The two-way splits grow with the text, so only texts of at most 400 bytes get them; longer
    // ones, such as the 9000-byte line further down, are tried whole and byte by byte only.
    if (text.size() <= 400) {
        for (std::size_t i = 0; i <= text.size(); ++i)
            out.push_back({text.substr(0, i), text.substr(i)});
    }
    // For an empty text this list of reads is itself empty, so callers also meet the case where
    // nothing is fed at all.
    std::vector<std::string> bytes;
    for (char c : text) bytes.emplace_back(1, c);
    out.push_back(bytes);
    return out;
}

// What the framer makes of the reads: each line, or "<long>" for an over-long one.
std::vector<std::string> Frame(const std::vector<std::string>& reads, std::size_t maxLine) {
    // A fresh framer for each split, so no buffered bytes carry over from one way of cutting to
    // the next.
    LineFramer framer(maxLine);
    std::vector<std::string> lines;
    for (const std::string& read : reads) {
        framer.Append(read);
        std::string line;
        // Drains every line that one read completed; "HELO a\r\nNOOP\n" arriving in one read
        // yields two lines before the loop stops on kNone.
        while (true) {
            LineFramer::Next next = framer.TakeLine(line);
            if (next == LineFramer::Next::kNone) break;
            // Per the cases below, an over-long line is reported once as kOverlong and its
            // remaining bytes up to the line end never come back as a line, so 30 x's then CR LF
            // give a single "<long>".
            lines.push_back(next == LineFramer::Next::kLine ? line : "<long>");
        }
        // Checks after every read that the framer holds fewer than maxLine bytes: with a bound of
        // 8, an unended stream of any length leaves at most 7 buffered.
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
    // The bound counts the line end: "123456\r\n" is exactly 8 bytes and passes, while
    // "1234567\r\n" is 9 and becomes "<long>", and the NOOP after it still frames normally.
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
        // Each case runs over every split of its input, so a CR LF cut between two reads must give
        // the same lines as one read.
        for (const auto& reads : Splits(c.input)) {
            EXPECT_EQ(Frame(reads, 8), c.lines) << c.name << " in " << reads.size() << " reads";
        }
    }
}

TEST(LineFramerTest, RestExcludesALineBeingThrownAway) {
    LineFramer framer(8);
    // After the DATA line is taken, TakeRest hands back the bytes already buffered past it, here
    // "abc".
    framer.Append("DATA\r\nabc");
    std::string line;
    ASSERT_EQ(framer.TakeLine(line), LineFramer::Next::kLine);
    EXPECT_EQ(framer.TakeRest(), "abc");
    framer.Append(std::string(20, 'x'));
    // Twenty x's exceed the bound of 8, so the framer starts throwing this line away up to its
    // end.
    ASSERT_EQ(framer.TakeLine(line), LineFramer::Next::kOverlong);
    framer.Append("yy");
    // The "yy" belongs to the line still being thrown away, so no rest is returned for it.
    EXPECT_EQ(framer.TakeRest(), "");
}

std::string Stuff(const std::vector<std::string>& chunks, LineEnds lineEnds = LineEnds::kKeep) {
    // One stuffer for all chunks, so a dot at the start of a chunk is judged by the line end that
    // closed the previous chunk; Finish adds the end line, with a CR LF before it when the data
    // lacks one.
    DotStuffer stuffer(lineEnds);
    std::string out;
    for (const std::string& chunk : chunks) stuffer.Encode(chunk, out);
    stuffer.Finish(out);
    return out;
}

struct Unstuffed {
    std::string data;
    bool ended = false;
    bool bare = false;
    std::string after;  // bytes after the end-of-data line
};

Unstuffed Unstuff(const std::vector<std::string>& reads, LineEnds lineEnds = LineEnds::kKeep) {
    DotRemover remover(lineEnds);
    Unstuffed u;
    for (const std::string& read : reads) {
        // Once the end line has been seen, later reads are not fed to the remover but kept whole
        // in after, as the commands a server would read next.
        if (u.ended) {
            u.after += read;
            continue;
        }
        DotRemover::Result r = remover.Feed(read, u.data);
        EXPECT_LE(r.consumed, read.size());
        // Consumption may stop short of the read only where the data ended; the unconsumed
        // remainder of that read starts after.
        if (r.ended) {
            u.ended = true;
            u.after = read.substr(r.consumed);
        } else {
            // Without an end, every byte must be taken, since a partial "\r\n." is held inside the
            // remover rather than left in the read.
            EXPECT_EQ(r.consumed, read.size());
        }
    }
    // Read once after all reads, so it reports any bare CR or LF met anywhere in the stream.
    u.bare = remover.SawBareLineEnd();
    return u;
}

// The sequences that end the data at one receiver or another, and bare line ends alone.
const std::vector<std::string> kSmugglingSequences = {
    "\n.\n", "\r.\r", "\r.\n", "\n.\r\n", "\r\n.\n", "\r\n.\r", "\r.\r\n", "\n.\r", "\n", "\r",
};

TEST(DotStufferTest, DoublesTheLeadingPeriodAcrossChunkBorders) {
    struct Case {
        const char* name;
        std::string data;
        std::string wire;        // kKeep (POP3)
        std::string normalized;  // kNormalize (SMTP)
    };
    // kKeep leaves bare CR and LF as they are but still doubles a dot after a bare LF ("a\n.\r\n"
    // gives "a\n..\r\n"), not after a lone CR; kNormalize makes each bare CR or LF a CR LF, so
    // "a\r\r\nb" carries two line ends.
    const std::vector<Case> cases = {
        {"empty", "", ".\r\n", ".\r\n"},
        {"ends with CR LF", "Hi\r\n", "Hi\r\n.\r\n", "Hi\r\n.\r\n"},
        {"no line end at the end", "Hi", "Hi\r\n.\r\n", "Hi\r\n.\r\n"},
        {"bare LF at the end", "Hi\n", "Hi\n\r\n.\r\n", "Hi\r\n.\r\n"},
        {"bare CR at the end", "Hi\r", "Hi\r\r\n.\r\n", "Hi\r\n.\r\n"},
        {"lone dot line", "a\r\n.\r\nb\r\n", "a\r\n..\r\nb\r\n.\r\n", "a\r\n..\r\nb\r\n.\r\n"},
        {"leading dot with text", ".start\r\n..two\r\n", "..start\r\n...two\r\n.\r\n",
         "..start\r\n...two\r\n.\r\n"},
        {"dot inside a line untouched", "a.b\r\n", "a.b\r\n.\r\n", "a.b\r\n.\r\n"},
        {"dot after a bare LF", "a\n.\r\n", "a\n..\r\n.\r\n", "a\r\n..\r\n.\r\n"},
        {"dot after a lone CR", "a\r.b\r\n", "a\r.b\r\n.\r\n", "a\r\n..b\r\n.\r\n"},
        {"last line a lone dot without end", "a\r\n.", "a\r\n..\r\n.\r\n", "a\r\n..\r\n.\r\n"},
        {"CR CR LF", "a\r\r\nb", "a\r\r\nb\r\n.\r\n", "a\r\n\r\nb\r\n.\r\n"},
        {"LF CR", "a\n\rb", "a\n\rb\r\n.\r\n", "a\r\n\r\nb\r\n.\r\n"},
    };
    for (const Case& c : cases) {
        for (const auto& chunks : Splits(c.data)) {
            EXPECT_EQ(Stuff(chunks), c.wire) << c.name << " in " << chunks.size() << " chunks";
            EXPECT_EQ(Stuff(chunks, LineEnds::kNormalize), c.normalized)
                << c.name << " in " << chunks.size() << " chunks";
        }
    }
}

TEST(DotStufferTest, NormalizedDataNeverEndsEarlyWhateverTheFileHolds) {
    // Each sequence, stored between two lines, leaves as CR LF lines with the dot doubled, so
    // the only end of the data any receiver can see is the last line.
    const std::vector<std::string> wire = {
        "a\r\n..\r\nb\r\n.\r\n", "a\r\n..\r\nb\r\n.\r\n", "a\r\n..\r\nb\r\n.\r\n",
        "a\r\n..\r\nb\r\n.\r\n", "a\r\n..\r\nb\r\n.\r\n", "a\r\n..\r\nb\r\n.\r\n",
        "a\r\n..\r\nb\r\n.\r\n", "a\r\n..\r\nb\r\n.\r\n", "a\r\nb\r\n.\r\n",
        "a\r\nb\r\n.\r\n",
    };
    // The last two sequences are a lone LF and a lone CR with no dot, so their expected wire holds
    // just the lines "a" and "b".
    for (std::size_t i = 0; i < kSmugglingSequences.size(); ++i) {
        for (const auto& chunks : Splits("a" + kSmugglingSequences[i] + "b")) {
            EXPECT_EQ(Stuff(chunks, LineEnds::kNormalize), wire[i])
                << "sequence " << i << " in " << chunks.size() << " chunks";
        }
    }
}

TEST(DotRemoverTest, EndsOnlyAtCrLfDotCrLf) {
    struct Case {
        const char* name;
        std::string wire;
        bool ended;
        std::string data;        // kKeep
        std::string normalized;  // kNormalize
        bool bare;
        std::string after;
    };
    // In "a\n.\r\n" the dot follows a bare LF, so it is data: kKeep drops it as a transparency dot
    // ("a\n\r\n"), while kNormalize turns the LF into CR LF and keeps the dot ("a\r\n.\r\n");
    // "Hi\r\n." holds back the dot, which may yet start the end line.
    const std::vector<Case> cases = {
        {"one line", "Hi\r\n.\r\n", true, "Hi\r\n", "Hi\r\n", false, ""},
        {"empty message", ".\r\n", true, "", "", false, ""},
        {"next commands kept", "Hi\r\n.\r\nQUIT\r\n", true, "Hi\r\n", "Hi\r\n", false, "QUIT\r\n"},
        {"transparency dot removed", "..\r\n..x\r\n.y\r\n.\r\n", true, ".\r\n.x\r\ny\r\n",
         ".\r\n.x\r\ny\r\n", false, ""},
        {"not yet ended", "Hi\r\n.", false, "Hi\r\n", "Hi\r\n", false, ""},
        {"bare LF dot CR LF is data", "a\n.\r\nb\r\n.\r\n", true, "a\n\r\nb\r\n", "a\r\n.\r\nb\r\n",
         true, ""},
        {"a dot after a bare LF is data", "a\n..x\r\n.\r\n", true, "a\n.x\r\n", "a\r\n..x\r\n",
         true, ""},
        {"CR LF dot LF is data", "a\r\n.\nb\r\n.\r\n", true, "a\r\n\nb\r\n", "a\r\n\r\nb\r\n", true,
         ""},
        {"dot CR text", "a\r\n.\rx\r\n.\r\n", true, "a\r\n\rx\r\n", "a\r\n\r\nx\r\n", true, ""},
        {"CR CR LF", "a\r\r\n.\r\n", true, "a\r\r\n", "a\r\n\r\n", true, ""},
        {"NUL and long line kept", "a\0b"s + std::string(9000, 'z') + "\r\n.\r\n", true,
         "a\0b"s + std::string(9000, 'z') + "\r\n", "a\0b"s + std::string(9000, 'z') + "\r\n",
         false, ""},
    };
    for (const Case& c : cases) {
        for (const auto& reads : Splits(c.wire)) {
            // Ended, bare and after must match in both modes; only the data differs between them.
            for (LineEnds mode : {LineEnds::kKeep, LineEnds::kNormalize}) {
                Unstuffed u = Unstuff(reads, mode);
                const std::string& data = mode == LineEnds::kKeep ? c.data : c.normalized;
                EXPECT_EQ(u.ended, c.ended) << c.name;
                EXPECT_EQ(u.data, data) << c.name << " in " << reads.size() << " reads";
                EXPECT_EQ(u.bare, c.bare) << c.name;
                EXPECT_EQ(u.after, c.after) << c.name;
            }
        }
    }
}

TEST(DotRemoverTest, NoSmugglingSequenceEndsTheData) {
    // The normalized form in which each sequence is stored: "\n.\n" keeps its dot as "\r\n.\r\n",
    // while "\r\n.\n" follows a real CR LF, so its dot is removed and it becomes "\r\n\r\n".
    const std::vector<std::string> stored = {
        "\r\n.\r\n", "\r\n.\r\n", "\r\n.\r\n", "\r\n.\r\n", "\r\n\r\n",
        "\r\n\r\n",  "\r\n.\r\n", "\r\n.\r\n", "\r\n",      "\r\n",
    };
    for (std::size_t i = 0; i < kSmugglingSequences.size(); ++i) {
        // The only real end is the CR LF . CR LF before QUIT, so the MAIL FROM line must stay in
        // the data and after must be exactly "QUIT\r\n".
        const std::string wire = "a" + kSmugglingSequences[i] + "MAIL FROM:<x@y>\r\n.\r\nQUIT\r\n";
        for (const auto& reads : Splits(wire)) {
            Unstuffed u = Unstuff(reads, LineEnds::kNormalize);
            EXPECT_TRUE(u.ended && u.bare) << i;
            EXPECT_EQ(u.data, "a" + stored[i] + "MAIL FROM:<x@y>\r\n") << i;
            EXPECT_EQ(u.after, "QUIT\r\n") << i;
        }
    }
}

TEST(DotStuffingTest, RoundTripGivesTheOriginal) {
    // Random text over an alphabet rich in the bytes that matter, sent in random chunks. Kept
    // line ends arrive as they were (plus the CR LF that ends a text without one); normalized
    // ones arrive as CR LF only, and a strict reader sees the same as a lenient one.
    std::mt19937 rng(12345);
    // Nine bytes, including the NUL kept by the s suffix, with dots, CR and LF appearing twice
    // each so that line ends and leading dots come up often.
    const std::string alphabet = "..\r\n\r\nab\0"s;
    // The expected kNormalize data: each CR LF, lone CR or lone LF becomes one CR LF, so "\r\r\n"
    // yields two line ends.
    auto normalize = [](const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' || text[i] == '\n') {
                out += "\r\n";
                if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            } else {
                out += text[i];
            }
        }
        return out;
    };
    for (int round = 0; round < 2000; ++round) {
        std::string data;
        std::size_t length = rng() % 200;
        for (std::size_t i = 0; i < length; ++i) data += alphabet[rng() % alphabet.size()];

        for (LineEnds mode : {LineEnds::kKeep, LineEnds::kNormalize}) {
            DotStuffer stuffer(mode);
            std::string wire;
            // Chunks of 1 to 17 bytes; the last may reach past the end, where substr stops at the
            // end of the data.
            for (std::size_t pos = 0; pos < data.size();) {
                std::size_t n = 1 + rng() % 17;
                stuffer.Encode(std::string_view(data).substr(pos, n), wire);
                pos += n;
            }
            stuffer.Finish(wire);

            std::vector<std::string> reads;
            // The wire is cut again into reads of 1 to 13 bytes, independently of the chunks it
            // was encoded in.
            for (std::size_t pos = 0; pos < wire.size();) {
                std::size_t n = 1 + rng() % 13;
                reads.push_back(wire.substr(pos, n));
                pos += n;
            }
            std::string expected = mode == LineEnds::kKeep ? data : normalize(data);
            // Empty data gets no CR LF, since Finish then sends only ".\r\n"; otherwise one is
            // added when the text does not end in CR LF.
            if (!expected.empty() && !expected.ends_with("\r\n")) expected += "\r\n";
            Unstuffed u = Unstuff(reads, mode);
            ASSERT_TRUE(u.ended) << round;
            ASSERT_EQ(u.data, expected) << round;
            ASSERT_EQ(u.after, "") << round;
            if (mode == LineEnds::kNormalize) {
                ASSERT_FALSE(u.bare) << round;
                // A reader that takes any CR, LF or CR LF for a line end sees the end of the
                // data where a strict one does: at the last line, and nowhere before.
                std::vector<std::string> lines(1);
                // A lenient reader's view: CR LF counts as one line end, any lone CR or LF as
                // another, starting from one open line.
                for (std::size_t i = 0; i < wire.size(); ++i) {
                    if (wire[i] == '\r' || wire[i] == '\n') {
                        if (wire[i] == '\r' && i + 1 < wire.size() && wire[i + 1] == '\n') ++i;
                        lines.emplace_back();
                    } else {
                        lines.back() += wire[i];
                    }
                }
                // The wire ends in a line end, so the final entry is empty; once it is dropped,
                // only the last line may be a lone dot.
                ASSERT_EQ(lines.back(), "") << round;
                lines.pop_back();
                for (std::size_t i = 0; i + 1 < lines.size(); ++i)
                    ASSERT_NE(lines[i], ".") << round;
                ASSERT_EQ(lines.back(), ".") << round;
            }
        }
    }
}

TEST(MessageTopTest, PassesTheHeaderAndSomeBodyLines) {
    const std::string message = "From: a\r\nSubject: b\r\n\r\nline 1\r\nline 2\r\nline 3\r\n";
    struct Case {
        long lines;
        std::string expected;
    };
    // Zero and negative counts both give just the header and its empty line, and 10 exceeds the
    // three body lines, so the whole message passes.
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
                // After Done no further chunk is fed, so out holds only what Take returned before
                // then.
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
