/*
 * Exercises the main frame as the operator console: its workspace holding the status window, the
 * menu and tool-bar commands that are enabled only while a router is attached, and the status
 * fields and name lists the engine fills. Information boxes are checked to stay open without
 * blocking, while questions are answered modally through a ModalAnswerer. The fixture with a
 * started Router writes a configuration on free loopback ports, so the interval control, commands
 * and live POP3 connections can be checked end to end. The last tests show that a failing network
 * start or set-up announcements never hold up the engine. Many checks pump the event loop because
 * deferred callbacks and socket traffic only run on later turns.
 */
#include "ui/MainFrame.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolBar>
#include <functional>
#include <optional>

#include "ModalAnswerer.h"
#include "TestHome.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "engine/Router.h"
#include "engine/StatusWnd.h"
#include "net/SessionManager.h"
#include "ui/SessionWindow.h"
#include "ui/StatusWindow.h"
#include "ui/TemplateEditor.h"

namespace korvane::ui {
namespace {

using test::ModalAnswerer;

// Turns engine text into what a box shows: UTF-8 decoded and each \r\n replaced by \n, so box
// texts can be compared with stored strings.
QString Display(std::string_view text) {
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

// Matches the title exactly, & mnemonic marker included; returns null when no menu-bar menu has
// it.
QMenu* FindMenu(MainFrame& frame, const QString& title) {
    for (QAction* a : frame.menuBar()->actions()) {
        if (a->menu() && a->menu()->title() == title) return a->menu();
    }
    return nullptr;
}

// Searches only the direct actions of that menu, so entries inside a sub-menu such as &Open are
// not found here.
QAction* FindAction(MainFrame& frame, const QString& menu, const QString& text) {
    QMenu* m = FindMenu(frame, menu);
    if (!m) return nullptr;
    for (QAction* a : m->actions()) {
        if (a->text() == text) return a;
    }
    return nullptr;
}

TEST(MainFrame, TitleAndStatusWindowInTheWorkspace) {
    MainFrame frame;
    EXPECT_EQ(frame.windowTitle().toStdString(), text::kMainFrameTitle);
    // At start the status window is the only sub-window; session windows are added later.
    ASSERT_EQ(frame.Workspace()->subWindowList().size(), 1);
    EXPECT_EQ(frame.Workspace()->subWindowList().front()->widget(), frame.Status());

    frame.show();
    frame.ShowStatusWindow();
    QMdiSubWindow* sub = frame.Workspace()->subWindowList().front();
    EXPECT_TRUE(sub->isVisible());
    // ShowStatusWindow leaves it maximized and makes it the active sub-window.
    EXPECT_TRUE(sub->isMaximized());
    EXPECT_EQ(frame.Workspace()->activeSubWindow(), sub);
}

// Every command of the table is on its menu with its key, on the tool bar where it has a
// button, and enabled only while a router is attached.
TEST(MainFrame, MenusKeysAndEnabledStates) {
    // One row per command: number is the value the action carries in data(), key its expected
    // shortcut, bar whether it also has a tool-bar button.
    struct Item {
        int number;
        const char* menu;  // "" for the tool bar only
        const char* text;
        QKeySequence key;
        bool bar;
    };
    const QKeySequence none;
    // Some numbers appear twice, such as 341 under both &Lists and Edi&t, so one command can have
    // several actions; the &Queues texts carry a tab and a key name inside the text while the
    // shortcut is set separately.
    const Item items[] = {
        {24331, "&File", "&New", none, false},
        {24332, "&Open", "Generic Document", none, false},
        {320, "&Open", "Domain Alias Table", none, false},
        {323, "&Open", "User Alias Table", none, false},
        {321, "&Open", "Mime Type Definition Table", none, false},
        {322, "&Open", "Firewall IP Address Table", none, false},
        {324, "&Open", "Global Kill File", none, false},
        {325, "&Open", "Non-Moderated List Warning", none, false},
        {326, "&Open", "Moderated List Warning", none, false},
        {24337, "&File", "&Print...", QKeySequence(Qt::CTRL | Qt::Key_P), false},
        {24338, "&File", "P&rint Setup...", none, false},
        {24341, "&File", "&Change Background...", none, false},
        {24342, "&File", "C&lear Background...", none, false},
        {300, "&Setup", "&Domain", QKeySequence(Qt::Key_F2), true},
        {308, "&Setup", "&Gateways", QKeySequence(Qt::Key_F3), false},
        {310, "&Setup", "S&uppression File", QKeySequence(Qt::Key_F4), false},
        {306, "&Setup", "&Auto-Responders", QKeySequence(Qt::Key_F5), true},
        {309, "&Setup", "&Scheduler", QKeySequence(Qt::Key_F6), false},
        {305, "&Setup", "&Firewall", QKeySequence(Qt::Key_F7), true},
        {301, "&Setup", "Account &Templates", QKeySequence(Qt::Key_F8), true},
        {303, "&Setup", "&Domain Aliases", QKeySequence(Qt::Key_F9), true},
        {307, "&Setup", "Account A&liases", QKeySequence(Qt::ALT | Qt::Key_F9), false},
        {330, "&Accounts", "&New", QKeySequence(Qt::ALT | Qt::Key_N), true},
        {331, "&Accounts", "&Edit", QKeySequence(Qt::ALT | Qt::Key_E), true},
        {332, "&Accounts", "&Delete", QKeySequence(Qt::ALT | Qt::Key_D), true},
        {333, "&Accounts", "&Import", QKeySequence(Qt::ALT | Qt::Key_I), false},
        {340, "&Lists", "&New", QKeySequence(Qt::CTRL | Qt::Key_N), true},
        {341, "&Lists", "&Edit", QKeySequence(Qt::CTRL | Qt::Key_E), true},
        {342, "&Lists", "&Delete", QKeySequence(Qt::CTRL | Qt::Key_D), true},
        {350, "&Catalogs", "&New", QKeySequence(Qt::ALT | Qt::Key_F2), true},
        {351, "&Catalogs", "&Edit", QKeySequence(Qt::ALT | Qt::Key_F3), true},
        {352, "&Catalogs", "&Delete", QKeySequence(Qt::ALT | Qt::Key_F4), true},
        {373, "&Queues", "&Process Now\tF9", QKeySequence(Qt::CTRL | Qt::Key_F9), true},
        {374, "&Queues", "&ReQueue Bad Messages\tF10", QKeySequence(Qt::CTRL | Qt::Key_F10), true},
        {311, "", "Look Up a Host", none, true},
        {341, "Edi&t", "Selected &List", none, false},
        {331, "Edi&t", "Selected &Account", none, false},
        {351, "Edi&t", "Selected &Catalog", none, false},
    };
    MainFrame frame;
    QStringList menus;
    for (QAction* a : frame.menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus, QStringList({"&File", "Edi&t", "&Setup", "&Accounts", "&Lists", "&Catalogs",
                                  "&Queues", "&Windows", "&Help"}));
    // The &Open sub-menu is taken as the File action that has a menu; if several had one, the last
    // would be kept.
    QMenu* open = nullptr;
    for (QAction* a : FindMenu(frame, "&File")->actions())
        if (a->menu()) open = a->menu();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->title(), "&Open");
    // Sends "&Open" rows to the sub-menu, since FindMenu only looks at the menu bar.
    auto menuNamed = [&](const QString& title) {
        return title == "&Open" ? open : FindMenu(frame, title);
    };

    auto* bar = frame.findChild<QToolBar*>("commandBar");
    ASSERT_NE(bar, nullptr);
    std::vector<QAction*> commandActions;
    int onBar = 0;
    for (const Item& item : items) {
        SCOPED_TRACE(item.text);
        QAction* a = nullptr;
        // An empty menu name marks a tool-bar-only command, which is then found by its number
        // instead of its text.
        if (*item.menu) {
            QMenu* menu = menuNamed(QString::fromLatin1(item.menu));
            ASSERT_NE(menu, nullptr);
            for (QAction* candidate : menu->actions())
                if (candidate->text() == QString::fromLatin1(item.text)) a = candidate;
        } else {
            for (QAction* candidate : bar->actions())
                if (candidate->data().toInt() == item.number) a = candidate;
        }
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->data().toInt(), item.number);
        EXPECT_EQ(a->shortcut(), item.key);
        // Checks both ways: a row marked bar must be on the tool bar and an unmarked one must be
        // absent.
        EXPECT_EQ(bar->actions().contains(a), item.bar);
        // No router is attached yet, so every command starts disabled.
        EXPECT_FALSE(a->isEnabled());
        onBar += item.bar ? 1 : 0;
        commandActions.push_back(a);
    }
    int barButtons = 0;
    // Only actions carrying data are counted, so labels on the bar are left out; matching the
    // marked rows means the bar holds no unlisted command.
    for (QAction* a : bar->actions()) barButtons += a->data().isValid() ? 1 : 0;  // not labels
    EXPECT_EQ(barButtons, onBar);
    // E&xit carries no command number, so it is only checked to exist, not for its enabled state.
    for (const char* plain : {"E&xit"}) {
        bool found = false;
        for (QAction* a : FindMenu(frame, "&File")->actions()) found = found || a->text() == plain;
        EXPECT_TRUE(found) << plain;
    }

