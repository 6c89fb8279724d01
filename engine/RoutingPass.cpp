#include "engine/RoutingPass.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "base/FileHelpers.h"
#include "base/LineReader.h"
#include "base/StringHelpers.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "engine/DeliverySteps.h"
#include "engine/Outbound.h"
#include "engine/RouteDecision.h"
#include "message/MessageCopy.h"
#include "message/Recipient.h"
#include "message/Rfc822.h"
#include "net/DataFileSource.h"
#include "net/ReturnedMail.h"
#include "platform/Privileges.h"
#include "platform/TextCase.h"
#include "protocol/SmtpClient.h"
#include "queue/AttemptMarker.h"
#include "queue/DeliveryBatch.h"
#include "queue/MessageFileName.h"
#include "queue/QueueState.h"
#include "queue/StagedFile.h"
#include "services/Daemon.h"
#include "services/DeliveryEffects.h"
#include "services/FilterMessage.h"
#include "services/MBF.h"
#include "services/RawWnd.h"
#include "tables/AliasEditor.h"
#include "tables/GatewayEditor.h"
#include "tables/KillFileEditor.h"
#include "tables/UserListObj.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

// Messages routed per loop event, and the time one step may take: the loop serves sessions
// and commands between steps, so a long pass slows the sessions that run meanwhile little.
constexpr int kStepMessages = 128;
constexpr auto kStepTime = std::chrono::milliseconds(4);
// While connections are open a step takes half as long as the loop spent on everything else
// since the last one (the sessions' commands and the commits they wait for), within these
// bounds: busy clients then keep about two thirds of the loop, and a client's round trip waits
// for at most the longer bound.
constexpr auto kMinStepWithSessions = std::chrono::microseconds(150);
constexpr auto kStepTimeWithSessions = std::chrono::microseconds(750);
// While sessions keep the loop busy (at least kBusyLoopCpu of its processor time went to other
// work since the last step), the next step comes after kBackgroundGapMs instead of at once: the
// loop sleeps meanwhile, so the processor serves the sessions, their commits and their clients
// first, and routing goes on at a fraction of its speed until they are quiet.
constexpr long long kBusyLoopCpuUs = 100;
constexpr int kBackgroundGapMs = 3;
// Batches at the flush worker at once; the pass routes ahead while they are flushed.
constexpr int kMaxInFlight = 2;

std::string ErrorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Why an account's mail directory cannot take mail, or empty when it can (made when missing).
std::string MailDirProblem(const std::string& dir) {
    if (dir.empty()) return "no directory is set";
    std::error_code ec;
    std::string bare = dir.size() > 1 && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
    fs::file_status st = fs::status(bare, ec);
    if (fs::is_directory(st)) return {};
    if (fs::exists(st)) return "it is not a directory";
    if (CreateDir(dir)) return {};
    return "it is missing and cannot be created";
}

// The lines of a list notice file (comments left out); none when it is missing.
std::vector<std::string> ReadNotice(const std::string& path) {
    constexpr std::size_t kNoticeLineLength = 254;
    std::vector<std::string> lines;
    LineReader in(path);
    std::string line;
    while (in.ReadLine(line, kNoticeLineLength)) {
        if (!line.empty() && line.front() == '#') continue;
        lines.push_back(line);
    }
    return lines;
}

// A staged copy as CreateRfc822Message writes it.
class StagedSink : public ByteSink {
  public:
    explicit StagedSink(StagedFile& out) : out_(out) {}
    bool Write(std::string_view bytes) override { return out_.Write(bytes); }

  private:
    StagedFile& out_;
};

}  // namespace

