#include "engine/MailProcesser.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>
#include <vector>

#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "engine/Router.h"
#include "platform/FlushWorker.h"
#include "platform/MessageWindow.h"
#include "platform/ProgramStarter.h"
#include "queue/DeliveryBatch.h"
#include "queue/SpoolSpace.h"
#include "services/CommandReplies.h"
#include "services/MailCommands.h"
#include "services/RawWnd.h"
#include "tables/UserListObj.h"

namespace korvane {

namespace {

// RAW files whose messages go to the flush worker as one group commit.
constexpr std::size_t kFilesPerCommit = 64;
// Group commits at the flush worker at once; the pass converts ahead while they are flushed.
constexpr int kMaxInFlight = 2;
// A slice of the pass holds the loop at most about this long: sessions and commits' reports
// are served between slices.
constexpr auto kSliceTime = std::chrono::milliseconds(40);
// The posted event of the next slice.
constexpr int kConvertStep = 1;
// Command messages run in one queue run.
constexpr std::size_t kCommandMessagesPerRun = 64;

}  // namespace

// One RAW pass: the conversions staged in the open batch, and the commits still at the worker.
struct MailProcesser::Pass {
    explicit Pass(platform::FlushWorker& worker) : client(worker) {}
    struct Staged {
        std::unique_ptr<RawView> view;
        std::unique_ptr<RawWnd> wnd;
        std::size_t first = 0, count = 0;  // its entries in the batch
    };
    std::function<void(int)> done;
    DeliveryBatch batch;
    std::string dir;
    std::vector<std::string> names;  // the RAW files present when the pass began
    std::size_t next = 0;
    std::vector<Staged> open;
    int inFlight = 0;
    int converted = 0;
    bool listing = false;                  // still converting the files of the listing
    bool finished = false;                 // done has run; the pass goes when the next one starts
    platform::FlushWorker::Client client;  // last: drops completions before the rest goes
};

MailProcesser::MailProcesser(Router& router)
    : router_(router),
      window_(std::make_unique<platform::MessageWindow>(
          [this](int message, std::uintptr_t, std::intptr_t) {
              if (message == kConvertStep) Step();
          },
          [](int) {})) {}

MailProcesser::~MailProcesser() = default;

int MailProcesser::StartProgram(Router& router, const std::string& commandLine) {
    std::vector<std::string> words = platform::ProgramStarter::SplitCommandLine(commandLine);
    if (words.empty() || !FileExists(words.front())) return -1;
    int code = platform::ProgramStarter::Start(commandLine);
    if (code != 0) router.Display(std::string(text::LoadString(text::kProgramStartBase + code)));
    return code;
}

void MailProcesser::ConvertRawFiles(std::function<void(int)> done) {
    Setup& setup = *router_.GetSetup();
    std::string inpost = setup.GetInpostProcessName();
    if (StartProgram(router_, inpost) == -1 && !inpost.empty()) {
        router_.Display(text::Format(text::kInpostMissing, inpost.c_str()));
    }
    if (pass_ && !pass_->finished) {  // the last pass is still being made durable
        if (done) done(0);
        return;
    }
    pass_ = std::make_unique<Pass>(router_.GetFlushWorker());
    pass_->done = std::move(done);
    pass_->listing = true;
    router_.DisplayMessage(text::kConvertingRawStatus);
    pass_->dir = setup.GetRawFilePath();
    pass_->names = ListFiles(pass_->dir, "*.RAW");
    Step();
}

void MailProcesser::Step() {
    stepPosted_ = false;
    if (!pass_ || !pass_->listing) return;
    Pass& pass = *pass_;
    const auto start = std::chrono::steady_clock::now();
    while (pass.next < pass.names.size() && pass.inFlight < kMaxInFlight) {
        // Without room in the spool the rest of the RAW files wait for a later run.
        if (!router_.GetSpoolSpace().HasRoom()) {
            pass.next = pass.names.size();
            break;
        }
        DoRawConversion(pass.dir + pass.names[pass.next++]);
        if (pass.open.size() >= kFilesPerCommit) CommitGroup();
        if (std::chrono::steady_clock::now() - start >= kSliceTime) break;
    }
    if (pass.next >= pass.names.size()) {
        CommitGroup();
        pass.listing = false;
        router_.ClearMessage();
        Finish();
        return;
    }
    // An idle worker takes what is converted so far; the rest of the pass follows.
    if (pass.inFlight == 0) CommitGroup();
    if (pass.inFlight < kMaxInFlight) PostStep();
}

void MailProcesser::PostStep() {
    if (stepPosted_) return;
    stepPosted_ = true;
    window_->Post(kConvertStep);
}

bool MailProcesser::DoRawConversion(const std::string& path) {
    if (!pass_ || pass_->finished) return false;
    Pass::Staged staged;
    if (views_) staged.view = views_->CreateRawView(path);
    staged.wnd = std::make_unique<RawWnd>(router_.GetServerContext(), &router_.Users(),
                                          &router_.Lists(), path, staged.view.get());
    staged.wnd->SetupWindow(std::time(nullptr), ++sequence_);
    staged.first = pass_->batch.Size();
    RawWnd::Outcome outcome = staged.wnd->ConvertMessage(pass_->batch);
    if (outcome == RawWnd::Outcome::kWaits) {
        // Said once while it lasts, not at every pass.
        const ServerContext server = router_.GetServerContext();
        const std::string file = server.unreadable ? server.unreadable->LastPath() : path;
        const std::string why =
            std::error_code(server.unreadable ? server.unreadable->LastError() : EIO,
                            std::generic_category())
                .message();
        if (rawNotes_.Once(path + " " + file + " " + why))
            router_.Display(text::Format(text::kRawWaitsForFile, path, file, why));
        return false;
    }
    if (outcome != RawWnd::Outcome::kStaged) {
        router_.Display(text::Format(text::kErrorConverting, path.c_str()));
        return false;
    }
    staged.count = pass_->batch.Size() - staged.first;
    pass_->open.push_back(std::move(staged));
    return true;
}

void MailProcesser::CommitGroup() {
    Pass& pass = *pass_;
    if (pass.open.empty()) return;
    auto group = std::make_shared<std::vector<Pass::Staged>>(std::move(pass.open));
    pass.open.clear();
    ++pass.inFlight;
    pass.batch.Commit(
        pass.client,
        [this, group](const std::vector<DeliveryBatch::Outcome>& outcomes, bool flushed) {
            for (Pass::Staged& s : *group) {
                bool all = flushed;
                for (std::size_t i = s.first; all && i < s.first + s.count; ++i) {
                    all = i < outcomes.size() && outcomes[i].error == 0;
                }
                if (all) {
                    ++pass_->converted;
                } else {
                    router_.Display(
                        text::Format(text::kRawNotPublished, s.wnd->GetRawFileName().c_str()));
                }
            }
            --pass_->inFlight;
            if (pass_->listing) PostStep();
            Finish();
        });
}

void MailProcesser::Finish() {
    if (!pass_ || pass_->finished || pass_->listing || pass_->inFlight > 0) return;
    // The pass itself stays until the next one starts: this may run inside its own commit's
    // completion.
    pass_->finished = true;
    rawNotes_.EndRound();
    total_ += pass_->converted;
    auto done = std::move(pass_->done);
    if (done) done(pass_->converted);
}

int MailProcesser::ProcessDaemonMail(std::function<void(int)> done) {
    auto nothing = [&] {
        if (done) done(0);
        return 0;
    };
    // The server account is the one with the mailbox "Korvane", whatever real name others use.
    UserListObj& users = router_.Users();
    int account = users.GetUserByMailbox(text::kServerAccountMailbox);
    if (account < 0) return nothing();
    std::string dir = users.GetUserMailDir(account);
    if (dir.empty() || !DirExists(dir)) return nothing();
    // A POP3 session holds the mailbox: its messages wait for the next run.
    if (!FindFileNoCase(dir, "poplock.lck").empty()) {
        router_.Display(text::kCmdLocked);
        return nothing();
    }
    router_.DisplayMessage(text::kProcessingDaemonStatus);
    MailCommands commands(router_.GetServerContext(), users, router_.Groups());
    DeliveryBatch batch;
    std::vector<std::string> run;
    int obeyed = 0;
    // A bounded share per run keeps the loop serving sessions; the rest waits for the next run.
    for (const std::string& name : ListFiles(dir, "*.MSG")) {
        if (run.size() == kCommandMessagesPerRun) break;
        std::string path = dir + name;
        if (commandsInFlight_.count(path) != 0) continue;
        if (DoDaemonMessage(commands, path, batch)) ++obeyed;
        run.push_back(path);
    }
    router_.ClearMessage();
    if (run.empty()) return nothing();

    // The replies get their names and the messages leave in one commit; the loop goes on.
    commandsInFlight_.insert(run.begin(), run.end());
    if (!commandClient_) {
        commandClient_ = std::make_unique<platform::FlushWorker::Client>(router_.GetFlushWorker());
    }
    batch.Commit(*commandClient_, [this, run, done = std::move(done)](
                                      const std::vector<DeliveryBatch::Outcome>& outcomes, bool) {
        int removed = 0;
        for (const DeliveryBatch::Outcome& o : outcomes) {
            if (o.original.empty()) continue;
            if (o.error == 0) {
                ++removed;
            } else {
                // Kept with none of its replies: it runs again at the next run.
                router_.Display(text::Format(text::kCmdNotRemoved, o.original.c_str()));
            }
        }
        for (const std::string& path : run) commandsInFlight_.erase(path);
        if (done) done(removed);
    });
    return obeyed;
}

bool MailProcesser::DoDaemonMessage(MailCommands& commands, const std::string& path,
                                    DeliveryBatch& batch) {
    CommandReplies replies;
    bool obeyed = commands.ProcessMessage(path, &replies) == MailCommands::Result::kObeyed;
    // Obeyed or not, a command message is answered once: it leaves the mailbox with its replies.
    batch.StartUnit();
    replies.Stage(batch);
    batch.AddRemoval(path, false);
    return obeyed;
}

}  // namespace korvane
