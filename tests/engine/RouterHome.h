#pragma once

// A started router without windows in a temporary home with a complete configuration, for the
// tests that route mail through it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestHome.h"
#include "engine/Router.h"
#include "platform/Socket.h"
#include "platform/SocketAddress.h"

namespace korvane::test {

inline const char* const kRouterIni =
    "[Domain]\r\nDomainName=example.org\r\nDomainIp=192.0.2.10\r\nGatewayName=gw.example.org\r\n"
    "AutoDetectName=No\r\nAutoDetectIp=No\r\nTimerInterval=1\r\n";

// One userlist.dat record with its CR LF: mail directory dir, file directory dir + "files/",
// POP name the mailbox, password "pw".
inline std::string Record(const std::string& mailbox, const std::string& real,
                          const std::string& dir) {
    auto pad = [](std::string s, std::size_t w) {
        s.resize(w, ' ');
        return s;
    };
    return pad(mailbox, 30) + pad(real, 30) + pad(dir, 90) + pad(dir + "files/", 90) +
           pad(mailbox, 20) + pad("pw", 20) + "NNYN" + std::string(16, ' ') + "\r\n";
}

// Runs the loop until done() holds (at most ten seconds); done()'s last answer.

// A loopback port nobody listens on right now.
inline std::uint16_t FreePort() {
    platform::StreamSocket s;
    s.CreateSocket();
    s.BindSocket(
        platform::INetSocketAddress(0, platform::INetSocketAddress::ConvertAddress("127.0.0.1")));
    platform::INetSocketAddress bound;
    s.GetMyAddress(bound);
    return bound.GetPort();
}

class RouterHomeTest : public ::testing::Test {
  protected:
    // Writes the configuration and the accounts; Start then starts the router on them.
    void WriteHome(const std::string& userlist) {
        home.Write("korvane.ini", kRouterIni);
        home.Write("userlist.dat", userlist);
    }
    void Start() {
        router = std::make_unique<Router>(console, nullptr, nullptr);
        int code = 0;
        ASSERT_TRUE(router->SetupWindow(&code));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        console.events.clear();
    }
    // A queue run now, waited for until the router is idle again.
    void RunQueue() {
        bool idle = false;
        router->ProcessNow();
        router->WhenIdle([&] { idle = true; });
        ASSERT_TRUE(PumpUntil([&] { return idle; }));
    }
    // A mailbox as its reader sees it: every file but the hidden ones.
    std::vector<std::string> Messages(const std::string& dir) const {
        std::vector<std::string> names;
        for (const std::string& n : home.Files(dir))
            if (n.front() != '.') names.push_back(n);
        return names;
    }

    TestHome home;
    RecordingConsole console;
    std::unique_ptr<Router> router;
};

}  // namespace korvane::test
