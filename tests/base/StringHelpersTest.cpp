/*
 * Covers the helpers that edit a std::string in place. They cut at the first or last separator,
 * truncate before a substring, strip a run of one character from one side, replace one or every
 * occurrence of a word under a length limit, insert at a position and title-case. For the cut and
 * insert helpers the result is 1 when the separator or position was found and 0 when the string is
 * left as it was. The replace helpers return how many replacements were made.
 */
#include "base/StringHelpers.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

// Shared by the three cut helpers: input, separator, expected string and expected result.
struct CutCase {
    std::string in;
    std::string sep;
    std::string out;
    int result;
};

TEST(StringHelpers, StrdellCutsThroughFirstSeparator) {
    // strdell removes everything up to and including the separator. A separator at either end
    // leaves the other part, possibly empty, and an empty separator is never found.
    const CutCase cases[] = {
        {"user@host", "@", "host", 1},
        {"a.b.c", ".", "b.c", 1},
        {"name", ".", "name", 0},
        {"@host", "@", "host", 1},
        {"user@", "@", "", 1},
        {"", "@", "", 0},
        {"To: a@b", ":", " a@b", 1},
        // The whole separator is looked for, but the cut falls at its first character.
        {"x.y.z", ".z", "y.z", 1},
        {"x.y", ".z", "x.y", 0},
        {"abc", "", "abc", 0},
    };
    // For "x.y.z" with ".z" the match is at index 3, but the cut goes through the first '.', at
    // index 1, so "y.z" remains.
    for (const CutCase& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(strdell(s, c.sep), c.result) << c.in << " / " << c.sep;
        EXPECT_EQ(s, c.out) << c.in << " / " << c.sep;
    }
}

TEST(StringHelpers, StrdelrCutsFromLastSeparator) {
    // strdelr removes the last separator and everything after it. "/" alone becomes empty, and a
    // trailing slash drops only that slash.
    const CutCase cases[] = {
        {"user@host", "@", "user", 1},
        {"a.b.c", ".", "a.b", 1},
        {"name", ".", "name", 0},
        {"/mail/app/", "/", "/mail/app", 1},
        {"/mail/app", "/", "/mail", 1},
        {"/", "/", "", 1},
        {"", "/", "", 0},
        // Multi-character separator: present, but the cut is at the last "." anywhere.
        {"a.b.c", ".b", "a.b", 1},
        {"abc", "", "abc", 0},
    };
    // For "a.b.c" with ".b" the match is at index 1, but the last '.' is at index 3, so "a.b"
    // remains.
    for (const CutCase& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(strdelr(s, c.sep), c.result) << c.in << " / " << c.sep;
        EXPECT_EQ(s, c.out) << c.in << " / " << c.sep;
    }
}

