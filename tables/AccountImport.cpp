#include "tables/AccountImport.h"

#include <filesystem>
#include <system_error>

#include "base/FileHelpers.h"
#include "base/LineReader.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "platform/OperatorConsole.h"
#include "queue/StagedFile.h"
#include "tables/TextMacros.h"
#include "tables/UserListObj.h"
#include "tables/UserPacket.h"

namespace korvane {

namespace {

constexpr std::size_t kImportLineLength = 254;

// The work file of an expansion: the source with its last extension replaced by ".WRK"
// (never the source itself).
std::string WorkFileName(const std::string& source) {
    std::string work = source;
    std::size_t dot = work.rfind('.');
    std::size_t slash = work.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) work.erase(dot);
    work += ".WRK";
    if (work == source) work += ".WRK";
    return work;
}

bool IsBlank(const std::string& line) {
    return line.find_first_not_of(" \t") == std::string::npos;
}

}  // namespace

bool SendWelcomeMessage(const ServerContext& server, const UserPacket& account) {
    const Setup* setup = server.setup;
    if (!setup) return false;
    const std::string welcomeName = setup->GetWelcomeFileName();
    const std::string welcome = server.programDir + welcomeName;
    if (welcomeName.empty() || !FileExists(welcome)) return false;

    const std::string domain = setup->GetDomainName();
    const std::string work = WorkFileName(welcome);
    DeleteFile(work);  // FilterFile appends: a leftover must not become part of this message
    FilterFile(server, welcome, work, &account);

    // Staged under a name the converter does not take and renamed onto its RAW name when
    // complete and flushed, so the converter never sees half a message.
    StagedFile out;
    bool ok = out.Open(setup->GetRawFilePath(), ".TMP") &&
              out.WriteLine("From <Korvane@" + domain + ">") &&
              out.WriteLine("To <" + account.mailbox + "@" + domain + ">") &&
              out.WriteLine(std::string("Subject <") + text::kWelcomeSubject + domain + ">") &&
              out.WriteLine("") && (!FileExists(work) || out.AppendFile(work));
    if (ok) ok = !out.Commit("KV", ".RAW", true).empty();
    DeleteFile(work);
    return ok;
}

int ImportAccounts(const ServerContext& server, const std::string& importFile, UserListObj& users,
                   platform::OperatorConsole& console) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(importFile, ec)) return -1;
    LineReader in(importFile);
    if (!in.IsOpen()) return -1;
    const std::string domain = server.setup ? server.setup->GetDomainName() : std::string();
    int added = 0;
    std::string line;
    while (in.ReadLine(line, kImportLineLength)) {
        if (IsBlank(line)) continue;
        // A fresh account for every name, so nothing of the previous name carries over.
        UserPacket account;
        account.realName = line;
        account.FilterAllStrings(server);
        AccountCheck check = account.Validate(users, domain, "");
        if (check == AccountCheck::kPassed) check = account.MakeDirectories();
        if (check != AccountCheck::kPassed) {
            console.ShowMessage(platform::kTitleInformation, AccountCheckText(check));
            continue;
        }
        if (!users.AddNewUser(account)) continue;
        SendWelcomeMessage(server, account);
        ++added;
    }
    return added;
}

}  // namespace korvane