struct RoutingPass::Pass {
    std::string directory;
    std::vector<std::string> names;  // the names present when the pass began
    std::size_t next = 0;
    int inFlight = 0;
    int expanded = 0;    // list messages made into copies (which the spool gets)
    bool again = false;  // the second round over the spool, for those copies, has begun
    DeliveryBatch batch;
    // Side effects of the deliveries staged in the batches, by spool file: carried out once
    // that delivery is durable, dropped when it fails.
    std::map<std::string, std::unique_ptr<DeliveryEffects>> effects;
    std::vector<std::function<void()>> done;
    // The settings the routing of a message needs, read at the start of each step.
    std::string domain, killFile, badDir;
    bool routeBack = false, toPostmaster = false, toBad = false;
    bool inBadDir = false;  // the pass is over the bad message directory itself
    bool Routing() const { return next < names.size(); }
};

RoutingPass::RoutingPass(Collaborators with)
    : with_(std::move(with)),
      flush_(std::make_unique<platform::FlushWorker::Client>(with_.worker)) {}

RoutingPass::~RoutingPass() {
    flush_.reset();
}

namespace {

// The processor time of the calling thread, in microseconds.
long long ThreadCpuUs() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

void RoutingPass::PostStep() {
    if (stepPosted_) return;
    stepPosted_ = true;
    if (with_.postStep) with_.postStep(background_ ? kBackgroundGapMs : 0);
}

void RoutingPass::Start(const std::string& directory, std::function<void()> done) {
    auto running = passes_.find(directory);
    if (running != passes_.end()) {  // one pass per directory at a time
        if (done) running->second->done.push_back(std::move(done));
        return;
    }
    if (!ListFiles(directory, "QLOCK.LCK").empty()) {
        if (done) done();
        return;
    }
    auto pass = std::make_unique<Pass>();
    pass->directory = directory;
    pass->names = ListFiles(directory, "*.MSG");
    if (done) pass->done.push_back(std::move(done));
    passes_[directory] = std::move(pass);
    PostStep();
}

void RoutingPass::Step() {
    stepPosted_ = false;
    const long long cpu = ThreadCpuUs();
    background_ = with_.sessionsOpen && with_.sessionsOpen() && lastStepCpu_ != 0 &&
                  cpu - lastStepCpu_ >= kBusyLoopCpuUs;
    std::vector<std::string> dirs;
    for (const auto& [dir, pass] : passes_) dirs.push_back(dir);
    for (const std::string& dir : dirs) {
        auto it = passes_.find(dir);
        if (it != passes_.end()) StepPass(*it->second);
    }
    for (const std::string& dir : dirs) EndIfDone(dir);
    lastStepCpu_ = ThreadCpuUs();
    bool more = false;
    for (const auto& [dir, pass] : passes_) {
        if (pass->Routing() && pass->inFlight < kMaxInFlight) more = true;
    }
    if (more) PostStep();
}

void RoutingPass::StepPass(Pass& pass) {
    const Setup& setup = with_.setup;
    pass.domain = setup.GetDomainName();
    pass.killFile = setup.GetGlobalKillFileName();
    pass.badDir = setup.GetBadMessagePath();
    pass.routeBack = setup.RouteBack();
    pass.toPostmaster = setup.SendToPostmaster();
    pass.toBad = setup.SendToBadMsgDir();
    std::error_code ec;
    pass.inBadDir = fs::equivalent(pass.directory, pass.badDir, ec);
    using Duration = std::chrono::steady_clock::duration;
    const auto started = std::chrono::steady_clock::now();
    Duration stepTime = kStepTime;
    if (with_.sessionsOpen && with_.sessionsOpen()) {
        stepTime = std::clamp<Duration>((started - lastStepEnd_) / 2, kMinStepWithSessions,
                                        kStepTimeWithSessions);
    }
    for (int n = 0; n < kStepMessages && pass.Routing() && pass.inFlight < kMaxInFlight; ++n) {
        RouteOne(pass, pass.directory + pass.names[pass.next++]);
        if (pass.batch.Full()) CommitBatch(pass);
        if (std::chrono::steady_clock::now() - started >= stepTime) break;
    }
    if (!pass.Routing() && !pass.batch.Empty()) CommitBatch(pass);
    lastStepEnd_ = std::chrono::steady_clock::now();
}

void RoutingPass::CommitBatch(Pass& pass) {
    ++pass.inFlight;
    const std::string dir = pass.directory;
    pass.batch.Commit(
        *flush_, [this, dir](const std::vector<DeliveryBatch::Outcome>& outcomes, bool flushed) {
            auto it = passes_.find(dir);
            if (!flushed) Show(text::kFlushFailed);
            for (const DeliveryBatch::Outcome& o : outcomes) {
                if (o.error != 0 && flushed && !o.original.empty()) {
                    Show(text::Format(text::kNotCommitted, o.original.c_str(), o.target.c_str(),
                                      ErrorText(o.error).c_str()));
                }
            }
            if (it == passes_.end()) return;
            for (const DeliveryBatch::Outcome& o : outcomes) {
                FinishEffects(*it->second, o.original, o.target, o.error == 0);
            }
            --it->second->inFlight;
            EndIfDone(dir);
            if (passes_.count(dir) != 0) PostStep();
        });
}

void RoutingPass::FinishEffects(Pass& pass, const std::string& original, const std::string& target,
                                bool delivered) {
    auto it = pass.effects.find(original);
    if (it == pass.effects.end()) return;
    std::unique_ptr<DeliveryEffects> effects = std::move(it->second);
    pass.effects.erase(it);
    if (delivered) effects->Complete(target);
}

DeliverySteps RoutingPass::Steps() const {
    return DeliverySteps(with_.server, with_.users, with_.groups, with_.inFlight);
}

bool RoutingPass::SendToGateway(Pass& pass, Rfc822& message, const std::string& path) {
    auto effects = std::make_unique<DeliveryEffects>(with_.server);
    std::size_t staged = pass.batch.Size();
    if (!Steps().SendToGateway(message, path, pass.batch, *effects)) return false;
    if (pass.batch.Size() > staged) pass.effects[path] = std::move(effects);
    return true;
}

void RoutingPass::EndIfDone(const std::string& directory) {
    auto it = passes_.find(directory);
    if (it == passes_.end()) return;
    Pass& pass = *it->second;
    if (pass.Routing() || !pass.batch.Empty() || pass.inFlight > 0) return;
    if (pass.expanded > 0 && !pass.inBadDir && !pass.again) {
        // The copies of list messages are routed in the same run: one more round over what
        // came into the spool since the pass began (a copy's own Reply-To keeps it from being
        // expanded again).
        pass.again = true;
        pass.expanded = 0;
        std::vector<std::string> fresh = ListFiles(directory, "*.MSG");
        const std::set<std::string> routed(pass.names.begin(), pass.names.end());
        std::erase_if(fresh, [&routed](const std::string& n) { return routed.count(n) != 0; });
        pass.names = std::move(fresh);
        pass.next = 0;
        PostStep();
        return;
    }
    const bool toSpool = pass.inBadDir && pass.expanded > 0;
    if (!pass.inBadDir && with_.inFlight) with_.inFlight->notes.EndRound();
    if (!pass.inBadDir) RemoveOrphanQueueStates(directory);
    std::vector<std::function<void()>> done = std::move(pass.done);
    passes_.erase(it);
    for (auto& f : done) f();
    if (with_.ended) with_.ended();
    // List messages requeued from the bad message directory left their copies in the spool.
    if (toSpool) Start(with_.setup.GetMailSpoolPath());
}

std::uint64_t RoutingPass::UnreadMark() const {
    return with_.server.unreadable ? with_.server.unreadable->Count() : 0;
}

void RoutingPass::ShowOnce(const std::string& key, const std::string& text) {
    if (!with_.inFlight || with_.inFlight->notes.Once(key)) Show(text);
}

bool RoutingPass::Waits(std::uint64_t mark, const std::string& path) {
    const UnreadableFiles* unread = with_.server.unreadable;
    if (!unread || unread->Count() == mark) return false;
    const std::string why = ErrorText(unread->LastError());
    ShowOnce("unreadable " + unread->LastPath() + " " + why,
             text::Format(text::kWaitsForFile, path, unread->LastPath(), why));
    return true;
}

void RoutingPass::RemoveOrphanQueueStates(const std::string& directory) {
    // A message that left the spool another way (delivered locally, set aside, deleted by
    // hand) leaves its queue state behind: it goes once its message is gone.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(directory, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, QueueState::kExtension) != 0)
            continue;
        const std::string message = directory + name.substr(0, name.size() - 4) + ".MSG";
        if (!FileExists(message)) DeleteFile(directory + name);
    }
}

