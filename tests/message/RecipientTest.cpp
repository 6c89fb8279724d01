// Recipients of a split message: how a list recipient's copy is addressed, and which addresses
// can take mail at all.
#include "message/Recipient.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvane {
namespace {

using Via = Recipient::Via;

// AddressCopy gets the same poster, reply address and domain in each case, so only the recipient
// decides the result. A bare list name gets "@example.org" added for Reply-To, a full list address
// is kept, and the poster comes from the recipient's fourth field when that field is set.
TEST(RecipientTest, EveryCopyIsAddressedByTheOneRule) {
    struct Case {
        Recipient recipient;
        std::string replyTo, notice, listName, poster;
    } cases[] = {
        {{"joe@x.example", Via::kDirect, {}, {}}, "reply@p.example", "none", "", ""},
        {{"ann@example.org", Via::kList, "Staff", {}},
         "Staff@example.org",
         "list",
         "Staff",
         "poster@p.example"},
        {{"mod@example.org", Via::kModeratedList, "mods@example.org", "x@y.example"},
         "mods@example.org",
         "moderated",
         "mods@example.org",
         "x@y.example"},
        // The fields are data: braces and colons in them are never read as marks.
        {{"boss@example.org", Via::kModeratedList, "mods", "a}b:c@y.example"},
         "mods@example.org",
         "moderated",
         "mods",
         "a}b:c@y.example"},
    };
    for (const Case& c : cases) {
        CopyAddressing a =
            AddressCopy(c.recipient, "poster@p.example", "reply@p.example", "example.org");
        // The copy always goes to the recipient's own address, whatever its Via.
        EXPECT_EQ(a.recipient, c.recipient.address);
        EXPECT_EQ(a.replyTo, c.replyTo) << c.recipient.address;
        // The enum is mapped to names so failures show readable values.
        const char* notice = a.notice == Via::kList            ? "list"
                             : a.notice == Via::kModeratedList ? "moderated"
                                                               : "none";
        EXPECT_EQ(notice, c.notice) << c.recipient.address;
        EXPECT_EQ(a.listName, c.listName) << c.recipient.address;
        EXPECT_EQ(a.poster, c.poster) << c.recipient.address;
    }
}

// An empty problem string means the address can take mail. The local rule check and the client
// check are separate: the client check rejects braces and control characters but lets malformed
// addresses through, which the local rule check reports.
TEST(RecipientTest, WhichAddressesCanTakeMail) {
    using namespace std::string_literals;
    struct Case {
        std::string address;
        std::string problem;  // after the local rule
        bool clientMayWrite;
    } cases[] = {
        {"ann@example.org", "", true},
        {"ann", "", true},  // a bare name is a mailbox of this domain
        {"bob@WORKGROUP", "", true},
        {"x@[192.0.2.1]", "", true},
        {"x@[IPv6:2001:db8::1]", "", true},
        {"x@example.org.", "", true},
        {"bob{gw.example}@example.org", "", false},
        {"{LIST:staff}victim@example.net", "no usable mailbox", false},
        {"ann\x01@example.org", "control characters", false},
        {"ann@exa\tmple.org", "control characters", false},
        {"ann\0@example.test"s, "control characters", false},
        {"", "no domain", false},
        {"@example.org", "no mailbox", true},
        {"\"ann smith\"@example.org", "", true},
        {"<<garbage>>", "no usable mailbox", true},
        {"ann smith@example.org", "no usable mailbox", true},
        {"a,b@example.org", "no usable mailbox", true},
        {"ann@", "no usable domain", true},
        {"ann@exa mple.org", "no usable domain", true},
        {"ann@a..b", "no usable domain", true},
        {"ann@[1.2.3.4", "no usable domain", true},
        {"ann@b@c", "no usable domain", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AddressProblem(LocalForm(c.address, "example.org")), c.problem) << c.address;
        EXPECT_EQ(IsAcceptableClientRecipient(c.address), c.clientMayWrite) << c.address;
    }
    EXPECT_EQ(LocalForm("ann", "example.org"), "ann@example.org");
    // The domain is added only when the address has no "@".
    EXPECT_EQ(LocalForm("ann@x", "example.org"), "ann@x");
    // Control bytes and DEL each become "?".
    EXPECT_EQ(PrintableText("a\x01"
                            "b\x7f"),
              "a?b?");
}

// MemberAddress returns nothing for comment lines, "; ..." lines and blank lines, and sets the
// garbage flag only for lines that are not blank yet hold no usable address.
TEST(RecipientTest, GroupFileLinesThatAreNotAddressesNameNobody) {
    struct Case {
        const char* line;
        std::optional<std::string> member;
        bool garbage;
    } cases[] = {
        {"ann (Ann Smith)", "ann@example.org", false},
        {"joe@remote.example", "joe@remote.example", false},
        {"bob\t(Bob)", "bob@example.org", false},
        {"# comment", std::nullopt, false},
        {"; ReadOnly = N", std::nullopt, false},
        {"", std::nullopt, false},
        {"   ", std::nullopt, false},
        {"  indented@x.example", std::nullopt, true},
        {"joe@", std::nullopt, true},
        {"@@@", std::nullopt, true},
        {"x\x01y@z.example", std::nullopt, true},
        {"<joe@x.example>", std::nullopt, true},
    };
    for (const Case& c : cases) {
        // The flag starts as the opposite of the expected value, so a pass proves the function
        // wrote it, whether the expected value is true or false.
        bool garbage = !c.garbage;
        // A trailing comment after a space or tab is dropped and a bare name gets the local
        // domain; leading spaces or angle brackets mark the line as garbage.
        EXPECT_EQ(MemberAddress(c.line, "example.org", &garbage), c.member) << c.line;
        EXPECT_EQ(garbage, c.garbage) << c.line;
    }
}

}  // namespace
}  // namespace korvane
