/*
 * Builds the console's main window: an MDI workspace holding the status window and the session,
 * raw and text windows; a menu bar and tool bar built from one command table; and the message
 * boxes and editors the server asks for. Every router command goes through RunCommand to the
 * attached Router, and until AttachRouter supplies one the command actions stay disabled. Closing
 * asks the text windows first and then the router, which is stopped only when it agrees. Message
 * boxes are non-modal; an identical box still open is reused, and follow-up callbacks run on a
 * later event-loop turn.
 */
#include "ui/MainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <map>

#include "base/Strings.h"
#include "config/Setup.h"
#include "engine/OperatorCommands.h"
#include "engine/Router.h"
#include "engine/StatusWnd.h"
#include "ui/Editors.h"
#include "ui/QtText.h"
#include "ui/RawWindow.h"
#include "ui/SessionWindow.h"
#include "ui/SetupDialog.h"
#include "ui/StatusWindow.h"
#include "ui/TemplateEditor.h"
#include "ui/TextWindow.h"

namespace korvane::ui {

namespace {

// The router's commands on the menus, keys and tool bar, in menu order. The two Queues items
// show "F9" and "F10" beside their text while Ctrl+F9 and Ctrl+F10 run them (F9 alone is
// another command's). A command without a menu is on the tool bar only.
struct RouterCommand {
    int number;
    const char* menu;  // "File/Open" for a submenu; null for the tool bar only
    const char* text;
    const char* keyText;  // shown in the menu instead of the key, when set
    QKeyCombination key;
    // Puts the command on the tool bar as well as its menu.
    bool bar;
    QStyle::StandardPixmap icon;
    // Asks for a separator before the item in its menu, and on the tool bar when the item
    // continues a group of buttons.
    bool separatorBefore = false;
};

// The empty combination marks a command without a shortcut; it is only compared against, never
// set.
constexpr QKeyCombination kNoKey{};

// Order decides menu order and tool bar grouping; a menu path other than the seven top-level
// titles is placed in an Open submenu under File.
const RouterCommand kRouterCommands[] = {
    {command::kNewTextFile, "&File", "&New", nullptr, kNoKey, false, QStyle::SP_FileIcon},
    {command::kOpenTextFile, "&File/&Open", "Generic Document", nullptr, kNoKey, false,
     QStyle::SP_DialogOpenButton},
    {command::kEditMapsAsText, "&File/&Open", "Domain Alias Table", nullptr, kNoKey, false,
     QStyle::SP_FileIcon, true},
    {command::kEditAliasTableAsText, "&File/&Open", "User Alias Table", nullptr, kNoKey, false,
     QStyle::SP_FileIcon},
    {command::kEditMimeAsText, "&File/&Open", "Mime Type Definition Table", nullptr, kNoKey, false,
     QStyle::SP_FileIcon},
    {command::kEditFirewallAsText, "&File/&Open", "Firewall IP Address Table", nullptr, kNoKey,
     false, QStyle::SP_FileIcon},
    {command::kEditKillFileAsText, "&File/&Open", "Global Kill File", nullptr, kNoKey, false,
     QStyle::SP_FileIcon},
    {command::kEditListWarningAsText, "&File/&Open", "Non-Moderated List Warning", nullptr, kNoKey,
     false, QStyle::SP_FileIcon, true},
    {command::kEditModListWarningAsText, "&File/&Open", "Moderated List Warning", nullptr, kNoKey,
     false, QStyle::SP_FileIcon},
    {command::kPrintFile, "&File", "&Print...", nullptr, QKeyCombination(Qt::CTRL, Qt::Key_P),
     false, QStyle::SP_FileIcon, true},
    {command::kSetupPrinter, "&File", "P&rint Setup...", nullptr, kNoKey, false,
     QStyle::SP_FileIcon},
    {command::kChangeBackground, "&File", "&Change Background...", nullptr, kNoKey, false,
     QStyle::SP_DesktopIcon, true},
    {command::kClearBackground, "&File", "C&lear Background...", nullptr, kNoKey, false,
     QStyle::SP_DesktopIcon},
    {command::kEditSetup, "&Setup", "&Domain", nullptr, QKeyCombination(Qt::Key_F2), true,
     QStyle::SP_DriveNetIcon},
    {command::kEditGateways, "&Setup", "&Gateways", nullptr, QKeyCombination(Qt::Key_F3), false,
     QStyle::SP_DirLinkIcon},
    {command::kEditKillFile, "&Setup", "S&uppression File", nullptr, QKeyCombination(Qt::Key_F4),
     false, QStyle::SP_DialogDiscardButton},
    {command::kEditAutoResponders, "&Setup", "&Auto-Responders", nullptr,
     QKeyCombination(Qt::Key_F5), true, QStyle::SP_MessageBoxInformation},
    {command::kEditScheduler, "&Setup", "&Scheduler", nullptr, QKeyCombination(Qt::Key_F6), false,
     QStyle::SP_BrowserReload},
    {command::kEditFirewall, "&Setup", "&Firewall", nullptr, QKeyCombination(Qt::Key_F7), true,
     QStyle::SP_MessageBoxWarning},
    {command::kEditAcctTemplates, "&Setup", "Account &Templates", nullptr,
     QKeyCombination(Qt::Key_F8), true, QStyle::SP_FileDialogDetailedView},
    {command::kEditDomainMaps, "&Setup", "&Domain Aliases", nullptr, QKeyCombination(Qt::Key_F9),
     true, QStyle::SP_FileDialogListView},
    {command::kEditAliases, "&Setup", "Account A&liases", nullptr,
     QKeyCombination(Qt::ALT, Qt::Key_F9), false, QStyle::SP_FileDialogInfoView},
    {command::kNewUser, "&Accounts", "&New", nullptr, QKeyCombination(Qt::ALT, Qt::Key_N), true,
     QStyle::SP_FileDialogNewFolder, true},
    {command::kEditUser, "&Accounts", "&Edit", nullptr, QKeyCombination(Qt::ALT, Qt::Key_E), true,
     QStyle::SP_FileDialogContentsView},
    {command::kDeleteUser, "&Accounts", "&Delete", nullptr, QKeyCombination(Qt::ALT, Qt::Key_D),
     true, QStyle::SP_TrashIcon},
    {command::kImportUsers, "&Accounts", "&Import", nullptr, QKeyCombination(Qt::ALT, Qt::Key_I),
     false, QStyle::SP_ArrowDown},
    {command::kNewGroup, "&Lists", "&New", nullptr, QKeyCombination(Qt::CTRL, Qt::Key_N), true,
     QStyle::SP_FileDialogNewFolder, true},
    {command::kEditGroup, "&Lists", "&Edit", nullptr, QKeyCombination(Qt::CTRL, Qt::Key_E), true,
     QStyle::SP_FileDialogContentsView},
    {command::kDeleteGroup, "&Lists", "&Delete", nullptr, QKeyCombination(Qt::CTRL, Qt::Key_D),
     true, QStyle::SP_TrashIcon},
    {command::kNewCatalog, "&Catalogs", "&New", nullptr, QKeyCombination(Qt::ALT, Qt::Key_F2), true,
     QStyle::SP_FileDialogNewFolder, true},
    {command::kEditCatalog, "&Catalogs", "&Edit", nullptr, QKeyCombination(Qt::ALT, Qt::Key_F3),
     true, QStyle::SP_FileDialogContentsView},
    {command::kDeleteCatalog, "&Catalogs", "&Delete", nullptr, QKeyCombination(Qt::ALT, Qt::Key_F4),
     true, QStyle::SP_TrashIcon},
    {command::kProcessNow, "&Queues", "&Process Now", "F9", QKeyCombination(Qt::CTRL, Qt::Key_F9),
     true, QStyle::SP_MediaPlay, true},
    {command::kProcessBad, "&Queues", "&ReQueue Bad Messages", "F10",
     QKeyCombination(Qt::CTRL, Qt::Key_F10), true, QStyle::SP_BrowserReload},
    {command::kShowQueue, "&Queues", "&Show Queue", nullptr, kNoKey, false,
     QStyle::SP_FileDialogDetailedView},
    {command::kLookupHost, nullptr, "Look Up a Host", nullptr, kNoKey, true,
     QStyle::SP_ComputerIcon, true},
};

// The Edit menu's items that run the Edit commands of the Accounts, Lists and Catalogs menus.
struct SelectedCommand {
    int number;
    const char* text;
};
// Added to the Edit menu below the text commands, in this order.
const SelectedCommand kSelectedCommands[] = {
    {command::kEditGroup, "Selected &List"},
    {command::kEditUser, "Selected &Account"},
    {command::kEditCatalog, "Selected &Catalog"},
};

// Any title other than the information and question titles gets the warning icon.
QMessageBox::Icon IconFor(std::string_view title) {
    if (title == platform::kTitleInformation) return QMessageBox::Information;
    if (title == platform::kTitleQuestion) return QMessageBox::Question;
    return QMessageBox::Warning;
}

}  // namespace

// One open message box with the title and text it was opened with, so a repeat can be recognised;
// box turns null once the box has deleted itself.
struct MainFrame::OpenBox {
    QPointer<QMessageBox> box;
    std::string title;
    std::string text;
    std::vector<std::function<void()>> then;  // run once the box is closed
};

MainFrame::MainFrame(platform::LoopTurn* turns, QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(ToQString(text::kMainFrameTitle));

    mdi_ = new QMdiArea;
    mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(mdi_);

    status_ = new StatusWindow;
    statusSub_ = mdi_->addSubWindow(status_);
    statusSub_->setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    statusSub_->resize(880, 540);  // its size when the operator restores it from maximised
    statusSub_->hide();            // shown once start-up has filled it
    connect(status_, &StatusWindow::intervalChanged, this, &MainFrame::OnIntervalChanged);
    // A close request from the status window closes the whole frame, which still goes through
    // closeEvent and its checks.
    connect(status_, &StatusWindow::closeRequested, this, &QWidget::close);
    sessionWindows_ = std::make_unique<SessionWindows>(mdi_);
    rawWindows_ = std::make_unique<RawWindows>(mdi_);
    textWindows_ = std::make_unique<TextWindows>(mdi_, *this, turns);
    connect(status_, &StatusWindow::nameActivated, this, [this](platform::NameKind kind) {
        // The kind's value picks the command: 0 edits an account, 1 a list, 2 a catalog.
        static const int kEdit[] = {command::kEditUser, command::kEditGroup, command::kEditCatalog};
        RunCommand(kEdit[static_cast<int>(kind)]);
    });

    statusLine_ = new QLabel;
    statusLine_->setObjectName(QStringLiteral("statusLine"));
    statusBar()->addWidget(statusLine_, 1);

    CreateCommands();

    const QSize preferred(1100, 720);
    if (const QScreen* screen = QApplication::primaryScreen()) {
        // At most nine tenths of the screen, e.g. an available 1366x728 bounds the frame to
        // 1229x655, so it opens at 1100x655.
        resize(preferred.boundedTo(screen->availableSize() * 9 / 10));
    } else {
        resize(preferred);
    }
}

MainFrame::~MainFrame() = default;

QAction* MainFrame::CommandAction(int number, const QString& text, const QIcon& icon) {
    auto* action = new QAction(icon, text, this);
    action->setData(number);
    // Disabled while no router is attached; AttachRouter enables or disables all these actions
    // together.
    action->setEnabled(router_ != nullptr);
    // Menu item, key and tool bar button all deliver the command's number to the router.
    connect(action, &QAction::triggered, this, [this, number] { RunCommand(number); });
    routerCommands_.push_back(action);
    return action;
}

void MainFrame::RunCommand(int number) {
    // Without a router the command is dropped.
    if (router_) router_->RunCommand(number, nullptr);
}

void MainFrame::CreateCommands() {
    QToolBar* bar = addToolBar(tr("Commands"));
    bar->setObjectName(QStringLiteral("commandBar"));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    bar->setMovable(false);

    // The menus in their order; the Open submenu follows File's New.
    std::map<QString, QMenu*> menus;
    // The menu bar follows this list's order; the map only finds menus by title.
    for (const char* title :
         {"&File", "Edi&t", "&Setup", "&Accounts", "&Lists", "&Catalogs", "&Queues"}) {
        menus[QLatin1String(title)] = menuBar()->addMenu(tr(title));
    }
    QMenu* file = menus.at(QStringLiteral("&File"));
    bool barSeparator = false;
    // The menu whose buttons were last labelled on the bar; a change of menu starts a new labelled
    // group.
    const char* barGroup = nullptr;
    for (const RouterCommand& c : kRouterCommands) {
        const QString text = tr(c.text);
        // The text without mnemonics, e.g. "&New" becomes "New", for icon text and hints.
        const QString plain = QString(text).remove(QLatin1Char('&'));
        QAction* action = CommandAction(c.number, text, style()->standardIcon(c.icon));
        if (c.key != kNoKey) action->setShortcut(QKeySequence(c.key));
        // A tab in the text makes the menu show what follows it instead of the key.
        if (c.keyText) action->setText(text + QLatin1Char('\t') + QLatin1String(c.keyText));
        action->setIconText(plain);
        // The button's hint names what the command acts on ("New" alone says too little on
        // the bar) and its key.
        QString hint = plain;
        // Numbers from 330 to 359 add what they act on, e.g. a command numbered 342 with text
        // "&Delete" and key Ctrl+D gets the hint "Delete List (Ctrl+D)".
        if (c.menu && (c.number / 10 == 33 || c.number / 10 == 34 || c.number / 10 == 35)) {
            static const char* const kWhat[] = {"Account", "List", "Catalog"};
            hint += QLatin1Char(' ') + tr(kWhat[c.number / 10 - 33]);
        }
        if (c.key != kNoKey) {
            hint +=
                QStringLiteral(" (%1)").arg(QKeySequence(c.key).toString(QKeySequence::NativeText));
        }
        action->setToolTip(hint);
        if (c.menu) {
            const QString path = QLatin1String(c.menu);
            // The first "&File/&Open" command creates the Open submenu under File; later ones find
            // it in the map.
            if (!menus.count(path)) menus[path] = file->addMenu(tr("&Open"));
            QMenu* menu = menus.at(path);
            // A separator never starts a menu: Accounts' New asks for one yet opens its empty menu
            // without it, while Domain Alias Table gets one inside Open.
            if (c.separatorBefore && !menu->isEmpty()) menu->addSeparator();
            menu->addAction(action);
        }
        if (c.bar) {
            // A label before each menu's group of buttons says what they act on (the
            // new/edit/delete buttons look alike for accounts, lists and catalogs).
            if (c.menu && barGroup != c.menu) {
                // No separator before the first group, e.g. Domain starts the bar with the label
                // "Setup:", and Accounts' New then gets a separator and "Accounts:".
                if (barSeparator) bar->addSeparator();
                auto* label =
                    new QLabel(QString(tr(c.menu)).remove(QLatin1Char('&')) + QLatin1Char(':'));
                label->setContentsMargins(6, 0, 2, 0);
                bar->addWidget(label);
                barGroup = c.menu;
            } else if (c.separatorBefore && barSeparator) {
                bar->addSeparator();
            }
            bar->addAction(action);
            barSeparator = true;
        }
    }
    // Exit ends File, after the table's items and the Open submenu.
    file->addSeparator();
    connect(file->addAction(tr("E&xit")), &QAction::triggered, this, &QWidget::close);
    FillEditMenu(menus.at(QStringLiteral("Edi&t")));

    QMenu* windows = menuBar()->addMenu(tr("&Windows"));
    connect(windows->addAction(tr("&Cascade")), &QAction::triggered, mdi_,
            &QMdiArea::cascadeSubWindows);
    connect(windows->addAction(tr("&Tile")), &QAction::triggered, mdi_, &QMdiArea::tileSubWindows);
    connect(windows->addAction(tr("&Arrange Icons")), &QAction::triggered, this, [this] {
        // Minimised windows line up along the bottom of the workspace again.
        for (QMdiSubWindow* sub : mdi_->subWindowList()) {
            if (sub->isMinimized()) sub->showMinimized();
        }
    });
    connect(windows->addAction(tr("Close &All")), &QAction::triggered, this, [this] {
        // Every window but the status window, which stays while the server runs.
        for (QMdiSubWindow* sub : mdi_->subWindowList()) {
            if (sub != statusSub_) sub->close();
        }
    });

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    // Contents and Using Help both show the same key list.
    connect(help->addAction(tr("&Contents")), &QAction::triggered, this, &MainFrame::ShowHelp);
    connect(help->addAction(tr("&Using Help")), &QAction::triggered, this, &MainFrame::ShowHelp);
    help->addSeparator();
    connect(help->addAction(tr("&About")), &QAction::triggered, this, &MainFrame::ShowAbout);
}

// "Edi&t", not "&Edit": Alt+E, Alt+D and Alt+I belong to the account commands.
void MainFrame::FillEditMenu(QMenu* edit) {
    struct TextCommand {
        const char* text;
        QKeySequence::StandardKey key;
        const char* slot;
    };
    // C&lear has no standard key, so its menu text shows none.
    const TextCommand kText[] = {
        {"&Undo", QKeySequence::Undo, "undo"},         {"Cu&t", QKeySequence::Cut, "cut"},
        {"&Copy", QKeySequence::Copy, "copy"},         {"&Paste", QKeySequence::Paste, "paste"},
        {"C&lear", QKeySequence::UnknownKey, "clear"}, {"&Delete", QKeySequence::Delete, "del"},
    };
    for (const TextCommand& t : kText) {
        // The keys are the text fields' own; the menu only shows them (a shortcut here
        // would compete with theirs).
        QString text = tr(t.text);
        if (t.key != QKeySequence::UnknownKey) {
            text += QLatin1Char('\t') + QKeySequence(t.key).toString(QKeySequence::NativeText);
        }
        QAction* action = edit->addAction(text);
        // Copied into the lambda, which outlives this loop.
        const QByteArray slot(t.slot);
        // The text commands act on the focused text field or editor window only.
        connect(action, &QAction::triggered, this, [slot] {
            QWidget* focus = QApplication::focusWidget();
            if (!focus) return;
            // There is no slot to call for deleting; a Delete key press sent to the focused widget
            // does it instead.
            if (slot == "del") {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
                QApplication::sendEvent(focus, &press);
                return;
            }
            // Called by name on whatever has focus; a widget without such a slot is left
            // unchanged.
            QMetaObject::invokeMethod(focus, slot.constData());
        });
    }
    edit->addSeparator();
    for (const SelectedCommand& c : kSelectedCommands) {
        const QString text = tr(c.text);
        // Built through CommandAction, so they are disabled without a router like the other router
        // commands.
        edit->addAction(CommandAction(c.number, text, QIcon()));
    }
}

SessionViewFactory& MainFrame::SessionViews() const {
    return *sessionWindows_;
}

RawViewFactory& MainFrame::RawViews() const {
    return *rawWindows_;
}

void MainFrame::AttachRouter(Router* router) {
    // The old router stops using this frame's view factories before the new one is attached.
    if (router_) {
        router_->SetSessionViews(nullptr);
        router_->SetRawViews(nullptr);
    }
    router_ = router;
    if (router_) {
        router_->SetSessionViews(sessionWindows_.get());
        router_->SetRawViews(rawWindows_.get());
    }
    for (QAction* action : routerCommands_) action->setEnabled(router_ != nullptr);
}

void MainFrame::ShowHelp() {
    // The keys of the commands, the quickest reference at the console.
    QString text = tr("Commands and their keys:\n\n");
    for (const RouterCommand& c : kRouterCommands) {
        // Commands without a key are left out, so the text lists only shortcuts, e.g. "F2\tSetup:
        // Domain".
        if (c.key == kNoKey) continue;
        const QString name = QString(tr(c.text)).remove(QLatin1Char('&'));
        const QString menu = QString(QLatin1String(c.menu)).remove(QLatin1Char('&'));
        text += QStringLiteral("%1\t%2: %3\n")
                    .arg(QKeySequence(c.key).toString(QKeySequence::NativeText), menu, name);
    }
    // Shown as a non-modal box, so the list can stay open while the operator works.
    ShowMessage(platform::kTitleInformation, text.toStdString());
}

void MainFrame::ShowAbout() {
    QMessageBox::about(this, tr("About %1").arg(ToQString(text::kProductName)),
                       tr("%1\nVersion %2, release %3")
                           .arg(ToQString(text::kProductId), ToQString(text::kProductVersion),
                                ToQString(text::kProductRelease)));
}

void MainFrame::OnIntervalChanged(int minutes) {
    if (!router_ || !router_->GetSetup()) return;
    // The interval is stored in the setup before the router recomputes its timer from it.
    router_->GetSetup()->SetTimerInterval(minutes);
    router_->RecomputeInterval(minutes);
}

bool MainFrame::ConfirmStop() {
    if (!router_) return true;  // nothing runs yet
    // A second close request while the router is still asking is refused instead of asking twice.
    if (askingStop_) return false;
    askingStop_ = true;
    const bool stop = router_->CanClose();
    askingStop_ = false;
    // The server is stopped only when the router agreed to close.
    if (stop) router_->Stop();
    return stop;
}

void MainFrame::closeEvent(QCloseEvent* event) {
    // A changed text the operator keeps holds the frame open.
    if (textWindows_->MayClose() && ConfirmStop()) {
        event->accept();
    } else {
        event->ignore();
    }
}

// ---- OperatorConsole ----------------------------------------------------------------------

void MainFrame::ShowMessage(std::string_view title, std::string_view text) {
    // A box with no follow-up.
    ShowMessageThen(title, text, {});
}

void MainFrame::ShowMessageThen(std::string_view title, std::string_view text,
                                std::function<void()> then) {
    // A box still open with the same title and text is raised instead of opening a second one; a
    // follow-up passed with the repeat joins the first box's list and runs when that box closes.
    for (OpenBox& open : boxes_) {
        if (open.box && open.title == title && open.text == text) {
            if (then) open.then.push_back(std::move(then));
            open.box->raise();
            return;
        }
    }
    auto* box = new QMessageBox(IconFor(title), ToQString(title), ToDisplayText(text),
                                QMessageBox::Ok, this);
    // Non-modal, so the server keeps running and further boxes can open.
    box->setWindowModality(Qt::NonModal);
    // The box deletes itself on close, and the QPointer in its entry then turns null.
    box->setAttribute(Qt::WA_DeleteOnClose);
    OpenBox open{box, std::string(title), std::string(text), {}};
    if (then) open.then.push_back(std::move(then));
    boxes_.push_back(std::move(open));
    connect(box, &QMessageBox::finished, this, [this, box] {
        std::vector<std::function<void()>> then;
        // Takes the box's follow-ups and drops its entry before anything runs, so a follow-up that
        // opens a new box starts clean.
        for (auto it = boxes_.begin(); it != boxes_.end(); ++it) {
            if (it->box != box) continue;
            then = std::move(it->then);
            boxes_.erase(it);
            break;
        }
        // What follows the box runs on a later turn, outside the box's own signal; not at
        // all once the frame is gone.
        for (auto& f : then) QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
    });
    box->show();
}

// Boxes opened and not yet finished.
int MainFrame::OpenBoxes() const {
    return static_cast<int>(boxes_.size());
}

bool MainFrame::AskYesNo(std::string_view title, std::string_view text) {
    QMessageBox box(IconFor(title), ToQString(title), ToDisplayText(text),
                    QMessageBox::Yes | QMessageBox::No, this);
    // No is the default, so Enter alone declines.
    box.setDefaultButton(QMessageBox::No);
    // Modal: the caller waits for the answer.
    return box.exec() == QMessageBox::Yes;
}

void MainFrame::AppendEvents(std::string_view text) {
    status_->AppendEvents(text);
}
void MainFrame::ClearEvents() {
    status_->ClearEvents();
}
void MainFrame::SetStatusTitle(std::string_view title) {
    status_->setWindowTitle(ToQString(title));
}
void MainFrame::SetStatusLine(std::string_view text) {
    statusLine_->setText(ToQString(text));
}
void MainFrame::SetUptime(std::string_view text) {
    status_->SetUptime(text);
}
void MainFrame::SetCountdown(std::string_view text) {
    status_->SetCountdown(text);
}
void MainFrame::SetInterval(int minutes) {
    status_->SetInterval(minutes);
}
void MainFrame::SetSmtpStats(std::string_view text) {
    status_->SetSmtpStats(text);
}
void MainFrame::SetPopStats(std::string_view text) {
    status_->SetPopStats(text);
}
void MainFrame::SetRawStats(std::string_view text) {
    status_->SetRawStats(text);
}
void MainFrame::SetUserStats(std::string_view text) {
    status_->SetUserStats(text);
}
void MainFrame::SetNames(platform::NameKind kind, const std::vector<platform::NameEntry>& entries) {
    status_->SetNames(kind, entries);
}

std::string MainFrame::SelectedName(platform::NameKind kind) const {
    return status_->SelectedName(kind);
}

void MainFrame::ShowStatusWindow() {
    // The status window is shown maximised and made the active window.
    statusSub_->showMaximized();
    mdi_->setActiveSubWindow(statusSub_);
}

void MainFrame::BringToFront() {
    // Clears only the minimised bit, so a maximised frame comes back maximised.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

// ---- ConsoleDialogs -----------------------------------------------------------------------

DialogResult MainFrame::RunSetupDialog(SetupPacket& packet) {
    // Run modally on the caller's packet; only the dialog's result is returned.
    SetupDialog dialog(packet, *this, this);
    return dialog.exec() == QDialog::Accepted ? DialogResult::Accepted : DialogResult::Cancelled;
}

DialogResult MainFrame::RunTemplateEditor(Setup& setup) {
    TemplateEditor editor(setup, *this, this);
    return editor.exec() == QDialog::Accepted ? DialogResult::Accepted : DialogResult::Cancelled;
}

DialogResult MainFrame::RunGatewayEditor(const ServerContext& server) {
    return ui::RunGatewayEditor(this, *this, server);
}

DialogResult MainFrame::RunKillFileEditor(const ServerContext& server, const std::string& path) {
    return ui::RunKillFileEditor(this, *this, server, path);
}

DialogResult MainFrame::RunAutoResponderEditor(const ServerContext& server, UserListObj& users) {
    return ui::RunAutoResponderEditor(this, *this, server, users);
}

DialogResult MainFrame::RunSchedulerEditor(const std::string& schedulePath) {
    return ui::RunSchedulerEditor(this, *this, schedulePath);
}

DialogResult MainFrame::RunFirewallEditor(const ServerContext& server, Setup& setup) {
    return ui::RunFirewallEditor(this, *this, server, setup);
}

DialogResult MainFrame::RunDomainMapEditor(const ServerContext& server) {
    return ui::RunDomainMapEditor(this, *this, server);
}

DialogResult MainFrame::RunAliasEditor(const ServerContext& server, UserListObj& users,
                                       const TGroupList& groups) {
    return ui::RunAliasEditor(this, *this, server, users, groups);
}

DialogResult MainFrame::RunAccountEditor(const ServerContext& server, UserListObj& users,
                                         int index) {
    return ui::RunAccountEditor(this, *this, server, users, index);
}

DialogResult MainFrame::RunGroupEditor(const ServerContext& server, UserListObj& users,
                                       TGroupList& groups, const std::string& name) {
    return ui::RunGroupEditor(this, *this, server, users, groups, name);
}

DialogResult MainFrame::RunCatalogEditor(const ServerContext& server, const std::string& name) {
    return ui::RunCatalogEditor(this, *this, server, name);
}

DialogResult MainFrame::RunHostLookup() {
    return ui::RunHostLookup(this, *this);
}

// An empty string means the operator cancelled.
std::string MainFrame::ChooseImportFile() {
    return QFileDialog::getOpenFileName(this, tr("Import Accounts"), QString(),
                                        tr("Text Files (*.txt *.TXT);;All Files (*)"))
        .toStdString();
}

std::string MainFrame::ChooseTextFile() {
    return QFileDialog::getOpenFileName(this, tr("Open"), QString(),
                                        tr("Text Files (*.txt *.TXT);;All Files (*)"))
        .toStdString();
}

std::string MainFrame::ChooseBackground() {
    return QFileDialog::getOpenFileName(
               this, tr("Change Background"), QString(),
               tr("Pictures (*.bmp *.BMP *.png *.PNG *.jpg *.JPG *.jpeg *.JPEG);;"
                  "Windows Bitmaps (*.bmp *.BMP);;All Files (*)"))
        .toStdString();
}

bool MainFrame::OpenTextWindow(const std::string& path) {
    return textWindows_->Open(path);
}

DialogResult MainFrame::PrintActiveWindow() {
    // Without a router the event list passed to printing is empty.
    const std::string events = router_ ? router_->Status().EventList() : std::string();
    return textWindows_->PrintActive(this, ToDisplayText(events)) ? DialogResult::Accepted
                                                                  : DialogResult::Cancelled;
}

DialogResult MainFrame::SetupPrinter() {
    // Accepted only when the text windows report the printer set up.
    return textWindows_->SetupPrinter(this) ? DialogResult::Accepted : DialogResult::Cancelled;
}

bool MainFrame::ShowBackground(const std::string& path) {
    return ui::ShowBackground(mdi_, path);
}

void MainFrame::ClearBackground() {
    ui::ClearBackground(mdi_);
}

}  // namespace korvane::ui
