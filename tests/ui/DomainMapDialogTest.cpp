/*
 * Tests DomainMapDialog, which edits the domain translation table, one "from = to" line per entry
 * after a fixed header. Accepting rewrites the header unchanged, then the entries in list order.
 * The Fill helper types both domains and clicks Add. Additions are trimmed, an entry already
 * listed word for word is not added twice, and refused additions show one information box each and
 * leave the list alone.
 */
#include "ui/DomainMapDialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "ConfiguredHome.h"
#include "base/Strings.h"

namespace korvane::ui {
namespace {

class DomainMapDialogTest : public test::ConfiguredHome {
  protected:
    void Fill(DomainMapDialog& dialog, const char* from, const char* to) {
        dialog.findChild<QLineEdit*>("fromDomain")->setText(QString::fromLatin1(from));
        dialog.findChild<QLineEdit*>("toDomain")->setText(QString::fromLatin1(to));
        dialog.findChild<QPushButton*>("add")->click();
    }
};

TEST_F(DomainMapDialogTest, RewritesTheTableInListOrder) {
    const std::string header = home.Read("domains.dat");
    // 28 is the length of the title line together with its CRLF; the stock file holds only the
    // header and no entries.
    ASSERT_EQ(header.substr(0, 28), "# Domain Translation Table\r\n");
    home.Write("domains.dat",
               header + "mail.example.org = example.org\r\nold.example = WORKGROUP\r\n");
    {
        DomainMapDialog dialog(Server(), console);
        EXPECT_EQ(dialog.findChild<QListWidget*>("entries")->count(), 2);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    // Accepting with no edits writes the two entries back exactly as read.
    EXPECT_EQ(home.Read("domains.dat"),
              header + "mail.example.org = example.org\r\nold.example = WORKGROUP\r\n");

    DomainMapDialog dialog(Server(), console);
    dialog.findChild<QListWidget*>("entries")->setCurrentRow(0);
    dialog.findChild<QPushButton*>("remove")->click();
    // Surrounding spaces are trimmed from the source domain.
    Fill(dialog, " branch.example ", "example.org");
    Fill(dialog, "old.example", "WORKGROUP");  // listed word for word: not twice
    dialog.accept();
    EXPECT_TRUE(console.boxes.empty());
    EXPECT_EQ(home.Read("domains.dat"),
              header + "old.example = WORKGROUP\r\nbranch.example = example.org\r\n");
}

TEST_F(DomainMapDialogTest, RefusesWithItsText) {
    struct Case {
        const char* from;
        const char* to;
        const char* text;
    };
    // An empty source, a blank target, and a target equal to the source when case is ignored.
    const Case cases[] = {
        {"", "example.org", text::kDomainMapNeedFrom},
        {"mail.example.org", " ", text::kDomainMapNeedTo},
        {"Example.Org", "example.ORG", text::kDomainMapSame},
    };
    DomainMapDialog dialog(Server(), console);
    dialog.show();
    for (const Case& c : cases) {
        console.boxes.clear();
        Fill(dialog, c.from, c.to);
        ASSERT_EQ(console.boxes.size(), 1u) << c.from;
        EXPECT_EQ(console.boxes[0].title, "Program Information");
        EXPECT_EQ(console.boxes[0].text, c.text);
    }
    // The stock table has no entries, and none of the refused adds changed that.
    EXPECT_EQ(dialog.findChild<QListWidget*>("entries")->count(), 0);
    EXPECT_TRUE(dialog.isVisible());
}

}  // namespace
}  // namespace korvane::ui
