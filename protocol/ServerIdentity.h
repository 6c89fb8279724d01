#pragma once

#include <string>

namespace korvane {

// What a server session says about itself and its peer: read from the configuration by the
// session when the connection is accepted.
struct ServerIdentity {
    std::string domainName;     // the configured DomainName
    std::string domainAddress;  // the configured domain address (dotted)
    std::string productId;      // the IdString setting
    std::string peerAddress;    // the client's dotted address
};

}  // namespace korvane
