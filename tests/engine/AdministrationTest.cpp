/*
 * Checks how an administrator's typed words become a request. AdminRequest::Parse maps nouns and
 * verbs, including other spellings and any letter case, to one canonical command. It splits the
 * remaining words into operands and options, and it reports anything it cannot accept as an error
 * string rather than failing. A -h or --help before "--" turns any request into help, and
 * Administration::Usage renders the same command table as whole, per-noun or per-verb text. The
 * last test checks that EncodeWords/DecodeWords and Escape/Unescape carry any words and multi-line
 * text across a one-line channel and back unchanged.
 */
#include "engine/Administration.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace korvane {
namespace {

using Words = std::vector<std::string>;

TEST(AdminRequestTest, ParsesWhatAnAdministratorTypes) {
    // One row holds the words as typed, then the canonical noun, verb, operands and options Parse
    // should produce; a flag given without a value is expected with an empty string.
    struct Case {
        Words words;
        std::string noun, verb;
        Words operands;
        std::map<std::string, std::string> options;
    };
    // The rows cover both option forms ("--name value" and "--password=a b") and synonyms such as
    // Users/LS, remove for delete, group new for list create and list add for add-member. They
    // also put options between operands, which must leave the operand order intact.
    const Case cases[] = {
        {{"account", "add", "ann", "--name", "Ann Example", "--password=a b"},
         "account",
         "add",
         {"ann"},
         {{"name", "Ann Example"}, {"password", "a b"}}},
        {{"Users", "LS"}, "account", "list", {}, {}},
        {{"account", "remove", "ann"}, "account", "delete", {"ann"}, {}},
        {{"account", "edit", "ann", "--no-forward", "--pop-access", "no"},
         "account",
         "edit",
         {"ann"},
         {{"no-forward", ""}, {"pop-access", "no"}}},
        {{"group", "new", "staff", "ann", "--read-only", "bob@example.org"},
         "list",
         "create",
         {"staff", "ann", "bob@example.org"},
         {{"read-only", ""}}},
        {{"list", "add", "staff", "bob@example.org"},
         "list",
         "add-member",
         {"staff", "bob@example.org"},
         {}},
        {{"alias", "delete", "sales"}, "alias", "remove", {"sales"}, {}},
        // After "--" a word that looks like an option is an operand.
        {{"suppress", "add", "--", "--x@example.org"}, "suppress", "add", {"--x@example.org"}, {}},
        {{"catalog", "add", "docs", "--password", "pw", "/a", "/b"},
         "catalog",
         "add",
         {"docs", "/a", "/b"},
         {{"password", "pw"}}},
    };
    for (const Case& c : cases) {
        AdminRequest r = AdminRequest::Parse(c.words);
        // EncodeWords turns the row into one line, so a failure names the input that produced it.
        SCOPED_TRACE(Administration::EncodeWords(c.words));
        // An empty error is how Parse signals that the words were accepted.
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.noun, c.noun);
        EXPECT_EQ(r.verb, c.verb);
        EXPECT_EQ(r.operands, c.operands);
        EXPECT_EQ(r.options, c.options);
    }
}

TEST(AdminRequestTest, RefusesWhatItDoesNotUnderstand) {
    // Each row pairs the input with its exact message: no words, a misspelt noun, a noun without a
    // verb, a missing, doubled or unknown option, a value on a flag, a yes/no option given
    // anything else, and too few or too many operands.
    const std::pair<Words, std::string> cases[] = {
        {{}, "no administration command given"},
        {{"acount", "list"}, "unknown command: acount"},
        {{"account"}, "what should 'account' do? (for example: account list)"},
        {{"account", "fly"}, "unknown command: account fly"},
        {{"account", "add", "--name"}, "--name needs a value"},
        {{"account", "add", "--colour", "red"}, "unknown option --colour for account add"},
        {{"account", "add", "--name", "A", "--name", "B"}, "--name given twice"},
        {{"account", "edit", "ann", "--no-forward=yes"}, "--no-forward takes no value"},
        {{"account", "add", "--name", "A", "--auto-decode", "maybe"},
         "--auto-decode takes yes or no"},
        {{"account", "delete"}, "wrong number of arguments for account delete"},
        {{"list", "create", "staff"}, "wrong number of arguments for list create"},
        {{"alias", "add", "a", "b", "c"}, "wrong number of arguments for alias add"},
    };
    for (const auto& [words, error] : cases) {
        EXPECT_EQ(AdminRequest::Parse(words).error, error) << Administration::EncodeWords(words);
    }
}