    platform::OperatorConsole& console = frame;
    // The frame serves as the router's console and as its dialogs, and no stop callback is given.
    Router router(console, &frame, nullptr);
    frame.AttachRouter(&router);
    for (QAction* a : commandActions) EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    // Detaching disables the commands again, so enablement follows attachment in both directions.
    frame.AttachRouter(nullptr);
    for (QAction* a : commandActions) EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
}

TEST(MainFrame, StatusFieldsReachTheirWidgets) {
    MainFrame frame;
    StatusWindow* status = frame.Status();
    auto label = [&](const char* name) {
        auto* l = status->findChild<QLabel*>(QString::fromLatin1(name));
        return l ? l->text() : QStringLiteral("<missing>");
    };

    frame.SetUptime("3 Hrs, 07 Min");
    frame.SetCountdown("0 Min, 55 Sec");
    frame.SetSmtpStats("12 / 3");
    frame.SetPopStats("4");
    frame.SetRawStats("5");
    frame.SetUserStats("6");
    EXPECT_EQ(label("uptime"), "3 Hrs, 07 Min");
    EXPECT_EQ(label("countdown"), "0 Min, 55 Sec");
    EXPECT_EQ(label("smtpStats"), "12 / 3");
    EXPECT_EQ(label("popStats"), "4");
    EXPECT_EQ(label("rawStats"), "5");
    EXPECT_EQ(label("userStats"), "6");

    // Sets the spin box from the engine side; a later test shows this does not write back into the
    // setup.
    frame.SetInterval(17);
    EXPECT_EQ(status->findChild<QSpinBox*>("interval")->value(), 17);

    frame.SetStatusLine("example.org [192.0.2.1]");
    EXPECT_EQ(frame.findChild<QLabel*>("statusLine")->text(), "example.org [192.0.2.1]");
    frame.SetStatusTitle("Message Router - example.org [192.0.2.1]");
    EXPECT_EQ(frame.Workspace()->subWindowList().front()->windowTitle(),
              "Message Router - example.org [192.0.2.1]");

    // The name lists show their texts; the selection is the entry's key, and it follows its
    // key through a refill.
    using platform::NameKind;
    // Each pair is a key and a display text: the list shows the text while SelectedName returns
    // the key.
    frame.SetNames(NameKind::kAccount,
                   {{"record-ann", "Ann Carter (ann)"}, {"record-jo", "Jo Carter (jo)"}});
    frame.SetNames(NameKind::kList, {{"Everyone", "Everyone"}});
    auto* accounts = status->findChild<QListWidget*>("accountList");
    ASSERT_EQ(accounts->count(), 2);
    EXPECT_EQ(accounts->item(0)->text(), "Ann Carter (ann)");
    EXPECT_EQ(status->findChild<QListWidget*>("listList")->count(), 1);
    // Nothing is current after a fill, so the selection is empty.
    EXPECT_EQ(frame.SelectedName(NameKind::kAccount), "");
    accounts->setCurrentRow(1);
    EXPECT_EQ(frame.SelectedName(NameKind::kAccount), "record-jo");
    // The new first entry moves record-jo from row 1 to row 2; the selection follows the key, not
    // the row number.
    frame.SetNames(NameKind::kAccount, {{"record-al", "Al (al)"},
                                        {"record-ann", "Ann Carter (ann)"},
                                        {"record-jo", "Jo Carter (jo)"}});
    EXPECT_EQ(frame.SelectedName(NameKind::kAccount), "record-jo");
    // A kind never filled reports an empty selection.
    EXPECT_EQ(frame.SelectedName(NameKind::kCatalog), "");

    // Event texts carry "\r\n" line ends; the list shows lines.
    auto* events = status->findChild<QPlainTextEdit*>("events");
    frame.AppendEvents("\r\nServer Startup: today\r\n");
    frame.AppendEvents("Ready Using: example.org [192.0.2.1]\r\n");
    // Every \r\n became one \n, the leading one included, and the two appends join with no extra
    // break.
    EXPECT_EQ(events->toPlainText(),
              "\nServer Startup: today\nReady Using: example.org [192.0.2.1]\n");
    frame.ClearEvents();
    EXPECT_EQ(events->toPlainText(), "");
}

// The information boxes on screen, in the order they were opened.
std::vector<QMessageBox*> OpenBoxes(MainFrame& frame) {
    // Only visible boxes count, so closed boxes still kept as children are skipped.
    std::vector<QMessageBox*> open;
    for (QMessageBox* box : frame.findChildren<QMessageBox*>())
        if (box->isVisible()) open.push_back(box);
    return open;
}

void Pump() {
    // Five passes so work posted from a handler, and work that work posts in turn, has run before
    // the checks.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// An information box leaves the caller going: it stays open beside the frame, a repeat of the
// same box only raises it, and what follows a box runs after its close, on a later turn.
TEST(MainFrame, InformationBoxesDoNotWait) {
    MainFrame frame;
    frame.show();
    frame.ShowMessage(platform::kTitleInformation, text::LoadString(text::kNeedGateway));
    std::vector<QMessageBox*> open = OpenBoxes(frame);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]->windowTitle(), "Program Information");
    EXPECT_EQ(open[0]->text(), Display(text::LoadString(text::kNeedGateway)));
    EXPECT_EQ(open[0]->icon(), QMessageBox::Information);
    // Non-modal and no active modal widget, so the test carries on while the box stays open.
    EXPECT_FALSE(open[0]->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    std::vector<std::string> ran;
    frame.ShowMessageThen(platform::kTitleError, "Listener failed",
                          [&] { ran.push_back("first"); });
    // Same title and text as the open box: the box is only raised, and this callback is queued
    // behind the first.
    frame.ShowMessageThen(platform::kTitleError, "Listener failed",
                          [&] { ran.push_back("repeat"); });
    // Repeats the first information box, so the count stays at two: the information box and the
    // error box.
    frame.ShowMessage(platform::kTitleInformation, text::LoadString(text::kNeedGateway));
    open = OpenBoxes(frame);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(frame.OpenBoxes(), 2);
    // The order of the two boxes is not relied on; the error box is picked by its title.
    QMessageBox* error = open[0]->windowTitle() == "Error" ? open[0] : open[1];
    EXPECT_EQ(error->icon(), QMessageBox::Warning);

    error->button(QMessageBox::Ok)->click();
    // Callbacks are posted rather than run inside the click handler, so none has run yet.
    EXPECT_TRUE(ran.empty());  // not inside the box's own signal
    Pump();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "repeat"}));
    // Only the information box is left open after both callbacks ran.
    EXPECT_EQ(frame.OpenBoxes(), 1);
    // Closed, the same text opens a box again.
    frame.ShowMessage(platform::kTitleError, "Listener failed");
    EXPECT_EQ(frame.OpenBoxes(), 2);

    // A box still open when the frame goes runs nothing afterwards.
    {
        MainFrame gone;
        // The frame is destroyed at the end of this block while its box is still open.
        gone.ShowMessageThen(platform::kTitleInformation, "bye", [&] { ran.push_back("gone"); });
    }
    Pump();
    // Still the two earlier entries: the destroyed frame's callback never ran.
    EXPECT_EQ(ran.size(), 2u);
}

