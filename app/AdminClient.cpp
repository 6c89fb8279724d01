/*
 * Runs an administration request from the command line. It parses the words and answers help
 * itself. Otherwise it sends the encoded request line to the server running in the home over the
 * single-instance channel and prints the server's OK or ERR reply. When no server takes the line,
 * it acquires the home's lock and runs the request in this process against freshly loaded setup,
 * users and groups. ServeAdministration is the server's side of the same exchange and builds the
 * reply line that RunAdministration decodes.
 */
#include "app/AdminClient.h"

#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "config/ServerContext.h"
#include "config/Setup.h"
#include "engine/Administration.h"
#include "platform/SingleInstance.h"
#include "tables/GroupList.h"
#include "tables/UserListObj.h"

namespace fs = std::filesystem;

namespace korvane {

namespace {

constexpr const char* kPrefix = "admin ";
// The channel takes one request line of at most this many bytes.
constexpr std::size_t kMaxRequest = 1000;

// A successful reply goes to standard output with exit code 0; a refusal goes to standard error
// with exit code 3.
int Print(const AdminReply& reply) {
    std::fputs(reply.text.c_str(), reply.ok ? stdout : stderr);
    return reply.ok ? 0 : 3;
}

void Fail(const std::string& message) {
    std::fprintf(stderr, "korvane: %s\n", message.c_str());
}

// No server runs: the change is made here, holding the home's lock meanwhile.
int RunHere(const std::string& home, const std::vector<std::string>& words) {
    const std::string dir = home + "/";
    // A configuration the server would refuse to start on is not touched here either.
    const std::string ini = dir + "korvane.ini";
    // CheckFile may fill unreadable with detail; RefusalText turns the state into a reason, and an
    // empty reason means the file may be used.
    std::string unreadable;
    const Setup::FileState state = Setup::CheckFile(ini, &unreadable);
    if (std::string why = Setup::RefusalText(ini, state, unreadable); !why.empty()) {
        Fail(why);
        return 1;
    }
    // The context starts with no setup and is pointed at the Setup below once it has been read,
    // before the user table is built from it.
    ServerContext server{dir, nullptr, nullptr};
    Setup setup(ini, nullptr);
    for (std::string warning : setup.TakeStartWarnings()) {
        // Fail adds its own newline, so trailing line ends are trimmed to print each warning as
        // exactly one line.
        while (!warning.empty() && (warning.back() == '\n' || warning.back() == '\r')) {
            warning.pop_back();
        }
        Fail(warning);
    }
    server.setup = &setup;
    UserListObj users(server);
    users.ImportUsers();
    TGroupList groups;
    groups.ReadGroups(dir);
    // The callback rebuilds the everyone group after a change to users or groups, as the
    // in-process counterpart of the server's rebuild.
    Administration admin(server, setup, users, groups,
                         [&]() { RebuildEveryoneGroup(server, users, groups); });
    return Print(admin.Run(words));
}

}  // namespace

// Linear search of a fixed table: 331 yields "account edit", and a number not in the table yields
// an empty string.
std::string AdministrationFor(int command) {
    struct Hint {
        int number;
        const char* words;
    };
    static const Hint kHints[] = {
        {303, "alias list (domain maps: edit domains.dat)"},
        {305, "firewall list|add|remove|mode"},
        {307, "alias list|add|remove"},
        {310, "suppress list|add|remove"},
        {330, "account add"},
        {331, "account edit"},
        {332, "account delete"},
        {340, "list create"},
        {341, "list add-member|remove-member"},
        {342, "list delete"},
        {350, "catalog add"},
        {351, "catalog add-file|remove-file"},
        {352, "catalog remove"},
    };
    for (const Hint& h : kHints) {
        if (h.number == command) return h.words;
    }
    return {};
}

// Escaping the text keeps a multi-line reply on one line of the channel; RunAdministration strips
// the "OK " or "ERR " prefix and unescapes it.
std::string ServeAdministration(Administration& admin, const std::string& encodedWords) {
    AdminReply reply = admin.Run(Administration::DecodeWords(encodedWords));
    return (reply.ok ? "OK " : "ERR ") + Administration::Escape(reply.text);
}

int RunAdministration(int argc, char** argv, const std::string& home,
                      std::vector<std::string> words) {
    AdminRequest request = AdminRequest::Parse(words);
    // "--password -" reads the password from standard input, out of sight of the process list.
    if (request.error.empty() && request.Option("password") == "-") {
        // Only one line of at most 255 bytes is read; a failed read leaves the password empty.
        char buffer[256] = {};
        std::string password;
        if (std::fgets(buffer, sizeof buffer, stdin)) password = buffer;
        while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) {
            password.pop_back();
        }
        // The password replaces "-" in the words themselves, in both the one-word and two-word
        // forms, so the encoded request sent or run here carries it; request keeps the values it
        // was parsed with.
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (words[i] == "--password=-") words[i] = "--password=" + password;
            if (words[i] == "--password" && i + 1 < words.size() && words[i + 1] == "-") {
                words[i + 1] = password;
            }
        }
    }
    // On a parse error the usage shown is the topic's when the noun is help, else the noun's; exit
    // code 2.
    if (!request.error.empty()) {
        std::fprintf(
            stderr, "korvane: %s\n%s", request.error.c_str(),
            Administration::Usage(request.noun == "help" ? request.topic : request.noun).c_str());
        return 2;
    }
    if (request.noun == "help") {
        std::fputs(Administration::Usage(request.topic, request.verb).c_str(), stdout);
        return 0;
    }
    // The limit counts the six-byte prefix, so the encoded words may take at most 994 bytes.
    const std::string line = kPrefix + Administration::EncodeWords(words);
    if (line.size() > kMaxRequest) {
        Fail("the request is too long");
        return 2;
    }
    std::error_code ec;
    if (!fs::is_directory(home, ec)) {
        Fail("there is no home directory " + home);
        return 1;
    }
    QCoreApplication app(argc, argv);
    // Two attempts: when no server answers but the lock is already held, a server is starting, so
    // the loop sleeps half a second and asks once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string reply;
        switch (platform::SingleInstance::Send(home, line, &reply, 60000)) {
            case platform::SingleInstance::SendResult::NoAnswer:
                Fail("the server in " + home + " did not answer");
                return 4;
            case platform::SingleInstance::SendResult::Answered:
                // A bare "OK" carries no text; the min keeps substr in range for it.
                if (reply.compare(0, 3, "OK ") == 0 || reply == "OK") {
                    return Print({true, Administration::Unescape(
                                            reply.substr(std::min<std::size_t>(reply.size(), 3)))});
                }
                if (reply.compare(0, 4, "ERR ") == 0) {
                    std::string why = Administration::Unescape(reply.substr(4));
                    // A newline is added when missing so the refusal ends its line on standard
                    // error.
                    if (!why.empty() && why.back() != '\n') why += '\n';
                    return Print({false, why});
                }
                Fail("the server in " + home + " gave an answer not understood: " + reply);
                return 1;
            case platform::SingleInstance::SendResult::NoServer:
                break;
        }
        // The lock stays in scope through RunHere, so no server can take the home while the change
        // is made.
        platform::SingleInstance lock(home);
        if (lock.TryAcquire()) {
            // The in-process run works from inside the home, as Serve does after taking the lock.
            if (::chdir(home.c_str()) != 0) {
                Fail("cannot enter the home directory " + home);
                return 1;
            }
            return RunHere(home, words);
        }
        // A server is starting: its channel opens in a moment.
        ::usleep(500000);
    }
    Fail("a server is starting in " + home + " and does not answer yet; try again");
    return 1;
}

}  // namespace korvane
