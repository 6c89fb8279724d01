#include "services/FilterMessage.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/File.h"
#include "base/FileHelpers.h"
#include "base/LineReader.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "message/HeaderEntry.h"
#include "message/Rfc822.h"
#include "platform/FileCache.h"
#include "platform/TextCase.h"
#include "queue/MessageFileName.h"
#include "queue/StagedFile.h"
#include "services/Daemon.h"
#include "services/MBF.h"

namespace korvane {

namespace {

constexpr std::size_t kTemplateLine = 4999;            // longest template line read
constexpr std::size_t kLineLimit = 5000;               // field replacement cuts a line here
constexpr std::size_t kMaxKeptTemplate = 1024 * 1024;  // larger templates are read each time
constexpr std::string_view kHeadersWord = "$HEADERS$";
constexpr std::string_view kBodyWord = "$BODY$";
constexpr std::string_view kAttachmentsWord = "$ATTACHMENTS$";
constexpr std::string_view kAttachmentWord = "$ATTACHMENT(";

// ---- the message file, read as a stream ---------------------------------------------------
//
// Header and body lines are copied whole, byte for byte, however long they are; nothing but
// the line end is changed (LF or CR LF in, CR LF out; a last line without a line end gets
// one). The file is opened once per FilterMessage call and the body's offset is remembered,
// so the default template ($HEADERS$ then $BODY$) reads every byte once.
class MessageStream {
  public:
    explicit MessageStream(const std::string& path) : path_(path) {}

    // One output line per header line: prefix + line (trailing spaces removed) + suffix.
    bool WriteHeaders(StagedFile& out, std::string_view prefix, std::string_view suffix) {
        if (!Open()) return true;  // an unreadable message gives no lines
        std::fseek(file_.get(), 0, SEEK_SET);
        while (true) {
            LineKind kind = HeaderLine(&out, prefix, suffix);
            if (kind == LineKind::End) {
                bodyOffset_ = std::ftell(file_.get());
                break;
            }
            if (kind == LineKind::Eof) {
                bodyOffset_ = -2;  // no header end: no body
                break;
            }
        }
        return true;
    }

    // One output line per body line: prefix + line + suffix.
    bool WriteBody(StagedFile& out, std::string_view prefix, std::string_view suffix) {
        if (!Open()) return true;
        if (bodyOffset_ == -1) {  // not known yet: pass over the header block once
            std::fseek(file_.get(), 0, SEEK_SET);
            LineKind kind;
            do {
                kind = HeaderLine(nullptr, {}, {});
            } while (kind == LineKind::Header);
            bodyOffset_ = kind == LineKind::End ? std::ftell(file_.get()) : -2;
        }
        if (bodyOffset_ < 0) return true;
        std::fseek(file_.get(), bodyOffset_, SEEK_SET);
        std::FILE* f = file_.get();
        int c;
        while ((c = getc_unlocked(f)) != EOF) {
            out.Write(prefix);
            while (c != EOF && c != '\n') {
                if (c == '\r') {
                    int next = getc_unlocked(f);
                    if (next == '\n' || next == EOF) break;
                    ungetc(next, f);
                }
                out.Put(static_cast<char>(c));
                c = getc_unlocked(f);
            }
            out.Write(suffix);
            if (!out.Write("\r\n")) return false;
        }
        return true;
    }

  private:
    enum class LineKind { Header, End, Eof };

    bool Open() {
        if (!opened_) {
            opened_ = true;
            file_ = File::Open(path_, "rb");
            if (file_) std::setvbuf(file_.get(), buffer_.data(), _IOFBF, buffer_.size());
        }
        return static_cast<bool>(file_);
    }

