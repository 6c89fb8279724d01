/*
 * Drives the host look-up dialog against a recording console that captures each message box
 * instead of showing it. A blank host is refused before any look-up starts. A real answer fills
 * the address field, and a failure answer passed straight to LookupDone shows a network error box.
 * Rejecting while a look-up is pending asks first and cancels only on yes, and a dialog destroyed
 * mid-look-up receives no answer. Waits on the asynchronous look-up pump the event loop while
 * Pending() stays true.
 */
#include "ui/HostLookupDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include "TestHome.h"
#include "base/Strings.h"

namespace korvane::ui {
namespace {

class HostLookupDialogTest : public ::testing::Test {
  protected:
    // Looks up a named child line edit; returns null if the dialog has no child of that name.
    QLineEdit* Field(HostLookupDialog& dialog, const char* name) {
        return dialog.findChild<QLineEdit*>(name);
    }
    // Runs the loop until the dialog's look-up has answered (at most a few seconds).
    static void WaitForAnswer(HostLookupDialog& dialog) {
        QElapsedTimer clock;
        clock.start();
        // Bounded by 10000 ms, so a look-up that never answers ends the wait with Pending() still
        // true and the caller's ASSERT_FALSE fails instead of hanging; each pass processes events
        // for up to 20 ms.
        while (dialog.Pending() && clock.elapsed() < 10000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }

    // Keeps each box's title and text in boxes and answers questions from answers, in order, for
    // the whole test.
    test::RecordingConsole console_;
};

TEST_F(HostLookupDialogTest, EmptyHostIsRefusedAndStartsNothing) {
    HostLookupDialog dialog(console_);
    // Whitespace alone counts as empty, so three spaces are refused like an empty field.
    Field(dialog, "host")->setText("   ");
    dialog.findChild<QPushButton*>("lookup")->click();
    ASSERT_EQ(console_.boxes.size(), 1u);
    EXPECT_EQ(console_.boxes[0].title, "Program Information");
    EXPECT_EQ(console_.boxes[0].text, text::kLookupNeedHost);
    EXPECT_FALSE(dialog.Pending());
}

TEST_F(HostLookupDialogTest, AnswerFillsTheFieldsOrShowsTheSocketError) {
    HostLookupDialog dialog(console_);
    Field(dialog, "host")->setText("localhost");
    // Started directly rather than through the button, so Pending() can be checked right after the
    // start.
    dialog.StartLookup();
    EXPECT_TRUE(dialog.Pending());
    WaitForAnswer(dialog);
    ASSERT_FALSE(dialog.Pending());
    EXPECT_TRUE(console_.boxes.empty());
    EXPECT_EQ(Field(dialog, "host")->text(), "localhost");
    // Relies on localhost resolving to the IPv4 loopback address on the test machine.
    EXPECT_EQ(Field(dialog, "address")->text(), "127.0.0.1");

    platform::HostResult failed;
    // The failure answer is built by hand, so the box text below comes from formatting this code
    // alone.
    failed.error = 11001;
    dialog.LookupDone(failed);
    ASSERT_EQ(console_.boxes.size(), 1u);
    EXPECT_EQ(console_.boxes[0].title, "Network Error");
    EXPECT_EQ(console_.boxes[0].text,
              "Winsock Error 11001 (WSAHOST_NOT_FOUND): The host was not found");
}

TEST_F(HostLookupDialogTest, ClosingWhilePendingAsksAndCancels) {
    HostLookupDialog dialog(console_);
    dialog.show();
    Field(dialog, "host")->setText("localhost");
    dialog.StartLookup();

    // The first question is answered no and the second yes.
    console_.answers = {false, true};
    dialog.reject();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.Pending());
    dialog.reject();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.Pending());
    ASSERT_EQ(console_.boxes.size(), 2u);
    EXPECT_EQ(console_.boxes[0].title, "Program Question");
    EXPECT_EQ(console_.boxes[0].text, text::kLookupCancelPending);

    // The cancelled answer never reaches the fields.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(Field(dialog, "address")->text(), "");
    EXPECT_EQ(console_.boxes.size(), 2u);
}

// A dialog destroyed with its look-up pending hears nothing more of it.
TEST_F(HostLookupDialogTest, AnswerAfterTheDialogIsGoneIsDropped) {
    // One host that resolves and one under the reserved .invalid domain that cannot, so both a
    // success and a failure answer arrive after destruction.
    for (const char* host : {"localhost", "no-such-host.invalid"}) {
        auto dialog = std::make_unique<HostLookupDialog>(console_);
        dialog->findChild<QLineEdit*>("host")->setText(host);
        dialog->StartLookup();
        ASSERT_TRUE(dialog->Pending());
        dialog.reset();
    }
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 500) QApplication::processEvents(QEventLoop::AllEvents, 20);
    // No box at all: not even the failure answer reached the console.
    EXPECT_TRUE(console_.boxes.empty());
}

}  // namespace
}  // namespace korvane::ui
