// libFuzzer target: userlist.dat as a hand edit or a damaged disk may leave it.
//
// What must hold: every record loaded is exactly 300 characters; each account is found again
// by its mailbox and POP name; a list that was read whole is written back and reloads to the
// same records, and what was skipped stays in the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzServer.h"
#include "platform/TextCase.h"
#include "tables/UserListObj.h"

using korvane::UserListObj;
using korvane::fuzz::Check;

namespace {

// The directory columns never name a place outside the home (the load creates them).
std::string ConfinedRecords(std::string_view input) {
    std::string out = korvane::fuzz::Confined(input);
    std::size_t start = 0;
    while (start <= out.size()) {
        std::size_t lf = out.find('\n', start);
        std::size_t end = lf == std::string::npos ? out.size() : lf;
        for (std::size_t column : {UserListObj::kMailDirCol, UserListObj::kFileDirCol}) {
            for (std::size_t at = start + column; at < end && at < start + column + 90; ++at) {
                if (out[at] == '\\') out[at] = '_';
            }
            std::size_t first = start + column;
            while (first < end && (out[first] == ' ' || out[first] == '\t')) ++first;
            if (first < end && out[first] == '/') out[first] = '_';
        }
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvane::fuzz::FuzzServer& home = korvane::fuzz::FuzzServer::Get();
    home.Reset();
    const korvane::ServerContext server = home.Server();
    home.Home().Write("userlist.dat", ConfinedRecords(korvane::fuzz::AsText(data, size)));

    UserListObj users(server);
    int loaded = users.ImportUsers();
    Check(loaded == users.Count(), "loaded count and list size disagree");
    for (int i = 0; i < users.Count(); ++i) {
        Check(users.GetRecord(i).size() == UserListObj::kRecordLength, "record of another length");
        std::string mailbox = users.GetUserMailbox(i);
        if (!mailbox.empty()) {
            int found = users.GetUserByMailbox(mailbox);
            Check(found >= 0 && korvane::EqualsNoCase(users.GetUserMailbox(found), mailbox),
                  "account not found by its mailbox");
        }
        std::string pop = users.GetUserPopName(i);
        if (!pop.empty()) {
            int found = users.GetUserByPopName(pop);
            Check(found >= 0, "account not found by its POP name");
        }
        (void)users.GetUserMailDir(i);
        (void)users.HasUsableMailDir(i);
        (void)users.GetForwardingAddress(i);
        (void)users.GetMailboxFormat(i);
        (void)users.IsServerAccount(i);
    }
    (void)users.GetUserNames();

    if (users.Write()) {
        UserListObj again(server);
        Check(again.ImportUsers() == loaded, "a rewritten list loads another count");
        for (int i = 0; i < loaded; ++i) {
            Check(again.GetRecord(i) == users.GetRecord(i), "a rewritten list loads other records");
        }
        std::string before = home.Home().Read("userlist.dat");
        Check(again.Write() && home.Home().Read("userlist.dat") == before,
              "a second rewrite changed the file");
    }
    return 0;
}