void RoutingPass::RouteOne(Pass& pass, const std::string& path) {
    Rfc822 message(path, with_.server.display);
    if (message.IsLocked()) return;
    if (!message.ParseMessage()) {
        if (message.GetParseStatus() == Rfc822::ParseStatus::Unreadable) {
            // Permissions, descriptors, an I/O error: nothing says the message is bad.
            const std::string why = ErrorText(message.GetReadError());
            ShowOnce("message " + path + " " + why, text::Format(text::kUnreadableKept, path, why));
            return;
        }
        RouteUnparseable(pass, path);
        return;
    }
    if (SetAsideDamaged(pass, message, path)) return;
    const ServerContext& server = with_.server;
    RouteTables tables;
    tables.suppressed = [&pass, &server](const std::string& sender) {
        return KillFileEditor::IsMember(server, pass.killFile, sender);
    };
    tables.gateway = [&server](const std::string& domain) {
        GatewayEditor::Gateway gateway;
        return GatewayEditor::GetGatewayPath(server, domain, gateway);
    };
    tables.account = [this, &pass](const std::string& address) {
        std::string asked = address;  // the look-up may rewrite what it is given
        return with_.users.GetUserByAddress(asked, pass.domain);
    };
    tables.alias = [&server](const std::string& address) {
        std::string translated;
        AliasEditor::TranslateAlias(server, address, translated);
        return translated;
    };
    tables.list = [this](const std::string& address) {
        return with_.lists != nullptr && with_.lists->IsValidGroup(address);
    };
    // A table that cannot be read answers nothing: the message waits for it.
    const std::uint64_t mark = UnreadMark();
    tables.unreadable = [this, mark]() { return UnreadMark() != mark; };
    const RouteDecision decision =
        DecideRoute(message.GetSender(), message.GetRecipient(), message.GetRemoteHost(),
                    pass.domain, tables, message.GetReplyTo());
    switch (decision.kind) {
        case RouteKind::kWait:
            Waits(mark, path);
            return;
        case RouteKind::kList:
            RouteList(pass, message, path, decision.list);
            return;
        case RouteKind::kSuppressed:
            Show(text::Format(text::kSenderRejected, message.GetSender().c_str()));
            Show(text::kSenderInGlobalKill);
            DeleteMessageFile(path);
            return;
        case RouteKind::kGateway:
            if (SendToGateway(pass, message, path)) {
                Waits(mark, path);  // its format's template could not be read
                return;
            }
            [[fallthrough]];  // the gateway went meanwhile: out over SMTP
        case RouteKind::kRemote:
            if (SetAsideUnfinished(pass, message, path)) return;
            RouteRemote(pass, message, path);
            return;
        case RouteKind::kLocal:
            RouteLocal(pass, message, path, decision.account, mark);
            return;
        case RouteKind::kUnknown:
            RouteUnknownUser(pass, message, path);
            return;
    }
}

