#pragma once

// The public suffix list through libpsl, for the organizational domain of DMARC (RFC 7489, 3.2):
// the registrable part of a name, one label below its public suffix.
#include <memory>
#include <string>
#include <string_view>

namespace korvane::mailauth {

class PublicSuffixList {
  public:
    // The newest list libpsl knows: its built-in one or the system's (Debian's publicsuffix
    // package), whichever is newer. Never null: the built-in list is always there.
    static std::shared_ptr<const PublicSuffixList> Latest();
    // A list from rules in the public suffix list's own format (for tests); null when libpsl
    // cannot read them.
    static std::shared_ptr<const PublicSuffixList> FromRules(std::string_view rules);

    // The organizational domain of a name, in lower case without a final dot: the name itself
    // when it is a public suffix or has no registrable part.
    std::string OrganizationalDomain(std::string_view domain) const;

    ~PublicSuffixList();
    PublicSuffixList(const PublicSuffixList&) = delete;
    PublicSuffixList& operator=(const PublicSuffixList&) = delete;

  private:
    PublicSuffixList() = default;
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace korvane::mailauth
