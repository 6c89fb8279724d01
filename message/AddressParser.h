#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::mime {

// One entry of an address list as IMAP's ENVELOPE gives it (RFC 3501 7.4.2): a mailbox, or
// the start of a group (mailbox = the group's name, no host) and its end (nothing at all).
struct MailAddress {
    std::optional<std::string> name;     // the display name as written (quotes removed)
    std::optional<std::string> route;    // an obsolete source route ("@a,@b")
    std::optional<std::string> mailbox;  // the local part
    std::optional<std::string> host;

    friend bool operator==(const MailAddress&, const MailAddress&) = default;
};

// An address list field value (RFC 5322 3.4, with the obsolete forms): mailboxes with or
// without display names, angle addresses with routes, groups, comments (a comment stands for
// the name of an address without one). Unreadable pieces are passed over; at most maxAddresses
// entries are made. What a broken address lacks is filled in (text::kImapMissingMailbox,
// kImapMissingDomain), so a mailbox never reads as a group, as Dovecot does.
std::vector<MailAddress> ParseAddressList(std::string_view value, std::size_t maxAddresses = 1000);

}  // namespace korvane::mime
