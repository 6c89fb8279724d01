#include "services/AttachmentExtractor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "base/File.h"
#include "base/Strings.h"
#include "message/Base64.h"
#include "message/Rfc822.h"
#include "platform/TextCase.h"
#include "queue/MessageFileName.h"
#include "queue/StagedFile.h"

namespace korvane {

namespace {

constexpr std::size_t kPiece = 65536;            // a line is read in pieces of this size
constexpr std::size_t kPartHeaderLimit = 65536;  // bytes of a part header looked at
constexpr int kMaxUniqueTries = 10000;

// The message read line by line in pieces: a line of any length is copied or decoded whole
// without holding it in memory, and every byte (line ends included) is kept.
class PieceReader {
  public:
    explicit PieceReader(std::FILE* f) : f_(f) { buffer_.resize(kPiece); }

    // The first piece of the next line. False at the end of the file.
    bool First(std::string& piece) {
        std::string rest;
        while (!lineEnded_) {  // skip what is left of the line before
            if (!Read(rest)) return false;
        }
        lineEnded_ = false;
        if (!Read(piece)) {
            lineEnded_ = true;
            return false;
        }
        return true;
    }
    // The next piece of the same line; false when the line has ended.
    bool More(std::string& piece) {
        if (lineEnded_) return false;
        return Read(piece);
    }
    bool LineEnded() const { return lineEnded_; }
    bool Failed() const { return failed_; }

  private:
    // Up to kPiece bytes, ending after the first "\n" when there is one.
    bool Read(std::string& piece) {
        piece.clear();
        while (piece.size() < kPiece) {
            if (at_ == size_ && !Fill()) break;
            const char* begin = buffer_.data() + at_;
            std::size_t avail = std::min(size_ - at_, kPiece - piece.size());
            const void* nl = std::memchr(begin, '\n', avail);
            std::size_t take =
                nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - begin) + 1 : avail;
            piece.append(begin, take);
            at_ += take;
            if (nl) {
                lineEnded_ = true;
                return true;
            }
        }
        if (piece.empty()) return false;
        if (at_ == size_ && !Fill()) lineEnded_ = true;  // a last line without a line end
        return true;
    }
    bool Fill() {
        if (eof_) return false;
        at_ = 0;
        size_ = std::fread(buffer_.data(), 1, buffer_.size(), f_);
        if (size_ == 0) {
            eof_ = true;
            if (std::ferror(f_)) failed_ = true;
            return false;
        }
        return true;
    }