TEST(StringHelpers, StrtruncKeepsTextBeforeSubstring) {
    // strtrunc keeps only what comes before the first occurrence. A substring that fills the whole
    // text leaves it empty, and one longer than the text is not found.
    const CutCase cases[] = {
        {"To: a@b", ":", "To", 1},        {"Subject: x: y", ": ", "Subject", 1},
        {"no colon", ":", "no colon", 0}, {"\r\n.\r\n", "\r\n.\r\n", "", 1},
        {"abc", "abcd", "abc", 0},
    };
    for (const CutCase& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(strtrunc(s, c.sep), c.result) << c.in;
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST(StringHelpers, StrremoveStripsRunAtOneSide) {
    struct Case {
        std::string in;
        char c;
        int side;
        std::string out;
    };
    // Side 1 strips the leading run, and each other side tried here (0, 2 and -1) strips the
    // trailing run. A string made only of the character becomes empty from either side.
    const Case cases[] = {
        {"     ", ' ', 0, ""},   {"     ", ' ', 1, ""},   {"  x ", ' ', 1, "x "},
        {"  x ", ' ', 0, "  x"}, {"  x ", ' ', 2, "  x"}, {"\t\tvalue\t", '\t', 1, "value\t"},
        {"x", ' ', 1, "x"},      {"", ' ', 0, ""},        {" a b ", ' ', -1, " a b"},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        strremove(s, c.c, c.side);
        EXPECT_EQ(s, c.out) << "[" << c.in << "] side " << c.side;
        // The one-character string form behaves the same.
        std::string t = c.in;
        strremove(t, std::string(1, c.c), c.side);
        EXPECT_EQ(t, c.out);
    }
    std::string s = "  x";
    strremove(s, std::string_view(), 1);  // no character: nothing to strip
    EXPECT_EQ(s, "  x");
}

TEST(StringHelpers, StrreplaceFirstOccurrenceOnly) {
    // Only the first "$NAME$" is replaced, and the result counts it.
    std::string s = "Dear $NAME$, from $NAME$";
    EXPECT_EQ(strreplace(s, "$NAME$", "Mira", 500), 1);
    EXPECT_EQ(s, "Dear Mira, from $NAME$");

    std::string none = "nothing here";
    EXPECT_EQ(strreplace(none, "$MAILBOX$", "x", 500), 0);
    EXPECT_EQ(none, "nothing here");

    std::string empty = "abc";
    // An empty word matches nothing, so the string stays as it was and the count is 0.
    EXPECT_EQ(strreplace(empty, "", "x", 500), 0);
    EXPECT_EQ(empty, "abc");

    std::string removed = "a$X$b";
    EXPECT_EQ(strreplace(removed, "$X$", "", 500), 1);
    EXPECT_EQ(removed, "ab");
}

TEST(StringHelpers, StrreplaceCutsAtLimit) {
    // 500 characters holding the word; a 20-character replacement grows it past the limit.
    std::string s = std::string(100, 'a') + "$MAILBOX$" + std::string(391, 'b');
    ASSERT_EQ(s.size(), 500u);
    EXPECT_EQ(strreplace(s, "$MAILBOX$", std::string(20, 'R'), 500), 1);
    EXPECT_EQ(s, std::string(100, 'a') + std::string(20, 'R') + std::string(380, 'b'));

    // A replacement longer than the limit itself.
    std::string t = "x$W$y";
    // "x" plus 50 'R's is 51 characters, cut to 10: "x" and 9 'R's, with the 'y' lost.
    EXPECT_EQ(strreplace(t, "$W$", std::string(50, 'R'), 10), 1);
    EXPECT_EQ(t, "x" + std::string(9, 'R'));
}

TEST(StringHelpers, StrreplaceDoesNotRescanItsReplacement) {
    std::string s = "<$W$>";
    // The inserted text is not searched again, so inserting two copies of the word into the string
    // ends the work after one replacement.
    EXPECT_EQ(strreplace(s, "$W$", "$W$$W$", 100), 1);
    EXPECT_EQ(s, "<$W$$W$>");
}

TEST(StringHelpers, StrreplaceallEveryOccurrenceWithoutRescan) {
    struct Case {
        std::string in, word, repl;
        std::size_t limit;
        std::string out;
        int count;
    };
    // Searching resumes after each inserted text, so "aaa" with "a" to "aa" makes three
    // replacements and never loops. For "$W$-$W$-$W$" with limit 8, the first replacement gives 13
    // characters, which are cut to "12345-$W". No whole word remains, so the count is 1.
    const Case cases[] = {
        {"$L$@$D$ and $L$", "$L$", "list", 100, "list@$D$ and list", 2},
        {"aaa", "a", "aa", 100, "aaaaaa", 3},
        {"$W$$W$", "$W$", "$W$", 100, "$W$$W$", 2},
        {"none", "$W$", "x", 100, "none", 0},
        {"xx", "", "y", 100, "xx", 0},
        // Each step cuts at the limit, as repeated single replacements would.
        {"$W$-$W$-$W$", "$W$", "12345", 8, "12345-$W", 1},
        {"$W$$W$", "$W$", "", 100, "", 2},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(strreplaceall(s, c.word, c.repl, c.limit), c.count) << c.in;
        EXPECT_EQ(s, c.out) << c.in;
        // Whatever the case, the result never exceeds the limit.
        EXPECT_LE(s.size(), c.limit);
    }
}

TEST(StringHelpers, StrinsertWithinLengthOnly) {
    struct Case {
        std::string in, text;
        std::size_t pos;
        std::string out;
        int result;
    };
    // A position equal to the length appends. A position past the end returns 0 and changes
    // nothing. Inserting empty text at a valid position still returns 1.
    const Case cases[] = {
        {"bc", "a", 0, "abc", 1}, {"ac", "b", 1, "abc", 1}, {"ab", "c", 2, "abc", 1},
        {"ab", "c", 3, "ab", 0},  {"", "x", 0, "x", 1},     {"ab", "", 1, "ab", 1},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(strinsert(s, c.text, c.pos), c.result) << c.in << " at " << c.pos;
        EXPECT_EQ(s, c.out) << c.in << " at " << c.pos;
    }
}

TEST(StringHelpers, StruplowTitleCasesAfterSpacesOnly) {
    // The first letter and each letter after a space are uppercased and the rest lowercased. A
    // hyphen, tab or apostrophe does not start a new word, and a leading digit lowers the letters
    // that follow it, as in "1st".
    const std::pair<std::string, std::string> cases[] = {
        {"jOHN  smith", "John  Smith"},
        {"x-y z", "X-y Z"},
        {"", ""},
        {"A", "A"},
        {" lead", " Lead"},
        {"tab\tsep", "Tab\tsep"},
        {"MC DONALD'S", "Mc Donald's"},
        {"1st place", "1st Place"},
    };
    for (const auto& [in, out] : cases) {
        std::string s = in;
        struplow(s);
        EXPECT_EQ(s, out) << in;
    }
}

}  // namespace
}  // namespace korvane
