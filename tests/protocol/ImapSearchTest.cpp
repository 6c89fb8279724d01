// SEARCH keys evaluated against messages: flags, numbers, sets, dates and decoded text, the
// message read at most once and only when a key needs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "protocol/ImapParser.h"
#include "protocol/ImapSearch.h"

namespace korvane::imap {
namespace {

mime::MimeMessage Load(const std::string& name) {
    std::ifstream in(std::filesystem::path(KORVANE_TESTS_DIR) / "message" / "mime" / name,
                     std::ios::binary);
    return mime::MimeMessage(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

SearchKey Keys(const std::string& keys) {
    ImapParser parser;
    parser.Feed("s SEARCH " + keys + "\r\n");
    std::optional<ImapInput> in = parser.Next();
    // EXPECT rather than ASSERT keeps the case loop going after a bad key, and the key text is
    // streamed into the message so the failing case can be found.
    EXPECT_TRUE(in && in->kind == ImapInput::Kind::kCommand) << keys;
    return in ? in->command.search.key : SearchKey{};
}

TEST(ImapSearchTest, KeysAgainstMessages) {
    mime::CaseFolder folder;
    // Each subject is later given its own loader, and the two messages differ in sent date as well
    // as in text, so every SENT* key below tells the two apart.
    mime::MimeMessage plain = Load("plain.eml");              // sent 6-Feb-2024
    mime::MimeMessage alternative = Load("alternative.eml");  // sent 8-Feb-2024
    SearchSubject one;
    one.sequence = 1;
    one.uid = 10;
    one.size = 1000;
    one.modSeq = 5;
    // No internalZone is set for this subject, so its ON, BEFORE and SINCE dates are read from the
    // UTC time.
    one.internalDate = 1707217200;  // 6-Feb-2024 11:00 UTC
    one.flags = {"\\Seen", "$Work"};
    SearchSubject two;
    two.sequence = 2;
    two.uid = 20;
    two.size = 5000;
    two.modSeq = 9;
    two.internalDate = 1707433200;  // 8-Feb-2024 23:00 UTC, 9-Feb at +0200
    // A zone of 120 minutes moves 23:00 UTC on 8-Feb to 01:00 on 9-Feb, which is why "ON
    // 9-Feb-2024" matches this subject and "SINCE 7-Feb-2024" does too.
    two.internalZone = 120;
    two.recent = true;
    two.flags = {"\\Flagged", "\\Deleted"};
    // The saved result holds UIDs: both "$" and "UID $" match only the subject whose UID is 20.
    const std::vector<std::uint32_t> saved = {20};
    // The first two values are what "*" means in a sequence set and a UID set: "*" matches only
    // sequence 2, and "UID *" matches only UID 20.
    SearchMailbox mailbox{2, 20, &saved};
    struct Case {
        std::string keys;
        // The result expected for each subject.
        bool one, two;
    };
    // Keyword and text keys compare through the case folder, so "$work" matches "$Work". An empty
    // HEADER value matches any message that has that header and none that lacks it. CHARSET makes
    // the search string be read in the named charset before it is compared.
    const std::vector<Case> cases = {
        {"ALL", true, true},
        {"SEEN", true, false},
        {"UNSEEN FLAGGED DELETED", false, true},
        {"KEYWORD $work", true, false},
        {"UNKEYWORD $Work", false, true},
        {"NEW", false, true},
        {"OLD", true, false},
        {"RECENT", false, true},
        {"ANSWERED", false, false},
        {"1", true, false},
        {"*", false, true},
        {"2:*", false, true},
        {"UID 15:*", false, true},
        {"UID *", false, true},
        {"$", false, true},
        {"UID $", false, true},
        {"MODSEQ 6", false, true},
        {"LARGER 1000", false, true},
        {"SMALLER 5000", true, false},
        {"ON 6-Feb-2024", true, false},
        {"ON 9-Feb-2024", false, true},  // its own zone's date
        {"BEFORE 7-Feb-2024", true, false},
        {"SINCE 7-Feb-2024", false, true},
        {"SENTON 6-Feb-2024", true, false},
        {"SENTBEFORE 8-Feb-2024", true, false},
        {"SENTSINCE 8-Feb-2024", false, true},
        {"SUBJECT \"caf\xC3\x89 MEETING\"", true, false},
        {"SUBJECT K\xC3\xB6ln", false, true},
        {"FROM m\xC3\xBCller", false, true},
        {"FROM ann TO bob", true, false},
        {"CC andr\xC3\xA9", true, false},
        {"BCC x", false, false},
        {"TO undisclosed", false, true},
        {"HEADER Message-ID 20240206101459", true, false},
        {"HEADER MIME-Version \"\"", true, true},
        {"HEADER X-Missing \"\"", false, false},
        {"BODY \"STRA\xC3\x9F"
         "E = WEG\"",
         false, true},
        {"BODY Thursday", true, false},  // in the body and the subject of one
        {"TEXT \"Return-Path\"", true, false},
        {"TEXT viele", false, true},
        {"OR SEEN FLAGGED", true, true},
        {"NOT (SEEN OR BODY caf\xC3\xA9 TEXT x)", false, true},
        {"CHARSET ISO-8859-1 BODY Stra\xDF"
         "e",
         false, true},
    };
    // A fresh matcher is built for each case, so a result can't leak from one case into the next.
    for (const Case& c : cases) {
        SearchMatcher matcher(Keys(c.keys), folder);
        EXPECT_EQ(matcher.Matches(one, mailbox, [&] { return &plain; }), c.one) << c.keys;
        EXPECT_EQ(matcher.Matches(two, mailbox, [&] { return &alternative; }), c.two) << c.keys;
    }
}

TEST(ImapSearchTest, ReadsTheMessageOnceAndOnlyWhenNeeded) {
    mime::CaseFolder folder;
    mime::MimeMessage plain = Load("plain.eml");
    SearchSubject s;
    // The mailbox below passes no saved result, so "$" has nothing to match.
    s.sequence = s.uid = 1;
    s.flags = {"\\Seen"};
    SearchMailbox mailbox{1, 1, nullptr};
    // Counts loader calls, to show how often the matcher reads the message.
    int loads = 0;
    auto load = [&]() -> const mime::MimeMessage* {
        ++loads;
        return &plain;
    };
    // Flag and number keys alone must neither ask for the content nor call the loader.
    SearchMatcher flags(Keys("SEEN UNDELETED 1:*"), folder);
    EXPECT_FALSE(flags.NeedsContent());
    EXPECT_TRUE(flags.Matches(s, mailbox, load));
    EXPECT_EQ(loads, 0);
    // Four keys that read the text and a sent-date key share a single load: the count goes from 0
    // to 1, not 4.
    SearchMatcher text(Keys("SUBJECT caf\xC3\xA9 BODY bob TEXT ann SENTON 6-Feb-2024"), folder);
    EXPECT_TRUE(text.NeedsContent());
    EXPECT_TRUE(text.Matches(s, mailbox, load));
    EXPECT_EQ(loads, 1);
    // A message that cannot be read matches no key on its content; "$" without a saved result
    // matches nothing.
    EXPECT_FALSE(text.Matches(s, mailbox, [] { return nullptr; }));
    // The content key is false on an unreadable message, so its NOT is true.
    EXPECT_TRUE(
        SearchMatcher(Keys("NOT BODY x"), folder).Matches(s, mailbox, [] { return nullptr; }));
    EXPECT_FALSE(SearchMatcher(Keys("$"), folder).Matches(s, mailbox, load));
}

}  // namespace
}  // namespace korvane::imap
