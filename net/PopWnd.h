#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/File.h"
#include "net/TcpWnd.h"
#include "net/UserListPopLookups.h"
#include "platform/FlushWorker.h"
#include "protocol/PopClient.h"
#include "protocol/PopServer.h"

namespace korvane {

class UserListObj;
class SpoolCommitter;

// What a collection session needs besides its connection: the remote mailbox (from the
// schedule), where received mail goes, and the file that remembers what was collected.
struct CollectionParms {
    std::string host;
    int port = 110;
    std::string userName;
    std::string password;
    bool removeMail = true;
    std::string idsFile;  // the unique ids already collected (whole file, one id a line)
};

// A POP3 session in the server role: the connection of TcpWnd driving a PopServer. Received
// bytes go to the server; its actions are carried out in order: replies sent and transcribed,
// the index written whole (it is also the mailbox lock), messages streamed through the dot
// stuffer (and the TOP filter), the marked files removed at QUIT (moved aside and their
// directory flushed on the flush worker) before the sign-off is sent.
//
// While a message is being sent the server reads nothing; what arrives meanwhile is held, and
// once that fills the receive buffer the session stops reading from the socket until the
// transfer is done. A client that never reads therefore costs one chunk of the file and a
// bounded buffer, and ends at the inactivity time-out.
//
// The index file this session wrote is removed when the session ends, however it ends.
//
// In the client role the session collects a remote mailbox: it connects to the host and
// drives a PopClient. Each message is received into a temporary file in the SMTP inbound
// queue; once complete it is checked against the size received, copied into the mail spool
// once per local recipient (or into the bad message directory, when it has none), and only
// when those copies are flushed does the client delete it on the host. The collection lock
// takes the place of the index file and goes with the session the same way.
class PopWnd : public TcpWnd {
  public:
    // Replies are handed to the connection in batches of at most about this size.
    static constexpr std::size_t kReplyBatch = 64 * 1024;
    // A message file at most this large is read whole and leaves with the reply before it,
    // in one send; larger ones are streamed in chunks.
    static constexpr std::size_t kWholeMessage = 64 * 1024;

    PopWnd(SessionContext& context, int number, const UserListObj& users);
    ~PopWnd() override;

    void DisConnect() override;
    void ServerProcessing() override;
    void ClientProcessing() override;
    void SendGreeting() override;
    void UpdateSessionLog(const std::string& text) override;
    void DoTimeOutEvent(int timerId) override;
    bool IsEngaged() const override { return server_ && server_->IsLoggedIn(); }
    int IdleCommandsInARow() const override { return server_ ? server_->IdleCommandsInARow() : 0; }
    // Client role: a collected message is being made durable in the mail spool.
    bool IsSaving() const override { return ticket_ != 0; }

    // The mailbox lock this session holds; empty when none.
    const std::string& GetIndexFile() const { return indexFile_; }
    bool IsCompleted() const { return completed_; }

    // ---- client role -------------------------------------------------------------------------
    void SetUserName(const std::string& user) { parms_.userName = user; }
    void SetPassword(const std::string& password) { parms_.password = password; }
    // Shows the host and the sender "Korvane@" domain in the session window.
    void SetClientParms(const std::string& host);
    // Creates the collection lock (the text "Locked"); it is removed when the session ends.
    bool LockClientSession(const std::string& lockPath);
    // Puts the session in the client role and connects to the host; false when the connection
    // could not be started (the session has ended then).
    bool StartCollection(const CollectionParms& parms, SpoolCommitter& spool);
    // The collected ids file as text: a first line naming the mailbox, then one id a line.
    static std::set<std::string> ReadCollectedIds(const std::string& path,
                                                  const std::string& mailbox);

  protected:
    void TransferCompleted() override;

  private:
    // Feeds what was received and carries out the server's actions until neither has more.
    void Drive();
    void CarryOut(PopAction& action);
    void AnswerLogin(const PopAction& action);
    // Removes the messages deleted in the session (kDeleteFiles) durably, then answers the
    // server: on the flush worker where there is one (reported back on the loop; nothing is
    // reported to a session gone meanwhile), else right here.
    void DeleteFiles(std::vector<std::string> files);
    void SendReplies();
    // Sends a small message file whole behind the pending replies; false (nothing done) when
    // the file is larger or cannot be read whole, and it is to be streamed instead.
    bool SendWholeMessage(const std::string& path, TransferEncoder& encoder);
    void WriteIndex(const std::string& path, const std::string& text);
    void RemoveIndex();
    void ShowUser();
    // Client role.
    void DriveClient();
    void CarryOutClient(PopClientAction& action);
    void OpenMessage();
    void StoreMessage(const PopClientAction& action);
    void Stored(bool ok, const std::string& uidl);
    std::string CollectedIdsText(const std::string& uidl) const;
    void AbandonMessage();

    UserListPopLookups lookups_;
    std::unique_ptr<PopServer> server_;  // made at the greeting, when the peer is known
    std::string indexFile_;
    std::string shownUser_;
    std::string replies_;  // made in this pass, not yet handed to the connection
    // The removal of the files deleted at QUIT, on the flush worker; its report goes with it.
    std::unique_ptr<platform::FlushWorker::Client> removal_;
    bool titled_ = false;
    bool driving_ = false;
    bool completed_ = true;

    // Client role.
    CollectionParms parms_;
    std::unique_ptr<PopClient> client_;
    SpoolCommitter* spool_ = nullptr;
    std::set<std::string> collected_;  // ids remembered from earlier collections and this one
    File data_;
    std::string dataPath_;
    bool dataFailed_ = false;
    unsigned ticket_ = 0;  // the spool commit this session waits for
};

}  // namespace korvane
