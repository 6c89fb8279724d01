#include "engine/Router.h"

#include <ctime>
#include <utility>

#include "base/DateStamp.h"
#include "base/FileHelpers.h"
#include "base/StringHelpers.h"
#include "base/Strings.h"
#include "config/ServerContext.h"
#include "config/Setup.h"
#include "config/SetupPacket.h"
#include "engine/DeliverySteps.h"
#include "engine/LogFile.h"
#include "engine/MailProcesser.h"
#include "engine/OperatorCommands.h"
#include "engine/Outbound.h"
#include "engine/RoutingPass.h"
#include "engine/StatusWnd.h"
#include "message/Recipient.h"
#include "net/PopWnd.h"
#include "net/ReturnedMail.h"
#include "net/SessionManager.h"
#include "net/SessionRegistry.h"
#include "net/SmtpTableLookups.h"
#include "net/SmtpWnd.h"
#include "net/SpoolCommitter.h"
#include "platform/CommitJournal.h"
#include "platform/DirectoryWatch.h"
#include "platform/DnsResolver.h"
#include "platform/HostLookup.h"
#include "platform/LocalTime.h"
#include "platform/MessageWindow.h"
#include "platform/OperatorConsole.h"
#include "platform/ProgramStarter.h"
#include "platform/RandomPassword.h"
#include "platform/TextCase.h"
#include "queue/AttemptMarker.h"
#include "queue/DeliveryBatch.h"
#include "queue/MessageFileName.h"
#include "queue/SpoolSpace.h"
#include "queue/StagedFile.h"
#include "services/Daemon.h"
#include "services/PendingRun.h"
#include "services/RawWnd.h"
#include "tables/CatalogEditor.h"
#include "tables/GroupList.h"
#include "tables/Scheduler.h"
#include "tables/UserListObj.h"
#include "tables/UserPacket.h"

namespace korvane {

using platform::kTitleInformation;

namespace {

// The router's list look-ups as the converter asks for them.
class RouterLists : public RawListLookups {
  public:
    explicit RouterLists(Router& router) : router_(router) {}
    bool IsValidGroup(const std::string& address) override { return router_.IsValidGroup(address); }
    void ExpandMailingLists(const std::string& sender,
                            std::vector<Recipient>& recipients) override {
        router_.ExpandMailingLists(sender, recipients);
    }
    std::vector<std::unique_ptr<StagedFile>> TakeNotices() override {
        return router_.TakeListNotices();
    }

