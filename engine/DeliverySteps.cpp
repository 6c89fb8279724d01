/*
 * Runs the side steps of one delivery: forwarding, automatic replies, attachment extraction,
 * delivery confirmation, the auto-process program, and storing mail for a gateway domain. No step
 * acts on the world directly; each adds its work to the caller's DeliveryEffects, and
 * SendToGateway also adds the converted copy to the DeliveryBatch. The shared InFlight record
 * holds attachment-name claims, replies prepared but not yet sent, and once-only report lines.
 * Effects that use that record hold their own shared pointer to it, so it stays alive until they
 * finish. When a gateway cannot take a message, HoldForGateway leaves it queued until the queue
 * lifetime is over, then stages its return to the sender.
 */
#include "engine/DeliverySteps.h"

#include <filesystem>
#include <system_error>

#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "message/Rfc822.h"
#include "net/ReturnedMail.h"
#include "platform/TextCase.h"
#include "protocol/SmtpClient.h"
#include "queue/DeliveryBatch.h"
#include "queue/MessageFileName.h"
#include "services/AutoResponder.h"
#include "services/Daemon.h"
#include "services/DeliveryEffects.h"
#include "services/DeliveryNotices.h"
#include "services/FilterMessage.h"
#include "services/MBF.h"
#include "tables/AutoResponseEditor.h"
#include "tables/GatewayEditor.h"
#include "tables/GroupList.h"
#include "tables/UserListObj.h"

