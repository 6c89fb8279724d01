/*
 * Renders a parsed MIME message into the pieces a FETCH response carries: ENVELOPE and
 * BODY/BODYSTRUCTURE as IMAP parenthesised lists, and the raw or transfer-decoded bytes of a
 * section. Each helper in the anonymous namespace appends one element of the grammar to a shared
 * output string and writes NIL for an absent value, so a response is built by chaining appends in
 * grammar order. AppendStructure recurses through the part tree and calls Envelope for an
 * encapsulated message, and Envelope scans the part's header once. SectionBytes, BinarySection and
 * FilterHeader pick bytes out of the message, and ApplyPartial then trims the chosen bytes to a
 * client's <offset.length>.
 */
#include "protocol/ImapFetch.h"

#include <algorithm>

#include "message/AddressParser.h"
#include "message/MimeHeader.h"
#include "message/TransferEncoding.h"
#include "protocol/ImapResponse.h"

namespace korvane::imap {

namespace {

using mime::MimeMessage;
using mime::MimePart;

// Writes a header value as a string with folding removed, or NIL when the field was absent; a
// field that is present but empty is still a string, not NIL.
void AppendField(std::string& out, std::optional<std::string_view> value, bool utf8) {
    if (!value) {
        out += "NIL";
        return;
    }
    AppendString(out, mime::Unfold(*value), utf8);
}

// Writes an address list as a parenthesised list of four-element addresses (name, route, mailbox,
// host), each element an nstring. An absent field and a field from which no address can be parsed
// both come out as NIL, never as an empty list.
void AppendAddresses(std::string& out, std::optional<std::string_view> value, bool utf8) {
    std::vector<mime::MailAddress> list;
    if (value) list = mime::ParseAddressList(mime::Unfold(*value));
    if (list.empty()) {
        out += "NIL";
        return;
    }
    out += '(';
    for (const mime::MailAddress& a : list) {
        out += '(';
        AppendNString(out, a.name, utf8);
        out += ' ';
        AppendNString(out, a.route, utf8);
        out += ' ';
        AppendNString(out, a.mailbox, utf8);
        out += ' ';
        AppendNString(out, a.host, utf8);
        out += ')';
    }
    out += ')';
}

// Writes name/value pairs as one flat list, so charset=utf-8 and format=flowed become a single
// list of four strings; an empty vector is NIL.
void AppendParams(std::string& out, const std::vector<mime::Param>& params, bool utf8) {
    if (params.empty()) {
        out += "NIL";
        return;
    }
    out += '(';
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i > 0) out += ' ';
        AppendString(out, params[i].name, utf8);
        out += ' ';
        AppendString(out, params[i].value, utf8);
    }
    out += ')';
}

// Adapts an owned optional string to the view-based AppendNString, so an unset value prints NIL.
void AppendOptional(std::string& out, const std::optional<std::string>& value, bool utf8) {
    AppendNString(out, value ? std::optional<std::string_view>(*value) : std::nullopt, utf8);
}

// body-ext-1part or body-ext-mpart after md5/params: disposition, language, location.
void AppendExtension(std::string& out, const MimePart& part, bool utf8) {
    // Starts with its own separating space, so callers append it directly after the previous
    // element. Disposition is (value params) or NIL, language is a list or NIL, and location is an
    // nstring; all three are always written together.
    out += ' ';
    if (part.disposition) {
        out += '(';
        AppendString(out, part.disposition->value, utf8);
        out += ' ';
        AppendParams(out, part.disposition->params, utf8);
        out += ')';
    } else {
        out += "NIL";
    }
    out += ' ';
    if (part.language.empty()) {
        out += "NIL";
    } else {
        out += '(';
        for (std::size_t i = 0; i < part.language.size(); ++i) {
            if (i > 0) out += ' ';
            AppendString(out, part.language[i], utf8);
        }
        out += ')';
    }
    out += ' ';
    AppendOptional(out, part.location, utf8);
}

