#pragma once

// SPF's check_host() (RFC 7208) for one client, as questions and answers: the evaluator says
// which look-ups it needs and is run again over all answers received whenever one arrives,
// until it has a result. Every mechanism and modifier, macros, the limits of 10 look-ups and 2
// void look-ups, and the explanation of a fail.
#include <cstdint>
#include <string>
#include <vector>

#include "mailauth/DnsExchange.h"
#include "mailauth/SpfRecord.h"

namespace korvane::mailauth {

struct SpfRequest {
    std::string ip;      // the client's address
    std::string sender;  // MAIL FROM (local@domain); empty for the null sender
    std::string helo;    // the HELO/EHLO name
    // Check the HELO identity (postmaster@helo) instead of MAIL FROM. The null sender is
    // always checked by its HELO name.
    bool heloIdentity = false;
    std::string receiver;  // this server's name, for %{r} in explanations
    std::int64_t now = 0;  // seconds since 1970, for %{t}
};

struct SpfOutcome {
    SpfResult result = SpfResult::kTempError;
    std::string domain;       // the domain checked (smtp.mailfrom's or smtp.helo's)
    std::string identity;     // the address checked: the sender or postmaster@helo
    std::string explanation;  // for kFail: the domain's exp= text, or the default
    std::string reason;       // what decided: the mechanism matched, or the error
};

class SpfEvaluator {
  public:
    // defaultExplanation is used for a fail whose record gives none; it may hold macros.
    SpfEvaluator(SpfRequest request, std::string defaultExplanation = {});

    std::vector<DnsQuestion> Questions() const { return needs_; }
    void Answer(const DnsQuestion& question, const DnsReply& reply);
    bool Done() const { return done_; }
    // Before Done: a temperror saying that look-ups are outstanding.
    const SpfOutcome& Outcome() const { return outcome_; }

  private:
    void Run();

    SpfRequest request_;
    std::string defaultExplanation_;
    DnsAnswers answers_;
    std::vector<DnsQuestion> needs_;
    SpfOutcome outcome_;
    bool done_ = false;
};

}  // namespace korvane::mailauth
