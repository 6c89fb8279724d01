#include "app/Korvane.h"

#include <algorithm>

#include <csignal>

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "app/AdminClient.h"
#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "config/ServerContext.h"
#include "engine/Administration.h"
#include "engine/ConfigCheck.h"
#include "engine/OperatorCommands.h"
#include "engine/RemoteCommands.h"
#include "engine/Router.h"
#include "net/SessionManager.h"
#include "net/TlsCredentials.h"
#include "platform/EventLoop.h"
#include "platform/HeadlessConsole.h"
#include "platform/HostLookup.h"
#include "platform/Privileges.h"
#include "platform/ProfileFile.h"
#include "platform/ServiceNotifier.h"
#include "platform/SignalWatcher.h"
#include "platform/SingleInstance.h"
#include "platform/TextCase.h"
#include "ui/MainFrame.h"

namespace fs = std::filesystem;

namespace korvane {

namespace {

std::string ResolveHome(const ProgramArguments& cl) {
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

// The user the server of this home runs as ([Security] RunAsUser), or empty.
std::string RunAsUserOf(const std::string& home) {
    return std::string(TrimBlanks(
        platform::ProfileFile(home + "/korvane.ini").GetString("Security", "RunAsUser", "", 64)));
}

// A command started as root on a home whose server runs as another user becomes that user
// first, so that whatever it makes in the home (a list file, a mailbox, a welcome RAW file)
// is that user's and the server can read it. keepBind: the right to bind the low ports stays
// (the configuration check tries the listeners). Empty when there was nothing to do or it
// worked; otherwise why not.
std::string BecomeServiceUser(const std::string& home, bool keepBind, std::string* user) {
    if (!platform::Privileges::IsRoot()) return {};
    *user = RunAsUserOf(home);
    if (user->empty()) return {};
    std::string error;
    if (!platform::Privileges::BecomeUser(*user, &error)) return error;
    if (!keepBind) platform::Privileges::DropBindCapability();
    if (::access(home.c_str(), X_OK) != 0)
        return "the home directory " + home + " cannot be entered by " + *user;
    return {};
}

}  // namespace

int Korvane::Run(int argc, char** argv, const ProgramArguments& cl) {
    if (cl.help) {
        std::fputs(ProgramArguments::Usage(), stdout);
        return 0;
    }
    if (cl.version) {
        std::printf("%s (release %s)\n", std::string(text::kProductId).c_str(),
                    std::string(text::kProductRelease).c_str());
        return 0;
    }
    std::string home = ResolveHome(cl);
    const bool asksHelp = std::any_of(cl.admin.begin(), cl.admin.end(), [](const std::string& w) {
        return w == "--help" || w == "-h";
    });
    if (!cl.admin.empty() && cl.admin[0] == "check-config" && asksHelp) {
        std::fputs(ProgramArguments::CheckConfigUsage(), stdout);
        return kExitOk;
    }
    const bool checking = cl.admin.size() == 1 && cl.admin[0] == "check-config";
    const bool helping = !cl.admin.empty() && (cl.admin[0] == "help" || asksHelp);
    if ((!cl.admin.empty() && !helping) || !cl.command.empty()) {
        std::string user;
        std::string why = BecomeServiceUser(home, checking, &user);
        if (!why.empty() && !checking) {
            Fail("cannot run as " + user + ", the user the server of " + home +
                 " runs as ([Security] RunAsUser): " + why +
                 "; nothing was done (as root, a command would leave files that server cannot "
                 "read)");
            return kExitFailed;
        }
        // The check goes on as root and says so.
        if (!why.empty())
            return CheckConfig(argc, argv, home, "cannot run as " + user + ": " + why);
    }
    if (checking) return CheckConfig(argc, argv, home, {});
    if (!cl.admin.empty()) return RunAdministration(argc, argv, home, cl.admin);
    if (!cl.command.empty()) return SendCommand(argc, argv, home, cl.command);
    return Serve(argc, argv, home, cl.headless);
}

int Korvane::SendCommand(int argc, char** argv, const std::string& home,
                         const std::string& command) {
    std::optional<int> number = ParseCommand(command);
    if (!number) {
        Fail("unknown command '" + command +
             "' (try process-now, requeue-bad, stop, a console command's name or a command "
             "number)");
        return kExitUsage;
    }
    QCoreApplication app(argc, argv);
    // A queue run over a large spool can take a while; the server answers when it has ended.
    constexpr int kCommandSeconds = 600;
    std::string reply;
    switch (platform::SingleInstance::Send(home, "command " + std::to_string(*number), &reply,
                                           kCommandSeconds * 1000)) {
        case platform::SingleInstance::SendResult::Answered:
            break;
        case platform::SingleInstance::SendResult::NoServer:
            Fail("no Korvane server is running in " + home);
            return kExitFailed;
        case platform::SingleInstance::SendResult::NoAnswer:
            Fail("the server in " + home + " took the command but gave no answer within " +
                 std::to_string(kCommandSeconds) + " seconds");
            return kExitNoAnswer;
    }
    auto rest = [&reply](std::size_t word) {
        return reply.size() > word + 1 ? reply.substr(word + 1) : std::string();
    };
    if (reply.compare(0, 2, "OK") == 0) {
        // One line says what ran.
        std::string said = rest(2);
        std::printf("%s\n", said.empty() ? ("command " + command + " done").c_str() : said.c_str());
        return kExitOk;
    }
    if (reply.compare(0, 4, "BUSY") == 0) {
        Fail(rest(4).empty() ? std::string("the server is busy")
                             : "the server is busy: " + rest(4));
        return kExitBusy;
    }
    Fail(reply.compare(0, 3, "ERR") == 0 ? rest(3) : reply);
    if (std::string words = AdministrationFor(*number); !words.empty()) {
        std::fprintf(stderr, "korvane: without windows: korvane --home %s %s\n", home.c_str(),
                     words.c_str());
    }
    return kExitRefused;
}

namespace {

// What start-up's detection would find: this host's name to its address, and that address back
// to its official name. The check is a command of its own, so it may wait (at most 10 s).
ConfigCheck::Detected DetectDomain() {
    ConfigCheck::Detected found;
    platform::HostLookup lookup;
    QEventLoop loop;
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    const std::string host = platform::HostLookup::LocalHostName(128);
    if (host.empty()) return found;
    int started = lookup.Start(host, [&](int, const platform::HostResult& forward) {
        if (forward.error != 0 || forward.addresses.empty() ||
            lookup.Start(forward.addresses.front(), [&](int, const platform::HostResult& r) {
                if (r.error == 0 && !r.addresses.empty()) {
                    found.name = r.officialName;
                    found.ip = r.addresses.front();
                }
                loop.quit();
            }) == 0)
            loop.quit();
    });
    if (started != 0) loop.exec();
    return found;
}

}  // namespace

int Korvane::CheckConfig(int argc, char** argv, const std::string& home,
                         const std::string& notAsServiceUser) {
    QCoreApplication app(argc, argv);
    // A running server answers for its own listeners; without one each is tried here.
    std::string reply;
    const auto asked = platform::SingleInstance::Send(home, "listeners", &reply, 5000);
    ConfigCheck::ListenerProbe probe;
    std::string running;
    if (asked == platform::SingleInstance::SendResult::NoServer) {
        probe = [&home]() { return ConfigCheck::TryListeners(home); };
    } else {
        running = "A server runs in " + home + ".\n";
        probe = [&reply]() { return ConfigCheck::ParseListenerReport(reply); };
    }
    ConfigCheckResult result =
        ConfigCheck(home).Run(probe, notAsServiceUser, !running.empty(), DetectDomain);
    std::fputs((running + result.text).c_str(), stdout);
    return result.errors > 0 ? kExitFailed : kExitOk;
}

int Korvane::Serve(int argc, char** argv, const std::string& home, bool headless) {
    // Started as root with a user to run as: that user from now on, so every file is made by
    // it; only the right to bind the low ports is kept until the listeners are open.
    bool becameUser = false;
    if (platform::Privileges::IsRoot()) {
        const std::string runAs = RunAsUserOf(home);
        if (!runAs.empty()) {
            std::string error;
            if (!platform::Privileges::BecomeUser(runAs, &error)) {
                Fail("cannot run as " + runAs + ": " + error);
                return kExitFailed;
            }
            becameUser = true;
        }
    }
    std::error_code ec;
    if (fs::create_directories(home, ec)) {
        // A new home: its owner's, and its group may look in (to the log).
        fs::permissions(home, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                        ec);
    }
    if (!fs::is_directory(home, ec)) {
        Fail("cannot create the home directory " + home);
        return kExitFailed;
    }
    if (::access(home.c_str(), W_OK | X_OK) != 0 || ::chdir(home.c_str()) != 0) {
        Fail("cannot write in the home directory " + home);
        return kExitFailed;
    }
    if (!headless && !HasDisplay()) {
        Fail("no display found; running headless");
        headless = true;
    }

    // Qt's own event dispatcher rather than GLib's: with GLib's, every socket notifier turned
    // on or off wakes the loop through its event file, several times for each command a
    // session reads. A QT_NO_GLIB already in the environment is left as it is.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
    std::unique_ptr<QCoreApplication> app;
    if (headless) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        app = std::make_unique<QApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QString::fromLatin1(
        text::kProductName.data(), static_cast<qsizetype>(text::kProductName.size())));
    // Outlives everything below that is handed its turns.
    platform::EventLoop loop;

