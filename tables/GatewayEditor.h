#pragma once

#include <string>
#include <string_view>

#include "config/ServerContext.h"

namespace korvane {

// The gateway file (gateways.dat by default, in the program directory, INI form): section
// "Gateways" lists each gateway domain as a key whose value is the same domain; each gateway's
// own section (named by the domain) holds "Messages" and "Files" (directories), "AutoExtract"
// (Yes/No, default Yes) and "MBF" (mailbox format, default RFC822). Read at every call.
class GatewayEditor {
  public:
    struct Gateway {
        std::string messages;  // message directory, ending in "/" when set
        std::string files;     // file directory, ending in "/" when set
        std::string format = "RFC822";
        bool autoExtract = true;
    };

    // True when domain (any case) is a gateway, with its values in gateway (defaults where
    // its section or a key is missing); false otherwise, gateway then holding the defaults
    // and empty directories.
    static bool GetGatewayPath(const ServerContext& server, std::string_view domain,
                               Gateway& gateway);

    // Writes the gateway (domain under "Gateways" and its four keys), or removes its section
    // when both directories are empty. Directories get a trailing "/".
    static bool Save(const ServerContext& server, std::string_view domain, const Gateway& gateway);
    // Removes the domain's section and its key under "Gateways".
    static bool Remove(const ServerContext& server, std::string_view domain);

    static std::string FilePath(const ServerContext& server);
};

}  // namespace korvane
