// The console's session windows: one child window per session in the frame's workspace,
// showing what its session pushes, refusing the operator's close, and gone with its session.
#include "ui/SessionWindow.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>

#include "ui/MainFrame.h"

namespace korvane::ui {
namespace {

QString Field(QMdiSubWindow* sub, const char* name) {
    auto* label = sub->widget()->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
}

QMdiSubWindow* SessionSub(MainFrame& frame, int index) {
    QList<QMdiSubWindow*> subs = frame.Workspace()->subWindowList();
    int seen = 0;
    for (QMdiSubWindow* sub : subs) {
        if (qobject_cast<SessionWindow*>(sub->widget()) && seen++ == index) return sub;
    }
    return nullptr;
}

TEST(SessionWindows, EachSessionShowsItsFieldsAndItsWindowGoesWithIt) {
    MainFrame frame;
    const int before = static_cast<int>(frame.Workspace()->subWindowList().size());
    std::unique_ptr<SessionView> smtp = frame.SessionViews().CreateSessionView(7);
    std::unique_ptr<SessionView> pop = frame.SessionViews().CreateSessionView(8);
    ASSERT_EQ(frame.Workspace()->subWindowList().size(), before + 2);
    QMdiSubWindow* sub = SessionSub(frame, 0);
    ASSERT_NE(sub, nullptr);

    smtp->SetTitle("Smtp Connection");
    smtp->SetPeerAddress("192.0.2.7");
    smtp->SetHostName("mail.example.net");
    smtp->SetSender("mary@example.net");
    smtp->SetRecipients({"ann@example.org", "bob@example.org"});
    smtp->SetBytes(1432);
    smtp->SetCountdown("Inactivity timeout in 4:50");
    smtp->AppendTranscript("[7] Accepting TCP connection from [192.0.2.7]\r\n");
    smtp->AppendTranscript("[7] TCP connect attempted\r\n**FIREWALL ALERT**\r\n");
    pop->SetUser("ann", "Ann Example");

    EXPECT_EQ(sub->windowTitle(), "Smtp Connection");
    EXPECT_EQ(Field(sub, "session"), "7");
    EXPECT_EQ(Field(sub, "peer"), "192.0.2.7");
    EXPECT_EQ(Field(sub, "host"), "mail.example.net");
    EXPECT_EQ(Field(sub, "sender"), "mary@example.net");
    EXPECT_EQ(Field(sub, "bytes"), "1432");
    EXPECT_EQ(Field(sub, "countdown"), "Inactivity timeout in 4:50");
    EXPECT_EQ(Field(SessionSub(frame, 1), "user"), "ann (Ann Example)");
    auto* recipients = sub->widget()->findChild<QListWidget*>("recipients");
    ASSERT_NE(recipients, nullptr);
    ASSERT_EQ(recipients->count(), 2);
    EXPECT_EQ(recipients->item(1)->text(), "bob@example.org");
    auto* transcript = sub->widget()->findChild<QPlainTextEdit*>("transcript");
    ASSERT_NE(transcript, nullptr);
    EXPECT_EQ(transcript->toPlainText(),
              "[7] Accepting TCP connection from [192.0.2.7]\n[7] TCP connect attempted\n"
              "**FIREWALL ALERT**");

    // The operator's close is refused: the session decides.
    QCloseEvent close;
    QCoreApplication::sendEvent(sub->widget(), &close);
    EXPECT_FALSE(close.isAccepted());

    smtp.reset();
    EXPECT_EQ(frame.Workspace()->subWindowList().size(), before + 1);
    pop.reset();
    EXPECT_EQ(frame.Workspace()->subWindowList().size(), before);
}

TEST(SessionWindows, AViewOutlivingItsWorkspaceIsHarmless) {
    auto workspace = std::make_unique<QMdiArea>();
    SessionWindows windows(workspace.get());
    std::unique_ptr<SessionView> view = windows.CreateSessionView(1);
    workspace.reset();
    view->SetTitle("Pop Connection");
    view->AppendTranscript("[1] USER ann\r\n");
    view.reset();
    EXPECT_EQ(windows.CreateSessionView(2), nullptr);
}

TEST(SessionWindows, TheTranscriptOnScreenIsBounded) {
    QMdiArea workspace;
    SessionWindows windows(&workspace);
    std::unique_ptr<SessionView> view = windows.CreateSessionView(1);
    for (int i = 0; i < SessionWindow::kTranscriptLines + 500; ++i)
        view->AppendTranscript("[1] NOOP\r\n");
    auto* transcript = workspace.subWindowList().front()->widget()->findChild<QPlainTextEdit*>();
    EXPECT_EQ(transcript->blockCount(), SessionWindow::kTranscriptLines);
}

}  // namespace
}  // namespace korvane::ui
