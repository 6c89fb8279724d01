#include "config/SetupPacket.h"

#include "base/FileHelpers.h"
#include "base/StringHelpers.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "platform/OperatorConsole.h"

namespace korvane {

namespace {

// The part of a directory path after its last "/" (the trailing one ignored).
std::string LastComponent(std::string dir) {
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    std::size_t slash = dir.rfind('/');
    return slash == std::string::npos ? dir : dir.substr(slash + 1);
}

}  // namespace

void SetupPacket::CutToWidths() {
    CutTo(release, 4);
    CutTo(version, 4);
    CutTo(domainName, 127);
    CutTo(domainIp, 19);
    CutTo(gatewayName, 127);
    for (std::string* s :
         {&badMessageDir, &mailSpoolDir, &rawDir, &logDir, &smtpInboundDir, &inpost, &outpost}) {
        CutTo(*s, 259);
    }
}

bool SetupPacket::Validate(platform::OperatorConsole& console) {
    using platform::kTitleInformation;
    auto info = [&](int id) { console.ShowMessage(kTitleInformation, text::LoadString(id)); };
    auto ask = [&](int id) { return console.AskYesNo(kTitleInformation, text::LoadString(id)); };

    CutToWidths();
    if (domainName.empty() && !autoDetectName) {
        info(text::kNeedDomainName);
        return false;
    }
    if (domainIp.empty() && !autoDetectIp) {
        info(text::kNeedDomainIp);
        return false;
    }

    struct Dir {
        std::string* value;
        const char* key;
        int missing;
        int notCreated;
    };
    const Dir dirs[] = {
        {&badMessageDir, "BadMessages", text::kBadDirMissing, text::kBadDirNotCreated},
        {&mailSpoolDir, "MailSpool", text::kSpoolDirMissing, text::kSpoolDirNotCreated},
        {&rawDir, "RawFiles", text::kRawDirMissing, text::kRawDirNotCreated},
        {&smtpInboundDir, "SmtpInbound", text::kInboundDirMissing, text::kInboundDirNotCreated},
    };
    for (const Dir& d : dirs) {
        if (d.value->empty()) *d.value = Setup::DefaultDirectory(d.key);
        *d.value = WithTrailingSlash(*d.value);
    }
    if (logDir.empty()) logDir = Setup::DefaultDirectory("LogFiles");
    logDir = WithTrailingSlash(logDir);

    auto ensure = [&](const std::string& dir, int missing, int notCreated) {
        if (DirExists(dir)) return true;
        if (!ask(missing)) return true;
        if (CreateDir(dir)) return true;
        return !ask(notCreated);  // yes: back to the dialog
    };
    for (const Dir& d : dirs) {
        if (!ensure(*d.value, d.missing, d.notCreated)) return false;
    }
    // A "." in the last part of the path looks like a file name. (Directories such as a
    // home's ".korvane" higher up the path are common here and are fine.)
    if (LastComponent(logDir).find('.') != std::string::npos) {
        info(text::kLogPathHasFileName);
        return false;
    }
    if (!ensure(logDir, text::kLogDirMissing, text::kLogDirNotCreated)) return false;
    if (gatewayName.empty()) {
        info(text::kNeedGateway);
        return false;
    }
    return true;
}

}  // namespace korvane
