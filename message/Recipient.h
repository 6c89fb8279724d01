#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// One recipient of a message that is split into one copy per recipient (received over SMTP,
// converted from a RAW file). A recipient that a mailing list reached carries the list as
// fields of its own, set only by the list expansion: nothing a client, a RAW file or a header
// can write is ever read back as a list mark.
struct Recipient {
    enum class Via {
        kDirect,         // named by the sender
        kList,           // a member of a list the sender wrote to
        kModeratedList,  // the moderator of a moderated list, for a post that waits for them
    };
    std::string address;
    Via via = Via::kDirect;
    // kList: the list's name as the list of groups shows it; kModeratedList: the list's address.
    std::string list;
    // kModeratedList: the sender whose post the moderator receives.
    std::string poster;

    static Recipient Direct(std::string address) {
        return Recipient{std::move(address), Via::kDirect, {}, {}};
    }
    bool operator==(const Recipient&) const = default;
};

// Who one copy is for, where replies to it go, and the list notice at the top of its body.
struct CopyAddressing {
    std::string recipient;
    std::string replyTo;
    Recipient::Via notice = Recipient::Via::kDirect;  // kDirect: no notice
    std::string listName;                             // the notice's "$LISTNAME$"
    std::string poster;                               // the notice's "$POSTER$"
};

// The one rule for every copy: a direct recipient's replies go to replyTo; a list member's
// replies go to the list (name "@" domain), with the list notice naming the sender as poster;
// the moderator's replies go to the moderated list's address, with the moderated-list notice
// naming the poster the expansion recorded.
CopyAddressing AddressCopy(const Recipient& recipient, std::string_view sender,
                           std::string_view replyTo, std::string_view domain);

// ---- addresses ------------------------------------------------------------------------------

// The local rule: an address without "@" is a mailbox of this server, name "@" domain; any
// other address stays as it is.
std::string LocalForm(std::string_view address, std::string_view domain);

// True when the text holds a NUL or another control character (below 0x20, or 0x7f).
bool HasControlCharacters(std::string_view text);

// A domain that mail can be sent to: dot-separated labels of letters, digits, "-" and "_"
// (a trailing dot allowed), or an address literal in brackets ("[192.0.2.1]", "[IPv6:...]").
bool IsUsableDomain(std::string_view domain);

// Why an address cannot take mail, or empty when it can: "control characters", "no domain",
// "no mailbox", "no usable mailbox" (blanks or one of ( ) < > [ ] : ; \ , " outside a quoted
// string) or "no usable domain". The address is taken as it stands (apply LocalForm first to
// one that may be a bare local name).
std::string AddressProblem(std::string_view address);

// The text with every control character shown as "?", for event lines.
std::string PrintableText(std::string_view text);

// What an SMTP client may name in RCPT: a non-empty address without control characters and
// without "{" or "}" (list marks were once written that way; none is read from a client).
bool IsAcceptableClientRecipient(std::string_view address);

// The member address of one line of a group file: the line cut at its first blank, a bare
// mailbox completed with "@" and domain. Nothing for comment ("#"), property (";") and empty
// lines, and nothing for a line that is not an address (AddressProblem): such a line never
// becomes a recipient. *notAddress tells the caller that the line was skipped as garbage.
std::optional<std::string> MemberAddress(std::string_view line, std::string_view domain,
                                         bool* notAddress = nullptr);

}  // namespace korvane
