// libFuzzer target: korvane.ini as a hand edit or a damaged disk may leave it.
//
// What must hold: constructing the configuration normalises the file once (a second start
// changes nothing more); directories end in "/"; the timer interval and the ports stay in
// their ranges; no value breaks a line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzServer.h"
#include "config/SetupPacket.h"

using korvane::fuzz::Check;

namespace {

bool BreaksLine(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvane::fuzz::FuzzServer& home = korvane::fuzz::FuzzServer::Get();
    home.Reset();
    const std::string path =
        home.Home().Write("fuzz.ini", korvane::fuzz::Confined(korvane::fuzz::AsText(data, size)));

    std::string normalised;
    {
        korvane::Setup setup(path, nullptr);
        for (const std::string& dir :
             {setup.GetRawFilePath(), setup.GetLogFilePath(), setup.GetMailSpoolPath(),
              setup.GetBadMessagePath(), setup.GetSmtpInboundQueue()}) {
            Check(dir.empty() || dir.back() == '/', "directory without its slash");
            Check(!BreaksLine(dir), "directory breaks a line");
        }
        for (const std::string& value :
             {setup.GetDomainName(), setup.GetDomainIp(), setup.GetGatewayName(),
              setup.GetListenAddress(), setup.GetDefRootMailPath(), setup.GetDefPopPassword(),
              setup.GetAliasFileName(), setup.GetServerLog(), setup.GetProductId()}) {
            Check(!BreaksLine(value), "value breaks a line");
        }
        int interval = setup.GetTimerInterval();
        Check(interval >= 1 && interval <= 60, "timer interval out of range");
        for (int port : {setup.GetSmtpPort(), setup.GetPopPort(), setup.GetRemoteSmtpPort(),
                         setup.GetRemotePopPort()}) {
            Check(port >= 1 && port <= 65535, "port out of range");
        }
        korvane::SetupPacket packet;
        setup.FillPacket(packet);
        (void)setup.MissingSettings();
        (void)setup.AllowOrPrevent();
        normalised = home.Home().Read("fuzz.ini");
    }
    korvane::Setup again(path, nullptr);
    Check(home.Home().Read("fuzz.ini") == normalised, "a second start changed the file again");
    return 0;
}