    std::FILE* f_;
    std::vector<char> buffer_;
    std::size_t at_ = 0, size_ = 0;
    bool lineEnded_ = true;
    bool eof_ = false;
    bool failed_ = false;
};

// A line's text without its line end.
std::string_view Text(std::string_view piece) {
    if (!piece.empty() && piece.back() == '\n') piece.remove_suffix(1);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    return piece;
}

bool IsBoundaryLine(const std::string& piece, bool ended, std::string_view boundary) {
    return ended && EqualsNoCase(Text(piece), boundary);
}

bool BeginsWithBoundary(std::string_view piece, std::string_view boundary) {
    return StartsWithNoCase(piece, boundary);
}

// One parameter value: quoted (up to the closing quote) or a bare token.
std::string_view ParameterValue(std::string_view value) {
    value = TrimBlanks(value);
    if (!value.empty() && value.front() == '"') {
        value.remove_prefix(1);
        std::size_t close = value.find('"');
        if (close != std::string_view::npos) value = value.substr(0, close);
    } else {
        std::size_t end = value.find_first_of("; \t");
        if (end != std::string_view::npos) value = value.substr(0, end);
    }
    return value;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" escapes decoded; a malformed escape stays as it is.
std::string PercentDecoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A name parameter in the extended form of RFC 2231, as mail programs write names that are
// long or not ASCII: "name*=charset'lang'%XX..." or the pieces "name*0*=", "name*1=", ...
// joined in order. The bytes are kept as sent; nullopt when there is none.
std::optional<std::string> ExtendedNameParameter(std::string_view header,
                                                 const std::string& lower) {
    constexpr std::size_t kMaxPieces = 64;
    std::vector<std::optional<std::string>> pieces;
    for (std::size_t at = lower.find("name*"); at != std::string::npos;
         at = lower.find("name*", at + 5)) {
        std::size_t i = at + 5;
        std::size_t index = 0;
        bool numbered = false;
        while (i < lower.size() && lower[i] >= '0' && lower[i] <= '9' && index < kMaxPieces) {
            index = index * 10 + static_cast<std::size_t>(lower[i] - '0');
            numbered = true;
            ++i;
        }
        bool encoded = !numbered;
        if (numbered && i < lower.size() && lower[i] == '*') {
            encoded = true;
            ++i;
        }
        if (i >= lower.size() || lower[i] != '=' || index >= kMaxPieces) continue;
        std::string_view value = ParameterValue(header.substr(i + 1));
        if (encoded && index == 0) {
            // charset'language' come first; the name follows the second quote.
            std::size_t first = value.find('\'');
            std::size_t second =
                first == std::string_view::npos ? first : value.find('\'', first + 1);
            if (second != std::string_view::npos) value.remove_prefix(second + 1);
        }
        if (pieces.size() <= index) pieces.resize(index + 1);
        if (!pieces[index]) pieces[index] = encoded ? PercentDecoded(value) : std::string(value);
        if (!numbered) break;
    }
    if (pieces.empty() || !pieces[0]) return std::nullopt;
    std::string name;
    for (const auto& piece : pieces) {
        if (!piece) break;
        name += *piece;
    }
    return name;
}

// The value of a parameter whose name ends in "name" ("name=", "filename=", any case) in a
// header, quoted or not, or in its extended form; nullopt when there is none.
std::optional<std::string> NameParameter(std::string_view header) {
    std::string lower = ToLowerAscii(header);
    std::size_t at = lower.find("name=");
    if (at == std::string::npos) return ExtendedNameParameter(header, lower);
    return std::string(ParameterValue(header.substr(at + 5)));
}

bool IsBase64Encoded(const std::vector<std::string>& headers) {
    for (const std::string& h : headers) {
        if (!StartsWithNoCase(h, "Content-Transfer-Encoding")) continue;
        std::size_t colon = h.find(':');
        if (colon == std::string::npos) continue;
        if (EqualsNoCase(TrimBlanks(std::string_view(h).substr(colon + 1)), "base64")) return true;
    }
    return false;
}

// True when a header line's text is the field name (any case), optional blanks and a colon.
bool IsField(std::string_view text, std::string_view name) {
    if (!StartsWithNoCase(text, name)) return false;
    std::size_t at = text.find_first_not_of(" \t", name.size());
    return at != std::string_view::npos && text[at] == ':';
}

// A charset name as it may stand in a header: a MIME token of reasonable length, so nothing
// read from a part can break the header line it is written into.
bool IsCharsetName(std::string_view name) {
    constexpr std::size_t kMaxCharsetLength = 40;
    if (name.empty() || name.size() > kMaxCharsetLength) return false;
    for (unsigned char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  std::strchr("!#$%&'*+-.^_`{|}~", c) != nullptr;
        if (!ok || c == 0) return false;
    }
    return true;
}

// The charset a text part's header states: empty for a part that is not text or names none.
std::string TextCharset(const std::vector<std::string>& headers) {
    for (const std::string& h : headers) {
        if (!IsField(h, "Content-Type")) continue;
        std::string_view value = TrimBlanks(std::string_view(h).substr(h.find(':') + 1));
        if (!StartsWithNoCase(value, "text/")) return {};
        std::string lower = ToLowerAscii(value);
        for (std::size_t at = lower.find("charset="); at != std::string::npos;
             at = lower.find("charset=", at + 8)) {
            if (at > 0 && lower[at - 1] != ';' && lower[at - 1] != ' ' && lower[at - 1] != '\t') {
                continue;
            }
            std::string_view charset = ParameterValue(value.substr(at + 8));
            return IsCharsetName(charset) ? std::string(charset) : std::string();
        }
        return {};
    }
    return {};
}

// A hidden file in dir that no reader takes for a mailbox file or an attachment; the same
// form as the delivery batch's, so start-up removes leftovers.
std::string CreateHidden(const std::string& dir, int* error) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path =
            text::Format("%s.kvx%ld-%u.tmp", dir.c_str(), static_cast<long>(::getpid()), counter++);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            *error = errno;
            return {};
        }
    }
    *error = EEXIST;
    return {};
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() !=
           std::filesystem::file_type::not_found;
}