// Emits one part in BODY form (extended false) or BODYSTRUCTURE form (extended true). A multipart
// lists its children and then its subtype; a leaf gives type, subtype, params, id, description,
// encoding and size. Extension data appears only when extended is set: after md5 for a leaf, and
// after params for a multipart.
void AppendStructure(std::string& out, const MimeMessage& m, const MimePart& part, bool extended,
                     bool utf8) {
    out += '(';
    if (part.IsMultipart()) {
        // Children are written back to back with no space between them, as the multipart grammar
        // has it: (child1)(child2) "mixed".
        for (const MimePart& child : part.children) AppendStructure(out, m, child, extended, utf8);
        out += ' ';
        AppendString(out, part.subtype, utf8);
        if (extended) {
            out += ' ';
            AppendParams(out, part.params, utf8);
            AppendExtension(out, part, utf8);
        }
        out += ')';
        return;
    }
    AppendString(out, part.type, utf8);
    out += ' ';
    AppendString(out, part.subtype, utf8);
    out += ' ';
    AppendParams(out, part.params, utf8);
    out += ' ';
    AppendOptional(out, part.id, utf8);
    out += ' ';
    AppendOptional(out, part.description, utf8);
    out += ' ';
    // A part without a transfer encoding is reported as 7bit.
    AppendString(out, part.encoding ? *part.encoding : std::string("7bit"), utf8);
    out += ' ';
    out += std::to_string(part.BodySize());
    // An encapsulated message also carries the inner message's envelope, its full structure and
    // the line count; the inner message is read from children[0].
    if (part.IsMessage()) {
        const MimePart& inner = part.children[0];
        out += ' ';
        out += Envelope(m, inner, utf8);
        out += ' ';
        AppendStructure(out, m, inner, extended, utf8);
        out += ' ';
        out += std::to_string(part.bodyLines);
    } else if (part.IsText()) {
        out += ' ';
        out += std::to_string(part.bodyLines);
    }
    if (extended) {
        out += ' ';
        AppendOptional(out, part.md5, utf8);
        AppendExtension(out, part, utf8);
    }
    out += ')';
}

}  // namespace

// Scans the part's header once and keeps the first occurrence of each of the ten fields, matching
// names without regard to case. The result is a list in fixed order: date, subject, six address
// lists, in-reply-to, message-id. The views point into the message's header, so they are valid
// only while m is.
std::string Envelope(const MimeMessage& m, const MimePart& part, bool utf8) {
    std::string_view header = m.Header(part);
    std::optional<std::string_view> date, subject, from, sender, replyTo, to, cc, bcc, inReplyTo,
        messageId;
    struct Want {
        const char* name;
        std::optional<std::string_view>* slot;
    };
    const Want wants[] = {{"Date", &date},
                          {"Subject", &subject},
                          {"From", &from},
                          {"Sender", &sender},
                          {"Reply-To", &replyTo},
                          {"To", &to},
                          {"Cc", &cc},
                          {"Bcc", &bcc},
                          {"In-Reply-To", &inReplyTo},
                          {"Message-ID", &messageId}};
    mime::ForEachField(header, [&](std::string_view name, std::string_view value) {
        for (const Want& w : wants) {
            // The !*w.slot test makes the first matching field win: with two Subject lines, the
            // first one is used.
            if (!*w.slot && mime::EqualsNoCase(name, w.name)) *w.slot = value;
        }
    });
    // Sender and Reply-To default to From (RFC 3501 7.4.2).
    if (!sender || mime::ParseAddressList(mime::Unfold(*sender)).empty()) sender = from;
    if (!replyTo || mime::ParseAddressList(mime::Unfold(*replyTo)).empty()) replyTo = from;
    std::string out = "(";
    AppendField(out, date, utf8);
    out += ' ';
    AppendField(out, subject, utf8);
    // The six address fields share one format, so they are walked in envelope order through
    // pointers to the locals.
    for (auto* list : {&from, &sender, &replyTo, &to, &cc, &bcc}) {
        out += ' ';
        AppendAddresses(out, *list, utf8);
    }
    out += ' ';
    AppendField(out, inReplyTo, utf8);
    out += ' ';
    AppendField(out, messageId, utf8);
    out += ')';
    return out;
}

// Wraps AppendStructure with a fresh output string; extended selects BODYSTRUCTURE over BODY.
std::string BodyStructure(const MimeMessage& m, const MimePart& part, bool extended, bool utf8) {
    std::string out;
    AppendStructure(out, m, part, extended, utf8);
    return out;
}

