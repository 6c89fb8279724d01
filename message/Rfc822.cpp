/*
 * Reads a message file's header block through FileLines and HeaderBlock, picks out the sender,
 * recipient and other routing headers, and keeps that block so later header queries need not
 * reopen the file. ParseMessage and ParseHeader both lead into Parse, which fills the fields and
 * the parse status. The mailbox, domain and remote-host getters split the stored addresses at
 * their first "@". The lock test builds the lock file's name from the message path and asks the
 * shared DirectoryIndex rather than the file system. Setting a new file name drops the kept block,
 * so later queries read the new file.
 */
#include "message/Rfc822.h"

#include "base/StringHelpers.h"
#include "base/Strings.h"
#include "message/HeaderEntry.h"
#include "message/MessageLines.h"
#include "message/Recipient.h"
#include "platform/TextCase.h"
#include "queue/DirectoryIndex.h"

namespace korvane {

namespace {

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

}  // namespace

Rfc822::Rfc822(std::string fileName, std::function<void(const std::string&)> show)
    : fileName_(std::move(fileName)), show_(std::move(show)) {}

void Rfc822::Show(const std::string& text) const {
    if (show_) show_(text);
}

bool Rfc822::ParseMessage() {
    Show(text::Format(text::kParsing, fileName_.c_str()));
    // Dropped before reading, so a failed parse leaves no block from an earlier file behind; it is
    // set again only after Parse succeeds.
    header_.reset();
    FileLines file(fileName_);
    auto header = std::make_shared<HeaderBlock>(file);
    // A read error takes precedence over any parse: the status becomes Unreadable and the errno is
    // kept for GetReadError.
    if (file.Error() != 0) {
        status_ = ParseStatus::Unreadable;
        readError_ = file.Error();
        return false;
    }
    if (!Parse(*header)) return false;
    header_ = std::move(header);
    return true;
}

bool Rfc822::ParseHeader(const HeaderBlock& header) {
    Show(text::Format(text::kParsing, fileName_.c_str()));
    return Parse(header);
}

bool Rfc822::Parse(const HeaderBlock& header) {
    readError_ = 0;
    std::string value;
    // An address field: the word form first, then the field; a comment is not the address.
    // One read from a line that a NUL cut short, or holding a control character, is damaged.
    auto address = [&](const char* word, const char* field, bool& damaged) {
        // value is shared with the caller and holds the address on success. The field form is
        // tried only when the word form is missing or is empty once its comment is removed. used
        // names whichever line was read, so the NUL test looks at that line.
        const char* used = word;
        if (header.Find(word, value)) value = AddressWithoutComments(value);
        if (value.empty() && header.Find(field, value)) {
            value = AddressWithoutComments(value);
            used = field;
        }
        CutTo(value, kFieldLength);
        // damaged is set only for a non-empty address; an absent one leaves it false and makes the
        // lambda return false.
        damaged = !value.empty() && (header.CutAtNul(used) || HasControlCharacters(value));
        return !value.empty();
    };

    // The sender is checked first: a message with neither address reports NoSender, and the
    // recipient and later fields are not read.
    if (!address("X-From ", "From: ", senderDamaged_)) {
        status_ = ParseStatus::NoSender;
        return false;
    }
    sender_ = value;
    Show(text::Format(text::kParsedFrom, sender_.c_str()));

    if (!address("X-To ", "To: ", recipientDamaged_)) {
        status_ = ParseStatus::NoRecipient;
        return false;
    }
    recipient_ = value;
    Show(text::Format(text::kParsedTo, recipient_.c_str()));

    // Without X-Actual-To, the actual recipient is the parsed recipient, already stripped of its
    // comment and cut to 254 characters.
    actualTo_ = header.Find("X-Actual-To: ", value) ? value : recipient_;
    if (header.Find("Reply-To: ", value)) replyTo_ = value;
    if (header.Find("Subject: ", value)) subject_ = value;
    // Read after Subject:, so a Subj: field replaces it when both are present.
    if (header.Find("Subj: ", value)) subject_ = value;

    // Mail to the server account mailbox shows a fixed line in place of its subject; the subject
    // itself is still stored.
    if (StartsWithNoCase(recipient_, text::kServerAccountMailbox)) {
        Show(text::kParsedSubjectCensored);
    } else {
        Show(text::Format(text::kParsedSubject, subject_.c_str()));
    }

    if (header.Find("Message-Id: ", value)) messageId_ = value;
    Show(text::Format(text::kParsedMessageId, messageId_.c_str()));

    // Stored upper-cased, as SetContentType also stores it, so callers compare one case.
    if (header.Find("Content-Type: ", value)) contentType_ = ToUpperAscii(value);
    status_ = ParseStatus::Parsed;
    return true;
}

std::optional<std::string> Rfc822::GetHeader(std::string_view name) const {
    std::string value;
    if (header_) {
        header_->Find(name, value);
        return value;
    }
    // With no kept block, the file is opened and scanned on every call.
    FileLines file(fileName_);
    if (!file.IsOpen()) return std::nullopt;
    GetHeaderEntry(file, name, value);
    return value;
}

std::shared_ptr<const HeaderBlock> Rfc822::Header() const {
    // A block read here is returned but not kept, so each call made without a successful parse
    // reads the file again.
    if (header_) return header_;
    FileLines file(fileName_);
    if (!file.IsOpen()) return nullptr;
    auto header = std::make_shared<HeaderBlock>(file);
    if (file.Error() != 0) return nullptr;
    return header;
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
    // The directory keeps its trailing slash; a bare name such as "kv0012.LCK" looks in the empty
    // directory string.
    const std::string dir = slash == std::string::npos ? std::string() : lock.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? lock : lock.substr(slash + 1);
    return DirectoryIndex::Shared().HasLock(dir, name);
}

bool Rfc822::IsRemote(std::string_view address, std::string_view domain) {
    // An address without "@" is compared whole, so "postmaster" against "example.org" counts as
    // remote.
    return !EqualsNoCase(DomainOf(std::string(address)), domain);
}

std::string Rfc822::GetAttachmentName(int i) const {
    // Slots are numbered from 1: i = 1 reads attachments_[0], while 0, negatives and numbers past
    // the count give an empty string.
    if (i < 1 || i > attachmentCount_ || i > kMaxAttachments) return {};
    return attachments_[static_cast<std::size_t>(i - 1)];
}

void Rfc822::SetMessageFileName(std::string path) {
    fileName_ = std::move(path);
    // The kept block belongs to the old file; without dropping it, GetHeader and Header would
    // answer for that file.
    header_.reset();
}

void Rfc822::SetRecipient(std::string recipient) {
    recipient_ = std::move(recipient);
    CutTo(recipient_, kFieldLength);
}

void Rfc822::SetSender(std::string sender) {
    sender_ = std::move(sender);
    CutTo(sender_, kFieldLength);
}

void Rfc822::SetPartBoundary(std::string boundary) {
    partBoundary_ = std::move(boundary);
    CutTo(partBoundary_, kFieldLength);
}

void Rfc822::SetContentType(std::string_view contentType) {
    contentType_ = ToUpperAscii(contentType);
    CutTo(contentType_, kFieldLength);
}

bool Rfc822::AddAttachmentName(std::string path) {
    // Each name fills the slot at the current count, so names come back in the order they were
    // added.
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
