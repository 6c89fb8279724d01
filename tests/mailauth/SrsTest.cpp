// SRS: forward and reverse round trips, SRS1 through a second forwarder, bad hashes and old
// stamps, and the stable form of senders.
#include "mailauth/Srs.h"

#include <gtest/gtest.h>

namespace korvane::mailauth {
namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kNow = 20000 * kDay + 3600;

TEST(Srs, ForwardAndReverse) {
    Srs ours("secret one", "Forward.EXAMPLE");
    const std::string srs0 = ours.Forward("Ann@Example.COM", kNow);
    // SRS0=HHHH=TT=domain=local@ourdomain, the day 20000 mod 1024 = 544 = "RA".
    ASSERT_EQ(srs0.size(), std::string("SRS0=HHHH=RA=Example.COM=Ann@forward.example").size());
    EXPECT_EQ(srs0.substr(0, 5), "SRS0=");
    EXPECT_EQ(srs0.substr(9), "=RA=Example.COM=Ann@forward.example");

    Srs::Reversed back = ours.Reverse(srs0, kNow + 20 * kDay);
    EXPECT_EQ(back.status, Srs::Status::kOk) << back.reason;
    EXPECT_EQ(back.address, "Ann@Example.COM");
    // The hash is compared without regard to case (mail systems may change it).
    std::string lowered = srs0;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(ours.Reverse(lowered, kNow).status, Srs::Status::kOk);

    // Too old, a bad hash, another forwarder's secret, malformed text, no SRS at all.
    back = ours.Reverse(srs0, kNow + 22 * kDay);
    EXPECT_EQ(back.status, Srs::Status::kExpired);
    EXPECT_EQ(back.reason, "the SRS address is older than 21 days");
    std::string forged = srs0;
    forged[5] = forged[5] == 'A' ? 'B' : 'A';
    EXPECT_EQ(ours.Reverse(forged, kNow).status, Srs::Status::kBadHash);
    EXPECT_EQ(Srs("other secret", "forward.example").Reverse(srs0, kNow).status,
              Srs::Status::kBadHash);
    EXPECT_EQ(ours.Reverse("SRS0=abcd=RA=example.com@forward.example", kNow).status,
              Srs::Status::kMalformed);
    EXPECT_EQ(ours.Reverse("SRS0=abcd=R!=example.com=ann@forward.example", kNow).status,
              Srs::Status::kMalformed);
    EXPECT_EQ(ours.Reverse("ann@forward.example", kNow).status, Srs::Status::kNotSrs);

    // The null sender and our own senders are left alone.
    EXPECT_EQ(ours.Forward("", kNow), "");
    EXPECT_EQ(ours.Forward("bob@forward.example", kNow), "bob@forward.example");
}

TEST(Srs, SecondForwarderMakesSrs1AndReturnsReachTheFirst) {
    Srs first("first secret", "first.example");
    Srs second("second secret", "second.example");
    const std::string srs0 = first.Forward("ann@origin.example", kNow);
    const std::string srs1 = second.Forward(srs0, kNow);
    EXPECT_EQ(srs1.substr(0, 5), "SRS1=");
    EXPECT_NE(srs1.find("=first.example==" + srs0.substr(5, srs0.find('@') - 5)), std::string::npos)
        << srs1;
    EXPECT_EQ(srs1.substr(srs1.find('@')), "@second.example");

    // A return to the SRS1 address goes back to the first forwarder's SRS0 address, and from
    // there to the original sender.
    Srs::Reversed step = second.Reverse(srs1, kNow);
    ASSERT_EQ(step.status, Srs::Status::kOk) << step.reason;
    EXPECT_EQ(step.address, srs0);
    step = first.Reverse(step.address, kNow);
    ASSERT_EQ(step.status, Srs::Status::kOk);
    EXPECT_EQ(step.address, "ann@origin.example");

    // A third forwarder keeps the SRS1 form, with its own hash.
    Srs third("third secret", "third.example");
    const std::string again = third.Forward(srs1, kNow);
    EXPECT_EQ(again.substr(0, 5), "SRS1=");
    EXPECT_EQ(again.substr(9, srs1.find('@') - 9), srs1.substr(9, srs1.find('@') - 9));
    EXPECT_EQ(third.Reverse(again, kNow).address, srs0);
}

TEST(Srs, StableSenders) {
    Srs srs("s", "fwd.example");
    const std::string srs0 = srs.Forward("Ann@Example.com", kNow);
    const std::string later = srs.Forward("Ann@Example.com", kNow + 5 * kDay);
    EXPECT_NE(srs0, later);
    EXPECT_EQ(StableSender(srs0), "ann@example.com");
    EXPECT_EQ(StableSender(later), "ann@example.com");
    EXPECT_EQ(StableSender(Srs("t", "two.example").Forward(srs0, kNow)), "ann@example.com");
    const std::pair<const char*, const char*> cases[] = {
        {"prvs=1234abcdef=bob@example.net", "bob@example.net"},
        {"list-bounces+ann=example.com@lists.example.org", "list-bounces@lists.example.org"},
        {"bounce-20261214-4711@mailer.example", "bounce-#-#@mailer.example"},
        {"Plain@Example.NET", "plain@example.net"},
    };
    for (const auto& [sender, stable] : cases) EXPECT_EQ(StableSender(sender), stable) << sender;
}

}  // namespace
}  // namespace korvane::mailauth
