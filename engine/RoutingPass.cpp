#include "engine/RoutingPass.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/FileHelpers.h"
#include "base/StringHelpers.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "engine/DeliverySteps.h"
#include "engine/Outbound.h"
#include "engine/RouteDecision.h"
#include "message/Recipient.h"
#include "message/Rfc822.h"
#include "platform/TextCase.h"
#include "queue/AttemptMarker.h"
#include "queue/DeliveryBatch.h"
#include "queue/MessageFileName.h"
#include "queue/QueueState.h"
#include "queue/StagedFile.h"
#include "services/Daemon.h"
#include "services/DeliveryEffects.h"
#include "services/FilterMessage.h"
#include "services/MBF.h"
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

}  // namespace

struct RoutingPass::Pass {
    std::string directory;
    std::vector<std::string> names;  // the names present when the pass began
    std::size_t next = 0;
    int inFlight = 0;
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
    if (!pass.inBadDir) RemoveOrphanQueueStates(directory);
    std::vector<std::function<void()>> done = std::move(pass.done);
    passes_.erase(it);
    for (auto& f : done) f();
    if (with_.ended) with_.ended();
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
            Show(text::Format(text::kUnreadableKept, path.c_str(),
                              ErrorText(message.GetReadError()).c_str()));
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
    const RouteDecision decision = DecideRoute(message.GetSender(), message.GetRecipient(),
                                               message.GetRemoteHost(), pass.domain, tables);
    switch (decision.kind) {
        case RouteKind::kSuppressed:
            Show(text::Format(text::kSenderRejected, message.GetSender().c_str()));
            Show(text::kSenderInGlobalKill);
            DeleteMessageFile(path);
            return;
        case RouteKind::kGateway:
            if (SendToGateway(pass, message, path)) return;
            [[fallthrough]];  // the gateway went meanwhile: out over SMTP
        case RouteKind::kRemote:
            if (SetAsideUnfinished(pass, path)) return;
            RouteRemote(pass, message, path);
            return;
        case RouteKind::kLocal:
            RouteLocal(pass, message, path, decision.account);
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

bool RoutingPass::SetAsideUnfinished(Pass& pass, const std::string& path) {
    AttemptMarker marker(path);
    const int unfinished = marker.Unfinished();
    if (unfinished < AttemptMarker::kMaxUnfinished) return false;
    if (pass.inBadDir) {
        Show(text::Format(text::kPoisonStays, path, unfinished));
        return true;
    }
    std::string target = StageInBad(pass, path);
    if (target.empty()) return true;
    marker.End();
    Show(text::Format(text::kPoisonToBad, path, unfinished, target));
    return true;
}

void RoutingPass::RouteLocal(Pass& pass, Rfc822& message, const std::string& path, int index) {
    UserListObj& users = with_.users;
    std::string mailDir = users.GetUserMailDir(index);
    if (!mailDir.empty()) mailDir = WithTrailingSlash(mailDir);
    std::string problem = MailDirProblem(mailDir);
    if (!problem.empty()) {
        Show(text::Format(text::kMailDirUnusable, mailDir.c_str(),
                          users.GetUserNameA(index).c_str(), problem.c_str(), path.c_str()));
        return;
    }
    // Forwarded copy and automatic reply, attachments, the copy itself, then the delivery
    // confirmation and the auto-process program: all but the copy wait in effects until the
    // copy is durable (CommitBatch), so a delivery that fails and is retried does none twice.
    DeliverySteps steps = Steps();
    auto effects = std::make_unique<DeliveryEffects>(with_.server);
    steps.BeforeCopy(message, index, *effects);

    std::string format = users.GetMailboxFormat(index, 15);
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

    std::string target;
    const std::size_t mark = pass.batch.Size();
    if (!converted.empty()) {
        // The copy lies in the mailbox under a hidden name already: the batch takes it over.
        target =
            pass.batch.AddWritten(converted, mailDir, mbf.GetMsgPrefix(), mbf.GetMsgExt(), path);
    }
    if (!target.empty()) {
        // The effects join the copy's unit: durable in the commit that takes the spool file.
        steps.AfterCopy(message, index, *effects);
        if (!effects->Stage(pass.batch, target, with_.setup.GetMailSpoolPath())) {
            pass.batch.TruncateTo(mark);
            target.clear();
        }
    }
    if (target.empty()) {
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

}  // namespace korvane
