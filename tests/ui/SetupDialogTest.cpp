/*
 * Drives the setup dialog over a SetupPacket and a recording console that answers questions from
 * its answers list in order and records each box's title and text. On Ok the dialog asks about
 * missing directories in field order, then refuses with a message while the gateway is empty; only
 * an accepted Ok writes the widgets back into the packet. Cancel asks for confirmation each time.
 * The table settings marked for the dialog get widgets named after their keys, checked by their
 * rows before they reach the record.
 */
#include "ui/SetupDialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>
#include <string>
#include <vector>

#include "TestHome.h"
#include "base/Strings.h"
#include "config/Settings.h"
#include "config/Setup.h"

namespace korvane::ui {
namespace {

class SetupDialogTest : public ::testing::Test {
  protected:
    // A record whose directories all exist, so that only the checks under test speak.
    static SetupPacket Record(const test::TestHome& home) {
        // With all five directories created, Ok raises no missing-directory question unless a test
        // points a field somewhere else.
        for (const char* dir : {"bad", "spool", "raw", "logs", "in"}) {
            std::filesystem::create_directory(home.At(dir));
        }
        SetupPacket p;
        p.domainName = "old.example.org";
        p.badMessageDir = home.At("bad");
        p.mailSpoolDir = home.At("spool");
        p.rawDir = home.At("raw");
        p.logDir = home.At("logs");
        p.smtpInboundDir = home.At("in");
        // The spool choice is a pair of flags, and with spoolAll set the spoolAll radio button
        // starts checked.
        p.spoolUndeliverable = 0;
        p.spoolAll = 1;
        return p;
    }

    QLineEdit* Field(const char* name) { return dialog_.findChild<QLineEdit*>(name); }
    template <typename T>
    T* Button(const char* name) {
        return dialog_.findChild<T*>(name);
    }
    void Press(QDialogButtonBox::StandardButton which) {
        dialog_.findChild<QDialogButtonBox*>()->button(which)->click();
    }

    test::TestHome home_;
    test::RecordingConsole console_;
    // Members initialise in declaration order: home_ must exist before Record creates directories
    // in it, and packet_ must be filled before dialog_ is built from it.
    SetupPacket packet_ = Record(home_);
    SetupDialog dialog_{packet_, console_};
};

TEST_F(SetupDialogTest, ShowsTheRecordCutToItsFields) {
    SetupPacket p = packet_;
    // The domain IP field takes at most 19 characters, so 25 ones come out as 19.
    p.domainIp = std::string(25, '1');
    p.version = "2.0";
    p.release = "rK";
    SetupDialog dialog(p, console_);
    EXPECT_EQ(dialog.findChild<QLabel*>("versionInfo")->text(), "Korvane version 2.0, release rK");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("domainName")->text(), "old.example.org");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("domainIp")->text(), QString(19, '1'));
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("spoolAll")->isChecked());
    EXPECT_FALSE(dialog.findChild<QRadioButton*>("spoolUndeliverable")->isChecked());
    EXPECT_TRUE(dialog.findChild<QCheckBox*>("autoDetectName")->isChecked());
}

TEST_F(SetupDialogTest, OkWithoutGatewayIsRefusedAndKeepsTheRecord) {
    dialog_.show();
    Field("domainName")->setText("example.org");
    // The gateway is left empty, so Ok is refused with one information box, the dialog stays open
    // and packet_ keeps its old domain name.
    Press(QDialogButtonBox::Ok);

    ASSERT_EQ(console_.boxes.size(), 1u);
    EXPECT_EQ(console_.boxes[0].title, "Program Information");
    EXPECT_EQ(console_.boxes[0].text, text::LoadString(text::kNeedGateway));
    EXPECT_TRUE(dialog_.isVisible());
    EXPECT_EQ(packet_.domainName, "old.example.org");
}

