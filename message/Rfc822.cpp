#include "message/Rfc822.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "base/FileHelpers.h"
#include "base/LineReader.h"
#include "base/StringHelpers.h"
#include "base/Strings.h"
#include "config/ServerContext.h"
#include "config/Setup.h"
#include "message/HeaderEntry.h"
#include "platform/TextCase.h"

namespace fs = std::filesystem;

namespace korvane {

namespace {

void Show(const std::string& text) {
    context::Display(text);
}

// The mailbox part of an address: cut at its first "@" (the whole address without one).
std::string MailboxOf(const std::string& address) {
    std::string s = address;
    strtrunc(s, "@");
    return s;
}

// The domain part: what follows the first "@" (the whole address without one).
std::string DomainOf(const std::string& address) {
    std::string s = address;
    strdell(s, "@");
    return s;
}

bool IsRegular(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// A listing of a directory's lock file names (lower case), kept while the directory is
// unchanged, so a routing pass that meets no oddly cased lock lists its spool once per change,
// not once per message.

struct LockListing {
    fs::file_time_type dirTime{};  // the directory's change time the listing belongs to
    fs::file_time_type takenAt{};
    std::set<std::string> lowerNames;
    bool valid = false;
};

std::map<std::string, LockListing>& LockListings() {
    static std::map<std::string, LockListing> listings;
    return listings;
}

bool HasLockExtension(std::string_view name) {
    return name.size() >= 4 && EqualsNoCase(name.substr(name.size() - 4), ".lck");
}

bool ListingUsable(const LockListing& listing, fs::file_time_type dirTime) {
    // File times are coarse: a change made within the same clock tick as the listing would
    // keep the old time, so the listing counts only when the directory's time lies clearly
    // before it was taken.
    constexpr auto kSettle = std::chrono::milliseconds(50);
    return listing.valid && listing.dirTime == dirTime && dirTime + kSettle < listing.takenAt;
}

// True when dir holds a lock file named lockName in any case.
bool LockExistsNoCase(const std::string& dir, const std::string& lockName) {
    std::error_code ec;
    const std::string where = dir.empty() ? std::string(".") : dir;
    fs::file_time_type dirTime = fs::last_write_time(where, ec);
    if (ec) return false;
    LockListing& listing = LockListings()[where];
    if (!ListingUsable(listing, dirTime)) {
        listing.valid = false;
        listing.lowerNames.clear();
        listing.takenAt = fs::file_time_type::clock::now();
        listing.dirTime = dirTime;
        fs::directory_iterator it(where, ec);
        if (ec) return false;
        for (const fs::directory_entry& entry : it) {
            const std::string& path = entry.path().native();
            std::size_t slash = path.rfind('/');
            std::string_view name =
                std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
            if (HasLockExtension(name)) listing.lowerNames.insert(ToLowerAscii(name));
        }
        listing.valid = true;
    }
    if (listing.lowerNames.count(ToLowerAscii(lockName)) == 0) return false;
    // Listed: confirm that it (still) exists under its case on disk.
    return !FindFileNoCase(dir, lockName).empty();
}

}  // namespace

Rfc822::Rfc822(std::string fileName) : fileName_(std::move(fileName)) {}

bool Rfc822::ParseMessage() {
    Show(text::Format(text::kParsing, fileName_.c_str()));

    LineReader stream(fileName_);  // an unopenable file reads as an empty first line
    std::string value;

    if (GetHeaderEntry(stream, "X-From ", value) || GetHeaderEntry(stream, "From: ", value)) {
        sender_ = value;
        Show(text::Format(text::kParsedFrom, sender_.c_str()));
    } else {
        return false;
    }

    if (GetHeaderEntry(stream, "X-To ", value) || GetHeaderEntry(stream, "To: ", value)) {
        recipient_ = value;
        Show(text::Format(text::kParsedTo, recipient_.c_str()));
    } else {
        return false;
    }

    actualTo_ = GetHeaderEntry(stream, "X-Actual-To: ", value) ? value : recipient_;
    if (GetHeaderEntry(stream, "Reply-To: ", value)) replyTo_ = value;
    if (GetHeaderEntry(stream, "Subject: ", value)) subject_ = value;
    if (GetHeaderEntry(stream, "Subj: ", value)) subject_ = value;

    if (StartsWithNoCase(recipient_, text::kServerAccountMailbox)) {
        Show(text::kParsedSubjectCensored);
    } else {
        Show(text::Format(text::kParsedSubject, subject_.c_str()));
    }

    if (GetHeaderEntry(stream, "Message-Id: ", value)) messageId_ = value;
    Show(text::Format(text::kParsedMessageId, messageId_.c_str()));

    if (GetHeaderEntry(stream, "Content-Type: ", value)) contentType_ = ToUpperAscii(value);
    return true;
}

std::optional<std::string> Rfc822::GetHeader(std::string_view name) const {
    LineReader stream(fileName_);
    if (!stream.IsOpen()) return std::nullopt;
    std::string value;
    GetHeaderEntry(stream, name, value);
    return value;
}

std::string Rfc822::GetLockFileName() const {
    // The name up to its last "." (in the file name, not in a directory above it) + ".LCK".
    std::size_t slash = fileName_.rfind('/');
    std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = fileName_.rfind('.');
    std::string base =
        (dot == std::string::npos || dot < nameStart) ? fileName_ : fileName_.substr(0, dot);
    return base + ".LCK";
}

bool Rfc822::IsLocked() const {
    const std::string lock = GetLockFileName();
    std::size_t slash = lock.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : lock.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? lock : lock.substr(slash + 1);
    const std::string base = name.substr(0, name.size() - 4);

    // The names locks have in practice: one stat each.
    for (const std::string& b : {base, ToLowerAscii(base), ToUpperAscii(base)}) {
        if (IsRegular(dir + b + ".LCK") || IsRegular(dir + b + ".lck")) return true;
    }
    return LockExistsNoCase(dir, name);
}

bool Rfc822::IsRemote() const {
    Setup* setup = context::SetupParms();
    std::string domain = setup ? setup->GetDomainName() : std::string();
    return !EqualsNoCase(GetRemoteHost(), domain);
}

bool Rfc822::IsRemote(std::string_view address, std::string_view domain) {
    return !EqualsNoCase(DomainOf(std::string(address)), domain);
}

std::string Rfc822::GetAttachmentName(int i) const {
    if (i < 1 || i > attachmentCount_ || i > kMaxAttachments) return {};
    return attachments_[static_cast<std::size_t>(i - 1)];
}

void Rfc822::SetMessageFileName(std::string path) {
    fileName_ = std::move(path);
}

void Rfc822::SetSender(std::string sender) {
    sender_ = std::move(sender);
    CutTo(sender_, kFieldLength);
}

void Rfc822::SetPartBoundary(std::string boundary) {
    partBoundary_ = std::move(boundary);
    CutTo(partBoundary_, kFieldLength);
}

bool Rfc822::AddAttachmentName(std::string path) {
    if (attachmentCount_ < 0 || attachmentCount_ >= kMaxAttachments) return false;
    attachments_[static_cast<std::size_t>(attachmentCount_)] = std::move(path);
    ++attachmentCount_;
    return true;
}

std::string Rfc822::GetSenderMailbox() const {
    return MailboxOf(sender_);
}
std::string Rfc822::GetSenderDomain() const {
    return DomainOf(sender_);
}
std::string Rfc822::GetRecipientMailbox() const {
    return MailboxOf(recipient_);
}
std::string Rfc822::GetRecipientDomain() const {
    return DomainOf(recipient_);
}

std::string Rfc822::GetRemoteHost() const {
    std::string host = DomainOf(recipient_);
    strtrunc(host, " ");
    return host;
}

}  // namespace korvane