void RoutingPass::RouteRemote(Pass&, Rfc822& message, const std::string& path) {
    Outbound* outbound = with_.outbound ? with_.outbound() : nullptr;
    if (!outbound) return;  // no network yet: the message waits for a later pass
    // A message without an outbound place waits in Outbound's list; the pass goes on.
    outbound->Route(message, path);
}

void RoutingPass::RouteUnparseable(Pass& pass, const std::string& path) {
    const std::string& bad = pass.badDir;
    if (pass.inBadDir) {
        Show(text::Format(text::kUnparseableStays, path.c_str()));
        return;
    }
    int error = 0;
    std::string target = pass.batch.Add(path, false, bad, "KV", ".MSG", path, &error);
    if (target.empty()) {
        Show(text::Format(text::kCopyFailedKept, path.c_str(), ErrorText(error).c_str()));
        return;
    }
    Show(text::Format(text::kUnparseableToBad, path.c_str(), target.c_str()));
}

std::string RoutingPass::StageInBad(Pass& pass, const std::string& path) {
    int error = 0;
    std::string target = pass.batch.Add(path, false, pass.badDir, "KV", ".MSG", path, &error);
    if (target.empty()) Show(text::Format(text::kCopyFailedKept, path, ErrorText(error)));
    return target;
}

