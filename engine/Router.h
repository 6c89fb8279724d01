#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/ServerContext.h"
#include "engine/ConsoleDialogs.h"
#include "net/SessionManager.h"
#include "platform/FileCache.h"
#include "platform/FlushWorker.h"

namespace korvane {

namespace platform {
struct LocalTime;
class OperatorConsole;
class MessageWindow;
class HostLookup;
class LoopTurn;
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
class StagedFile;
class SessionManager;
class Outbound;
class RoutingPass;
namespace platform {
class DirectoryWatch;
class DnsResolver;
}  // namespace platform
class SessionViewFactory;
class SmtpTableLookups;
class SpoolSpace;
class SmtpWnd;
class SpoolCommitter;
class RawViewFactory;
class ReturnedMail;
class SmtpClientWnd;
class DeliverySteps;
class RawListLookups;
struct DeliveryInFlight;
struct Recipient;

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
    static constexpr int kRouteStep = 904;
    static constexpr int kDropListNotices = 905;
    // The event lines gathered in this turn of the loop go to the log and the console.
    static constexpr int kFlushEvents = 906;
    static constexpr int kHostLookupDone = 1327;
    static constexpr int kQueueTimer = 1001;
    static constexpr int kCollectionTimer = 1002;
    // Every second: with [Queue] RouteOnArrival, mail that arrived in the spool or the RAW
    // directory starts a queue run at once.
    static constexpr int kArrivalTimer = 1003;
    // A routing step that waits a moment while sessions keep the loop busy.
    static constexpr int kRouteStepTimer = 1004;
    static constexpr long kLogLimit = 300000;
    static constexpr const char* kSetupFileName = "korvane.ini";
    // The flush worker's journal of the commit under way (see platform::CommitJournal).
    static constexpr const char* kJournalFileName = "commit.jnl";

    // dialogs may be null (no windows); endProcess ends the process with an exit code;
    // programDir is the home (the current directory by default); clock is the time the retry
    // schedule of outbound mail is held against (null: the system's); turns are the event
    // loop's, which must outlive the router (null: none counted, every use of a file looks at it).
    Router(platform::OperatorConsole& console, ConsoleDialogs* dialogs,
           std::function<void(int)> endProcess, std::string programDir = "./",
           std::function<std::time_t()> clock = {}, platform::LoopTurn* turns = nullptr);
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // The start-up sequence. False when the process must end at once (exit code in *exitCode).
    bool SetupWindow(int* exitCode);

    // ---- events -------------------------------------------------------------------------
    void EvTimer(int timerId);
    // The arrival timer's tick: with RouteOnArrival on, a message or RAW file that appeared
    // since the last tick starts a queue run (without the outpost program and collection),
    // or one as soon as the run under way has ended.
    void ArrivalTick();
    void OnMessage(int message);
    void InitSetup();
    // The set-up dialog and then the account template editor, each after the box that
    // announces it has been closed.
    void CreateSetupFile();
    void CreateTemplateStrings();
    bool InitNetwork();
    // Runs once, after the first network start (ok: the socket layer and every listener).
    void SetOnStarted(std::function<void(bool ok)> started) { onStarted_ = std::move(started); }
    // The operator's reload (SIGHUP): settings and tables are read at every use anyway; what
    // the router keeps (the mailing lists) is read again.
    void Reload();
    void GetSystemInfo();
    void DoHostNotification(const platform::HostResult& result);

    // ---- queue run ----------------------------------------------------------------------
    // Both start their work and return; the routing pass goes on in steps on the loop (see
    // RouteMail), and WhenIdle tells when it is over.
    void ProcessNow();
    void ProcessBad();
    // The Queues menu's list of the mail spool (queue list): id, age, sender, recipient,
    // attempts, next attempt, last error.
    void ShowQueue();
    void RecomputeInterval(int minutes);
    // Starts one collection session for the remote mailbox of the schedule, unless one is
    // open (the collection lock exists) or host, user name or password is missing.
    void CollectPopMail();
    // The collection timer's work at the given time: collects when the schedule names the
    // quarter-hour slot and no collection was made for it yet.
    void CollectionTick(const platform::LocalTime& now);
    // Starts a routing pass over directory, or joins the one already running there. The pass
    // routes a step of messages per loop event and hands each batch of deliveries to the
    // flush worker, so the loop serves other events meanwhile; done (optional) runs on the
    // loop when the pass has ended and every delivery it made is durable.
    void RouteMail(const std::string& directory, std::function<void()> done = {});
    int Countdown() const { return countdown_; }
    // True while a queue run or a routing pass is in progress.
    bool Busy() const;
    // Runs f on the loop once nothing is in progress (at once when nothing is): the hook
    // for an answer that must wait until a queue run or a requeue of bad messages has ended.
    void WhenIdle(std::function<void()> f);

