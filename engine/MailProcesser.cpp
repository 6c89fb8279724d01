#include "engine/MailProcesser.h"

#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "engine/Router.h"
#include "platform/ProgramStarter.h"

namespace korvane {

MailProcesser::MailProcesser(Router& router) : router_(router) {}

int MailProcesser::StartProgram(Router& router, const std::string& commandLine) {
    std::vector<std::string> words = platform::ProgramStarter::SplitCommandLine(commandLine);
    if (words.empty() || !FileExists(words.front())) return -1;
    int code = platform::ProgramStarter::Start(commandLine);
    if (code != 0) router.Display(std::string(text::LoadString(text::kProgramStartBase + code)));
    return code;
}

int MailProcesser::ConvertRawFiles() {
    Setup& setup = *router_.GetSetup();
    std::string inpost = setup.GetInpostProcessName();
    if (StartProgram(router_, inpost) == -1 && !inpost.empty()) {
        router_.Display(text::Format(text::kInpostMissing, inpost.c_str()));
    }
    router_.DisplayMessage(text::kConvertingRawStatus);
    std::string dir = setup.GetRawFilePath();
    int count = 0;
    for (const std::string& name : ListFiles(dir, "*.RAW")) {
        if (DoRawConversion(dir + name)) ++count;
    }
    total_ += count;
    router_.ClearMessage();
    return count;
}

bool MailProcesser::DoRawConversion(const std::string& path) {
    // RAW files wait in their directory until the converter is part of the server; nothing
    // is converted, counted or reported failed before then.
    (void)path;
    return false;
}

int MailProcesser::ProcessDaemonMail() {
    // Mail to the server account stays in its mailbox until the mail-command server is part
    // of the server.
    return 0;
}

}  // namespace korvane
