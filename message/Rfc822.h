#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

class HeaderBlock;

// The server's view of one message file in RFC 822 form: the few headers routing needs,
// what is derived from them, header queries by name, the lock test and the remote test.
// It never writes the message file.
class Rfc822 {
  public:
    static constexpr int kMaxAttachments = 24;
    static constexpr std::size_t kFieldLength = 254;

    // Keeps the path; every other field is empty and the attachment count 0. The file is not
    // opened here. show (optional) takes the event lines of a parse.
    explicit Rfc822(std::string fileName, std::function<void(const std::string&)> show = {});

    enum class ParseStatus { NotParsed, Parsed, Unreadable, NoSender, NoRecipient };

    // Reads sender, recipient, actual recipient, reply-to, subject, message id and content
    // type from the header block, read once, showing its event lines; true when both a sender
    // and a recipient were found. Sender and recipient are addresses: a comment in
    // parentheses after them ("ann@example.org (Ann)") is not part of them.
    bool ParseMessage();
    // The same over a header block already read (a message in memory); shows the same lines.
    bool ParseHeader(const HeaderBlock& header);
    // How the last parse went; for Unreadable, GetReadError() is the reason (errno).
    ParseStatus GetParseStatus() const { return status_; }
    int GetReadError() const { return readError_; }

    // The value of a header (name with its separator, "Date: "), as GetHeaderEntry gives it;
    // empty when absent; no value (std::nullopt) when the file cannot be opened. After a
    // successful parse the header block read then answers, without reading the file again.
    std::optional<std::string> GetHeader(std::string_view name) const;
    // The message's header block: the one the last successful parse read, else read now from
    // the file; null when the file cannot be read.
    std::shared_ptr<const HeaderBlock> Header() const;

    // True when the message's lock file (name up to its last "." plus ".LCK") exists, in
    // whatever case it has on disk (kv0012.lck, KV0012.LCK, ...). Only a "." in the file name
    // counts: a file "msg" without an extension tests "msg.LCK". Answered from the process's
    // DirectoryIndex, which sees a lock the moment it is made or removed.
    bool IsLocked() const;
    // The lock file's name as this server writes it: the name up to its last "." + ".LCK".
    std::string GetLockFileName() const;

    // True when the part of address after its first "@" differs, ignoring case, from domain.
    static bool IsRemote(std::string_view address, std::string_view domain);

    const std::string& GetMessageFileName() const { return fileName_; }
    const std::string& GetSender() const { return sender_; }
    const std::string& GetRecipient() const { return recipient_; }
    const std::string& GetActualTo() const { return actualTo_; }
    const std::string& GetReplyTo() const { return replyTo_; }
    const std::string& GetSubject() const { return subject_; }
    const std::string& GetMessageId() const { return messageId_; }
    const std::string& GetContentType() const { return contentType_; }
    const std::string& GetPartBoundary() const { return partBoundary_; }
    int GetAttachmentCount() const { return attachmentCount_; }
    // The name in slot i (1 to the count); empty for any other i.
    std::string GetAttachmentName(int i) const;

    void SetMessageFileName(std::string path);
    void SetSender(std::string sender);
    // Replaces the recipient (the router completes a bare local name with the domain).
    void SetRecipient(std::string recipient);
    // After a parse: true when the sender or the recipient was read from a header line that a
    // NUL cut short ("To: ann\0@example.org" reads as "ann"), or holds a control character.
    // Such an address is not what the message says and must not be used.
    bool SenderDamaged() const { return senderDamaged_; }
    bool RecipientDamaged() const { return recipientDamaged_; }
    // Used by attachment extraction. SetPartBoundary stores the field as given: the caller
    // passes "--" followed by the boundary (cut to 254 characters). AddAttachmentName records
    // one more extracted file in the next slot and raises the count; false (nothing recorded,
    // the count unchanged) once all 24 slots are taken. SetContentType records what the
    // rewritten message now is (stored in upper case, as ParseMessage stores it).
    void SetPartBoundary(std::string boundary);
    bool AddAttachmentName(std::string path);
    void SetContentType(std::string_view contentType);

    // Derived values: mailbox is the address cut at its first "@", domain what follows it
    // (both the whole address when it has no "@"); the remote host is the recipient's
    // domain cut at its first space.
    std::string GetSenderMailbox() const;
    std::string GetSenderDomain() const;
    std::string GetRecipientMailbox() const;
    std::string GetRecipientDomain() const;
    std::string GetRemoteHost() const;

  private:
    bool Parse(const HeaderBlock& header);
    void Show(const std::string& text) const;

    std::string fileName_;
    std::function<void(const std::string&)> show_;
    std::string sender_;
    std::string recipient_;
    std::string actualTo_;
    std::string replyTo_;
    std::string subject_;
    std::string messageId_;
    std::string contentType_;
    std::string partBoundary_;
    int attachmentCount_ = 0;
    std::array<std::string, kMaxAttachments> attachments_;
    ParseStatus status_ = ParseStatus::NotParsed;
    int readError_ = 0;
    bool senderDamaged_ = false;
    bool recipientDamaged_ = false;
    std::shared_ptr<const HeaderBlock> header_;  // the block of the last successful parse
};

}  // namespace korvane