    // Reads one physical line of the header block. Returns End for the line that ends the
    // block (EndsHeaderBlock: the one rule every reader of a header uses), Eof at the end of
    // the file, and Header otherwise, having written prefix + line + suffix to out (when out
    // is given) with the line's trailing spaces removed. A line of only spaces is folding
    // white space: it is not written, since written without its spaces it would be an empty
    // line and end the header block of the file being made.
    LineKind HeaderLine(StagedFile* out, std::string_view prefix, std::string_view suffix) {
        std::FILE* f = file_.get();
        int c = getc_unlocked(f);
        if (c == EOF) return LineKind::Eof;
        std::size_t bytes = 0;
        bool decided = false;  // a character other than a space has been seen
        std::size_t leading = 0, pending = 0;
        while (c != EOF && c != '\n') {
            if (c == '\r') {
                int next = getc_unlocked(f);
                if (next == '\n' || next == EOF) break;
                ungetc(next, f);
            }
            ++bytes;
            if (!decided) {
                if (c == ' ') {
                    ++leading;
                } else {
                    decided = true;
                    if (out) {
                        out->Write(prefix);
                        for (std::size_t i = 0; i < leading; ++i) out->Put(' ');
                        out->Put(static_cast<char>(c));
                    }
                }
            } else if (out) {
                if (c == ' ') {
                    ++pending;  // written only when something other than spaces follows
                } else {
                    for (; pending > 0; --pending) out->Put(' ');
                    out->Put(static_cast<char>(c));
                }
            }
            c = getc_unlocked(f);
        }
        if (EndsHeaderBlock(bytes)) return LineKind::End;
        if (decided && out) {
            out->Write(suffix);
            out->Write("\r\n");
        }
        return LineKind::Header;
    }

    std::string path_;
    File file_;
    bool opened_ = false;
    long bodyOffset_ = -1;  // -1 not known, -2 no body, else the offset of the first body line
    std::array<char, 65536> buffer_{};
};

// ---- field words ---------------------------------------------------------------------------

// The field words and how each is worked out from the message.
struct FieldWord {
    std::string_view word;
    std::string (*get)(Rfc822& message, const ServerContext& server);
};

std::string HeaderValue(Rfc822& message, std::string_view name) {
    return message.GetHeader(name).value_or(std::string());
}

// Both spellings of the part-boundary word are taken.
constexpr FieldWord kFieldWords[] = {
    {"$ATTACHMENTCOUNT$",
     [](Rfc822& m, const ServerContext&) { return std::to_string(m.GetAttachmentCount()); }},
    {"$SENDER$", [](Rfc822& m, const ServerContext&) { return m.GetSender(); }},
    {"$SENDERMAILBOX$", [](Rfc822& m, const ServerContext&) { return m.GetSenderMailbox(); }},
    {"$SENDERDOMAIN$", [](Rfc822& m, const ServerContext&) { return m.GetSenderDomain(); }},
    {"$RECIPIENT$", [](Rfc822& m, const ServerContext&) { return m.GetRecipient(); }},
    {"$RECIPIENTMAILBOX$", [](Rfc822& m, const ServerContext&) { return m.GetRecipientMailbox(); }},
    {"$RECIPIENTDOMAIN$", [](Rfc822& m, const ServerContext&) { return m.GetRecipientDomain(); }},
    {"$SUBJECT$", [](Rfc822& m, const ServerContext&) { return m.GetSubject(); }},
    {"$MESSAGEID$", [](Rfc822& m, const ServerContext&) { return m.GetMessageId(); }},
    {"$CONTENTTYPE$", [](Rfc822& m, const ServerContext&) { return m.GetContentType(); }},
    {"$PARTBOUNDRY$", [](Rfc822& m, const ServerContext&) { return m.GetPartBoundary(); }},
    {"$PARTBOUNDARY$", [](Rfc822& m, const ServerContext&) { return m.GetPartBoundary(); }},
    {"$DATESTAMP$", [](Rfc822& m, const ServerContext&) { return HeaderValue(m, "Date: "); }},
    {"$ACTUALTO$", [](Rfc822& m, const ServerContext&) { return HeaderValue(m, "X-Actual-To: "); }},
    {"$ACTUALFROM$",
     [](Rfc822& m, const ServerContext&) { return HeaderValue(m, "X-Actual-From: "); }},
    {"$REPLYTO$", [](Rfc822& m, const ServerContext&) { return HeaderValue(m, "Reply-To: "); }},
    {"$PRODUCTID$",
     [](Rfc822&, const ServerContext& server) {
         return server.setup ? server.setup->GetProductId() : std::string(text::kProductId);
     }},
};
constexpr std::size_t kFieldWordCount = std::size(kFieldWords);

// The values of the field words, each worked out the first time a template line needs it.
class FieldValues {
  public:
    FieldValues(Rfc822& message, const ServerContext& server)
        : message_(message), server_(server) {}

