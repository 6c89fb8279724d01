/*
 * Collects the mailbox addresses of chosen header fields. HeaderAddresses rewinds the message's
 * lines and joins each wanted field with its continuation lines. It hands the joined value to
 * SplitAddressList when the next field starts or the header block ends. SplitAddressList walks the
 * value once and drops quoted text and comments. It cuts entries at commas and semicolons outside
 * angle brackets, and keeps only entries that still hold an "@" and no blank or control character.
 */
#include "message/AddressList.h"

#include <algorithm>

#include "message/HeaderEntry.h"
#include "message/MessageLines.h"
#include "platform/TextCase.h"

namespace korvane {

namespace {

constexpr std::size_t kFieldLimit = 65536;  // one field, continuation lines included

std::string Trimmed(std::string_view s) {
    return std::string(TrimBlanks(s));
}

// The last "<" and the first ">" after it bound the address, so "Ann <a@x>" gives "a@x"; without a
// closed pair the whole entry goes to AddressWithoutComments.
std::string AddressOf(std::string_view entry) {
    std::size_t open = entry.rfind('<');
    if (open != std::string_view::npos) {
        std::size_t close = entry.find('>', open);
        if (close != std::string_view::npos)
            return Trimmed(entry.substr(open + 1, close - open - 1));
    }
    return AddressWithoutComments(entry);
}

}  // namespace

std::vector<std::string> SplitAddressList(std::string_view value) {
    std::vector<std::string> out;
    std::string entry;
    bool quoted = false;
    int comment = 0;
    bool angle = false;
    auto flush = [&]() {
        std::string address = AddressOf(entry);
        entry.clear();
        // A group label before its first member: "friends: a@x".
        std::size_t colon = address.find(':');
        // A colon before the first "@", or with no "@" at all, marks a group label: "friends: a@x"
        // gives "a@x", while a bare "friends:" becomes empty and is dropped below.
        if (colon != std::string::npos && address.find('@') > colon) {
            address = Trimmed(address.substr(colon + 1));
        }
        while (!address.empty() && address.back() == ';') address.pop_back();
        if (address.find('@') == std::string::npos) return;
        for (char c : address) {
            if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f) return;  // blanks, controls
        }
        out.push_back(address);
    };
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // Characters of quoted strings and comments never reach the entry; a backslash inside
        // quotes skips the next character, so an escaped quote does not end the string.
        if (quoted) {
            if (c == '\\' && i + 1 < value.size()) {
                ++i;
            } else if (c == '"') {
                quoted = false;
            }
            continue;  // display names are not addresses
        }
        if (comment > 0) {
            if (c == '(') ++comment;
            if (c == ')') --comment;
            continue;
        }
        if (c == '"') {
            quoted = true;
            continue;
        }
        if (c == '(') {
            comment = 1;
            continue;
        }
        if (c == '<') angle = true;
        if (c == '>') angle = false;
        // The angle flag keeps a comma or semicolon written between "<" and ">" inside the current
        // entry.
        if ((c == ',' || (c == ';' && !angle)) && !angle) {
            flush();
            continue;
        }
        entry += c;
    }
    flush();
    return out;
}

std::vector<std::string> HeaderAddresses(MessageLines& lines,
                                         std::initializer_list<std::string_view> fields,
                                         std::size_t maxAddresses) {
    std::vector<std::string> out;
    std::string field;  // the field being joined
    bool wanted = false;
    auto take = [&]() {
        if (!wanted) return;
        for (std::string& address : SplitAddressList(field)) {
            if (out.size() >= maxAddresses) return;
            // Duplicates are compared without regard to case and the first spelling is kept; once
            // maxAddresses are collected every later address is ignored.
            bool seen = std::any_of(out.begin(), out.end(),
                                    [&](const std::string& a) { return EqualsNoCase(a, address); });
            if (!seen) out.push_back(std::move(address));
        }
    };
    lines.Rewind();
    std::string text;
    std::size_t bytes = 0;
    // Each line is read with kFieldLimit as its limit, and reading stops where EndsHeaderBlock
    // says the line's byte count ends the header block.
    while (lines.ReadLine(text, bytes, kFieldLimit)) {
        if (EndsHeaderBlock(bytes)) break;
        if (!text.empty() && (text[0] == ' ' || text[0] == '\t')) {
            // Continuation lines count only for a wanted field and only while the joined text
            // stays under kFieldLimit; the rest of an overlong field is dropped.
            if (wanted && field.size() + text.size() < kFieldLimit) field += " " + text;
            continue;
        }
        // A new field line closes the previous field, so its addresses are taken before the state
        // is reset.
        take();
        field.clear();
        wanted = false;
        std::size_t colon = text.find(':');
        if (colon == std::string::npos) continue;
        std::string_view name = std::string_view(text).substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        for (std::string_view f : fields) {
            if (EqualsNoCase(name, f)) wanted = true;
        }
        if (wanted) field = text.substr(colon + 1);
    }
    // The last wanted field has no following field line to close it, so it is taken here.
    take();
    return out;
}

}  // namespace korvane
