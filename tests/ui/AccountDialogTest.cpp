/*
 * Drives the account editor through its named child widgets. The home holds two accounts, ann and
 * bob, with their forwarding and format files, and the tests check the files the dialog writes on
 * OK. A new account is filled from the real name through the templates, stored with its
 * directories, and sent a welcome message. An OK with nothing changed leaves every file byte for
 * byte as it was, even bob's unknown format. A refused OK shows one message box through the
 * console and leaves the dialog open and the files unchanged.
 */
#include "ui/AccountDialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <functional>
#include <string>
#include <vector>

#include "ConfiguredHome.h"
#include "base/Strings.h"
#include "tables/UserListObj.h"

namespace korvane::ui {
namespace {

// Builds one userlist.dat line: fields padded with spaces, or cut, to widths 30, 30, 90, 90, 20
// and 20, then the four Y/N flags, 16 spaces and CR LF.
std::string Record(std::string_view mailbox, std::string_view name, std::string_view mailDir,
                   std::string_view fileDir, std::string_view pop, std::string_view password,
                   std::string_view flags) {
    auto pad = [](std::string_view s, std::size_t n) {
        std::string r(s);
        r.resize(n, ' ');
        return r;
    };
    return pad(mailbox, 30) + pad(name, 30) + pad(mailDir, 90) + pad(fileDir, 90) + pad(pop, 20) +
           pad(password, 20) + std::string(flags) + std::string(16, ' ') + "\r\n";
}

class AccountDialogTest : public test::ConfiguredHome {
  protected:
    void SetUp() override {
        ConfiguredHome::SetUp();
        home.Write("HTML.mbf", "$BODY$\r\n");
        home.Write("userlist.dat", kAnn + kBob);
        home.Write("forward.dat", "[Forwarding]\r\nbob=bob@elsewhere.net\r\n");
        // bob's format file is gone and its name is long; it must survive an edit all the same.
        home.Write("formats.dat", "[MailboxFormat]\r\nann=RFC822\r\nbob=OLDSTYLEWITHALONGNAME\r\n");
        // Both records must import before any test runs.
        ASSERT_EQ(users.ImportUsers(), 2);
    }

