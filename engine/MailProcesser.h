#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "engine/OnceLines.h"
#include "platform/FlushWorker.h"

namespace korvane {

class Router;
class RawView;
class RawListLookups;
class MailCommands;
class DeliveryBatch;
namespace platform {
class MessageWindow;
}

// Makes the console's child window for one RAW conversion (null: none).
class RawViewFactory {
  public:
    virtual ~RawViewFactory() = default;
    virtual std::unique_ptr<RawView> CreateRawView(const std::string& rawFile) = 0;
};

// The driver of the RAW conversion pass and the mail-command pass of each queue run.
class MailProcesser {
  public:
    explicit MailProcesser(Router& router);
    ~MailProcesser();
    MailProcesser(const MailProcesser&) = delete;
    MailProcesser& operator=(const MailProcesser&) = delete;

    // Starts the inpost program, then converts every "*.RAW" file present when the pass
    // begins, in slices of about 40 ms that yield to the loop (sessions and commit reports are
    // served between them). While the spool has no room (SpoolSpace) the files left wait for
    // a later run. The messages of the pass are made durable as group commits on the
    // flush worker; each RAW file is removed in the commit that makes all its messages durable,
    // and counted then. done(count) runs on the loop when the pass is over, never after the
    // MailProcesser is gone.
    void ConvertRawFiles(std::function<void(int converted)> done);
    // Converts one RAW file on its own and waits for nothing: its messages go with the next
    // commit of the pass (see ConvertRawFiles). True when they were staged.
    bool DoRawConversion(const std::string& path);
    // Runs the mail-command messages in the server account's mailbox (the account with the
    // mailbox "Korvane"), at most 64 a run, and returns the number read as command messages.
    // Each message leaves the mailbox in one group commit on the flush worker, in the same unit
    // as its replies, so a crash repeats a message whole or not at all; done(removed) runs on
    // the loop once that commit is over (at once when nothing ran), never after the
    // MailProcesser is gone. A message whose commit is still under way is not run again.
    // Nothing runs while a POP3 session holds that mailbox.
    int ProcessDaemonMail(std::function<void(int removed)> done = {});
    // Runs one command message and stages its replies and its removal, whatever the result, as
    // one unit of batch; true when it was obeyed.
    bool DoDaemonMessage(MailCommands& commands, const std::string& path, DeliveryBatch& batch);

    long TotalConverted() const { return total_; }
    void SetRawViews(RawViewFactory* views) { views_ = views; }

    // Starts an inpost/outpost/auto-process command line when its program exists.
    // Returns 0 when started, -1 when the program does not exist (or the line is empty),
    // otherwise the start-failure code (whose text is then displayed).
    static int StartProgram(Router& router, const std::string& commandLine);

  private:
    struct Pass;
    void Step();
    void PostStep();
    void CommitGroup();
    void Finish();

    Router& router_;
    long total_ = 0;
    unsigned sequence_ = 0;
    RawViewFactory* views_ = nullptr;
    std::unique_ptr<Pass> pass_;
    OnceLines rawNotes_;  // RAW files that wait for a file that cannot be read
    bool stepPosted_ = false;
    std::set<std::string> commandsInFlight_;  // command messages whose removal is at the worker
    std::unique_ptr<platform::FlushWorker::Client> commandClient_;  // drops reports when gone
    std::unique_ptr<platform::MessageWindow> window_;  // last: drops the posted slices first
};

}  // namespace korvane
