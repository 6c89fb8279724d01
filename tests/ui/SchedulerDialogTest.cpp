/*
 * Checks the scheduler dialog against a schedule file written by hand. The dialog shows the file's
 * host, option and day fields in widgets named after them. Accepting it unchanged writes the same
 * bytes back, and edits reach the file through accept. The second half reads the file back through
 * SchedulerPacket to see the trimmed user name, the kept password and the new Friday flags, and
 * expects no box from the console.
 */
#include "ui/SchedulerDialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>

#include "TestHome.h"
#include "tables/Scheduler.h"

namespace korvane::ui {
namespace {

TEST(SchedulerDialogTest, ShowsAndWritesTheSchedule) {
    test::TestHome home;
    test::RecordingConsole console;
    const std::string path = home.At("SCHEDULE.DAT");
    const std::string written =
        "[Host]\r\nHostName=pop.example.net\r\nUserName=joe\r\nPassword=s3cret\r\n\r\n"
        "[UseDefault]\r\nUseDefault=0\r\n\r\n[RemoveMail]\r\nRemoveMail=1\r\n";
    std::string days;
    // Seven day sections in DayName order: only day 1, Monday by the checkboxes tested below, is
    // enabled with Hour set, and every other day has QuarterHour set instead.
    for (int d = 0; d < 7; ++d) {
        std::string name = SchedulerPacket::DayName(d);
        days += "\r\n[" + name + "]\r\n" + name + "=" + (d == 1 ? "1" : "0") +
                "\r\nQuarterHour=" + (d == 1 ? "0" : "1") +
                "\r\nHalfHour=0\r\nHour=" + (d == 1 ? "1" : "0") + "\r\nQuarter=0\r\nTwice=0\r\n";
    }
    home.Write("SCHEDULE.DAT", written + days);
    {
        SchedulerDialog dialog(path, console);
        EXPECT_EQ(dialog.findChild<QLineEdit*>("hostName")->text(), "pop.example.net");
        EXPECT_EQ(dialog.findChild<QLineEdit*>("password")->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(dialog.findChild<QCheckBox*>("useDefault")->isChecked());
        EXPECT_TRUE(dialog.findChild<QCheckBox*>("Monday")->isChecked());
        EXPECT_TRUE(dialog.findChild<QCheckBox*>("MondayHour")->isChecked());
        EXPECT_FALSE(dialog.findChild<QCheckBox*>("MondayQuarterHour")->isChecked());
        EXPECT_TRUE(dialog.findChild<QCheckBox*>("SundayQuarterHour")->isChecked());
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    // Accepting without edits must reproduce the file byte for byte, so key order, CRLF ends and
    // the blank lines between sections are all part of what the dialog writes.
    EXPECT_EQ(home.Read("SCHEDULE.DAT"), written + days);

    SchedulerDialog dialog(path, console);
    dialog.findChild<QLineEdit*>("userName")->setText(" ann ");
    dialog.findChild<QCheckBox*>("removeMail")->setChecked(false);
    dialog.findChild<QCheckBox*>("Friday")->setChecked(true);
    dialog.findChild<QCheckBox*>("FridayTwice")->setChecked(true);
    dialog.accept();
    SchedulerPacket read(path);
    EXPECT_EQ(read.userName, "ann");
    EXPECT_EQ(read.password, "s3cret");
    EXPECT_FALSE(read.removeMail);
    // Index 5 is Friday, as the section searched for below shows; its QuarterHour stays 1 from the
    // file because only its enable and twice boxes were changed.
    EXPECT_TRUE(read.days[5].enabled);
    EXPECT_TRUE(read.days[5].twice);
    EXPECT_TRUE(read.days[5].quarterHour);
    EXPECT_NE(home.Read("SCHEDULE.DAT")
                  .find("[Friday]\r\nFriday=1\r\nQuarterHour=1\r\nHalfHour=0"
                        "\r\nHour=0\r\nQuarter=0\r\nTwice=1\r\n"),
              std::string::npos);
    EXPECT_TRUE(console.boxes.empty());
}

}  // namespace
}  // namespace korvane::ui
