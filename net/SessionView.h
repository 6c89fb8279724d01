#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// What the operator's console shows of one session, its child window: the session pushes
// every change, the console draws it. The console owns no mail logic and never reaches into a
// session; destroying the view (with its session) closes the window. The one thing the console
// tells the session is that the operator closes its window, through the request the session
// hands it.
class SessionView {
  public:
    virtual ~SessionView() = default;
    virtual void SetTitle(std::string_view title) = 0;
    virtual void SetPeerAddress(std::string_view dotted) = 0;
    virtual void SetHostName(std::string_view host) = 0;
    virtual void SetSender(std::string_view sender) = 0;
    virtual void SetRecipients(const std::vector<std::string>& recipients) = 0;
    // POP3: the name given with USER and the real name of its account (empty when unknown).
    virtual void SetUser(std::string_view /*popName*/, std::string_view /*realName*/) {}
    virtual void SetBytes(long bytes) = 0;
    // "Inactivity timeout in 4:50"
    virtual void SetCountdown(std::string_view text) = 0;
    // One transcript line as the session wrote it ("[7] HELO example.org\r\n").
    virtual void AppendTranscript(std::string_view line) = 0;
    // What to call when the operator closes the window. The call returns at once; the session
    // asks the operator on a later turn of the loop and ends, or not, as the answer says.
    virtual void SetCloseRequest(std::function<void()> /*request*/) {}
};

// Makes the view of each new session; the console supplies it. Null shows nothing.
class SessionViewFactory {
  public:
    virtual ~SessionViewFactory() = default;
    virtual std::unique_ptr<SessionView> CreateSessionView(int sessionNumber) = 0;
};

}  // namespace korvane
