/*
 * Checks SingleInstance, which lets one object own a home directory and serve requests on a local
 * socket there, while senders pass one request and wait for one reply. TryAcquire takes the home,
 * and Listen then hands each request to a handler together with a Reply handle. Send reports
 * Answered, NoServer or NoAnswer. Requests are served by the Qt event loop on the test thread, so
 * SendPumping runs Send on a second thread and processes events until it returns. A Reply can be
 * kept and answered later: only its first Send counts, and Open tells whether a client still waits
 * for it.
 */
#include "platform/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLocalSocket>
#include <QString>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestHome.h"

namespace korvane::platform {
namespace {

using test::TestHome;

// ok is true only for Answered; reply holds the answer text.
struct SendResult {
    bool ok = false;
    std::string reply;
};

// Sends from another thread while this one runs the loop that serves the request.
SendResult SendPumping(const std::string& home, const std::string& request, int timeoutMs = 5000) {
    SendResult r;
    std::atomic<bool> done{false};
    // The thread blocks in Send until a reply or the timeout. The request is served only while
    // this thread runs the loop below.
    std::thread client([&] {
        r.ok = SingleInstance::Send(home, request, &r.reply, timeoutMs) ==
               SingleInstance::SendResult::Answered;
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    client.join();
    // One last pass handles what the finished exchange left queued, before the test goes on.
    QCoreApplication::processEvents();
    return r;
}

TEST(SingleInstance, OneOwnerPerHome) {
    TestHome home;
    TestHome other;
    auto first = std::make_unique<SingleInstance>(home.Path());
    SingleInstance second(home.Path());
    SingleInstance elsewhere(other.Path());
    EXPECT_TRUE(first->TryAcquire());
    // A second object on the same home is refused, and asking again changes nothing. A different
    // home is independent.
    EXPECT_FALSE(second.TryAcquire());
    EXPECT_FALSE(second.TryAcquire());
    EXPECT_TRUE(elsewhere.TryAcquire());
    first.reset();  // releases the home
    // Destroying the first owner let go of the home, so the object that was refused now succeeds.
    EXPECT_TRUE(second.TryAcquire());
}

TEST(SingleInstance, LockOfDeadOwnerIsTakenOver) {
    TestHome home;
    // The child acquires the home and ends with _exit, which runs no destructors, so the lock file
    // stays behind. The parent then shows that the leftover file does not stop a new owner.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Takes the home and dies without letting go.
        SingleInstance owner(home.Path());
        ::_exit(owner.TryAcquire() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(std::filesystem::exists(SingleInstance::LockPath(home.Path())));
    SingleInstance next(home.Path());
    EXPECT_TRUE(next.TryAcquire());
}

TEST(SingleInstance, SendWithoutInstanceFails) {
    TestHome home;
    std::string reply = "untouched";
    EXPECT_EQ(SingleInstance::Send(home.Path(), "process-now", &reply, 500),
              SingleInstance::SendResult::NoServer);
    // A failed Send leaves the caller's reply string as it was.
    EXPECT_EQ(reply, "untouched");
    // A socket file left by a dead instance answers nothing either.
    home.Write("korvane.sock", "");
    EXPECT_EQ(SingleInstance::Send(home.Path(), "process-now", &reply, 500),
              SingleInstance::SendResult::NoServer);
}

TEST(SingleInstance, RequestAndReplyRoundTrip) {
    TestHome home;
    // Listen has to take the socket path over even though a file already sits there.
    home.Write("korvane.sock", "stale");  // left behind by a dead instance
    SingleInstance server(home.Path());
    ASSERT_TRUE(server.TryAcquire());
    std::vector<std::string> requests;
    std::string error;
    ASSERT_TRUE(server.Listen(
        [&](const std::string& request, SingleInstance::Reply reply) {
            requests.push_back(request);
            reply.Send(request == "process-now" ? std::string("OK") : "ERR unknown command");
        },
        &error))
        << error;

    struct stat st {};
    ASSERT_EQ(::stat(SingleInstance::SocketPath(home.Path()).c_str(), &st), 0);
    // No permission bits for group or others on the socket file.
    EXPECT_EQ(st.st_mode & 077, 0u);  // the owner's only

    SendResult a = SendPumping(home.Path(), "process-now");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.reply, "OK");
    SendResult b = SendPumping(home.Path(), "bogus");
    EXPECT_TRUE(b.ok);
    EXPECT_EQ(b.reply, "ERR unknown command");
    // The handler ran once for each request, in the order they were sent.
    EXPECT_EQ(requests, (std::vector<std::string>{"process-now", "bogus"}));
}

// A reply may come long after the request, from work that ends later; the client may have
// gone by then, or the server may be gone itself. None of it crashes or writes anywhere.
TEST(SingleInstance, LateRepliesAndClientsThatLeaveEarly) {
    TestHome home;
    auto server = std::make_unique<SingleInstance>(home.Path());
    ASSERT_TRUE(server->TryAcquire());
    // Reply handles are copied out of the handler and answered later in the test.
    std::vector<SingleInstance::Reply> held;
    ASSERT_TRUE(server->Listen(
        [&](const std::string& request, SingleInstance::Reply reply) {
            if (request == "now") {
                reply.Send("OK now");
                reply.Send("OK twice");  // only the first answer counts
                return;
            }
            if (request != "drop") held.push_back(reply);  // "drop": answered by nobody
        },
        nullptr));
    auto pumpUntil = [](const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    };

    // A client that sends its request and leaves before the answer.
    {
        // A raw QLocalSocket plays the client. It writes a newline-ended request and closes when
        // the block ends, without reading anything.
        QLocalSocket early;
        early.connectToServer(QString::fromStdString(SingleInstance::SocketPath(home.Path())));
        ASSERT_TRUE(early.waitForConnected(2000));
        early.write("later\n");
        ASSERT_TRUE(early.waitForBytesWritten(2000));
    }
    ASSERT_TRUE(pumpUntil([&] { return held.size() == 1; }));
    // Open turns false only after the loop has seen the client disconnect, which can take several
    // passes.
    ASSERT_TRUE(pumpUntil([&] { return !held[0].Open(); }));
    held[0].Send("OK too late");  // the connection is gone: nothing happens

    // A client still waiting gets the late answer; a request nobody answers ends at once.
    std::string reply;
    std::atomic<int> result{-1};
    std::thread waiting([&] {
        result = static_cast<int>(SingleInstance::Send(home.Path(), "later", &reply, 5000));
    });
    ASSERT_TRUE(pumpUntil([&] { return held.size() == 2; }));
    EXPECT_TRUE(held[1].Open());
    held[1].Send("OK done");
    // One Send uses up the handle, so Open is false right after it.
    EXPECT_FALSE(held[1].Open());
    ASSERT_TRUE(pumpUntil([&] { return result != -1; }));
    waiting.join();
    EXPECT_EQ(result, static_cast<int>(SingleInstance::SendResult::Answered));
    EXPECT_EQ(reply, "OK done");

    SendResult now = SendPumping(home.Path(), "now");
    EXPECT_EQ(now.reply, "OK now");
    auto started = std::chrono::steady_clock::now();
    // The handler neither answers "drop" nor keeps its Reply. The client learns this at once
    // instead of waiting out its 20 s timeout, and the check allows 10 s.
    SendResult dropped = SendPumping(home.Path(), "drop", 20000);
    EXPECT_FALSE(dropped.ok);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    // The server goes while a client waits: the client is told, the handle stays harmless.
    result = -1;
    std::thread orphan([&] {
        result = static_cast<int>(SingleInstance::Send(home.Path(), "later", &reply, 20000));
    });
    ASSERT_TRUE(pumpUntil([&] { return held.size() == 3; }));
    // Destroying the server while a client waits ends that wait with NoAnswer. The held Reply then
    // reports closed and ignores Send.
    server.reset();
    orphan.join();
    EXPECT_EQ(result, static_cast<int>(SingleInstance::SendResult::NoAnswer));
    EXPECT_FALSE(held[2].Open());
    held[2].Send("OK nobody");
}

TEST(SingleInstance, LongRequestIsCut) {
    TestHome home;
    SingleInstance server(home.Path());
    ASSERT_TRUE(server.TryAcquire());
    std::vector<std::size_t> sizes;
    ASSERT_TRUE(server.Listen(
        [&](const std::string& request, SingleInstance::Reply reply) {
            sizes.push_back(request.size());
            reply.Send("OK");
        },
        nullptr));
    // A 100000-byte request reaches the handler as its first 1024 bytes, and the reply still comes
    // back.
    SendResult r = SendPumping(home.Path(), std::string(100000, 'x'));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.reply, "OK");
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0], 1024u);
}

TEST(SingleInstance, SocketPathFitsSocketAddress) {
    const std::string shortHome = "/home/mail/";
    EXPECT_EQ(SingleInstance::SocketPath(shortHome), "/home/mail/korvane.sock");
    // Home and socket name are joined with one slash whether or not the home ends with one.
    EXPECT_EQ(SingleInstance::SocketPath("/home/mail"), "/home/mail/korvane.sock");
    const std::string longHome = "/srv/" + std::string(150, 'h') + "/";
    // A 150-character directory would make the plain path too long for a socket address, so the
    // path is shortened to at most 100 bytes. The result is the same each time for one home and
    // differs between two homes.
    const std::string longPath = SingleInstance::SocketPath(longHome);
    EXPECT_LE(longPath.size(), 100u);
    EXPECT_EQ(longPath, SingleInstance::SocketPath(longHome));  // stable
    EXPECT_NE(longPath, SingleInstance::SocketPath("/srv/" + std::string(150, 'i') + "/"));
}

TEST(SingleInstance, LongHomeRoundTrip) {
    TestHome home;
    // A 120-character directory name pushes the plain socket path past the limit, so the shortened
    // path is tried end to end.
    std::string deep = home.At(std::string(120, 'd'));
    std::filesystem::create_directories(deep);
    SingleInstance server(deep);
    ASSERT_TRUE(server.TryAcquire());
    ASSERT_TRUE(server.Listen(
        [](const std::string&, SingleInstance::Reply reply) { reply.Send("OK deep"); }, nullptr));
    SendResult r = SendPumping(deep, "x");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.reply, "OK deep");
}

}  // namespace
}  // namespace korvane::platform