// Help is asked for in every way an operator tries, and answered from the table the requests
// are parsed by: each request's usage names it with its options.
TEST(AdminRequestTest, HelpOnEveryCommand) {
    // topic and verb are what help is asked about after synonyms are resolved; error is set when
    // that cannot be found, yet the request still comes back as help.
    struct Case {
        Words words;
        std::string topic, verb, error;
    };
    // The rows show -h counting even after operands and options, and "help queue delete" naming
    // its topic in words. They also show "groups new" resolving to list create, and an unknown
    // verb keeping its topic while an unknown noun clears it.
    const Case cases[] = {
        {{"help"}, "", "", ""},
        {{"account", "--help"}, "account", "", ""},
        {{"account", "add", "--help"}, "account", "add", ""},
        {{"account", "add", "bob", "--name", "Bob", "-h"}, "account", "add", ""},
        {{"help", "queue", "delete"}, "queue", "delete", ""},
        {{"groups", "new", "--help"}, "list", "create", ""},
        {{"account", "fly", "--help"}, "account", "fly", "unknown command: account fly"},
        {{"acount", "--help"}, "", "", "unknown command: acount"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Administration::EncodeWords(c.words));
        AdminRequest r = AdminRequest::Parse(c.words);
        EXPECT_EQ(r.noun, "help");
        EXPECT_EQ(r.topic, c.topic);
        EXPECT_EQ(r.verb, c.verb);
        EXPECT_EQ(r.error, c.error);
    }
    // After "--" it is an operand.
    EXPECT_EQ(AdminRequest::Parse({"suppress", "add", "--", "--help"}).operands, Words{"--help"});

    // The probes pick representative lines, including an optional operand in brackets and
    // alternatives joined by "|".
    const std::string all = Administration::Usage();
    for (const char* line :
         {"account add [MAILBOX] --name", "account edit MAILBOX", "list create NAME",
          "firewall mode allow|prevent", "catalog remove-file NAME FILE", "queue delete ID [--yes]",
          "check-config", "--help"}) {
        EXPECT_NE(all.find(line), std::string::npos) << line;
    }
    // Narrowing to a noun keeps only that noun's commands; narrowing to a verb drops its siblings
    // but lists all of its options.
    const std::string account = Administration::Usage("account");
    EXPECT_NE(account.find("account delete MAILBOX"), std::string::npos);
    EXPECT_EQ(account.find("queue"), std::string::npos);
    const std::string add = Administration::Usage("account", "add");
    EXPECT_NE(add.find("--pop-name N"), std::string::npos);
    EXPECT_EQ(add.find("account edit"), std::string::npos);
}

// The request and the reply each travel as one line, whatever the words hold.
TEST(AdministrationTest, WordsAndTextsSurviveTheChannel) {
    // The words include an empty one, a double space, a percent sign, CR, LF, tab and a byte above
    // 127, and each must come back as it went in.
    const Words words = {"account", "add", "", "--name", "Ann  Example", "100%", "x\ny\r\tz\xe9"};
    const std::string line = Administration::EncodeWords(words);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(Administration::DecodeWords(line), words);
    const std::string text = "ann   Ann Example\nbob   Bob\n";
    EXPECT_EQ(Administration::Unescape(Administration::Escape(text)), text);
    // A percent sign that does not begin a complete escape passes through Unescape unchanged.
    EXPECT_EQ(Administration::Unescape("50% off %4"), "50% off %4");
}

}  // namespace
}  // namespace korvane