    const std::string& Get(std::size_t index) {
        std::optional<std::string>& slot = values_[index];
        if (!slot) slot = kFieldWords[index].get(message_, server_);
        return *slot;
    }

  private:
    Rfc822& message_;
    const ServerContext& server_;
    std::array<std::optional<std::string>, kFieldWordCount> values_{};
};

// A template line after field replacement: pieces of template text and inserted values.
// Inserted values are text, never template: a backslash or "$WORD$" in a sender or subject is
// written as it stands.
struct Piece {
    std::string text;
    bool fromTemplate;
};

// Replaces every occurrence of every field word, left to right, in the template pieces only
// (so a value that holds a word is never expanded again, and nothing loops), keeping the
// line within kLineLimit characters.
void ReplaceFields(std::vector<Piece>& pieces, FieldValues& fields) {
    for (std::size_t w = 0; w < kFieldWordCount; ++w) {
        std::string_view word = kFieldWords[w].word;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (!pieces[i].fromTemplate) continue;
            std::size_t pos = pieces[i].text.find(word);
            if (pos == std::string::npos) continue;
            std::string after = pieces[i].text.substr(pos + word.size());
            pieces[i].text.resize(pos);
            pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                          {Piece{fields.Get(w), false}, Piece{std::move(after), true}});
            ++i;  // continue in the template text after the value
        }
    }
    std::size_t total = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (total + pieces[i].text.size() > kLineLimit) {
            pieces[i].text.resize(kLineLimit - total);
            pieces.resize(i + 1);
            break;
        }
        total += pieces[i].text.size();
    }
}

// Writes template text with its character escapes: a backslash, one character that is
// skipped, and up to three decimal digits give the character of that code (no digits: code
// 0); the text goes on five places after the backslash. A code of 0 writes nothing, so no NUL
// reaches a message file. An escape ends with the template text it stands in.
void WriteEscaped(StagedFile& out, std::string_view text) {
    std::size_t pos = 0;
    while (true) {
        std::size_t slash = text.find('\\', pos);
        if (slash == std::string_view::npos) break;
        out.Write(text.substr(pos, slash - pos));
        int code = 0;
        for (std::size_t k = slash + 2; k < slash + 5 && k < text.size(); ++k) {
            char d = text[k];
            if (d < '0' || d > '9') break;
            code = code * 10 + (d - '0');
        }
        if (code % 256 != 0) out.Put(static_cast<char>(code % 256));
        pos = slash + 5 < text.size() ? slash + 5 : text.size();
    }
    out.Write(text.substr(pos));
}

// The slot number of "$ATTACHMENT(n)$": decimal, read from at most ten characters after the
// "(", up to the last ")" among them.
int SlotNumber(std::string_view afterParen) {
    std::string_view digits = afterParen.substr(0, 10);
    std::size_t close = digits.rfind(')');
    if (close != std::string_view::npos) digits = digits.substr(0, close);
    std::size_t i = 0;
    while (i < digits.size() && (digits[i] == ' ' || digits[i] == '\t')) ++i;
    bool negative = false;
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) negative = digits[i++] == '-';
    long long n = 0;
    for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i)
        n = n * 10 + (digits[i] - '0');
    if (negative) n = -n;
    return n < 0 || n > Rfc822::kMaxAttachments ? 0 : static_cast<int>(n);
}

