#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ConsoleDialogs.h"
#include "engine/MailProcesser.h"
#include "net/SessionView.h"
#include "platform/OperatorConsole.h"

class QAction;
class QIcon;
class QMenu;
class QLabel;
class QMdiArea;
class QMdiSubWindow;

namespace korvane {

class Router;
namespace platform {
class LoopTurn;
}

namespace ui {

class StatusWindow;
class SessionWindows;
class RawWindows;
class TextWindows;

// The operator console's main window: an MDI frame holding the status window, with the menu,
// tool bar and status bar through which the operator's commands reach the router. It is the
// engine's OperatorConsole (boxes, the status window's fields) and supplies its modal dialogs.
// The frame exists before the router; commands that need the router stay disabled until
// AttachRouter gives it one.
class MainFrame : public QMainWindow, public platform::OperatorConsole, public ConsoleDialogs {
    Q_OBJECT
  public:
    // turns: the event loop's, of which saving a text starts a new one (null: none counted).
    explicit MainFrame(platform::LoopTurn* turns = nullptr, QWidget* parent = nullptr);
    ~MainFrame() override;

    // Connects the commands to the router (null disconnects them again, before the router
    // goes away).
    void AttachRouter(Router* router);

    StatusWindow* Status() const { return status_; }
    // The information boxes on screen.
    int OpenBoxes() const;
    QMdiArea* Workspace() const { return mdi_; }
    // One child window per running session.
    SessionViewFactory& SessionViews() const;
    RawViewFactory& RawViews() const;

    // OperatorConsole
    // Boxes that inform open beside the frame and leave the loop running; a box whose title
    // and text are already on screen is raised instead of opened again, so a retry every
    // queue run does not stack them.
    void ShowMessage(std::string_view title, std::string_view text) override;
    void ShowMessageThen(std::string_view title, std::string_view text,
                         std::function<void()> then) override;
    bool AskYesNo(std::string_view title, std::string_view text) override;
    void AppendEvents(std::string_view text) override;
    void ClearEvents() override;
    void SetStatusTitle(std::string_view title) override;
    void SetStatusLine(std::string_view text) override;
    void SetUptime(std::string_view text) override;
    void SetCountdown(std::string_view text) override;
    void SetInterval(int minutes) override;
    void SetSmtpStats(std::string_view text) override;
    void SetPopStats(std::string_view text) override;
    void SetRawStats(std::string_view text) override;
    void SetUserStats(std::string_view text) override;
    void SetNames(platform::NameKind kind,
                  const std::vector<platform::NameEntry>& entries) override;
    std::string SelectedName(platform::NameKind kind) const override;
    void ShowStatusWindow() override;
    void BringToFront() override;

    // ConsoleDialogs
    DialogResult RunSetupDialog(SetupPacket& packet) override;
    DialogResult RunTemplateEditor(Setup& setup) override;
    DialogResult RunGatewayEditor(const ServerContext& server) override;
    DialogResult RunKillFileEditor(const ServerContext& server, const std::string& path) override;
    DialogResult RunAutoResponderEditor(const ServerContext& server, UserListObj& users) override;
    DialogResult RunSchedulerEditor(const std::string& schedulePath) override;
    DialogResult RunFirewallEditor(const ServerContext& server, Setup& setup) override;
    DialogResult RunDomainMapEditor(const ServerContext& server) override;
    DialogResult RunAliasEditor(const ServerContext& server, UserListObj& users,
                                const TGroupList& groups) override;
    DialogResult RunAccountEditor(const ServerContext& server, UserListObj& users,
                                  int index) override;
    DialogResult RunGroupEditor(const ServerContext& server, UserListObj& users, TGroupList& groups,
                                const std::string& name) override;
    DialogResult RunCatalogEditor(const ServerContext& server, const std::string& name) override;
    std::string ChooseImportFile() override;
    std::string ChooseTextFile() override;
    std::string ChooseBackground() override;
    bool OpenTextWindow(const std::string& path) override;
    DialogResult PrintActiveWindow() override;
    DialogResult SetupPrinter() override;
    bool ShowBackground(const std::string& path) override;
    void ClearBackground() override;
    DialogResult RunHostLookup() override;

    // Runs a command as its menu item, key or tool bar button does.
    void RunCommand(int number);

  protected:
    // Closing the frame is the operator's request to stop the server.
    void closeEvent(QCloseEvent* event) override;

  private:
    void CreateCommands();
    void FillEditMenu(QMenu* edit);
    // A command's action: its triggers run the command; enabled while a router is attached.
    QAction* CommandAction(int number, const QString& text, const QIcon& icon);
    void ShowAbout();
    void ShowHelp();
    void OnIntervalChanged(int minutes);
    // Asks the router whether to stop and stops it on yes; true when the server stops.
    bool ConfirmStop();

    struct OpenBox;
    std::vector<OpenBox> boxes_;
    Router* router_ = nullptr;
    bool askingStop_ = false;
    QMdiArea* mdi_;
    StatusWindow* status_;
    QMdiSubWindow* statusSub_;
    QLabel* statusLine_;
    std::vector<QAction*> routerCommands_;
    std::unique_ptr<SessionWindows> sessionWindows_;
    std::unique_ptr<RawWindows> rawWindows_;
    std::unique_ptr<TextWindows> textWindows_;
};

}  // namespace ui
}  // namespace korvane