TEST_F(SetupDialogTest, OkWithValidValuesFillsTheRecordAndCloses) {
    dialog_.show();
    Field("gatewayName")->setText("gateway.example.org");
    Field("domainName")->setText("example.org");
    // The directory goes back into the record with a trailing "/" added, as the rawDir check below
    // shows.
    Field("rawDir")->setText(QString::fromStdString(home_.At("raw")));  // no trailing "/"
    Button<QRadioButton>("spoolUndeliverable")->click();
    Button<QCheckBox>("routeBack")->setChecked(true);
    Button<QCheckBox>("sendToBad")->setChecked(false);
    Press(QDialogButtonBox::Ok);

    EXPECT_TRUE(console_.boxes.empty());
    EXPECT_FALSE(dialog_.isVisible());
    EXPECT_EQ(dialog_.result(), QDialog::Accepted);
    EXPECT_EQ(packet_.gatewayName, "gateway.example.org");
    EXPECT_EQ(packet_.domainName, "example.org");
    EXPECT_EQ(packet_.rawDir, home_.At("raw/"));
    // Clicking spoolUndeliverable switches the exclusive radio pair, so the flags turn from 0 and
    // 1 into 1 and 0.
    EXPECT_EQ(packet_.spoolUndeliverable, 1);
    EXPECT_EQ(packet_.spoolAll, 0);
    EXPECT_EQ(packet_.routeBack, 1);
    EXPECT_EQ(packet_.sendToBad, 0);
}

// The dialog asks about each missing directory (title "Program Information"), creates those
// the operator agrees to, and shows a refusal only after the questions.
TEST_F(SetupDialogTest, MissingDirectoriesAskedInOrderAndCreatedOnYes) {
    dialog_.show();
    Field("badMessageDir")->setText(QString::fromStdString(home_.At("n/bad")));
    Field("rawDir")->setText(QString::fromStdString(home_.At("n/raw")));
    // Yes creates the bad directory, even though its parent n did not exist either; no leaves
    // n/raw missing. The bad question comes before the raw one, and the gateway refusal only
    // follows both.
    console_.answers = {true, false};
    Press(QDialogButtonBox::Ok);

    std::vector<std::string> texts;
    for (const auto& box : console_.boxes) {
        EXPECT_EQ(box.title, "Program Information");
        texts.push_back(box.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{std::string(text::LoadString(text::kBadDirMissing)),
                                               std::string(text::LoadString(text::kRawDirMissing)),
                                               std::string(text::LoadString(text::kNeedGateway))}));
    EXPECT_TRUE(std::filesystem::is_directory(home_.At("n/bad")));
    EXPECT_FALSE(std::filesystem::exists(home_.At("n/raw")));
    EXPECT_TRUE(dialog_.isVisible());
}

TEST_F(SetupDialogTest, DirectoryThatCannotBeCreatedOffersToRespecify) {
    home_.Write("file", "x");
    dialog_.show();
    Field("gatewayName")->setText("gateway.example.org");
    Field("mailSpoolDir")->setText(QString::fromStdString(home_.At("file/spool")));
    // Yes to create, creation fails, yes to respecify: the dialog stays open.
    console_.answers = {true, true};
    Press(QDialogButtonBox::Ok);
    // Two boxes: the create question, then the failure, which offers to respecify; the second yes
    // keeps the dialog open.
    ASSERT_EQ(console_.boxes.size(), 2u);
    EXPECT_EQ(console_.boxes[1].text, text::LoadString(text::kSpoolDirNotCreated));
    EXPECT_TRUE(dialog_.isVisible());

    // No to respecify: the dialog goes on and closes.
    console_.boxes.clear();
    // The same first answer now ends differently: no to respecify lets Ok go on, and since the
    // gateway is set the dialog accepts.
    console_.answers = {true, false};
    Press(QDialogButtonBox::Ok);
    EXPECT_EQ(console_.boxes.size(), 2u);
    EXPECT_FALSE(dialog_.isVisible());
    EXPECT_EQ(dialog_.result(), QDialog::Accepted);
}

