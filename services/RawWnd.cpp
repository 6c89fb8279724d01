#include "services/RawWnd.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/DateStamp.h"
#include "base/File.h"
#include "base/FileHelpers.h"
#include "base/StringHelpers.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "message/Base64.h"
#include "message/LineSource.h"
#include "message/MessageCopy.h"
#include "platform/LocalTime.h"
#include "platform/TextCase.h"
#include "queue/DeliveryBatch.h"
#include "queue/MessageFileName.h"
#include "queue/StagedFile.h"
#include "tables/AliasEditor.h"
#include "tables/DomainMapEditor.h"
#include "tables/UserListObj.h"

namespace korvane {

namespace {

// Header lines longer than this are cut (the rest of the line is skipped); a header of more
// lines than this has no end and the file is taken as one without a body.
constexpr std::size_t kHeaderLineMax = 65536;
constexpr std::size_t kHeaderLinesMax = 4096;
constexpr std::size_t kSubjectMax = 1000;
constexpr std::size_t kNoticeLineMax = 254;

// Reads one physical line without its line end (LF or CR LF), keeping at most max bytes of it.
// False at the end of the file.
bool ReadRawLine(std::FILE* f, std::string& line, std::size_t max) {
    line.clear();
    int c;
    bool any = false;
    while ((c = std::getc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (line.size() < max) line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string LTrim(std::string s) {
    std::size_t b = 0;
    while (b < s.size() && IsBlank(s[b])) ++b;
    return s.substr(b);
}

std::string Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

// A value that goes into a header line stays on it.
std::string OneLine(std::string s) {
    for (char& c : s) {
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    }
    return s;
}

// The value of the first line that begins with keyword (ignoring case): the text after the
// line's first blank, reduced to what lies between the first "<" and the last ">" when both
// occur, without surrounding blanks.
bool FindKeyword(const std::vector<std::string>& header, std::string_view keyword,
                 std::string& value) {
    for (const std::string& line : header) {
        if (!StartsWithNoCase(line, keyword)) continue;
        std::size_t blank = line.find_first_of(" \t");
        std::string v = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        std::size_t open = v.find('<');
        std::size_t close = v.rfind('>');
        if (open != std::string::npos && close != std::string::npos && close > open) {
            v = v.substr(open + 1, close - open - 1);
        }
        value = OneLine(Trim(v));
        return !value.empty();
    }
    return false;
}

std::string SpoolWorkName(const std::string& spool) {
    static unsigned counter = 0;
    return text::Format("%s~kvraw%lx-%u.TMP", spool.c_str(),
                        static_cast<unsigned long>(std::time(nullptr)), ++counter);
}

}  // namespace

RawWnd::RawWnd(ServerContext server, const UserListObj* users, RawListLookups* lists,
               std::string rawFile, RawView* view)
    : server_(std::move(server)),
      users_(users),
      lists_(lists),
      view_(view),
      rawFile_(std::move(rawFile)) {
    CutTo(rawFile_, 254);
    Show("RAW file", rawFile_);
}

std::string RawWnd::FormatMessageId(std::time_t now, unsigned sequence, const std::string& domain,
                                    platform::LoopTurn* turns) {
    platform::LocalTime t = platform::LocalTime::At(now, turns);
    return text::Format("<KORVANE%02d%02d%02d%02d%02d.AA%02d%02d.%04u@%s>", t.year - 1900, t.month,
                        t.day, t.hour, t.minute, t.minute, t.second, sequence, domain.c_str());
}

std::string RawWnd::FormatBoundary(std::time_t now, platform::LoopTurn* turns) {
    platform::LocalTime t = platform::LocalTime::At(now, turns);
    return text::Format("%02d%02d-%02d%02d-%02d-PART-BREAK", t.month, t.day, t.hour, t.minute,
                        t.second);
}

void RawWnd::SetupWindow(std::time_t now, unsigned sequence) {
    const std::string domain = server_.setup ? server_.setup->GetDomainName() : std::string();
    now_ = now;
    messageId_ = FormatMessageId(now, sequence, domain, server_.turns);
    boundary_ = FormatBoundary(now, server_.turns);
    Show("Message id", messageId_);
}

void RawWnd::Show(const std::string& name, const std::string& value) {
    if (view_) view_->ShowField(name, value);
}

RawWnd::ParseResult RawWnd::ParseRawFile() {
    File in = File::Open(rawFile_, "rb");
    if (!in) {
        readError_ = errno != 0 ? errno : EIO;
        return ParseResult::kCantOpen;
    }

    // The header block: up to the first line that is empty after its leading blanks. Lines
    // are kept as read (for the X-Flag lines) and unfolded (for the keywords).
    std::vector<std::string> physical, unfolded;
    std::string line;
    bool bodyFound = false;
    while (ReadRawLine(in.get(), line, kHeaderLineMax)) {
        if (LTrim(line).empty()) {
            bodyFound = true;
            break;
        }
        if (physical.size() >= kHeaderLinesMax) break;
        physical.push_back(line);
        if (IsBlank(line.front()) && !unfolded.empty()) {
            unfolded.back() += " " + LTrim(line);
        } else {
            unfolded.push_back(line);
        }
    }
    if (std::ferror(in.get())) {  // part of a header is not the header
        readError_ = errno != 0 ? errno : EIO;
        return ParseResult::kCantOpen;
    }
    bodyOffset_ = bodyFound ? std::ftell(in.get()) : -1;

    const std::string domain = server_.setup ? server_.setup->GetDomainName() : std::string();
    if (!FindKeyword(unfolded, "from ", from_)) return ParseResult::kMissingFrom;
    std::string translated;
    AliasEditor::TranslateAlias(server_, DomainMapEditor::TranslateDomain(server_, from_),
                                translated);
    deliveredFrom_ = translated;
    replyTo_ = translated;
    Show("From", from_);

    if (!FindKeyword(unfolded, "to ", to_)) return ParseResult::kMissingTo;
    recipients_.push_back(to_);
    std::string toMapped = DomainMapEditor::TranslateDomain(server_, to_);
    if (lists_ && lists_->IsValidGroup(toMapped)) replyTo_ = toMapped;
    Show("To", to_);

    if (!FindKeyword(unfolded, "Subject ", subject_)) subject_ = text::kRawNoSubject;
    CutTo(subject_, kSubjectMax);
    Show("Subject", subject_);

    std::string cc;
    if (FindKeyword(unfolded, "Cc", cc)) {
        std::string rest = cc;
        while (!rest.empty()) {
            std::size_t comma = rest.find(',');
            std::string piece = Trim(rest.substr(0, comma));
            if (!piece.empty()) recipients_.push_back(piece);
            if (comma == std::string::npos) break;
            rest = LTrim(rest.substr(comma + 1));
        }
    }

    std::string autoSubmitted;
    if (FindKeyword(unfolded, "Auto-Submitted ", autoSubmitted)) {
        if (EqualsNoCase(autoSubmitted, "auto-generated")) autoSubmitted_ = "auto-generated";
        if (EqualsNoCase(autoSubmitted, "auto-replied")) autoSubmitted_ = "auto-replied";
    }

    for (const std::string& raw : physical) {
        std::string flagLine = LTrim(raw);
        if (!StartsWithNoCase(flagLine, "X-Flag=")) continue;
        std::string value = OneLine(flagLine.substr(flagLine.find('=') + 1));
        if (StartsWithNoCase(value, "ATTACH <")) {
            std::size_t open = value.find('<');
            std::size_t comma = value.rfind(',');
            std::string path = Trim(comma == std::string::npos || comma < open
                                        ? value.substr(open + 1)
                                        : value.substr(open + 1, comma - open - 1));
            std::string end = Trim(value);
            bool remove = end.size() >= 2 && EqualsNoCase(end.substr(end.size() - 2), "-X");
            // Only a regular file: a device or a pipe (/dev/zero) would be read for ever.
            std::error_code ec;
            if (!std::filesystem::is_regular_file(path, ec)) return ParseResult::kBadAttachment;
            attachments_.push_back({path, remove});
            Show("Attachment", path + (remove ? " <Remove>" : " <Keep>"));
        } else {
            flags_.push_back(value);
            Show("Flag", value);
        }
    }

    if (!bodyFound) return ParseResult::kMissingBody;
    return ParseResult::kParsed;
}

RawWnd::Outcome RawWnd::ConvertMessage(DeliveryBatch& batch) {
    unreadMark_ = server_.unreadable ? server_.unreadable->Count() : 0;
    switch (ParseRawFile()) {
        case ParseResult::kMissingFrom:
            Display(text::kRawMissingFrom);
            return Outcome::kKept;
        case ParseResult::kCantOpen:
            if (readError_ != 0 && readError_ != ENOENT) {
                // There, but not for this user (or failing): it waits, said by the caller.
                server_.NoteUnreadable(rawFile_, readError_);
                return Outcome::kWaits;
            }
            Display(text::kRawCantOpen);
            return Outcome::kKept;
        case ParseResult::kMissingTo:
            Display(text::kRawMissingTo);
            return RouteBack(text::kRawMissingTo) ? Outcome::kReturned : Outcome::kKept;
        case ParseResult::kBadAttachment:
            Display(text::kRawBadAttachment);
            return RouteBack(text::kRawBadAttachment) ? Outcome::kReturned : Outcome::kKept;
        case ParseResult::kMissingBody:
            Display(text::kRawMissingBody);
            return RouteBack(text::kRawMissingBody) ? Outcome::kReturned : Outcome::kKept;
        case ParseResult::kParsed:
            break;
    }
    contentType_ = attachments_.empty()
                       ? std::string("Content-Type: text/plain; charset=us-ascii")
                       : "Content-Type: multipart/mixed; boundary=\"" + boundary_ + "\"";

    // A table the translations needed could not be read: nothing is decided without it.
    if (Unread()) return Outcome::kWaits;
    // Mail the server composed never fans out through a list: one forged sender would have
    // every notice, return and warning sent to every member.
    if (!autoSubmitted_.empty() && lists_) {
        for (const std::string& r : recipients_) {
            std::string mapped, aliased;
            mapped = DomainMapEditor::TranslateDomain(server_, r);
            AliasEditor::TranslateAlias(server_, mapped, aliased);
            if (lists_->IsValidGroup(aliased)) {
                return SetAside(aliased) ? Outcome::kSetAside : Outcome::kKept;
            }
        }
        if (Unread()) return Outcome::kWaits;
    }
    if (SpawnMessages(batch)) return Outcome::kStaged;
    return Unread() ? Outcome::kWaits : Outcome::kKept;
}

bool RawWnd::Unread() const {
    return server_.unreadable && server_.unreadable->Count() != unreadMark_;
}

RawWnd::Copy RawWnd::PlanCopy(const Recipient& entry) const {
    const std::string domain = server_.setup ? server_.setup->GetDomainName() : std::string();
    // The poster of a list message is its sender as written.
    CopyAddressing addressing = AddressCopy(entry, from_, replyTo_, domain);
    Copy copy;
    copy.recipient = std::move(addressing.recipient);
    copy.replyTo = std::move(addressing.replyTo);
    copy.listName = std::move(addressing.listName);
    copy.poster = std::move(addressing.poster);
    copy.list = addressing.notice == Recipient::Via::kList;
    copy.moderated = addressing.notice == Recipient::Via::kModeratedList;
    return copy;
}

bool RawWnd::SpawnMessages(DeliveryBatch& batch) {
    std::vector<Recipient> recipients;
    recipients.reserve(recipients_.size());
    for (const std::string& address : recipients_) recipients.push_back(Recipient::Direct(address));
    if (lists_) lists_->ExpandMailingLists(from_, recipients);
    const std::string spool = server_.setup ? server_.setup->GetMailSpoolPath() : std::string();
    if (spool.empty()) return false;

    // Every message is written before any is staged: a failure part of the way leaves nothing.
    std::vector<std::string> written;
    auto discard = [&written]() {
        for (const std::string& w : written) std::remove(w.c_str());
    };
    for (const Recipient& entry : recipients) {
        Copy copy = PlanCopy(entry);
        std::string work = SpoolWorkName(spool);
        written.push_back(work);
        if (!CreateRfc822Message(work, copy)) {
            discard();
            return false;
        }
    }
    // A list, table or companion file the copies needed could not be read: none is staged.
    if (Unread()) {
        discard();
        return false;
    }
    // The messages, the notices the expansion prepared, and the removal of the RAW file and its
    // "-X" attachments are one unit: the commit that publishes the messages takes the file away.
    std::size_t mark = batch.Size();
    batch.StartUnit();
    for (const std::string& work : written) {
        int error = 0;
        if (batch.Add(work, true, spool, "KV", ".MSG", std::string(), &error).empty()) {
            batch.TruncateTo(mark);
            discard();
            return false;
        }
    }
    discard();  // whatever was copied rather than moved
    if (lists_) {
        for (std::unique_ptr<StagedFile>& notice : lists_->TakeNotices()) {
            std::string dir = notice->Directory();
            std::string staged = notice->Release();
            if (!staged.empty()) batch.AddStaged(staged, dir, "KV", ".RAW");
        }
    }
    batch.AddRemoval(rawFile_, true);
    for (const Attachment& a : attachments_) {
        if (a.remove) batch.AddRemoval(a.path, false);
    }
    return true;
}

bool RawWnd::WriteNotice(std::string& out, const Copy& copy) const {
    if (!server_.setup) return true;
    std::string name =
        copy.moderated ? server_.setup->GetModWarnFileName() : server_.setup->GetListWarnFileName();
    if (name.empty()) return true;
    std::string path = name.front() == '/' ? name : server_.programDir + name;
    File in = File::Open(path, "rb");
    if (!in) return true;
    std::string line;
    while (ReadRawLine(in.get(), line, kNoticeLineMax)) {
        if (!line.empty() && line.front() == '#') continue;
        out += FillNoticeLine(line, copy.listName, copy.poster) + "\r\n";
    }
    return true;
}

bool RawWnd::CreateRfc822Message(const std::string& path, const Copy& copy) {
    const Setup* setup = server_.setup;
    File out = File::Open(path, "wbx");
    if (!out || !setup) return false;
    const std::string domain = setup->GetDomainName();
    const std::string product = setup->GetProductId();
    const std::string stamp = GetDateStamp(now_, server_.turns);

    std::string head;
    auto line = [&head](const std::string& s) { head += s + "\r\n"; };
    line("Recieved: from " + from_ + " by " + domain + " [" + setup->GetDomainIp() + "]");
    line("   with VidIvoza! (" + product + "); " + stamp);
    line("Return-Path: " + from_);
    line("Date: " + stamp);
    line("Message-ID: " + messageId_);
    line("Mime-Version: 1.0");
    line(contentType_);
    line("From: " + deliveredFrom_);
    line("To: " + OneLine(copy.recipient));
    line("Reply-To: " + OneLine(copy.replyTo));
    line("X-Actual-To: " + to_);
    line("X-Actual-From: " + from_);
    line("Subject: " + subject_);
    for (const std::string& flag : flags_) line("X-Flag: " + flag);
    if (!autoSubmitted_.empty()) line("Auto-Submitted: " + autoSubmitted_);
    line("X-Mailer: " + product);
    line("");
    if (copy.moderated || copy.list) WriteNotice(head, copy);
    if (!attachments_.empty()) {
        head += text::kRawMimeNotice;
        line("");
        line("--" + boundary_);
        line("Content-Type: text/plain; charset=us-ascii");
        line("");
    }
    if (!out.Write(head)) return false;

    // The body as it is, every line ended by CR LF.
    File in = File::Open(rawFile_, "rb");
    if (!in || bodyOffset_ < 0 || std::fseek(in.get(), bodyOffset_, SEEK_SET) != 0) return false;
    char buffer[65536];
    std::string chunk;
    char last = '\n';
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) {
        chunk.clear();
        for (std::size_t i = 0; i < n; ++i) {
            char c = buffer[i];
            if (c == '\n' && last != '\r') chunk += '\r';
            chunk += c;
            last = c;
        }
        if (!out.Write(chunk)) return false;
    }
    if (std::ferror(in.get())) return false;
    if (last != '\n' && !out.Write("\r\n")) return false;

    // The sender's signature, when the sender is an account of this server with one.
    if (users_) {
        std::string address = from_;
        int index = users_->GetUserByAddress(address, domain);
        if (index >= 0) {
            std::string signature = users_->GetSignatureFile(index);
            if (!signature.empty() && FileExists(signature)) {
                File sig = File::Open(signature, "rb");
                while (sig && (n = std::fread(buffer, 1, sizeof buffer, sig.get())) > 0) {
                    if (!out.Write(std::string_view(buffer, n))) return false;
                }
            }
        }
    }

    Display(text::Format(text::kRawConverting, rawFile_.c_str()));
    Display(text::Format(text::kRawFrom, from_.c_str()));
    Display(text::Format(text::kRawTo, copy.recipient.c_str()));
    if (StartsWithNoCase(copy.recipient, text::kServerAccountMailbox)) {
        Display(text::kRawSubjectCensored);
    } else {
        Display(text::Format(text::kRawSubject, subject_.c_str()));
    }
    Display(text::Format(text::kRawMessageId, messageId_.c_str()));

    if (!attachments_.empty()) {
        if (!out.Write(
                text::Format(text::kRawAttachmentCount, static_cast<int>(attachments_.size())) +
                "\r\n"))
            return false;
        const std::string mimeTable = server_.programDir + setup->GetMimeTypesFileName();
        Base64Encoder encoder;
        for (const Attachment& a : attachments_) {
            std::string part =
                "\r\n--" + boundary_ + "\r\n" + GenContentType(a.path, mimeTable) +
                "\r\nContent-Transfer-Encoding: BASE64\r\nContent-ID: " + messageId_ +
                "\r\nContent-Description: \r\n\r\n";
            if (!out.Write(part)) return false;
            Display(text::Format(text::kRawEncoding, a.path.c_str()));
            encoder.EncoderReset();
            struct FileSink : ByteSink {
                File& f;
                explicit FileSink(File& file) : f(file) {}
                bool Write(std::string_view bytes) override { return f.Write(bytes); }
            } sink(out);
            // An attachment that vanished since parsing would leave an empty part: the
            // conversion fails instead and is tried again.
            if (!encoder.EncodeFile(a.path, sink)) return false;
        }
        if (!out.Write("--" + boundary_ + "--\r\n")) return false;
    }
    if (!out.Close()) return false;
    Display(text::kRawCompleted);
    return true;
}

bool RawWnd::SetAside(const std::string& list) {
    const std::string bad = server_.setup ? server_.setup->GetBadMessagePath() : std::string();
    if (bad.empty()) return false;
    std::string target = GenMessageFileName(bad, "KV", ".RAW");
    if (std::rename(rawFile_.c_str(), target.c_str()) != 0 &&
        CopyFileA(rawFile_, target, 0, 1) == 0) {
        DeleteMessageFile(target);
        return false;
    }
    Display(
        text::Format(text::kRawServerMailToList, rawFile_.c_str(), list.c_str(), target.c_str()));
    return true;
}

bool RawWnd::RouteBack(const std::string& reason) {
    if (StartsWithNoCase(from_, std::string(text::kServerAccountMailbox) + "@")) {
        DeleteFile(rawFile_);
        return true;
    }
    const Setup* setup = server_.setup;
    if (!setup) return false;
    const std::string domain = setup->GetDomainName();
    std::string sender = from_.empty() ? "BadMessageQueue@" + domain : from_;

    StagedFile out;
    if (!out.Open(setup->GetRawFilePath(), ".TMP")) return false;
    bool ok =
        out.WriteLine("From <" + std::string(text::kServerAccountMailbox) + "@" + domain + ">") &&
        out.WriteLine("To <" + sender + ">") &&
        out.WriteLine("Subject <" + std::string(text::kRawReturnedSubject) + ">") &&
        out.WriteLine("Auto-Submitted <auto-generated>") && out.WriteLine("") &&
        out.Write(text::kRawReturnedText) && out.WriteLine("") &&
        out.WriteLine("Problem: " + reason) && out.WriteLine(text::kRawOriginal) &&
        out.AppendFile(rawFile_);
    if (!ok || out.Commit("KV", ".RAW", true).empty()) {
        Display(text::Format(text::kRawCantReturn, rawFile_.c_str()));
        return false;
    }
    DeleteFile(rawFile_);
    return true;
}

}  // namespace korvane
