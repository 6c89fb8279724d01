/*
 * Keeps userlist.dat in memory as fixed-width records in case-insensitive order, each holding text
 * fields at fixed columns and Y/N flags. Load fills records_, sets aside lines with control
 * characters in skipped_, and marks in loaded_ whether the file was read whole. WriteRecords,
 * through which every rewrite of the list passes, refuses when a list on disk was not read whole.
 * Otherwise it writes records, then an optional new record, then the skipped lines, by atomic
 * replace. Forwarding address, mailbox format and signature file live in three INI companion files
 * keyed by mailbox. UpdateUser and AddNewUser write the list first and change companions only
 * afterwards.
 */
#include "tables/UserListObj.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/File.h"
#include "base/FileHelpers.h"
#include "base/StringHelpers.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "platform/AtomicFile.h"
#include "platform/FileCache.h"
#include "platform/ProfileFile.h"
#include "platform/TextCase.h"
#include "tables/UserPacket.h"

namespace korvane {

namespace {

constexpr const char* kUserListName = "userlist.dat";
constexpr const char* kPopLockName = "poplock.lck";
constexpr const char* kForwardingSection = "Forwarding";
constexpr const char* kFormatSection = "MailboxFormat";
constexpr const char* kSignatureSection = "Signatures";
constexpr const char* kDefaultFormat = "RFC822";

const char* SectionOf(int kind) {
    static const char* const kSections[] = {kForwardingSection, kFormatSection, kSignatureSection};
    // kind indexes this table, so the Companion values cast to it must be 0, 1 and 2 in the order
    // forwarding, format, signature.
    return kSections[kind];
}

// A mailbox name that can stand as a key of an INI file. Names from a hand-edited
// userlist.dat that cannot (empty, "=", line breaks, a section or comment mark in front,
// blanks at the ends) read as absent and are never written, so they cannot damage the file.
bool UsableKey(std::string_view key) {
    if (key.empty() || key.front() == '[' || key.front() == ';') return false;
    if (key.front() == ' ' || key.front() == '\t' || key.back() == ' ' || key.back() == '\t') {
        return false;
    }
    return key.find_first_of("=\r\n") == std::string_view::npos;
}

// A value for an INI line: it ends at the first line break.
std::string_view OneLine(std::string_view value) {
    // Unlike table_file::OneLine, a NUL does not end the value; with no line break the whole value
    // is kept.
    std::size_t end = value.find_first_of("\r\n");
    return end == std::string_view::npos ? value : value.substr(0, end);
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Puts value into a record at column, padded with spaces to width or cut to it. Characters
// that would break the one-line-per-record file (CR, LF, NUL) become spaces.
void PutField(std::string& record, std::size_t column, std::size_t width, std::string_view value) {
    // Exactly width characters are written, so the record's length never changes; column plus
    // width must stay within the record. Width 4: "ab" becomes "ab  " and "abcdef" becomes "abcd".
    for (std::size_t i = 0; i < width; ++i) {
        char c = i < value.size() ? value[i] : ' ';
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
        record[column + i] = c;
    }
}

// A line of the file as a record: exactly kRecordLength characters, without line-breaking or
// NUL characters.
std::string NormaliseRecord(std::string line) {
    // Short lines are padded with spaces and longer ones cut, so text past kRecordLength is lost
    // on the next rewrite.
    line.resize(UserListObj::kRecordLength, ' ');
    for (char& c : line) {
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    }
    return line;
}

bool IsBlank(std::string_view line) {
    // An empty line counts as blank too.
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// A record holding control characters is not a record (binary garbage, or a line broken
// by hand): loading it would make directories with such names. What follows the record's
// width is never read.
bool HasControlCharacters(std::string_view line) {
    for (unsigned char c : line.substr(0, UserListObj::kRecordLength)) {
        // A tab counts as a control character too, since it is below 0x20.
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// Reads the next line: at most maxLength characters are kept, the rest of a longer line is
// skipped. A CR before the line end is dropped. The last line of a file counts with or
// without a line end. False at the end of the file.
bool ReadLine(std::FILE* f, std::string& line, std::size_t maxLength) {
    line.clear();
    int c = std::getc(f);
    // EOF before any character ends the file; a last line without LF is still returned, as the
    // loop stops at EOF as it does at LF.
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = std::getc(f)) {
        // maxLength 3 and "abc\r\n": "abc\r" is kept and the CR dropped below; "abcde\n" keeps
        // "abcd", which Load then cuts to "abc".
        if (line.size() < maxLength + 1) line += static_cast<char>(c);  // +1: room for a CR
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

void PrepareDirectory(const std::string& field) {
    if (field.empty()) return;
    std::string dir = WithTrailingSlash(field);
    if (!DirExists(dir)) CreateDir(dir);
}

void ClearPopLock(const std::string& field) {
    if (field.empty()) return;
    // A POP3 session lock left over from an earlier run.
    std::string lock = FindFileNoCase(WithTrailingSlash(field), kPopLockName);
    if (!lock.empty()) DeleteFile(lock);
}

// A directory field ends in "/" when it has room for it, so a rewrite stores it normalised.
void NormaliseDirectoryField(std::string& record, std::size_t column, std::size_t width) {
    std::string_view field = TrimRight(std::string_view(record).substr(column, width));
    // Width 8: "mail" becomes "mail/"; a field already eight characters long is left without the
    // slash, as there is no room.
    if (field.empty() || field.back() == '/' || field.size() >= width) return;
    record[column + field.size()] = '/';
}

// GetRecord returns this by reference for an invalid index, so it lives for the whole program.
const std::string kNoRecord;

}  // namespace

UserListObj::UserListObj(ServerContext server) : server_(std::move(server)) {}

std::string UserListObj::UserListPath() const {
    return server_.programDir + kUserListName;
}

std::string UserListObj::CompanionPath(Companion kind) const {
    const Setup* setup = server_.setup;
    std::string name;
    switch (kind) {
        case Companion::kForwarding:
            // These names are used only when the server has no setup; each is joined to programDir
            // with no separator.
            name = setup ? setup->GetForwardingDatabase() : "forward.dat";
            break;
        case Companion::kFormat:
            name = setup ? setup->GetMailFormatDatabase() : "formats.dat";
            break;
        case Companion::kSignature:
            name = setup ? setup->GetSignatureDatabase() : "signatur.dat";
            break;
    }
    return server_.programDir + name;
}

std::string UserListObj::ReadCompanion(Companion kind, std::string_view mailbox,
                                       std::string_view def, std::size_t size) const {
    // size counts a terminator, as a C buffer would: 256 allows 255 characters, and 0 allows none.
    std::size_t max = size > 0 ? size - 1 : 0;
    std::string value(def);
    // An unusable mailbox never reaches the file: def is returned, cut to max.
    if (UsableKey(mailbox)) {
        const std::string path = CompanionPath(kind);
        platform::ProfileFile file =
            server_.files ? server_.files->Profile(path) : platform::ProfileFile(path);
        int error = 0;
        value = file.GetString(SectionOf(static_cast<int>(kind)), mailbox, def, max, &error);
        // Unread, a forwarding address or a mailbox format would silently be none.
        if (error != 0) server_.NoteUnreadable(path, error);
    }
    CutTo(value, max);
    return value;
}

std::string UserListObj::CompanionRefusal(Companion kind) const {
    const std::string path = CompanionPath(kind);
    // A ProfileFile is built here directly, not taken from the server's file cache.
    const int error = platform::ProfileFile(path).ReadError();
    if (error == 0) return {};
    // The refusal names the file and gives the system's text for the errno value.
    return text::Format(text::kCompanionUnreadable, path,
                        std::error_code(error, std::generic_category()).message());
}

std::string UserListObj::CompanionRefusal(const UserPacket& packet) const {
    for (Companion kind : {Companion::kForwarding, Companion::kFormat, Companion::kSignature}) {
        // The signature file is checked only for an account that names one.
        if (kind == Companion::kSignature && packet.signatureFile.empty()) continue;
        if (std::string why = CompanionRefusal(kind); !why.empty()) return why;
    }
    return {};
}

void UserListObj::WriteCompanion(Companion kind, std::string_view mailbox,
                                 std::string_view value) const {
    // A mailbox that cannot be a key is dropped silently; OneLine below keeps a value from adding
    // lines to the INI file.
    if (!UsableKey(mailbox)) return;
    // The companion files hold what the record cannot: lost, they lose data.
    platform::ProfileFile(CompanionPath(kind), true, server_.turns)
        .WriteString(SectionOf(static_cast<int>(kind)), mailbox, OneLine(value));
}

void UserListObj::RemoveCompanion(Companion kind, std::string_view mailbox) const {
    if (!UsableKey(mailbox)) return;
    platform::ProfileFile(CompanionPath(kind), true, server_.turns)
        .RemoveKey(SectionOf(static_cast<int>(kind)), mailbox);
}

std::string UserListObj::MakeRecord(const UserPacket& packet) {
    // Starting from all spaces leaves any column outside the fields blank.
    std::string record(kRecordLength, ' ');
    PutField(record, kMailboxCol, kMailboxWidth, packet.mailbox);
    PutField(record, kRealNameCol, kRealNameWidth, packet.realName);
    PutField(record, kMailDirCol, kMailDirWidth, packet.mailDir);
    PutField(record, kFileDirCol, kFileDirWidth, packet.fileDir);
    PutField(record, kPopNameCol, kPopNameWidth, packet.popName);
    PutField(record, kPopPasswordCol, kPopPasswordWidth, packet.popPassword);
    // FlagAt reads only 'Y' as set, so any other character in a hand-edited file reads as off.
    record[kAutoDecodeCol] = packet.autoDecode ? 'Y' : 'N';
    record[kForwardingCol] = packet.forwarding ? 'Y' : 'N';
    record[kPopAccessCol] = packet.popAccess ? 'Y' : 'N';
    record[kRemoteControlCol] = packet.remoteControl ? 'Y' : 'N';
    return record;
}

int UserListObj::ImportUsers() {
    // It holds every POP password.
    namespace fs = std::filesystem;
    const std::string path = UserListPath();
    // Group and other bits are removed and owner bits kept: 0644 becomes 0600. The message shows
    // the mode as it was.
    const fs::perms others = fs::perms::group_all | fs::perms::others_all;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!ec && fs::is_regular_file(status) && (status.permissions() & others) != fs::perms::none) {
        fs::permissions(path, status.permissions() & ~others, ec);
        if (!ec) {
            server_.Display(text::Format(text::kUserListMadePrivate, kUserListName,
                                         static_cast<unsigned>(status.permissions())));
        }
    }
    // True clears leftover POP3 locks in every mail directory; AddNewUser reloads with false while
    // sessions may be running.
    return Load(true);
}

int UserListObj::Load(bool clearLocks) {
    // Cleared first, so a load that stops early leaves an empty or partial list, never the
    // previous one.
    records_.clear();
    skipped_.clear();
    const std::string path = UserListPath();
    if (!FileExists(path)) {
        loaded_ = LoadState::kWhole;  // no list yet: an empty one is the whole list
        return 0;
    }
    // Marked partial before reading, so each early return below leaves a list that WriteRecords
    // will not rewrite.
    loaded_ = LoadState::kPartial;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return 0;  // a pipe or device never ends
    File in = File::Open(path, "rb");
    if (!in) return 0;
    int count = 0;
    int number = 0;
    std::string line;
    while (ReadLine(in.get(), line, kMaxLineLength)) {
        CutTo(line, kMaxLineLength);
        // Blank lines are not numbered, so the number in a skipped message counts only non-blank
        // lines; they are also dropped on the next rewrite.
        if (IsBlank(line)) continue;
        ++number;
        if (HasControlCharacters(line)) {
            server_.Display(text::Format(text::kUserRecordSkipped, number, kUserListName));
            // Skipped lines are kept as read, cut to kMaxLineLength, and written back after the
            // records.
            skipped_.push_back(std::move(line));
            continue;
        }
        ++count;
        std::string record = NormaliseRecord(std::move(line));
        NormaliseDirectoryField(record, kMailDirCol, kMailDirWidth);
        NormaliseDirectoryField(record, kFileDirCol, kFileDirWidth);
        const std::string mailDir(
            TrimRight(std::string_view(record).substr(kMailDirCol, kMailDirWidth)));
        // Each record's mail and file directories are created as records load, when missing.
        PrepareDirectory(mailDir);
        if (clearLocks) ClearPopLock(mailDir);
        PrepareDirectory(
            std::string(TrimRight(std::string_view(record).substr(kFileDirCol, kFileDirWidth))));
        Insert(std::move(record));
    }
    // A read error partway leaves the list partial, so it cannot be rewritten.
    if (!std::ferror(in.get())) loaded_ = LoadState::kWhole;
    return count;
}

bool UserListObj::WriteRecords(const std::string* extra) const {
    const std::string path = UserListPath();
    // A list that was not read whole would be written back without what was not read.
    if (loaded_ == LoadState::kPartial || (loaded_ == LoadState::kNotLoaded && FileExists(path))) {
        server_.Display(text::Format(text::kUserListNotRewritten, kUserListName));
        return false;
    }
    std::string bytes;
    // Room for each record and skipped line plus one extra, each with its CR LF.
    bytes.reserve((records_.size() + skipped_.size() + 1) * (kRecordLength + 2));
    for (const std::string& record : records_) bytes.append(record).append("\r\n");
    // The extra record goes after the sorted records, not in its place; AddNewUser reloads to sort
    // it.
    if (extra) bytes.append(*extra).append("\r\n");
    for (const std::string& line : skipped_) bytes.append(line).append("\r\n");
    // It holds the passwords: a new list is the owner's only (an existing one keeps its mode).
    return platform::AtomicFile::Replace(path, bytes, true, 0600, server_.turns);
}

bool UserListObj::Write() const {
    return WriteRecords(nullptr);
}

const std::string& UserListObj::GetRecord(int index) const {
    return Valid(index) ? records_[static_cast<std::size_t>(index)] : kNoRecord;
}

std::string_view UserListObj::FieldView(int index, std::size_t column, std::size_t width) const {
    if (!Valid(index)) return {};
    return TrimRight(
        std::string_view(records_[static_cast<std::size_t>(index)]).substr(column, width));
}

std::string UserListObj::Field(int index, std::size_t column, std::size_t width) const {
    return std::string(FieldView(index, column, width));
}

void UserListObj::SetField(int index, std::size_t column, std::size_t width,
                           std::string_view value) {
    if (Valid(index)) PutField(records_[static_cast<std::size_t>(index)], column, width, value);
}

bool UserListObj::FlagAt(int index, std::size_t column) const {
    return Valid(index) && records_[static_cast<std::size_t>(index)][column] == 'Y';
}

void UserListObj::SetFlagAt(int index, std::size_t column, int flag) {
    if (Valid(index)) records_[static_cast<std::size_t>(index)][column] = flag ? 'Y' : 'N';
}

void UserListObj::Insert(std::string record) {
    // Whole records compare case-insensitively; upper_bound places a record after any that compare
    // equal, so such records keep their load order.
    auto at = std::upper_bound(
        records_.begin(), records_.end(), record,
        [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
    records_.insert(at, std::move(record));
}

void UserListObj::NamesChanged() const {
    if (namesChanged_) namesChanged_();
}

std::string UserListObj::GetUserMailbox(int index) const {
    return Field(index, kMailboxCol, kMailboxWidth);
}
std::string UserListObj::GetUserNameA(int index) const {
    return Field(index, kRealNameCol, kRealNameWidth);
}
std::string UserListObj::GetUserMailDir(int index) const {
    std::string dir = Field(index, kMailDirCol, kMailDirWidth);
    // A stored directory without "/" still reads with one; an empty field reads empty.
    return dir.empty() ? dir : WithTrailingSlash(std::move(dir));
}
std::string UserListObj::GetUserFileDir(int index) const {
    std::string dir = Field(index, kFileDirCol, kFileDirWidth);
    return dir.empty() ? dir : WithTrailingSlash(std::move(dir));
}

bool UserListObj::HasUsableMailDir(int index) const {
    const std::string dir = GetUserMailDir(index);
    return !dir.empty() && DirExists(dir);
}
std::string UserListObj::GetUserPopName(int index) const {
    return Field(index, kPopNameCol, kPopNameWidth);
}
std::string UserListObj::GetUserPopPassword(int index) const {
    return Field(index, kPopPasswordCol, kPopPasswordWidth);
}
bool UserListObj::AutoDecode(int index) const {
    return FlagAt(index, kAutoDecodeCol);
}
bool UserListObj::IsForwarding(int index) const {
    return FlagAt(index, kForwardingCol);
}
bool UserListObj::AllowPop3(int index) const {
    return FlagAt(index, kPopAccessCol);
}
bool UserListObj::AllowRemoteControl(int index) const {
    return FlagAt(index, kRemoteControlCol);
}

void UserListObj::SetUserMailbox(int index, std::string_view text) {
    std::string mailbox(text);
    strdelr(mailbox, "@");
    SetField(index, kMailboxCol, kMailboxWidth, mailbox);
}

void UserListObj::SetUserName(int index, std::string_view text) {
    // An invalid index changes nothing and calls no callback.
    if (!Valid(index)) return;
    SetField(index, kRealNameCol, kRealNameWidth, text);
    NamesChanged();
}

void UserListObj::SetUserMailDir(int index, std::string_view text) {
    SetField(index, kMailDirCol, kMailDirWidth, text);
}
void UserListObj::SetUserFileDir(int index, std::string_view text) {
    SetField(index, kFileDirCol, kFileDirWidth, text);
}
void UserListObj::SetUserPopName(int index, std::string_view text) {
    SetField(index, kPopNameCol, kPopNameWidth, text);
}
void UserListObj::SetUserPopPassword(int index, std::string_view text) {
    SetField(index, kPopPasswordCol, kPopPasswordWidth, text);
}
void UserListObj::SetAutoDecode(int index, int flag) {
    SetFlagAt(index, kAutoDecodeCol, flag);
}

void UserListObj::SetIsForwarding(int index, int flag, std::string_view address) {
    if (!Valid(index)) return;
    SetFlagAt(index, kForwardingCol, flag);
    // The companion file is written at once, while the flag stays in memory until the list is
    // written.
    WriteCompanion(Companion::kForwarding, FieldView(index, kMailboxCol, kMailboxWidth), address);
}

void UserListObj::SetAllowPop3(int index, int flag) {
    SetFlagAt(index, kPopAccessCol, flag);
}
void UserListObj::SetAllowRemoteControl(int index, int flag) {
    SetFlagAt(index, kRemoteControlCol, flag);
}

std::string UserListObj::GetForwardingAddress(int index, std::size_t size) const {
    if (!Valid(index)) return {};
    return GetForwardingAddress(FieldView(index, kMailboxCol, kMailboxWidth), size);
}

std::string UserListObj::GetForwardingAddress(std::string_view mailbox, std::size_t size) const {
    // The default is empty here, and kDefaultFormat for the mailbox format.
    return ReadCompanion(Companion::kForwarding, mailbox, "", size);
}

std::string UserListObj::GetMailboxFormat(int index, std::size_t size) const {
    if (!Valid(index)) return {};
    return GetMailboxFormat(FieldView(index, kMailboxCol, kMailboxWidth), size);
}

std::string UserListObj::GetMailboxFormat(std::string_view mailbox, std::size_t size) const {
    return ReadCompanion(Companion::kFormat, mailbox, kDefaultFormat, size);
}

void UserListObj::SetMailboxFormat(int index, std::string_view format) {
    if (!Valid(index)) return;
    WriteCompanion(Companion::kFormat, FieldView(index, kMailboxCol, kMailboxWidth), format);
}

std::string UserListObj::GetSignatureFile(int index, std::size_t size) const {
    if (!Valid(index)) return {};
    return ReadCompanion(Companion::kSignature, FieldView(index, kMailboxCol, kMailboxWidth), "",
                         size);
}

void UserListObj::SetSignatureFile(int index, std::string_view path) {
    if (!Valid(index)) return;
    WriteCompanion(Companion::kSignature, FieldView(index, kMailboxCol, kMailboxWidth), path);
}

int UserListObj::GetUserByName(std::string& realName) const {
    for (int i = 0; i < Count(); ++i) {
        std::string_view name = FieldView(i, kRealNameCol, kRealNameWidth);
        // A prefix match: "ann" finds the first record, in list order, whose real name starts with
        // "Ann", and realName becomes the stored full name.
        if (StartsWithNoCase(name, realName)) {
            realName.assign(name);
            return i;
        }
    }
    return -1;
}

int UserListObj::GetUserByPopName(std::string& popName) const {
    // An account without a POP name is never found: an empty USER must not reach it.
    if (popName.empty()) return -1;
    for (int i = 0; i < Count(); ++i) {
        std::string_view name = FieldView(i, kPopNameCol, kPopNameWidth);
        // On a match, popName takes the stored spelling.
        if (EqualsNoCase(name, popName)) {
            popName.assign(name);
            return i;
        }
    }
    return -1;
}

int UserListObj::GetUserByAddress(std::string& address, std::string_view domain) const {
    // Called for every routed message: compares in place, allocating only on a match.
    const std::string_view text(address);
    for (int i = 0; i < Count(); ++i) {
        std::string_view mailbox = FieldView(i, kMailboxCol, kMailboxWidth);
        if (mailbox.empty() || text.size() != mailbox.size() + 1 + domain.size()) continue;
        if (text[mailbox.size()] != '@') continue;
        if (!EqualsNoCase(text.substr(0, mailbox.size()), mailbox)) continue;
        if (!EqualsNoCase(text.substr(mailbox.size() + 1), domain)) continue;
        std::string stored;
        stored.reserve(text.size());
        stored.append(mailbox).append(1, '@').append(domain);
        // The address is rewritten with the mailbox as stored and the domain as passed.
        address = std::move(stored);
        return i;
    }
    return -1;
}

int UserListObj::GetUserByMailbox(std::string_view mailbox) const {
    if (mailbox.empty()) return -1;
    for (int i = 0; i < Count(); ++i) {
        // An empty mailbox was refused above, so a record with an empty mailbox field is never
        // found here.
        if (EqualsNoCase(FieldView(i, kMailboxCol, kMailboxWidth), mailbox)) return i;
    }
    return -1;
}

bool UserListObj::IsServerAccount(int index) const {
    return Valid(index) &&
           EqualsNoCase(FieldView(index, kMailboxCol, kMailboxWidth), text::kServerAccountMailbox);
}

bool UserListObj::DeleteUserAt(int index) {
    if (!Valid(index)) return false;
    const auto at = records_.begin() + index;
    std::string record = std::move(*at);
    // Erased before writing; on failure the record goes back at the same index, so memory matches
    // the unchanged file.
    records_.erase(at);
    if (!Write()) {
        records_.insert(records_.begin() + index, std::move(record));
        return false;
    }
    NamesChanged();
    return true;
}

bool UserListObj::UpdateUser(std::string_view originalRecord, const UserPacket& packet,
                             std::string* refusal) {
    auto refuse = [refusal](std::string why) {
        if (refusal) *refusal = std::move(why);
        return false;
    };
    // The mailbox is taken from the first kMailboxWidth characters of the record the caller read.
    const std::string mailbox(TrimRight(originalRecord.substr(0, kMailboxWidth)));
    const int index = GetUserByMailbox(mailbox);
    if (index < 0) {
        return refuse(text::Format(text::kAccountGoneSinceRead, mailbox.c_str()));
    }
    // A record changed since the caller read it is refused rather than overwritten.
    if (GetRecord(index) != originalRecord) {
        return refuse(text::Format(text::kAccountChangedSinceRead, mailbox.c_str()));
    }
    // The companion files change only where a value does (a missing entry reads as its
    // default), so an edit that leaves them alone leaves them as they are.
    const bool forwarding = GetForwardingAddress(index) != packet.forwardAddress;
    // Each test compares what the companion holds now with the packet; only changed companions are
    // checked for readability and written.
    const bool format = GetMailboxFormat(index, 255) != packet.selectedFormat;
    const bool signature = GetSignatureFile(index) != packet.signatureFile;
    for (auto [changes, kind] :
         {std::pair{forwarding, Companion::kForwarding}, std::pair{format, Companion::kFormat},
          std::pair{signature, Companion::kSignature}}) {
        if (!changes) continue;
        // An unreadable companion that would change stops the save before the list is written.
        if (std::string why = CompanionRefusal(kind); !why.empty()) return refuse(why);
    }
    std::string& slot = records_[static_cast<std::size_t>(index)];
    // The old record is kept so a failed write restores it.
    std::string old = slot;
    slot = MakeRecord(packet);
    if (!Write()) {
        slot = std::move(old);
        return refuse(text::Format(text::kUserListNotWritten, UserListPath().c_str()));
    }
    // Companions change only after the list is on disk; SetIsForwarding sets the flag again,
    // already in the new record, and writes the address.
    if (forwarding) SetIsForwarding(index, packet.forwarding, packet.forwardAddress);
    if (format) SetMailboxFormat(index, packet.selectedFormat);
    if (signature) SetSignatureFile(index, packet.signatureFile);
    NamesChanged();
    return true;
}

bool UserListObj::AddNewUser(const UserPacket& packet) {
    const std::string record = MakeRecord(packet);
    // Written before anything changes in memory; a list not read whole refuses, and nothing is
    // added.
    if (!WriteRecords(&record)) return false;

    const std::string mailbox(
        TrimRight(std::string_view(record).substr(kMailboxCol, kMailboxWidth)));
    if (packet.forwarding) {
        WriteCompanion(Companion::kForwarding, mailbox, packet.forwardAddress);
    } else {
        // With forwarding off, an entry left under the same mailbox name is removed, so the new
        // account starts with none.
        RemoveCompanion(Companion::kForwarding, mailbox);
    }
    // The format is always written, as kDefaultFormat when the packet has none.
    WriteCompanion(Companion::kFormat, mailbox,
                   packet.selectedFormat.empty() ? std::string_view(kDefaultFormat)
                                                 : std::string_view(packet.selectedFormat));
    if (!packet.signatureFile.empty()) {
        WriteCompanion(Companion::kSignature, mailbox, packet.signatureFile);
    }
    // Reloaded in order; the POP3 locks of running sessions stay where they are.
    Load(false);
    NamesChanged();
    return true;
}

int UserListObj::FindRecord(std::string_view record) const {
    for (int i = 0; i < Count(); ++i) {
        // Exact comparison, case included, unlike the sorting.
        if (records_[i] == record) return i;
    }
    return -1;
}

std::vector<std::string> UserListObj::GetUserNames() const {
    std::vector<std::string> names;
    names.reserve(records_.size());
    for (int i = 0; i < Count(); ++i) names.push_back(GetUserNameA(i));
    return names;
}

}  // namespace korvane
