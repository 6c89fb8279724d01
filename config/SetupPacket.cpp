/*
 * Holds the values of the operator's set-up dialog and checks them on accept. Validate first cuts
 * every text to its width, then refuses a missing domain name or address, fills and slash-ends the
 * directories, and lists those that do not exist in dialog order up to the first refusal. The
 * table-driven fields are checked last, each through SettingProblem against its own Setting row,
 * and only the first bad one is reported.
 */
#include "config/SetupPacket.h"

#include "base/FileHelpers.h"
#include "base/StringHelpers.h"
#include "base/Strings.h"
#include "config/Settings.h"
#include "config/Setup.h"
#include "platform/TextCase.h"

namespace korvane {

namespace {

// The part of a directory path after its last "/" (the trailing one ignored).
std::string LastComponent(std::string dir) {
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    // Trailing slashes are stripped first, so "/home/u/logs/" and "/home/u/logs" both give "logs";
    // a path with no "/" at all is returned whole.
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
    for (Field& f : fields) CutTo(f.value, f.setting->max);
}

SetupCheck SetupPacket::Validate() {
    SetupCheck check;
    // Cutting comes first so every later check sees the stored widths; a domain refusal returns
    // before the directories are defaulted or slash-ended.
    CutToWidths();
    if (domainName.empty() && !autoDetectName) {
        check.refusalId = text::kNeedDomainName;
        return check;
    }
    if (domainIp.empty() && !autoDetectIp) {
        check.refusalId = text::kNeedDomainIp;
        return check;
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
        {&logDir, "LogFiles", text::kLogDirMissing, text::kLogDirNotCreated},
    };
    for (const Dir& d : dirs) {
        if (d.value->empty()) *d.value = Setup::DefaultDirectory(d.key);
        *d.value = WithTrailingSlash(*d.value);
    }
    auto note = [&](const Dir& d) {
        if (!DirExists(*d.value)) check.missing.push_back({*d.value, d.missing, d.notCreated});
    };
    for (const Dir& d : dirs) {
        // The log row is left out here and noted only after its path passes the file-name check
        // below, so a refused log path is never offered for creation.
        if (d.value == &logDir) break;
        note(d);
    }
    // A "." in the last part of the path looks like a file name. (Directories such as a
    // home's ".korvane" higher up the path are common here and are fine.)
    if (LastComponent(logDir).find('.') != std::string::npos) {
        check.refusalId = text::kLogPathHasFileName;
        return check;
    }
    // dirs[4] is the log row; a path typed as "/var/k/log.txt" has become "/var/k/log.txt/" and
    // reads "log.txt" to LastComponent, so it was refused above.
    note(dirs[4]);
    if (gatewayName.empty()) {
        check.refusalId = text::kNeedGateway;
        return check;
    }
    // The table-driven fields, each by its row.
    for (const Field& f : fields) {
        const std::string why = SettingProblem(*f.setting, f.value);
        if (why.empty()) continue;
        check.refusalText = text::Format(text::kSetupFieldRefused, f.setting->Name(), f.value, why);
        break;
    }
    return check;
}

// The pointer leads into fields, so it stays valid only while that vector is not resized; the
// first key equal to the given one, ignoring case, wins.
std::string* SetupPacket::FieldValue(std::string_view key) {
    for (Field& f : fields) {
        if (EqualsNoCase(f.setting->key, key)) return &f.value;
    }
    return nullptr;
}

}  // namespace korvane
