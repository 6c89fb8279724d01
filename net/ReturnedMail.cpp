/*
 * Builds and stages the return of an undeliverable message to its sender, and derives and writes
 * message lock files. Stage writes the returned-mail text, then the queued message, into a work
 * file of its own and adds it to a DeliveryBatch with the message as its original. Return runs
 * Stage on a batch of its own, makes sure a lock exists and commits the batch through the flush
 * worker client. The lock goes only in the commit callback, so the message stays locked until the
 * outcome is known.
 */
#include "net/ReturnedMail.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "base/File.h"
#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "protocol/SmtpClient.h"
#include "queue/DeliveryBatch.h"
#include "queue/MessageFileName.h"

namespace korvane {

// Example: "/q/ABC.QUE" gives "/q/ABC.LCK"; in "/q.d/ABC" the last dot comes before the last
// slash, so the whole path is kept and gives "/q.d/ABC.LCK".
std::string MessageLockName(const std::string& messagePath) {
    std::size_t slash = messagePath.rfind('/');
    std::size_t dot = messagePath.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return messagePath + ".LCK";
    return messagePath.substr(0, dot) + ".LCK";
}

bool WriteMessageLock(const std::string& lockPath) {
    return WriteTextFile(lockPath, std::string(text::kLockCount) + "\n");  // CR LF on disk
}

ReturnedMail::ReturnedMail(ServerContext server, const Setup& setup, platform::FlushWorker& worker)
    : server_(std::move(server)), setup_(setup), client_(worker) {}

ReturnedMail::~ReturnedMail() = default;

bool QueuedTooLong(const std::string& messagePath, int days) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_time_type written = fs::last_write_time(messagePath, ec);
    if (ec) return false;
    // A file whose time cannot be read never counts as too old. With days 5 the limit is 120
    // hours, and a file exactly that old is not yet over it.
    return fs::file_time_type::clock::now() - written > std::chrono::hours(24 * days);
}

std::string ReturnedMail::Stage(DeliveryBatch& batch, const std::string& rawDir,
                                const std::string& domain, const std::string& messagePath,
                                const std::string& sender,
                                const std::vector<std::string>& transcript, std::string* why) {
    // Together with the process id, this counter gives each work name made in one process its own
    // number.
    static unsigned serial = 0;
    // Every failure goes through fail: it removes a work file already made, fills *why when asked
    // and yields the empty string that callers test for.
    auto fail = [why](const std::string& work, std::string reason) {
        if (!work.empty()) std::remove(work.c_str());
        if (why) *why = std::move(reason);
        return std::string();
    };
    // The whole text first, in a work file of our own beside its final place.
    std::string work = rawDir + ".kvreturn-" + std::to_string(::getpid()) + "-" +
                       std::to_string(++serial) + ".tmp";
    {
        File out(std::fopen(work.c_str(), "wb"));
        if (!out) return fail({}, std::strerror(errno));
        bool ok = out.Write(ReturnedMailText(domain, sender, transcript));
        // A message already gone still gets a return, holding only the text and transcript.
        bool present = FileExists(messagePath) != 0;
        if (ok && present) {
            File in(std::fopen(messagePath.c_str(), "rb"));
            char buffer[65536];
            std::size_t n = 0;
            ok = static_cast<bool>(in);
            while (ok && (n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0)
                ok = out.Write(std::string_view(buffer, n));
            // fread stops on an error as it does at end of file; ferror tells the two apart.
            if (ok && std::ferror(in.get())) ok = false;
        }
        // Closing can fail on data still buffered, so a failed close counts as a failed write.
        if (!out.Close()) ok = false;
        if (!ok) return fail(work, "the returned message could not be written");
    }
    int error = 0;
    // With the message gone there is no original for the batch to take away.
    const std::string original = FileExists(messagePath) ? messagePath : std::string();
    std::string target = batch.Add(work, true, rawDir, "KV", ".RAW", original, &error);
    if (target.empty()) return fail(work, std::strerror(error));
    if (FileExists(work)) std::remove(work.c_str());  // copied rather than moved
    return target;
}

bool ReturnedMail::Return(const std::string& messagePath, std::string lockPath,
                          const std::string& sender, const std::vector<std::string>& transcript) {
    // Mail from the server's own account is dropped with its lock, and the call still counts as
    // done.
    if (IsServerAccountSender(sender)) {
        DeleteMessageFile(messagePath);
        if (!lockPath.empty()) DeleteFile(lockPath);
        return true;
    }
    DeliveryBatch batch;
    std::string why;
    if (Stage(batch, setup_.GetRawFilePath(), setup_.GetDomainName(), messagePath, sender,
              transcript, &why)
            .empty()) {
        server_.Display(
            text::Format(text::kReturnNotWritten, messagePath, BareAddress(sender), why));
        return false;
    }
    // A message without a lock gets one here, so it stays locked until the commit callback below
    // deletes it.
    if (lockPath.empty()) {
        lockPath = MessageLockName(messagePath);
        WriteMessageLock(lockPath);
    }
    ServerContext server = server_;
    std::string shownSender = BareAddress(sender);
    // The callback runs after Return has returned, so it captures copies of all it needs. It
    // reports each failed outcome and deletes the lock whatever the outcomes were.
    batch.Commit(client_, [server, lockPath, messagePath, shownSender](
                              const std::vector<DeliveryBatch::Outcome>& outcomes, bool) {
        for (const DeliveryBatch::Outcome& o : outcomes) {
            if (o.error != 0)
                server.Display(text::Format(text::kReturnNotWritten, messagePath.c_str(),
                                            shownSender.c_str(), std::strerror(o.error)));
        }
        DeleteFile(lockPath);
    });
    return true;
}

}  // namespace korvane