// dir + name, or the first of "stem-1.ext", "stem-2.ext", ... that neither exists nor is
// claimed.
std::string UniqueName(const std::string& dir, const std::string& name,
                       const AttachmentExtractor::Claims& claims) {
    std::string candidate = dir + name;
    if (!Exists(candidate) && claims.count(candidate) == 0) return candidate;
    std::size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    for (int n = 1; n < kMaxUniqueTries; ++n) {
        candidate = dir + stem + "-" + std::to_string(n) + ext;
        if (!Exists(candidate) && claims.count(candidate) == 0) return candidate;
    }
    return {};
}

// True when path names a file directly inside dir.
bool InsideDirectory(const std::string& path, const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path parent = fs::path(path).parent_path();
    fs::path base = fs::path(dir.substr(0, dir.size() - 1));
    if (fs::path(path).filename().empty()) return false;
    fs::path a = fs::weakly_canonical(parent, ec);
    if (ec) return false;
    fs::path b = fs::weakly_canonical(base, ec);
    if (ec) return false;
    return a == b;
}

std::string ErrorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// The header block copied with its content fields replaced by the given lines: the first
// "Content-Type" field (with its continuation lines) becomes typeLine, the first
// "Content-Transfer-Encoding" field encodingLine (which, when the header has none, follows the
// type line; an empty encodingLine adds none), and later copies of either go. Every other line
// is copied as it is, the empty line that ends the block included.
bool CopyHeader(PieceReader& reader, StagedFile& out, const std::string& typeLine,
                const std::string& encodingLine, bool hasEncoding) {
    bool typeWritten = false, encodingWritten = encodingLine.empty();
    bool dropping = false;  // the current field is replaced
    bool endsLine = true;   // what was written so far ends with a line end
    std::string piece;
    auto line = [&out](const std::string& text) { return out.WriteLine(text); };
    while (reader.First(piece)) {
        std::string_view text = Text(piece);
        if (text.empty() && reader.LineEnded()) {
            if (!typeWritten && !line(typeLine)) return false;
            if (!encodingWritten && !line(encodingLine)) return false;
            return out.Write(piece);
        }
        if (text.front() != ' ' && text.front() != '\t') {
            dropping = false;
            if (IsField(text, "Content-Type")) {
                dropping = true;
                if (!typeWritten) {
                    typeWritten = true;
                    if (!line(typeLine)) return false;
                    if (!hasEncoding && !encodingWritten) {
                        encodingWritten = true;
                        if (!line(encodingLine)) return false;
                    }
                }
            } else if (IsField(text, "Content-Transfer-Encoding")) {
                dropping = true;
                if (!encodingWritten) {
                    encodingWritten = true;
                    if (!line(encodingLine)) return false;
                }
            }
        }
        if (dropping) continue;  // the rest of a dropped line is skipped by First
        do {
            if (!out.Write(piece)) return false;
            endsLine = piece.back() == '\n';
        } while (reader.More(piece));
    }
    // A message that is all header.
    if ((!typeWritten || !encodingWritten) && !endsLine && !out.Write("\r\n")) return false;
    if (!typeWritten && !line(typeLine)) return false;
    if (!encodingWritten && !line(encodingLine)) return false;
    return !reader.Failed();
}

// One extraction: the message body read once, its rewritten text written once (the header
// block is written afterwards by CopyHeader, once the body has told what the message now is).
class Extraction {
  public:
    Extraction(const ServerContext& server, Rfc822& message, const std::string& dir,
               const std::string& prefix, const std::string& extension,
               AttachmentExtractor::Claims& claims, std::FILE* in, StagedFile& out)
        : server_(server),
          message_(message),
          dir_(dir),
          prefix_(prefix),
          extension_(extension),
          claims_(claims),
          reader_(in),
          out_(out) {}

    // Writes the rewritten body; false with error_ set on a failure.
    bool Run() {
        boundary_ = message_.GetPartBoundary();
        std::string piece;
        if (!SkipHeader()) return Finish();
        // Preamble: copied up to the first boundary line, which is dropped.
        while (true) {
            if (!reader_.First(piece)) return Finish();
            if (IsBoundaryLine(piece, reader_.LineEnded(), boundary_)) break;
            if (!CopyLine(piece)) return false;
        }
        // Parts, and the text between and after them.
        Next next = Next::Part;
        while (true) {
            next = next == Next::Text ? CopyText() : Part();
            if (next == Next::Failed) return false;
            if (next == Next::End) return Finish();
        }
    }

