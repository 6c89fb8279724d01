// STARTTLS, AUTH, relay control, size limits and what EHLO, CAPA, VRFY and EXPN reveal, on both
// servers; the outbound client's EHLO and STARTTLS; the SASL pieces.
#include <gtest/gtest.h>

#include <string>

#include "PopTestSupport.h"
#include "ProtocolFakes.h"
#include "SmtpTestSupport.h"
#include "protocol/Sasl.h"
#include "protocol/SmtpClient.h"

namespace korvane::test {
namespace {

using namespace std::string_literals;

// A SASL PLAIN message made of an empty authorization identity, the user and the password,
// separated by NULs. The s suffix makes a std::string keep the embedded NULs, which a plain char
// pointer would cut at the first one.
const std::string kPlainAnn = EncodeSaslBase64("\0ann\0secret"s);
// The same user with a wrong password. It is used for refused logins, and to check that no form of
// either password reaches the transcript.
const std::string kPlainWrong = EncodeSaslBase64("\0ann\0guess"s);

// A server facing unknown clients: extensions on, a certificate, AUTH possible, no relay trust and
// a 100-byte limit. Tests copy it and change one or two fields.
SmtpPolicy Internet() {
    SmtpPolicy p;
    p.extensions = true;
    p.tlsAvailable = true;
    p.authAvailable = true;
    p.relayTrusted = false;
    p.maxMessageSize = 100;
    return p;
}

TEST(SmtpSecurityTest, EhloNamesOnlyWhatIsTrueAfterTheGivenLines) {
    struct Case {
        const char* name;
        SmtpPolicy policy;
        std::string after;  // the lines after "250-VRFY"
    };
    // Loopback is the variant in which AUTH is offered before any TLS.
    SmtpPolicy loopback = Internet();
    loopback.loopback = true;
    SmtpPolicy noTls = Internet();
    // Dropping the certificate and the limit removes both STARTTLS and SIZE from the expected
    // list.
    noTls.tlsAvailable = false;
    noTls.maxMessageSize = 0;
    for (const Case& c : {
             Case{"plain server", SmtpPolicy{}, "250 EXPN\r\n"},
             Case{"internet", Internet(),
                  "250-EXPN\r\n250-PIPELINING\r\n250-8BITMIME\r\n250-SIZE 100\r\n"
                  "250 STARTTLS\r\n"},
             Case{"loopback", loopback,
                  "250-EXPN\r\n250-PIPELINING\r\n250-8BITMIME\r\n250-SIZE 100\r\n"
                  "250-STARTTLS\r\n250 AUTH PLAIN LOGIN\r\n"},
             Case{"no certificate, no limit", noTls,
                  "250-EXPN\r\n250-PIPELINING\r\n250 8BITMIME\r\n"},
         }) {
        // A fresh directory and driver for each case, so no state carries from one case to the
        // next.
        FakeSmtpDirectory directory;
        SmtpDriver driver(directory, true, true, c.policy);
        driver.Feed("EHLO client\r\n");
        // Compares the whole reply, so any extra or missing EHLO line fails the case. The plain
        // policy offers only VRFY and EXPN. The internet policy adds STARTTLS but not AUTH,
        // because neither TLS nor loopback holds yet. A maxMessageSize of 0 drops the SIZE line
        // altogether. Only the last line uses "250 " instead of "250-".
        EXPECT_EQ(driver.outcome.replies, kSmtpGreeting +
                                              "250-example.org Hello client, ESMTP hello!\r\n"
                                              "250-VRFY\r\n" +
                                              c.after)
            << c.name;
    }
}

TEST(SmtpSecurityTest, StartTlsForgetsEverythingSaidInClear) {
    FakeSmtpDirectory directory;
    SmtpDriver driver(directory, true, true, Internet());
    // A command injected behind STARTTLS in the same read is never answered.
    driver.Feed("EHLO client\r\nSTARTTLS\r\nMAIL FROM:<evil@example.com>\r\n");
    // Exactly one TLS start was asked for, even though more commands came in the same read.
    EXPECT_EQ(driver.outcome.tlsStarts, 1);
    // The TLS ready reply is the last one. The injected MAIL got neither a 250 nor a 503, so it
    // was dropped with the unread input.
    EXPECT_TRUE(
        driver.outcome.replies.ends_with("250 STARTTLS\r\n220 2.0.0 Ready to start TLS\r\n"));
    // Completes the handshake. The protocol name given here must show up in the trace line checked
    // below.
    driver.server.TlsEstablished("TLSv1.3");
    // The greeting is forgotten: MAIL needs a new EHLO; EHLO no longer offers STARTTLS.
    driver.Feed("MAIL FROM:<a@b.example>\r\nEHLO client\r\nSTARTTLS\r\n");
    // With TLS active and no loopback, EHLO now lists AUTH and no STARTTLS. A second STARTTLS gets
    // 503.
    EXPECT_TRUE(driver.outcome.replies.ends_with(
        "503 Hey!  Your commands are out of sequence!\r\n"
        "250-example.org Hello client, ESMTP hello!\r\n250-VRFY\r\n250-EXPN\r\n"
        "250-PIPELINING\r\n250-8BITMIME\r\n250-SIZE 100\r\n250 AUTH PLAIN LOGIN\r\n"
        "503 5.5.1 TLS already active\r\n"));
    // Still one start: the refused STARTTLS asked for no handshake.
    EXPECT_EQ(driver.outcome.tlsStarts, 1);
    // The trace line names the protocol.
    driver.Feed("AUTH PLAIN " + kPlainAnn +
                "\r\nMAIL FROM:<ann@example.org>\r\n"
                "RCPT TO:<x@far.example>\r\nDATA\r\nhi\r\n.\r\n");
    // The login permits relaying to far.example, so exactly one message is stored.
    ASSERT_EQ(driver.outcome.saved.size(), 1u);
    // The trace line must carry ESMTPS together with the protocol string passed to TlsEstablished.
    EXPECT_NE(driver.outcome.saved[0].traceLine.find("[10.0.0.1] with ESMTPS (TLSv1.3); "),
              std::string::npos)
        << driver.outcome.saved[0].traceLine;

    // Without a certificate STARTTLS is refused and nothing changes.
    SmtpPolicy none = Internet();
    none.tlsAvailable = false;
    SmtpDriver plain(directory, true, true, none);
    // STARTTLSX gets 500 instead of 454, so the command is matched as a whole word and not as a
    // prefix.
    plain.Feed("EHLO c\r\nSTARTTLS\r\nSTARTTLSX\r\n");
    EXPECT_TRUE(
        plain.outcome.replies.ends_with("454 4.7.0 TLS not available\r\n"
                                        "500 What? I don't understand that.\r\n"));
    // A refused STARTTLS asks for no handshake.
    EXPECT_EQ(plain.outcome.tlsStarts, 0);
}

TEST(SmtpSecurityTest, AuthExchanges) {
    struct Case {
        const char* name;
        std::string client;
        std::string replies;  // after the EHLO reply
        bool authenticated;
    };
    // LOGIN sends the user and the password in Base64, one per line, each after its own 334
    // prompt.
    const std::string login = EncodeSaslBase64("ann"), pass = EncodeSaslBase64("secret");
    for (const Case& c : {
             // Among the cases: PLAIN with an authorization identity other than the user is
             // refused even with the right password. "*" cancels an exchange in progress. A second
             // AUTH is refused, yet the session stays logged in.
             Case{"plain with initial response", "AUTH PLAIN " + kPlainAnn + "\r\n",
                  "235 2.7.0 Authentication successful\r\n", true},
             Case{"plain after a prompt", "AUTH PLAIN\r\n" + kPlainAnn + "\r\n",
                  "334 \r\n235 2.7.0 Authentication successful\r\n", true},
             Case{"login", "AUTH LOGIN\r\n" + login + "\r\n" + pass + "\r\n",
                  "334 VXNlcm5hbWU6\r\n334 UGFzc3dvcmQ6\r\n235 2.7.0 Authentication successful\r\n",
                  true},
             Case{"wrong password", "AUTH PLAIN " + kPlainWrong + "\r\n",
                  "535 5.7.8 Authentication credentials invalid\r\n", false},
             Case{"someone else's authorization",
                  "AUTH PLAIN " + EncodeSaslBase64("bob\0ann\0secret"s) + "\r\n",
                  "535 5.7.8 Authentication credentials invalid\r\n", false},
             Case{"cancelled", "AUTH LOGIN\r\n*\r\n",
                  "334 VXNlcm5hbWU6\r\n501 5.7.0 Authentication cancelled\r\n", false},
             Case{"not base64", "AUTH PLAIN %%%\r\n", "501 5.5.2 Cannot decode the response\r\n",
                  false},
             Case{"unknown mechanism", "AUTH CRAM-MD5\r\n",
                  "504 5.5.4 Unrecognized authentication mechanism\r\n", false},
             Case{"twice", "AUTH PLAIN " + kPlainAnn + "\r\nAUTH PLAIN " + kPlainAnn + "\r\n",
                  "235 2.7.0 Authentication successful\r\n503 5.5.1 Already authenticated\r\n",
                  true},
         }) {
        FakeSmtpDirectory directory;
        SmtpPolicy policy = Internet();
        // Loopback lets AUTH run without TLS, so these cases test only the exchange itself.
        policy.loopback = true;
        SmtpDriver driver(directory, true, true, policy);
        driver.Feed("EHLO c\r\n");
        // The replies so far are saved, so the comparison below covers only what the AUTH lines
        // produced.
        std::string before = driver.outcome.replies;
        driver.Feed(c.client);
        EXPECT_EQ(driver.outcome.replies.substr(before.size()), c.replies) << c.name;
        // The session state must agree with the replies: only the 235 cases end authenticated.
        EXPECT_EQ(driver.server.IsAuthenticated(), c.authenticated) << c.name;
        // No password, in clear or in Base64, reaches the transcript.
        for (const std::string& secret : {"secret"s, pass, kPlainAnn, kPlainWrong})
            EXPECT_EQ(driver.outcome.transcript.find(secret), std::string::npos) << c.name;
    }

    // Outside TLS and loopback AUTH is not offered and not taken.
    FakeSmtpDirectory directory;
    // The internet policy without loopback or TLS: AUTH gets 538, and the credentials are never
    // checked.
    SmtpDriver outside(directory, true, true, Internet());
    outside.Feed("EHLO c\r\nAUTH PLAIN " + kPlainAnn + "\r\n");
    EXPECT_TRUE(outside.outcome.replies.ends_with(
        "538 5.7.11 Encryption required for requested authentication mechanism\r\n"));
    // No login action reached the session, so no credential check took place.
    EXPECT_TRUE(outside.outcome.logins.empty());
}

TEST(SmtpSecurityTest, LoginAnswerWaitsForTheSessionAndHoldsInput) {
    FakeSmtpDirectory directory;
    SmtpPolicy policy = Internet();
    policy.loopback = true;
    SmtpDriver driver(directory, true, true, policy);
    // The driver no longer answers login actions by itself, so the server stays suspended after
    // asking.
    driver.answerLogins = false;
    // NOOP comes in the same read as AUTH, so it has to wait behind the pending login.
    driver.Feed("EHLO c\r\nAUTH PLAIN " + kPlainWrong + "\r\nNOOP\r\n");
    ASSERT_EQ(driver.outcome.logins.size(), 1u);
    // The login was asked for and judged wrong; the second field holds the result.
    EXPECT_FALSE(driver.outcome.logins[0].second);
    EXPECT_TRUE(driver.server.IsWaiting());
    // The EHLO reply is still the last one: neither the 535 nor the NOOP reply went out while
    // waiting.
    EXPECT_TRUE(driver.outcome.replies.ends_with("250 AUTH PLAIN LOGIN\r\n"));
    driver.server.LoginAnswered();
    // After the answer, Drain lets the held NOOP run, and its reply must come after the 535.
    driver.Drain();
    EXPECT_TRUE(
        driver.outcome.replies.ends_with("535 5.7.8 Authentication credentials invalid\r\n250 Why "
                                         "is there an NOOP instruction?\r\n"));
}

TEST(SmtpSecurityTest, RelayingNeedsATrustedClientOrALogin) {
    struct Case {
        const char* name;
        bool trusted;
        bool login;
        std::string rcpt;
        bool accepted;
    };
    for (const Case& c : {
             // One remote address anywhere on the line refuses the whole RCPT, so the local
             // address in the list is not taken either. The gateway form and a bare name count as
             // remote.
             Case{"local from anyone", false, false, "ann@example.org", true},
             Case{"mapped domain from anyone", false, false, "ann@old.example", true},
             Case{"remote from outside", false, false, "x@far.example", false},
             Case{"gateway form of a remote address", false, false, "x{far.example}@example.org",
                  false},
             Case{"bare name the router would send away", false, false, "ann", false},
             Case{"one remote in a list refuses the line", false, false,
                  "ann@example.org, x@far.example", false},
             Case{"remote from a relay network", true, false, "x@far.example", true},
             Case{"remote after a login", false, true, "x@far.example", true},
         }) {
        FakeSmtpDirectory directory;
        SmtpPolicy policy = Internet();
        // Loopback is set only so that the login case can run AUTH without TLS. Relaying depends
        // on relayTrusted and on the login.
        policy.loopback = true;
        policy.relayTrusted = c.trusted;
        SmtpDriver driver(directory, true, true, policy);
        driver.Feed("EHLO c\r\n");
        if (c.login) driver.Feed("AUTH PLAIN " + kPlainAnn + "\r\n");
        driver.Feed("MAIL FROM:<m@example.net>\r\nRCPT TO:<" + c.rcpt + ">\r\n");
        // A refusal is recognised by the end of the last reply.
        bool refused = driver.outcome.replies.ends_with("Relaying denied\r\n");
        EXPECT_EQ(!refused, c.accepted) << c.name << ": " << driver.outcome.replies;
        // A refused RCPT leaves no recipient in the transaction.
        EXPECT_EQ(driver.server.GetRecipients().empty(), !c.accepted) << c.name;
        // The "Relaying to" log line is written exactly when the relay is refused.
        EXPECT_EQ(driver.outcome.log.find("Relaying to") != std::string::npos, !c.accepted)
            << c.name;
    }
}

TEST(SmtpSecurityTest, SubmissionNeedsALogin) {
    FakeSmtpDirectory directory;
    SmtpPolicy policy = Internet();
    policy.loopback = true;
    policy.submission = true;
    // The client is on a relay network, but submission still asks for a login before MAIL.
    policy.relayTrusted = true;
    SmtpDriver driver(directory, true, true, policy);
    driver.Feed("EHLO c\r\nMAIL FROM:<ann@example.org>\r\nAUTH PLAIN " + kPlainAnn +
                "\r\nMAIL FROM:<ann@example.org>\r\n");
    // The first MAIL gets 530. After the 235 the same MAIL is taken.
    EXPECT_TRUE(driver.outcome.replies.ends_with(
        "530 5.7.0 Authentication required\r\n235 2.7.0 Authentication successful\r\n"
        "250 <ann@example.org>, Sender accepted\r\n"));
}

TEST(SmtpSecurityTest, MessagesOverTheLimitAreRefusedAndNothingIsKept) {
    FakeSmtpDirectory directory;
    SmtpDriver driver(directory, true, true, Internet());
    // The SIZE=101 on MAIL is refused up front. SIZE=100 is taken, but the 150 bytes actually sent
    // go over the limit of 100.
    driver.Feed(
        "EHLO c\r\nMAIL FROM:<m@example.net> SIZE=101\r\nMAIL FROM:<m@example.net> "
        "SIZE=100\r\nRCPT TO:<ann@example.org>\r\nDATA\r\n" +
        std::string(150, 'x') + "\r\n.\r\nNOOP\r\n");
    const std::string& r = driver.outcome.replies;
    // The 552 directly follows the EHLO reply, so the refusal came at MAIL.
    EXPECT_NE(r.find("250 STARTTLS\r\n552 5.3.4 Message size exceeds fixed maximum message "
                     "size\r\n250 <m@example.net>, Sender accepted\r\n"),
              std::string::npos)
        << r;
    // The over-size data is read through to its end, refused there, and the session goes on to
    // answer NOOP.
    EXPECT_TRUE(
        r.ends_with("354 Enter mail, end with <CRLF>.<CRLF>\r\n"
                    "552 5.3.4 Message size exceeds fixed maximum message size\r\n"
                    "250 Why is there an NOOP instruction?\r\n"));
    EXPECT_TRUE(driver.outcome.saved.empty());
    // The data file written for the refused message is discarded once.
    EXPECT_EQ(driver.outcome.discarded, 1);
    // The next message within the limit goes through.
    driver.Feed("MAIL FROM:<m@example.net>\r\nRCPT TO:<ann@example.org>\r\nDATA\r\nsmall\r\n.\r\n");
    ASSERT_EQ(driver.outcome.saved.size(), 1u);
    // The stored data loses the terminating dot line but keeps the CR LF of the last text line.
    EXPECT_EQ(driver.outcome.saved[0].data, "small\r\n");
}

// The line-end sequences that end the data at one receiver or another, each in a message.
const std::vector<std::string> kSmugglingSequences = {
    "\n.\n", "\r.\r", "\r.\n", "\n.\r\n", "\r\n.\n", "\r\n.\r", "\r.\r\n", "\n.\r", "\n", "\r",
};

TEST(SmtpSecurityTest, BareLineEndsAreRefusedFromStrangersAndStoredAsCrLfForOthers) {
    // What each sequence becomes (between "a" and "b") when it is stored: a dot is a
    // transparency dot only after CR LF.
    const std::vector<std::string> stored = {
        "\r\n.\r\n", "\r\n.\r\n", "\r\n.\r\n", "\r\n.\r\n", "\r\n\r\n",
        "\r\n\r\n",  "\r\n.\r\n", "\r\n.\r\n", "\r\n",      "\r\n",
    };
    // A complete transaction that a receiver ending the data at the bare sequence would run as new
    // commands. Here it must either become message text or be refused with the message.
    const std::string smuggled = "MAIL FROM:<evil@x>\r\nRCPT TO:<bob@example.org>\r\nDATA\r\n";
    struct Case {
        const char* name;
        // refuse is the policy setting; refused is the outcome expected. Relay networks and
        // logged-in clients get normalised data even when refuse is on.
        bool trusted, login, refuse;
        bool refused;
    };
    for (const Case& c : {
             Case{"stranger", false, false, true, true},
             Case{"stranger with BareLineEnds=Normalize", false, false, false, false},
             Case{"relay network", true, false, true, false},
             Case{"logged in", false, true, true, false},
         }) {
        for (std::size_t i = 0; i < kSmugglingSequences.size(); ++i) {
            FakeSmtpDirectory directory;
            SmtpPolicy policy = Internet();
            // With no size limit, only bare line ends can cause a refusal.
            policy.maxMessageSize = 0;
            // Loopback lets the logged-in case run AUTH without TLS.
            policy.loopback = true;
            policy.relayTrusted = c.trusted;
            policy.refuseBareLineEnds = c.refuse;
            SmtpDriver driver(directory, true, true, policy);
            driver.Feed("EHLO c\r\n");
            if (c.login) driver.Feed("AUTH PLAIN " + kPlainAnn + "\r\n");
            driver.Feed("MAIL FROM:<m@example.net>\r\nRCPT TO:<ann@example.org>\r\nDATA\r\na" +
                        kSmugglingSequences[i] + smuggled + "b\r\n.\r\nNOOP\r\n");
            const std::string how = std::string(c.name) + ", sequence " + std::to_string(i);
            const std::string& r = driver.outcome.replies;
            if (c.refused) {
                // The refusal comes at the real terminator, after 354, and NOOP is then answered.
                // The session stayed in data mode across the smuggled lines.
                EXPECT_TRUE(
                    r.ends_with("354 Enter mail, end with <CRLF>.<CRLF>\r\n"
                                "554 5.6.0 Bare CR or LF not allowed\r\n"
                                "250 Why is there an NOOP instruction?\r\n"))
                    << how << ": " << r;
                EXPECT_TRUE(driver.outcome.saved.empty()) << how;
                EXPECT_EQ(driver.outcome.discarded, 1) << how;
            } else {
                ASSERT_EQ(driver.outcome.saved.size(), 1u) << how << ": " << r;
                // Traced for sequence 4, "\r\n.\n": the dot follows CR LF, so it is a transparency
                // dot and is removed. The bare LF then becomes CR LF, which gives "\r\n\r\n".
                EXPECT_EQ(driver.outcome.saved[0].data, "a" + stored[i] + smuggled + "b\r\n")
                    << how;
            }
            // Nothing after the sequence was taken for a command.
            EXPECT_EQ(r.find("evil"), std::string::npos) << how;
        }
    }
    // The session goes on after a refusal: the next clean message is taken.
    FakeSmtpDirectory directory;
    SmtpPolicy policy = Internet();
    policy.refuseBareLineEnds = true;
    SmtpDriver driver(directory, true, true, policy);
    // A stranger under the refusing policy: "bad\n" is refused, and the second message in the same
    // read is still taken.
    driver.Feed(
        "EHLO c\r\nMAIL FROM:<m@x>\r\nRCPT TO:<ann@example.org>\r\nDATA\r\nbad\n\r\n.\r\n"
        "MAIL FROM:<m@x>\r\nRCPT TO:<ann@example.org>\r\nDATA\r\ngood\r\n.\r\n");
    ASSERT_EQ(driver.outcome.saved.size(), 1u);
    EXPECT_EQ(driver.outcome.saved[0].data, "good\r\n");
}

TEST(SmtpSecurityTest, SizeParameterIsDigitsOnly) {
    const std::string kBadSize = "501 5.5.4 Syntax error in the SIZE parameter\r\n";
    const std::string kOk = "250 <m@x>, Sender accepted\r\n";
    const std::string kTooBig = "552 5.3.4 Message size exceeds fixed maximum message size\r\n";
    // Every parameter is tried with no limit (0) and with a limit of 100.
    for (long limit : {0L, 100L}) {
        // A 20-digit value, larger than 64 bits can hold, still counts as a size: too big for a
        // limit of 100, and accepted with no limit. A 21-digit value is a syntax error. Signs,
        // exponents and empty values are refused, and the keyword matches in lower case.
        for (const auto& [parameter, reply] : std::vector<std::pair<std::string, std::string>>{
                 {"SIZE=100", kOk},
                 {"size=0", kOk},
                 {"SIZE=101", limit ? kTooBig : kOk},
                 {"SIZE=99999999999999999999", limit ? kTooBig : kOk},
                 {"SIZE=999999999999999999999", kBadSize},
                 {"SIZE=-1", kBadSize},
                 {"SIZE=abc", kBadSize},
                 {"SIZE=+5", kBadSize},
                 {"SIZE=1e3", kBadSize},
                 {"SIZE=", kBadSize},
                 {"SIZE", kBadSize},
                 {"BODY=8BITMIME", kOk},
             }) {
            FakeSmtpDirectory directory;
            SmtpPolicy policy = Internet();
            policy.maxMessageSize = limit;
            SmtpDriver driver(directory, true, true, policy);
            driver.Feed("EHLO c\r\nMAIL FROM:<m@x> " + parameter + "\r\n");
            EXPECT_TRUE(driver.outcome.replies.ends_with(reply))
                << parameter << ", limit " << limit;
            // A sender is set exactly when MAIL got its 250.
            EXPECT_EQ(driver.server.GetSender().empty(), reply != kOk) << parameter;
        }
    }
}

TEST(SmtpSecurityTest, AFullSpoolRefusesNewMailAndNoTransactionGoesBelowTheReserve) {
    const std::string kNoRoom = "452 4.3.1 Insufficient system storage\r\n";
    FakeSmtpDirectory directory;
    // With the spool full, MAIL gets 452 and starts no transaction, so the RCPT that follows gets
    // 503.
    directory.room = false;
    SmtpPolicy policy = Internet();
    policy.maxMessageSize = 0;
    SmtpDriver driver(directory, true, true, policy);
    driver.Feed("EHLO c\r\nMAIL FROM:<m@x>\r\nRCPT TO:<ann@example.org>\r\n");
    EXPECT_TRUE(driver.outcome.replies.ends_with(
        kNoRoom + "503 Hey!  Your commands are out of sequence!\r\n"));
    // Room again: a transaction begins; the room goes before DATA: refused there, and the
    // transaction stays for a DATA once there is room.
    directory.room = true;
    driver.Feed("MAIL FROM:<m@x>\r\nRCPT TO:<ann@example.org>\r\n");
    directory.room = false;
    driver.Feed("DATA\r\n");
    EXPECT_TRUE(driver.outcome.replies.ends_with(kNoRoom));
    // A SIZE larger than the room is refused for now (RFC 1870).
    directory.room = true;
    // The room is now counted in bytes, so a declared SIZE above it gets 452 instead of 552.
    directory.roomBytes = 10000;
    driver.Feed("MAIL FROM:<m@x> SIZE=10001\r\n");
    EXPECT_TRUE(driver.outcome.replies.ends_with(kNoRoom));
    // Copies that would go below the reserve are not written: the data is discarded.
    driver.Feed(
        "MAIL FROM:<m@x>\r\nRCPT TO:<ann@example.org>\r\nRCPT TO:<bob@example.org>\r\n"
        "DATA\r\n" +
        std::string(4000, 'x') + "\r\n.\r\n");
    EXPECT_TRUE(
        driver.outcome.replies.ends_with("354 Enter mail, end with <CRLF>.<CRLF>\r\n" + kNoRoom));
    EXPECT_TRUE(driver.outcome.saved.empty());
    EXPECT_EQ(driver.outcome.discarded, 1);
    // One copy fits.
    driver.Feed("MAIL FROM:<m@x>\r\nRCPT TO:<ann@example.org>\r\nDATA\r\n" +
                std::string(4000, 'x') + "\r\n.\r\n");
    ASSERT_EQ(driver.outcome.saved.size(), 1u);
    // Room lost while the data came: refused at its end, before any 250, and nothing kept.
    directory.roomBytes = UINT64_MAX;
    driver.Feed("MAIL FROM:<m@x>\r\nRCPT TO:<ann@example.org>\r\nDATA\r\n");
    // The room is lost between DATA and the end of the data.
    directory.room = false;
    driver.Feed("late\r\n.\r\n");
    EXPECT_EQ(driver.outcome.saved.size(), 1u);
    // The late message is discarded and the saved count stays at one.
    EXPECT_EQ(driver.outcome.discarded, 2);
    EXPECT_TRUE(driver.outcome.replies.ends_with(kNoRoom));
}

TEST(SmtpSecurityTest, VrfyAndExpnRevealNothingToStrangers) {
    for (bool trusted : {false, true}) {
        FakeSmtpDirectory directory;
        SmtpPolicy policy = Internet();
        policy.relayTrusted = trusted;
        SmtpDriver driver(directory, true, true, policy);
        // No EHLO comes first, so the answer depends only on relay trust.
        driver.Feed("VRFY ann\r\nEXPN staff\r\n");
        // The fake directory's full name for ann appears only in a trusted answer.
        bool full = driver.outcome.replies.find("Ann Smith") != std::string::npos;
        EXPECT_EQ(full, trusted);
        if (!trusted) {
            // A stranger gets 252 without confirming the user and 502 for EXPN, directly after the
            // greeting.
            EXPECT_EQ(driver.outcome.replies,
                      kSmtpGreeting +
                          "252 2.5.2 Cannot VRFY user, but will accept message and attempt "
                          "delivery\r\n502 5.7.0 EXPN not available\r\n");
        }
    }
}

// ---- POP3 ---------------------------------------------------------------------------------

TEST(PopSecurityTest, CapaTellsWhatIsAllowedNow) {
    struct Case {
        const char* name;
        PopPolicy policy;
        std::string capa;
    };
    // strict differs from tls only in its last field, and USER and SASL PLAIN disappear from CAPA.
    // strictLoopback also sets the third field and brings them back. The default policy offers no
    // STLS.
    PopPolicy tls{true, false, false, true};
    PopPolicy strict{true, false, false, false};
    PopPolicy strictLoopback{true, false, true, false};
    for (const Case& c : {
             Case{"plain server", PopPolicy{},
                  "TOP\r\nUIDL\r\nPIPELINING\r\nUSER\r\nSASL PLAIN\r\n"},
             Case{"certificate", tls,
                  "TOP\r\nUIDL\r\nPIPELINING\r\nUSER\r\nSASL PLAIN\r\nSTLS\r\n"},
             Case{"no plain logins", strict, "TOP\r\nUIDL\r\nPIPELINING\r\nSTLS\r\n"},
             Case{"no plain logins, loopback", strictLoopback,
                  "TOP\r\nUIDL\r\nPIPELINING\r\nUSER\r\nSASL PLAIN\r\nSTLS\r\n"},
         }) {
        FakeMaildrops maildrops;
        PopDriver driver(maildrops, 1, true, c.policy);
        driver.Feed("CAPA\r\n");
        // The full reply is compared, so the CAPA list must match line for line.
        EXPECT_EQ(driver.outcome.replies,
                  kPopGreeting + "+OK Capability list follows\r\n" + c.capa + ".\r\n")
            << c.name;
    }
}

TEST(PopSecurityTest, StlsThenLoginInsideTls) {
    FakeMaildrops maildrops;
    PopDriver driver(maildrops, 1, true, PopPolicy{true, false, false, false});
    // USER injected arrives in the same read as STLS and is never answered: only three replies
    // follow the greeting.
    driver.Feed("USER ann\r\nPASS secret\r\nSTLS\r\nUSER injected\r\n");
    EXPECT_EQ(driver.outcome.replies, kPopGreeting +
                                          "-ERR plain-text login refused: use STLS first\r\n"
                                          "-ERR plain-text login refused: use STLS first\r\n"
                                          "+OK Begin TLS negotiation\r\n");
    EXPECT_EQ(driver.outcome.tlsStarts, 1);
    // After STLS, a second STLS is refused. AUTH PLAIN prompts with "+ " and the login opens ann's
    // maildrop, which STAT then reports.
    driver.Feed("STLS\r\nAUTH PLAIN\r\n" + kPlainAnn + "\r\nSTAT\r\n");
    EXPECT_TRUE(driver.outcome.replies.ends_with(
        "-ERR TLS already active\r\n+ \r\n"
        "+OK ann's mailbox has 3 total messages (600 octets).\r\n+OK 3 600\r\n"))
        << driver.outcome.replies;
    // The Base64 credentials sent inside TLS stay out of the transcript.
    EXPECT_EQ(driver.outcome.transcript.find(kPlainAnn), std::string::npos);
}

TEST(PopSecurityTest, AuthPlainOutcomes) {
    struct Case {
        const char* name;
        std::string client;
        std::string reply;
    };
    // POP3 offers only PLAIN. AUTH with no argument lists it, AUTH LOGIN is refused, and "*"
    // cancels at the prompt.
    for (const Case& c : {
             Case{"initial response", "AUTH PLAIN " + kPlainAnn + "\r\n",
                  "+OK ann's mailbox has 3 total messages (600 octets).\r\n"},
             Case{"wrong password", "AUTH PLAIN " + kPlainWrong + "\r\n",
                  "-ERR invalid password!\r\n"},
             Case{"cancelled", "AUTH PLAIN\r\n*\r\n", "+ \r\n-ERR authentication cancelled\r\n"},
             Case{"other mechanism", "AUTH LOGIN\r\n",
                  "-ERR unsupported authentication mechanism\r\n"},
             Case{"mechanism list", "AUTH\r\n", "+OK\r\nPLAIN\r\n.\r\n"},
         }) {
        FakeMaildrops maildrops;
        // Each case uses the default policy, under which PLAIN is allowed without TLS.
        PopDriver driver(maildrops);
        driver.Feed(c.client);
        EXPECT_EQ(driver.outcome.replies, kPopGreeting + c.reply) << c.name;
    }
}

// ---- the outbound client ----------------------------------------------------------------------

std::string Sent(SmtpClient& client) {
    std::string sent;
    // TakeActions empties the queue, so each call shows only what happened since the previous one.
    // Sends are joined, and TLS and close become markers; other kinds are left out.
    for (const SmtpClient::Action& a : client.TakeActions()) {
        if (a.kind == SmtpClient::Action::Kind::kSend) sent += a.text;
        if (a.kind == SmtpClient::Action::Kind::kStartTls) sent += "<tls>";
        if (a.kind == SmtpClient::Action::Kind::kClose) sent += "<close>";
    }
    return sent;
}

TEST(SmtpClientTlsTest, GreetingAndStartTls) {
    using Tls = SmtpClient::Tls;
    struct Case {
        const char* name;
        Tls tls;
        std::string ehloReply;
        std::string sent;
        SmtpClient::Outcome outcome;
    };
    // Required TLS that the peer does not offer closes with kTryLater. A refused EHLO falls back
    // to HELO. With TLS off, an offered STARTTLS is ignored and the client goes on to MAIL.
    for (const Case& c : {
             Case{"offered", Tls::kOpportunistic, "250-peer\r\n250 STARTTLS\r\n",
                  "EHLO example.org\r\nSTARTTLS\r\n", SmtpClient::Outcome::kNone},
             Case{"not offered", Tls::kOpportunistic, "250-peer\r\n250 SIZE 10\r\n",
                  "EHLO example.org\r\nMAIL From: <a@example.org>\r\n", SmtpClient::Outcome::kNone},
             Case{"off", Tls::kOff, "250-peer\r\n250 STARTTLS\r\n",
                  "EHLO example.org\r\nMAIL From: <a@example.org>\r\n", SmtpClient::Outcome::kNone},
             Case{"required, not offered", Tls::kRequired, "250 peer\r\n",
                  "EHLO example.org\r\n<close>", SmtpClient::Outcome::kTryLater},
             Case{"no EHLO: HELO again", Tls::kOpportunistic, "500 what?\r\n",
                  "EHLO example.org\r\nHELO example.org\r\n", SmtpClient::Outcome::kNone},
         }) {
        // The first argument shows up in EHLO and the second in MAIL From.
        SmtpClient client("example.org", "a@example.org", "b@far.example");
        client.SetGreeting(true, c.tls);
        // The greeting and the EHLO reply arrive together, so one Feed drives both steps.
        client.Feed("220 peer ready\r\n" + c.ehloReply);
        EXPECT_EQ(Sent(client), c.sent) << c.name;
        EXPECT_EQ(client.GetOutcome(), c.outcome) << c.name;
    }

    // After the handshake: EHLO again, and no second STARTTLS.
    SmtpClient client("example.org", "a@example.org", "b@far.example");
    client.SetGreeting(true, Tls::kRequired);
    // A 220 after STARTTLS makes the client ask for the handshake, which Sent shows as <tls>.
    client.Feed("220 peer\r\n250 STARTTLS\r\n220 go ahead\r\n");
    EXPECT_EQ(Sent(client), "EHLO example.org\r\nSTARTTLS\r\n<tls>");
    client.TlsStarted();
    // The post-TLS EHLO reply still lists STARTTLS, but the client goes on to MAIL instead of
    // starting TLS again.
    client.Feed("250-peer\r\n250 STARTTLS\r\n");
    EXPECT_EQ(Sent(client), "EHLO example.org\r\nMAIL From: <a@example.org>\r\n");
    EXPECT_TRUE(client.IsTlsActive());
}

// ---- SASL --------------------------------------------------------------------------------------

TEST(SaslTest, Base64AndPlain) {
    // Pins the encoding of the shared PLAIN message used throughout the file.
    EXPECT_EQ(EncodeSaslBase64("\0ann\0secret"s), "AGFubgBzZWNyZXQ=");
    EXPECT_EQ(DecodeSaslBase64("AGFubgBzZWNyZXQ="), "\0ann\0secret"s);
    // Refused inputs: missing padding, "=" in the middle, too much padding, a character outside
    // the alphabet, and data after the padding.
    for (const char* bad :
         {"AGFubgBzZWNyZXQ", "AG=ubgBz", "A===", "AGFu!gBz", "AGFubgBzZWNyZXQ=AAAA"})
        EXPECT_FALSE(DecodeSaslBase64(bad)) << bad;
    // Empty input is valid and decodes to nothing instead of failing.
    EXPECT_EQ(DecodeSaslBase64(""), "");

    struct Case {
        std::string message;
        bool ok;
    };
    // An authorization identity must be empty or equal to the user. An empty user, a missing
    // password field or an extra NUL makes the message invalid.
    for (const Case& c :
         {Case{"\0ann\0pw"s, true}, Case{"ann\0ann\0pw"s, true}, Case{"bob\0ann\0pw"s, false},
          Case{"\0\0pw"s, false}, Case{"\0ann"s, false}, Case{"\0ann\0p\0w"s, false}}) {
        auto parsed = ParseSaslPlain(c.message);
        EXPECT_EQ(parsed.has_value(), c.ok);
        if (parsed) {
            EXPECT_EQ(parsed->user, "ann");
        }
    }
}

}  // namespace
}  // namespace korvane::test
