#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "net/SessionAdmission.h"

namespace korvane {

namespace platform {
class MessageWindow;
}

class TcpWnd;

// The live sessions of the server: their count (every session object counts, inbound and
// outbound, SMTP and POP3, from construction to destruction), their window numbers and their
// ownership. A session that ends is destroyed on a later turn of the loop, never inside its
// own callback. Each session it holds also holds a place in its SessionAdmission (in the pool
// Adopt names), from Adopt until Release (the session's close), so a client that quits and
// reconnects at once finds its place free although the old session object is not destroyed
// yet.
class SessionRegistry {
  public:
    static constexpr int kMaxNumber = 1000;

    SessionRegistry();
    ~SessionRegistry();
    SessionRegistry(const SessionRegistry&) = delete;
    SessionRegistry& operator=(const SessionRegistry&) = delete;

    // The number of session objects in existence (TcpWnd::ConnectionCount).
    int ConnectionCount() const { return count_; }
    SessionAdmission& Admission() { return admission_; }
    const SessionAdmission& Admission() const { return admission_; }

    // The next window number: 1, 2, ... 1000, then 1 again, passing over the numbers of
    // sessions that still exist; 0 when every number is taken.
    int NextNumber();

    // Takes ownership and a place in the pool; returns the session.
    TcpWnd* Adopt(std::unique_ptr<TcpWnd> session,
                  SessionAdmission::Pool pool = SessionAdmission::Pool::kInbound);
    // Frees the session's place; the session is destroyed once the loop comes back here. A
    // session not owned here is left alone.
    void Release(TcpWnd& session);
    // Destroys the released sessions now (shutdown, tests).
    void DestroyReleased();
    // Destroys every session now.
    void DestroyAll();

    TcpWnd* Find(int number) const;
    // The live session of that number, if it is the one with that serial (not a later holder
    // of the number).
    TcpWnd* Find(int number, std::uintptr_t serial) const;
    std::vector<TcpWnd*> Sessions() const;

    // The operator closes the window of a session: on a later turn of the loop, never inside
    // the window's own callback, the session (if it still lives) asks whether to end.
    void RequestOperatorClose(int number, std::uintptr_t serial);

    // Called by each session's construction (which gets the session's serial, unique for the
    // registry's life) and destruction.
    std::uintptr_t Enter();
    void Leave();
    // Called after a session was destroyed (a handle and a place are free again).
    void SetOnSessionGone(std::function<void()> gone) { onGone_ = std::move(gone); }

  private:
    int count_ = 0;
    SessionAdmission admission_;
    int lastNumber_ = 0;
    std::uintptr_t lastSerial_ = 0;
    std::map<int, std::unique_ptr<TcpWnd>> sessions_;
    std::vector<std::unique_ptr<TcpWnd>> released_;
    std::function<void()> onGone_;
    std::unique_ptr<platform::MessageWindow> window_;
};

}  // namespace korvane
