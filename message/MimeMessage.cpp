#include "message/MimeMessage.h"

#include <algorithm>
#include <cstring>

namespace korvane::mime {

namespace {

// Where an enclosing boundary line was met.
struct Hit {
    std::size_t at = std::string::npos;  // start of the boundary line; npos: none
    std::size_t next = 0;                // start of the line after it
    int level = -1;                      // which boundary of the stack
    bool closing = false;
};

// The one empty text/plain part of a multipart whose parts cannot be found.
void AddEmptyPart(MimePart& part) {
    MimePart empty;
    empty.headerStart = empty.bodyStart = empty.end = part.bodyStart;
    empty.type = "text";
    empty.subtype = "plain";
    empty.params.push_back({"charset", "us-ascii"});
    part.children.push_back(std::move(empty));
}

class Splitter {
  public:
    explicit Splitter(const std::string& bytes) : b_(bytes) {}

    // Parses the part whose header starts at `at`, within [at, limit).
    Hit Part(MimePart& part, std::size_t at, std::size_t limit, std::size_t depth,
             bool digestChild);

  private:
    std::size_t LineEnd(std::size_t at, std::size_t limit) const {
        const void* lf = std::memchr(b_.data() + at, '\n', limit - at);
        return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - b_.data()) + 1 : limit;
    }
    // Whether the line at `at` starts with a boundary of the stack (innermost first).
    bool Match(std::size_t at, std::size_t lineEnd, Hit& hit) const;
    // The first boundary line in [at, limit), lines starting at `at`.
    Hit Find(std::size_t at, std::size_t limit) const;
    void Header(MimePart& part, bool digestChild) const;
    // Where a body ends before a boundary line: before the line end that precedes it.
    std::size_t EndBefore(const Hit& hit, std::size_t bodyStart, std::size_t limit) const {
        if (hit.at == std::string::npos) return limit;
        std::size_t end = hit.at;
        if (end > bodyStart && b_[end - 1] == '\n') --end;
        if (end > bodyStart && b_[end - 1] == '\r') --end;
        return end;
    }