  private:
    Router& router_;
};

// Sets a flag for the life of a scope.
struct FlagGuard {
    explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagGuard() { flag_ = false; }
    bool& flag_;
};

}  // namespace

Router::Router(platform::OperatorConsole& console, ConsoleDialogs* dialogs,
               std::function<void(int)> endProcess, std::string programDir,
               std::function<std::time_t()> clock, platform::LoopTurn* turns)
    : console_(console),
      dialogs_(dialogs),
      endProcess_(std::move(endProcess)),
      programDir_(WithTrailingSlash(std::move(programDir))),
      clock_(std::move(clock)),
      turns_(turns),
      files_({}, turns),
      hostLookup_(std::make_unique<platform::HostLookup>()),
      flushWorker_(std::make_unique<platform::FlushWorker>()),
      alive_(std::make_shared<const int>(0)),
      deliveryInFlight_(std::make_shared<DeliveryInFlight>()),
      lists_(std::make_unique<RouterLists>(*this)) {}

Router::~Router() {
    alive_.reset();  // continuations handed out (boxes still open) do nothing from here on
    // Shutdown in order: timers, network, configuration, mail processer, log, status window.
    if (window_) {
        window_->KillTimer(kQueueTimer);
        window_->KillTimer(kCollectionTimer);
        window_->KillTimer(kArrivalTimer);
        window_->KillTimer(kRouteStepTimer);
    }
    network_.reset();  // sessions and listeners close before what they use goes
    outbound_.reset();
    dns_.reset();
    if (spoolCommitter_ && spoolCommitter_->Commits() > 0) {
        Display(text::Format(text::kSpoolCommits, spoolCommitter_->Commits(),
                             spoolCommitter_->Carried()));
    }
    spoolCommitter_.reset();
    intakeWorker_.reset();
    returns_.reset();
    // Commits already handed to the worker are finished (their originals deleted); no
    // completion reaches the router any more. Messages not yet routed stay for the next start.
    routing_.reset();
    flushWorker_.reset();
    idleHooks_.clear();
    setup_.reset();
    mailProcesser_.reset();
    log_.reset();  // writes the gathered lines and the shutdown trailer
    console_.FlushEvents();
    users_.reset();
    groups_.reset();
    status_.reset();
    hostLookup_.reset();
    window_.reset();
}

// ---- start-up --------------------------------------------------------------------------

bool Router::SetupWindow(int* exitCode) {
    // A configuration that is there but unreadable, or holds nothing of this server's, is
    // never replaced by the defaults: the start is refused and the file left as it is.
    std::string unreadable;
    const Setup::FileState configState = Setup::CheckFile(kSetupFileName, &unreadable);
    if (std::string why = Setup::RefusalText(kSetupFileName, configState, unreadable);
        !why.empty()) {
        console_.ShowMessage(platform::kTitleProgramError, why);
        if (exitCode) *exitCode = 1;
        return false;
    }
    startTime_ = std::time(nullptr);
    window_ = std::make_unique<platform::MessageWindow>(
        [this](int message, std::uintptr_t, std::intptr_t) { OnMessage(message); },
        [this](int timerId) { EvTimer(timerId); });
    window_->SetTimer(kQueueTimer, 5000);
    window_->SetTimer(kCollectionTimer, 60000);
    window_->SetTimer(kArrivalTimer, 1000);

    bool configExisted = configState == Setup::FileState::kUsable;  // an empty one is missing

    // The status window: event list, user list and name list.
    status_ = std::make_unique<StatusWnd>(console_);
    users_ = std::make_unique<UserListObj>(GetServerContext());
    users_->SetFileCache(&files_);
    groups_ = std::make_unique<TGroupList>();
    users_->SetNamesChanged([this]() {
        // An account made, renamed or removed: the "Everyone" list follows (once configured).
        if (setup_) RebuildEveryoneGroup();
        RefreshNameList();
    });
    Display(text::kPreparingRouter);
    int accounts = users_->ImportUsers();
    Display(text::Format(text::kImportingAccounts, accounts));
    Display(text::kBuildingNameList);
    groups_->ReadGroups(programDir_);
    RefreshNameList();
    Display(text::kImportingCatalogs);

    setup_ = std::make_unique<Setup>(
        kSetupFileName, [this](const std::string& t) { Display(t); }, Setup::Mode::kServe, turns_);
    users_->SetSetup(setup_.get());

    // The picture behind the windows, when one is configured and still there.
    const std::string background = setup_->GetBackgroundFileName();
    if (dialogs_ && !background.empty() && FileExists(background)) {
        dialogs_->ShowBackground(background);
    }

    int interval = setup_->GetTimerInterval();
    status_->SetMinutes(interval);
    countdown_ = interval * 12;

    log_ = std::make_unique<LogFile>(
        setup_->GetServerLog(), kLogLimit, *setup_,
        [this] { return setup_ ? setup_->GetLogKeepFiles() : 1; },
        [this]() { ScheduleEventFlush(); }, turns_);
    for (const std::string& warning : setup_->TakeStartWarnings()) Display(warning);

    if (!EnsureServerAccount()) {
        console_.ShowMessage(platform::kTitleProgramError,
                             text::LoadString(text::kCantCreateServerAccount));
        if (exitCode) *exitCode = 1;
        return false;
    }

    RebuildEveryoneGroup();
    RefreshNameList();

    Display(text::kInitMailProcesser);
    mailProcesser_ = std::make_unique<MailProcesser>(*this);
    mailProcesser_->SetRawViews(rawViews_);
    routing_ = std::make_unique<RoutingPass>(RoutingPass::Collaborators{
        GetServerContext(), *setup_, *users_, *groups_, *flushWorker_, deliveryInFlight_,
        [this]() -> Outbound* { return networkReady_ && returns_ ? outbound_.get() : nullptr; },
        [this](int delayMs) {
            if (delayMs > 0 && window_->SetTimer(kRouteStepTimer, delayMs)) return;
            window_->Post(kRouteStep);
        },
        [this] { NotifyIdle(); },
        [this] { return network_ && network_->Registry().ConnectionCount() > 0; }, lists_.get()});

    Display(text::kUnlocking);
    // A group commit cut short by a stop is finished (or undone) before anything else touches
    // the queues; from here on the commits that take messages out of a queue are journaled.
    const std::string journal = programDir_ + kJournalFileName;
    platform::CommitJournal::Recovery recovery = platform::CommitJournal::Recover(journal);
    if (recovery.finished + recovery.undone > 0) {
        Display(text::Format(text::kCommitRecovered, recovery.finished, recovery.undone));
    }
    if (!recovery.ok || !flushWorker_->UseJournal(journal)) {
        Display(text::Format(text::kCommitJournalStuck, journal.c_str()));
    }
    // The most messages a stop could find in one commit: said when it is first reached.
    flushWorker_->SetOnLargestGroup([this](std::size_t messages) {
        Display(text::Format(text::kLargestGroupCommit, static_cast<long>(messages)));
    });
    RemoveStaleLocks();
    // What the deliveries finished before the stop still owed: programs and reply notes.
    int runs = PendingRun::CarryOutAll(GetServerContext(), setup_->GetMailSpoolPath());
    if (runs > 0) Display(text::Format(text::kPendingRunsCarriedOut, runs));

    networkReady_ = false;
    socketLayerReady_ = false;
    listenersReady_ = false;
    ShowCounters();
    console_.ShowStatusWindow();

    if (!configExisted || !setup_->SetupReady()) window_->Post(kSetupNeeded);
    window_->Post(kNetworkStart);
    return true;
}

bool Router::EnsureServerAccount() {
    // Known by its mailbox: an ordinary account may carry a real name like "Korvane Fan".
    if (users_->GetUserByMailbox(text::kServerAccountMailbox) >= 0) return true;
    UserPacket account;
    account.realName = "korvane";
    account.FilterAllStrings(GetServerContext());
    account.mailbox = text::kServerAccountMailbox;
    account.realName = text::kServerAccountName;
    // Its mailbox holds the mail commands with their credentials: never a template password.
    account.popPassword = platform::RandomPassword();
    account.autoDecode = 0;
    account.forwarding = 0;
    if (account.Validate(*users_, setup_->GetDomainName(), "") != AccountCheck::kPassed ||
        account.MakeDirectories() != AccountCheck::kPassed) {
        return false;
    }
    return users_->AddNewUser(account);
}

void Router::RemoveStaleLocks() {
    auto removeAll = [](const std::string& dir, const char* pattern) {
        for (const std::string& name : ListFiles(dir, pattern)) DeleteFile(dir + name);
    };
    const std::string raw = setup_->GetRawFilePath();
    const std::string spool = setup_->GetMailSpoolPath();
    const std::string bad = setup_->GetBadMessagePath();
    const std::string inbound = setup_->GetSmtpInboundQueue();
    removeAll(raw, "QLOCK.LCK");
    removeAll(spool, "QLOCK.LCK");
    removeAll(spool, "*.LCK");
    removeAll(bad, "QLOCK.LCK");
    removeAll(bad, "*.LCK");
    removeAll(inbound, "*.LCK");
    removeAll(programDir_, "*.WRK");
    removeAll(inbound, "*.TMP");
    // Replies being written when a crash came are left under temporary names; none is whole.
    // Only the server's own temporary names: another program may be writing a file of its own
    // there.
    removeAll(raw, "~kv*.TMP");
    removeAll(spool, "~kv*.TMP");
    DeliveryBatch::RemoveLeftovers(spool);
    AttemptMarker::RemoveOrphans(spool);
    AttemptMarker::RemoveOrphans(bad);
    // So are deliveries that had not reached their final names in mailboxes and bad messages,
    // and routed messages that were set aside to be freed.
    flushWorker_->FreeContents({platform::FlushWorker::TrashDirFor(spool),
                                platform::FlushWorker::TrashDirFor(bad),
                                platform::FlushWorker::TrashDirFor(raw)});
    DeliveryBatch::RemoveLeftovers(bad);
    // Received copies staged when a crash came were never acknowledged.
    DeliveryBatch::RemoveLeftovers(spool);
    std::vector<std::string> mailTrash;  // messages POP3 sessions deleted, not yet freed
    for (int i = 0; i < users_->Count(); ++i) {
        std::string mailDir = users_->GetUserMailDir(i);
        if (!mailDir.empty()) DeliveryBatch::RemoveLeftovers(WithTrailingSlash(mailDir));
        if (!mailDir.empty())
            mailTrash.push_back(platform::FlushWorker::TrashDirFor(WithTrailingSlash(mailDir)));
        // Attachments decoded for deliveries that never became durable.
        std::string fileDir = users_->GetUserFileDir(i);
        if (!fileDir.empty()) DeliveryBatch::RemoveLeftovers(WithTrailingSlash(fileDir));
    }
    flushWorker_->FreeContents(mailTrash);
}

void Router::OnMessage(int message) {
    switch (message) {
        case kSystemInfo:
            GetSystemInfo();
            break;
        case kNetworkStart:
            InitNetwork();
            break;
        case kSetupNeeded:
            InitSetup();
            break;
        case kRouteStep:
            if (routing_) routing_->Step();
            break;
        case kDropListNotices:
            // Notices of an expansion whose copies were never handed to a commit.
            listNotices_.clear();
            break;
        case kFlushEvents:
            FlushEvents();
            break;
        default:
            break;
    }
}

void Router::InitSetup() {
    if (!dialogs_) {
        // Nobody can answer a question here: say what is missing and what stands in for it.
        std::string used;
        for (const auto& [missing, inUse] : setup_->MissingSettingsInUse()) {
            if (!used.empty()) used += ", ";
            used += missing + "=" + (inUse.empty() ? "(none)" : inUse);
        }
        const std::string line = text::Format(text::kSetupMissingHeadless,
                                              programDir_ + setup_->GetSetupFileName(), used);
        Display(line);
        return;
    }
    // The box asks the operator to click OK to see the settings: the dialog follows its close.
    const std::string intro = std::string(text::LoadString(text::kSetupMissing1)) +
                              std::string(text::LoadString(text::kSetupMissing2));
    console_.ShowMessageThen(kTitleInformation, intro, WhileAlive([this] { CreateSetupFile(); }));
}

void Router::CreateSetupFile() {
    if (!dialogs_ || !setup_) return;
    SetupPacket packet;
    setup_->FillPacket(packet);
    DialogResult result = dialogs_->RunSetupDialog(packet);
    if (result == DialogResult::Cancelled) {
        // Start again from defaults next time.
        DeleteFile(setup_->GetSetupFileName());
        Stop(0);
        return;
    }
    if (result != DialogResult::Accepted) return;
    setup_->WritePacket(packet);
    console_.ShowMessageThen(kTitleInformation,
                             std::string(text::LoadString(text::kTemplatesMissing1)) +
                                 std::string(text::LoadString(text::kTemplatesMissing2)),
                             WhileAlive([this] { CreateTemplateStrings(); }));
}

void Router::CreateTemplateStrings() {
    if (dialogs_ && setup_) dialogs_->RunTemplateEditor(*setup_);
}

std::function<void()> Router::WhileAlive(std::function<void()> f) const {
    return [alive = std::weak_ptr<const int>(alive_), f = std::move(f)] {
        if (!alive.expired()) f();
    };
}

// ---- network start and domain detection -------------------------------------------------

bool Router::InitWinsock() {
    DisplayMessage(text::kInitNetworkStatus);
    Display(text::kInitNetwork);
    if (!network_) {
        network_ = std::make_unique<SessionManager>(
            *setup_, programDir_, [this](const std::string& t) { Display(t); }, console_, &files_);
        network_->SetAcceptedCounter([this](SessionService service) {
            if (service == SessionService::Smtp) {
                ++smtpIn_;
            } else {
                ++popIn_;
            }
            ShowCounters();
        });
        network_->SetSessionViews(sessionViews_);
        network_->SetFactory(SessionService::Pop, [this](SessionService, int number) {
            return std::make_unique<PopWnd>(network_->Context(), number, *users_);
        });
        network_->SetFactory(SessionService::Smtp, [this](SessionService, int number) {
            return CreateSmtpSession(number);
        });
        // A place freed is taken at once by the next remote message waiting for one.
        network_->SetOnSessionGone([this]() { StartWaitingRemote(); });
    }
    if (!returns_)
        returns_ =
            std::make_unique<ReturnedMail>(network_->Context().server, *setup_, *flushWorker_);
    if (!dns_) {
        // Outbound sessions look up mail exchangers and addresses here, on the loop.
        platform::DnsResolver::Options options;
        std::vector<std::string> bad;
        options.servers = platform::DnsResolver::ServersCsv(setup_->GetDnsServers(), &bad);
        for (const std::string& b : bad) Display(text::Format(text::kDnsServersBad, b.c_str()));
        dns_ = std::make_unique<platform::DnsResolver>(options);
        network_->Context().dns = dns_.get();
        network_->Context().flushWorker = flushWorker_.get();
        network_->Context().clock = clock_;
        outbound_ = std::make_unique<Outbound>(
            *setup_, *dns_, *network_, *returns_,
            [this] {
                ++smtpOut_;
                ShowCounters();
            },
            clock_);
    }
    return network_->InitWinsock();
}

void Router::SetRawViews(RawViewFactory* views) {
    rawViews_ = views;
    if (mailProcesser_) mailProcesser_->SetRawViews(views);
}

void Router::SetSessionViews(SessionViewFactory* views) {
    sessionViews_ = views;
    if (network_) network_->SetSessionViews(views);
}

SpoolCommitter& Router::Spool() {
    if (!spoolCommitter_) {
        // Received mail is flushed file by file: its 250 never waits for the file system to
        // write out everything else (a routing pass's mailboxes).
        intakeWorker_ = std::make_unique<platform::FlushWorker>(true);
        // Its commits go first on the disk: a routing commit waits a moment for them.
        auto priority = std::make_shared<platform::CommitPriority>();
        intakeWorker_->Lead(priority);
        flushWorker_->Follow(priority);
        spoolCommitter_ = std::make_unique<SpoolCommitter>(*intakeWorker_);
        // The read-only warnings of a received post are committed with its copies.
        spoolCommitter_->SetCompanions([this]() {
            std::vector<SpoolCommitter::Copy> copies;
            for (std::unique_ptr<StagedFile>& notice : TakeListNotices()) {
                std::string dir = notice->Directory();
                std::string staged = notice->Release();
                if (!staged.empty()) copies.push_back({staged, ReservedName(dir, "KV", ".RAW")});
            }
            return copies;
        });
    }
    return *spoolCommitter_;
}

std::unique_ptr<SmtpWnd> Router::CreateSmtpSession(int number) {
    if (!smtpLookups_) {
        smtpLookups_ = std::make_unique<SmtpTableLookups>(GetServerContext(), *users_);
        smtpLookups_->SetSpoolSpace(&GetSpoolSpace());
        smtpLookups_->SetListExpansion(
            [this](const std::string& sender, std::vector<Recipient>& recipients) {
                ExpandMailingLists(sender, recipients);
            });
    }
    return std::make_unique<SmtpWnd>(network_->Context(), number, *smtpLookups_, Spool());
}

std::vector<ListenerState> Router::ListenerStates() const {
    return network_ ? network_->ListenerStates() : std::vector<ListenerState>{};
}

bool Router::InitSockets() {
    return network_ && network_->InitSockets();
}

bool Router::InitNetwork() {
    if (inNetworkStart_) return false;
    FlagGuard busy(inNetworkStart_);
    bool ok = true;
    if (!socketLayerReady_) {
        socketLayerReady_ = InitWinsock();
        if (!socketLayerReady_) {
            console_.ShowMessage(kTitleInformation, text::LoadString(text::kWinsockFailed));
            ok = false;
        }
    }
    // Listeners need a socket layer; without one they are retried with it.
    if (socketLayerReady_ && !listenersReady_) {
        listenersReady_ = InitSockets();
        if (!listenersReady_) {
            console_.ShowMessage(kTitleInformation, text::LoadString(text::kSocketsFailed));
            ok = false;
        }
    }
    window_->Post(kSystemInfo);
    Display(text::Format(text::kServerStartup, GetDateStamp().c_str()));
    networkReady_ = ok;
    if (onStarted_) std::exchange(onStarted_, nullptr)(ok);
    return ok;
}

void Router::SetDomainDisplay(const std::string& name, const std::string& ip) {
    status_->SetTitle(text::Format(text::kStatusTitle, name.c_str(), ip.c_str()));
    status_->SetStatMessage(text::Format(text::kStatusAtRest, name.c_str(), ip.c_str()));
}

void Router::GetSystemInfo() {
    std::string name = setup_->GetDomainName();
    std::string ip = setup_->GetDomainIp();
    // Only a value the file leaves empty is detected: one it gives always wins.
    if (!setup_->DetectsName() && !setup_->DetectsIp()) {
        Display(text::Format(text::kReadyUsingDomain, name.c_str(), ip.c_str()));
        SetDomainDisplay(name, ip);
        return;
    }
    DisplayMessage(text::kDetectingStatus);
    Display(text::kDetecting);
    // The host's own name to its address, then that address back to its official name: both
    // asked of the resolver without waiting, so the loop goes on serving meanwhile.
    hostLookup_->Cancel(hostRequest_);
    hostRequest_ = 0;
    std::string host = platform::HostLookup::LocalHostName(128);
    if (!host.empty()) {
        hostRequest_ = hostLookup_->Start(host, [this](int, const platform::HostResult& forward) {
            hostRequest_ = 0;
            if (forward.error == 0 && !forward.addresses.empty()) {
                hostRequest_ = hostLookup_->Start(forward.addresses.front(),
                                                  [this](int, const platform::HostResult& r) {
                                                      hostRequest_ = 0;
                                                      DoHostNotification(r);
                                                  });
            }
            if (hostRequest_ == 0) HostNotResolved();
        });
    }
    if (hostRequest_ == 0) HostNotResolved();
}

void Router::HostNotResolved() {
    Display(text::kHostNotResolved);
    ClearMessage();
}

// What detection found is used in memory where the file gives no value, never written to it.
void Router::DoHostNotification(const platform::HostResult& result) {
    if (result.error == 0 && !result.addresses.empty()) {
        Display(text::Format(text::kHostResolved, result.officialName.c_str(),
                             result.addresses.front().c_str()));
        std::string name = result.officialName;
        std::string ip = result.addresses.front();
        CutTo(name, 127);
        CutTo(ip, 45);  // the longest IPv6 text
        setup_->SetDetected(name, ip);
    }
    const std::string name = setup_->GetDomainName();
    const std::string ip = setup_->GetDomainIp();
    Display(text::Format(text::kReadyUsingDomain, name.c_str(), ip.c_str()));
    SetDomainDisplay(name, ip);
}

// ---- display ------------------------------------------------------------------------------

void Router::Display(const std::string& text) {
    std::string shown = text;
    // The event list gets the text with exactly one CR LF at its end.
    if (shown.size() >= 2 && shown.compare(shown.size() - 2, 2, "\r\n") == 0) {
    } else if (!shown.empty() && shown.back() == '\r') {
        shown += '\n';
    } else if (!shown.empty() && shown.back() == '\n') {
        shown.insert(shown.size() - 1, "\r");
    } else {
        shown += "\r\n";
    }
    if (status_) status_->Display(shown);
    ScheduleEventFlush();

    // The log gets it without the trailing line end and without leading line breaks.
    std::string logged = shown.substr(0, shown.rfind('\r'));
    std::size_t start = logged.find_first_not_of("\r\n");
    if (start == std::string::npos) return;
    logged.erase(0, start);
    if (log_) log_->Write(logged);
}

// Event lines are gathered while the loop works and written together once its current work
// is done: one write for the many lines of a busy moment. The lines of that moment are all a
// crash can lose.
void Router::ScheduleEventFlush() {
    if (flushPosted_) return;
    if (!window_) {
        FlushEvents();
        return;
    }
    flushPosted_ = true;
    window_->Post(kFlushEvents);
}

void Router::FlushEvents() {
    flushPosted_ = false;
    if (log_) log_->Flush();
    console_.FlushEvents();
}

void Router::DisplayMessage(const std::string& text) {
    if (status_) status_->SetStatMessage(text);
}

void Router::ClearMessage() {
    if (!setup_) return;
    SetDomainDisplay(setup_->GetDomainName(), setup_->GetDomainIp());
}

void Router::RefreshNameList() {
    if (!status_ || !users_) return;
    using platform::NameEntry;
    using platform::NameKind;
    std::vector<NameEntry> accounts;
    accounts.reserve(users_->Count());
    for (int i = 0; i < users_->Count(); ++i) {
        // The real name first, the mailbox beside it: two holders of one name stay apart.
        accounts.push_back({users_->GetRecord(i),
                            users_->GetUserNameA(i) + " (" + users_->GetUserMailbox(i) + ")"});
    }
    status_->SetNames(NameKind::kAccount, accounts);
    std::vector<NameEntry> lists;
    if (groups_) {
        for (const std::string& name : groups_->Names()) lists.push_back({name, name});
    }
    status_->SetNames(NameKind::kList, lists);
    std::vector<NameEntry> catalogs;
    for (const std::string& name : CatalogEditor::ReadCatalogs(programDir_)) {
        catalogs.push_back({name, name});
    }
    status_->SetNames(NameKind::kCatalog, catalogs);
}

SpoolSpace& Router::GetSpoolSpace() {
    if (!spoolSpace_) spoolSpace_ = std::make_unique<SpoolSpace>(GetServerContext());
    return *spoolSpace_;
}

ServerContext Router::GetServerContext() {
    return ServerContext{programDir_, setup_.get(), [this](const std::string& t) { Display(t); },
                         &files_,     turns_,       &unreadable_};
}

void Router::RefreshGroups() {
    // Group files are tables like any other: one made or removed by hand counts at once.
    TGroupList fresh;
    fresh.ReadGroups(programDir_, &files_);
    if (fresh.Names() == groups_->Names()) return;
    *groups_ = std::move(fresh);
    RefreshNameList();
}

bool Router::IsValidGroup(const std::string& address) {
    if (!groups_ || !setup_) return false;
    RefreshGroups();
    return groups_->IsValidGroup(address, setup_->GetDomainName()) >= 0;
}

void Router::ExpandMailingLists(const std::string& sender, std::vector<Recipient>& recipients) {
    if (!groups_ || !setup_) return;
    RefreshGroups();
    ServerContext server = GetServerContext();
    // The warning goes out with the copies of the post, in their commit (TakeListNotices): once
    // per message, and only when its copies are durable.
    listNotices_.clear();
    TGroupList::ExpansionHooks hooks;
    hooks.readOnlyRefused = [this, server](const std::string& from, const std::string& list) {
        std::unique_ptr<StagedFile> warning = Daemon::PrepareReadOnlyWarning(server, from, list);
        if (warning) listNotices_.push_back(std::move(warning));
    };
    groups_->ExpandMailingLists(server, sender, recipients, hooks);
    if (!listNotices_.empty() && window_) window_->Post(kDropListNotices);
}

std::vector<std::unique_ptr<StagedFile>> Router::TakeListNotices() {
    return std::exchange(listNotices_, {});
}

void Router::RebuildEveryoneGroup() {
    if (!users_ || !groups_) return;
    korvane::RebuildEveryoneGroup(GetServerContext(), *users_, *groups_);
}

void Router::ShowCounters() {
    status_->SetRawStats(rawConverted_);
    status_->SetPopStats(static_cast<int>(popIn_));
    status_->SetSmtpStats(smtpIn_, smtpOut_);
    status_->SetUserStats(users_->Count());
}

// ---- timers and the queue run --------------------------------------------------------------

void Router::EvTimer(int timerId) {
    if (timerId == kRouteStepTimer) {
        window_->KillTimer(kRouteStepTimer);  // once
        if (routing_) routing_->Step();
        return;
    }
    if (timerId == kCollectionTimer) {
        CollectionTick(platform::LocalTime::Now(turns_));
        return;
    }
    if (timerId == kArrivalTimer) {
        ArrivalTick();
        return;
    }
    if (timerId != kQueueTimer) return;
    platform::ProgramStarter::ReapFinished();

    long seconds = static_cast<long>(std::time(nullptr) - startTime_);
    long hours = seconds / 3600;
    long minutes = (seconds - hours * 3600) / 60;
    status_->SetUptime(text::Format(text::kUptime, hours, minutes));
    long left = static_cast<long>(countdown_) * 5;
    status_->SetCountdown(text::Format(text::kCountdown, left / 60, left % 60));
    ShowCounters();

    int taken = countdown_--;
    if (taken > 0) return;
    QueueRun();
}

void Router::ArrivalTick() {
    if (!setup_ || !setup_->RouteOnArrival()) {
        arrivals_.reset();  // off: nothing is watched
        arrivalPending_ = false;
        return;
    }
    if (!arrivals_) {
        arrivals_ = std::make_unique<platform::DirectoryWatch>();
        arrivals_->Add(setup_->GetMailSpoolPath());
        arrivals_->Add(setup_->GetRawFilePath());
        arrivalPending_ = true;  // what is there already
    }
    std::vector<platform::DirectoryWatch::Change> changes;
    std::vector<int> ended;
    if (!arrivals_->Drain(changes, ended) || !ended.empty()) {
        arrivals_.reset();  // looked at afresh at the next tick
        arrivalPending_ = true;
    }
    for (const auto& c : changes) {
        const std::string& n = c.name;
        if (c.removed || n.size() < 4) continue;
        const std::string ext = ToUpperAscii(n.substr(n.size() - 4));
        if (ext == ".MSG" || ext == ".RAW") arrivalPending_ = true;
    }
    if (!arrivalPending_ || inQueueRun_ || !networkReady_) return;
    arrivalPending_ = false;
    FlagGuard arrival(arrivalRun_);
    QueueRun();
}

void Router::ProcessNow() {
    countdown_ = 0;
    EvTimer(kQueueTimer);
}

void Router::RecomputeInterval(int minutes) {
    countdown_ = minutes * 12;
}

void Router::QueueRun() {
    if (inQueueRun_) return;
    inQueueRun_ = true;
    // A run for mail that just arrived leaves the schedule, the outpost program and the
    // collection to the timed runs.
    const bool timed = !arrivalRun_;
    if (timed) countdown_ = setup_->GetTimerInterval() * 12;
    if (!networkReady_) networkReady_ = InitNetwork();

    std::string outpost = timed ? setup_->GetOutpostProcessName() : std::string();
    int started = timed ? MailProcesser::StartProgram(*this, outpost) : -1;
    if (started == 0) {
        WriteTextFile(setup_->GetMailSpoolPath() + "POSTLOCK.LCK",
                      std::string(text::kLockCount) + "\n");
    } else if (started == -1 && !outpost.empty()) {
        Display(text::Format(text::kOutpostMissing, outpost.c_str()));
    }

    // The routing pass starts once the converted messages are durable in the spool.
    mailProcesser_->ConvertRawFiles([this](int converted) {
        rawConverted_ += converted;
        status_->SetRawStats(rawConverted_);
        // The routing pass follows once the command messages and their replies are committed.
        mailProcesser_->ProcessDaemonMail([this](int) {
            // The run ends with its routing pass.
            RouteMail(setup_->GetMailSpoolPath(), [this]() {
                inQueueRun_ = false;
                NotifyIdle();
            });
        });
    });
    if (timed && Scheduler(programDir_).CollectAtDefault()) CollectPopMail();
}

// ---- collection -------------------------------------------------------------------------------

void Router::CollectionTick(const platform::LocalTime& now) {
    if (!setup_) return;
    if (Scheduler(programDir_).DueInSlot(now, collectionSlot_)) CollectPopMail();
}

void Router::CollectPopMail() {
    if (!setup_ || !network_ || !networkReady_) return;
    const std::string lock = setup_->GetSmtpInboundQueue() + text::kPopIndexName;
    if (FileExists(lock)) return;            // a collection is open
    if (!GetSpoolSpace().HasRoom()) return;  // the host keeps the mail until there is room
    Scheduler scheduler(programDir_);
    CollectionParms parms;
    if (!scheduler.GetHostName(parms.host) || !scheduler.GetUserNameA(parms.userName) ||
        !scheduler.GetPassword(parms.password)) {
        return;
    }
    parms.port = setup_->GetRemotePopPort();
    parms.removeMail = scheduler.CmRemoveMail();
    parms.idsFile = programDir_ + text::kCollectedIdsFileName;
    // The collector has a place of its own: clients holding every inbound place never keep it
    // out.
    SessionRegistry& registry = network_->Registry();
    const int number = registry.NextNumber();
    if (number == 0 || !registry.Admission().HasRoom(SessionAdmission::Pool::kCollector)) return;
    auto made = std::make_unique<PopWnd>(network_->Context(), number, *users_);
    PopWnd* session = made.get();
    registry.Adopt(std::move(made), SessionAdmission::Pool::kCollector);
    if (!session->LockClientSession(lock)) {
        session->SetFinished(true);
        session->DisConnect();
        return;
    }
    session->StartCollection(parms, Spool());
}

void Router::ProcessBad() {
    if (!networkReady_) networkReady_ = InitNetwork();
    RouteMail(setup_->GetBadMessagePath());
}

// ---- routing --------------------------------------------------------------------------------

bool Router::Busy() const {
    return inQueueRun_ || (routing_ && routing_->Running());
}

void Router::WhenIdle(std::function<void()> f) {
    if (!f) return;
    if (!Busy()) {
        f();
        return;
    }
    idleHooks_.push_back(std::move(f));
}

void Router::NotifyIdle() {
    if (Busy()) return;
    std::vector<std::function<void()>> hooks = std::move(idleHooks_);
    idleHooks_.clear();
    for (auto& hook : hooks) hook();
}

void Router::RouteMail(const std::string& directory, std::function<void()> done) {
    if (!routing_) {
        if (done) done();
        return;
    }
    routing_->Start(directory, std::move(done));
}

int Router::OutboundSessions() const {
    return outbound_ ? outbound_->Sessions() : 0;
}

std::size_t Router::RemoteWaiting() const {
    return outbound_ ? outbound_->Waiting() : 0;
}

void Router::StartWaitingRemote() {
    // A place freed: the remote messages waiting for one start now.
    if (outbound_) outbound_->StartWaiting();
}

// ---- operator commands ------------------------------------------------------------------------

bool Router::CanClose() {
    return console_.AskYesNo(platform::kTitleQuestion, text::LoadString(text::kStopServer));
}

void Router::Stop(int exitCode) {
    if (endProcess_) endProcess_(exitCode);
}

}  // namespace korvane
