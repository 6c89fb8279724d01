/*
 * Builds one session's child window and adapts it to the SessionView interface that the session
 * code drives. The window holds selectable labels, a recipients list and a transcript that is
 * capped and does not wrap. SessionWindows::CreateSessionView adds a new SessionWindow to the
 * workspace as a sub-window that is not deleted on close. It returns a SessionWindowView holding
 * guarded pointers to both the sub-window and the window. Setters on the view reach the window
 * only while it still exists, and destroying the view deletes the sub-window. The window's close
 * button never closes it; it only runs the callback set through SetCloseRequest.
 */
#include "ui/SessionWindow.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "ui/QtText.h"

namespace korvane::ui {

namespace {

// A transcript line without its line end: the text widget adds its own.
QString TranscriptLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // The loop above drops every trailing CR and LF, so "250 OK\r\n" shows as "250 OK" and
    // appendPlainText does not leave a blank line after it.
    return ToDisplayText(line);
}

}  // namespace

// The form of labels sits above the transcript, which gets stretch factor 1 so it takes all extra
// height when the window grows.
SessionWindow::SessionWindow(int sessionNumber, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* fields = new QFormLayout;
    layout->addLayout(fields);
    // Makes one mouse-selectable label with an object name and adds it as a form row. The label is
    // returned so the constructor keeps a pointer; the form, already inside this widget's layout,
    // gives the widget ownership.
    auto add = [this, fields](const char* name, const QString& caption) {
        auto* label = new QLabel;
        label->setObjectName(QString::fromLatin1(name));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        fields->addRow(caption, label);
        return label;
    };
    number_ = add("session", tr("Session:"));
    peer_ = add("peer", tr("Peer address:"));
    host_ = add("host", tr("Host:"));
    sender_ = add("sender", tr("Sender:"));
    user_ = add("user", tr("User:"));
    bytes_ = add("bytes", tr("Bytes:"));
    countdown_ = add("countdown", tr("Time-out:"));
    recipients_ = new QListWidget;
    recipients_->setObjectName(QStringLiteral("recipients"));
    recipients_->setMaximumHeight(80);
    fields->addRow(tr("Recipients:"), recipients_);

    transcript_ = new QPlainTextEdit;
    transcript_->setObjectName(QStringLiteral("transcript"));
    transcript_->setReadOnly(true);
    // When a new line would exceed kTranscriptLines blocks, QPlainTextEdit removes the oldest one,
    // so memory stays bounded however long the session runs.
    transcript_->setMaximumBlockCount(kTranscriptLines);
    transcript_->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(transcript_, 1);

    // The number is fixed for the window's life; bytes show 0 until the session reports a count.
    number_->setText(QString::number(sessionNumber));
    bytes_->setText(QStringLiteral("0"));
}

void SessionWindow::SetPeerAddress(std::string_view dotted) {
    peer_->setText(ToQString(dotted));
}

void SessionWindow::SetHostName(std::string_view host) {
    host_->setText(ToQString(host));
}

void SessionWindow::SetSender(std::string_view sender) {
    sender_->setText(ToQString(sender));
}

// Replaces the whole list rather than merging, so the session passes every recipient each time; an
// empty vector leaves the list empty.
void SessionWindow::SetRecipients(const std::vector<std::string>& recipients) {
    recipients_->clear();
    for (const std::string& r : recipients) recipients_->addItem(ToQString(r));
}

// Example: popName "user1" with realName "Mail User" shows "user1 (Mail User)"; an empty real name
// shows the POP name alone.
void SessionWindow::SetUser(std::string_view popName, std::string_view realName) {
    QString text = ToQString(popName);
    if (!realName.empty()) text += QStringLiteral(" (") + ToQString(realName) + QLatin1Char(')');
    user_->setText(text);
}

void SessionWindow::SetBytes(long bytes) {
    bytes_->setText(QString::number(bytes));
}

void SessionWindow::SetCountdown(std::string_view text) {
    countdown_->setText(ToQString(text));
}

void SessionWindow::AppendTranscript(std::string_view line) {
    // A text holding several lines (the firewall's alert) shows as those lines.
    transcript_->appendPlainText(TranscriptLine(line));
}

// With no callback set, the close button does nothing at all, since the event is always ignored.
void SessionWindow::closeEvent(QCloseEvent* event) {
    // The session decides when its window goes: it is told, and asks the operator later, so
    // nothing is asked, ended or deleted inside this event.
    event->ignore();
    if (closeRequest_) closeRequest_();
}

namespace {

// One session's view: its window in the workspace, gone with the view. The window may have
// gone first (the workspace closed at shutdown); the guarded pointers then show nothing.
class SessionWindowView : public SessionView {
  public:
    // QPointer becomes null once Qt deletes the object it points to, which is why every setter
    // below checks before forwarding.
    SessionWindowView(QMdiSubWindow* sub, SessionWindow* window) : sub_(sub), window_(window) {}
    // Deleting the sub-window also deletes the SessionWindow inside it; when the workspace has
    // already taken it, data() is null and the delete does nothing.
    ~SessionWindowView() override { delete sub_.data(); }
    void SetTitle(std::string_view title) override {
        if (sub_) sub_->setWindowTitle(ToQString(title));
    }
    void SetPeerAddress(std::string_view dotted) override {
        if (window_) window_->SetPeerAddress(dotted);
    }
    void SetHostName(std::string_view host) override {
        if (window_) window_->SetHostName(host);
    }
    void SetSender(std::string_view sender) override {
        if (window_) window_->SetSender(sender);
    }
    void SetRecipients(const std::vector<std::string>& recipients) override {
        if (window_) window_->SetRecipients(recipients);
    }
    void SetUser(std::string_view popName, std::string_view realName) override {
        if (window_) window_->SetUser(popName, realName);
    }
    void SetBytes(long bytes) override {
        if (window_) window_->SetBytes(bytes);
    }
    void SetCountdown(std::string_view text) override {
        if (window_) window_->SetCountdown(text);
    }
    void AppendTranscript(std::string_view line) override {
        if (window_) window_->AppendTranscript(line);
    }
    // If the window is already gone the callback is dropped, so no close request can arrive
    // afterwards.
    void SetCloseRequest(std::function<void()> request) override {
        if (window_) window_->SetCloseRequest(std::move(request));
    }

  private:
    QPointer<QMdiSubWindow> sub_;
    QPointer<SessionWindow> window_;
};

}  // namespace

// No window is created when the workspace no longer exists; the caller then gets a null view.
std::unique_ptr<SessionView> SessionWindows::CreateSessionView(int sessionNumber) {
    if (!workspace_) return nullptr;
    auto* window = new SessionWindow(sessionNumber);
    QMdiSubWindow* sub = workspace_->addSubWindow(window);
    // With delete-on-close off, Qt never deletes the sub-window by itself, so only the view's
    // destructor removes it.
    sub->setAttribute(Qt::WA_DeleteOnClose, false);
    sub->resize(560, 420);
    sub->show();
    // Whoever owns the returned unique_ptr decides when the window goes.
    return std::make_unique<SessionWindowView>(sub, window);
}

}  // namespace korvane::ui
