#include "engine/Router.h"

#include "base/DateStamp.h"
#include "base/FileHelpers.h"
#include "base/StringHelpers.h"
#include "base/Strings.h"
#include "config/ServerContext.h"
#include "config/Setup.h"
#include "config/SetupPacket.h"
#include "engine/LogFile.h"
#include "engine/MailProcesser.h"
#include "engine/OperatorCommands.h"
#include "engine/StatusWnd.h"
#include "message/Rfc822.h"
#include "platform/HostLookup.h"
#include "platform/MessageWindow.h"
#include "platform/OperatorConsole.h"
#include "platform/ProgramStarter.h"
#include "platform/TextCase.h"
#include "queue/DeliveryBatch.h"
#include "queue/MessageFileName.h"
#include "services/Daemon.h"
#include "services/FilterMessage.h"
#include "services/MBF.h"
#include "tables/AliasEditor.h"
#include "tables/GroupList.h"
#include "tables/KillFileEditor.h"
#include "tables/UserListObj.h"
#include "tables/UserPacket.h"

namespace korvane {

using platform::kTitleInformation;

namespace {

// Sets a flag for the life of a scope.
struct FlagGuard {
    explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagGuard() { flag_ = false; }
    bool& flag_;
};

}  // namespace

Router::Router(platform::OperatorConsole& console, ConsoleDialogs* dialogs,
               std::function<void(int)> endProcess)
    : console_(console),
      dialogs_(dialogs),
      endProcess_(std::move(endProcess)),
      hostLookup_(std::make_unique<platform::HostLookup>()) {}

Router::~Router() {
    // Shutdown in order: timers, network, configuration, mail processer, log, status window.
    if (window_) {
        window_->KillTimer(kQueueTimer);
        window_->KillTimer(kCollectionTimer);
    }
    context::SetSetupParms(nullptr);
    setup_.reset();
    mailProcesser_.reset();
    log_.reset();  // writes the shutdown trailer
    context::SetDisplay(nullptr);
    users_.reset();
    groups_.reset();
    status_.reset();
    hostLookup_.reset();
    window_.reset();
}

// ---- start-up --------------------------------------------------------------------------

bool Router::SetupWindow(int* exitCode) {
    startTime_ = std::time(nullptr);
    window_ = std::make_unique<platform::MessageWindow>(
        [this](int message, std::uintptr_t, std::intptr_t) { OnMessage(message); },
        [this](int timerId) { EvTimer(timerId); });
    window_->SetTimer(kQueueTimer, 5000);
    window_->SetTimer(kCollectionTimer, 60000);

    bool configExisted = FileExists(kSetupFileName) != 0;
    context::SetDisplay([this](const std::string& t) { Display(t); });

    // The status window: event list, user list and name list.
    status_ = std::make_unique<StatusWnd>(console_);
    users_ = std::make_unique<UserListObj>(context::Current());
    groups_ = std::make_unique<TGroupList>();
    users_->SetNamesChanged([this]() { RefreshNameList(); });
    Display(text::kPreparingRouter);
    int accounts = users_->ImportUsers();
    Display(text::Format(text::kImportingAccounts, accounts));
    Display(text::kBuildingNameList);
    groups_->ReadGroups(context::ProgramDir());
    RefreshNameList();
    Display(text::kImportingCatalogs);

    setup_ = std::make_unique<Setup>(kSetupFileName, [this](const std::string& t) { Display(t); });
    context::SetSetupParms(setup_.get());
    users_->SetSetup(setup_.get());

    int interval = setup_->GetTimerInterval();
    status_->SetMinutes(interval);
    countdown_ = interval * 12;

    log_ = std::make_unique<LogFile>(setup_->GetServerLog(), kLogLimit, *setup_);

    if (!EnsureServerAccount()) {
        console_.ShowMessage(platform::kTitleProgramError,
                             text::LoadString(text::kCantCreateServerAccount));
        if (exitCode) *exitCode = 1;
        return false;
    }

    RebuildEveryoneGroup(context::Current(), *users_, *groups_);
    RefreshNameList();

    Display(text::kInitMailProcesser);
    mailProcesser_ = std::make_unique<MailProcesser>(*this);

    Display(text::kUnlocking);
    RemoveStaleLocks();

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
    account.FilterAllStrings(context::Current());
    account.mailbox = text::kServerAccountMailbox;
    account.realName = text::kServerAccountName;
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
    removeAll(context::ProgramDir(), "*.WRK");
    removeAll(inbound, "*.TMP");
    // Replies being written when a crash came are left under temporary names; none is whole.
    removeAll(raw, "*.TMP");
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
        default:
            break;
    }
}