TEST(MainFrame, QuestionsWaitForTheirAnswer) {
    MainFrame frame;
    // Once with Yes and once with No, each button mapped to the bool AskYesNo should return.
    for (auto [button, expected] : {std::pair{QMessageBox::Yes, true}, {QMessageBox::No, false}}) {
        // Set up to answer with the given button; its boxes list records what was asked.
        ModalAnswerer answerer({button});
        EXPECT_EQ(frame.AskYesNo(platform::kTitleQuestion, "Go on?"), expected);
        ASSERT_EQ(answerer.boxes.size(), 1u);
        EXPECT_EQ(answerer.boxes[0].title, "Program Question");
    }
}

// Closing the frame, closing the status window and File Exit all ask 8516 through the router;
// only yes stops the server, and the status window never closes itself.
TEST(MainFrame, StopIsAskedAndOnlyYesStops) {
    enum Trigger { kCloseFrame, kCloseStatusWindow, kFileExit };
    for (Trigger trigger : {kCloseFrame, kCloseStatusWindow, kFileExit}) {
        for (bool yes : {false, true}) {
            // Six runs, three triggers times two answers, each with a fresh frame and router.
            SCOPED_TRACE(::testing::Message() << "trigger " << trigger << (yes ? " yes" : " no"));
            MainFrame frame;
            std::optional<int> stopped;
            // The stop callback records the exit code; stopped stays empty unless the server is
            // stopped.
            Router router(frame, &frame, [&](int code) { stopped = code; });
            frame.AttachRouter(&router);
            frame.show();
            frame.ShowStatusWindow();
            QMdiSubWindow* sub = frame.Workspace()->subWindowList().front();

            ModalAnswerer answerer({yes ? QMessageBox::Yes : QMessageBox::No});
            switch (trigger) {
                case kCloseFrame:
                    frame.close();
                    break;
                case kCloseStatusWindow:
                    sub->close();
                    break;
                case kFileExit:
                    FindAction(frame, "&File", "E&xit")->trigger();
                    break;
            }

            ASSERT_EQ(answerer.boxes.size(), 1u);
            EXPECT_EQ(answerer.boxes[0].title, "Program Question");
            EXPECT_EQ(answerer.boxes[0].text, Display(text::LoadString(text::kStopServer)));
            // Yes stops with code 0; No leaves stopped empty.
            EXPECT_EQ(stopped, yes ? std::optional<int>(0) : std::nullopt);
            EXPECT_EQ(frame.isVisible(), !yes);
            // The status sub-window is never removed: it is hidden along with the frame on Yes and
            // stays shown on No.
            EXPECT_EQ(frame.Workspace()->subWindowList().size(), 1);
            EXPECT_EQ(frame.Status()->isVisible(), !yes);
        }
    }
}

