#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/File.h"
#include "net/SpoolCommitter.h"
#include "net/TcpWnd.h"
#include "protocol/SmtpServer.h"

namespace korvane {

// An SMTP session in the server role: a connection accepted on the SMTP port. It feeds what it
// reads to its SmtpServer and carries out the server's actions: replies and transcript lines,
// the message data (kept exactly as it arrives, NUL bytes included: in memory up to
// kInMemoryLimit, beyond that in the data file KVnnnn.TMP in the SMTP inbound queue), and at
// the end of the data one file per recipient copy, written without a name (or under a staged
// name) in the mail spool and handed to the SpoolCommitter. A message of ordinary size thus costs
// the file system only its copies. "250 Ok, message saved" goes out only after the commit reports
// every copy durable under its final name; anything else removes the transaction's files and
// answers 451, so the client sends again. While a message is being saved the server holds what
// arrives; past the receive buffer the session stops reading.
class SmtpWnd : public TcpWnd {
  public:
    static constexpr std::size_t kInMemoryLimit = 1024 * 1024;

    SmtpWnd(SessionContext& context, int number, SmtpLookups& lookups, SpoolCommitter& spool);
    ~SmtpWnd() override;

    void DisConnect() override;
    void ServerProcessing() override;
    void ClientProcessing() override {}
    void SendGreeting() override;
    // "[socket] text" into the transcript.
    void UpdateSessionLog(const std::string& text) override;
    void DoTimeOutEvent(int timerId) override;
    bool ReceivingData() const override { return GetProtocolState() == 2; }
    bool IsEngaged() const override {
        return server_ && (server_->InTransaction() || server_->IsAuthenticated());
    }
    int IdleCommandsInARow() const override { return server_ ? server_->IdleCommandsInARow() : 0; }
    void TlsEstablished() override;

    // The protocol state as the console shows it: 1 command lines, 2 message data.
    bool QuitSeen() const { return server_ && server_->QuitSeen(); }
    // The data file of the transaction in progress (empty when none, or while its data is
    // held in memory).
    const std::string& GetDataFileName() const { return dataPath_; }
    // True while the copies of a message are being made durable.
    bool IsSaving() const override { return ticket_ != 0; }

  private:
    void TakeActions();
    void Carry(SmtpAction& action);
    void OpenDataFile();
    void WriteData(const std::string& bytes);
    // Moves the data held in memory into a data file; false when it cannot be made.
    bool SpillData();
    void SpawnMessages(const SmtpAction& action);
    // Writes one copy of the message into the spool for the commit: into copy.unnamed, or
    // under copy.staged. False when it could not be written whole.
    bool WriteCopy(const MessageCopyPlan& plan, const std::string& traceLine,
                   const std::string& spool, SpoolCommitter::Copy& copy);
    void Saved(bool ok);
    void AbandonTransaction();
    void ShowEnvelope();
    SmtpPolicy MakePolicy();
    void AnswerLogin(const SmtpAction& action);

    SmtpLookups& lookups_;
    SpoolCommitter& spool_;
    std::unique_ptr<SmtpServer> server_;
    std::string dataPath_;
    File data_;
    std::string body_;  // the data while it is held in memory
    bool inMemory_ = false;
    bool dataFailed_ = false;
    unsigned ticket_ = 0;  // the spool commit this session waits for
    std::string shownPeer_;
    std::size_t shownRecipients_ = 0;
    std::string shownSender_;
    bool inActions_ = false;
};

}  // namespace korvane
