// The catalog editor: a catalog round-trips, edits are written in list order, and refusals
// (including a name that is another catalog's) keep the editor open with nothing written.
#include "ui/CatalogDialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>

#include "ConfiguredHome.h"
#include "base/Strings.h"

namespace korvane::ui {
namespace {

class CatalogDialogTest : public test::ConfiguredHome {
  protected:
    void SetUp() override {
        ConfiguredHome::SetUp();
        // A catalog file holds the password on its first line and one file path on each following
        // line; docs.cat has a password and no files.
        home.Write("pub.cat", "OpenUp\r\n/srv/pub/readme.txt\r\n/srv/pub/notes.txt\r\n");
        home.Write("docs.cat", "secret\r\n");
    }
    QLineEdit* Field(CatalogDialog& d, const char* name) { return d.findChild<QLineEdit*>(name); }
};

TEST_F(CatalogDialogTest, RoundTripAndEdit) {
    {
        CatalogDialog d(Server(), console, "pub");
        EXPECT_EQ(Field(d, "password")->text(), "OpenUp");
        d.accept();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        // Accepting an untouched catalog rewrites the same bytes and closes with Accepted.
        EXPECT_EQ(home.Read("pub.cat"), "OpenUp\r\n/srv/pub/readme.txt\r\n/srv/pub/notes.txt\r\n");
    }
    CatalogDialog d(Server(), console, "pub");
    // Surrounding spaces are trimmed before the path is appended.
    Field(d, "file")->setText(" /srv/pub/new.txt ");
    d.AddTypedFile();
    // This matches an existing path only when case is ignored, and is still not added a second
    // time.
    Field(d, "file")->setText("/SRV/PUB/README.TXT");  // listed already
    d.AddTypedFile();
    auto* files = d.findChild<QListWidget*>("files");
    files->clearSelection();
    // Item 0 is readme.txt, so notes.txt and then the new file remain, in list order.
    files->item(0)->setSelected(true);
    d.RemoveFiles();
    Field(d, "name")->setText("public");
    d.accept();
    EXPECT_TRUE(console.boxes.empty());
    // Renaming writes public.cat and removes the catalog under its old name.
    EXPECT_FALSE(home.Exists("pub.cat"));
    EXPECT_EQ(home.Read("public.cat"), "OpenUp\r\n/srv/pub/notes.txt\r\n/srv/pub/new.txt\r\n");
}

TEST_F(CatalogDialogTest, Refusals) {
    struct Case {
        const char *original, *name, *password, *message;
    } cases[] = {
        {"", "ninechars", "p", text::kCatalogNameLength},
        {"", "a b", "p", text::kCatalogNameSpace},
        {"pub", "pub", "", text::kCatalogNeedPassword},
        {"", "DOCS", "p",
         "A catalog named DOCS exists already; it was left as it is.\r\n\r\nClick OK to continue"},
        {"pub", "docs", "p",
         "A catalog named docs exists already; it was left as it is.\r\n\r\nClick OK to continue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console.boxes.clear();
        CatalogDialog d(Server(), console, c.original);
        // Shown so that isVisible can prove the refusal left the editor open.
        d.show();
        Field(d, "name")->setText(c.name);
        Field(d, "password")->setText(c.password);
        d.accept();
        ASSERT_EQ(console.boxes.size(), 1u);
        EXPECT_EQ(console.boxes[0].title, "Program Information");
        EXPECT_EQ(console.boxes[0].text, c.message);
        EXPECT_TRUE(d.isVisible());
        // Neither existing catalog may be touched by any refusal.
        EXPECT_EQ(home.Read("docs.cat"), "secret\r\n");
        EXPECT_EQ(home.Read("pub.cat"), "OpenUp\r\n/srv/pub/readme.txt\r\n/srv/pub/notes.txt\r\n");
    }
}

}  // namespace
}  // namespace korvane::ui
