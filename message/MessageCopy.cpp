#include "message/MessageCopy.h"

#include <algorithm>

#include "base/Strings.h"
#include "message/HeaderEntry.h"
#include "platform/TextCase.h"

namespace korvane {

namespace {

constexpr std::size_t kNoticeLimit = 500;
// The message model reads a physical line up to this many characters.
constexpr std::size_t kModelLineLength = 254;

// The line as the message model sees it (LineReader): its text ends at a NUL, one CR before
// the line end is dropped, and only the first 254 characters count.
std::string_view ModelText(std::string_view piece) {
    if (!piece.empty() && piece.back() == '\n') piece.remove_suffix(1);
    piece = piece.substr(0, std::min(piece.find('\0'), piece.size()));
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    return piece.substr(0, std::min(piece.size(), kModelLineLength));
}

bool IsFold(std::string_view text) {
    return !text.empty() && (text.front() == ' ' || text.front() == '\t');
}

// The field name of a header line ("To" for "To: x" and "to : x"); empty without a colon.
std::string_view FieldName(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view name = text.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    return name;
}

enum class Field { kCopy, kTo, kDrop };

Field Classify(std::string_view text) {
    std::string_view name = FieldName(text);
    if (EqualsNoCase(name, "To")) return Field::kTo;
    if (EqualsNoCase(name, "Reply-To") || EqualsNoCase(name, "X-Actual-To")) return Field::kDrop;
    // The model reads these two as a word and a blank, without a colon.
    if (StartsWithNoCase(text, "X-To ") || StartsWithNoCase(text, "X-From ")) return Field::kDrop;
    return Field::kCopy;
}

// A header value the server supplies stays on its line.
std::string OneLine(std::string_view value) {
    std::size_t end = value.find_first_of(std::string_view("\r\n\0", 3));
    return std::string(value.substr(0, end));
}

std::string Blanked(std::string_view value) {
    std::string s(value);
    for (char& c : s) {
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    }
    return s;
}

}  // namespace

bool IsHeaderBlockEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return EndsHeaderBlock(line.size());
}

std::string FormatTraceLine(std::string_view peerName, std::string_view peerAddress,
                            std::string_view domainName, std::string_view domainAddress,
                            std::string_view dateStamp) {
    std::size_t lastLf = dateStamp.rfind('\n');
    if (lastLf != std::string_view::npos) dateStamp = dateStamp.substr(0, lastLf);
    // An IPv6 address goes in brackets with its tag, as RFC 5321 writes address literals.
    auto literal = [](std::string_view ip) {
        std::string out = Blanked(ip);
        if (out.find(':') != std::string::npos && out.compare(0, 5, "IPv6:") != 0)
            out = "IPv6:" + out;
        return out;
    };
    return text::Format(text::kTraceLine, Blanked(peerName).c_str(), literal(peerAddress).c_str(),
                        Blanked(domainName).c_str(), literal(domainAddress).c_str(),
                        Blanked(dateStamp).c_str());
}

std::string FillNoticeLine(std::string_view line, std::string_view listName,
                           std::string_view poster) {
    static constexpr std::string_view kListName = "$LISTNAME$";
    static constexpr std::string_view kPoster = "$POSTER$";
    std::size_t listAt = line.find(kListName);
    // The first "$POSTER$" that the list name's replacement leaves standing.
    std::size_t posterAt = line.find(kPoster);
    while (posterAt != std::string_view::npos && listAt != std::string_view::npos &&
           posterAt < listAt + kListName.size() && posterAt + kPoster.size() > listAt) {
        posterAt = line.find(kPoster, posterAt + 1);
    }

    std::string out;
    std::size_t pos = 0;
    auto replace = [&](std::size_t at, std::string_view word, std::string_view value) {
        out.append(line.substr(pos, at - pos));
        out.append(value);
        pos = at + word.size();
    };
    bool listFirst = listAt != std::string_view::npos &&
                     (posterAt == std::string_view::npos || listAt < posterAt);
    if (listFirst) {
        replace(listAt, kListName, listName);
        if (posterAt != std::string_view::npos) replace(posterAt, kPoster, poster);
    } else if (posterAt != std::string_view::npos) {
        replace(posterAt, kPoster, poster);
        if (listAt != std::string_view::npos) replace(listAt, kListName, listName);
    }
    out.append(line.substr(pos));
    if (out.size() > kNoticeLimit) out.resize(kNoticeLimit);
    return out;
}

bool CreateRfc822Message(LineSource& data, ByteSink& out, std::string_view traceLine,
                         std::string_view recipient, std::string_view replyTo,
                         const ListNotice* notice, std::string_view sender) {
    const std::string envelope =
        "To: " + OneLine(recipient) + "\r\nReply-To: " + OneLine(replyTo) + "\r\n";
    const std::string senderLine = OneLine(sender);
    bool envelopeWritten = false;
    bool fromSeen = false;
    // At the end of the header block: the envelope lines and the sender when still missing.
    auto finishHeader = [&]() {
        if (!envelopeWritten && !out.Write(envelope)) return false;
        envelopeWritten = true;
        if (!fromSeen && !senderLine.empty() && !out.Write("From: " + senderLine + "\r\n")) {
            return false;
        }
        fromSeen = true;
        return true;
    };
    if (!traceLine.empty() && (!out.Write(OneLine(traceLine)) || !out.Write("\r\n"))) {
        return false;
    }

    bool inHeader = true;
    bool lineStart = true;     // the next piece begins a line
    bool copyingLine = true;   // what happens to the rest of the current header line
    bool copyingField = true;  // what happens to continuation lines of the current field
    bool endedWithLf = true;   // the last byte written was a line feed
    std::string piece;
    while (data.ReadLine(piece)) {
        if (inHeader && lineStart) {
            std::string_view text = ModelText(piece);
            if (IsHeaderBlockEnd(piece)) {
                if (!finishHeader()) return false;
                inHeader = false;
                copyingLine = true;
                if (!out.Write(piece)) return false;
                if (piece.back() == '\n' && notice) {
                    for (const std::string& line : notice->lines) {
                        if (!line.empty() && line.front() == '#') continue;
                        std::string filled =
                            FillNoticeLine(line, notice->listName, notice->poster) + "\r\n";
                        if (!out.Write(filled)) return false;
                    }
                }
                lineStart = piece.back() == '\n';
                endedWithLf = lineStart;
                continue;
            }
            if (!IsFold(text)) {
                if (EqualsNoCase(FieldName(text), "From")) fromSeen = true;
                switch (Classify(text)) {
                    case Field::kCopy:
                        copyingField = true;
                        break;
                    case Field::kTo:
                        if (!envelopeWritten && !out.Write(envelope)) return false;
                        envelopeWritten = true;
                        endedWithLf = true;
                        copyingField = false;
                        break;
                    case Field::kDrop:
                        copyingField = false;
                        break;
                }
            }
            copyingLine = copyingField;
        }
        if (!inHeader || copyingLine) {
            if (!out.Write(piece)) return false;
            endedWithLf = piece.back() == '\n';
        }
        lineStart = piece.back() == '\n';
    }
    // The text ended inside its header block: the copy still names its recipient.
    if (inHeader && (!envelopeWritten || !fromSeen)) {
        if (!endedWithLf && !out.Write("\r\n")) return false;
        if (!finishHeader()) return false;
    }
    return true;
}

}  // namespace korvane
