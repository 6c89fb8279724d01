/*
 * Turns a recipient into the addressing of its own copy, and checks addresses from clients and
 * group files. AddressCopy chooses the reply address and notice from the recipient's Via.
 * AddressProblem runs the control-character, mailbox and domain checks in turn. MemberAddress
 * chains LocalForm and AddressProblem, so a group-file line becomes an address only when both
 * pass.
 */
#include "message/Recipient.h"

namespace korvane {

CopyAddressing AddressCopy(const Recipient& recipient, std::string_view sender,
                           std::string_view replyTo, std::string_view domain) {
    CopyAddressing copy;
    copy.recipient = recipient.address;
    copy.notice = recipient.via;
    switch (recipient.via) {
        case Recipient::Via::kDirect:
            copy.replyTo = replyTo;
            break;
        case Recipient::Via::kList:
            copy.listName = recipient.list;
            copy.poster = sender;
            copy.replyTo = recipient.list + "@" + std::string(domain);
            break;
        case Recipient::Via::kModeratedList:
            // The list field holds the list's whole address already.
            copy.listName = recipient.list;
            copy.poster = recipient.poster;
            // The domain is added only when the list has no "@": "mods" becomes "mods@" domain,
            // while "mods@host" stays as it is.
            copy.replyTo = recipient.list.find('@') == std::string::npos
                               ? recipient.list + "@" + std::string(domain)
                               : recipient.list;
            break;
    }
    return copy;
}

std::string LocalForm(std::string_view address, std::string_view domain) {
    // An empty address comes back empty rather than as "@" domain.
    if (address.empty() || address.find('@') != std::string_view::npos) return std::string(address);
    return std::string(address) + "@" + std::string(domain);
}

bool HasControlCharacters(std::string_view text) {
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        // The byte is read unsigned, so 8-bit bytes (0x80 and up) never count as control
        // characters.
        if (u < 0x20 || u == 0x7f) return true;
    }
    return false;
}

namespace {

bool IsLabelChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool IsLiteralChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' ||
           c == ':';
}

// A mailbox as mail can carry it: a quoted string, or text without the characters that
// separate addresses and their parts (blanks, "()<>[]:;\\,\"").
bool IsUsableMailbox(std::string_view mailbox) {
    // A quoted mailbox is accepted whatever it holds between its quotes.
    if (mailbox.size() >= 2 && mailbox.front() == '"' && mailbox.back() == '"') return true;
    return mailbox.find_first_of(" ()<>[]:;\\,\"") == std::string_view::npos;
}

}  // namespace

bool IsUsableDomain(std::string_view domain) {
    if (domain.empty() || domain.size() > 253) return false;
    if (domain.front() == '[') {
        if (domain.size() < 3 || domain.back() != ']') return false;
        std::string_view inside = domain.substr(1, domain.size() - 2);
        // Only these two spellings of the prefix are removed; "[IPv6:]" is left empty and fails.
        if (inside.substr(0, 5) == "IPv6:" || inside.substr(0, 5) == "ipv6:")
            inside.remove_prefix(5);
        if (inside.empty()) return false;
        for (char c : inside) {
            if (!IsLiteralChar(c)) return false;
        }
        return true;
    }
    // Only one trailing dot is removed: "a.b." passes, "a.b.." ends in an empty label and fails,
    // and "." leaves nothing, so labelLength stays 0.
    if (domain.back() == '.') domain.remove_suffix(1);
    std::size_t labelLength = 0;
    for (char c : domain) {
        if (c == '.') {
            if (labelLength == 0) return false;
            labelLength = 0;
            continue;
        }
        if (!IsLabelChar(c)) return false;
        if (++labelLength > 63) return false;
    }
    return labelLength > 0;
}

std::string AddressProblem(std::string_view address) {
    if (HasControlCharacters(address)) return "control characters";
    // The first "@" splits the address, so in "a@b@c" the domain "b@c" fails on its "@" as "no
    // usable domain".
    std::size_t at = address.find('@');
    if (at == std::string_view::npos) return "no domain";
    if (at == 0) return "no mailbox";
    if (!IsUsableMailbox(address.substr(0, at))) return "no usable mailbox";
    if (!IsUsableDomain(address.substr(at + 1))) return "no usable domain";
    return {};
}

std::string PrintableText(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (HasControlCharacters(std::string_view(&c, 1))) c = '?';
    }
    return out;
}

bool IsAcceptableClientRecipient(std::string_view address) {
    return !address.empty() && !HasControlCharacters(address) &&
           address.find_first_of("{}") == std::string_view::npos;
}

std::optional<std::string> MemberAddress(std::string_view line, std::string_view domain,
                                         bool* notAddress) {
    if (notAddress) *notAddress = false;
    if (line.empty() || line.front() == '#' || line.front() == ';') return std::nullopt;
    // A line that begins with a blank cuts to an empty member.
    std::string_view member = line.substr(0, line.find_first_of(" \t"));
    if (member.empty()) {
        // A line of blanks (or one that begins with them) names nobody.
        if (line.find_first_not_of(" \t") == std::string_view::npos) return std::nullopt;
        if (notAddress) *notAddress = true;
        return std::nullopt;
    }
    std::string address = LocalForm(member, domain);
    if (!AddressProblem(address).empty()) {
        if (notAddress) *notAddress = true;
        return std::nullopt;
    }
    return address;
}

}  // namespace korvane