bool RoutingPass::SetAsideDamaged(Pass& pass, Rfc822& message, const std::string& path) {
    std::string address, why;
    if (message.SenderDamaged()) {
        address = message.GetSender();
        why = "the sender: cut short by a NUL or holding control characters";
    } else if (message.RecipientDamaged()) {
        address = message.GetRecipient();
        why = "the recipient: cut short by a NUL or holding control characters";
    } else {
        // A bare name is a mailbox of this domain.
        message.SetRecipient(LocalForm(message.GetRecipient(), pass.domain));
        std::string problem = AddressProblem(message.GetRecipient());
        if (problem.empty()) return false;
        address = message.GetRecipient();
        why = "the recipient: " + problem;
    }
    if (pass.inBadDir) {
        Show(text::Format(text::kDamagedAddressStays, path, PrintableText(address), why));
        return true;
    }
    std::string target = StageInBad(pass, path);
    if (!target.empty())
        Show(text::Format(text::kDamagedAddressToBad, path, PrintableText(address), why, target));
    return true;
}

bool RoutingPass::SetAsideUnfinished(Pass& pass, Rfc822& message, const std::string& path) {
    AttemptMarker marker(path);
    const int unfinished = marker.Unfinished();
    if (unfinished < AttemptMarker::kMaxUnfinished) return false;
    // Sending it once more could stop the server again.
    if (IsServerAccountSender(message.GetSender())) {
        DeleteMessageFile(path);  // the server's own mail is never returned
        marker.End();
        Show(text::Format(text::kPoisonDropped, path, unfinished));
        return true;
    }
    std::string why;
    const std::string target = ReturnedMail::Stage(
        pass.batch, with_.setup.GetRawFilePath(), pass.domain, path, message.GetSender(),
        {text::Format(text::kPoisonNote, unfinished, PrintableText(message.GetRecipient()))}, &why);
    if (target.empty()) {
        Show(text::Format(text::kReturnNotWritten, path, BareAddress(message.GetSender()), why));
        return true;
    }
    marker.End();
    Show(text::Format(text::kPoisonReturned, path, unfinished, target));
    return true;
}

