#include "mailauth/DkimCanonical.h"

#include <algorithm>

#include "mailauth/DnsExchange.h"

namespace korvane::mailauth {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A field name: printable characters other than the colon (RFC 5322, 3.6.8).
bool IsFieldName(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) > 32 && static_cast<unsigned char>(c) < 127 &&
               c != ':';
    });
}

}  // namespace

std::vector<HeaderField> SplitHeaderFields(std::string_view block) {
    std::vector<HeaderField> fields;
    bool inField = false;  // the last line read belongs to a field kept
    std::size_t pos = 0;
    while (pos < block.size()) {
        std::size_t lf = block.find('\n', pos);
        std::size_t end = lf == std::string_view::npos ? block.size() : lf;
        std::string_view line = block.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = lf == std::string_view::npos ? block.size() : lf + 1;
        if (line.empty()) break;  // the end of the header block
        if (IsBlank(line.front())) {
            if (inField) {
                fields.back().raw += "\r\n";
                fields.back().raw += line;
            }
            continue;
        }
        std::size_t colon = line.find(':');
        std::string_view name =
            colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
        while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
        if (!IsFieldName(name) || fields.size() >= kMaxFields) {
            inField = false;
            continue;
        }
        fields.push_back({std::string(name), std::string(line)});
        inField = true;
    }
    return fields;
}

MessageParts SplitMessage(std::string_view message) {
    // The header ends at the first empty line: "\r\n\r\n", "\n\n" or a message that begins
    // with its empty line.
    std::size_t pos = 0;
    while (pos <= message.size()) {
        std::size_t lf = message.find('\n', pos);
        if (lf == std::string_view::npos) break;
        std::string_view line = message.substr(pos, lf - pos);
        if (line.empty() || line == "\r") {
            return {message.substr(0, pos), message.substr(lf + 1)};
        }
        pos = lf + 1;
    }
    return {message, {}};
}

std::string CanonicalHeader(const HeaderField& field, Canonicalization c) {
    if (c == Canonicalization::kSimple) return field.raw + "\r\n";
    std::string_view raw = field.raw;
    std::size_t colon = raw.find(':');
    std::string out = Lower(field.name);
    out += ':';
    std::string_view value =
        colon == std::string_view::npos ? std::string_view() : raw.substr(colon + 1);
    bool blank = false;
    bool started = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char ch = value[i];
        if (ch == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
            ++i;  // unfolding: the CR LF goes, the blank after it stays
            continue;
        }
        if (IsBlank(ch)) {
            blank = true;
            continue;
        }
        if (blank && started) out += ' ';
        blank = false;
        started = true;
        out += ch;
    }
    out += "\r\n";
    return out;
}

BodyHasher::BodyHasher(Canonicalization c, std::uint64_t limit) : mode_(c), limit_(limit) {}

void BodyHasher::Emit(std::string_view bytes) {
    const std::uint64_t before = length_;
    length_ += bytes.size();
    if (before >= limit_) return;
    const std::uint64_t room = limit_ - before;
    if (bytes.size() > room) bytes = bytes.substr(0, static_cast<std::size_t>(room));
    out_.append(bytes);
    if (out_.size() >= 8192) {
        sha_.Update(out_);
        out_.clear();
    }
}

void BodyHasher::Content(char c) {
    if (mode_ == Canonicalization::kRelaxed && IsBlank(c)) {
        pendingBlank_ = true;  // emitted as one space if something follows on this line
        return;
    }
    while (pendingLineEnds_ > 0) {
        Emit("\r\n");
        --pendingLineEnds_;
    }
    if (pendingBlank_) Emit(" ");
    pendingBlank_ = false;
    lineHasContent_ = true;
    Emit(std::string_view(&c, 1));
}

void BodyHasher::LineEnd() {
    // Relaxed: blanks at the end of a line go.
    pendingBlank_ = false;
    lineHasContent_ = false;
    ++pendingLineEnds_;
}

void BodyHasher::Feed(std::string_view chunk) {
    for (char c : chunk) {
        if (pendingCr_) {
            pendingCr_ = false;
            if (c == '\n') {
                LineEnd();
                continue;
            }
            Content('\r');
        }
        if (c == '\r') {
            pendingCr_ = true;
        } else if (c == '\n') {
            LineEnd();  // a bare LF ends a line as CR LF does
        } else {
            Content(c);
        }
    }
}

std::string BodyHasher::Finish() {
    if (pendingCr_) {
        pendingCr_ = false;
        Content('\r');
    }
    const bool anyContent = length_ > 0 || lineHasContent_;
    if (lineHasContent_) {
        // A last line without its line end gets one (relaxed: its trailing blanks dropped).
        Emit("\r\n");
    } else if (anyContent && pendingLineEnds_ > 0) {
        Emit("\r\n");  // trailing empty lines become the one line end of the last line
    } else if (!anyContent && mode_ == Canonicalization::kSimple) {
        Emit("\r\n");  // an empty body is one CR LF in simple, nothing in relaxed
    }
    pendingLineEnds_ = 0;
    sha_.Update(out_);
    out_.clear();
    return sha_.Final();
}

}  // namespace korvane::mailauth
