#include "platform/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TestHome.h"

namespace korvane::platform {
namespace {

using test::TestHome;

struct SendResult {
    bool ok = false;
    std::string reply;
};

// Sends from another thread while this one runs the loop that serves the request.
SendResult SendPumping(const std::string& home, const std::string& request, int timeoutMs = 5000) {
    SendResult r;
    std::atomic<bool> done{false};
    std::thread client([&] {
        r.ok = SingleInstance::Send(home, request, &r.reply, timeoutMs) ==
               SingleInstance::SendResult::Answered;
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    client.join();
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
    EXPECT_FALSE(second.TryAcquire());
    EXPECT_FALSE(second.TryAcquire());
    EXPECT_TRUE(elsewhere.TryAcquire());
    first.reset();  // releases the home
    EXPECT_TRUE(second.TryAcquire());
}

TEST(SingleInstance, LockOfDeadOwnerIsTakenOver) {
    TestHome home;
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
    EXPECT_EQ(reply, "untouched");
    // A socket file left by a dead instance answers nothing either.
    home.Write("korvane.sock", "");
    EXPECT_EQ(SingleInstance::Send(home.Path(), "process-now", &reply, 500),
              SingleInstance::SendResult::NoServer);
}

TEST(SingleInstance, RequestAndReplyRoundTrip) {
    TestHome home;
    home.Write("korvane.sock", "stale");  // left behind by a dead instance
    SingleInstance server(home.Path());
    ASSERT_TRUE(server.TryAcquire());
    std::vector<std::string> requests;
    std::string error;
    ASSERT_TRUE(server.Listen(
        [&](const std::string& request) {
            requests.push_back(request);
            return request == "process-now" ? std::string("OK") : "ERR unknown command";
        },
        &error))
        << error;

    struct stat st {};
    ASSERT_EQ(::stat(SingleInstance::SocketPath(home.Path()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);  // the owner's only

    SendResult a = SendPumping(home.Path(), "process-now");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.reply, "OK");
    SendResult b = SendPumping(home.Path(), "bogus");
    EXPECT_TRUE(b.ok);
    EXPECT_EQ(b.reply, "ERR unknown command");
    EXPECT_EQ(requests, (std::vector<std::string>{"process-now", "bogus"}));
}

TEST(SingleInstance, LongRequestIsCut) {
    TestHome home;
    SingleInstance server(home.Path());
    ASSERT_TRUE(server.TryAcquire());
    std::vector<std::size_t> sizes;
    ASSERT_TRUE(server.Listen(
        [&](const std::string& request) {
            sizes.push_back(request.size());
            return std::string("OK");
        },
        nullptr));
    SendResult r = SendPumping(home.Path(), std::string(100000, 'x'));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.reply, "OK");
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0], 1024u);
}

TEST(SingleInstance, SocketPathFitsSocketAddress) {
    const std::string shortHome = "/home/mail/";
    EXPECT_EQ(SingleInstance::SocketPath(shortHome), "/home/mail/korvane.sock");
    EXPECT_EQ(SingleInstance::SocketPath("/home/mail"), "/home/mail/korvane.sock");
    const std::string longHome = "/srv/" + std::string(150, 'h') + "/";
    const std::string longPath = SingleInstance::SocketPath(longHome);
    EXPECT_LE(longPath.size(), 100u);
    EXPECT_EQ(longPath, SingleInstance::SocketPath(longHome));  // stable
    EXPECT_NE(longPath, SingleInstance::SocketPath("/srv/" + std::string(150, 'i') + "/"));
}

TEST(SingleInstance, LongHomeRoundTrip) {
    TestHome home;
    std::string deep = home.At(std::string(120, 'd'));
    std::filesystem::create_directories(deep);
    SingleInstance server(deep);
    ASSERT_TRUE(server.TryAcquire());
    ASSERT_TRUE(server.Listen([](const std::string&) { return std::string("OK deep"); }, nullptr));
    SendResult r = SendPumping(deep, "x");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.reply, "OK deep");
}

}  // namespace
}  // namespace korvane::platform
