// libFuzzer target: a mailbox-format template (an .mbf file in the home) applied to a
// message. Input: the template and the message, as two parts (FuzzSupport.h).
//
// What must hold: the template's properties stay within their lengths and never hold a path
// separator; a filtered message is one work file in the home, and the message file is kept
// unchanged; the same input filters to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzServer.h"
#include "message/Rfc822.h"
#include "services/FilterMessage.h"
#include "services/MBF.h"

using korvane::fuzz::Check;

namespace {

std::string Filter(korvane::fuzz::FuzzServer& home, const std::string& messagePath) {
    korvane::Rfc822 message(messagePath);
    message.ParseMessage();
    std::string work;
    std::string result = korvane::FilterMessage(home.Server(), message, "Fuzz", work);
    if (result.empty()) return {};
    Check(result == work, "result and work file disagree");
    Check(result.starts_with(home.Home().Path()) && result.ends_with(".WRK") &&
              result.find('/', home.Home().Path().size()) == std::string::npos,
          "work file outside the home");
    std::string bytes = home.Home().Read(result.substr(home.Home().Path().size()));
    std::remove(result.c_str());
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvane::fuzz::FuzzServer& home = korvane::fuzz::FuzzServer::Get();
    home.Reset();
    std::vector<std::string_view> parts =
        korvane::fuzz::SplitInput(korvane::fuzz::AsText(data, size), 2);
    home.Home().Write("Fuzz.mbf", parts[0]);
    const std::string messagePath = home.Home().Write("users/ann/KV0001.MSG", parts[1]);

    korvane::MBF format(home.Home().Path(), "FUZZ");
    for (const std::string* value : {&format.GetMsgPrefix(), &format.GetAttachPrefix()}) {
        Check(value->size() <= 4, "prefix beyond 4 characters");
        Check(value->find_first_of("/\\") == std::string::npos, "path separator in a prefix");
    }
    for (const std::string* value : {&format.GetMsgExt(), &format.GetAttachExt()}) {
        Check(value->size() <= 3, "extension beyond 3 characters");
        Check(value->find_first_of("/\\") == std::string::npos, "path separator in an extension");
    }

    std::string first = Filter(home, messagePath);
    Check(home.Home().Read("users/ann/KV0001.MSG") == parts[1], "the message file was changed");
    Check(Filter(home, messagePath) == first, "the same message filtered differently");
    return 0;
}