    template <typename T = QLineEdit>
    static T* Get(AccountDialog& dialog, const char* name) {
        T* widget = dialog.findChild<T*>(name);
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value; a missing widget fails the test and yields null.
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // The four files an account touches, read whole so a test can tell that nothing was rewritten.
    std::vector<std::string> Files() {
        return {home.Read("userlist.dat"), home.Read("forward.dat"), home.Read("formats.dat"),
                home.Read("signatur.dat")};
    }

    const std::string kAnn =
        Record("ann", "Ann Smith", "users/ann/", "users/ann/files/", "ann", "pw1", "YNYN");
    const std::string kBob =
        Record("bob", "Bob Jones", "users/bob/", "users/bob/files/", "bob", "pw2", "NYYY");
    UserListObj users{Server()};
};

TEST_F(AccountDialogTest, NewAccountIsFilledFromTheRealNameAndStored) {
    AccountDialog dialog(Server(), users, -1, console);
    EXPECT_EQ(Get<QComboBox>(dialog, "format")->count(), 2);  // RFC822 and HTML
    QLineEdit* name = Get(dialog, "realName");
    name->setText("Mary Smith");
    // setText does not emit textEdited, the signal for typing, so the test emits it to make the
    // dialog refill the fields from the name.
    emit name->textEdited(name->text());
    EXPECT_EQ(Get(dialog, "mailbox")->text(), "Mary");
    EXPECT_EQ(Get(dialog, "mailDir")->text(), "users/Mary/");
    EXPECT_EQ(Get(dialog, "popPassword")->text(), ".Mary");

    Get(dialog, "popPassword")->setText("secret");  // the operator may change what was filled
    Get<QComboBox>(dialog, "format")->setCurrentText("HTML");
    dialog.accept();

    EXPECT_TRUE(console.boxes.empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Ann's record is written back unchanged, bob's is kept, and Mary is appended with flags YNYN.
    EXPECT_EQ(home.Read("userlist.dat"),
              Record("ann", "Ann Smith", "users/ann/", "users/ann/files/", "ann", "pw1", "YNYN") +
                  kBob +
                  Record("Mary", "Mary Smith", "users/Mary/", "users/Mary/files/", "Mary", "secret",
                         "YNYN"));
    EXPECT_EQ(home.Read("formats.dat"),
              "[MailboxFormat]\r\nann=RFC822\r\nbob=OLDSTYLEWITHALONGNAME\r\nMary=HTML\r\n");
    EXPECT_TRUE(home.Exists("users/Mary/files"));
    EXPECT_EQ(home.Files("rawfiles").size(), 1u);  // the welcome message
}

TEST_F(AccountDialogTest, EditRoundTripsAndStoresChanges) {
    const std::vector<std::string> before = Files();
    {
        AccountDialog dialog(Server(), users, users.GetUserByMailbox("bob"), console);
        // bob's format has no .mbf file, yet it is shown as stored.
        EXPECT_EQ(Get<QComboBox>(dialog, "format")->currentText(), "OLDSTYLEWITHALONGNAME");
        EXPECT_EQ(Get(dialog, "forwardAddress")->text(), "bob@elsewhere.net");
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(Files(), before);

    AccountDialog dialog(Server(), users, users.GetUserByMailbox("ann"), console);
    Get(dialog, "realName")->setText("Ann Carter");
    Get(dialog, "popPassword")->setText("pw9");
    Get<QCheckBox>(dialog, "forwarding")->setChecked(true);
    Get(dialog, "forwardAddress")->setText("ann@elsewhere.net");
    Get<QCheckBox>(dialog, "remoteControl")->setChecked(true);
    Get<QComboBox>(dialog, "format")->setCurrentText("HTML");
    Get(dialog, "signatureFile")->setText("/srv/sig/ann");
    dialog.accept();

    EXPECT_TRUE(console.boxes.empty());
    // Checking forwarding and remote control turns ann's second and fourth flags to Y.
    EXPECT_EQ(
        home.Read("userlist.dat"),
        Record("ann", "Ann Carter", "users/ann/", "users/ann/files/", "ann", "pw9", "YYYY") + kBob);
    // The new forwarding entry follows bob's, the format is replaced in place, and signatur.dat is
    // created with its section.
    EXPECT_EQ(home.Read("forward.dat"),
              "[Forwarding]\r\nbob=bob@elsewhere.net\r\nann=ann@elsewhere.net\r\n");
    EXPECT_EQ(home.Read("formats.dat"),
              "[MailboxFormat]\r\nann=HTML\r\nbob=OLDSTYLEWITHALONGNAME\r\n");
    EXPECT_EQ(home.Read("signatur.dat"), "[Signatures]\r\nann=/srv/sig/ann\r\n");
    EXPECT_TRUE(home.Files("rawfiles").empty());  // no welcome for an edit
}

// A refused OK shows its text and leaves the editor open and the files as they were.
TEST_F(AccountDialogTest, RefusalsKeepTheEditorOpen) {
    struct Case {
        const char* name;
        std::function<void(AccountDialog&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"reserved", [](AccountDialog& d) { Get(d, "realName")->setText("Postmaster"); },
         text::kAcctReservedName},
        {"taken", [](AccountDialog& d) { Get(d, "mailbox")->setText("BOB"); },
         text::kAcctMailboxInUse},
        {"another's mailbox", [](AccountDialog& d) { Get(d, "mailDir")->setText("users/bob"); },
         text::Format(text::kAcctMailDirSharedWith, "users/bob/", "is", "mail", "bob",
                      "Bob Jones")},
        {"nowhere",
         [](AccountDialog& d) {
             Get<QCheckBox>(d, "forwarding")->setChecked(true);
             Get(d, "forwardAddress")->clear();
         },
         text::kAcctNeedForwardAddress},
        {"changed meanwhile",
         [this](AccountDialog&) { users.SetUserPopPassword(users.GetUserByMailbox("ann"), "x"); },
         text::Format(text::kAccountChangedSinceRead, "ann")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Re-importing for each case rebuilds the list from the unchanged files, undoing the
        // password the last case changed in memory.
        ASSERT_EQ(users.ImportUsers(), 2);
        const std::vector<std::string> before = Files();
        console.boxes.clear();
        AccountDialog dialog(Server(), users, users.GetUserByMailbox("ann"), console);
        // Shown so isVisible can tell that the refused accept left the dialog open.
        dialog.show();
        c.change(dialog);
        dialog.accept();
        ASSERT_EQ(console.boxes.size(), 1u);
        EXPECT_EQ(console.boxes[0].title, "Program Information");
        EXPECT_EQ(console.boxes[0].text, c.message);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(Files(), before);
    }
}

TEST_F(AccountDialogTest, ServerAccountKeepsItsIdentityFieldsFixed) {
    home.Write("userlist.dat", Record("Korvane", "Korvane Server", "users/k/", "users/k/files/",
                                      "korvane", "pw", "NNYY"));
    ASSERT_EQ(users.ImportUsers(), 1);
    // Record 0, the server's own account: its identity, forwarding and format widgets are
    // disabled, while its POP password stays editable.
    AccountDialog dialog(Server(), users, 0, console);
    for (const char* name : {"mailbox", "realName", "forwardAddress"}) {
        EXPECT_FALSE(Get(dialog, name)->isEnabled()) << name;
    }
    EXPECT_FALSE(Get<QComboBox>(dialog, "format")->isEnabled());
    EXPECT_FALSE(Get<QCheckBox>(dialog, "forwarding")->isEnabled());
    EXPECT_TRUE(Get(dialog, "popPassword")->isEnabled());
}

}  // namespace
}  // namespace korvane::ui
