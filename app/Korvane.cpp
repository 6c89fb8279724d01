#include "app/Korvane.h"

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "base/Strings.h"
#include "config/ServerContext.h"
#include "engine/OperatorCommands.h"
#include "engine/Router.h"
#include "platform/EventLoop.h"
#include "platform/HeadlessConsole.h"
#include "platform/SignalWatcher.h"
#include "platform/SingleInstance.h"
#include "ui/MainFrame.h"

namespace fs = std::filesystem;

namespace korvane {

namespace {

std::string ResolveHome(const CommandLine& cl) {
    std::string home = cl.home;
    if (home.empty()) {
        const char* env = std::getenv("KORVANE_HOME");
        if (env && *env) home = env;
    }
    std::error_code ec;
    fs::path p = home.empty() ? fs::current_path(ec) : fs::absolute(home, ec);
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool HasDisplay() {
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(v);
        if (value && *value) return true;
    }
    return false;
}

void Fail(const std::string& message) {
    std::fprintf(stderr, "korvane: %s\n", message.c_str());
}

}  // namespace

int Korvane::Run(int argc, char** argv, const CommandLine& cl) {
    if (cl.help) {
        std::fputs(CommandLine::Usage(), stdout);
        return 0;
    }
    if (cl.version) {
        std::printf("%s (release %s)\n", std::string(text::kProductId).c_str(),
                    std::string(text::kProductRelease).c_str());
        return 0;
    }
    std::string home = ResolveHome(cl);
    if (!cl.command.empty()) return SendCommand(argc, argv, home, cl.command);
    return Serve(argc, argv, home, cl.headless);
}

int Korvane::SendCommand(int argc, char** argv, const std::string& home,
                         const std::string& command) {
    std::optional<int> number = ParseCommand(command);
    if (!number) {
        Fail("unknown command '" + command +
             "' (try process-now, requeue-bad, stop or a command number)");
        return 2;
    }
    QCoreApplication app(argc, argv);
    // A queue run over a large spool, or a box waiting for the operator, can take a while.
    constexpr int kCommandSeconds = 600;
    std::string reply;
    switch (platform::SingleInstance::Send(home, "command " + std::to_string(*number), &reply,
                                           kCommandSeconds * 1000)) {
        case platform::SingleInstance::SendResult::Answered:
            break;
        case platform::SingleInstance::SendResult::NoServer:
            Fail("no Korvane server is running in " + home);
            return 1;
        case platform::SingleInstance::SendResult::NoAnswer:
            Fail("the server in " + home + " took the command but did not finish it within " +
                 std::to_string(kCommandSeconds) + " seconds (it may be waiting for its operator)");
            return 4;
    }
    if (reply.compare(0, 2, "OK") == 0) {
        std::string rest = reply.size() > 3 ? reply.substr(3) : std::string();
        if (!rest.empty()) std::printf("%s\n", rest.c_str());
        return 0;
    }
    Fail(reply.size() > 4 ? reply.substr(4) : reply);
    return 3;
}

int Korvane::Serve(int argc, char** argv, const std::string& home, bool headless) {
    std::error_code ec;
    fs::create_directories(home, ec);
    if (!fs::is_directory(home, ec)) {
        Fail("cannot create the home directory " + home);
        return 1;
    }
    if (::access(home.c_str(), W_OK | X_OK) != 0 || ::chdir(home.c_str()) != 0) {
        Fail("cannot write in the home directory " + home);
        return 1;
    }
    if (!headless && !HasDisplay()) {
        Fail("no display found; running headless");
        headless = true;
    }

    std::unique_ptr<QCoreApplication> app;
    if (headless) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        app = std::make_unique<QApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QString::fromLatin1(
        text::kProductName.data(), static_cast<qsizetype>(text::kProductName.size())));

    platform::SingleInstance instance(home);
    if (!instance.TryAcquire()) {
        // One server per home: show the running one and leave.
        std::string reply;
        platform::SingleInstance::Send(home, "raise", &reply, 5000);
        std::fprintf(stderr, "korvane: a server is already running in %s\n", home.c_str());
        return 0;
    }
    context::SetProgramDir(home);

    std::unique_ptr<platform::HeadlessConsole> headlessConsole;
    std::unique_ptr<ui::MainFrame> frame;
    platform::OperatorConsole* console = nullptr;
    ConsoleDialogs* dialogs = nullptr;
    if (headless) {
        headlessConsole = std::make_unique<platform::HeadlessConsole>();
        console = headlessConsole.get();
    } else {
        frame = std::make_unique<ui::MainFrame>();
        console = frame.get();
        dialogs = frame.get();
        frame->show();
    }

    bool running = false;
    Router router(*console, dialogs, [](int code) { platform::EventLoop::Quit(code); });

    std::string listenError;
    bool listening = instance.Listen(
        [&](const std::string& request) -> std::string {
            if (!running) return "ERR the server is still starting";
            if (request == "raise") {
                console->BringToFront();
                return "OK";
            }
            if (request.compare(0, 8, "command ") == 0) {
                std::optional<int> number = ParseCommand(request.substr(8));
                if (!number) return "ERR unknown command";
                std::string reason;
                if (!router.RunCommand(*number, &reason)) return "ERR " + reason;
                // The reply tells that the command has finished: a queue run or a requeue
                // goes on in steps on the loop, so the loop runs here until the router is idle.
                if (router.Busy()) {
                    auto wait = std::make_shared<QEventLoop>();
                    router.WhenIdle([weak = std::weak_ptr<QEventLoop>(wait)]() {
                        if (auto loop = weak.lock()) loop->quit();
                    });
                    wait->exec();
                }
                return "OK";
            }
            return "ERR unknown request";
        },
        &listenError);
    if (!listening) Fail("commands from other processes are not available: " + listenError);

    platform::SignalWatcher stopOnSignal([&router](int) { router.Stop(0); });

    // The frame's commands reach the router from now on, and never after it is gone.
    struct Detach {
        ui::MainFrame* frame;
        ~Detach() {
            if (frame) frame->AttachRouter(nullptr);
        }
    } detach{frame.get()};
    if (frame) frame->AttachRouter(&router);

    int exitCode = 0;
    if (!router.SetupWindow(&exitCode)) return exitCode;
    running = true;
    exitCode = platform::EventLoop::Run();
    running = false;
    return exitCode;
}

}  // namespace korvane