    std::vector<AttachmentExtractor::File>& Files() { return files_; }
    // Each named part's target in order; empty for a part left in the text.
    const std::vector<std::string>& Slots() const { return slots_; }
    const std::string& Error() const { return error_; }
    // The charset of the first text part kept that states one other than us-ascii.
    const std::string& Charset() const { return charset_; }
    // The rewritten body holds bytes above 127.
    bool EightBit() const { return eightBit_; }
    // The header block has a Content-Transfer-Encoding field.
    bool HasEncoding() const { return hasEncoding_; }

  private:
    // Part: at the line after an opening boundary line. Text: copying text up to the next
    // boundary line.
    enum class Next { Part, Text, End, Failed };

    bool Fail(std::string why) {
        error_ = std::move(why);
        return false;
    }
    bool Finish() {
        if (reader_.Failed()) return Fail("the message could not be read");
        return true;
    }

    // Reads past the header block; false when the message ends within it.
    bool SkipHeader() {
        std::string piece;
        while (reader_.First(piece)) {
            std::string_view text = Text(piece);
            if (text.empty() && reader_.LineEnded()) return true;
            if (IsField(text, "Content-Transfer-Encoding")) hasEncoding_ = true;
        }
        return false;
    }

    bool Put(std::string_view bytes) {
        if (!eightBit_) {
            eightBit_ = std::any_of(bytes.begin(), bytes.end(),
                                    [](char c) { return static_cast<unsigned char>(c) > 127; });
        }
        if (!out_.Write(bytes)) return Fail("the rewritten message could not be written");
        return true;
    }

    bool CopyLine(std::string& piece) {
        if (!Put(piece)) return false;
        while (reader_.More(piece)) {
            if (!Put(piece)) return false;
        }
        return true;
    }

    // Copies lines up to the next boundary line, which is dropped.
    Next CopyText() {
        std::string piece;
        while (reader_.First(piece)) {
            if (IsBoundaryLine(piece, reader_.LineEnded(), boundary_)) return Next::Part;
            if (!CopyLine(piece)) return Next::Failed;
        }
        return Next::End;
    }

    bool SlotLeft() const {
        return static_cast<std::size_t>(message_.GetAttachmentCount()) + slots_.size() <
               static_cast<std::size_t>(Rfc822::kMaxAttachments);
    }

    // One part, from the line after its opening boundary line.
    Next Part() {
        std::vector<std::string> raw;       // the header's physical lines, as read
        std::vector<std::string> unfolded;  // the same joined for reading
        std::string piece;
        std::size_t bytes = 0;
        bool atBoundary = false, atEnd = true;
        std::string terminator;  // the empty line that ends the header
        while (reader_.First(piece)) {
            bool ended = reader_.LineEnded();
            if (IsBoundaryLine(piece, ended, boundary_)) {
                atBoundary = true;
                atEnd = false;
                break;
            }
            std::string line = piece;
            std::string more;
            while (reader_.More(more)) {
                if (bytes + line.size() < kPartHeaderLimit) line += more;
            }
            if (Text(line).empty()) {
                terminator = line;
                atEnd = false;
                break;
            }
            bytes += line.size();
            std::string_view text = Text(line);
            if ((text.front() == ' ' || text.front() == '\t') && !unfolded.empty()) {
                unfolded.back() += " ";
                unfolded.back() += TrimBlanks(text);
            } else if (bytes < kPartHeaderLimit) {
                unfolded.emplace_back(text);
            }
            raw.push_back(std::move(line));
        }

        std::optional<std::string> name;
        for (const std::string& h : unfolded) {
            name = NameParameter(h);
            if (name) break;
        }
        // A part that names a file takes the next attachment slot (while there is one), so the
        // notes count the named parts; when it is not extracted (not Base64, a refused name) it
        // stays in the text and its slot names no file.
        if (name && SlotLeft()) {
            if (!atBoundary && !atEnd && IsBase64Encoded(unfolded)) {
                std::optional<Next> decoded = Decode(*name);
                if (decoded) return *decoded;
            }
            slots_.emplace_back();
        }

        // Not extracted: the part stays as text, without its first header line.
        if (charset_.empty()) {
            std::string charset = TextCharset(unfolded);
            if (!EqualsNoCase(charset, "us-ascii")) charset_ = charset;
        }
        for (std::size_t i = 1; i < raw.size(); ++i) {
            if (!Put(raw[i])) return Next::Failed;
        }
        if (atBoundary) return Next::Part;
        if (atEnd) return Next::End;
        if (!Put(terminator)) return Next::Failed;
        return CopyText();
    }