TEST_F(SetupDialogTest, CancelClosesOnlyWhenConfirmed) {
    dialog_.show();
    Field("gatewayName")->setText("gateway.example.org");
    // The first cancel gets no and keeps the dialog; the second gets yes and rejects it. Both
    // questions have the same text, and the typed gateway never reaches the packet.
    console_.answers = {false, true};

    Press(QDialogButtonBox::Cancel);
    EXPECT_TRUE(dialog_.isVisible());
    Press(QDialogButtonBox::Cancel);
    EXPECT_FALSE(dialog_.isVisible());
    EXPECT_EQ(dialog_.result(), QDialog::Rejected);

    ASSERT_EQ(console_.boxes.size(), 2u);
    for (const auto& box : console_.boxes) {
        EXPECT_EQ(box.title, "Program Question");
        EXPECT_EQ(box.text, text::LoadString(text::kCancelSetup));
    }
    EXPECT_EQ(packet_.gatewayName, "");
}

// The fields of the table of settings marked for the dialog: one widget each, named after its
// key, filled from the file; a value its row refuses keeps the dialog open with the reason, and
// a good one reaches the record.
TEST_F(SetupDialogTest, TableFieldsAreShownCheckedAndTaken) {
    // The ini file gives values for two settings; Setup reads it and FillPacket copies the table
    // fields into a packet, which the dialog then shows.
    home_.Write("k.ini", "[Security]\r\nSmtpsPort=4465\r\nPlainLoginWithoutTls=No\r\n");
    korvane::Setup setup(home_.At("k.ini"), nullptr, korvane::Setup::Mode::kProbe);
    SetupPacket filled;
    setup.FillPacket(filled);
    SetupPacket p = Record(home_);
    p.gatewayName = "gateway.example.org";
    p.fields = filled.fields;
    p.fieldsFilled = true;
    SetupDialog dialog(p, console_);
    int rows = 0;
    // Every setting flagged kInDialog needs a widget named by its key, a checkbox exactly when it
    // is a yes/no setting, and their number must equal the packet's fields.
    for (const Setting& k : AllSettings()) {
        if (!k.Has(kInDialog)) continue;
        ++rows;
        QWidget* w = dialog.findChild<QWidget*>(k.key);
        ASSERT_NE(w, nullptr) << k.key;
        EXPECT_EQ(qobject_cast<QCheckBox*>(w) != nullptr, k.type == SettingType::kYesNo) << k.key;
    }
    EXPECT_EQ(static_cast<std::size_t>(rows), p.fields.size());
    EXPECT_EQ(dialog.findChild<QLineEdit*>("SmtpsPort")->text(), "4465");
    EXPECT_FALSE(dialog.findChild<QCheckBox*>("PlainLoginWithoutTls")->isChecked());

    dialog.show();
    // The row refuses "99x" as a port. The message gives the section, key and value, then the
    // row's reason and the retry line, joined by CRLF.
    dialog.findChild<QLineEdit*>("Pop3sPort")->setText("99x");
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    ASSERT_EQ(console_.boxes.size(), 1u);
    EXPECT_EQ(console_.boxes[0].text,
              "[Security] Pop3sPort=99x: not a port from 1 to 65535, or 0 for none.\r\n\r\n"
              "Make changes and try again.");
    EXPECT_TRUE(dialog.isVisible());

    dialog.findChild<QLineEdit*>("Pop3sPort")->setText("1995");
    dialog.findChild<QCheckBox*>("PlainLoginWithoutTls")->setChecked(true);
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_FALSE(dialog.isVisible());
    // Accepted values go into the packet's fields as text, a checked box becoming "Yes".
    EXPECT_EQ(*p.FieldValue("Pop3sPort"), "1995");
    EXPECT_EQ(*p.FieldValue("PlainLoginWithoutTls"), "Yes");
}

}  // namespace
}  // namespace korvane::ui
