#include "ui/MainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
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

#include "base/Strings.h"
#include "config/Setup.h"
#include "engine/OperatorCommands.h"
#include "engine/Router.h"
#include "ui/QtText.h"
#include "ui/RawWindow.h"
#include "ui/SessionWindow.h"
#include "ui/SetupDialog.h"
#include "ui/StatusWindow.h"
#include "ui/TemplateEditor.h"

namespace korvane::ui {

namespace {

// The router's commands on the menu, keys and tool bar. The two Queues items show "F9" and
// "F10" beside their text while Ctrl+F9 and Ctrl+F10 run them (F9 alone is another command's).
struct RouterCommand {
    int number;
    const char* menu;
    const char* text;
    const char* keyText;  // shown in the menu instead of the key, when set
    QKeyCombination key;
    QStyle::StandardPixmap icon;
};

const RouterCommand kRouterCommands[] = {
    {command::kEditSetup, "&Setup", "&Domain", nullptr, QKeyCombination(Qt::Key_F2),
     QStyle::SP_DriveNetIcon},
    {command::kEditAcctTemplates, "&Setup", "Account &Templates", nullptr,
     QKeyCombination(Qt::Key_F8), QStyle::SP_FileDialogDetailedView},
    {command::kProcessNow, "&Queues", "&Process Now", "F9", QKeyCombination(Qt::CTRL, Qt::Key_F9),
     QStyle::SP_MediaPlay},
    {command::kProcessBad, "&Queues", "&ReQueue Bad Messages", "F10",
     QKeyCombination(Qt::CTRL, Qt::Key_F10), QStyle::SP_BrowserReload},
};

QMessageBox::Icon IconFor(std::string_view title) {
    if (title == platform::kTitleInformation) return QMessageBox::Information;
    if (title == platform::kTitleQuestion) return QMessageBox::Question;
    return QMessageBox::Warning;
}

}  // namespace

struct MainFrame::OpenBox {
    QPointer<QMessageBox> box;
    std::string title;
    std::string text;
    std::vector<std::function<void()>> then;  // run once the box is closed
};

MainFrame::MainFrame(QWidget* parent) : QMainWindow(parent) {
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
    connect(status_, &StatusWindow::closeRequested, this, &QWidget::close);
    sessionWindows_ = std::make_unique<SessionWindows>(mdi_);
    rawWindows_ = std::make_unique<RawWindows>(mdi_);

    statusLine_ = new QLabel;
    statusLine_->setObjectName(QStringLiteral("statusLine"));
    statusBar()->addWidget(statusLine_, 1);

    CreateCommands();

    const QSize preferred(1100, 720);
    if (const QScreen* screen = QApplication::primaryScreen()) {
        resize(preferred.boundedTo(screen->availableSize() * 9 / 10));
    } else {
        resize(preferred);
    }
}

MainFrame::~MainFrame() = default;

void MainFrame::CreateCommands() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* exit = file->addAction(tr("E&xit"));
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QToolBar* bar = addToolBar(tr("Commands"));
    bar->setObjectName(QStringLiteral("commandBar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setMovable(false);

    QMenu* menu = nullptr;
    for (const RouterCommand& c : kRouterCommands) {
        const QString menuTitle = tr(c.menu);
        if (!menu || menu->title() != menuTitle) menu = menuBar()->addMenu(menuTitle);
        QString text = tr(c.text);
        const QString plain = QString(text).remove(QLatin1Char('&'));
        // A tab in the text makes the menu show what follows it instead of the key.
        if (c.keyText) text += QLatin1Char('\t') + QLatin1String(c.keyText);
        QAction* action = menu->addAction(style()->standardIcon(c.icon), text);
        action->setShortcut(QKeySequence(c.key));
        action->setIconText(plain);
        action->setToolTip(plain);
        action->setData(c.number);
        action->setEnabled(false);
        // Menu item, key and tool bar button all deliver the command's number to the router.
        const int number = c.number;
        connect(action, &QAction::triggered, this, [this, number] {
            if (router_) router_->RunCommand(number, nullptr);
        });
        bar->addAction(action);
        routerCommands_.push_back(action);
    }

    QMenu* windows = menuBar()->addMenu(tr("&Windows"));
    connect(windows->addAction(tr("&Cascade")), &QAction::triggered, mdi_,
            &QMdiArea::cascadeSubWindows);
    connect(windows->addAction(tr("&Tile")), &QAction::triggered, mdi_, &QMdiArea::tileSubWindows);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    connect(help->addAction(tr("&About")), &QAction::triggered, this, &MainFrame::ShowAbout);
}

SessionViewFactory& MainFrame::SessionViews() const {
    return *sessionWindows_;
}

RawViewFactory& MainFrame::RawViews() const {
    return *rawWindows_;
}

void MainFrame::AttachRouter(Router* router) {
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

void MainFrame::ShowAbout() {
    QMessageBox::about(this, tr("About %1").arg(ToQString(text::kProductName)),
                       tr("%1\nVersion %2, release %3")
                           .arg(ToQString(text::kProductId), ToQString(text::kProductVersion),
                                ToQString(text::kProductRelease)));
}

void MainFrame::OnIntervalChanged(int minutes) {
    if (!router_ || !router_->GetSetup()) return;
    router_->GetSetup()->SetTimerInterval(minutes);
    router_->RecomputeInterval(minutes);
}

bool MainFrame::ConfirmStop() {
    if (!router_) return true;  // nothing runs yet
    if (askingStop_) return false;
    askingStop_ = true;
    const bool stop = router_->CanClose();
    askingStop_ = false;
    if (stop) router_->Stop();
    return stop;
}

void MainFrame::closeEvent(QCloseEvent* event) {
    if (ConfirmStop()) {
        event->accept();
    } else {
        event->ignore();
    }
}

// ---- OperatorConsole ----------------------------------------------------------------------

void MainFrame::ShowMessage(std::string_view title, std::string_view text) {
    ShowMessageThen(title, text, {});
}

void MainFrame::ShowMessageThen(std::string_view title, std::string_view text,
                                std::function<void()> then) {
    for (OpenBox& open : boxes_) {
        if (open.box && open.title == title && open.text == text) {
            if (then) open.then.push_back(std::move(then));
            open.box->raise();
            return;
        }
    }
    auto* box = new QMessageBox(IconFor(title), ToQString(title), ToDisplayText(text),
                                QMessageBox::Ok, this);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    OpenBox open{box, std::string(title), std::string(text), {}};
    if (then) open.then.push_back(std::move(then));
    boxes_.push_back(std::move(open));
    connect(box, &QMessageBox::finished, this, [this, box] {
        std::vector<std::function<void()>> then;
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

int MainFrame::OpenBoxes() const {
    return static_cast<int>(boxes_.size());
}

bool MainFrame::AskYesNo(std::string_view title, std::string_view text) {
    QMessageBox box(IconFor(title), ToQString(title), ToDisplayText(text),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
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
void MainFrame::SetNameList(const std::vector<std::string>& names) {
    status_->SetNameList(names);
}

void MainFrame::ShowStatusWindow() {
    statusSub_->showMaximized();
    mdi_->setActiveSubWindow(statusSub_);
}

void MainFrame::BringToFront() {
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

// ---- ConsoleDialogs -----------------------------------------------------------------------

DialogResult MainFrame::RunSetupDialog(SetupPacket& packet) {
    SetupDialog dialog(packet, *this, this);
    return dialog.exec() == QDialog::Accepted ? DialogResult::Accepted : DialogResult::Cancelled;
}

DialogResult MainFrame::RunTemplateEditor(Setup& setup) {
    TemplateEditor editor(setup, *this, this);
    return editor.exec() == QDialog::Accepted ? DialogResult::Accepted : DialogResult::Cancelled;
}

}  // namespace korvane::ui
