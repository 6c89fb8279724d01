// File catalogs: the access check, the list of catalogs, the editor's checks and saving.
#include "tables/CatalogEditor.h"

#include <gtest/gtest.h>

#include "TablesHome.h"

namespace korvane {
namespace {

using CatalogEditorTest = test::TablesHome;

TEST_F(CatalogEditorTest, AccessNeedsListedCatalogPasswordAndFile) {
    // First line is the password, each further line one file path; empty.cat's empty first line
    // means no password is asked.
    home.Write("pub.cat", "OpenUp\r\nc:\\pub\\readme.txt\r\n/srv/pub/Notes.txt\r\n");
    home.Write("empty.cat", "\r\n/srv/pub/free.txt\r\n");
    // Catalog name, password and file are matched ignoring case, and stored receives the path as
    // written in the catalog; names with a directory part or extension match nothing.
    struct Case {
        const char *catalog, *password, *file;
        int allowed;
        const char* stored;
    } cases[] = {
        {"pub", "openup", "C:\\PUB\\README.TXT", 1, "c:\\pub\\readme.txt"},
        {"PUB", "OpenUp", "/srv/pub/notes.txt", 1, "/srv/pub/Notes.txt"},
        {"pub", "OpenUp", "c:\\pub\\other.txt", 0, ""},
        {"pub", "wrong", "c:\\pub\\readme.txt", 0, ""},
        {"pub", "", "c:\\pub\\readme.txt", 0, ""},
        {"empty", "", "/srv/pub/free.txt", 1, "/srv/pub/free.txt"},
        {"empty", "x", "/srv/pub/free.txt", 0, ""},
        {"nosuch", "OpenUp", "c:\\pub\\readme.txt", 0, ""},
        {"./pub", "OpenUp", "c:\\pub\\readme.txt", 0, ""},
        {"pub.cat", "OpenUp", "c:\\pub\\readme.txt", 0, ""},
        {"pub", "OpenUp", "OpenUp", 0, ""},  // the password line is not a file
    };
    for (const Case& c : cases) {
        // Labels each failure with the case's inputs, since the loop reports all cases from one
        // test.
        SCOPED_TRACE(std::string(c.catalog) + " " + c.password + " " + c.file);
        std::string stored;
        EXPECT_EQ(CatalogEditor::AllowAccess(Server(), c.catalog, c.password, c.file, &stored),
                  c.allowed);
        EXPECT_EQ(stored, c.stored);
    }
}

TEST_F(CatalogEditorTest, TheListHoldsOnlyPlainNames) {
    home.Write("pub.cat", "p\r\n");
    home.Write("toolongname.cat", "p\r\n");
    home.Write("a b.cat", "p\r\n");
    // Only names of one to eight characters without spaces are listed.
    EXPECT_EQ(CatalogEditor::ReadCatalogs(home.Path()), std::vector<std::string>{"pub"});
    // A catalog whose name is too long is refused even though its file exists and the password
    // fits.
    EXPECT_EQ(CatalogEditor::AllowAccess(Server(), "toolongname", "p", "x"), 0);
}

TEST_F(CatalogEditorTest, EditorChecksSaveAndDelete) {
    struct Case {
        const char *name, *password;
        CatalogCheck check;
    } cases[] = {
        {"", "p", CatalogCheck::kNameLength},      {"ninechars", "p", CatalogCheck::kNameLength},
        {"a b", "p", CatalogCheck::kNameHasSpace}, {"files", "", CatalogCheck::kNeedPassword},
        {"files", "p", CatalogCheck::kPassed},
    };
    // Validate on a packet alone checks only name length, spaces and a non-empty password.
    for (const Case& c : cases) {
        CatalogPacket p;
        p.name = c.name;
        p.password = c.password;
        EXPECT_EQ(CatalogEditor::Validate(p), c.check) << c.name;
    }
    EXPECT_STREQ(CatalogCheckText(CatalogCheck::kNameLength),
                 "Catalogs must have a name from 1 to 8 characters in length.\r\n\r\nClick OK to "
                 "continue");

    CatalogPacket p;
    p.name = "old";
    p.password = "pw";
    p.files = {"/srv/a.txt", "/srv/b.txt"};
    // An empty old name saves a new catalog: password line, then each file, every line ending in
    // CRLF.
    ASSERT_TRUE(CatalogEditor::Save(Server(), p, ""));
    EXPECT_EQ(home.Read("old.cat"), "pw\r\n/srv/a.txt\r\n/srv/b.txt\r\n");
    p.name = "new";
    // Saving under a new name with the old one given writes new.cat and removes old.cat.
    ASSERT_TRUE(CatalogEditor::Save(Server(), p, "old"));
    EXPECT_FALSE(home.Exists("old.cat"));
    CatalogPacket back = CatalogPacket::Load(Server(), "new.cat");
    EXPECT_EQ(back.name, "new");
    EXPECT_EQ(back.password, "pw");
    EXPECT_EQ(back.files, p.files);

    // A new catalog, or a rename, never replaces another catalog.
    home.Write("other.cat", "secret\r\n");
    // The catalog's own old name, in any case, does not count as a clash.
    EXPECT_EQ(CatalogEditor::Validate(Server(), p, "new"), CatalogCheck::kPassed);
    EXPECT_EQ(CatalogEditor::Validate(Server(), p, "NEW"), CatalogCheck::kPassed);
    CatalogPacket clash = p;
    clash.name = "Other";
    // "Other" matches other.cat ignoring case, so a new catalog under that name is refused.
    EXPECT_EQ(CatalogEditor::Validate(Server(), clash, ""), CatalogCheck::kExists);
    // The same clash through a rename is refused and other.cat keeps its content.
    EXPECT_FALSE(CatalogEditor::Save(Server(), clash, "new"));
    EXPECT_EQ(home.Read("other.cat"), "secret\r\n");
    EXPECT_EQ(CatalogCheckText(CatalogCheck::kExists, "Other"),
              "A catalog named Other exists already; it was left as it is.\r\n\r\nClick OK to "
              "continue");

    // An entry holding CRLF would read back as two lines, so Save refuses it and new.cat stays as
    // before.
    p.files.push_back("/srv/c.txt\r\nsecond line");  // a file name cannot break a line
    EXPECT_FALSE(CatalogEditor::Save(Server(), p, "new"));
    EXPECT_EQ(home.Read("new.cat"), "pw\r\n/srv/a.txt\r\n/srv/b.txt\r\n");
    // Delete finds new.cat ignoring the name's case.
    EXPECT_TRUE(CatalogEditor::Delete(Server(), "NEW"));
    EXPECT_FALSE(home.Exists("new.cat"));
}

}  // namespace
}  // namespace korvane
