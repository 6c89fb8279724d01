/*
 * Tests check the alias, domain-map and kill-file look-ups, which read their text tables from the
 * test home. Each case table runs first against the disk and then through a platform::FileCache
 * set on a copy of the ServerContext, at least twice so that the cached copy is reused. After the
 * cached runs each table is rewritten, to show that an edit counts at the next look-up. The table
 * is then removed, so that a look-up hands its input back unchanged or reports no membership, with
 * or without the cache.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "TablesHome.h"
#include "platform/FileCache.h"
#include "tables/AliasEditor.h"
#include "tables/DomainMapEditor.h"
#include "tables/KillFileEditor.h"

namespace korvane::test {
namespace {

class TableLookupTest : public TablesHome {};

// A clock far enough ahead that a file cache keeps every reading at once.
std::time_t LaterClock() {
    return std::time(nullptr) + 60;
}

TEST_F(TableLookupTest, TranslateAlias) {
    // The table mixes CRLF and LF endings, a comment, blank lines, spaces around '=' and inside a
    // key, lines with no '=' or an empty side, and a duplicate key that differs only in case.
    home.Write("alias.dat",
               "# sales = nobody\r\n"
               "\r\n"
               "sales = ann\r\n"
               "support=sales\n"
               "Sales = bob\n"
               "  help desk   =   carl  \n"
               "broken\n"
               "= nobody\n"
               "empty =\n"
               "cr = ann\rx\n"  // a stray CR: the line holds no entry
               "cr = dee\n");
    struct Case {
        const char* input;
        const char* output;
    };
    const Case cases[] = {
        {"Sales@EXAMPLE.ORG", "ann@EXAMPLE.ORG"},
        {"sales@example.net", "sales@example.net"},
        {"support@example.org", "sales@example.org"},  // one step only
        {"# sales@example.org", "# sales@example.org"},
        {"help desk@example.org", "carl@example.org"},
        {"broken@example.org", "broken@example.org"},
        {"@example.org", "@example.org"},
        {"empty@example.org", "empty@example.org"},
        {"cr@example.org", "dee@example.org"},
        {"x@example.org", "x@example.org"},
        {"sales", "sales"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // Presetting out shows that each call overwrites it, including the cases that hand the
        // input back unchanged.
        std::string out = "stale";
        AliasEditor::TranslateAlias(Server(), c.input, out);
        EXPECT_EQ(out, c.output) << c.input;
    }
    // Through the server's file cache the table reads the same, and an edit counts at the
    // next look-up.
    platform::FileCache files(LaterClock);
    ServerContext server = Server();
    server.files = &files;
    // The first round fills the cache and the second round reads from it, and both must give the
    // same answers as the disk.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            std::string out = "stale";
            AliasEditor::TranslateAlias(server, c.input, out);
            EXPECT_EQ(out, c.output) << c.input;
        }
    }
    // The table is rewritten after the cache already holds the old text, and the next cached
    // look-up still sees bob.
    home.Write("alias.dat", "sales = bob\r\n");
    std::string out;
    AliasEditor::TranslateAlias(server, "sales@example.org", out);
    EXPECT_EQ(out, "bob@example.org");

    // With the file gone, the direct look-up and the cached look-up both hand back the address
    // untranslated, so the cache does not keep serving the deleted table.
    std::remove(home.At("alias.dat").c_str());
    AliasEditor::TranslateAlias(Server(), "sales@example.org", out);
    EXPECT_EQ(out, "sales@example.org");
    AliasEditor::TranslateAlias(server, "sales@example.org", out);
    EXPECT_EQ(out, "sales@example.org");
}

TEST_F(TableLookupTest, TranslateDomain) {
    home.Write("domains.dat",
               "# a.example = b.example\r\n\r\n"
               "mail.example.org = example.org\r\n"
               "Mail.Example.Org = second.example\r\n"
               "old.example=new.example\n"
               "bare.example = gateway-name\n"
               "cr.example = bad\r.example\n"  // a stray CR: the line holds no entry
               "cr.example = good.example\n");
    struct Case {
        const char* input;
        const char* output;
    };
    // Keys match the whole domain case-insensitively, so a subdomain of mail.example.org is left
    // alone. An empty local part gives the mapped value alone, and the later cr.example line
    // applies because the line with the stray CR holds no entry.
    const Case cases[] = {
        {"joe@Mail.Example.Org", "joe@example.org"},  // the first entry wins
        {"joe@x.mail.example.org", "joe@x.mail.example.org"},
        {"a@OLD.example", "a@new.example"},
        {"@bare.example", "gateway-name"},
        {"# a.example", "# a.example@# a.example"},
        {"a@b@old.example", "a@b@b@old.example"},
        {"x@cr.example", "x@good.example"},
    };
    platform::FileCache files(LaterClock);
    ServerContext cached = Server();
    cached.files = &files;
    // The uncached context runs first, then the cached one twice: once to fill the cache and once
    // to reuse it.
    for (const ServerContext& server : {Server(), cached, cached}) {
        for (const Case& c : cases) {
            EXPECT_EQ(DomainMapEditor::TranslateDomain(server, c.input), c.output) << c.input;
        }
    }
    // The rewrite after the cached passes must be seen through the cache at once.
    home.Write("domains.dat", "mail.example.org = other.example\r\n");
    EXPECT_EQ(DomainMapEditor::TranslateDomain(cached, "joe@mail.example.org"),
              "joe@other.example");
    std::remove(home.At("domains.dat").c_str());
    for (const ServerContext& server : {Server(), cached}) {
        EXPECT_EQ(DomainMapEditor::TranslateDomain(server, "joe@mail.example.org"),
                  "joe@mail.example.org");
    }
}

TEST_F(TableLookupTest, KillFileMembership) {
    // The list has a comment line, a blank line, an address in mixed case with CRLF, and an
    // address with a leading space and LF.
    home.Write("lists/sales.sup",
               "# Spammer@Example.com\r\n\r\nSpammer@Example.com\r\n other@example.com\n");
    struct Case {
        const char* address;
        int member;
    };
    // Membership compares whole lines case-insensitively, so "spammer@example" is not matched as a
    // prefix and the comment text is not an entry.
    const Case cases[] = {
        {"spammer@example.com", 1},   {"SPAMMER@EXAMPLE.COM", 1},
        {"other@example.com", 0},  // the line has a leading space
        {"# Spammer@Example.com", 0}, {"", 0},
        {"spammer@example", 0},
    };
    platform::FileCache files(LaterClock);
    ServerContext cached = Server();
    cached.files = &files;
    for (const Case& c : cases) {
        EXPECT_EQ(KillFileEditor::IsMember(Server(), "lists/sales.sup", c.address), c.member)
            << c.address;
        // The same list is looked up by a path relative to the home and by its full path, and both
        // give the same result.
        EXPECT_EQ(KillFileEditor::IsMember(Server(), home.At("lists/sales.sup"), c.address),
                  c.member)
            << c.address;
        EXPECT_EQ(KillFileEditor::IsMember(cached, "lists/sales.sup", c.address), c.member)
            << c.address;
    }
    // An address added by hand counts at the next message.
    home.Write("lists/sales.sup", "other@example.com\r\n");
    EXPECT_EQ(KillFileEditor::IsMember(cached, "lists/sales.sup", "other@example.com"), 1);
    // A missing file, and a directory named where the list should be, both report no membership.
    EXPECT_EQ(KillFileEditor::IsMember(Server(), "missing.sup", "spammer@example.com"), 0);
    EXPECT_EQ(KillFileEditor::IsMember(Server(), "lists", "spammer@example.com"), 0);
}

}  // namespace
}  // namespace korvane::test
