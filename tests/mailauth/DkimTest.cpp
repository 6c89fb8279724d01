// DKIM: canonicalization, the RFC 8463 examples, signing and verifying round trips, keys.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <map>
#include <string>

#include "mailauth/Crypto.h"
#include "mailauth/DkimCanonical.h"
#include "mailauth/DkimKey.h"
#include "mailauth/DkimSignature.h"
#include "mailauth/DkimSigner.h"
#include "mailauth/DkimVerifier.h"

namespace korvane::mailauth {
namespace {

std::string Crlf(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The example of RFC 8463, Appendix A: one message signed with Ed25519 and with RSA.
const std::string kRfc8463Message = Crlf(
    "DKIM-Signature: v=1; a=ed25519-sha256; c=relaxed/relaxed;\n"
    " d=football.example.com; i=@football.example.com;\n"
    " q=dns/txt; s=brisbane; t=1528637909; h=from : to :\n"
    " subject : date : message-id : from : subject : date;\n"
    " bh=2jUSOH9NhtVGCQWNr9BrIAPreKQjO6Sn7XIkfJVOzv8=;\n"
    " b=/gCrinpcQOoIfuHNQIbq4pgh9kyIK3AQUdt9OdqQehSwhEIug4D11Bus\n"
    " Fa3bT3FY5OsU7ZbnKELq+eXdp1Q1Dw==\n"
    "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed;\n"
    " d=football.example.com; i=@football.example.com;\n"
    " q=dns/txt; s=test; t=1528637909; h=from : to : subject :\n"
    " date : message-id : from : subject : date;\n"
    " bh=2jUSOH9NhtVGCQWNr9BrIAPreKQjO6Sn7XIkfJVOzv8=;\n"
    " b=F45dVWDfMbQDGHJFlXUNB2HKfbCeLRyhDXgFpEL8GwpsRe0IeIixNTe3\n"
    " DhCVlUrSjV4BwcVcOF6+FF3Zo9Rpo1tFOeS9mPYQTnGdaSGsgeefOsk2Jz\n"
    " dA+L10TeYt9BgDfQNZtKdN1WO//KgIqXP7OdEFE4LjFYNcUxZQ4FADY+8=\n"
    "From: Joe SixPack <joe@football.example.com>\n"
    "To: Suzie Q <suzie@shopping.example.net>\n"
    "Subject: Is dinner ready?\n"
    "Date: Fri, 11 Jul 2003 21:00:37 -0700 (PDT)\n"
    "Message-ID: <20030712040037.46341.5F8J@football.example.com>\n"
    "\n"
    "Hi.\n"
    "\n"
    "We lost the game.  Are you hungry yet?\n"
    "\n"
    "Joe.\n");

const std::string kRfc8463Ed25519Record =
    "v=DKIM1; k=ed25519; p=11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
const std::string kRfc8463RsaRecord =
    "v=DKIM1; k=rsa; "
    "p=MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDkHlOQoBTzWRiGs5V6NpP3idY6Wk08a5qhdR6wy5b"
    "dOKb2jLQiY/J16JYi0Qvx/byYzCNb3W91y3FutACDfzwQ/BC/e/8uBsCR+yz1Lxj+PL6lHvqMKrM3rG4hstT5QjvHO9Pz"
    "oxZyVYLzBfO2EeC3Ip3G+2kryOTIKT+l/K4w3QIDAQAB";

// The RFC's Ed25519 private key (its 32-byte seed) as PKCS#8 PEM.
std::string Rfc8463Ed25519Pem() {
    std::string der =
        std::string("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16);
    der += *Base64Decode("nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=");
    return "-----BEGIN PRIVATE KEY-----\n" + Base64Encode(der) + "\n-----END PRIVATE KEY-----\n";
}

using Zone = std::map<std::string, DnsReply>;

// Runs a verifier over a whole message, answering its key questions from a table (a name not
// in the table does not exist).
std::vector<DkimResult> Verify(const std::string& message, const Zone& zone,
                               std::int64_t now = 1600000000, std::size_t bodyChunk = 0) {
    MessageParts parts = SplitMessage(message);
    DkimVerifier verifier(parts.header, {now, 5});
    if (bodyChunk == 0) {
        verifier.Body(parts.body);
    } else {
        for (std::size_t at = 0; at < parts.body.size(); at += bodyChunk)
            verifier.Body(parts.body.substr(at, bodyChunk));
    }
    verifier.EndOfBody();
    for (int round = 0; round < 4 && !verifier.Done(); ++round) {
        for (const DnsQuestion& q : verifier.Questions()) {
            auto it = zone.find(q.name);
            verifier.Answer(q, it == zone.end() ? DnsReply{DnsOutcome::kNoDomain, {}} : it->second);
        }
    }
    EXPECT_TRUE(verifier.Done());
    return verifier.Results();
}

const Zone kRfcZone = {
    {"brisbane._domainkey.football.example.com", DnsReply::Records({kRfc8463Ed25519Record})},
    {"test._domainkey.football.example.com", DnsReply::Records({kRfc8463RsaRecord})},
};

TEST(Dkim, Rfc8463ExampleVerifies) {
    for (std::size_t chunk : {0, 1, 3, 7}) {
        auto results = Verify(kRfc8463Message, kRfcZone, 1600000000, chunk);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].status, DkimStatus::kPass) << results[0].reason;
        EXPECT_EQ(results[0].algorithm, "ed25519-sha256");
        EXPECT_EQ(results[0].selector, "brisbane");
        EXPECT_EQ(results[0].bPrefix, "/gCrinpc");
        EXPECT_EQ(results[1].status, DkimStatus::kPass) << results[1].reason;
        EXPECT_EQ(results[1].domain, "football.example.com");
        EXPECT_EQ(results[1].identity, "@football.example.com");
    }
}

TEST(Dkim, Rfc8463PrivateKeyGivesThePublishedRecord) {
    std::string error;
    auto key = DkimPrivateKey::Load(Rfc8463Ed25519Pem(), &error);
    ASSERT_TRUE(key) << error;
    EXPECT_EQ(key->Algorithm(), DkimAlgorithm::kEd25519Sha256);
    EXPECT_EQ(key->PublicRecord(), kRfc8463Ed25519Record);
}

// The canonical body of each form, for bodies that meet every rule of RFC 6376, 3.4.3 and 3.4.4.
struct BodyCase {
    const char* name;
    std::string body, simple, relaxed;
};

TEST(Dkim, BodyCanonicalizationAtEverySplit) {
    const BodyCase cases[] = {
        {"empty", "", "\r\n", ""},
        {"only empty lines", "\r\n\r\n\r\n", "\r\n", ""},
        {"one line", "Hi.\r\n", "Hi.\r\n", "Hi.\r\n"},
        {"no final line end", "Hi.", "Hi.\r\n", "Hi.\r\n"},
        {"trailing empty lines", "a\r\n\r\nb\r\n\r\n\r\n", "a\r\n\r\nb\r\n", "a\r\n\r\nb\r\n"},
        {"leading empty lines kept", "\r\n\r\nx\r\n", "\r\n\r\nx\r\n", "\r\n\r\nx\r\n"},
        {"blanks", " a \t b  \r\n\t\r\nc\t\r\n", " a \t b  \r\n\t\r\nc\t\r\n", " a b\r\n\r\nc\r\n"},
        {"blank lines at the end", "x\r\n  \r\n\t\r\n", "x\r\n  \r\n\t\r\n", "x\r\n"},
        {"bare LF lines", "a\nb\n\n", "a\r\nb\r\n", "a\r\nb\r\n"},
        {"bare CR kept", "a\rb\r\n\r", "a\rb\r\n\r\r\n", "a\rb\r\n\r\r\n"},
        {"dots and 8-bit", ".\r\n..x\r\n\xc3\xa9t\xc3\xa9\r\n", ".\r\n..x\r\n\xc3\xa9t\xc3\xa9\r\n",
         ".\r\n..x\r\n\xc3\xa9t\xc3\xa9\r\n"},
    };
    for (const BodyCase& c : cases) {
        for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
            for (auto [mode, want] : {std::pair{Canonicalization::kSimple, c.simple},
                                      std::pair{Canonicalization::kRelaxed, c.relaxed}}) {
                BodyHasher h(mode);
                if (chunk == 0) {
                    h.Feed(c.body);
                } else {
                    for (std::size_t at = 0; at < c.body.size(); at += chunk)
                        h.Feed(std::string_view(c.body).substr(at, chunk));
                }
                EXPECT_EQ(h.Finish(), Sha256::Of(want)) << c.name << " chunk " << chunk;
                EXPECT_EQ(h.CanonicalLength(), want.size()) << c.name;
            }
        }
    }
    // l= hashes a prefix of the canonical body and tells how much lies beyond.
    BodyHasher limited(Canonicalization::kRelaxed, 4);
    limited.Feed("abc  d\r\nmore\r\n");
    EXPECT_EQ(limited.Finish(), Sha256::Of("abc "));
    EXPECT_EQ(limited.CanonicalLength(), 13u);
    EXPECT_EQ(limited.HashedLength(), 4u);
}

TEST(Dkim, HeaderCanonicalization) {
    auto fields =
        SplitHeaderFields("SUBJect :  Hello \t there \r\n\t again  \r\nX-Empty:\r\nTo: a\n");
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(CanonicalHeader(fields[0], Canonicalization::kRelaxed),
              "subject:Hello there again\r\n");
    EXPECT_EQ(CanonicalHeader(fields[0], Canonicalization::kSimple),
              "SUBJect :  Hello \t there \r\n\t again  \r\n");
    EXPECT_EQ(CanonicalHeader(fields[1], Canonicalization::kRelaxed), "x-empty:\r\n");
    EXPECT_EQ(fields[2].raw, "To: a");
    // A bare CR is text, not a line end.
    auto cr = SplitHeaderFields("X-CR: a\rb  c\r\n");
    ASSERT_EQ(cr.size(), 1u);
    EXPECT_EQ(CanonicalHeader(cr[0], Canonicalization::kRelaxed), "x-cr:a\rb c\r\n");
    // Lines that are no field are skipped, not joined to the field before.
    EXPECT_EQ(SplitHeaderFields("no colon here\r\n continued\r\nA: b\r\n").size(), 1u);
}

// Keys made once for the whole program: RSA generation takes a while.
struct Keys {
    std::shared_ptr<const DkimPrivateKey> rsa, ed;
    std::string rsaRecord, edRecord;
    static const Keys& Get() {
        static const Keys keys = [] {
            Keys k;
            GeneratedDkimKey rsa = GenerateDkimKey(DkimAlgorithm::kRsaSha256, 2048);
            GeneratedDkimKey ed = GenerateDkimKey(DkimAlgorithm::kEd25519Sha256, 0);
            std::string error;
            k.rsa = DkimPrivateKey::Load(rsa.pem, &error);
            k.ed = DkimPrivateKey::Load(ed.pem, &error);
            k.rsaRecord = rsa.record;
            k.edRecord = ed.record;
            return k;
        }();
        return keys;
    }
};

Zone OurZone() {
    return {{"rsa._domainkey.example.org", DnsReply::Records({Keys::Get().rsaRecord})},
            {"ed._domainkey.example.org", DnsReply::Records({Keys::Get().edRecord})}};
}

std::string SignBoth(const std::string& header, const std::string& body) {
    DkimSigner rsa(Keys::Get().rsa, "Example.ORG", "rsa");
    DkimSigner ed(Keys::Get().ed, "example.org", "ed");
    std::string withRsa = rsa.SignMessage(header, body, 1700000000);
    std::string withEd = ed.SignMessage(withRsa + header, body, 1700000000);
    return withEd + withRsa + header + "\r\n" + body;
}

const std::string kHeader = Crlf(
    "From: Ann Example <ann@example.org>\n"
    "To: bob@example.net\n"
    "Subject: Lunch\n"
    "Date: Mon, 14 Dec 2026 05:04:12 +0000\n"
    "Message-ID: <1@example.org>\n"
    "X-Not-Signed: whatever\n");

TEST(Dkim, SignedMessagesVerify) {
    const std::pair<const char*, std::string> bodies[] = {
        {"plain", Crlf("Hello Bob,\n\nsee you at noon.\n")},
        {"8-bit", Crlf("Gr\xc3\xbc\xc3\x9f"
                       "e aus K\xc3\xb6ln\n")},
        {"dot lines", Crlf(".\n..\n.hidden\n")},
        {"empty", ""},
        {"long lines", std::string(5000, 'x') + "\r\n" + std::string(998, ' ') + "y\r\n"},
        {"trailing empty lines", Crlf("end\n\n\n\n")},
    };
    for (const auto& [name, body] : bodies) {
        const std::string message = SignBoth(kHeader, body);
        auto results = Verify(message, OurZone());
        ASSERT_EQ(results.size(), 2u) << name;
        for (const DkimResult& r : results) {
            EXPECT_EQ(r.status, DkimStatus::kPass) << name << ": " << r.reason;
            EXPECT_EQ(r.domain, "example.org");
        }
        // A changed body or a changed signed field fails; an unsigned field may change.
        std::string changedBody = message + "P.S.\r\n";
        std::string changedSubject = message;
        changedSubject.replace(changedSubject.find("Lunch"), 5, "Lunck");
        std::string changedOther = message;
        changedOther.replace(changedOther.find("whatever"), 8, "anything");
        for (const DkimResult& r : Verify(changedBody, OurZone())) {
            EXPECT_EQ(r.status, DkimStatus::kFail) << name;
            EXPECT_EQ(r.reason, "body hash did not verify");
        }
        for (const DkimResult& r : Verify(changedSubject, OurZone())) {
            EXPECT_EQ(r.status, DkimStatus::kFail) << name;
            EXPECT_EQ(r.reason, "signature did not verify");
        }
        for (const DkimResult& r : Verify(changedOther, OurZone())) {
            EXPECT_EQ(r.status, DkimStatus::kPass) << name;
        }
    }
}

TEST(Dkim, SignatureFieldIsFoldedAndOverSignsFrom) {
    DkimSigner signer(Keys::Get().rsa, "example.org", "rsa");
    const std::string field = signer.SignMessage(kHeader, "x\r\n", 1700000000);
    ASSERT_FALSE(field.empty());
    ASSERT_EQ(field.substr(field.size() - 2), "\r\n");
    std::size_t start = 0;
    int lines = 0;
    while (start < field.size()) {
        std::size_t end = field.find("\r\n", start);
        EXPECT_LT(end - start, 78u) << field;
        if (start > 0) {
            EXPECT_EQ(field[start], '\t');
        }
        start = end + 2;
        ++lines;
    }
    EXPECT_GT(lines, 3);
    std::string flat;
    for (char c : field) {
        if (c != '\r' && c != '\n' && c != '\t' && c != ' ') flat += c;
    }
    EXPECT_NE(flat.find("h=From:From:To:Subject:Date:Message-ID;"), std::string::npos) << flat;
    EXPECT_NE(flat.find("t=1700000000;"), std::string::npos);
    EXPECT_NE(flat.find("c=relaxed/relaxed;"), std::string::npos);

    // A From field added above the signed one breaks the signature.
    const std::string message = field + kHeader + "\r\nx\r\n";
    EXPECT_EQ(Verify(message, OurZone())[0].status, DkimStatus::kPass);
    EXPECT_EQ(Verify("From: boss@example.org\r\n" + message, OurZone())[0].status,
              DkimStatus::kFail);
}

// A signature field with one tag replaced (or added), re-signed so that only that tag is wrong.
std::string Tweaked(const std::string& signed_, const std::string& from, const std::string& to) {
    std::string out = signed_;
    std::size_t at = out.find(from);
    if (at == std::string::npos) return out;
    out.replace(at, from.size(), to);
    return out;
}

TEST(Dkim, VerificationOutcomes) {
    const std::string body = "body\r\n";
    DkimSigner rsa(Keys::Get().rsa, "example.org", "rsa");
    const std::string field = rsa.SignMessage(kHeader, body, 1700000000);
    const std::string good = field + kHeader + "\r\n" + body;

    struct Case {
        const char* name;
        std::string message;
        Zone zone;
        DkimStatus status;
        std::string reason;
        std::int64_t now = 1600000000;
        std::string selector = "rsa";
    };
    Zone zone = OurZone();
    Zone temp = {{"rsa._domainkey.example.org", DnsReply{DnsOutcome::kTempFail, {}}}};
    Zone revoked = {{"rsa._domainkey.example.org", DnsReply::Records({"v=DKIM1; k=rsa; p="})}};
    Zone wrongType = {{"rsa._domainkey.example.org", DnsReply::Records({Keys::Get().edRecord})}};
    Zone noSha256 = {
        {"rsa._domainkey.example.org", DnsReply::Records({Keys::Get().rsaRecord + "; h=sha1"})}};
    Zone testing = {
        {"rsa._domainkey.example.org", DnsReply::Records({Keys::Get().rsaRecord + "; t=y"})}};
    Zone garbage = {{"rsa._domainkey.example.org", DnsReply::Records({"v=DKIM1; p=@@@"})}};
    const Case cases[] = {
        {"good", good, zone, DkimStatus::kPass, ""},
        {"no key", good, {}, DkimStatus::kPermError, "no key published for the signature"},
        {"key look-up fails", good, temp, DkimStatus::kTempError,
         "the key could not be looked up now"},
        {"revoked key", good, revoked, DkimStatus::kPermError, "the key is revoked"},
        {"key of another type", good, wrongType, DkimStatus::kPermError,
         "the key type does not match the algorithm"},
        {"key without sha256", good, noSha256, DkimStatus::kPermError,
         "the key does not allow sha256"},
        {"unreadable key", good, garbage, DkimStatus::kPermError,
         "key record not readable: the p= value is not Base64"},
        {"testing key, failed", good + "tail\r\n", testing, DkimStatus::kNeutral,
         "body hash did not verify"},
        {"rsa-sha1", Tweaked(good, "a=rsa-sha256", "a=rsa-sha1"), zone, DkimStatus::kPermError,
         "rsa-sha1 signatures are not accepted (RFC 8301)"},
        {"unknown algorithm", Tweaked(good, "a=rsa-sha256", "a=rsa-md5"), zone,
         DkimStatus::kPermError, "signature algorithm rsa-md5 not known"},
        {"expired", Tweaked(good, "v=1;", "v=1; x=1700000100;"), zone, DkimStatus::kPermError,
         "signature expired", 1700000200},
        {"expires before made", Tweaked(good, "v=1;", "v=1; x=1600000000;"), zone,
         DkimStatus::kPermError, "signature expires before it was made"},
        {"identity outside d=", Tweaked(good, "v=1;", "v=1; i=ann@example.com;"), zone,
         DkimStatus::kPermError, "the i= identity is not within d="},
        {"tag twice", Tweaked(good, "v=1;", "v=1; v=1;"), zone, DkimStatus::kPermError,
         "signature not readable: the tag v= given twice", 1600000000, ""},
        {"missing bh", Tweaked(good, "bh=", "xh="), zone, DkimStatus::kPermError,
         "signature without its bh= tag"},
    };
    for (const Case& c : cases) {
        auto results = Verify(c.message, c.zone, c.now);
        ASSERT_EQ(results.size(), 1u) << c.name;
        EXPECT_EQ(results[0].status, c.status) << c.name << ": " << results[0].reason;
        EXPECT_EQ(results[0].reason, c.reason) << c.name;
        EXPECT_EQ(results[0].selector, c.selector) << c.name;
    }
}

// A signature field written by hand (tags before b=), signed with the test RSA key.
std::string HandSigned(const std::string& tags, const std::string& header) {
    HeaderField field{"DKIM-Signature", "DKIM-Signature: " + tags + " b="};
    const std::string covered = SignedHeaderText(SplitHeaderFields(header), {"From", "Subject"},
                                                 field, Canonicalization::kRelaxed);
    return field.raw + Base64Encode(Keys::Get().rsa->Sign(covered)) + "\r\n";
}

TEST(Dkim, LengthTagLeavesTheRestUnsigned) {
    const std::string body = "first\r\nsecond\r\n";
    const std::string bh = Base64Encode(Sha256::Of("first\r\n"));
    const std::string tags =
        "v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.org; s=rsa; l=7; "
        "h=From:Subject; bh=" +
        bh + ";";
    const std::string field = HandSigned(tags, kHeader);
    // Content appended beyond l= still matches the hash, but it is not trusted.
    auto results = Verify(field + kHeader + "\r\n" + body, OurZone());
    EXPECT_EQ(results[0].status, DkimStatus::kPolicy) << results[0].reason;
    EXPECT_EQ(results[0].unsignedBodyBytes, 8u);
    EXPECT_EQ(results[0].reason, "8 body bytes beyond l= are not signed");
    // Exactly l= bytes: a pass.
    results = Verify(field + kHeader + "\r\nfirst\r\n", OurZone());
    EXPECT_EQ(results[0].status, DkimStatus::kPass) << results[0].reason;
    // A body shorter than l=: fail.
    results = Verify(field + kHeader + "\r\nfirs", OurZone());
    EXPECT_EQ(results[0].status, DkimStatus::kFail);
    EXPECT_EQ(results[0].reason, "the body is shorter than l=");
}

TEST(Dkim, ShortRsaKeysAreRefused) {
    // A key record of 512 bits: the signature is never even checked.
    EVP_PKEY* small = EVP_RSA_gen(512);
    ASSERT_NE(small, nullptr);
    unsigned char* der = nullptr;
    int n = i2d_PUBKEY(small, &der);
    const std::string record =
        "v=DKIM1; p=" + Base64Encode(std::string(reinterpret_cast<char*>(der), n));
    OPENSSL_free(der);
    EVP_PKEY_free(small);
    const std::string body = "x\r\n";
    const std::string tags =
        "v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.org; s=rsa; "
        "h=From:Subject; bh=" +
        Base64Encode(Sha256::Of(body)) + ";";
    Zone zone = {{"rsa._domainkey.example.org", DnsReply::Records({record})}};
    auto results = Verify(HandSigned(tags, kHeader) + kHeader + "\r\n" + body, zone);
    EXPECT_EQ(results[0].status, DkimStatus::kPermError);
    EXPECT_EQ(results[0].reason, "the key has 512 bits, fewer than 1024");
}

TEST(Dkim, AtMostFiveSignaturesAreChecked) {
    const std::string body = "b\r\n";
    DkimSigner rsa(Keys::Get().rsa, "example.org", "rsa");
    const std::string field = rsa.SignMessage(kHeader, body, 1700000000);
    std::string header;
    for (int i = 0; i < 6; ++i) header += field;
    auto results = Verify(header + kHeader + "\r\n" + body, OurZone());
    ASSERT_EQ(results.size(), 6u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(results[i].status, DkimStatus::kPass);
    EXPECT_EQ(results[5].status, DkimStatus::kPolicy);
    EXPECT_EQ(results[5].reason, "not checked: more than 5 signatures");
    // No signature at all: one result, none.
    auto none = Verify(kHeader + "\r\n" + body, OurZone());
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].status, DkimStatus::kNone);
}