// A started router behind the frame: the interval control and the commands reach it. The
// configuration is complete and fixed (no set-up dialogs, no domain detection, listeners on
// free loopback ports), and the events start-up posts have run before each test begins.
class MainFrameWithRouter : public ::testing::Test {
  protected:
    void SetUp() override {
        // Fixed domain name and IP with both auto-detections off so no detection runs, and both
        // listeners on loopback ports found free just before.
        home_.Write("korvane.ini",
                    "[Domain]\r\nDomainName=example.org\r\nDomainIp=127.0.0.1\r\n"
                    "GatewayName=gateway.example.org\r\nAutoDetectName=No\r\n"
                    "AutoDetectIp=No\r\n[Network]\r\nListenAddress=127.0.0.1\r\n"
                    "SmtpPort=" +
                        std::to_string(FreePort()) + "\r\nPopPort=" + std::to_string(FreePort()) +
                        "\r\n");
        frame_.AttachRouter(&router_);
        int exitCode = 0;
        // A false return means start-up failed; exitCode itself is not checked.
        ASSERT_TRUE(router_.SetupWindow(&exitCode));
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    void TearDown() override { frame_.AttachRouter(nullptr); }

    static int FreePort() {
        // Port 0 lets the system pick a free port; the probe closes when it leaves scope, so the
        // port is free again for the configuration.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    test::TestHome home_;
    MainFrame frame_;
    // Declared after frame_, so it is built after and destroyed before the frame it refers to; its
    // stop callback ignores the code.
    Router router_{frame_, &frame_, [](int) {}};
};

TEST_F(MainFrameWithRouter, IntervalControlStoresTimerInterval) {
    auto* interval = frame_.Status()->findChild<QSpinBox*>("interval");
    // Starts at the configured interval, so setup and control agree after start-up.
    EXPECT_EQ(interval->value(), router_.GetSetup()->GetTimerInterval());

    interval->setValue(7);
    EXPECT_EQ(router_.GetSetup()->GetTimerInterval(), 7);
    // With interval 7 the router's countdown is reset to 7 * 12 = 84.
    EXPECT_EQ(router_.Countdown(), 7 * 12);

    // The engine setting the control does not write it back.
    frame_.SetInterval(30);
    EXPECT_EQ(interval->value(), 30);
    // The setup keeps 7: only the operator's edit of the control is stored.
    EXPECT_EQ(router_.GetSetup()->GetTimerInterval(), 7);
}

// While an editor is open the server goes on serving: a POP3 client is greeted.
TEST_F(MainFrameWithRouter, TemplatesCommandOpensTheEditorAndSessionsGoOn) {
    ModalAnswerer answerer;
    bool opened = false;
    QByteArray greeting;
    // Runs while the editor is open modally, so a greeting received here shows the server keeps
    // serving under the modal dialog.
    answerer.onDialog = [&](QWidget* dialog) {
        opened = qobject_cast<TemplateEditor*>(dialog) != nullptr;
        QTcpSocket client;
        client.connectToHost(
            QHostAddress::LocalHost,
            static_cast<quint16>(router_.Network()->GetListeningPort(SessionService::Pop)));
        QElapsedTimer clock;
        clock.start();
        // Waits up to 5 s for the greeting line.
        while (!client.canReadLine() && clock.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        greeting = client.readLine();
        // Closes the editor so the triggered command can return.
        static_cast<QDialog*>(dialog)->reject();
    };
    FindAction(frame_, "&Setup", "Account &Templates")->trigger();
    EXPECT_TRUE(opened);
    // A POP3 greeting begins with +OK.
    EXPECT_TRUE(greeting.startsWith("+OK")) << greeting.toStdString();
}

TEST_F(MainFrameWithRouter, EachConnectionHasAWindowWhileItLasts) {
    ASSERT_NE(router_.Network(), nullptr);
    int port = router_.Network()->GetListeningPort(SessionService::Pop);
    ASSERT_NE(port, 0);
    auto sessionWindows = [this] {
        QList<QMdiSubWindow*> found;
        for (QMdiSubWindow* sub : frame_.Workspace()->subWindowList()) {
            if (qobject_cast<SessionWindow*>(sub->widget())) found.push_back(sub);
        }
        return found;
    };
    // Pumps for up to 5 s and returns the final state, so a timeout fails the ASSERT instead of
    // hanging.
    auto pumpUntil = [](const std::function<bool()>& done) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    };
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    // The greeting means the server has accepted the connection, and by then its session window
    // exists.
    ASSERT_TRUE(pumpUntil([&] { return client.canReadLine(); }));
    ASSERT_EQ(sessionWindows().size(), 1);
    QMdiSubWindow* sub = sessionWindows().front();
    EXPECT_EQ(sub->windowTitle(), "Pop Connection");
    EXPECT_EQ(sub->widget()->findChild<QLabel*>("peer")->text(), "127.0.0.1");
    // The session's transcript must then show the reply containing Recipient ok.
    client.write("USER ann\r\n");
    auto* transcript = sub->widget()->findChild<QPlainTextEdit*>("transcript");
    ASSERT_TRUE(pumpUntil([&] { return transcript->toPlainText().contains("Recipient ok"); }));

    client.write("QUIT\r\n");
    // After QUIT the session ends and its window leaves the workspace.
    ASSERT_TRUE(pumpUntil([&] { return sessionWindows().isEmpty(); }));
}

// Counts each set-up and template dialog run and accepts it at once without showing any window.
class CountingDialogs : public ConsoleDialogs {
  public:
    int setupRuns = 0;
    int templateRuns = 0;
    DialogResult RunSetupDialog(SetupPacket&) override {
        ++setupRuns;
        return DialogResult::Accepted;
    }
    DialogResult RunTemplateEditor(Setup&) override {
        ++templateRuns;
        return DialogResult::Accepted;
    }
};

// With windows, a queue run whose network start fails shows its boxes and goes on: the mail
// is routed while they are open, and the retries at later runs do not stack more of them.
TEST(MainFrameEngine, QueueRunWithAFailingNetworkStartDoesNotWait) {
    test::TestHome home;
    home.Write("korvane.ini",
               "[Domain]\r\nDomainName=example.org\r\nDomainIp=192.0.2.10\r\n"
               "GatewayName=gw.example.org\r\nAutoDetectName=No\r\nAutoDetectIp=No\r\n"
               "[Network]\r\nListenAddress=192.0.2.1\r\n");
    // One account record of space-padded fixed-width fields, 30, 30, 90, 90, 20 and 20 characters,
    // then four flag letters and 16 spaces, ending in \r\n.
    std::string record = std::string("ann").append(27, ' ') + std::string("Ann").append(27, ' ') +
                         std::string("users/ann/").append(80, ' ') +
                         std::string("users/ann/files/").append(74, ' ') +
                         std::string("ann").append(17, ' ') + std::string("pw").append(18, ' ') +
                         "NNYN" + std::string(16, ' ') + "\r\n";
    home.Write("userlist.dat", record);
    MainFrame frame;
    frame.show();
    Router router(frame, &frame, [](int) {});
    frame.AttachRouter(&router);
    int exitCode = 0;
    ASSERT_TRUE(router.SetupWindow(&exitCode));
    Pump();  // the network start fails: its boxes are open, nothing waits for them
    const int shown = frame.OpenBoxes();
    EXPECT_GE(shown, 1);
    EXPECT_FALSE(router.NetworkReady());

    // A spooled message addressed to the local account ann.
    home.Write("mlspool/KV0000.MSG", "From: mary@example.net\r\nTo: ann@example.org\r\n\r\nhi\r\n");
    bool idle = false;
    router.ProcessNow();  // retries the network start, shows the same boxes
    // No modal box blocks after the retry.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The callback marks the end of the queue run ProcessNow started.
    router.WhenIdle([&] { idle = true; });
    QElapsedTimer clock;
    clock.start();
    while (!idle && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(idle);
    // The spool is empty and the message is now one file under ann's directory.
    EXPECT_TRUE(home.Files("mlspool").empty());
    EXPECT_EQ(home.Files("users/ann").size(), 1u);
    // The retry raised the boxes already open instead of adding new ones.
    EXPECT_EQ(frame.OpenBoxes(), shown);
    // Detached before the router, declared after the frame, is destroyed.
    frame.AttachRouter(nullptr);
}

// The set-up dialogs follow the boxes that announce them once the operator closes those; a
// router gone while such a box is open opens nothing.
TEST(MainFrameEngine, SetupDialogsFollowTheirBoxes) {
    for (bool routerGoes : {false, true}) {
        SCOPED_TRACE(routerGoes ? "router gone" : "router running");
        test::TestHome home;
        // Only a listen address and no domain section, so the set-up is incomplete and its
        // announcement boxes appear.
        home.Write("korvane.ini", "[Network]\r\nListenAddress=192.0.2.1\r\n");
        MainFrame frame;
        frame.show();
        CountingDialogs dialogs;
        // Counting dialogs take the dialog role so no real dialog opens; the unique_ptr lets the
        // router be destroyed mid-test.
        auto router = std::make_unique<Router>(frame, &dialogs, [](int) {});
        int exitCode = 0;
        ASSERT_TRUE(router->SetupWindow(&exitCode));
        Pump();
        QMessageBox* intro = nullptr;
        // The intro box shows the two stored strings joined, in display form.
        for (QMessageBox* box : OpenBoxes(frame))
            if (box->text() == Display(std::string(text::LoadString(text::kSetupMissing1)) +
                                       std::string(text::LoadString(text::kSetupMissing2))))
                intro = box;
        ASSERT_NE(intro, nullptr);
        EXPECT_EQ(dialogs.setupRuns, 0);  // the network start went on meanwhile
        // The event list already shows the network start, which ran without waiting for the box.
        EXPECT_NE(router->Status().EventList().find("Initializing Network Subsystem"),
                  std::string::npos);
        // Destroying the router while the box is open checks that nothing follows its close.
        if (routerGoes) router.reset();
        intro->button(QMessageBox::Ok)->click();
        Pump();
        // The set-up dialog runs only after the intro box closes, and not at all once the router
        // is gone.
        EXPECT_EQ(dialogs.setupRuns, routerGoes ? 0 : 1);
        if (routerGoes) continue;
        QMessageBox* templates = nullptr;
        for (QMessageBox* box : OpenBoxes(frame))
            if (box->text().startsWith("Since your domain setup was incomplete")) templates = box;
        ASSERT_NE(templates, nullptr);
        EXPECT_EQ(dialogs.templateRuns, 0);
        templates->button(QMessageBox::Ok)->click();
        Pump();
        // Closing that box runs the template editor once.
        EXPECT_EQ(dialogs.templateRuns, 1);
    }
}

}  // namespace
}  // namespace korvane::ui
