#include <gtest/gtest.h>

#include <string>

#include "TablesHome.h"
#include "tables/TextMacros.h"
#include "tables/UserPacket.h"

namespace korvane::test {
namespace {

class TextMacrosTest : public TablesHome {
  protected:
    void SetUp() override {
        TablesHome::SetUp();
        setup->SetDomainIp("192.0.2.7");
        ann.realName = "Ann B Carter";
        ann.mailbox = "ann";
        ann.mailDir = "users/ann/";
        ann.fileDir = "users/ann/files/";
        ann.popName = "annc";
        ann.popPassword = "secret";
        ann.forwardAddress = "ann@elsewhere.net";
        ann.autoDecode = 1;
        ann.forwarding = 0;
        ann.remoteControl = 0;
        ann.popAccess = 1;
    }

    std::string Expand(const std::string& text) {
        // With a null destination an $INCLUDE directive is removed from the text but nothing is
        // written anywhere.
        return FilterString(Server(), text, &ann, nullptr);
    }

    UserPacket ann;
};

TEST_F(TextMacrosTest, EveryMacro) {
    struct Case {
        const char* text;
        std::string expected;
    };
    // Flag values of 1 read "On" and 0 reads "Off". Every occurrence of a macro is replaced, and
    // lower-case or unclosed macro names stay as plain text.
    const Case cases[] = {
        {"$USERNAME$", "Ann B Carter"},
        {"$USERFIRSTNAME$|$USERLASTNAME$|$USERFIRSTINITIAL$", "Ann B|B Carter|A"},
        {"$MAILBOX$@$DOMAINNAME$ [$DOMAINIP$]", "ann@example.org [192.0.2.7]"},
        {"$MAILDIR$ $FILEDIR$ $POPNAME$ $POPPASSWORD$", "users/ann/ users/ann/files/ annc secret"},
        {"$FORWARDINGADDRESS$", "ann@elsewhere.net"},
        {"$AUTODECODE$/$FORWARD$/$REMOTECONTROL$/$POPACCESS$", "On/Off/Off/On"},
        {"$HELPFILE$ $WELCOMEFILE$ $ACCTINFOFILE$",
         home.At("help.dat") + " " + home.At("welcome.dat") + " " + home.At("acctinfo.dat")},
        {"$MAILBOX$, $MAILBOX$ and $MAILBOX$", "ann, ann and ann"},
        {"$mailbox$ $MAILBOX", "$mailbox$ $MAILBOX"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Expand(c.text), c.expected) << c.text;
}

TEST_F(TextMacrosTest, NameParts) {
    struct Case {
        const char* realName;
        const char* first;
        const char* last;
        const char* initial;
    };
    // The first name is everything before the last space and the last name everything after the
    // first space, so "Ann  B  Carter" gives "Ann  B" and "B  Carter". A single word is all first
    // name, and an empty name gives an empty initial.
    const Case cases[] = {
        {"Mary", "Mary", "", "M"},
        {"Mary Smith", "Mary", "Smith", "M"},
        {"Ann  B  Carter", "Ann  B", "B  Carter", "A"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        ann.realName = c.realName;
        EXPECT_EQ(Expand("$USERFIRSTNAME$"), c.first) << c.realName;
        EXPECT_EQ(Expand("$USERLASTNAME$"), c.last) << c.realName;
        EXPECT_EQ(Expand("$USERFIRSTINITIAL$"), c.initial) << c.realName;
    }
}

TEST_F(TextMacrosTest, WithoutAnAccountOnlyTheServerMacrosExpand) {
    // Without an account the user macros are left as text, while server macros such as the domain
    // name still expand.
    EXPECT_EQ(FilterString(Server(), "$USERNAME$ at $DOMAINNAME$", nullptr, nullptr),
              "$USERNAME$ at example.org");
}

TEST_F(TextMacrosTest, ReplacementsContainingMacroWordsEnd) {
    // A pass never rescans what it inserted; later passes do see it.
    ann.realName = "$USERNAME$";
    EXPECT_EQ(Expand("Hi $USERNAME$!"), "Hi $USERNAME$!");
    ann.realName = "$MAILBOX$";
    // Text that the $USERNAME$ pass inserts is seen by the later $MAILBOX$ pass, so the user-name
    // pass runs first.
    EXPECT_EQ(Expand("Hi $USERNAME$!"), "Hi ann!");
    ann.forwardAddress = "$FORWARD$@x";
    // $FORWARDINGADDRESS$ expands before the $FORWARD$ pass, which then turns the inserted
    // "$FORWARD$" into "Off".
    EXPECT_EQ(Expand("$FORWARDINGADDRESS$ $FORWARD$"), "Off@x Off");
    ann.realName = "$USERNAME$$USERNAME$$USERNAME$";
    std::string many;
    for (int i = 0; i < 40; ++i) many += "$USERNAME$";
    // Forty macros of ten characters each make 400 characters; each expands to thirty, which would
    // give 1200, so the result is cut to exactly kMacroTextLimit. It holds only macro characters
    // because the pass does not rescan what it inserted.
    std::string result = Expand(many);
    EXPECT_EQ(result.size(), kMacroTextLimit);
    EXPECT_EQ(result.find_first_not_of("$USERNAME"), std::string::npos);
}

TEST_F(TextMacrosTest, ResultIsCutAt500Characters) {
    ann.mailbox = std::string(30, 'm');
    // 480 characters plus a 30-character mailbox come to 510, so only 20 of the mailbox characters
    // fit in the 500. Text with no macros at all is cut the same way.
    EXPECT_EQ(Expand(std::string(480, 'x') + "$MAILBOX$"),
              std::string(480, 'x') + std::string(20, 'm'));
    EXPECT_EQ(Expand(std::string(600, 'x')), std::string(500, 'x'));
}

TEST_F(TextMacrosTest, FilterFileExpandsLinesAndIncludes) {
    home.Write("main.txt",
               "Hello $USERFIRSTNAME$\r\n# a comment\r\n\r\n$INCLUDE <part.txt>$\nBye\n");
    home.Write("part.txt", "#part\nPart for $MAILBOX$@$DOMAINNAME$\n");
    auto result = FilterFile(Server(), "main.txt", "out.txt", &ann);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "out.txt");
    // The output shows that '#' lines are dropped from both files while blank lines stay. The
    // included text is written in place of the directive, and then the directive line itself, now
    // empty, is written as a blank line. Every line ends in CRLF.
    EXPECT_EQ(home.Read("out.txt"), "Hello Ann B\r\n\r\nPart for ann@example.org\r\n\r\nBye\r\n");

    // It appends; a missing source writes nothing.
    EXPECT_TRUE(FilterFile(Server(), "part.txt", "out.txt", nullptr));
    EXPECT_EQ(home.Read("out.txt"),
              "Hello Ann B\r\n\r\nPart for ann@example.org\r\n\r\nBye\r\n"
              "Part for $MAILBOX$@example.org\r\n");
    // A missing source returns no result and does not create the destination.
    EXPECT_FALSE(FilterFile(Server(), "missing.txt", "none.txt", &ann));
    EXPECT_FALSE(home.Exists("none.txt"));
}

TEST_F(TextMacrosTest, IncludeDirectiveText) {
    home.Write("part.txt", "included\n");
    struct Case {
        const char* line;
        const char* remains;
    };
    // The directive and any text before it are removed from the returned line, and only the text
    // after it remains. A macro inside the brackets is expanded before the file is named.
    const Case cases[] = {
        {"$INCLUDE <part.txt>$", ""},
        {"before $INCLUDE <part.txt>$ after", " after"},
        {"$INCLUDE <$HELPFILE$>$", ""},
        {"$INCLUDE <part.txt>", "part.txt>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Expand(c.line), c.remains) << c.line;  // no destination: nothing included
        std::string out = "out.txt";
        EXPECT_EQ(FilterString(Server(), c.line, &ann, &out), c.remains) << c.line;
    }
    // Only the calls given a destination wrote anything, so out.txt holds one entry for each case
    // in order; for the $HELPFILE$ case the entry is the fixed sentence shown here.
    EXPECT_EQ(home.Read("out.txt"),
              "included\r\nincluded\r\nYour system administator has not yet written a help "
              "file.\r\nincluded\r\n");
}

TEST_F(TextMacrosTest, IncludeCyclesEnd) {
    home.Write("self.txt", "A\n$INCLUDE <self.txt>$\nB\n");
    ASSERT_TRUE(FilterFile(Server(), "self.txt", "self.out", nullptr));
    // The self-include is refused, so its directive leaves only a blank line between A and B.
    EXPECT_EQ(home.Read("self.out"), "A\r\n\r\nB\r\n");

    home.Write("a.txt", "a1\n$INCLUDE <b.txt>$\n");
    home.Write("b.txt", "b1\n$INCLUDE <./a.txt>$\n");
    ASSERT_TRUE(FilterFile(Server(), "a.txt", "ring.out", nullptr));
    // The ring is broken when b.txt names a.txt again as "./a.txt", so a file being expanded is
    // recognised under another spelling. Each of the two directive lines then leaves a blank line.
    EXPECT_EQ(home.Read("ring.out"), "a1\r\nb1\r\n\r\n\r\n");

    // Including the destination would read what is being written.
    home.Write("dest.txt", "old\r\n");
    home.Write("into.txt", "x\n$INCLUDE <dest.txt>$\n");
    ASSERT_TRUE(FilterFile(Server(), "into.txt", "dest.txt", nullptr));
    // The include of dest.txt is refused, and the output is appended after the existing "old"
    // line.
    EXPECT_EQ(home.Read("dest.txt"), "old\r\nx\r\n\r\n");
    // A source that is also the destination is refused outright.
    EXPECT_FALSE(FilterFile(Server(), "dest.txt", "dest.txt", nullptr));
}

TEST_F(TextMacrosTest, DeepAndWideIncludeTreesEnd) {
    // A chain of 40 files, each including the next.
    for (int i = 0; i < 40; ++i) {
        home.Write("c" + std::to_string(i) + ".txt",
                   "c" + std::to_string(i) + "\n$INCLUDE <c" + std::to_string(i + 1) + ".txt>$\n");
    }
    ASSERT_TRUE(FilterFile(Server(), "c0.txt", "chain.out", nullptr));
    std::string chain = home.Read("chain.out");
    EXPECT_EQ(chain.find("c0\r\nc1\r\nc2\r\n"), 0u);
    // The chain is cut off before its last file, so include depth is bounded below forty.
    EXPECT_EQ(chain.find("c39"), std::string::npos);

    // Ten includes of the next level per file, six levels: a million files unless bounded.
    for (int i = 0; i < 6; ++i) {
        std::string text = "w" + std::to_string(i) + "\n";
        for (int j = 0; j < 10; ++j) text += "$INCLUDE <w" + std::to_string(i + 1) + ".txt>$\n";
        home.Write("w" + std::to_string(i) + ".txt", text);
    }
    home.Write("w6.txt", "leaf\n");
    ASSERT_TRUE(FilterFile(Server(), "w0.txt", "wide.out", nullptr));
    // Without a bound this tree would reach a million leaf lines. The output staying under 20000
    // bytes shows that the total number of includes is bounded as well as their depth.
    EXPECT_LT(home.Read("wide.out").size(), 20000u);
    // The bound is per expansion: the next one starts afresh.
    ASSERT_TRUE(FilterFile(Server(), "c0.txt", "chain2.out", nullptr));
    // A second expansion of the chain after the wide tree gives the same output, so the count does
    // not carry over between calls.
    EXPECT_EQ(home.Read("chain2.out"), chain);
}

}  // namespace
}  // namespace korvane::test
