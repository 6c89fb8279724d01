// The console's session windows: one child window per session in the frame's workspace,
// showing what its session pushes, handing the operator's close to its session, and gone with
// its session.
#include "ui/SessionWindow.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>

#include "ModalAnswerer.h"
#include "base/Strings.h"
#include "net/NetFixture.h"
#include "net/SessionRegistry.h"
#include "ui/MainFrame.h"
#include "ui/QtText.h"

namespace korvane::ui {
namespace {

QString Field(QMdiSubWindow* sub, const char* name) {
    auto* label = sub->widget()->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
}

// Only sub-windows holding a SessionWindow are counted, because the && stops seen from growing for
// others; other child windows of the frame don't shift the index, and nullptr means there are
// fewer.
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
    // The frame may open child windows of its own, so every count is compared to this baseline.
    const int before = static_cast<int>(frame.Workspace()->subWindowList().size());
    std::unique_ptr<SessionView> smtp = frame.SessionViews().CreateSessionView(7);
    std::unique_ptr<SessionView> pop = frame.SessionViews().CreateSessionView(8);
    ASSERT_EQ(frame.Workspace()->subWindowList().size(), before + 2);
    QMdiSubWindow* sub = SessionSub(frame, 0);
    ASSERT_NE(sub, nullptr);

    // Each setter fills its own named label, while the session number shown comes from the number
    // given to CreateSessionView.
    smtp->SetTitle("Smtp Connection");
    smtp->SetPeerAddress("192.0.2.7");
    smtp->SetHostName("mail.example.net");
    smtp->SetSender("mary@example.net");
    smtp->SetRecipients({"ann@example.org", "bob@example.org"});
    smtp->SetBytes(1432);
    smtp->SetCountdown("Inactivity timeout in 4:50");
    smtp->AppendTranscript("[7] Accepting TCP connection from [192.0.2.7]\r\n");
    smtp->AppendTranscript("[7] TCP connect attempted\r\n**FIREWALL ALERT**\r\n");
    // Only the pop view gets a user, and its window is the second session window, checked through
    // SessionSub(frame, 1); the user label joins name and full name as "ann (Ann Example)".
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
    // Each CRLF becomes a single newline, and the final line end leaves no empty last line.
    EXPECT_EQ(transcript->toPlainText(),
              "[7] Accepting TCP connection from [192.0.2.7]\n[7] TCP connect attempted\n"
              "**FIREWALL ALERT**");

    // The operator's close goes to the session, which decides; the window stays meanwhile.
    int requests = 0;
    smtp->SetCloseRequest([&requests] { ++requests; });
    // A close event sent straight to the session widget comes back ignored, and sub->close() fails
    // the same way; each reaches the callback once, which makes two requests.
    QCloseEvent close;
    QCoreApplication::sendEvent(sub->widget(), &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_FALSE(sub->close());
    EXPECT_EQ(requests, 2);

    // Destroying a view takes its window away, one window per reset.
    smtp.reset();
    EXPECT_EQ(frame.Workspace()->subWindowList().size(), before + 1);
    pop.reset();
    EXPECT_EQ(frame.Workspace()->subWindowList().size(), before);
}

// A session behind a window in the frame, with the frame as the console that asks.
class SessionWindowCloseTest : public test::ConfiguredHome {
  protected:
    // The context is built here because it needs Server() and setup from the ConfiguredHome base;
    // the frame serves as the console and its SessionViews make the windows.
    void SetUp() override {
        ConfiguredHome::SetUp();
        context = std::make_unique<SessionContext>(
            SessionContext{Server(), *setup, frame, registry, &frame.SessionViews()});
    }
    // Sessions are destroyed first, while the frame and the context they were built with still
    // exist.
    void TearDown() override {
        registry.DestroyAll();
        ConfiguredHome::TearDown();
    }
    // Adopt takes the new session and hands back the registered one, which is cast back to the
    // test type it was made as.
    test::TestSession& Open() {
        auto made = std::make_unique<test::TestSession>(*context, registry.NextNumber());
        return static_cast<test::TestSession&>(*registry.Adopt(std::move(made)));
    }
    MainFrame frame;
    SessionRegistry registry;
    std::unique_ptr<SessionContext> context;
};

TEST_F(SessionWindowCloseTest, ClosingTheWindowAsksAndYesEndsTheSession) {
    // Held apart from the session, since the checks after the session is destroyed still read its
    // counters.
    auto record = Open().record;
    QMdiSubWindow* sub = SessionSub(frame, 0);
    ASSERT_NE(sub, nullptr);
    {
        // The close question is modal and opens inside close, so the answerer's timer replies from
        // within it; No must leave the session connected and its window in place.
        test::ModalAnswerer answerer({QMessageBox::No});
        sub->close();
        ASSERT_TRUE(test::PumpUntil([&] { return !answerer.boxes.empty(); }));
        EXPECT_EQ(answerer.boxes[0].title, "Program Question");
        EXPECT_EQ(answerer.boxes[0].text, ToDisplayText(text::kSmtpCloseQuestion));
        // Pumps a little longer so any effect of the No answer would have run before the checks.
        test::PumpFor(20);
    }
    EXPECT_EQ(record->disconnects, 0);
    EXPECT_EQ(SessionSub(frame, 0), sub);
    {
        test::ModalAnswerer answerer({QMessageBox::Yes});
        sub->close();
        // Yes ends the session only after events are processed, so the loop runs until the
        // registry holds no connection.
        ASSERT_TRUE(test::PumpUntil([&] { return registry.ConnectionCount() == 0; }));
    }
    EXPECT_EQ(record->disconnects, 1);
    EXPECT_TRUE(record->finishedAtEnd);
    EXPECT_EQ(SessionSub(frame, 0), nullptr);
}

TEST_F(SessionWindowCloseTest, ASessionThatEndsWhileTheQuestionIsOpenIsLeftAlone) {
    test::TestSession& session = Open();
    auto record = session.record;
    test::ModalAnswerer answerer({QMessageBox::Yes});
    // While the box is open the session ends and is destroyed, and its window with it.
    answerer.beforeAnswer = [&] {
        session.SetFinished(true);
        session.DisConnect();
        registry.DestroyReleased();
    };
    SessionSub(frame, 0)->close();
    ASSERT_TRUE(test::PumpUntil([&] { return !answerer.boxes.empty(); }));
    test::PumpFor(20);
    EXPECT_EQ(record->disconnects, 1);
    EXPECT_EQ(registry.ConnectionCount(), 0);
    EXPECT_EQ(SessionSub(frame, 0), nullptr);
}

// The view outlives its QMdiArea: calls on it afterwards do nothing, and the windows object makes
// no new view once its workspace is gone.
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
    // Appending 500 lines beyond kTranscriptLines must leave the editor holding exactly
    // kTranscriptLines blocks.
    for (int i = 0; i < SessionWindow::kTranscriptLines + 500; ++i)
        view->AppendTranscript("[1] NOOP\r\n");
    auto* transcript = workspace.subWindowList().front()->widget()->findChild<QPlainTextEdit*>();
    EXPECT_EQ(transcript->blockCount(), SessionWindow::kTranscriptLines);
}

}  // namespace
}  // namespace korvane::ui