    // Decodes the part's body into a new file; nullopt when the part is not extracted after all
    // (a refused name), with nothing read beyond its header.
    std::optional<Next> Decode(const std::string& rawName) {
        std::string target;
        std::shared_ptr<ReservedName> reserved;
        if (prefix_.empty()) {
            std::string name = AttachmentExtractor::SafeName(rawName);
            if (name.empty()) {
                server_.Display(text::Format(text::kAttachmentRefused, rawName.c_str()));
                return std::nullopt;
            }
            target = UniqueName(dir_, name, claims_);
        } else {
            reserved = std::make_shared<ReservedName>(dir_, prefix_, extension_);
            target = reserved->Path();
        }
        if (target.empty() || !InsideDirectory(target, dir_)) {
            server_.Display(text::Format(text::kAttachmentRefused, rawName.c_str()));
            return std::nullopt;
        }
        int error = 0;
        std::string hidden = CreateHidden(dir_, &error);
        if (hidden.empty()) {
            Fail(dir_ + ": " + ErrorText(error));
            return Next::Failed;
        }
        claims_.insert(target);
        files_.push_back({hidden, target, reserved});
        slots_.push_back(target);
        int number = message_.GetAttachmentCount() + static_cast<int>(slots_.size());
        if (!Put(text::Format(text::kDecodedNote, number, target.c_str())) || !Put("\r\n")) {
            return Next::Failed;
        }
        server_.Display(text::Format(text::kDecodingBase64, target.c_str()));

        File file = File::Open(hidden, "wb");
        if (!file) {
            Fail(hidden + ": " + ErrorText(errno));
            return Next::Failed;
        }
        Base64LineDecoder decoder;
        std::string piece, bytes;
        Next next = Next::End;
        while (reader_.First(piece)) {
            if (BeginsWithBoundary(piece, boundary_)) {
                // The boundary line is consumed. After the closing one ("--" boundary "--") the
                // reading goes on as after a text part: every line is text again up to a line
                // that opens a part.
                std::string_view rest = std::string_view(piece).substr(boundary_.size());
                next = rest.substr(0, 2) == "--" ? Next::Text : Next::Part;
                break;
            }
            decoder.EndLine();
            do {
                bytes.clear();
                decoder.Feed(piece, bytes);
                if (!bytes.empty() && !file.Write(bytes)) {
                    Fail(target + ": " + ErrorText(errno != 0 ? errno : EIO));
                    return Next::Failed;
                }
            } while (reader_.More(piece));
        }
        if (!file.Close()) {
            Fail(target + ": " + ErrorText(errno != 0 ? errno : EIO));
            return Next::Failed;
        }
        return next;
    }

    const ServerContext& server_;
    Rfc822& message_;
    const std::string& dir_;
    const std::string& prefix_;
    const std::string& extension_;
    AttachmentExtractor::Claims& claims_;
    PieceReader reader_;
    StagedFile& out_;
    std::string boundary_;
    std::vector<AttachmentExtractor::File> files_;
    std::vector<std::string> slots_;
    std::string error_;
    std::string charset_;
    bool eightBit_ = false;
    bool hasEncoding_ = false;
};

}  // namespace

std::string AttachmentExtractor::SafeName(std::string_view name) {
    std::size_t cut = name.find_last_of("/\\:");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    name = TrimBlanks(name);
    if (name.empty() || name == "." || name == "..") return {};
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) return {};
    }
    if (name.size() > 200) return {};
    return std::string(name);
}

std::string AttachmentExtractor::BoundaryOf(std::string_view contentType) {
    std::string upper = ToUpperAscii(contentType);
    std::size_t at = upper.find("BOUNDARY=");
    std::string_view value = at != std::string::npos
                                 ? contentType.substr(at + 9)
                                 : (contentType.find('=') == std::string_view::npos
                                        ? std::string_view()
                                        : contentType.substr(contentType.find('=') + 1));
    return std::string(ParameterValue(value));
}