namespace korvane {

namespace {

// Without a setup the domain is empty, so the forwarding address "mailbox@" and the refusal checks
// use an empty domain.
std::string Domain(const ServerContext& server) {
    return server.setup ? server.setup->GetDomainName() : std::string();
}

std::string SpoolDir(const ServerContext& server) {
    return server.setup ? server.setup->GetMailSpoolPath() : std::string();
}

std::string ReplyKey(const std::string& mailbox, const std::string& sender) {
    return ToLowerAscii(mailbox) + " " + ToLowerAscii(sender);
}

// Turns the errno-style code that DeliveryBatch::Add reports into readable text for the event
// line.
std::string ErrorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

}  // namespace

DeliverySteps::DeliverySteps(ServerContext server, const UserListObj& users,
                             const TGroupList& groups, std::shared_ptr<InFlight> inFlight)
    : server_(std::move(server)), users_(users), groups_(groups), inFlight_(std::move(inFlight)) {}

void DeliverySteps::BeforeCopy(Rfc822& message, int account, DeliveryEffects& effects) {
    const std::string domain = Domain(server_);
    const std::string mailbox = users_.GetUserMailbox(account);

    // Forwarded copy.
    std::string forward =
        users_.IsForwarding(account) ? users_.GetForwardingAddress(account, 255) : std::string();
    // The address is empty when forwarding is off or no address is set, and then no copy is made.
    if (!forward.empty()) {
        const std::string me = mailbox + "@" + domain;
        // The trail lists where this message has already been forwarded, so ForwardRefusal can
        // refuse based on that history.
        std::vector<std::string> trail = DeliveryNotices::ForwardTrail(message);
        std::string refusal =
            DeliveryNotices::ForwardRefusal(forward, account, trail, users_, groups_, domain);
        if (!refusal.empty()) {
            server_.Display(
                text::Format(text::kForwardRefused, me.c_str(), forward.c_str(), refusal.c_str()));
        } else {
            // This mailbox joins the trail before the copy is made, so the copy carries it to the
            // next hop's check.
            trail.push_back(me);
            std::unique_ptr<StagedFile> copy =
                DeliveryNotices::SpawnCarbonCopy(server_, message, forward, trail);
            if (copy) {
                effects.AddRaw(std::move(copy));
            } else if (!StartsWithNoCase(message.GetSender(),
                                         std::string(text::kServerAccountMailbox) + "@")) {
                server_.Display(text::Format(text::kRawNotWritten, forward.c_str()));
            }
        }
    }

    // Automatic reply.
    if (!AutoResponseEditor::SendAutoResponse(server_, mailbox)) return;
    const std::string sender = message.GetSender();
    std::string reason = AutoResponder::ReasonNotToAnswer(message);
    const std::string key = ReplyKey(mailbox, sender);
    // A reply prepared earlier in this round counts the same as one already recorded today. Two
    // messages from one sender in the same pass therefore get only one reply.
    if (reason.empty() && (inFlight_->replies.count(key) != 0 ||
                           AutoResponder::AnsweredToday(server_, mailbox, sender))) {
        reason = "answered today already";
    }
    if (!reason.empty()) {
        server_.Display(text::Format(text::kAutoReplySkipped, sender.c_str(), reason.c_str()));
        return;
    }
    std::string script = AutoResponseEditor::Read(server_, mailbox).mailBackFile;
    std::unique_ptr<StagedFile> reply = AutoResponder::PrepareResponse(server_, message, script);
    if (!reply) {
        server_.Display(text::Format(text::kRawNotWritten, sender.c_str()));
        return;
    }
    // The key is taken before the reply is staged. Both callbacks below erase it, so it is
    // released however the effect ends.
    inFlight_->replies.insert(key);
    effects.AddRaw(std::move(reply));
    effects.AddAnsweredNote(mailbox, sender);
    std::shared_ptr<InFlight> inFlight = inFlight_;
    effects.Add([inFlight, key](const std::string&) { inFlight->replies.erase(key); },
                [inFlight, key]() { inFlight->replies.erase(key); });
}

bool DeliverySteps::Extract(Rfc822& message, const std::string& directory, const MBF& format,
                            DeliveryEffects& effects, std::string& rewritten) {
    rewritten.clear();
    // With no directory there is nothing to extract: success, and rewritten stays empty.
    if (directory.empty()) return true;
    // The shared claims stop two deliveries in flight from choosing the same target name for an
    // attachment.
    AttachmentExtractor::Result result = AttachmentExtractor::ExtractEncodedFiles(
        server_, message, WithTrailingSlash(directory), format.GetAttachPrefix(),
        format.GetAttachExt(), inFlight_->claims);
    if (!result.ok) {
        server_.Display(text::Format(text::kAttachmentFailed, message.GetMessageFileName().c_str(),
                                     result.error.c_str()));
        return false;
    }
    std::shared_ptr<InFlight> inFlight = inFlight_;
    for (const AttachmentExtractor::File& file : result.files) {
        // The decoded file gets its name in the delivery's commit; its claim is held till then.
        effects.AddFile(file.hidden, file.target);
        // One release, used by both callbacks, discards the hidden file and its claim.
        auto release = [file, inFlight]() { AttachmentExtractor::Discard(file, inFlight->claims); };
        effects.Add([release](const std::string&) { release(); }, release);
    }
    if (!result.rewritten.empty()) {
        rewritten = result.rewritten;
        message.SetMessageFileName(rewritten);
    }
    return true;
}

void DeliverySteps::AfterCopy(Rfc822& message, int account, DeliveryEffects& effects) {
    const std::string domain = Domain(server_);
    std::string address;
    // ConfirmDelivery fills address only when the message asks for a confirmation.
    if (DeliveryNotices::ConfirmDelivery(message, address)) {
        std::string refusal = DeliveryNotices::ConfirmRefusal(address, users_, groups_, domain);
        if (!refusal.empty()) {
            server_.Display(text::Format(text::kConfirmRefused, address.c_str(), refusal.c_str()));
        } else {
            std::unique_ptr<StagedFile> confirmation =
                DeliveryNotices::SendDeliveryConfirmation(server_, message, address, domain);
            if (confirmation) effects.AddRaw(std::move(confirmation));
        }
    }

    const std::string mailbox = users_.GetUserMailbox(account);
    if (!AutoResponseEditor::RunAutoProcess(server_, mailbox)) return;
    AutoResponseEditor::Entry entry = AutoResponseEditor::Read(server_, mailbox);
    std::string program = entry.runProcess;
    // Trailing blanks are dropped from the program text: "run.sh \t" becomes "run.sh".
    while (!program.empty() && (program.back() == ' ' || program.back() == '\t')) {
        program.pop_back();
    }
    effects.AddRun(program, entry.passMessage);
}

bool DeliverySteps::HoldForGateway(Rfc822& message, const std::string& path,
                                   const std::string& domain, const std::string& why,
                                   DeliveryBatch& batch) {
    // The mail waits as long as other undeliverable mail, then goes back to its sender like it.
    if (!server_.setup) return true;
    // A message that has not waited MaxQueueDays stays queued; true still means the gateway path
    // owns it.
    const int days = server_.setup->GetMaxQueueDays();
    if (!QueuedTooLong(path, days)) return true;
    // The server's own mail is deleted rather than returned, so it cannot start a return loop.
    if (IsServerAccountSender(message.GetSender())) {
        DeleteMessageFile(path);  // the server's own mail is never returned
        return true;
    }
    std::string failed;
    // The return carries two reasons, the gateway's problem and the queue lifetime. On failure,
    // target is empty and failed says why.
    std::string target = ReturnedMail::Stage(
        batch, server_.setup->GetRawFilePath(), Domain(server_), path, message.GetSender(),
        {why, text::Format(text::kQueuedTooLong, days)}, &failed);
    if (target.empty()) {
        server_.Display(
            text::Format(text::kReturnNotWritten, path, BareAddress(message.GetSender()), failed));
    } else {
        server_.Display(text::Format(text::kGatewayReturned, path, domain, target));
    }
    return true;
}

bool DeliverySteps::SendToGateway(Rfc822& message, const std::string& path, DeliveryBatch& batch,
                                  DeliveryEffects& effects) {
    const std::string domain = message.GetRemoteHost();
    GatewayEditor::Gateway gateway;
    // False sends the caller on to its other routes; every later return is true.
    if (!GatewayEditor::GetGatewayPath(server_, domain, gateway)) return false;
    if (gateway.messages.empty()) {
        // A setting problem, said once until the gateway gets its directory.
        if (inFlight_->gatewaysWithoutDirectory.insert(ToLowerAscii(domain)).second) {
            const int days = server_.setup ? server_.setup->GetMaxQueueDays() : kMaxQueueDays;
            server_.Display(text::Format(text::kGatewayNoDirectory, domain, days));
        }
        return HoldForGateway(message, path, domain,
                              text::Format(text::kGatewayNoDirectoryNote, domain), batch);
    }
    inFlight_->gatewaysWithoutDirectory.erase(ToLowerAscii(domain));
    std::error_code ec;
    // An error from the filesystem check also counts as "not a directory".
    if (!std::filesystem::is_directory(gateway.messages, ec)) {
        // Said once while it lasts, not at every pass.
        const std::string why =
            gateway.messages +
            (std::filesystem::exists(gateway.messages, ec) ? " is not a directory" : " is missing");
        // The key includes why, so "missing" and "not a directory" are each said once.
        if (inFlight_->notes.Once("gateway " + ToLowerAscii(domain) + " " + why))
            server_.Display(text::Format(text::kGatewayFailed, path, domain, why));
        return HoldForGateway(message, path, domain,
                              text::Format(text::kGatewayDirectoryNote, domain, why), batch);
    }
    // The count is taken before filtering. A rise afterwards means FilterMessage hit a template it
    // could not read, which the routing pass reports itself.
    const std::uint64_t unread = server_.unreadable ? server_.unreadable->Count() : 0;
    MBF format(server_.programDir, gateway.format);
    std::string rewritten;
    if (gateway.autoExtract && !gateway.files.empty()) {
        if (!Extract(message, gateway.files, format, effects, rewritten)) return true;
    }
    std::string converted;
    FilterMessage(server_, message, gateway.format, converted);
    // The rewritten work file goes once it has been converted, and the message points back at its
    // spool path.
    if (!rewritten.empty()) {
        DeleteMessageFile(rewritten);
        message.SetMessageFileName(path);
    }
    if (converted.empty()) {
        // Abandon drops the effects staged so far, including the claims on the extracted
        // attachments.
        effects.Abandon();
        // A template that cannot be read: the routing pass says so, once.
        if (server_.unreadable && server_.unreadable->Count() != unread) return true;
        server_.Display(text::Format(text::kGatewayFailed, path.c_str(), domain.c_str(),
                                     ("no template for format " + gateway.format).c_str()));
        return true;
    }
    int error = 0;
    // The batch size is noted so a failed Stage can cut the batch back and remove the converted
    // copy just added.
    const std::size_t staged = batch.Size();
    std::string target = batch.Add(converted, true, gateway.messages, format.GetMsgPrefix(),
                                   format.GetMsgExt(), path, &error);
    // The converted file is either moved into the gateway directory by Add or no longer needed, so
    // it is deleted in both cases.
    if (!converted.empty()) DeleteMessageFile(converted);  // moved, or not needed any more
    if (target.empty()) {
        effects.Abandon();
        server_.Display(text::Format(text::kGatewayFailed, path.c_str(), domain.c_str(),
                                     ErrorText(error).c_str()));
        return true;
    }
    // The effects are staged in the same unit as the copy, so they become durable together with
    // it.
    if (!effects.Stage(batch, target, SpoolDir(server_))) {
        batch.TruncateTo(staged);
        server_.Display(text::Format(text::kGatewayFailed, path.c_str(), domain.c_str(),
                                     "its attachments could not be staged"));
        return true;
    }
    server_.Display(
        text::Format(text::kGatewayStored, path.c_str(), domain.c_str(), target.c_str()));
    return true;
}

}  // namespace korvane
