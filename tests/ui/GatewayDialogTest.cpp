/*
 * Tests GatewayDialog, which edits the gateway file. Its [Gateways] section indexes each domain as
 * "domain=domain", and each gateway has its own section with Messages, Files, AutoExtract and MBF
 * keys. The format list offers RFC822 and one name for each .mbf file in the home, shown in upper
 * case. Apply and accept check the domain and the message directory; they offer to create a
 * missing directory and store it with a trailing slash. Removal asks first. InstallFormatFile
 * copies a format file into the home and selects it.
 */
#include "ui/GatewayDialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "ConfiguredHome.h"
#include "base/Strings.h"

namespace korvane::ui {
namespace {

class GatewayDialogTest : public test::ConfiguredHome {
  protected:
    QLineEdit* Field(GatewayDialog& dialog, const char* name) {
        return dialog.findChild<QLineEdit*>(name);
    }
    QStringList Listed(GatewayDialog& dialog) {
        QStringList domains;
        auto* list = dialog.findChild<QListWidget*>("gateways");
        for (int i = 0; i < list->count(); ++i) domains << list->item(i)->text();
        return domains;
    }
};

TEST_F(GatewayDialogTest, ListsEditsAndRemovesGateways) {
    const std::string gw = home.At("gw/");
    const std::string file =
        "[Gateways]\r\nbranch.example.org=branch.example.org\r\n\r\n"
        "[branch.example.org]\r\nMessages=" +
        gw + "in/\r\nFiles=" + gw + "files/\r\nAutoExtract=No\r\nMBF=SHORT\r\n";
    home.Write("gateways.dat", file);
    home.Write("gw/in/.keep", "");
    home.Write("gw/files/.keep", "");
    // short.mbf makes SHORT the only format besides the built-in RFC822.
    home.Write("short.mbf", "$BODY$");
    {
        GatewayDialog dialog(Server(), console);
        EXPECT_EQ(Listed(dialog), QStringList({"branch.example.org"}));
        EXPECT_EQ(Field(dialog, "domain")->text(), "branch.example.org");
        EXPECT_EQ(Field(dialog, "messageDir")->text().toStdString(), gw + "in/");
        EXPECT_FALSE(dialog.findChild<QCheckBox*>("autoExtract")->isChecked());
        auto* format = dialog.findChild<QComboBox*>("format");
        EXPECT_EQ(format->currentText(), "SHORT");
        ASSERT_EQ(format->count(), 2);
        EXPECT_EQ(format->itemText(0), "RFC822");
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    // An untouched gateway round-trips byte for byte, with no box shown.
    EXPECT_EQ(home.Read("gateways.dat"), file);
    EXPECT_TRUE(console.boxes.empty());

    // A new gateway whose message directory is missing: created on yes.
    GatewayDialog dialog(Server(), console);
    dialog.findChild<QPushButton*>("newGateway")->click();
    // A new gateway starts with AutoExtract checked and the RFC822 format.
    EXPECT_TRUE(dialog.findChild<QCheckBox*>("autoExtract")->isChecked());
    EXPECT_EQ(dialog.findChild<QComboBox*>("format")->currentText(), "RFC822");
    Field(dialog, "domain")->setText("other.example");
    Field(dialog, "messageDir")->setText(QString::fromStdString(gw + "other"));
    // The single queued yes answers the question about the missing directory, so it is created;
    // the second box confirms the install.
    console.answers = {true};
    dialog.findChild<QPushButton*>("apply")->click();
    ASSERT_EQ(console.boxes.size(), 2u);
    EXPECT_EQ(console.boxes[0].text, text::kGatewayMessageDirMissing);
    EXPECT_EQ(console.boxes[1].text, text::kGatewayInstalled);
    EXPECT_TRUE(home.Exists("gw/other"));
    // The stored directory gains a trailing slash.
    EXPECT_EQ(Field(dialog, "messageDir")->text().toStdString(), gw + "other/");
    EXPECT_EQ(Listed(dialog), QStringList({"branch.example.org", "other.example"}));
    // The new domain is appended to the index, and its section comes after a blank line with an
    // empty Files value.
    EXPECT_EQ(home.Read("gateways.dat"),
              "[Gateways]\r\nbranch.example.org=branch.example.org\r\n"
              "other.example=other.example\r\n\r\n"
              "[branch.example.org]\r\nMessages=" +
                  gw + "in/\r\nFiles=" + gw +
                  "files/\r\nAutoExtract=No\r\nMBF=SHORT\r\n\r\n"
                  "[other.example]\r\nMessages=" +
                  gw +
                  "other/\r\nFiles=\r\n"
                  "AutoExtract=Yes\r\nMBF=RFC822\r\n");

    // Removing asks first; no keeps it.
    console.boxes.clear();
    dialog.findChild<QListWidget*>("gateways")->setCurrentRow(0);
    dialog.findChild<QPushButton*>("remove")->click();
    // With no answer queued, the first removal is not confirmed and both gateways stay.
    EXPECT_EQ(Listed(dialog).size(), 2);
    console.answers = {true};
    dialog.findChild<QPushButton*>("remove")->click();
    ASSERT_EQ(console.boxes.size(), 2u);
    EXPECT_EQ(console.boxes[1].title, "Program Question");
    EXPECT_EQ(console.boxes[1].text, text::kGatewayRemoveQuestion);
    EXPECT_EQ(Listed(dialog), QStringList({"other.example"}));
    // The removed gateway disappears from both the index and the sections.
    EXPECT_EQ(home.Read("gateways.dat").find("branch"), std::string::npos);
}

TEST_F(GatewayDialogTest, RefusesAndStaysOpen) {
    GatewayDialog dialog(Server(), console);
    dialog.show();
    Field(dialog, "messageDir")->setText("/srv/gw/in/");
    dialog.accept();
    ASSERT_EQ(console.boxes.size(), 1u);
    // A message directory alone is not enough; the domain is checked first.
    EXPECT_EQ(console.boxes[0].text, text::kGatewayNeedDomain);
    EXPECT_TRUE(dialog.isVisible());

    // The directory cannot be created; yes returns to the dialog.
    home.Write("blocker", "");
    console.boxes.clear();
    Field(dialog, "domain")->setText("x.example");
    Field(dialog, "messageDir")->setText(QString::fromStdString(home.At("blocker/in")));
    // The first yes agrees to create the directory. The creation fails, and the second box reports
    // that.
    console.answers = {true, true};
    dialog.accept();
    ASSERT_EQ(console.boxes.size(), 2u);
    EXPECT_EQ(console.boxes[1].text, text::kGatewayDirNotCreated);
    EXPECT_TRUE(dialog.isVisible());
    // Nothing for x.example reaches the gateway file, whether or not the file exists.
    EXPECT_FALSE(home.Exists("gateways.dat") &&
                 home.Read("gateways.dat").find("x.example") != std::string::npos);
}

TEST_F(GatewayDialogTest, InstallsAFormat) {
    home.Write("formats/Wide.MBF", "$HEADERS$\n\n$BODY$");
    GatewayDialog dialog(Server(), console);
    // The file is copied into the home under its own name and selected, with its name in upper
    // case.
    ASSERT_TRUE(dialog.InstallFormatFile(home.At("formats/Wide.MBF")));
    EXPECT_EQ(home.Read("Wide.MBF"), "$HEADERS$\n\n$BODY$");
    EXPECT_EQ(dialog.findChild<QComboBox*>("format")->currentText(), "WIDE");
    // A source that does not exist returns false and shows one box.
    EXPECT_FALSE(dialog.InstallFormatFile(home.At("formats/none.mbf")));
    ASSERT_EQ(console.boxes.size(), 1u);
}

}  // namespace
}  // namespace korvane::ui
