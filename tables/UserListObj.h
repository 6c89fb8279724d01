#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/ServerContext.h"

namespace korvane {

class UserPacket;

// The accounts of the domain: userlist.dat in the program directory, one record of exactly
// 300 characters per account (mailbox 30, real name 30, mail directory 90, file directory 90,
// POP name 20, POP password 20, four Y/N flags, 16 reserved), held in memory as a list
// ordered by the whole record compared without regard to case. An account's index is its
// position in that list, valid until the list next changes. Three companion INI files (names
// from the configuration) hold forwarding addresses, mailbox formats and signature files.
class UserListObj {
  public:
    static constexpr std::size_t kRecordLength = 300;
    // Longest line of userlist.dat that is read; the rest of a longer line is skipped.
    static constexpr std::size_t kMaxLineLength = 999;

    // Record columns and widths.
    static constexpr std::size_t kMailboxCol = 0, kMailboxWidth = 30;
    static constexpr std::size_t kRealNameCol = 30, kRealNameWidth = 30;
    static constexpr std::size_t kMailDirCol = 60, kMailDirWidth = 90;
    static constexpr std::size_t kFileDirCol = 150, kFileDirWidth = 90;
    static constexpr std::size_t kPopNameCol = 240, kPopNameWidth = 20;
    static constexpr std::size_t kPopPasswordCol = 260, kPopPasswordWidth = 20;
    static constexpr std::size_t kAutoDecodeCol = 280;
    static constexpr std::size_t kForwardingCol = 281;
    static constexpr std::size_t kPopAccessCol = 282;
    static constexpr std::size_t kRemoteControlCol = 283;

    // server gives the program directory (where userlist.dat and the companion files are),
    // the configuration (the companion files' names; set later with SetSetup when the list
    // is loaded before the configuration exists) and the event lines.
    explicit UserListObj(ServerContext server);
    void SetSetup(const Setup* setup) { server_.setup = setup; }
    // The cache the companion files (forwarding, formats, signatures) are read through.
    void SetFileCache(platform::FileCache* files) { server_.files = files; }
    const ServerContext& Server() const { return server_; }

    // The start-up load: loads userlist.dat, creates missing mail and file directories and
    // removes the POP3 session locks ("poplock.lck") left in the mail directories by an
    // earlier run. Returns the number of records loaded, 0 without a file. Blank lines are
    // not records; a record holding control characters is skipped with an event line naming
    // its number (and kept in the file at the next rewrite). A last record without a line end
    // is loaded like any other. A userlist.dat that others may read (a copied demo home, a
    // restored backup) is first made its owner's only, with an event line.
    int ImportUsers();
    // Rewrites userlist.dat whole from the list, replacing it atomically (its mode kept,
    // flushed to the disk). Refused, with an event line, when the file was not read whole:
    // it could not be read, or it exists and was never loaded.
    bool Write() const;

    int Count() const { return static_cast<int>(records_.size()); }
    // The record line (always kRecordLength characters); empty for an invalid index.
    const std::string& GetRecord(int index) const;

    std::string GetUserMailbox(int index) const;
    std::string GetUserNameA(int index) const;
    // The directories end in "/" (one is added to a stored value without it); empty when the
    // record holds none.
    std::string GetUserMailDir(int index) const;
    std::string GetUserFileDir(int index) const;
    // False when mail cannot be delivered into the account's mail directory: the record holds
    // none, or it does not exist (loading could not create it). Such mail stays in the spool.
    bool HasUsableMailDir(int index) const;
    std::string GetUserPopName(int index) const;
    std::string GetUserPopPassword(int index) const;
    bool AutoDecode(int index) const;
    bool IsForwarding(int index) const;
    bool AllowPop3(int index) const;
    bool AllowRemoteControl(int index) const;

    // The mailbox setter keeps only what precedes the text's last "@".
    void SetUserMailbox(int index, std::string_view text);
    void SetUserName(int index, std::string_view text);
    void SetUserMailDir(int index, std::string_view text);
    void SetUserFileDir(int index, std::string_view text);
    void SetUserPopName(int index, std::string_view text);
    void SetUserPopPassword(int index, std::string_view text);
    void SetAutoDecode(int index, int flag);
    // Writes the flag and stores the address (even when the flag is off) in the forwarding file.
    void SetIsForwarding(int index, int flag, std::string_view address);
    void SetAllowPop3(int index, int flag);
    void SetAllowRemoteControl(int index, int flag);