    const std::string& b_;
    std::vector<std::string> stack_;  // "--" boundary, outermost first
    std::size_t parts_ = 0;
    std::size_t cutInHeader_ = std::string::npos;  // the boundary that cut the last header
};

bool Splitter::Match(std::size_t at, std::size_t lineEnd, Hit& hit) const {
    if (lineEnd - at < 3 || b_[at] != '-' || b_[at + 1] != '-') return false;
    std::string_view line(b_.data() + at, lineEnd - at);
    for (std::size_t i = stack_.size(); i-- > 0;) {
        const std::string& delimiter = stack_[i];
        if (!line.starts_with(delimiter)) continue;
        std::string_view rest = line.substr(delimiter.size());
        // Whatever follows on the line is passed over, as mail readers (and Dovecot) do; the
        // innermost boundary is tried first, so "--abcdef" is the boundary "abcdef" inside
        // one "abc".
        bool closing = rest.starts_with("--");
        hit.at = at;
        hit.next = lineEnd;
        hit.level = static_cast<int>(i);
        hit.closing = closing;
        return true;
    }
    return false;
}

Hit Splitter::Find(std::size_t at, std::size_t limit) const {
    Hit hit;
    if (stack_.empty()) return hit;
    while (at < limit) {
        std::size_t lineEnd = LineEnd(at, limit);
        if (Match(at, lineEnd, hit)) return hit;
        at = lineEnd;
    }
    return Hit{};
}

void Splitter::Header(MimePart& part, bool digestChild) const {
    std::string_view header(b_.data() + part.headerStart, part.bodyStart - part.headerStart);
    bool typed = false;
    ForEachField(header, [&](std::string_view name, std::string_view value) {
        if (EqualsNoCase(name, "Content-Type")) {
            if (typed) return;
            ContentType ct = ParseContentType(value);
            if (ct.type.empty()) return;
            typed = true;
            part.type = std::move(ct.type);
            part.subtype = std::move(ct.subtype);
            part.params = std::move(ct.params);
        } else if (EqualsNoCase(name, "Content-Transfer-Encoding")) {
            if (!part.encoding) part.encoding = ParseToken(value);
        } else if (EqualsNoCase(name, "Content-ID")) {
            if (!part.id) part.id = Unfold(value);
        } else if (EqualsNoCase(name, "Content-Description")) {
            if (!part.description) part.description = Unfold(value);
        } else if (EqualsNoCase(name, "Content-MD5")) {
            if (!part.md5) part.md5 = Unfold(value);
        } else if (EqualsNoCase(name, "Content-Disposition")) {
            if (!part.disposition) {
                Disposition d = ParseDisposition(value);
                if (!d.value.empty()) part.disposition = std::move(d);
            }
        } else if (EqualsNoCase(name, "Content-Language")) {
            if (part.language.empty()) part.language = ParseLanguages(value);
        } else if (EqualsNoCase(name, "Content-Location")) {
            if (!part.location) part.location = Unfold(value);
        }
    });
    if (!typed) {
        part.type = digestChild ? "message" : "text";
        part.subtype = digestChild ? "rfc822" : "plain";
    }
    if (part.IsText() && !FindParam(part.params, "charset"))
        part.params.insert(part.params.begin(), Param{"charset", "us-ascii"});
}

Hit Splitter::Part(MimePart& part, std::size_t at, std::size_t limit, std::size_t depth,
                   bool digestChild) {
    ++parts_;
    cutInHeader_ = std::string::npos;
    part.headerStart = at;
    // The header: up to and including the empty line, or up to a boundary line.
    Hit hit;
    std::size_t line = at;
    bool ended = false;
    while (line < limit) {
        std::size_t lineEnd = LineEnd(line, limit);
        std::string_view text(b_.data() + line, lineEnd - line);
        if (Match(line, lineEnd, hit)) break;
        line = lineEnd;
        if (text == "\r\n" || text == "\n") {
            ended = true;
            break;
        }
    }
    if (hit.at != std::string::npos) {
        // A boundary before the header ended: the header is all the part has.
        part.bodyStart = part.end = EndBefore(hit, at, limit);
        cutInHeader_ = hit.at;
        Header(part, digestChild);
        if (part.IsMultipart()) AddEmptyPart(part);
        return hit;
    }
    part.bodyStart = ended ? line : limit;
    Header(part, digestChild);

    bool canSplit = depth < MimeMessage::kMaxDepth && parts_ < MimeMessage::kMaxParts;
    if (part.IsMultipart()) {
        std::optional<std::string> boundary = FindParam(part.params, "boundary");
        if (canSplit && boundary && !boundary->empty()) {
            stack_.push_back("--" + *boundary);
            int own = static_cast<int>(stack_.size()) - 1;
            hit = Find(part.bodyStart, limit);
            bool digest = EqualsNoCase(part.subtype, "digest");
            while (hit.at != std::string::npos && hit.level == own && !hit.closing &&
                   parts_ < MimeMessage::kMaxParts) {
                part.children.emplace_back();
                hit = Part(part.children.back(), hit.next, limit, depth + 1, digest);
            }
            stack_.pop_back();
            if (hit.at != std::string::npos && hit.level == own) {
                // The close delimiter (or the part limit): the rest is epilogue, up to an
                // enclosing boundary.
                hit = Find(hit.next, limit);
            }
            part.end = EndBefore(hit, part.bodyStart, limit);
            // An enclosing boundary right after a last part cut short in its header: the
            // multipart keeps that header line's end (as Dovecot reads it).
            if (hit.at != std::string::npos && hit.at == cutInHeader_) part.end = hit.at;
            // A last part that is only an empty line shares that line end with the boundary;
            // the multipart keeps it, so its parts always lie within it.
            if (!part.children.empty()) part.end = std::max(part.end, part.children.back().end);
        } else {
            hit = Find(part.bodyStart, limit);
            part.end = EndBefore(hit, part.bodyStart, limit);
        }
        if (part.children.empty()) AddEmptyPart(part);
    } else if (part.type.size() == 7 && EqualsNoCase(part.type, "message") &&
               EqualsNoCase(part.subtype, "rfc822") && canSplit) {
        part.children.emplace_back();
        hit = Part(part.children.back(), part.bodyStart, limit, depth + 1, false);
        part.end = part.children.back().end;
    } else {
        hit = Find(part.bodyStart, limit);
        part.end = EndBefore(hit, part.bodyStart, limit);
    }
    part.bodyLines = static_cast<std::size_t>(
        std::count(b_.begin() + static_cast<std::ptrdiff_t>(part.bodyStart),
                   b_.begin() + static_cast<std::ptrdiff_t>(part.end), '\n'));
    return hit;
}

}  // namespace

bool MimePart::IsMultipart() const {
    return EqualsNoCase(type, "multipart");
}

bool MimePart::IsMessage() const {
    return !children.empty() && EqualsNoCase(type, "message");
}

bool MimePart::IsText() const {
    return EqualsNoCase(type, "text");
}

std::optional<std::string> NormalizeLineEnds(std::string_view bytes) {
    std::size_t bare = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) ++bare;
    }
    if (bare == 0) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() + bare);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) out += '\r';
        out += bytes[i];
    }
    return out;
}

MimeMessage::MimeMessage(std::string bytes) : bytes_(std::move(bytes)) {
    if (auto normal = NormalizeLineEnds(bytes_)) bytes_ = std::move(*normal);
    Splitter splitter(bytes_);
    splitter.Part(root_, 0, bytes_.size(), 0, false);
}

const MimePart* MimeMessage::FindPart(const std::vector<std::uint32_t>& path) const {
    const MimePart* node = &root_;
    bool atMessage = true;  // node is a message whose parts the next number counts
    for (std::uint32_t n : path) {
        if (!atMessage && node->IsMessage()) {
            node = &node->children[0];
            atMessage = true;
        }
        if (node->IsMultipart()) {
            if (n == 0 || n > node->children.size()) return nullptr;
            node = &node->children[n - 1];
            atMessage = false;
        } else if (atMessage && n == 1) {
            atMessage = false;  // the body of a message that is not multipart
        } else {
            return nullptr;
        }
    }
    return node;
}

}  // namespace korvane::mime