void RoutingPass::RouteLocal(Pass& pass, Rfc822& message, const std::string& path, int index,
                             std::uint64_t mark) {
    UserListObj& users = with_.users;
    std::string mailDir = users.GetUserMailDir(index);
    if (!mailDir.empty()) mailDir = WithTrailingSlash(mailDir);
    std::string problem = MailDirProblem(mailDir);
    if (!problem.empty()) {
        ShowOnce("maildir " + mailDir + " " + problem,
                 text::Format(text::kMailDirUnusable, mailDir, users.GetUserNameA(index), problem,
                              path));
        return;
    }
    // Forwarded copy and automatic reply, attachments, the copy itself, then the delivery
    // confirmation and the auto-process program: all but the copy wait in effects until the
    // copy is durable (CommitBatch), so a delivery that fails and is retried does none twice.
    DeliverySteps steps = Steps();
    auto effects = std::make_unique<DeliveryEffects>(with_.server);
    steps.BeforeCopy(message, index, *effects);

    std::string format = users.GetMailboxFormat(index, 15);
    // An unread forwarding, reply or format file would deliver otherwise than the account says.
    if (Waits(mark, path)) return;
    MBF mbf(with_.server.programDir, format, with_.server.files);
    std::string rewritten;
    if (users.AutoDecode(index) &&
        !steps.Extract(message, users.GetUserFileDir(index), mbf, *effects, rewritten)) {
        return;  // stays in the spool; effects are dropped
    }

    // The copy is written straight into the mailbox under a hidden name the batch takes over.
    std::string converted;
    FilterOptions options;
    options.stageDir = mailDir;
    options.spares = &with_.worker.Spares();
    FilterMessage(with_.server, message, format, converted, options);
    if (!rewritten.empty()) {
        DeleteMessageFile(rewritten);
        message.SetMessageFileName(path);
    }
    if (Waits(mark, path)) {  // the format's template
        if (!converted.empty() && FileExists(converted)) DeleteMessageFile(converted);
        return;
    }

    std::string target;
    const std::size_t staged = pass.batch.Size();
    if (!converted.empty()) {
        // The copy lies in the mailbox under a hidden name already: the batch takes it over.
        target =
            pass.batch.AddWritten(converted, mailDir, mbf.GetMsgPrefix(), mbf.GetMsgExt(), path);
    }
    if (!target.empty()) {
        // The effects join the copy's unit: durable in the commit that takes the spool file.
        steps.AfterCopy(message, index, *effects);
        if (Waits(mark, path)) {
            pass.batch.TruncateTo(staged);
            return;
        }
        if (!effects->Stage(pass.batch, target, with_.setup.GetMailSpoolPath())) {
            pass.batch.TruncateTo(staged);
            target.clear();
        }
    }
    int closed = 0;
    if (target.empty() && !platform::Privileges::MayUse(mailDir, false, true, true, &closed)) {
        // A mailbox closed to the server (made by another user): said once while it lasts.
        const std::string why = "it cannot be written (" + ErrorText(closed) + ")";
        ShowOnce(
            "maildir " + mailDir + " " + why,
            text::Format(text::kMailDirUnusable, mailDir, users.GetUserNameA(index), why, path));
    } else if (target.empty()) {
        Show(text::Format(text::kCantCreate, mailDir.c_str()));
        Show(text::Format(text::kNotDelivered, path.c_str()));
        Show(text::Format(text::kIntendedFor, users.GetUserNameA(index).c_str()));
        Show(text::kNotRemoved);
    } else {
        pass.effects[path] = std::move(effects);
    }
    // A copy the batch did not take (or took back) is removed.
    if (target.empty() && !converted.empty() && FileExists(converted)) DeleteMessageFile(converted);
}

void RoutingPass::RouteUnknownUser(Pass& pass, Rfc822& message, const std::string& path) {
    const std::string recipient = message.GetRecipient();
    Show(text::Format(text::kUnknownLocalUser, recipient.c_str()));

    // The copy for the bad message directory, the notices and the removal of the spool file are
    // one unit: durable together in the batch's commit, or not at all (the message stays and
    // nothing was sent, so a retry never sends a notice twice).
    const std::size_t mark = pass.batch.Size();
    pass.batch.StartUnit();
    std::string badCopy;
    if (pass.toBad) {
        int error = 0;
        badCopy = pass.batch.Add(path, false, pass.badDir, "KV", ".MSG", path, &error);
        if (badCopy.empty()) {
            Show(text::Format(text::kCopyFailedKept, path.c_str(), ErrorText(error).c_str()));
            return;
        }
    }
    // A notice that cannot be written keeps a message that has no copy (a full disk never
    // loses it); beside a copy it is left out.
    auto notice = [&](const std::string& to) {
        if (Daemon::IsRefusedReplyAddress(to)) return true;
        std::unique_ptr<StagedFile> raw =
            Daemon::PrepareNoSuchUserMessage(with_.server, to, recipient, path);
        std::string dir = raw ? raw->Directory() : std::string();
        std::string staged = raw ? raw->Release() : std::string();
        if (staged.empty()) return false;
        pass.batch.AddStaged(staged, dir, "KV", ".RAW");
        return true;
    };
    bool noticeFailed = false;
    if (pass.routeBack) {
        if (notice(message.GetSender())) {
            Show(text::Format(text::kRoutedBack, path.c_str()));
        } else {
            noticeFailed = true;
        }
    }
    if (pass.toPostmaster) {
        std::string formed = "postmaster@" + pass.domain;
        std::string translated;
        AliasEditor::TranslateAlias(with_.server, formed, translated);
        if (!EqualsNoCase(translated, formed)) {
            if (notice(translated)) {
                Show(text::Format(text::kRoutedToPostmaster, path.c_str()));
            } else {
                noticeFailed = true;
            }
        }
    }
    if (!badCopy.empty()) {
        Show(text::Format(text::kRoutedToBad, path.c_str()));
        return;  // the spool file goes once its copy is durable
    }
    if (noticeFailed) {
        pass.batch.TruncateTo(mark);
        return;
    }
    pass.batch.AddRemoval(path, true);
}

