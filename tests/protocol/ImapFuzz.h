#pragma once

// Plays arbitrary bytes through the IMAP command reader and arbitrary bytes as a stored message
// through the MIME tree and FETCH, and checks what must hold whatever comes: answers are single
// lines with a valid tag, commands are whole, names are UTF-8 and survive the way back to
// modified UTF-7, memory stays within the reader's bounds, and every part's offsets nest inside
// its parent's. Shared by the gtest run and the libFuzzer targets; the result is empty when all
// held, else what broke.
#include <cstdint>
#include <string>
#include <string_view>

#include "SessionFuzz.h"
#include "message/MimeMessage.h"
#include "message/SearchText.h"
#include "message/Utf8.h"
#include "protocol/ImapFetch.h"
#include "protocol/ImapMailboxName.h"
#include "protocol/ImapParser.h"

namespace korvane::fuzz {

inline std::string CheckImapCommand(const imap::ImapCommand& c) {
    if (c.tag.empty() || imap::TagOf(c.tag) != c.tag) return "command with a bad tag";
    for (const std::string* name : {&c.mailbox, &c.newName}) {
        if (!utf8::IsValid(*name)) return "mailbox name not UTF-8";
        if (imap::DecodeModifiedUtf7(imap::EncodeModifiedUtf7(*name)) != *name)
            return "mailbox name does not survive modified UTF-7";
    }
    if (c.verb == imap::ImapVerb::kAppend && c.message.find('\0') != std::string::npos && !c.binary)
        return "NUL in a message that was not a literal8";
    return {};
}

inline std::string CheckImapReader(std::string_view input, std::uint32_t seed) {
    Lcg rng(seed);
    imap::ImapLimits limits;
    limits.maxLine = 200 + rng.Below(2000);
    limits.maxCommand = 400 + rng.Below(4000);
    limits.maxMessage = rng.Below(6000);
    limits.maxDepth = 1 + rng.Below(40);
    limits.maxItems = 1 + rng.Below(300);
    imap::ImapParser parser(limits);
    parser.SetUtf8Names(rng.Below(2) == 0);
    const std::size_t bound = limits.maxLine + 2 + limits.maxCommand + limits.maxMessage;
    std::string failure;
    FeedInReads(input, rng, [&](std::string_view read) {
        if (!failure.empty() || parser.IsClosed()) return;
        parser.Feed(read);
        while (failure.empty()) {
            std::optional<imap::ImapInput> in = parser.Next();
            if (!in) break;
            using K = imap::ImapInput::Kind;
            if (in->kind == K::kCommand) {
                failure = CheckImapCommand(in->command);
            } else if (in->kind == K::kBad || in->kind == K::kNo || in->kind == K::kBye) {
                if (!in->tag.empty() && imap::TagOf(in->tag) != in->tag) failure = "bad tag";
                if (in->kind == K::kBye && !parser.IsClosed()) failure = "BYE without the end";
                if ((in->text + in->code).find_first_of("\r\n") != std::string::npos)
                    failure = "answer text with a line break";
            } else if (in->kind == K::kSaslLine && in->text.size() > limits.maxLine) {
                failure = "SASL line beyond the line bound";
            }
            if (parser.IsHeld()) {
                switch (rng.Below(4)) {
                    case 0:
                        parser.ExpectDone();
                        break;
                    case 1:
                        parser.ExpectSaslLine();
                        break;
                    case 2:
                        parser.DiscardBuffered();
                        parser.ExpectCommands();
                        break;
                    default:
                        parser.ExpectCommands();
                }
            }
        }
        // What is held beyond the read just fed stays within one command's bounds.
        if (failure.empty() && parser.Buffered() > bound + read.size())
            failure = "reader holds more than its bounds";
    });
    return failure;
}

// The parts' offsets nest: each within its parent's body, in order, none past the message.
inline std::string CheckPart(const mime::MimeMessage& m, const mime::MimePart& p, std::size_t from,
                             std::size_t to, std::size_t depth, std::size_t& count) {
    if (++count > mime::MimeMessage::kMaxParts * 2) return "too many parts";
    if (depth > mime::MimeMessage::kMaxDepth + 2) return "nested too deep";
    if (!(from <= p.headerStart && p.headerStart <= p.bodyStart && p.bodyStart <= p.end &&
          p.end <= to))
        return "part offsets out of order";
    if (p.IsMultipart() && p.children.empty()) return "multipart without parts";
    std::size_t at = p.bodyStart;
    for (const mime::MimePart& child : p.children) {
        std::string bad = CheckPart(m, child, at, p.end, depth + 1, count);
        if (!bad.empty()) return bad;
        if (p.IsMultipart()) at = child.end;
    }
    return {};
}

inline std::string CheckMimeMessage(std::string_view input) {
    mime::MimeMessage m{std::string(input)};
    if (m.Size() < input.size()) return "message lost bytes";
    std::size_t count = 0;
    std::string bad = CheckPart(m, m.Root(), 0, m.Size(), 0, count);
    if (!bad.empty()) return bad;
    // Every part by number: its sections and BINARY.
    std::vector<std::vector<std::uint32_t>> paths = {{}};
    for (std::size_t i = 0; i < paths.size() && i < 200; ++i) {
        const mime::MimePart* p = m.FindPart(paths[i]);
        if (!p) return "a listed part cannot be found";
        for (auto text :
             {imap::Section::Text::kNone, imap::Section::Text::kHeader, imap::Section::Text::kText,
              imap::Section::Text::kMime, imap::Section::Text::kHeaderFields}) {
            if (text == imap::Section::Text::kMime && paths[i].empty()) continue;
            std::string bytes = imap::SectionBytes(m, {paths[i], text, {"From", "X"}});
            // HEADER.FIELDS may end a last field without its line end, and adds the empty line.
            if (bytes.size() > m.Size() + 4) return "section longer than the message";
        }
        imap::BinarySection(m, paths[i]);
        // The numbers below a part count in the message it holds; the root's count in itself.
        bool holds = !paths[i].empty() && p->IsMessage();
        const mime::MimePart* node = holds ? &p->children[0] : p;
        std::size_t n =
            node->IsMultipart() ? node->children.size() : (paths[i].empty() || holds ? 1 : 0);
        for (std::size_t k = 1; k <= n && k <= 20; ++k) {
            std::vector<std::uint32_t> next = paths[i];
            next.push_back(static_cast<std::uint32_t>(k));
            paths.push_back(std::move(next));
        }
    }
    std::string structure = imap::BodyStructure(m, m.Root(), true, false);
    std::string envelope = imap::Envelope(m, m.Root(), false);
    for (const std::string* text : {&structure, &envelope}) {
        if (text->empty() || text->front() != '(' || text->back() != ')')
            return "structure not a list";
    }
    mime::SearchableText text = mime::ExtractSearchText(m, 1 << 16);
    if (!utf8::IsValid(text.header) || !utf8::IsValid(text.body)) return "search text not UTF-8";
    (void)mime::SentDate(m);
    return {};
}

}  // namespace korvane::fuzz