// Walks the header line by line until the empty line that ends it, or until the end of the view.
// Each field is kept whole with its continuation lines, and its name is compared without regard to
// case after trailing blanks are trimmed. Example: with fields {"subject"}, the header "Subject:
// a" CRLF " b" CRLF "To: x" CRLF CRLF gives the Subject field with its continuation plus the
// closing CRLF; with exclude it gives "To: x" CRLF CRLF.
std::string FilterHeader(std::string_view header, const std::vector<std::string>& fields,
                         bool exclude) {
    std::string out;
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t lf = header.find('\n', at);
        // end is one past the newline, or the header's end when the last line has none.
        std::size_t end = lf == std::string_view::npos ? header.size() : lf + 1;
        std::string_view line = header.substr(at, end - at);
        if (line == "\r\n" || line == "\n") break;
        // The field with its continuation lines.
        while (end < header.size() && (header[end] == ' ' || header[end] == '\t')) {
            std::size_t next = header.find('\n', end);
            end = next == std::string_view::npos ? header.size() : next + 1;
        }
        std::string_view field = header.substr(at, end - at);
        at = end;
        std::size_t colon = line.find(':');
        // Lines without a colon, and stray continuation lines starting with a blank, are dropped;
        // at has already moved past them.
        if (colon == std::string_view::npos || line[0] == ' ' || line[0] == '\t') continue;
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        bool listed = std::any_of(fields.begin(), fields.end(), [&](const std::string& f) {
            return mime::EqualsNoCase(f, name);
        });
        // listed != exclude keeps the listed fields normally and the unlisted ones when excluding.
        if (listed != exclude) {
            out.append(field);
            // A final field without a line end gets a CRLF, so the closing empty line stays
            // separate.
            if (!field.ends_with('\n')) out += "\r\n";
        }
    }
    // The empty line is always appended, so when no field matches the result is still CRLF.
    out += "\r\n";
    return out;
}

// Returns an empty string for a part number that FindPart does not resolve. With no section text,
// an empty path means the whole message and any other path means that part's body; MIME gives the
// part's own header. HEADER, HEADER.FIELDS (.NOT) and TEXT apply to the root when the path is
// empty, and otherwise to the message that a message/rfc822 part holds, so [1.HEADER] on a text
// part is empty.
std::string SectionBytes(const MimeMessage& m, const Section& section) {
    const MimePart* part = m.FindPart(section.part);
    if (!part) return {};
    using T = Section::Text;
    if (section.text == T::kNone) {
        if (section.part.empty()) return m.Bytes();
        return std::string(m.Body(*part));
    }
    if (section.text == T::kMime) return std::string(m.Header(*part));
    // HEADER, HEADER.FIELDS (.NOT) and TEXT: of the message, or of the one a part holds.
    const MimePart* message = part;
    if (!section.part.empty()) {
        if (!part->IsMessage()) return {};
        message = &part->children[0];
    }
    switch (section.text) {
        case T::kHeader:
            return std::string(m.Header(*message));
        case T::kHeaderFields:
        case T::kHeaderFieldsNot:
            return FilterHeader(m.Header(*message), section.fields,
                                section.text == T::kHeaderFieldsNot);
        case T::kText:
            return std::string(m.Body(*message));
        default:
            return {};
    }
}

// Resolves the path the same way as SectionBytes; an unknown path gives kNoPart. The root and
// multipart or message parts are returned raw. A leaf body goes to DecodeTransfer with its
// encoding, or with none when the header has none, and a nullopt from it becomes kUnknownEncoding
// with empty bytes.
BinaryResult BinarySection(const MimeMessage& m, const std::vector<std::uint32_t>& path) {
    BinaryResult result;
    const MimePart* part = m.FindPart(path);
    if (!part) {
        result.status = BinaryResult::Status::kNoPart;
        return result;
    }
    if (path.empty()) {
        result.bytes = m.Bytes();
        return result;
    }
    if (part->IsMultipart() || part->IsMessage()) {
        result.bytes = std::string(m.Body(*part));
        return result;
    }
    std::optional<std::string> decoded = mime::DecodeTransfer(
        part->encoding ? std::optional<std::string_view>(*part->encoding) : std::nullopt,
        m.Body(*part));
    if (!decoded) {
        result.status = BinaryResult::Status::kUnknownEncoding;
        return result;
    }
    result.bytes = std::move(*decoded);
    return result;
}

// Example: over 10 bytes, <4.100> gives bytes 4 to 9 (the length is clamped to 6) and <10.5> gives
// an empty view. The offset is compared with the size in 64 bits before it is narrowed. The result
// is a view into bytes and lives only as long as they do.
std::string_view ApplyPartial(
    std::string_view bytes, const std::optional<std::pair<std::uint64_t, std::uint64_t>>& partial) {
    if (!partial) return bytes;
    if (partial->first >= bytes.size()) return {};
    std::size_t from = static_cast<std::size_t>(partial->first);
    std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(partial->second, bytes.size() - from));
    return bytes.substr(from, length);
}

}  // namespace korvane::imap
