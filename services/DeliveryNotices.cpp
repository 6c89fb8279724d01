/*
 * Builds the forwarded copies and delivery confirmations a local delivery may send, and decides
 * whether each is allowed. ConfirmDelivery finds the confirmation address; ConfirmRefusal and
 * ForwardRefusal vet a target against local accounts, lists and the trail that ForwardTrail reads
 * from the headers. SendDeliveryConfirmation and SpawnCarbonCopy then write the RAW file opened by
 * StartRaw, which may also rewrite an empty sender in the message. Each writer returns the open
 * StagedFile, or null when any write fails, leaving its final name to the caller.
 */
#include "services/DeliveryNotices.h"

#include "base/DateStamp.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "message/HeaderEntry.h"
#include "message/Rfc822.h"
#include "platform/TextCase.h"
#include "services/Daemon.h"
#include "tables/AliasEditor.h"
#include "tables/GroupList.h"
#include "tables/UserListObj.h"

namespace korvane {

namespace {

// The value of an "X-Flag:" header line, or nullopt for any other line.
std::optional<std::string_view> FlagValue(std::string_view line) {
    // The name matches in any case and blanks may precede the colon: "x-flag : Forwarded-By <a@b>"
    // gives "Forwarded-By <a@b>", while "X-Flagged: y" gives nullopt.
    constexpr std::string_view kName = "X-Flag";
    if (!StartsWithNoCase(line, kName)) return std::nullopt;
    std::string_view rest = line.substr(kName.size());
    std::size_t colon = rest.find_first_not_of(" \t");
    if (colon == std::string_view::npos || rest[colon] != ':') return std::nullopt;
    return TrimBlanks(rest.substr(colon + 1));
}

// The start both writers share: nothing for the server's own mail; an empty sender becomes
// BadMessageQueue@domain; then the RAW file is opened. Null when nothing is to be written.
std::unique_ptr<StagedFile> StartRaw(const ServerContext& server, Rfc822& message) {
    // Mail already sent by the server account gets neither a copy nor a confirmation, so notices
    // never answer notices.
    if (StartsWithNoCase(message.GetSender(), std::string(text::kServerAccountMailbox) + "@")) {
        return nullptr;
    }
    if (!server.setup) return nullptr;
    // The replacement sender is written back into message, so later steps of the delivery see it
    // too.
    if (message.GetSender().empty()) {
        message.SetSender(
            text::Format(text::kBadMessageQueueSender, server.setup->GetDomainName().c_str()));
    }
    std::string rawDir = server.setup->GetRawFilePath();
    if (rawDir.empty()) return nullptr;
    auto out = std::make_unique<StagedFile>();
    if (!out->Open(rawDir, ".TMP")) return nullptr;
    return out;
}

// The account an address names (after alias translation), or -1.
int LocalAccount(const std::string& address, const UserListObj& users, std::string_view domain,
                 std::string* canonical) {
    // The translated form is reported as canonical only when it names an account; otherwise the
    // address as given is kept.
    std::string translated;
    AliasEditor::TranslateAlias(users.Server(), address, translated);
    int index = users.GetUserByAddress(translated, domain);
    if (canonical) *canonical = index >= 0 ? translated : address;
    return index;
}

// Whole addresses are compared in any case.
bool OnTrail(const std::vector<std::string>& trail, std::string_view address) {
    for (const std::string& t : trail) {
        if (EqualsNoCase(t, address)) return true;
    }
    return false;
}

}  // namespace

bool DeliveryNotices::ConfirmDelivery(const Rfc822& message, std::string& address) {
    address.clear();
    std::shared_ptr<const HeaderBlock> header = message.Header();
    if (!header) return false;
    std::string value;
    // A Return-Receipt-To header is taken before any flag line is looked at.
    if (header->Find("Return-Receipt-To: ", value)) {
        address = value;
        return true;
    }
    for (const std::string& line : header->Lines()) {
        // The flag asks for confirmation to the sender; an empty sender gives false.
        if (StartsWithNoCase(line, "X-Flag: Confirm_Delivery")) {
            address = message.GetSender();
            return !address.empty();
        }
    }
    return false;
}

std::unique_ptr<StagedFile> DeliveryNotices::SendDeliveryConfirmation(const ServerContext& server,
                                                                      Rfc822& message,
                                                                      std::string_view address,
                                                                      std::string_view domain) {
    std::unique_ptr<StagedFile> out = StartRaw(server, message);
    if (!out) return nullptr;
    std::string from =
        std::string(text::kServerAccountMailbox) + "@" + server.setup->GetDomainName();
    bool ok =
        Daemon::WriteRawHeader(*out, from, address, text::kConfirmSubject) && out->WriteLine("");
    // Chaining through ok stops writing at the first failed line.
    for (const char* line : text::kConfirmText) ok = ok && out->WriteLine(line);
    ok = ok && out->WriteLine("") &&
         out->WriteLine(std::string(text::kConfirmMessageId) + message.GetMessageId()) &&
         out->WriteLine(std::string(text::kConfirmTo) + message.GetRecipient()) &&
         out->WriteLine(std::string(text::kConfirmFrom) + message.GetSender()) &&
         out->WriteLine(std::string(text::kConfirmSubjectLine) + message.GetSubject()) &&
         out->WriteLine(std::string(text::kConfirmTimeStamp) + GetDateStamp(server.turns)) &&
         out->WriteLine("") &&
         out->WriteLine(std::string(text::kConfirmDomain) + std::string(domain));
    if (!ok) return nullptr;
    return out;
}

std::unique_ptr<StagedFile> DeliveryNotices::SpawnCarbonCopy(
    const ServerContext& server, Rfc822& message, std::string_view address,
    const std::vector<std::string>& trail) {
    std::unique_ptr<StagedFile> out = StartRaw(server, message);
    if (!out) return nullptr;
    bool ok = Daemon::WriteRawHeader(*out, message.GetSender(), address, message.GetSubject());
    for (const std::string& account : trail) {
        // Trail entries are addresses; nothing in them may leave their line.
        if (account.find_first_of("\r\n") != std::string::npos) continue;
        // Each trail entry becomes one "X-Flag=Forwarded-By <address>" line; an entry holding CR
        // or LF is skipped rather than written.
        ok = ok && out->WriteLine("X-Flag=" + std::string(kTrailFlag) + " <" + account + ">");
    }
    ok = ok && out->WriteLine("");
    for (const char* line : text::kCarbonCopyText) ok = ok && out->WriteLine(line);
    ok = ok && out->WriteLine("") && out->WriteLine(text::kOriginalFollows) &&
         out->AppendFile(message.GetMessageFileName());
    if (!ok) return nullptr;
    return out;
}

std::vector<std::string> DeliveryNotices::ForwardTrail(const Rfc822& message) {
    std::vector<std::string> trail;
    std::shared_ptr<const HeaderBlock> header = message.Header();
    if (!header) return trail;
    for (const std::string& line : header->Lines()) {
        std::optional<std::string_view> value = FlagValue(line);
        // Only flag values beginning with the trail name, in any case, are considered.
        if (!value || !StartsWithNoCase(*value, kTrailFlag)) continue;
        std::string_view rest = value->substr(std::string_view(kTrailFlag).size());
        // The name must end the value or be followed by a blank, so "Forwarded-Byx <a>" is
        // ignored.
        if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t') continue;
        rest = TrimBlanks(rest);
        // One pair of angle brackets is removed: "Forwarded-By <a@b>" yields "a@b"; an empty
        // address is dropped.
        if (!rest.empty() && rest.front() == '<') rest.remove_prefix(1);
        if (!rest.empty() && rest.back() == '>') rest.remove_suffix(1);
        rest = TrimBlanks(rest);
        if (!rest.empty()) trail.emplace_back(rest);
    }
    return trail;
}

std::string DeliveryNotices::ForwardRefusal(const std::string& address, int from,
                                            const std::vector<std::string>& trail,
                                            const UserListObj& users, const TGroupList& groups,
                                            std::string_view domain) {
    std::string canonical;
    int target = LocalAccount(address, users, domain, &canonical);
    // Both indices must be valid; a copy back to the forwarding account itself is refused first.
    if (target >= 0 && target == from) return "it is the account itself";
    if (target >= 0 && users.IsServerAccount(target)) return "it is the server account";
    // canonical is the translated address when it named an account, else the address as given.
    if (groups.IsValidGroup(canonical, domain) >= 0) return "it is a local list";
    // Both the translated and the given form are compared with the trail.
    if (OnTrail(trail, canonical) || OnTrail(trail, address)) {
        return "the message has passed through that account already";
    }
    // Checked after the others: once the trail holds 32 entries, no further copy is made.
    if (trail.size() >= kMaxTrail) return "the message has been forwarded too often";
    return {};
}

std::string DeliveryNotices::ConfirmRefusal(const std::string& address, const UserListObj& users,
                                            const TGroupList& groups, std::string_view domain) {
    std::string canonical;
    int target = LocalAccount(address, users, domain, &canonical);
    if (target >= 0 && users.IsServerAccount(target)) return "it is the server account";
    if (groups.IsValidGroup(canonical, domain) >= 0) return "it is a local list";
    // A plain prefix check catches the server's mailbox name even when no account lookup matched
    // it.
    if (StartsWithNoCase(address, text::kServerAccountMailbox)) return "it is the server account";
    return {};
}

}  // namespace korvane