    // Companion files; reads are cut to size - 1 characters (the caller's buffer size).
    std::string GetForwardingAddress(int index, std::size_t size = 255) const;
    std::string GetForwardingAddress(std::string_view mailbox, std::size_t size = 255) const;
    std::string GetMailboxFormat(int index, std::size_t size = 15) const;
    std::string GetMailboxFormat(std::string_view mailbox, std::size_t size = 15) const;
    void SetMailboxFormat(int index, std::string_view format);
    std::string GetSignatureFile(int index, std::size_t size = 255) const;
    void SetSignatureFile(int index, std::string_view path);

    // Look-ups; -1 when none. On a match the argument receives the stored form.
    int GetUserByName(std::string& realName) const;    // prefix of the real name
    int GetUserByPopName(std::string& popName) const;  // whole POP name
    int GetUserByAddress(std::string& address, std::string_view domain) const;  // mailbox@domain
    int GetUserByMailbox(std::string_view mailbox) const;  // whole mailbox name, any case
    // The index of the account whose record is exactly record (as GetRecord gives it); -1
    // when no record is, because the account was changed or removed since it was read.
    int FindRecord(std::string_view record) const;
    // The server's own account is the one with the mailbox "Korvane" (whatever its real name).
    bool IsServerAccount(int index) const;

    // Removes the account at index and writes the list; on a failed write the record is put
    // back and false returned.
    bool DeleteUserAt(int index);
    // Saves an edited account over the record it was read from. The record is looked up again
    // by originalRecord's mailbox and must still be exactly originalRecord: when another writer
    // changed or removed it meanwhile, nothing is saved and *refusal tells why. The record is
    // replaced in place, the list written (a failed write puts the old record back), then the
    // forwarding address, mailbox format and signature file are stored where they changed.
    bool UpdateUser(std::string_view originalRecord, const UserPacket& packet,
                    std::string* refusal);
    // Writes the list with the new record, stores forwarding, format and a signature file
    // when one is given, reloads.
    bool AddNewUser(const UserPacket& packet);
    // Why a new account could not store its forwarding, format or signature: a companion file
    // that is there but cannot be read (it would be replaced by one holding this account's
    // entry only). Empty when nothing stands in the way. UpdateUser refuses the same for the
    // companions an edit changes.
    std::string CompanionRefusal(const UserPacket& packet) const;

    // The real names in list order (the status window's account list).
    std::vector<std::string> GetUserNames() const;
    // Called whenever the set of names may have changed.
    void SetNamesChanged(std::function<void()> callback) { namesChanged_ = std::move(callback); }

    std::string UserListPath() const;
    // The record a packet is stored as.
    static std::string MakeRecord(const UserPacket& packet);

  private:
    std::string_view FieldView(int index, std::size_t column, std::size_t width) const;
    std::string Field(int index, std::size_t column, std::size_t width) const;
    void SetField(int index, std::size_t column, std::size_t width, std::string_view value);
    bool FlagAt(int index, std::size_t column) const;
    void SetFlagAt(int index, std::size_t column, int flag);
    void Insert(std::string record);
    bool Valid(int index) const { return index >= 0 && index < Count(); }
    bool WriteRecords(const std::string* extra) const;
    int Load(bool clearLocks);
    void NamesChanged() const;
    enum class Companion { kForwarding, kFormat, kSignature };
    std::string CompanionPath(Companion kind) const;
    std::string CompanionRefusal(Companion kind) const;
    std::string ReadCompanion(Companion kind, std::string_view mailbox, std::string_view def,
                              std::size_t size) const;
    void WriteCompanion(Companion kind, std::string_view mailbox, std::string_view value) const;
    void RemoveCompanion(Companion kind, std::string_view mailbox) const;

    // Whether userlist.dat was read whole, so that rewriting it loses nothing.
    enum class LoadState { kNotLoaded, kWhole, kPartial };

    ServerContext server_;
    std::vector<std::string> records_;
    // Lines skipped at load (control characters): written back after the records as read.
    std::vector<std::string> skipped_;
    LoadState loaded_ = LoadState::kNotLoaded;
    std::function<void()> namesChanged_;
};

}  // namespace korvane