// Step 1 of a template line: a block word repeats the line once per item. Returns true when
// the line held one (it then becomes the hide marker and yields no line of its own).
bool WriteBlock(const std::string& line, Rfc822& message, MessageStream& stream, StagedFile& out) {
    std::size_t pos = line.find(kHeadersWord);
    if (pos != std::string::npos) {
        stream.WriteHeaders(out, std::string_view(line).substr(0, pos),
                            std::string_view(line).substr(pos + kHeadersWord.size()));
        return true;
    }
    pos = line.find(kBodyWord);
    if (pos != std::string::npos) {
        stream.WriteBody(out, std::string_view(line).substr(0, pos),
                         std::string_view(line).substr(pos + kBodyWord.size()));
        return true;
    }
    pos = line.find(kAttachmentsWord);
    if (pos != std::string::npos) {
        std::string_view prefix = std::string_view(line).substr(0, pos);
        std::string_view suffix = std::string_view(line).substr(pos + kAttachmentsWord.size());
        int count = message.GetAttachmentCount();
        for (int i = 1; i <= count && i <= Rfc822::kMaxAttachments; ++i) {
            out.Write(prefix);
            out.Write(message.GetAttachmentName(i));
            out.Write(suffix);
            out.Write("\r\n");
        }
        return true;
    }
    pos = line.find(kAttachmentWord);
    if (pos != std::string::npos) {
        std::size_t end = line.find(")$", pos + kAttachmentWord.size());
        if (end == std::string::npos) return false;  // no ")$": not the word, just text
        int slot = SlotNumber(std::string_view(line).substr(pos + kAttachmentWord.size()));
        out.Write(std::string_view(line).substr(0, pos));
        out.Write(message.GetAttachmentName(slot));  // empty outside 1 to the count
        out.Write(std::string_view(line).substr(end + 2));
        out.Write("\r\n");
        return true;
    }
    return false;
}

void ProcessTemplateLine(const std::string& line, Rfc822& message, MessageStream& stream,
                         FieldValues& fields, StagedFile& out) {
    if (WriteBlock(line, message, stream, out)) return;

    std::vector<Piece> pieces{Piece{line, true}};
    if (line.find('$') != std::string::npos) ReplaceFields(pieces, fields);

    std::string whole;
    for (const Piece& p : pieces) whole += p.text;
    if (EqualsNoCase(whole, text::kHideLineMarker)) return;

    for (const Piece& p : pieces) {
        if (p.fromTemplate) {
            WriteEscaped(out, p.text);
        } else {
            out.Write(p.text);
        }
    }
    out.Write("\r\n");
}

}  // namespace

std::string FilterMessage(const ServerContext& server, Rfc822& message, const std::string& format,
                          std::string& workFile, const FilterOptions& options) {
    workFile.clear();

    // The template first: without it nothing is made at all.
    std::string templatePath =
        options.formatIsName ? MBF::TemplatePath(server.programDir, format) : format;
    if (templatePath.empty()) return {};
    // A template is read for every message: the file cache keeps it while it is unchanged.
    std::shared_ptr<const platform::FileCache::Reading> kept;
    if (server.files) kept = server.files->Read(templatePath, kMaxKeptTemplate);
    LineReader templ =
        kept && kept->readable ? LineReader::OfText(kept->bytes) : LineReader(templatePath);
    // A template that is there but cannot be read is not a missing one: the caller is told,
    // and nothing is made from part of it.
    auto unreadable = [&]() {
        if (templ.Error() != 0 && templ.Error() != ENOENT)
            server.NoteUnreadable(templatePath, templ.Error());
        return templ.Error() != 0;
    };
    if (!templ.IsOpen()) {
        unreadable();
        return {};
    }

    StagedFile out;
    const bool staged = !options.stageDir.empty() && !options.sendAsReply;
    if (staged ? !out.OpenHidden(options.stageDir, options.spares)
               : !out.OpenNamed(server.programDir, "", ".WRK")) {
        return {};
    }

    MessageStream stream(message.GetMessageFileName());
    FieldValues fields(message, server);
    std::string line;
    while (templ.ReadLine(line, kTemplateLine)) {
        if (!line.empty() && (line.front() == '#' || line.front() == ';')) continue;
        ProcessTemplateLine(line, message, stream, fields, out);
    }
    if (unreadable()) return {};

    std::string path = staged ? out.Release() : out.Commit("", ".WRK", false);
    if (path.empty()) return {};

    if (options.sendAsReply) {
        // The work file is the reply's body; the writer consumes it. A refused or failed
        // reply leaves nothing behind.
        if (!Daemon::SendMessageA(server, message.GetSender(), message.GetRecipient(),
                                  message.GetSubject(), path, Daemon::kAutoReplied)) {
            DeleteMessageFile(path);
            return {};
        }
    }
    if (!options.keepMessage) DeleteMessageFile(message.GetMessageFileName());
    workFile = path;
    return path;
}

}  // namespace korvane
