#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message/MimeHeader.h"

namespace korvane::mime {

// One part of a message's MIME tree, with exact byte offsets into the message's bytes.
//   [headerStart, bodyStart)  the part's header with the empty line that ends it (for the
//                             message itself its RFC 5322 header; for a part of a multipart
//                             its MIME header)
//   [bodyStart, end)          its body; the line end before a boundary line belongs to the
//                             boundary, not to the body (RFC 2046 5.1.1)
// A multipart has its parts as children (at least one: a multipart whose parts cannot be found
// has one empty text/plain part, as Dovecot shows it); a message/rfc822 part has one child, the
// message it holds, whose header starts at the part's body.
struct MimePart {
    std::size_t headerStart = 0;
    std::size_t bodyStart = 0;
    std::size_t end = 0;
    std::size_t bodyLines = 0;  // line feeds in the body

    // As written; "text" "plain" (with charset us-ascii) when the header names none, and
    // "message" "rfc822" inside a multipart/digest.
    std::string type;
    std::string subtype;
    std::vector<Param> params;
    std::optional<std::string> id;           // Content-ID
    std::optional<std::string> description;  // Content-Description
    std::optional<std::string> encoding;     // Content-Transfer-Encoding, as written
    std::optional<std::string> md5;          // Content-MD5
    std::optional<Disposition> disposition;  // Content-Disposition
    std::vector<std::string> language;       // Content-Language
    std::optional<std::string> location;     // Content-Location

    std::vector<MimePart> children;

    bool IsMultipart() const;
    bool IsMessage() const;  // message/rfc822 holding its message (children[0])
    bool IsText() const;
    std::size_t BodySize() const { return end - bodyStart; }
};

// A stored message parsed into its MIME tree. The message's line ends are made CR LF first
// (a file another program dropped may have bare LF), so every offset and count is of the bytes
// the server sends. Broken MIME is read the way mail readers read it: a missing final boundary
// ends the part at the enclosing boundary or the end of the message, a multipart without a
// boundary has one empty part, and the boundaries of enclosing multiparts end inner parts too.
// Nesting deeper than kMaxDepth or more than kMaxParts parts are not split further: what lies
// below stays one part, so no message costs more than a bounded tree.
class MimeMessage {
  public:
    static constexpr std::size_t kMaxDepth = 64;
    static constexpr std::size_t kMaxParts = 5000;

    explicit MimeMessage(std::string bytes);

    const std::string& Bytes() const { return bytes_; }
    std::size_t Size() const { return bytes_.size(); }
    const MimePart& Root() const { return root_; }

    std::string_view Header(const MimePart& part) const {
        return std::string_view(bytes_).substr(part.headerStart, part.bodyStart - part.headerStart);
    }
    std::string_view Body(const MimePart& part) const {
        return std::string_view(bytes_).substr(part.bodyStart, part.end - part.bodyStart);
    }

    // The part an IMAP part number names (RFC 3501 6.4.5): "1" of a message that is not
    // multipart is its body; the numbers below a message/rfc822 part count in the message it
    // holds. Nothing when there is no such part; an empty path is the message itself.
    const MimePart* FindPart(const std::vector<std::uint32_t>& path) const;

  private:
    std::string bytes_;
    MimePart root_;
};

// Bytes with every bare LF made CR LF; nothing when there is none to change.
std::optional<std::string> NormalizeLineEnds(std::string_view bytes);

}  // namespace korvane::mime
