#pragma once

#include <memory>
#include <string>

#include "net/TcpWnd.h"
#include "net/UserListPopLookups.h"
#include "protocol/PopServer.h"

namespace korvane {

class UserListObj;

// A POP3 session in the server role: the connection of TcpWnd driving a PopServer. Received
// bytes go to the server; its actions are carried out in order: replies sent and transcribed,
// the index written whole (it is also the mailbox lock), messages streamed through the dot
// stuffer (and the TOP filter), the marked files deleted at QUIT.
//
// While a message is being sent the server reads nothing; what arrives meanwhile is held, and
// once that fills the receive buffer the session stops reading from the socket until the
// transfer is done. A client that never reads therefore costs one chunk of the file and a
// bounded buffer, and ends at the inactivity time-out.
//
// The index file this session wrote is removed when the session ends, however it ends.
class PopWnd : public TcpWnd {
  public:
    // Replies are handed to the connection in batches of at most about this size.
    static constexpr std::size_t kReplyBatch = 64 * 1024;

    PopWnd(SessionContext& context, int number, const UserListObj& users);
    ~PopWnd() override;

    void DisConnect() override;
    void ServerProcessing() override;
    // The collecting client comes with the collection schedule.
    void ClientProcessing() override {}
    void SendGreeting() override;
    void UpdateSessionLog(const std::string& text) override;
    void DoTimeOutEvent(int timerId) override;

    // The mailbox lock this session holds; empty when none.
    const std::string& GetIndexFile() const { return indexFile_; }
    bool IsCompleted() const { return completed_; }

  protected:
    void TransferCompleted() override;

  private:
    // Feeds what was received and carries out the server's actions until neither has more.
    void Drive();
    void CarryOut(PopAction& action);
    void SendReplies();
    void WriteIndex(const std::string& path, const std::string& text);
    void RemoveIndex();
    void ShowUser();

    UserListPopLookups lookups_;
    std::unique_ptr<PopServer> server_;  // made at the greeting, when the peer is known
    std::string indexFile_;
    std::string shownUser_;
    std::string replies_;  // made in this pass, not yet handed to the connection
    bool titled_ = false;
    bool driving_ = false;
    bool completed_ = true;
};

}  // namespace korvane
