// The RAW converter: valid files become one message per recipient, byte for byte; each broken
// kind is kept or returned; attachments are encoded into every copy and "-X" files removed
// once, after the messages are durable; list recipients give reply-to and notice; mail the server
// composed is never fanned out through a list.
#include "services/RawWnd.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ServicesFixture.h"
#include "base/DateStamp.h"
#include "base/Strings.h"
#include "message/Base64.h"
#include "platform/FlushWorker.h"
#include "queue/DeliveryBatch.h"
#include "tables/UserListObj.h"

namespace korvane::test {
namespace {

// 14:30:59 on 5 December 1997 in the tests' zone (UTC).
constexpr std::time_t kMoment = 881332259;
const std::string kId = "<KORVANE9712051430.AA3059.0007@example.org>";
const std::string kBoundary = "1205-1430-59-PART-BREAK";

// Lists as the router answers for them: "team@example.org" is a plain list of two members,
// "mods@example.org" a moderated one.
class FakeLists : public RawListLookups {
  public:
    bool IsValidGroup(const std::string& address) override {
        return address == "team@example.org" || address == "mods@example.org";
    }
    void ExpandMailingLists(const std::string& sender, std::vector<Recipient>& r) override {
        using Via = Recipient::Via;
        std::vector<Recipient> out, added;
        for (const Recipient& a : r) {
            if (a.address == "team@example.org") {
                added.push_back({"ann@example.org", Via::kList, "Team", {}});
                added.push_back({"joe@remote.example", Via::kList, "Team", {}});
            } else if (a.address == "mods@example.org") {
                added.push_back(
                    {"mod@example.org", Via::kModeratedList, "mods@example.org", sender});
            } else {
                out.push_back(a);
            }
        }
        out.insert(out.end(), added.begin(), added.end());
        r = out;
    }
};

int Count(const std::string& text, const std::string& word) {
    int n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

class RawWndTest : public ServicesTest {
  protected:
    void SetUp() override {
        ServicesTest::SetUp();
        home.Write("mlspool/.keep", "");
        std::remove(home.At("mlspool/.keep").c_str());
    }

    // Converts rawfiles/IN.RAW and, when staged, commits the messages (which takes the RAW file).
    RawWnd::Outcome Convert(const std::string& raw, RawListLookups* lists = nullptr) {
        home.Write("rawfiles/IN.RAW", raw);
        RawWnd wnd(Server(), nullptr, lists, home.At("rawfiles/IN.RAW"));
        wnd.SetupWindow(kMoment, 7);
        DeliveryBatch batch;
        RawWnd::Outcome outcome = wnd.ConvertMessage(batch);
        if (outcome == RawWnd::Outcome::kStaged) {
            bool done = false, all = false;
            batch.Commit(client, [&](const std::vector<DeliveryBatch::Outcome>& o, bool flushed) {
                all = flushed;
                for (const auto& e : o) all = all && e.error == 0;
                done = true;
            });
            QElapsedTimer t;
            t.start();
            while (!done && t.elapsed() < 5000) QCoreApplication::processEvents();
            EXPECT_TRUE(done && all);
        }
        return outcome;
    }

    // The spool's messages in name order.
    std::vector<std::string> Spool() {
        std::vector<std::string> out;
        for (const std::string& f : home.Files("mlspool")) out.push_back(home.Read("mlspool/" + f));
        return out;
    }

    std::string Head(const std::string& to, const std::string& replyTo, const std::string& subject,
                     const std::string& extra = "",
                     const std::string& contentType = "Content-Type: text/plain; charset=us-ascii",
                     const std::string& actualTo = "bob@example.org") {
        const std::string stamp = GetDateStamp(kMoment);
        return "Recieved: from ann@example.org by example.org [" + Config().GetDomainIp() +
               "]\r\n" + "   with VidIvoza! (" + std::string(text::kProductId) + "); " + stamp +
               "\r\n" + "Return-Path: ann@example.org\r\nDate: " + stamp +
               "\r\nMessage-ID: " + kId + "\r\nMime-Version: 1.0\r\n" + contentType +
               "\r\nFrom: ann@example.org\r\nTo: " + to + "\r\nReply-To: " + replyTo +
               "\r\nX-Actual-To: " + actualTo +
               "\r\nX-Actual-From: ann@example.org\r\nSubject: " + subject + "\r\n" + extra +
               "X-Mailer: " + std::string(text::kProductId) + "\r\n\r\n";
    }

    platform::FlushWorker worker;
    platform::FlushWorker::Client client{worker};
};

TEST_F(RawWndTest, MessageIdAndBoundaryFormats) {
    EXPECT_EQ(RawWnd::FormatMessageId(kMoment, 7, "example.org"), kId);
    EXPECT_EQ(RawWnd::FormatBoundary(kMoment), kBoundary);
    // Conversions within one second differ by their sequence number.
    EXPECT_NE(RawWnd::FormatMessageId(kMoment, 1, "d"), RawWnd::FormatMessageId(kMoment, 2, "d"));
    // From 2000 on the year field has three digits.
    EXPECT_EQ(RawWnd::FormatMessageId(1765636259, 12, "d").substr(0, 11), "<KORVANE125");
}

TEST_F(RawWndTest, ValidFilesBecomeOneMessagePerRecipient) {
    const std::string body = "Hello\r\n.\r\n..dots stay\r\nlast line without end";
    struct Case {
        const char* name;
        std::string raw;
        std::vector<std::string> messages;
    } cases[] = {
        {"plain",
         "From <ann@example.org>\r\nTo <bob@example.org>\r\nSubject <Hi there>\r\n\r\n" + body,
         {Head("bob@example.org", "ann@example.org", "Hi there") + body + "\r\n"}},
        {"no subject, LF line ends, blanks in the empty line",
         "from <ann@example.org>\nTO <bob@example.org>\n  \nline 1\nline 2\n",
         {Head("bob@example.org", "ann@example.org", "None Provided") + "line 1\r\nline 2\r\n"}},
        {"Cc recipients follow the first, all with its X-Actual-To",
         "From <ann@example.org>\r\nTo <c@example.org>\r\nCc <a@x.example,  b@y.example>\r\n"
         "Subject <S>\r\n\r\nB\r\n",
         {Head("c@example.org", "ann@example.org", "S", "",
               "Content-Type: text/plain; charset=us-ascii", "c@example.org") +
              "B\r\n",
          Head("a@x.example", "ann@example.org", "S", "",
               "Content-Type: text/plain; charset=us-ascii", "c@example.org") +
              "B\r\n",
          Head("b@y.example", "ann@example.org", "S", "",
               "Content-Type: text/plain; charset=us-ascii", "c@example.org") +
              "B\r\n"}},
        {"flags and the server's mark",
         "From <ann@example.org>\r\nTo <bob@example.org>\r\nSubject <S>\r\n  X-Flag=Priority\r\n"
         "X-Flag=Second one\r\nAuto-Submitted <auto-generated>\r\n\r\nB\r\n",
         {Head("bob@example.org", "ann@example.org", "S",
               "X-Flag: Priority\r\nX-Flag: Second one\r\nAuto-Submitted: auto-generated\r\n") +
          "B\r\n"}},
        {"header injection stays on its line",
         "From <ann@example.org>\r\nTo <bob@example.org>\r\nSubject <a\rBcc: x@y>\r\n\r\nB\r\n",
         {Head("bob@example.org", "ann@example.org", "a Bcc: x@y") + "B\r\n"}},
    };
    for (const Case& c : cases) {
        for (const std::string& f : home.Files("mlspool"))
            std::remove(home.At("mlspool/" + f).c_str());
        EXPECT_EQ(Convert(c.raw), RawWnd::Outcome::kStaged) << c.name;
        EXPECT_EQ(Spool(), c.messages) << c.name;
        EXPECT_FALSE(home.Exists("rawfiles/IN.RAW")) << c.name;
    }
    EXPECT_NE(shown.find("\r\n[RAW] Converting <" + home.At("rawfiles/IN.RAW") +
                         ">\r\n[RAW] From: ann@example.org\r\n[RAW] To: bob@example.org\r\n"
                         "[RAW] Subject: Hi there\r\n[RAW] Message-Id: " +
                         kId + "\r\n[RAW] Convertion completed\r\n"),
              std::string::npos);
}

TEST_F(RawWndTest, BrokenFilesAreKeptOrReturned) {
    const std::string returned =
        "From <Korvane@example.org>\r\nTo <ann@example.org>\r\n"
        "Subject <Returned Mail>\r\nAuto-Submitted <auto-generated>\r\n\r\n" +
        std::string(text::kRawReturnedText) + "\r\nProblem: ";
    const std::string noTo = "From <ann@example.org>\r\nSubject <S>\r\n\r\nB\r\n";
    const std::string noBody = "From <ann@example.org>\r\nTo <bob@example.org>\r\nB\r\n";
    const std::string noComma =
        "From <ann@example.org>\r\nTo <bob@example.org>\r\nX-Flag=ATTACH <" + home.At("f.txt") +
        ">\r\n\r\nB\r\n";
    home.Write("f.txt", "data");
    const std::string device =
        "From <ann@example.org>\r\nTo <bob@example.org>\r\n"
        "X-Flag=ATTACH </dev/zero>\r\n\r\nB\r\n";
    struct Case {
        const char* name;
        std::string raw;
        RawWnd::Outcome outcome;
        std::string log;
        std::string returnedFile;  // empty: none written
        bool rawStays;
    } cases[] = {
        {"no from", "To <bob@example.org>\r\n\r\nB\r\n", RawWnd::Outcome::kKept,
         "[RAW] Missing \"from <mailbox@example.org>\"\r\n", "", true},
        {"no to", noTo, RawWnd::Outcome::kReturned,
         "[RAW] Missing \"to <mailbox@example.org>\"\r\n",
         returned + "[RAW] Missing \"to <mailbox@example.org>\"\r\n\r\n[Original RAW Message]\r\n" +
             noTo,
         false},
        {"no empty line", noBody, RawWnd::Outcome::kReturned, "[RAW] Missing message body\r\n",
         returned + "[RAW] Missing message body\r\n\r\n[Original RAW Message]\r\n" + noBody, false},
        {"attachment without a comma keeps its \">\"", noComma, RawWnd::Outcome::kReturned,
         "[RAW] Can't access specified attachment file.\r\n",
         returned +
             "[RAW] Can't access specified attachment file.\r\n\r\n[Original RAW Message]\r\n" +
             noComma,
         false},
        {"a device is no attachment: reading it would never end", device,
         RawWnd::Outcome::kReturned, "[RAW] Can't access specified attachment file.\r\n",
         returned +
             "[RAW] Can't access specified attachment file.\r\n\r\n[Original RAW Message]\r\n" +
             device,
         false},
        {"the server's own broken file goes without a return",
         "From <korvane@example.org>\r\nSubject <S>\r\n\r\nB\r\n", RawWnd::Outcome::kReturned,
         "[RAW] Missing \"to", "", false},
    };
    for (const Case& c : cases) {
        for (const std::string& f : home.Files("rawfiles"))
            std::remove(home.At("rawfiles/" + f).c_str());
        shown.clear();
        EXPECT_EQ(Convert(c.raw), c.outcome) << c.name;
        EXPECT_NE(shown.find(c.log), std::string::npos) << c.name << shown;
        EXPECT_EQ(home.Exists("rawfiles/IN.RAW"), c.rawStays) << c.name;
        std::vector<std::string> files = home.Files("rawfiles");
        std::erase(files, "IN.RAW");
        if (c.returnedFile.empty()) {
            EXPECT_TRUE(files.empty()) << c.name;
        } else {
            ASSERT_EQ(files, std::vector<std::string>{"KV0000.RAW"}) << c.name;
            EXPECT_EQ(home.Read("rawfiles/KV0000.RAW"), c.returnedFile) << c.name;
        }
        EXPECT_TRUE(home.Files("mlspool").empty()) << c.name;
    }
    // A RAW file that cannot be read stays.
    home.Write("rawfiles/DIR.RAW/x", "");
    RawWnd wnd(Server(), nullptr, nullptr, home.At("rawfiles/DIR.RAW/missing"));
    DeliveryBatch batch;
    EXPECT_EQ(wnd.ConvertMessage(batch), RawWnd::Outcome::kKept);
    EXPECT_EQ(wnd.ParseRawFile(), RawWnd::ParseResult::kCantOpen);
}

TEST_F(RawWndTest, AttachmentsGoIntoEveryCopyAndMarkedOnesAreRemovedOnce) {
    std::string data;
    for (int i = 0; i < 100; ++i) data += static_cast<char>(i * 37);
    home.Write("files/keep.gif", data);
    home.Write("files/drop.bin", "abc");
    home.Write("mimetype.dat", "[MimeTypes]\r\nGIF=image/gif\r\n");
    const std::string raw =
        "From <ann@example.org>\r\nTo <bob@example.org>\r\nCc <c@example.org>\r\n"
        "Subject <Files>\r\nX-Flag=ATTACH <" +
        home.At("files/keep.gif") + ", MIME>\r\nX-Flag=ATTACH <" + home.At("files/drop.bin") +
        ", MIME>-x\r\n\r\nSee attached.\r\n";
    ASSERT_EQ(Convert(raw), RawWnd::Outcome::kStaged);
    std::vector<std::string> messages = Spool();
    ASSERT_EQ(messages.size(), 2u);

    Base64Encoder encoder;
    StringSink gif, bin;
    encoder.EncodeBytes(data, gif);
    encoder.EncodeBytes("abc", bin);
    const std::string multipart = "Content-Type: multipart/mixed; boundary=\"" + kBoundary + "\"";
    const std::string tail =
        std::string(text::kRawMimeNotice) + "\r\n--" + kBoundary +
        "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nSee attached.\r\n"
        ": Message contains [2] file attachments\r\n"
        "\r\n--" +
        kBoundary +
        "\r\nContent-Type: image/gif; charset=us-ascii; name=\"keep.gif\"\r\n"
        "Content-Transfer-Encoding: BASE64\r\nContent-ID: " +
        kId + "\r\nContent-Description: \r\n\r\n" + gif.text + "\r\n--" + kBoundary +
        "\r\nContent-Type: application/octet-stream; charset=us-ascii; name=\"drop.bin\"\r\n"
        "Content-Transfer-Encoding: BASE64\r\nContent-ID: " +
        kId + "\r\nContent-Description: \r\n\r\n" + bin.text + "--" + kBoundary + "--\r\n";
    EXPECT_EQ(messages[0],
              Head("bob@example.org", "ann@example.org", "Files", "", multipart) + tail);
    EXPECT_EQ(messages[1], Head("c@example.org", "ann@example.org", "Files", "", multipart) + tail);
    EXPECT_TRUE(home.Exists("files/keep.gif"));
    EXPECT_FALSE(home.Exists("files/drop.bin"));
    EXPECT_EQ(Count(shown, "[RAW] Encoding attached file ["), 4);
}

TEST_F(RawWndTest, ListCopiesCarryReplyToAndNotice) {
    home.Write("listwarn.dat", "# comment\r\nList {$LISTNAME$} from ($POSTER$)\r\n");
    home.Write("modwarn.dat", "Moderated {$LISTNAME$} by ($POSTER$)\r\n");
    Config().SetListWarnFileName("listwarn.dat");
    FakeLists lists;
    ASSERT_EQ(Convert("From <ann@example.org>\r\nTo <team@example.org>\r\nCc <mods@example.org>\r\n"
                      "Subject <S>\r\n\r\nB\r\n",
                      &lists),
              RawWnd::Outcome::kStaged);
    std::vector<std::string> m = Spool();
    ASSERT_EQ(m.size(), 3u);
    const std::string ct = "Content-Type: text/plain; charset=us-ascii";
    EXPECT_EQ(m[0], Head("ann@example.org", "Team@example.org", "S", "", ct, "team@example.org") +
                        "List {Team} from (ann@example.org)\r\nB\r\n");
    EXPECT_EQ(m[1],
              Head("joe@remote.example", "Team@example.org", "S", "", ct, "team@example.org") +
                  "List {Team} from (ann@example.org)\r\nB\r\n");
    EXPECT_EQ(m[2], Head("mod@example.org", "mods@example.org", "S", "", ct, "team@example.org") +
                        "Moderated {mods@example.org} by (ann@example.org)\r\nB\r\n");
}

TEST_F(RawWndTest, AnAccountsSignatureFollowsTheText) {
    auto pad = [](std::string v, std::size_t n) {
        v.resize(n, ' ');
        return v;
    };
    home.Write("userlist.dat", pad("ann", 30) + pad("Ann Example", 30) + pad("users/ann/", 90) +
                                   pad("users/ann/files/", 90) + pad("ann", 20) + pad("pw", 20) +
                                   "NNYN" + std::string(16, ' ') + "\r\n");
    UserListObj users{Server()};
    ASSERT_EQ(users.ImportUsers(), 1);
    home.Write("ann.sig", "-- \r\nAnn, no line end");
    users.SetSignatureFile(0, home.At("ann.sig"));

    home.Write("rawfiles/IN.RAW", "From <Ann@example.org>\r\nTo <bob@example.org>\r\n\r\nText\r\n");
    RawWnd wnd(Server(), &users, nullptr, home.At("rawfiles/IN.RAW"));
    wnd.SetupWindow(kMoment, 7);
    DeliveryBatch batch;
    ASSERT_EQ(wnd.ConvertMessage(batch), RawWnd::Outcome::kStaged);
    bool done = false;
    batch.Commit(client, [&](const std::vector<DeliveryBatch::Outcome>&, bool) { done = true; });
    while (!done) QCoreApplication::processEvents();
    std::vector<std::string> m = Spool();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].substr(m[0].find("\r\n\r\n") + 4), "Text\r\n-- \r\nAnn, no line end");
}

TEST_F(RawWndTest, ServerComposedMailToAListIsSetAside) {
    FakeLists lists;
    const std::string raw =
        "From <Korvane@example.org>\r\nTo <ann@example.org>\r\n"
        "Cc <team@example.org>\r\nSubject <RE: x>\r\n"
        "Auto-Submitted <auto-replied>\r\n\r\nB\r\n";
    EXPECT_EQ(Convert(raw, &lists), RawWnd::Outcome::kSetAside);
    EXPECT_TRUE(home.Files("mlspool").empty());
    EXPECT_FALSE(home.Exists("rawfiles/IN.RAW"));
    ASSERT_EQ(home.Files("badmsgs"), std::vector<std::string>{"KV0000.RAW"});
    EXPECT_EQ(home.Read("badmsgs/KV0000.RAW"), raw);
    EXPECT_NE(shown.find("is addressed to the mailing list <team@example.org>"), std::string::npos);
}

TEST_F(RawWndTest, NothingIsStagedWhenAMessageCannotBeWritten) {
    // The spool is a file: no message can be made, and the RAW file stays for the next run.
    std::filesystem::remove_all(home.At("mlspool"));
    home.Write("mlspool", "not a directory");
    EXPECT_EQ(
        Convert(
            "From <ann@example.org>\r\nTo <bob@example.org>\r\nCc <c@example.org>\r\n\r\nB\r\n"),
        RawWnd::Outcome::kKept);
    EXPECT_TRUE(home.Exists("rawfiles/IN.RAW"));
    EXPECT_TRUE(WorkFiles().empty());
}

}  // namespace
}  // namespace korvane::test
