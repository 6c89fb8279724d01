// libFuzzer target: DKIM over any bytes. Input: a message and a key record, as two parts
// (FuzzSupport.h); the record answers every key look-up.
//
// What must hold: the verifier settles every signature once the body has ended and its keys are
// answered, whatever the split of the body; results come one per signature (at most 5 checked)
// with header.b at most 8 characters; a key record parses or gives a reason; and any message
// signed with our own key verifies (a pass) against that key.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "mailauth/DkimCanonical.h"
#include "mailauth/DkimKey.h"
#include "mailauth/DkimSigner.h"
#include "mailauth/DkimVerifier.h"

using korvane::fuzz::Check;
using namespace korvane::mailauth;

namespace {

std::vector<DkimResult> Verify(std::string_view header, std::string_view body,
                               const std::string& record, std::size_t chunk) {
    DkimVerifier verifier(header, {1700000000, 5});
    for (std::size_t at = 0; at < body.size(); at += chunk) verifier.Body(body.substr(at, chunk));
    verifier.EndOfBody();
    for (const DnsQuestion& q : verifier.Questions()) {
        Check(q.type == DnsQuery::kTxt && q.name.find("._domainkey.") != std::string::npos,
              "a key question that is no key name");
        verifier.Answer(q, DnsReply::Records({record}));
    }
    Check(verifier.Done(), "signatures left unsettled");
    Check(verifier.Questions().empty(), "questions left after every answer");
    return verifier.Results();
}

const DkimSigner& Signer() {
    // The Ed25519 key of RFC 8463's example, whose public half is ownRecord's.
    static const DkimSigner signer = [] {
        const std::string pem =
            "-----BEGIN PRIVATE KEY-----\n"
            "MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
            "-----END PRIVATE KEY-----\n";
        std::string error;
        auto key = DkimPrivateKey::Load(pem, &error);
        Check(key != nullptr, "the fuzzer's own key does not load");
        return DkimSigner(key, "example.org", "fuzz");
    }();
    return signer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = korvane::fuzz::SplitInput(korvane::fuzz::AsText(data, size), 2);
    const std::string message(parts[0]);
    const std::string record(parts[1]);

    std::string why;
    auto parsed = ParseDkimKeyRecord(record, &why);
    Check(parsed.has_value() || !why.empty(), "a refused key record without a reason");
    if (parsed) (void)DkimPublicKey::FromRecord(*parsed);

    MessageParts split = SplitMessage(message);
    auto whole = Verify(split.header, split.body, record, split.body.size() + 1);
    auto bytes = Verify(split.header, split.body, record, 1);
    Check(whole.size() == bytes.size() && !whole.empty(), "result count depends on the split");
    std::size_t signatures = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        Check(whole[i].status == bytes[i].status && whole[i].reason == bytes[i].reason,
              "a result depends on the split of the body");
        Check(whole[i].bPrefix.size() <= 8, "header.b longer than 8");
        if (whole[i].status != DkimStatus::kNone) ++signatures;
    }
    Check(signatures == whole.size() || whole.size() == 1, "a none among signatures");

    // Our own signature over the message verifies against our key, whatever the message holds.
    // (A header block that begins with a continuation line would continue our field, and one
    // at the field limit would lose its last field below ours.)
    const auto fields = SplitHeaderFields(split.header);
    const bool continued =
        !split.header.empty() && (split.header[0] == ' ' || split.header[0] == '\t');
    if (fields.size() + 1 < kMaxFields && !continued) {
        const std::string field = Signer().SignMessage(split.header, split.body, 1700000000);
        Check(!field.empty(), "signing failed");
        const std::string ownRecord =
            "v=DKIM1; k=ed25519; p=11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
        const std::string header = field + std::string(split.header);
        auto ours = Verify(header, split.body, ownRecord, split.body.size() + 1);
        Check(ours.front().status == DkimStatus::kPass, "a message we signed does not verify");
    }
    return 0;
}
