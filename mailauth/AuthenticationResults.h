#pragma once

// The Authentication-Results header field (RFC 8601): the one this server writes into each copy
// it delivers, and recognition of those that claim to be ours, so that a message cannot bring
// its own.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailauth/DkimVerifier.h"
#include "mailauth/Dmarc.h"
#include "mailauth/SpfEvaluator.h"

namespace korvane::mailauth {

// The reverse look-up of the client (RFC 8601, 3): filled in once the server checks it.
struct IprevResult {
    std::string result;  // pass, fail, temperror, permerror
    std::string ip;
    std::string name;  // the name found, if any
};

struct AuthenticationReport {
    std::string authservId;  // this server's name: the domain
    std::optional<SpfOutcome> spf;
    bool spfByHelo = false;  // the SPF result is of the HELO identity (smtp.helo)
    std::vector<DkimResult> dkim;
    std::optional<DmarcOutcome> dmarc;
    std::optional<IprevResult> iprev;
};

// The whole field, folded one result to a line and ending in CR LF:
//   Authentication-Results: example.org;
//   	spf=pass smtp.mailfrom=ann@example.com;
//   	dkim=pass header.d=example.com header.s=sel header.i=@example.com header.a=rsa-sha256
//   header.b=abcdefgh; 	dmarc=pass (p=reject dis=none) header.from=example.com
// Outside text (addresses, domains, reasons) is quoted where it must be and never breaks a line.
std::string AuthenticationResultsField(const AuthenticationReport& report);

// The authserv-id of an Authentication-Results field's value (comments skipped); empty when the
// value begins with none.
std::string AuthservIdOf(std::string_view value);

// True when a header field (its whole text, "Name: value") is an Authentication-Results field
// with this authserv-id (compared without regard to case).
bool IsOurAuthenticationResults(std::string_view field, std::string_view authservId);

// The header block without the Authentication-Results fields that carry this authserv-id; every
// other line exactly as it was.
std::string WithoutOurAuthenticationResults(std::string_view headerBlock,
                                            std::string_view authservId);

}  // namespace korvane::mailauth
