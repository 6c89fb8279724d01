// The suppression editor: a file round-trips, edits are written under the comment block, and
// an empty address is refused.
#include "ui/KillFileDialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>

#include "ConfiguredHome.h"
#include "base/Strings.h"
#include "tables/KillFileEditor.h"

namespace korvane::ui {
namespace {

using KillFileDialogTest = test::ConfiguredHome;

// A saved file reopened and accepted unchanged must be written back byte for byte, header
// included.
TEST_F(KillFileDialogTest, RoundTripEditAndRefusal) {
    const std::string path = home.At("lists/team.sup");
    const std::string saved = KillFileEditor::Header() + "Spammer@Example.com\r\nbad@x.example\r\n";
    home.Write("lists/team.sup", saved);
    {
        KillFileDialog d(path, console);
        EXPECT_EQ(d.findChild<QListWidget*>("entries")->count(), 2);
        d.accept();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        // The comparison straight after accept() shows the file is written within accept itself.
        EXPECT_EQ(home.Read("lists/team.sup"), saved);
    }

    KillFileDialog d(path, console);
    d.show();
    auto* address = d.findChild<QLineEdit*>("address");
    address->setText("   ");
    d.AddEntry();
    ASSERT_EQ(console.boxes.size(), 1u);
    EXPECT_EQ(console.boxes[0].title, "Program Information");
    EXPECT_EQ(console.boxes[0].text, text::kKillFileNeedAddress);

    // Surrounding spaces are trimmed before the entry is stored.
    address->setText(" new@y.example ");
    d.AddEntry();
    // Differs from the first entry only in letter case, so it is not added again and the list
    // keeps three rows.
    address->setText("SPAMMER@example.com");  // listed already
    d.AddEntry();
    auto* entries = d.findChild<QListWidget*>("entries");
    entries->clearSelection();
    entries->item(1)->setSelected(true);
    d.RemoveEntries();
    d.accept();
    // Still one box: neither the trimmed add, the skipped duplicate, the removal nor the save
    // showed anything.
    EXPECT_EQ(console.boxes.size(), 1u);
    EXPECT_EQ(home.Read("lists/team.sup"),
              KillFileEditor::Header() + "Spammer@Example.com\r\nnew@y.example\r\n");
}

TEST_F(KillFileDialogTest, AFileThatCannotBeWrittenKeepsTheEditorOpen) {
    // The directory does not exist, so the save on accept cannot create the file.
    KillFileDialog d(home.At("no/such/dir/x.sup"), console);
    d.show();
    d.accept();
    ASSERT_EQ(console.boxes.size(), 1u);
    EXPECT_NE(console.boxes[0].text.find("could not be written"), std::string::npos);
    EXPECT_TRUE(d.isVisible());
}

}  // namespace
}  // namespace korvane::ui
