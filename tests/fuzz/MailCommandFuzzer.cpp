// libFuzzer target: a message to the server account run as mail commands, in a home with
// accounts (one that allows remote control), lists and a catalog.
//
// What must hold: a message gets at most its budget of replies, each a RAW file whose keyword
// lines are single lines; the account list stays loadable with every account in it; a message
// without the account's password changes no account.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzServer.h"
#include "base/FileHelpers.h"
#include "services/MailCommands.h"
#include "tables/GroupList.h"
#include "tables/UserListObj.h"

using korvane::MailCommands;
using korvane::fuzz::Check;
using korvane::fuzz::Record;

namespace {

void Prepare(korvane::fuzz::FuzzServer& server) {
    korvane::fuzz::FuzzHome& home = server.Home();
    home.Write("userlist.dat",
               Record("Korvane", "Korvane Server", "users/korvane/", "korvane", "kpw", "NNYN") +
                   Record("ann", "Ann Example", "users/ann/", "ann", "Secret", "YNYY") +
                   Record("bob", "Bob Example", "users/bob/", "bob", "bobpw", "YNYN"));
    home.Write("team.grp",
               "; Subscriptions = Y\r\n; WelcomeFile = welcome.txt\r\nbob@example.org\r\n");
    home.Write("closed.grp", "; Subscriptions = N\r\n");
    home.Write("welcome.txt", "Welcome to the team list.\r\n");
    home.Write("help.dat", "Send Help for this text.\r\n");
    home.Write("docs.cat", "open\r\n" + home.At("files/guide.txt") + "\r\n");
    home.Write("files/guide.txt", "The guide.\r\n");
    home.Write("plain.mbf", "; msg-ext = TXT\r\n$HEADERS$\r\n\r\n$BODY$\r\n");
    korvane::UserListObj users(server.Server());
    users.ImportUsers();  // makes the accounts' directories
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvane::fuzz::FuzzServer& home = korvane::fuzz::FuzzServer::Get(Prepare);
    home.Reset();
    const korvane::ServerContext server = home.Server();
    std::string_view input = korvane::fuzz::AsText(data, size);
    const std::string path = home.Home().Write("mlspool/KV0001.MSG", input);
    const std::string accountsBefore = home.Home().Read("userlist.dat");

    korvane::UserListObj users(server);
    Check(users.ImportUsers() == 3, "the fixture's accounts did not load");
    korvane::TGroupList groups;
    groups.ReadGroups(server.programDir);
    MailCommands commands(server, users, groups);
    MailCommands::Result result = commands.ProcessMessage(path);

    const std::string rawDir = home.Config().GetRawFilePath();
    std::vector<std::string> replies = korvane::ListFiles(rawDir, "*");
    Check(replies.size() <= static_cast<std::size_t>(MailCommands::kMaxReplies),
          "more replies than the budget");
    if (result != MailCommands::Result::kObeyed) Check(replies.empty(), "a reply to mail not run");
    for (const std::string& name : replies) {
        std::string text = korvane::fuzz::ReadFile(rawDir + name);
        // The keyword lines up to the first empty line: each ends in CR LF, none holds a NUL.
        std::size_t end = text.find("\r\n\r\n");
        Check(end != std::string::npos, "a reply without its keyword block");
        std::string_view head = std::string_view(text).substr(0, end + 2);
        for (std::size_t at = 0; at < head.size();) {
            std::size_t crlf = head.find("\r\n", at);
            std::string_view line = head.substr(at, crlf - at);
            Check(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos,
                  "a keyword line of a reply breaks");
            at = crlf + 2;
        }
    }

    korvane::UserListObj after(server);
    Check(after.ImportUsers() == 3, "accounts lost or added by mail commands");
    if (input.find("Secret") == std::string_view::npos) {
        Check(home.Home().Read("userlist.dat") == accountsBefore,
              "an account changed without its password");
    }
    return 0;
}
