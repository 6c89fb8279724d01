// libFuzzer target: SPF over any bytes. Input: a record, a macro text and a client address, as
// three parts (FuzzSupport.h); the record answers every TXT question of the evaluation.
//
// What must hold: parsing gives a record or a reason; a macro expands to bounded text or
// reports an error; an evaluation whose every question gets an answer finishes within a
// bounded number of rounds (the look-up limits hold), with no question left.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "mailauth/SpfEvaluator.h"
#include "mailauth/SpfRecord.h"

using korvane::fuzz::Check;
using namespace korvane::mailauth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = korvane::fuzz::SplitInput(korvane::fuzz::AsText(data, size), 3);
    const std::string record(parts[0]);
    const std::string macro(parts[1]);
    const std::string ip = parts[2].empty() ? "192.0.2.1" : std::string(parts[2].substr(0, 60));

    std::string why;
    auto parsed = ParseSpfRecord(record, &why);
    Check(parsed.has_value() || !why.empty(), "a refused record without a reason");

    SpfMacroContext context;
    context.sender = "user@example.org";
    context.localPart = "user";
    context.senderDomain = context.domain = "example.org";
    context.helo = "helo.example";
    context.ip = *IpAddress::Parse("2001:db8::1");
    std::string out;
    for (bool explanation : {false, true}) {
        MacroStatus s = ExpandMacros(macro, context, explanation, out);
        Check(s != MacroStatus::kBlocked, "blocked without any look-up");
        Check(out.size() <= 8192 + 1024, "an expansion without bound");
        if (s == MacroStatus::kOk && !explanation) {
            Check(IsMacroString(macro, false), "expanded what is no macro-string");
        }
    }
    (void)IsTargetDomain(macro);

    SpfRequest request;
    request.ip = ip;
    request.sender = "user@example.org";
    request.helo = "helo.example";
    SpfEvaluator spf(request, macro);
    int rounds = 0;
    std::size_t answered = 0;
    while (!spf.Done()) {
        Check(++rounds <= 200, "an evaluation that does not end");
        auto questions = spf.Questions();
        Check(!questions.empty(), "not done, yet nothing to ask");
        for (const DnsQuestion& q : questions) {
            ++answered;
            switch (q.type) {
                case DnsQuery::kTxt:
                    spf.Answer(q, DnsReply::Records({record, macro}));
                    break;
                case DnsQuery::kA:
                    spf.Answer(q, DnsReply::Records({"192.0.2.1"}));
                    break;
                case DnsQuery::kAaaa:
                    spf.Answer(q, DnsReply{DnsOutcome::kNoData, {}});
                    break;
                case DnsQuery::kMx:
                    spf.Answer(q, DnsReply::Records({"mx." + q.name}));
                    break;
                case DnsQuery::kPtr:
                    spf.Answer(q, DnsReply::Records({"ptr.example.org"}));
                    break;
            }
        }
    }
    Check(answered <= 400, "more look-ups than the limits allow");
    Check(spf.Questions().empty(), "questions left once done");
    return 0;
}