TEST(Dkim, KeysLoadGenerateAndPublish) {
    std::string error;
    EXPECT_FALSE(DkimPrivateKey::Load("not a key", &error));
    EXPECT_EQ(error, "no private key in the text");
    GeneratedDkimKey small = GenerateDkimKey(DkimAlgorithm::kRsaSha256, 512);
    EXPECT_FALSE(small.ok);
    EXPECT_EQ(small.error, "the key has 512 bits, fewer than 1024");

    GeneratedDkimKey rsa = GenerateDkimKey(DkimAlgorithm::kRsaSha256, 1024);
    ASSERT_TRUE(rsa.ok) << rsa.error;
    EXPECT_EQ(rsa.pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    auto key = DkimPrivateKey::Load(rsa.pem, &error);
    ASSERT_TRUE(key) << error;
    EXPECT_EQ(key->Bits(), 1024);
    EXPECT_EQ(key->PublicRecord(), rsa.record);
    EXPECT_EQ(rsa.record.rfind("v=DKIM1; k=rsa; p=", 0), 0u);

    // A record split for publishing comes back whole; every string fits in 255 bytes.
    const std::string& long_ = Keys::Get().rsaRecord;
    auto parts = SplitTxtStrings(long_);
    ASSERT_GT(parts.size(), 1u);
    std::string joined;
    for (const std::string& p : parts) {
        EXPECT_LE(p.size(), 255u);
        joined += p;
    }
    EXPECT_EQ(joined, long_);
    EXPECT_EQ(QuotedTxtStrings("a\"b"), "\"a\\\"b\"");

    // An encrypted key is refused, never prompted for.
    EVP_PKEY* ed = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    ASSERT_NE(ed, nullptr);
    BIO* bio = BIO_new(BIO_s_mem());
    char password[] = "secret";
    ASSERT_EQ(
        PEM_write_bio_PKCS8PrivateKey(bio, ed, EVP_aes_128_cbc(), password, 6, nullptr, nullptr),
        1);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    const std::string encrypted(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    EVP_PKEY_free(ed);
    ASSERT_NE(encrypted.find("ENCRYPTED"), std::string::npos);
    EXPECT_FALSE(DkimPrivateKey::Load(encrypted, &error));
}

}  // namespace
}  // namespace korvane::mailauth