    // ---- display --------------------------------------------------------------------------
    void Display(const std::string& text);
    void DisplayMessage(const std::string& text);
    void ClearMessage();
    // Writes the event lines gathered so far to the log and the console (done once per turn
    // of the loop by a posted event).
    void FlushEvents();
    void ScheduleEventFlush();

    // ---- operator commands -----------------------------------------------------------------
    // Runs a command by number; false (with a reason) when this build has no such command.
    bool RunCommand(int number, std::string* reason);
    // The set-up dialog from the Setup menu: writes the record when accepted.
    void EditSetup();
    void EditAcctTemplates();
    // Table editors (each writes its own files when accepted).
    void EditGateways();
    void EditKillFile();
    void EditAutoResponders();
    void EditScheduler();
    void EditFirewall();
    void EditDomainMaps();
    void EditAliases();
    // Accounts, lists and catalogs; Edit and Delete act on the entry selected in the status
    // window's name list, found again by its key, and refuse one that has changed since.
    void NewUser();
    void EditUser();
    void DeleteUser();
    void ImportUsers();
    void NewGroup();
    void EditGroup();
    void DeleteGroup();
    void NewCatalog();
    void EditCatalog();
    void DeleteCatalog();
    // Text windows: a new text, a file the operator picks, and the site tables as text.
    void CreateNewTextFile();
    void OpenExistingTextFile();
    void EditMapsAsText();
    void EditAliasTableAsText();
    void EditMimeAsText();
    void EditFirewallAsText();
    void EditKillFileAsText();
    void EditListWarningAsText();
    void EditModListWarningAsText();
    void PrintFile();
    void SetupPrinter();
    // The picture behind the windows, stored under Background.
    void ChangeBackground();
    void ClearBackground();
    void LookupHost();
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
    // The one flush worker of the server: group commits of deliveries and of received mail.
    platform::FlushWorker& GetFlushWorker() { return *flushWorker_; }
    // Whether the spool's file system has room for new mail (received, collected, converted).
    SpoolSpace& GetSpoolSpace();
    // The listeners and sessions; null until the network start has run.
    SessionManager* Network() const { return network_.get(); }
    // The console's windows of the sessions that start from now on; null shows none.
    void SetSessionViews(SessionViewFactory* views);
    // The console's windows for RAW conversions (null: none).
    void SetRawViews(RawViewFactory* views);
    // Recomputes the status window's name lists (accounts, groups and catalogs).
    void RefreshNameList();
    // Outbound SMTP sessions open now, and remote messages waiting for a place.
    int OutboundSessions() const;
    std::size_t RemoteWaiting() const;
    // Starts sessions for waiting remote messages while there are places (also run whenever a
    // session has gone).
    void StartWaitingRemote();

    // ---- mailing lists --------------------------------------------------------------------
    // The program directory, the configuration and the event-line entry point, as the
    // modules below take them.
    ServerContext GetServerContext();
    // The listeners the settings ask for, open or not (check-config asks the running server).
    std::vector<ListenerState> ListenerStates() const;
    TGroupList& Groups() { return *groups_; }
    MailProcesser* GetMailProcesser() const { return mailProcesser_.get(); }
    // Whether the address is the address of a mailing list.
    bool IsValidGroup(const std::string& address);
    // Rewrites a recipient list for mailing lists (TGroupList::ExpandMailingLists); a post to
    // a read-only list gets the sender the read-only warning, prepared here and handed to the
    // caller's commit through TakeListNotices (dropped at the next turn of the loop when the
    // caller never takes it: its copies were not written).
    void ExpandMailingLists(const std::string& sender, std::vector<Recipient>& recipients);
    std::vector<std::unique_ptr<StagedFile>> TakeListNotices();
    // The three above as the RAW converter and the routing pass ask for them.
    RawListLookups& Lists() { return *lists_; }
    // Rewrites "Everyone.grp" from the accounts; run at start-up and after account changes.
    void RebuildEveryoneGroup();
    // Reads the list of groups again from the group files; the name list follows a change.
    void RefreshGroups();

