#pragma once

#include <QMdiArea>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/SessionView.h"

class QLabel;
class QListWidget;
class QMdiSubWindow;
class QPlainTextEdit;

namespace korvane::ui {

// The child window of one session: its number, peer address and host, the sender and
// recipients (SMTP) or the user (POP3), the bytes transferred, the time-out countdown and the
// live transcript. It only shows what the session pushes. Closing it only tells the session
// (which asks the operator on a later turn of the loop); the window goes when its session ends.
class SessionWindow : public QWidget {
    Q_OBJECT
  public:
    // Lines of transcript kept on screen; the log has all of them.
    static constexpr int kTranscriptLines = 2000;

    explicit SessionWindow(int sessionNumber, QWidget* parent = nullptr);

    void SetPeerAddress(std::string_view dotted);
    void SetHostName(std::string_view host);
    void SetSender(std::string_view sender);
    void SetRecipients(const std::vector<std::string>& recipients);
    void SetUser(std::string_view popName, std::string_view realName);
    void SetBytes(long bytes);
    void SetCountdown(std::string_view text);
    void AppendTranscript(std::string_view line);
    // Called when the operator closes the window.
    void SetCloseRequest(std::function<void()> request) { closeRequest_ = std::move(request); }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QLabel* number_;
    QLabel* peer_;
    QLabel* host_;
    QLabel* sender_;
    QLabel* user_;
    QLabel* bytes_;
    QLabel* countdown_;
    QListWidget* recipients_;
    QPlainTextEdit* transcript_;
    std::function<void()> closeRequest_;
};

// The console's SessionViewFactory: each session gets a SessionWindow in the workspace,
// removed again when the session's view is destroyed.
class SessionWindows : public SessionViewFactory {
  public:
    explicit SessionWindows(QMdiArea* workspace) : workspace_(workspace) {}
    std::unique_ptr<SessionView> CreateSessionView(int sessionNumber) override;

  private:
    QPointer<QMdiArea> workspace_;
};

}  // namespace korvane::ui
