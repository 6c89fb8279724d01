/*
 * Tests FirewallDialog, which edits the firewall address table and the allow-or-prevent mode held
 * in Config. The table is a header followed by one pattern per line, and the dialog's radio
 * buttons mirror Config().AllowOrPrevent(), with allow shown as true. Accepting writes the
 * patterns in list order and stores the mode. Emptying the list brings back the stock file, whose
 * single wildcard entry lets every address in, and sets allow mode again.
 */
#include "ui/FirewallDialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "ConfiguredHome.h"
#include "base/Strings.h"

namespace korvane::ui {
namespace {

class FirewallDialogTest : public test::ConfiguredHome {
  protected:
    void Add(FirewallDialog& dialog, const char* pattern) {
        dialog.findChild<QLineEdit*>("pattern")->setText(QString::fromLatin1(pattern));
        dialog.findChild<QPushButton*>("add")->click();
    }
    QListWidget* Entries(FirewallDialog& dialog) {
        return dialog.findChild<QListWidget*>("entries");
    }
};

TEST_F(FirewallDialogTest, RewritesTheTableAndTheMode) {
    const std::string original = home.Read("firewall.dat");
    // 9 is the length of "*.*.*.*\r\n", the stock file's only entry; everything before it is the
    // header.
    const std::string header = original.substr(0, original.size() - 9);
    ASSERT_EQ(original.substr(header.size()), "*.*.*.*\r\n");
    {
        FirewallDialog dialog(Server(), Config(), console);
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("allowMode")->isChecked());
        dialog.accept();
    }
    EXPECT_EQ(home.Read("firewall.dat"), original);

    {
        FirewallDialog dialog(Server(), Config(), console);
        // Row 0 is that wildcard entry, so only the two added patterns remain.
        Entries(dialog)->setCurrentRow(0);
        dialog.findChild<QPushButton*>("remove")->click();
        Add(dialog, "10.1.2.*");
        // Surrounding spaces are trimmed before the pattern is stored.
        Add(dialog, " 203.0.113.239 ");
        dialog.findChild<QRadioButton*>("preventMode")->setChecked(true);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(home.Read("firewall.dat"), header + "10.1.2.*\r\n203.0.113.239\r\n");
    // Prevent mode is stored as false.
    EXPECT_FALSE(Config().AllowOrPrevent());

    // Emptied, the table lets every address in.
    FirewallDialog dialog(Server(), Config(), console);
    // The mode saved by the previous dialog is read back from Config.
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("preventMode")->isChecked());
    while (Entries(dialog)->count() > 0) {
        Entries(dialog)->setCurrentRow(0);
        dialog.findChild<QPushButton*>("remove")->click();
    }
    dialog.accept();
    // Removing every pattern writes the stock wildcard file back and switches to allow mode, with
    // no box shown.
    EXPECT_EQ(home.Read("firewall.dat"), original);
    EXPECT_TRUE(Config().AllowOrPrevent());
    EXPECT_TRUE(console.boxes.empty());
}

TEST_F(FirewallDialogTest, RefusesAnEmptyPattern) {
    FirewallDialog dialog(Server(), Config(), console);
    dialog.show();
    Add(dialog, "  ");
    ASSERT_EQ(console.boxes.size(), 1u);
    EXPECT_EQ(console.boxes[0].title, "Program Information");
    EXPECT_EQ(console.boxes[0].text, text::kFirewallNeedAddress);
    // The single stock entry is still the only one after the refusal.
    EXPECT_EQ(Entries(dialog)->count(), 1);
    EXPECT_TRUE(dialog.isVisible());
}

}  // namespace
}  // namespace korvane::ui
