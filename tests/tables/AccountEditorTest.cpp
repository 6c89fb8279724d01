/*
 * Checks AccountEditor's Add and Save against a UserListObj opened on the test home's server
 * context. Add is expected to store a passing account, create its directories and drop one welcome
 * RAW file, while a refused Add leaves userlist.dat and rawfiles/ untouched. Save is handed the
 * record string as it was read before editing: an unchanged save must leave every table file byte
 * for byte, and a save over a record that changed since that read is refused. The server's own
 * account keeps its name, format, decoding and forwarding through an edit, but still takes a new
 * POP password.
 */
#include "tables/AccountEditor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TablesHome.h"
#include "base/Strings.h"
#include "tables/UserListObj.h"
#include "tables/UserPacket.h"

namespace korvane::test {
namespace {

class AccountEditorTest : public TablesHome {
  protected:
    // Only the real name is set, so the mailbox is left to be derived: both "Mary Smith" and "Mary
    // Jones" end up wanting mailbox "Mary", which the duplicate case relies on.
    UserPacket NewAccount(const std::string& realName) {
        UserPacket p;
        p.realName = realName;
        p.FilterAllStrings(Server());
        return p;
    }

    // Built once per test over the same server context, so records stored by Add are found by the
    // lookups that follow in that test.
    UserListObj users{Server()};
    // Receives the reason text when a call is refused, and is streamed into failed assertions.
    std::string refusal;
};

TEST_F(AccountEditorTest, AddStoresOnlyAPassingAccountAndWelcomesIt) {
    UserPacket mary = NewAccount("Mary Smith");
    mary.signatureFile = home.At("mary.sig");
    ASSERT_TRUE(AccountEditor::Add(Server(), users, mary, &refusal)) << refusal;
    const int index = users.GetUserByMailbox("Mary");
    ASSERT_GE(index, 0);
    EXPECT_EQ(users.GetSignatureFile(index), home.At("mary.sig"));
    EXPECT_TRUE(home.Exists("users/Mary/files"));
    // The welcome for the first account is the only RAW file and takes the first number, KV0000.
    EXPECT_EQ(home.Files("rawfiles"), std::vector<std::string>{"KV0000.RAW"});

    // The same name again: refused, nothing stored, nobody welcomed.
    const std::string list = home.Read("userlist.dat");
    // A different real name with the same first word, so its derived mailbox collides with the
    // stored one.
    UserPacket again = NewAccount("Mary Jones");
    EXPECT_FALSE(AccountEditor::Add(Server(), users, again, &refusal));
    EXPECT_EQ(refusal, text::kAcctMailboxInUse);
    // Compared byte for byte with the copy taken before, so any partial write by the refused Add
    // would show.
    EXPECT_EQ(home.Read("userlist.dat"), list);
    EXPECT_EQ(home.Files("rawfiles").size(), 1u);
}

// An edit is checked against the account as it was read: its own mailbox and POP name do not
// count as taken, and a record changed meanwhile is not overwritten.
TEST_F(AccountEditorTest, SaveChecksAgainstTheRecordAsRead) {
    UserPacket mary = NewAccount("Mary Smith");
    ASSERT_TRUE(AccountEditor::Add(Server(), users, mary, &refusal));
    // Longer than a packet holds (set by a mail command, say).
    const std::string longAddress = std::string(50, 'm') + "@elsewhere.net";
    // A 64-character address set on the list directly, longer than a packet holds; the unchanged
    // save below must not cut it, which the file comparison checks.
    users.SetIsForwarding(users.GetUserByMailbox("Mary"), 0, longAddress);
    // The full record as it stands now; Save compares the stored record against it to detect a
    // change made meanwhile.
    const std::string read = users.GetRecord(users.GetUserByMailbox("Mary"));

    // Saved without a change: every file stays as it was.
    const std::vector<std::string> files = {"userlist.dat", "forward.dat", "formats.dat"};
    std::vector<std::string> before;
    for (const std::string& f : files) before.push_back(home.Read(f));
    UserPacket same = UserPacket::FromIndex(users, users.FindRecord(read));
    ASSERT_TRUE(AccountEditor::Save(Server(), users, read, same, &refusal)) << refusal;
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(home.Read(files[i]), before[i]);
    // A save with no change is expected not to create the signature table at all.
    EXPECT_FALSE(home.Exists("signatur.dat"));

    UserPacket edit = UserPacket::FromIndex(users, users.FindRecord(read));
    edit.realName = "Mary Carter";
    edit.signatureFile = "/srv/sig/mary";
    ASSERT_TRUE(AccountEditor::Save(Server(), users, read, edit, &refusal)) << refusal;
    const int index = users.GetUserByMailbox("Mary");
    EXPECT_EQ(users.GetUserNameA(index), "Mary Carter");
    EXPECT_EQ(users.GetSignatureFile(index), "/srv/sig/mary");

    // Saving over the record as first read, now outdated, is refused.
    const std::string now = users.GetRecord(index);
    edit.realName = "Mary Late";
    // After the save above, the record no longer equals read, so this stale save is refused and
    // the record stays equal to now.
    EXPECT_FALSE(AccountEditor::Save(Server(), users, read, edit, &refusal));
    EXPECT_EQ(refusal, text::Format(text::kAccountChangedSinceRead, "Mary"));
    EXPECT_EQ(users.GetRecord(users.GetUserByMailbox("Mary")), now);
}

TEST_F(AccountEditorTest, ServerAccountKeepsItsIdentity) {
    UserPacket server = NewAccount("korvane");
    // The mailbox is set by hand to the server's own name, which is what makes this the server
    // account.
    server.mailbox = "Korvane";
    server.realName = "Korvane Server";
    ASSERT_TRUE(AccountEditor::Add(Server(), users, server, &refusal)) << refusal;
    const std::string read = users.GetRecord(users.GetUserByMailbox("Korvane"));

    UserPacket edit = UserPacket::FromIndex(users, users.FindRecord(read));
    edit.mailbox = "boss";
    edit.realName = "Boss";
    edit.selectedFormat = "HTML";
    edit.autoDecode = 1;
    edit.forwarding = 1;
    edit.forwardAddress = "x@elsewhere.net";
    edit.popPassword = "secret";
    // Mailbox, name, format, decoding and forwarding edits are all dropped; only the POP password
    // is expected to be stored.
    ASSERT_TRUE(AccountEditor::Save(Server(), users, read, edit, &refusal)) << refusal;
    const int index = users.GetUserByMailbox("Korvane");
    ASSERT_GE(index, 0);
    EXPECT_EQ(users.GetUserNameA(index), "Korvane Server");
    EXPECT_EQ(users.GetMailboxFormat(index), "RFC822");
    EXPECT_FALSE(users.AutoDecode(index));
    EXPECT_FALSE(users.IsForwarding(index));
    EXPECT_EQ(users.GetUserPopPassword(index), "secret");
}

}  // namespace
}  // namespace korvane::test