void Router::InitSetup() {
    console_.ShowMessage(kTitleInformation,
                         std::string(text::LoadString(text::kSetupMissing1)) +
                             std::string(text::LoadString(text::kSetupMissing2)));
    if (!dialogs_) {
        // Without windows the operator completes korvane.ini by hand: say where and what.
        std::string hint = "Without windows there is no set-up dialog: complete " +
                           context::ProgramDir() + setup_->GetSetupFileName() + " by hand.";
        for (const std::string& missing : setup_->MissingSettings())
            hint += "\r\nMissing: " + missing;
        console_.ShowMessage(kTitleInformation, hint);
        return;
    }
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
    console_.ShowMessage(kTitleInformation,
                         std::string(text::LoadString(text::kTemplatesMissing1)) +
                             std::string(text::LoadString(text::kTemplatesMissing2)));
    dialogs_->RunTemplateEditor(*setup_);
}

// ---- network start and domain detection -------------------------------------------------

bool Router::InitWinsock() {
    DisplayMessage(text::kInitNetworkStatus);
    Display(text::kInitNetwork);
    // The socket layer is not part of this build yet, so it cannot start.
    Display(text::kNetworkFailure);
    return false;
}

bool Router::InitSockets() {
    return false;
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
    return ok;
}

void Router::SetDomainDisplay(const std::string& name, const std::string& ip) {
    status_->SetTitle(text::Format(text::kStatusTitle, name.c_str(), ip.c_str()));
    status_->SetStatMessage(text::Format(text::kStatusAtRest, name.c_str(), ip.c_str()));
}

void Router::GetSystemInfo() {
    std::string name = setup_->GetDomainName();
    std::string ip = setup_->GetDomainIp();
    if (!setup_->AutoDetectName() && !setup_->AutoDetectIp()) {
        Display(text::Format(text::kReadyUsingDomain, name.c_str(), ip.c_str()));
        SetDomainDisplay(name, ip);
        return;
    }
    DisplayMessage(text::kDetectingStatus);
    Display(text::kDetecting);
    std::string host = platform::HostLookup::LocalHostName(128);
    std::string address = host.empty() ? std::string() : platform::HostLookup::ResolveNow(host);
    if (!address.empty()) {
        hostLookup_->Cancel(hostRequest_);
        hostRequest_ = hostLookup_->Start(address, [this](int, const platform::HostResult& result) {
            hostRequest_ = 0;
            DoHostNotification(result);
        });
    }
    if (address.empty() || hostRequest_ == 0) {
        Display(text::kHostNotResolved);
        ClearMessage();
    }
}

void Router::DoHostNotification(const platform::HostResult& result) {
    std::string name = setup_->GetDomainName();
    std::string ip = setup_->GetDomainIp();
    if (result.error == 0 && !result.addresses.empty()) {
        Display(text::Format(text::kHostResolved, result.officialName.c_str(),
                             result.addresses.front().c_str()));
        if (setup_->AutoDetectName()) name = result.officialName;
        if (setup_->AutoDetectIp()) ip = result.addresses.front();
    }
    CutTo(name, 127);
    CutTo(ip, 19);
    Display(text::Format(text::kReadyUsingDomain, name.c_str(), ip.c_str()));
    SetDomainDisplay(name, ip);
    setup_->SetDomainName(name);
    setup_->SetDomainIp(ip);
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

    // The log gets it without the trailing line end and without leading line breaks.
    std::string logged = shown.substr(0, shown.rfind('\r'));
    std::size_t start = logged.find_first_not_of("\r\n");
    if (start == std::string::npos) return;
    logged.erase(0, start);
    if (log_) log_->Write(logged);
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
    std::vector<std::string> names = users_->GetUserNames();
    if (groups_) names.insert(names.end(), groups_->Names().begin(), groups_->Names().end());
    status_->SetNameList(names);
}

