#pragma once

// SPF records (RFC 7208, 4.5 to 6 and 12) read into terms, and the macros of section 7.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailauth/IpAddress.h"

namespace korvane::mailauth {

enum class SpfResult { kNone, kNeutral, kPass, kFail, kSoftFail, kTempError, kPermError };
std::string_view SpfResultName(SpfResult r);

struct SpfMechanism {
    enum class Kind { kAll, kInclude, kA, kMx, kPtr, kIp4, kIp6, kExists };
    Kind kind = Kind::kAll;
    SpfResult qualifier = SpfResult::kPass;  // + pass, - fail, ~ softfail, ? neutral
    std::string targetDomain;                // macro text; empty: the current domain
    int cidr4 = 32;
    int cidr6 = 128;
    std::optional<IpAddress> network;  // ip4 and ip6
    std::string text;                  // the term as written, for reports
};

struct SpfRecord {
    std::vector<SpfMechanism> mechanisms;
    std::optional<std::string> redirect;  // target domain (macro text)
    std::optional<std::string> exp;       // target domain (macro text)
};

// True when a TXT record is an SPF record: "v=spf1" (any case) followed by a space or nothing.
bool IsSpfRecord(std::string_view text);

// Reads a whole record (the version included); nullopt with the reason on any syntax error
// anywhere in it, a character outside printable ASCII, or redirect= or exp= given twice.
std::optional<SpfRecord> ParseSpfRecord(std::string_view text, std::string* error);

// What the macros expand to. validatedName gives %{p}: the validated name of the client,
// "unknown" when there is none, nullopt while its look-ups are still unanswered.
struct SpfMacroContext {
    std::string sender;        // %{s}
    std::string localPart;     // %{l}
    std::string senderDomain;  // %{o}
    std::string domain;        // %{d}
    std::string helo;          // %{h}
    std::string receiver;      // %{r}
    IpAddress ip;              // %{i}, %{c}, %{v}
    std::int64_t now = 0;      // %{t}
    std::function<std::optional<std::string>()> validatedName;
};

enum class MacroStatus { kOk, kSyntax, kBlocked };

// Expands a macro-string (kSyntax for any other text); c, r and t, and spaces, are allowed in
// explanations only.
MacroStatus ExpandMacros(std::string_view text, const SpfMacroContext& context, bool explanation,
                         std::string& out);

// Syntax only: a macro-string, and a target domain (a macro-string ending in a top label or a
// macro).
bool IsMacroString(std::string_view text, bool explanation);
bool IsTargetDomain(std::string_view text);

// A target domain once expanded, made fit to ask about: labels cut from the left until at most 253
// characters remain (RFC 7208, 7.3).
std::string TrimmedDomain(std::string name);

}  // namespace korvane::mailauth