  private:
    void ShowCounters();
    void QueueRun();
    void NotifyIdle();
    bool InitWinsock();
    bool InitSockets();
    // The SMTP session of a connection accepted on the SMTP port.
    std::unique_ptr<SmtpWnd> CreateSmtpSession(int number);
    // The spool committer of received mail, made at first use.
    SpoolCommitter& Spool();
    void RemoveStaleLocks();
    bool EnsureServerAccount();
    void SetDomainDisplay(const std::string& name, const std::string& ip);
    void HostNotResolved();
    // The key selected in a name list, or empty after telling the operator to select one.
    std::string Selected(int kind, const char* what);
    // Opens a table of the program directory (a name from the configuration) as text.
    void OpenTableAsText(const std::string& fileName);
    // f, made harmless once the router is gone: for continuations held by others.
    std::function<void()> WhileAlive(std::function<void()> f) const;

    platform::OperatorConsole& console_;
    ConsoleDialogs* dialogs_;
    std::function<void(int)> endProcess_;
    std::function<void(bool)> onStarted_;
    const std::string programDir_;
    std::function<std::time_t()> clock_;
    platform::LoopTurn* const turns_;
    // The tables read for every message and connection, kept while unchanged. Declared before
    // everything that reads through it.
    platform::FileCache files_;
    // The tables, lists and companion files met that could not be read (ServerContext), so
    // that the mail needing them waits. Outlives everything handed the context.
    UnreadableFiles unreadable_;

    std::time_t startTime_ = 0;
    int countdown_ = 0;
    bool networkReady_ = false;
    bool flushPosted_ = false;  // an event flush is posted
    bool socketLayerReady_ = false;
    bool listenersReady_ = false;
    long rawConverted_ = 0;
    long smtpIn_ = 0;
    long smtpOut_ = 0;
    long popIn_ = 0;
    int sessionNumber_ = 0;
    // Keep a queue run or network start from starting again inside itself (a console whose
    // boxes or dialogs run a nested loop would let a tick or a command in).
    bool inQueueRun_ = false;
    bool inNetworkStart_ = false;
    int hostRequest_ = 0;
    long long collectionSlot_ = 0;  // the quarter-hour slot last collected for

    std::unique_ptr<platform::MessageWindow> window_;
    std::unique_ptr<platform::HostLookup> hostLookup_;
    std::unique_ptr<StatusWnd> status_;
    std::unique_ptr<UserListObj> users_;
    std::unique_ptr<TGroupList> groups_;
    std::unique_ptr<Setup> setup_;
    std::unique_ptr<MailProcesser> mailProcesser_;
    RawViewFactory* rawViews_ = nullptr;
    std::unique_ptr<LogFile> log_;

    std::unique_ptr<platform::FlushWorker> flushWorker_;
    std::unique_ptr<SpoolSpace> spoolSpace_;
    // The routing passes; dropped before the flush worker, so no completion reaches them.
    std::unique_ptr<RoutingPass> routing_;
    std::vector<std::function<void()>> idleHooks_;
    SessionViewFactory* sessionViews_ = nullptr;
    // Received mail on its way into the spool, with a flush worker of its own so that a
    // message's 250 never waits behind a routing pass's batches; goes after the sessions.
    std::unique_ptr<SmtpTableLookups> smtpLookups_;
    std::unique_ptr<platform::FlushWorker> intakeWorker_;
    std::unique_ptr<SpoolCommitter> spoolCommitter_;
    // Returned mail outlives the sessions that hand it work.
    std::unique_ptr<ReturnedMail> returns_;
    // Declared before network_ so that they outlive the sessions, which cancel their look-ups.
    std::unique_ptr<platform::DnsResolver> dns_;
    // Remote routing: the waiting list, the places, the sessions' next hops.
    std::unique_ptr<Outbound> outbound_;
    std::unique_ptr<platform::DirectoryWatch> arrivals_;
    bool arrivalPending_ = false;
    bool arrivalRun_ = false;  // the queue run under way was started by an arrival
    std::unique_ptr<SessionManager> network_;
    std::shared_ptr<const int> alive_;  // expires when the router is destroyed
    // What deliveries whose side effects wait for their commit share (DeliverySteps).
    std::shared_ptr<DeliveryInFlight> deliveryInFlight_;
    // Read-only warnings of the last list expansion, until its caller commits them.
    std::vector<std::unique_ptr<StagedFile>> listNotices_;
    std::unique_ptr<RawListLookups> lists_;
};

}  // namespace korvane
