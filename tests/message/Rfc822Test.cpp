// Rfc822: parsing, display lines, derived values, lock and remote tests.
#include "message/Rfc822.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestHome.h"

namespace korvane {
namespace {

// Each test gets a fresh fixture, so home and shown start new every time.
class Rfc822Test : public ::testing::Test {
  protected:
    // A message file in the home; returns its path.
    std::string Message(const std::string& bytes, const std::string& name = "KV0000.MSG") {
        home.Write(name, bytes);
        return home.At(name);
    }

    test::TestHome home;
    // Holds every display line passed to show during a parse, in order.
    std::string shown;
    // The event lines of a parse, gathered in shown.
    std::function<void(const std::string&)> show = [this](const std::string& t) { shown += t; };
};

// The constructor only stores the path: it reads nothing and shows nothing.
TEST_F(Rfc822Test, ConstructionLeavesFieldsEmpty) {
    Rfc822 m("/some/path/KV0001.MSG", show);
    EXPECT_EQ(m.GetMessageFileName(), "/some/path/KV0001.MSG");
    EXPECT_EQ(m.GetSender(), "");
    EXPECT_EQ(m.GetRecipient(), "");
    EXPECT_EQ(m.GetActualTo(), "");
    EXPECT_EQ(m.GetReplyTo(), "");
    EXPECT_EQ(m.GetSubject(), "");
    EXPECT_EQ(m.GetMessageId(), "");
    EXPECT_EQ(m.GetContentType(), "");
    EXPECT_EQ(m.GetPartBoundary(), "");
    EXPECT_EQ(m.GetAttachmentCount(), 0);
    EXPECT_EQ(shown, "");
}

// The misspelled "Recieved" line is ignored. Angle brackets are stripped from the addresses and
// the Message-ID.
TEST_F(Rfc822Test, ParsesTheRoutingFieldsWithDisplayLines) {
    std::string path = Message(
        "Recieved: from a [1.2.3.4] by b [5.6.7.8]; today\r\n"
        "From: Sender Name <sender@remote.example>\r\n"
        "To: user@example.org\r\n"
        "X-Actual-To: list@example.org\r\n"
        "Reply-To: <replies@remote.example>\r\n"
        "Subject: Quarterly figures\r\n"
        "Message-ID: <ABC123@remote.example>\r\n"
        "Content-Type: multipart/mixed; boundary=\"xYz\"\r\n"
        "\r\n"
        "Body line\r\n");
    Rfc822 m(path, show);
    ASSERT_TRUE(m.ParseMessage());
    EXPECT_EQ(m.GetSender(), "sender@remote.example");
    EXPECT_EQ(m.GetRecipient(), "user@example.org");
    EXPECT_EQ(m.GetActualTo(), "list@example.org");
    EXPECT_EQ(m.GetReplyTo(), "replies@remote.example");
    EXPECT_EQ(m.GetSubject(), "Quarterly figures");
    EXPECT_EQ(m.GetMessageId(), "ABC123@remote.example");
    // The whole Content-Type is upper-cased, its boundary parameter value included.
    EXPECT_EQ(m.GetContentType(), "MULTIPART/MIXED; BOUNDARY=\"XYZ\"");
    // The display starts with a blank line and shows From, To, Subject and Message-Id only, with
    // brackets put back around the id; X-Actual-To and Reply-To are not shown.
    EXPECT_EQ(shown, "\r\n[RFC822] Parsing Message <" + path +
                         ">\r\n"
                         "[RFC822] From: sender@remote.example\r\n"
                         "[RFC822] To: user@example.org\r\n"
                         "[RFC822] Subject: Quarterly figures\r\n"
                         "[RFC822] Message-Id: <ABC123@remote.example>\r\n");
}

TEST_F(Rfc822Test, DefaultsForOptionalFields) {
    std::string path = Message("From: a@b\r\nTo: c@d\r\nReply-To: \r\n\r\n");
    Rfc822 m(path, show);
    ASSERT_TRUE(m.ParseMessage());
    // With no X-Actual-To, the value is copied from the recipient.
    EXPECT_EQ(m.GetActualTo(), "c@d");  // a copy of the recipient
    EXPECT_EQ(m.GetReplyTo(), "");      // an empty Reply-To is as if absent
    EXPECT_EQ(m.GetSubject(), "");
    EXPECT_EQ(m.GetMessageId(), "");
    EXPECT_EQ(m.GetContentType(), "");
    // The message id line is shown also when it is empty.
    EXPECT_NE(shown.find("[RFC822] Subject: \r\n[RFC822] Message-Id: <>\r\n"), std::string::npos);
}

TEST_F(Rfc822Test, SubjectIsCensoredForTheServerAccount) {
    // The server account is matched without regard to case and with or without a domain.
    for (const char* to : {"Korvane@example.org", "KORVANE@example.org", "korvane"}) {
        SCOPED_TRACE(to);
        shown.clear();
        std::string path =
            Message(std::string("From: a@b\r\nTo: ") + to + "\r\nSubject: secret,password\r\n\r\n");
        Rfc822 m(path, show);
        ASSERT_TRUE(m.ParseMessage());
        EXPECT_EQ(m.GetSubject(), "secret,password");  // the field still holds it
        EXPECT_NE(shown.find("[RFC822] Subject: <censored>\r\n"), std::string::npos);
        // No part of the subject may appear anywhere in the display, not only on the Subject line.
        EXPECT_EQ(shown.find("secret"), std::string::npos);
    }
}

// file holds the message bytes, not a path; ok is the expected ParseMessage result.
struct ParseCase {
    const char* name;
    const char* file;
    bool ok;
    const char* sender;
    const char* recipient;
    const char* subject;
};

TEST_F(Rfc822Test, ParseTable) {
    // "X-From"/"X-To" without a colon win over From/To, the first To is used, and "Subj:" wins
    // over "Subject:". A subject in angle brackets keeps only the bracketed text, and a folded
    // subject joins with a space. Comments are stripped. A line of spaces does not end the header,
    // but the first empty line does, so a To after it is not read.
    const std::vector<ParseCase> cases = {
        {"X-From wins over From:", "From: box2@host2\r\nX-From box1@host1\r\nTo: c@d\r\n\r\n", true,
         "box1@host1", "c@d", ""},
        {"X-From: with a colon is not X-From",
         "X-From: box1@host1\r\nFrom: box2@host2\r\nTo: c@d\r\n\r\n", true, "box2@host2", "c@d",
         ""},
        {"X-To wins over To:", "From: a@b\r\nTo: one@x\r\nX-To two@x\r\n\r\n", true, "a@b", "two@x",
         ""},
        {"two To: headers", "From: a@b\r\nTo: one@x\r\nTo: two@x\r\n\r\n", true, "a@b", "one@x",
         ""},
        {"Subj: wins", "From: a@b\r\nTo: c@d\r\nSubj: short\r\nSubject: long\r\n\r\n", true, "a@b",
         "c@d", "short"},
        {"subject in brackets", "From: a@b\r\nTo: c@d\r\nSubject: Re: <urgent> meeting\r\n\r\n",
         true, "a@b", "c@d", "urgent"},
        {"folded subject", "From: a@b\r\nTo: c@d\r\nSubject: one\r\n\ttwo\r\n\r\n", true, "a@b",
         "c@d", "one two"},
        {"sender with a comment", "From: box@host (Name)\r\nTo: c@d\r\n\r\n", true, "box@host",
         "c@d", ""},
        {"recipient with a comment", "From: a@b\r\nTo: ann@example.org (Ann)\r\n\r\n", true, "a@b",
         "ann@example.org", ""},
        {"no space after the colons", "From:mary@x\r\nTo:\tann@y\r\n\r\n", true, "mary@x", "ann@y",
         ""},
        {"line of spaces inside the header",
         "Subject: s\r\n   \r\nFrom: a@b\r\nTo: c@d\r\n\r\nbody\r\n", true, "a@b", "c@d", "s"},
        {"only a comment is no recipient", "From: a@b\r\nTo: (nobody)\r\n\r\n", false, "a@b", "",
         ""},
        {"no sender", "To: c@d\r\n\r\n", false, "", "", ""},
        {"no recipient keeps the sender", "From: a@b\r\n\r\nTo: c@d\r\n", false, "a@b", "", ""},
        {"empty first line", "\r\nFrom: a@b\r\nTo: c@d\r\n", false, "", "", ""},
        {"LF line ends", "From: a@b\nTo: c@d\nSubject: lf\n\nbody\n", true, "a@b", "c@d", "lf"},
        {"no line end at all", "From: a@b\r\nTo: c@d", true, "a@b", "c@d", ""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The display callback is optional here, and no display is checked.
        Rfc822 m(Message(c.file));
        EXPECT_EQ(m.ParseMessage(), c.ok);
        EXPECT_EQ(m.GetSender(), c.sender);
        EXPECT_EQ(m.GetRecipient(), c.recipient);
        EXPECT_EQ(m.GetSubject(), c.subject);
    }
}

// A failed parse still shows the lines found before it failed, but no To, Subject or Message-Id
// lines.
TEST_F(Rfc822Test, FailedParseShowsOnlyWhatWasFound) {
    std::string path = Message("From: a@b\r\n\r\nTo: c@d\r\n");
    Rfc822 m(path, show);
    EXPECT_FALSE(m.ParseMessage());
    EXPECT_EQ(shown, "\r\n[RFC822] Parsing Message <" + path + ">\r\n[RFC822] From: a@b\r\n");
}

// ParseStatus tells a missing sender, a missing recipient and a read failure apart.
TEST_F(Rfc822Test, ParseStatusTellsUnreadableFromUnparseable) {
    Rfc822 none(Message("To: c@d\r\n\r\n"));
    EXPECT_FALSE(none.ParseMessage());
    EXPECT_EQ(none.GetParseStatus(), Rfc822::ParseStatus::NoSender);
    Rfc822 noTo(Message("From: a@b\r\n\r\n", "b.msg"));
    EXPECT_FALSE(noTo.ParseMessage());
    EXPECT_EQ(noTo.GetParseStatus(), Rfc822::ParseStatus::NoRecipient);
    // A read error (not a permission: tests run as root) is reported with its reason.
    std::filesystem::create_directory(home.At("dir.msg"));
    // A directory opens but cannot be read, so GetReadError gives EISDIR.
    Rfc822 dir(home.At("dir.msg"));
    EXPECT_FALSE(dir.ParseMessage());
    EXPECT_EQ(dir.GetParseStatus(), Rfc822::ParseStatus::Unreadable);
    EXPECT_EQ(dir.GetReadError(), EISDIR);
}

// A NUL cuts the address at that point and marks it damaged. A NUL in a continuation line also
// marks it damaged, and a control byte is kept but marked. When X-To wins, the damaged To is never
// used.
TEST_F(Rfc822Test, AddressesCutByANulOrHoldingControlCharactersAreDamaged) {
    using namespace std::string_literals;
    struct Case {
        std::string header;
        std::string sender, recipient;
        bool senderDamaged, recipientDamaged;
    } cases[] = {
        {"From: a@b\r\nTo: ann\0@example.test\r\n"s, "a@b", "ann", false, true},
        {"From: a@b\r\nTo: <ann\0@x>\r\n"s, "a@b", "ann", false, true},
        {"From: a@b\r\nTo: ann@x\r\n \0continued\r\n"s, "a@b", "ann@x", false, true},
        {"From: a\x01@b\r\nTo: ann@x\r\n", "a\x01@b", "ann@x", true, false},
        {"From: a@b\0\r\nX-To bob@y\r\nTo: ann\0@x\r\n"s, "a@b", "bob@y", true, false},
        // A NUL in another field leaves the addresses whole.
        {"From: a@b\r\nSubject: x\0y\r\nTo: ann@x\r\n"s, "a@b", "ann@x", false, false},
    };
    for (const Case& c : cases) {
        Rfc822 m(Message(c.header + "\r\nbody\r\n"));
        ASSERT_TRUE(m.ParseMessage()) << c.header;
        EXPECT_EQ(m.GetSender(), c.sender) << c.header;
        EXPECT_EQ(m.GetRecipient(), c.recipient) << c.header;
        EXPECT_EQ(m.SenderDamaged(), c.senderDamaged) << c.header;
        EXPECT_EQ(m.RecipientDamaged(), c.recipientDamaged) << c.header;
    }
}

// A missing file gives ENOENT, and only the opening display line is shown.
TEST_F(Rfc822Test, MissingFileFailsToParse) {
    Rfc822 m(home.At("nothing.msg"), show);
    EXPECT_FALSE(m.ParseMessage());
    EXPECT_EQ(m.GetParseStatus(), Rfc822::ParseStatus::Unreadable);
    EXPECT_EQ(m.GetReadError(), ENOENT);
    EXPECT_EQ(shown, "\r\n[RFC822] Parsing Message <" + home.At("nothing.msg") + ">\r\n");
    // With an unreadable file, GetHeader returns nullopt rather than an empty string.
    EXPECT_FALSE(m.GetHeader("From: ").has_value());
}

TEST_F(Rfc822Test, FieldsStayWithin254Characters) {
    std::string longAddress = std::string(400, 'a') + "@b";
    Rfc822 m(Message("From: " + longAddress + "\r\nTo: c@d\r\n\r\n"));
    ASSERT_TRUE(m.ParseMessage());
    // A 402-character parsed sender is cut to at most 254, and the setter cuts to exactly 254.
    EXPECT_LE(m.GetSender().size(), 254u);
    m.SetSender(std::string(300, 's'));
    EXPECT_EQ(m.GetSender().size(), 254u);
}

// The name passed includes its colon and space, and angle brackets are stripped from the value.
TEST_F(Rfc822Test, GetHeader) {
    Rfc822 m(Message(
        "From: a@b\r\nTo: c@d\r\nDate: Tue, 05 Mar 96 14:07:09 EST\r\nX-Actual-To: <x@y>\r\n\r\n"
        "Body: no\r\n"));
    EXPECT_EQ(m.GetHeader("Date: "), std::optional<std::string>("Tue, 05 Mar 96 14:07:09 EST"));
    EXPECT_EQ(m.GetHeader("X-Actual-To: "), std::optional<std::string>("x@y"));
    // Only the header is searched, so a field found only in the body and a field that is absent
    // both give an empty string, not nullopt.
    EXPECT_EQ(m.GetHeader("Body: "), std::optional<std::string>(""));
    EXPECT_EQ(m.GetHeader("Cc: "), std::optional<std::string>(""));
}

TEST_F(Rfc822Test, DerivedValues) {
    // Comments are not part of the addresses, so the derived parts hold none.
    Rfc822 m(Message("From: box@host (Name)\r\nTo: user@example.com (Name)\r\n\r\n"));
    ASSERT_TRUE(m.ParseMessage());
    EXPECT_EQ(m.GetSenderMailbox(), "box");
    EXPECT_EQ(m.GetSenderDomain(), "host");
    EXPECT_EQ(m.GetRecipientMailbox(), "user");
    EXPECT_EQ(m.GetRecipientDomain(), "example.com");
    // The remote host is the recipient's domain.
    EXPECT_EQ(m.GetRemoteHost(), "example.com");

    Rfc822 plain(Message("From: nobody\r\nTo: local\r\n\r\n", "p.msg"));
    ASSERT_TRUE(plain.ParseMessage());
    EXPECT_EQ(plain.GetSenderMailbox(), "nobody");
    // With no "@", both the mailbox and the domain are the whole address.
    EXPECT_EQ(plain.GetSenderDomain(), "nobody");
    EXPECT_EQ(plain.GetRecipientMailbox(), "local");
    EXPECT_EQ(plain.GetRecipientDomain(), "local");
}

TEST_F(Rfc822Test, IsRemote) {
    // Domains are compared without regard to case, and an address with no "@" counts as remote.
    EXPECT_FALSE(Rfc822::IsRemote("user@Example.ORG", "example.org"));
    EXPECT_TRUE(Rfc822::IsRemote("user@other.org", "example.org"));
    EXPECT_TRUE(Rfc822::IsRemote("user", "example.org"));
    // Even with two "@" signs, an address counts as local when its text matches a local domain
    // that itself holds an "@".
    EXPECT_FALSE(Rfc822::IsRemote("a@b@example.org", "b@example.org"));

    // A parsed recipient is tested without its comment.
    Rfc822 local(Message("From: a@b\r\nTo: user@EXAMPLE.org (User)\r\n\r\n"));
    ASSERT_TRUE(local.ParseMessage());
    EXPECT_FALSE(Rfc822::IsRemote(local.GetRecipient(), "example.org"));
    Rfc822 remote(Message("From: a@b\r\nTo: user@elsewhere.net\r\n\r\n", "r.msg"));
    ASSERT_TRUE(remote.ParseMessage());
    EXPECT_TRUE(Rfc822::IsRemote(remote.GetRecipient(), "example.org"));
    EXPECT_EQ(remote.GetRemoteHost(), "elsewhere.net");
}

TEST_F(Rfc822Test, LockFileName) {
    // The last extension is replaced by an upper-case ".LCK", whatever the message's case. With no
    // extension, ".LCK" is appended; a dot in a directory name is not taken as an extension, and
    // of several extensions only the last is replaced.
    EXPECT_EQ(Rfc822("/q/KV0007.MSG").GetLockFileName(), "/q/KV0007.LCK");
    EXPECT_EQ(Rfc822("/q/kv0012.msg").GetLockFileName(), "/q/kv0012.LCK");
    EXPECT_EQ(Rfc822("/q/msg").GetLockFileName(), "/q/msg.LCK");
    EXPECT_EQ(Rfc822("/q.d/msg").GetLockFileName(), "/q.d/msg.LCK");
    EXPECT_EQ(Rfc822("/q/a.b.c").GetLockFileName(), "/q/a.b.LCK");
}

TEST_F(Rfc822Test, IsLockedWhateverTheCase) {
    struct LockCase {
        const char* message;
        const char* lock;  // nullptr: none
        bool locked;
    };
    // Lock names are matched without regard to case; a name with an added suffix such as ".old" is
    // not a lock.
    const std::vector<LockCase> cases = {
        {"KV0000.MSG", nullptr, false},
        {"KV0000.MSG", "KV0000.LCK", true},
        {"KV0000.MSG", "kv0000.lck", true},
        {"kv0000.msg", "KV0000.LCK", true},
        {"KV0000.MSG", "KV0000.lck", true},
        {"KV0000.MSG", "Kv0000.Lck", true},
        {"KV0000.MSG", "KV0001.LCK", false},
        {"msg", "msg.LCK", true},
        {"msg", "msg.lck", true},
        {"Message.Msg", "mESSAGE.lCK", true},
        {"KV0000.MSG", "KV0000.LCK.old", false},
    };
    int n = 0;
    for (const LockCase& c : cases) {
        SCOPED_TRACE(std::string(c.message) + " / " + (c.lock ? c.lock : "none"));
        // Each case gets its own directory, so a lock from one case cannot lock the next.
        std::string dir = "d" + std::to_string(n++) + "/";
        home.Write(dir + c.message, "From: a@b\r\nTo: c@d\r\n\r\n");
        if (c.lock) home.Write(dir + c.lock, "Lockcount=1\r\n");
        EXPECT_EQ(Rfc822(home.At(dir + c.message)).IsLocked(), c.locked);
    }
}

TEST_F(Rfc822Test, LockMadeAfterALookIsSeenAtOnce) {
    std::string msg = Message("From: a@b\r\nTo: c@d\r\n\r\n", "spool/KV0003.MSG");
    Rfc822 m(msg);
    EXPECT_FALSE(m.IsLocked());
    // The lock's mixed case differs from the message name's, so this also checks matching that
    // ignores case.
    home.Write("spool/kV0003.LcK", "Lockcount=1\r\n");
    EXPECT_TRUE(m.IsLocked());
    std::remove(home.At("spool/kV0003.LcK").c_str());
    EXPECT_FALSE(m.IsLocked());
    // Once the directory has settled, repeated looks use one listing and still see changes.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_FALSE(m.IsLocked());
    EXPECT_FALSE(m.IsLocked());
    home.Write("spool/Kv0003.lCk", "Lockcount=1\r\n");
    EXPECT_TRUE(m.IsLocked());
}

TEST_F(Rfc822Test, AttachmentTableHas24Slots) {
    Rfc822 m("x.msg");
    // The table holds 24 names; any add past that returns false and leaves the count at 24.
    for (int i = 1; i <= 24; ++i) EXPECT_TRUE(m.AddAttachmentName("/files/f" + std::to_string(i)));
    EXPECT_FALSE(m.AddAttachmentName("/files/f25"));
    EXPECT_FALSE(m.AddAttachmentName("/files/f26"));
    EXPECT_EQ(m.GetAttachmentCount(), 24);
    EXPECT_EQ(m.GetAttachmentName(1), "/files/f1");
    EXPECT_EQ(m.GetAttachmentName(24), "/files/f24");
    // Indexes run from 1 to the count; 0, negative values and anything past the count give an
    // empty string.
    EXPECT_EQ(m.GetAttachmentName(0), "");
    EXPECT_EQ(m.GetAttachmentName(25), "");
    EXPECT_EQ(m.GetAttachmentName(-1), "");

    Rfc822 two("y.msg");
    two.AddAttachmentName("/a");
    two.AddAttachmentName("/b");
    EXPECT_EQ(two.GetAttachmentName(2), "/b");
    EXPECT_EQ(two.GetAttachmentName(3), "");  // count + 1
}

TEST_F(Rfc822Test, PartBoundaryAndFileName) {
    Rfc822 m("a.msg");
    // The setters store the values as given, with no case change.
    m.SetPartBoundary("--XYZ");
    EXPECT_EQ(m.GetPartBoundary(), "--XYZ");
    m.SetMessageFileName("/new/place.msg");
    EXPECT_EQ(m.GetMessageFileName(), "/new/place.msg");
}

}  // namespace
}  // namespace korvane