AttachmentExtractor::Result AttachmentExtractor::ExtractEncodedFiles(
    const ServerContext& server, Rfc822& message, const std::string& directory,
    const std::string& prefix, const std::string& extension, Claims& claims) {
    Result result;
    if (ToUpperAscii(message.GetContentType()).find("MULTIPART") == std::string::npos) {
        return result;
    }
    std::string boundary = BoundaryOf(message.GetContentType());
    if (boundary.empty()) return result;
    message.SetPartBoundary("--" + boundary);

    auto fail = [&](std::string why) {
        result.ok = false;
        result.error = std::move(why);
        return result;
    };
    if (directory.empty() || directory.back() != '/') return fail("no file directory is set");
    std::error_code ec;
    if (!std::filesystem::is_directory(directory, ec)) {
        std::filesystem::create_directories(directory, ec);
        if (!std::filesystem::is_directory(directory, ec)) {
            return fail(directory + " is not a directory and cannot be made one");
        }
    }

    korvane::File in = korvane::File::Open(message.GetMessageFileName(), "rb");
    if (!in) return fail(message.GetMessageFileName() + ": " + ErrorText(errno));
    // The body is rewritten first; the header block follows it into the rewritten message once
    // the body has told which charset and transfer encoding the message now has.
    StagedFile body;
    if (!body.OpenNamed(server.programDir, "", ".WRK")) {
        return fail("no work file could be made in " + server.programDir);
    }
    Extraction extraction(server, message, directory, prefix, extension, claims, in.get(), body);
    bool ok = extraction.Run();
    std::string bodyPath = ok ? body.Commit("", ".WRK", false) : std::string();
    if (!ok || bodyPath.empty()) {
        body.Discard();
        for (const File& f : extraction.Files()) Discard(f, claims);
        return fail(ok ? "the rewritten message could not be written" : extraction.Error());
    }

    // Now a plain text message: its content type says so, with the charset of the text kept,
    // and its transfer encoding says what the body holds.
    const std::string type =
        "Content-Type: text/plain; charset=" +
        (extraction.Charset().empty() ? std::string("us-ascii") : extraction.Charset());
    std::string encoding;
    if (extraction.EightBit()) {
        encoding = "Content-Transfer-Encoding: 8bit";
    } else if (extraction.HasEncoding()) {
        encoding = "Content-Transfer-Encoding: 7bit";
    }
    std::string rewritten;
    StagedFile out;
    if (std::fseek(in.get(), 0, SEEK_SET) == 0 && out.OpenNamed(server.programDir, "", ".WRK")) {
        PieceReader header(in.get());
        if (CopyHeader(header, out, type, encoding, extraction.HasEncoding()) &&
            out.AppendFile(bodyPath)) {
            rewritten = out.Commit("", ".WRK", false);
        }
    }
    std::remove(bodyPath.c_str());
    if (rewritten.empty()) {
        out.Discard();
        for (const File& f : extraction.Files()) Discard(f, claims);
        return fail("the rewritten message could not be written");
    }
    result.rewritten = rewritten;
    result.files = std::move(extraction.Files());
    for (const std::string& slot : extraction.Slots()) message.AddAttachmentName(slot);
    message.SetContentType(type.substr(type.find(':') + 2));
    return result;
}

bool AttachmentExtractor::Place(const File& file, Claims& claims) {
    // A hard link never replaces a file; the hidden name then goes.
    bool ok = ::link(file.hidden.c_str(), file.target.c_str()) == 0;
    if (!ok && errno != EEXIST) {
        // A file system without hard links: rename, after checking the name is still free.
        ok = !Exists(file.target) && std::rename(file.hidden.c_str(), file.target.c_str()) == 0;
    }
    ::unlink(file.hidden.c_str());
    claims.erase(file.target);
    if (file.reserved) file.reserved->Release();
    return ok;
}

void AttachmentExtractor::Discard(const File& file, Claims& claims) {
    ::unlink(file.hidden.c_str());
    claims.erase(file.target);
    if (file.reserved) file.reserved->Release();
}

}  // namespace korvane