    platform::SingleInstance instance(home);
    if (!instance.TryAcquire()) {
        // One server per home: show the running one and leave.
        std::string reply;
        platform::SingleInstance::Send(home, "raise", &reply, 5000);
        std::fprintf(stderr, "korvane: a server is already running in %s\n", home.c_str());
        return 0;
    }

    std::unique_ptr<platform::HeadlessConsole> headlessConsole;
    std::unique_ptr<ui::MainFrame> frame;
    platform::OperatorConsole* console = nullptr;
    ConsoleDialogs* dialogs = nullptr;
    if (headless) {
        // Event lines leave once per turn of the loop, when the router flushes them.
        headlessConsole = std::make_unique<platform::HeadlessConsole>(stdout, stderr, true);
        console = headlessConsole.get();
    } else {
        frame = std::make_unique<ui::MainFrame>(&loop.Turns());
        console = frame.get();
        dialogs = frame.get();
        frame->show();
    }

    bool running = false;
    auto router = std::make_unique<Router>(
        *console, dialogs, [](int code) { platform::EventLoop::Quit(code); },
        WithTrailingSlash(home), std::function<std::time_t()>(), &loop.Turns());
    auto remote = std::make_unique<RemoteCommands>(*router, *console);
    auto administration = [&router](const std::string& words) {
        Administration admin(router->GetServerContext(), *router->GetSetup(), router->Users(),
                             router->Groups(), [&router]() {
                                 router->RebuildEveryoneGroup();
                                 router->RefreshNameList();
                             });
        return ServeAdministration(admin, words);
    };