void Router::ShowCounters() {
    status_->SetRawStats(rawConverted_);
    status_->SetPopStats(static_cast<int>(popIn_));
    status_->SetSmtpStats(smtpIn_, smtpOut_);
    status_->SetUserStats(users_->Count());
}

// ---- timers and the queue run --------------------------------------------------------------

void Router::EvTimer(int timerId) {
    if (timerId == kCollectionTimer) {
        // Collection from a remote POP3 box follows its schedule once that is part of the
        // server; until then no minute asks for it.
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

void Router::ProcessNow() {
    countdown_ = 0;
    EvTimer(kQueueTimer);
}

void Router::RecomputeInterval(int minutes) {
    countdown_ = minutes * 12;
}

void Router::QueueRun() {
    if (inQueueRun_) return;
    FlagGuard busy(inQueueRun_);
    countdown_ = setup_->GetTimerInterval() * 12;
    if (!networkReady_) networkReady_ = InitNetwork();

    std::string outpost = setup_->GetOutpostProcessName();
    int started = MailProcesser::StartProgram(*this, outpost);
    if (started == 0) {
        WriteTextFile(setup_->GetMailSpoolPath() + "POSTLOCK.LCK",
                      std::string(text::kLockCount) + "\n");
    } else if (started == -1 && !outpost.empty()) {
        Display(text::Format(text::kOutpostMissing, outpost.c_str()));
    }

    rawConverted_ += mailProcesser_->ConvertRawFiles();
    status_->SetRawStats(rawConverted_);
    mailProcesser_->ProcessDaemonMail();
    RouteMail(setup_->GetMailSpoolPath());
    // Collection at every queue run joins here with the POP3 collection client.
}

void Router::ProcessBad() {
    if (!networkReady_) networkReady_ = InitNetwork();
    RouteMail(setup_->GetBadMessagePath());
}

// ---- routing --------------------------------------------------------------------------------

void Router::RouteMail(const std::string& directory) {
    if (!ListFiles(directory, "QLOCK.LCK").empty()) return;
    const std::string killFile = setup_->GetGlobalKillFileName();
    int remoteWaiting = 0;
    DeliveryBatch batch;
    batch_ = &batch;
    auto commit = [this, &batch]() {
        if (!batch.Commit()) Display(text::kFlushFailed);
    };
    for (const std::string& name : ListFiles(directory, "*.MSG")) {
        if (batch.Full()) commit();
        const std::string path = directory + name;
        Rfc822 message(path);
        if (message.IsLocked()) continue;
        if (!message.ParseMessage()) {
            DeleteMessageFile(path);
            continue;
        }
        if (KillFileEditor::IsMember(killFile, message.GetSender())) {
            Display(text::Format(text::kSenderRejected, message.GetSender().c_str()));
            Display(text::kSenderInGlobalKill);
            DeleteMessageFile(path);
            continue;
        }
        if (message.IsRemote()) {
            if (!RouteRemote(message, path)) break;
            if (FileExists(path)) ++remoteWaiting;
            continue;
        }
        RouteLocal(message, path);
    }
    commit();
    batch_ = nullptr;
    if (remoteWaiting > 0) Display(text::Format(text::kRemoteWaiting, remoteWaiting));
}

bool Router::RouteRemote(Rfc822& message, const std::string& path) {
    // Gateways take their domains' mail once they are part of the server; remote mail
    // otherwise waits for the network (and the SMTP client) to be ready.
    (void)message;
    (void)path;
    return true;
}

namespace {

// Copies src to dst whole; false (dst removed) when the copy fails or comes out short.
bool CompleteCopy(const std::string& src, const std::string& dst) {
    long size = FileSize(src);
    long copied = CopyFileA(src, dst, 0, 0);
    bool ok = copied > 0 && copied == size;
    if (!ok) DeleteMessageFile(dst);
    return ok;
}

}  // namespace

void Router::RouteLocal(Rfc822& message, const std::string& path) {
    std::string address = message.GetRecipient();
    int index = users_->GetUserByAddress(address, setup_->GetDomainName());
    if (index < 0) {
        RouteUnknownUser(message, path);
        return;
    }
    // Forwarded copies and auto-responses are queued here once carbon copies and
    // auto-responders are part of the server.

    std::string format = users_->GetMailboxFormat(index, 15);
    MBF mbf(context::ProgramDir(), format);
    // Encoded attachments are extracted here (for accounts with auto-decode on) once
    // attachment extraction is part of the server.

    std::string converted;
    FilterMessage(context::Current(), message, format, converted);

    std::string extension = mbf.GetMsgExt();
    std::string target =
        GenMessageFileName(users_->GetUserMailDir(index), mbf.GetMsgPrefix(), extension);
    if (!converted.empty() && CompleteCopy(converted, target)) {
        batch_->Add(target, path);  // the spool file goes once the copy is on disk
    } else {
        DeleteMessageFile(target);  // never leave an empty message in the mailbox
        Display(text::Format(text::kCantCreate, target.c_str()));
        Display(text::Format(text::kNotDelivered, path.c_str()));
        Display(text::Format(text::kIntendedFor, users_->GetUserNameA(index).c_str()));
        Display(text::kNotRemoved);
    }
    // Delivery confirmations and the account's auto-process program follow here once they
    // are part of the server.
    if (!converted.empty()) DeleteMessageFile(converted);
}

void Router::RouteUnknownUser(Rfc822& message, const std::string& path) {
    const std::string recipient = message.GetRecipient();
    Display(text::Format(text::kUnknownLocalUser, recipient.c_str()));
    // The message is kept when a notice it needs could not be written and no copy of it
    // went to the bad message directory, so a full disk never loses it.
    bool noticeFailed = false;
    bool keptInBad = false;
    bool badCopyFailed = false;
    std::string badCopy;

    if (setup_->RouteBack()) {
        const std::string& sender = message.GetSender();
        if (Daemon::SendNoSuchUserMessage(context::Current(), sender, recipient, path) ||
            Daemon::IsRefusedReplyAddress(sender)) {
            Display(text::Format(text::kRoutedBack, path.c_str()));
        } else {
            noticeFailed = true;
        }
    }
    if (setup_->SendToPostmaster()) {
        std::string formed = "postmaster@" + setup_->GetDomainName();
        std::string translated;
        AliasEditor::TranslateAlias(formed, translated);
        if (!EqualsNoCase(translated, formed)) {
            if (Daemon::SendNoSuchUserMessage(context::Current(), translated, recipient, path) ||
                Daemon::IsRefusedReplyAddress(translated)) {
                Display(text::Format(text::kRoutedToPostmaster, path.c_str()));
            } else {
                noticeFailed = true;
            }
        }
    }
    if (setup_->SendToBadMsgDir()) {
        std::string target = GenMessageFileName(setup_->GetBadMessagePath(), "KV", ".MSG");
        if (CompleteCopy(path, target)) {
            badCopy = target;
            Display(text::Format(text::kRoutedToBad, path.c_str()));
            keptInBad = true;
        } else {
            badCopyFailed = true;
        }
    }
    if (badCopyFailed || (noticeFailed && !keptInBad)) return;
    if (keptInBad) {
        batch_->Add(badCopy, path);
    } else {
        DeleteMessageFile(path);
    }
}

// ---- operator commands ------------------------------------------------------------------------

bool Router::RunCommand(int number, std::string* reason) {
    switch (number) {
        case command::kProcessNow:
            ProcessNow();
            return true;
        case command::kProcessBad:
            ProcessBad();
            return true;
        case command::kEditSetup:
        case command::kEditAcctTemplates:
            if (!dialogs_) {
                if (reason) *reason = "this command needs the windowed console";
                return false;
            }
            if (number == command::kEditSetup)
                EditSetup();
            else
                EditAcctTemplates();
            return true;
        case command::kExit:
            Stop(0);
            return true;
        default:
            if (reason) *reason = text::Format("command %d is not available in this build", number);
            return false;
    }
}

void Router::EditSetup() {
    if (!dialogs_ || !setup_) return;
    SetupPacket packet;
    setup_->FillPacket(packet);
    if (dialogs_->RunSetupDialog(packet) == DialogResult::Accepted) setup_->WritePacket(packet);
}

void Router::EditAcctTemplates() {
    if (dialogs_ && setup_) dialogs_->RunTemplateEditor(*setup_);
}

bool Router::CanClose() {
    return console_.AskYesNo(platform::kTitleQuestion, text::LoadString(text::kStopServer));
}

void Router::Stop(int exitCode) {
    if (endProcess_) endProcess_(exitCode);
}

}  // namespace korvane
