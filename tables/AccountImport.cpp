#include "tables/AccountImport.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/FileHelpers.h"
#include "base/LineReader.h"
#include "base/Strings.h"
#include "config/ServerContext.h"
#include "config/Setup.h"
#include "platform/FileSync.h"
#include "queue/MessageFileName.h"
#include "tables/TextMacros.h"
#include "tables/UserListObj.h"
#include "tables/UserPacket.h"

namespace korvane {

namespace {

constexpr std::size_t kImportLineLength = 254;

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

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

bool WriteBytes(const std::string& path, const std::string& bytes) {
    File out(std::fopen(path.c_str(), "wb"));
    if (!out) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size();
    if (std::fclose(out.release()) != 0) ok = false;
    return ok;
}

bool IsBlank(const std::string& line) {
    return line.find_first_not_of(" \t") == std::string::npos;
}

}  // namespace

bool SendWelcomeMessage(const UserPacket& account) {
    const Setup* setup = context::SetupParms();
    if (!setup) return false;
    const std::string welcomeName = setup->GetWelcomeFileName();
    const std::string welcome = context::ProgramDir() + welcomeName;
    if (welcomeName.empty() || !FileExists(welcome)) return false;

    const std::string domain = setup->GetDomainName();
    const std::string raw = GenMessageFileName(setup->GetRawFilePath(), "KV", ".RAW");
    // Written under a name the converter does not take, flushed, then renamed onto the RAW
    // name, so the converter never sees half a message.
    const std::string temp = raw + ".TMP";
    const std::string work = WorkFileName(welcome);
    DeleteFile(work);  // FilterFile appends: a leftover must not become part of this message
    FilterFile(welcome, work, &account);

    std::string header;
    header += "From <Korvane@" + domain + ">\r\n";
    header += "To <" + account.mailbox + "@" + domain + ">\r\n";
    header += std::string("Subject <") + text::kWelcomeSubject + domain + ">\r\n";
    header += "\r\n";

    bool ok = WriteBytes(temp, header);
    if (ok && FileExists(work)) ok = CopyFileA(work, temp, 1, 1) > 0;
    if (ok) ok = platform::FileSync::SyncFile(temp);
    if (ok) ok = std::rename(temp.c_str(), raw.c_str()) == 0;
    if (!ok) {
        std::remove(temp.c_str());
        DeleteMessageFile(raw);
        DeleteFile(work);
        return false;
    }
    std::string rawDir = raw.substr(0, raw.rfind('/') + 1);
    platform::FileSync::SyncDirectory(rawDir);
    return true;
}

int ImportAccounts(const std::string& importFile, UserListObj& users,
                   platform::OperatorConsole& console) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(importFile, ec)) return -1;
    LineReader in(importFile);
    if (!in.IsOpen()) return -1;
    int added = 0;
    std::string line;
    while (in.ReadLine(line, kImportLineLength)) {
        if (IsBlank(line)) continue;
        // A fresh account for every name, so nothing of the previous name carries over.
        UserPacket account;
        account.realName = line;
        account.FilterAllStrings();
        if (!account.Validate(users, console, "")) continue;
        if (!users.AddNewUser(account)) continue;
        SendWelcomeMessage(account);
        ++added;
    }
    return added;
}

}  // namespace korvane
