#pragma once

#include <string>
#include <string_view>
#include <vector>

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

    // Writes the gateway (domain under "Gateways" and its four keys). Directories get a
    // trailing "/". With both directories empty the gateway is removed instead (its section
    // and its key under "Gateways"): a gateway without a directory could only hold its mail
    // in the spool.
    static bool Save(const ServerContext& server, std::string_view domain, const Gateway& gateway);
    // Removes the domain's section and its key under "Gateways".
    static bool Remove(const ServerContext& server, std::string_view domain);

    static std::string FilePath(const ServerContext& server);

    // The gateways' domains: the keys of section "Gateways" with a non-empty value, in file
    // order.
    static std::vector<std::string> ListGateways(const ServerContext& server);
    // The formats a gateway can use: "RFC822", then the upper-cased base names of the "*.MBF"
    // files in the program directory (any case), sorted, each once.
    static std::vector<std::string> FormatNames(const std::string& programDir);
    // Copies a mailbox format file into the program directory under its own file name, so that
    // it can be chosen. False when it could not be copied.
    static bool InstallFormat(const std::string& programDir, const std::string& source);
    // A directory as stored: a trailing "\\" becomes "/", and a "/" is added when missing.
    static std::string Directory(std::string dir);
};

}  // namespace korvane