    std::string listenError;
    bool listening = instance.Listen(
        [&](const std::string& request, platform::SingleInstance::Reply reply) {
            if (!running || !remote) {
                reply.Send("ERR the server is still starting");
                return;
            }
            if (request == "listeners") {
                reply.Send(ConfigCheck::ListenerReport(router->ListenerStates()));
                return;
            }
            if (request.compare(0, 6, "admin ") == 0) {
                reply.Send(administration(request.substr(6)));
                return;
            }
            remote->Serve(request, [reply](const std::string& line) { reply.Send(line); });
        },
        &listenError);
    if (!listening) Fail("commands from other processes are not available: " + listenError);

    platform::SignalWatcher stopOnSignal([&router](int signal) {
        if (signal == SIGHUP) {
            if (!router) return;
            platform::ServiceNotifier::Notify("RELOADING=1");
            // Read the TLS certificate and key again (log rotation, a renewed certificate).
            if (router->Network()) router->Network()->Tls().Reload();
            router->Reload();
            platform::ServiceNotifier::Notify("READY=1");
            return;
        }
        platform::ServiceNotifier::Notify("STOPPING=1");
        if (router) {
            router->Stop(0);
        } else {
            platform::EventLoop::Quit(kExitFailed);
        }
    });
    // The service manager hears that the server runs once its listeners are open.
    router->SetOnStarted([&router, becameUser](bool ok) {
        if (becameUser && platform::Privileges::DropBindCapability())
            router->Display(
                text::Format(text::kRunningAs, platform::Privileges::CurrentUserName().c_str()));
        platform::ServiceNotifier::Notify(ok ? "READY=1\nSTATUS=Serving mail"
                                             : "READY=1\nSTATUS=Serving mail; a listener failed");
    });

    // The frame's commands reach the router from now on, and never after it is gone.
    struct Detach {
        ui::MainFrame* frame;
        ~Detach() {
            if (frame) frame->AttachRouter(nullptr);
        }
    } detach{frame.get()};
    if (frame) frame->AttachRouter(router.get());

    int exitCode = 0;
    if (!router->SetupWindow(&exitCode)) {
        // The reason is in a box, which does not wait: the router goes, and the box stays on
        // screen until the operator has read it.
        if (frame) frame->AttachRouter(nullptr);
        remote.reset();
        router.reset();
        if (frame && frame->OpenBoxes() > 0) {
            QTimer watch;
            QObject::connect(&watch, &QTimer::timeout, [&] {
                if (frame->OpenBoxes() == 0 || !frame->isVisible())
                    platform::EventLoop::Quit(exitCode);
            });
            watch.start(100);
            loop.Run();
        }
        return exitCode;
    }
    running = true;
    exitCode = loop.Run();
    running = false;
    return exitCode;
}

}  // namespace korvane