void RoutingPass::RouteList(Pass& pass, Rfc822& message, const std::string& path,
                            const std::string& list) {
    RawListLookups& lists = *with_.lists;
    const std::uint64_t mark = UnreadMark();
    const std::string sender = message.GetSender();
    std::vector<Recipient> recipients{Recipient::Direct(list)};
    lists.ExpandMailingLists(sender, recipients);
    // Taken at once: the read-only warning goes out with the copies, or not at all.
    std::vector<std::unique_ptr<StagedFile>> notices = lists.TakeNotices();
    if (Waits(mark, path)) return;  // the list (or its suppression file) cannot be read now

    // Replies to a direct copy go where the message says; a list's copies reply to the list.
    const std::string replyTo =
        message.GetReplyTo().empty() ? sender : std::string(message.GetReplyTo());
    const std::string spool = with_.setup.GetMailSpoolPath();
    const std::string home = with_.server.programDir;
    const std::size_t staged = pass.batch.Size();
    pass.batch.StartUnit();
    for (const Recipient& recipient : recipients) {
        const CopyAddressing addressing = AddressCopy(recipient, sender, replyTo, pass.domain);
        ListNotice notice;
        const ListNotice* shown = nullptr;
        if (addressing.notice != Recipient::Via::kDirect) {
            const std::string name = addressing.notice == Recipient::Via::kList
                                         ? with_.setup.GetListWarnFileName()
                                         : with_.setup.GetModWarnFileName();
            if (!name.empty()) notice.lines = ReadNotice(name.front() == '/' ? name : home + name);
            notice.listName = addressing.listName;
            notice.poster = addressing.poster;
            shown = &notice;
        }
        // The message as it lies in the queue, its trace lines kept: it was received once.
        StagedFile out;
        DataFileSource source(path);
        bool written = out.OpenHidden(spool, &with_.worker.Spares()) && source.IsOpen();
        if (written) {
            StagedSink sink(out);
            written = CreateRfc822Message(source, sink, {}, addressing.recipient,
                                          addressing.replyTo, shown, sender) &&
                      !source.Failed();
        }
        const std::string hidden = written ? out.Release() : std::string();
        if (hidden.empty() ||
            pass.batch.AddWritten(hidden, spool, "KV", ".MSG", std::string()).empty()) {
            if (!hidden.empty()) DeleteMessageFile(hidden);
            pass.batch.TruncateTo(staged);
            Show(text::Format(text::kListCopiesNotWritten, path, list));
            return;
        }
    }
    for (std::unique_ptr<StagedFile>& warning : notices) {
        const std::string dir = warning->Directory();
        const std::string file = warning->Release();
        if (!file.empty()) pass.batch.AddStaged(file, dir, "KV", ".RAW");
    }
    pass.batch.AddRemoval(path, true);
    ++pass.expanded;
    Show(text::Format(text::kListExpandedInQueue, path, list, static_cast<int>(recipients.size())));
}

}  // namespace korvane
