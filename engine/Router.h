#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "engine/ConsoleDialogs.h"

namespace korvane {

namespace platform {
class OperatorConsole;
class MessageWindow;
class HostLookup;
struct HostResult;
}  // namespace platform

class Setup;
class LogFile;
class StatusWnd;
class UserListObj;
class TGroupList;
class MailProcesser;
class Rfc822;
class DeliveryBatch;

// The engine: owns every long-lived object of the server (configuration, log, status window
// contents, user list, mail processer), runs start-up and shutdown, the two timers and the
// queue run, routes queued messages, and serves the operator's commands.
class Router {
  public:
    // Posted events and timers.
    static constexpr int kSystemInfo = 900;
    static constexpr int kNetworkStart = 901;
    static constexpr int kSetupDialog = 902;
    static constexpr int kSetupNeeded = 903;
    static constexpr int kHostLookupDone = 1327;
    static constexpr int kQueueTimer = 1001;
    static constexpr int kCollectionTimer = 1002;
    static constexpr long kLogLimit = 300000;
    static constexpr const char* kSetupFileName = "korvane.ini";

    // dialogs may be null (no windows); endProcess ends the process with an exit code.
    Router(platform::OperatorConsole& console, ConsoleDialogs* dialogs,
           std::function<void(int)> endProcess);
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // The start-up sequence. False when the process must end at once (exit code in *exitCode).
    bool SetupWindow(int* exitCode);

    // ---- events -------------------------------------------------------------------------
    void EvTimer(int timerId);
    void OnMessage(int message);
    void InitSetup();
    bool InitNetwork();
    void GetSystemInfo();
    void DoHostNotification(const platform::HostResult& result);

    // ---- queue run ----------------------------------------------------------------------
    void ProcessNow();
    void ProcessBad();
    void RecomputeInterval(int minutes);
    void RouteMail(const std::string& directory);
    int Countdown() const { return countdown_; }

    // ---- display --------------------------------------------------------------------------
    void Display(const std::string& text);
    void DisplayMessage(const std::string& text);
    void ClearMessage();

    // ---- operator commands -----------------------------------------------------------------
    // Runs a command by number; false (with a reason) when this build has no such command.
    bool RunCommand(int number, std::string* reason);
    // The set-up dialog from the Setup menu: writes the record when accepted.
    void EditSetup();
    void EditAcctTemplates();
    // The operator's request to stop: asks 8516; true when the server is to stop.
    bool CanClose();
    // Ends the event loop; shutdown follows when the router is destroyed.
    void Stop(int exitCode = 0);

    // ---- state for the console and tests ---------------------------------------------------
    Setup* GetSetup() const { return setup_.get(); }
    UserListObj& Users() { return *users_; }
    StatusWnd& Status() { return *status_; }
    bool NetworkReady() const { return networkReady_; }
    long SmtpIn() const { return smtpIn_; }
    long SmtpOut() const { return smtpOut_; }
    long PopIn() const { return popIn_; }
    long RawConverted() const { return rawConverted_; }
    bool HasDialogs() const { return dialogs_ != nullptr; }
    // Recomputes the status window's name list (accounts and groups).
    void RefreshNameList();

  private:
    void ShowCounters();
    void QueueRun();
    void RouteLocal(Rfc822& message, const std::string& path);
    void RouteUnknownUser(Rfc822& message, const std::string& path);
    bool RouteRemote(Rfc822& message, const std::string& path);
    bool InitWinsock();
    bool InitSockets();
    void RemoveStaleLocks();
    bool EnsureServerAccount();
    void SetDomainDisplay(const std::string& name, const std::string& ip);

    platform::OperatorConsole& console_;
    ConsoleDialogs* dialogs_;
    std::function<void(int)> endProcess_;

    std::time_t startTime_ = 0;
    int countdown_ = 0;
    bool networkReady_ = false;
    bool socketLayerReady_ = false;
    bool listenersReady_ = false;
    long rawConverted_ = 0;
    long smtpIn_ = 0;
    long smtpOut_ = 0;
    long popIn_ = 0;
    int sessionNumber_ = 0;
    // A message box opened during a queue run or network start runs a nested event loop;
    // these keep a timer tick or command from starting another one inside it.
    bool inQueueRun_ = false;
    bool inNetworkStart_ = false;
    int hostRequest_ = 0;

    std::unique_ptr<platform::MessageWindow> window_;
    std::unique_ptr<platform::HostLookup> hostLookup_;
    std::unique_ptr<StatusWnd> status_;
    std::unique_ptr<UserListObj> users_;
    std::unique_ptr<TGroupList> groups_;
    std::unique_ptr<Setup> setup_;
    std::unique_ptr<MailProcesser> mailProcesser_;
    std::unique_ptr<LogFile> log_;
    DeliveryBatch* batch_ = nullptr;  // the running routing pass's pending deletions
};

}  // namespace korvane
