// The operator's numbered commands: each number reaches its operation, Edit and Delete act on
// the entry selected in the status window's name lists, and deletion asks and refuses as the
// operator expects.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <vector>

#include "TestHome.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "engine/OperatorCommands.h"
#include "engine/Router.h"
#include "engine/StatusWnd.h"
#include "tables/GroupList.h"
#include "tables/UserListObj.h"

namespace korvane {
namespace {

using platform::NameKind;
using test::TestHome;

// Records which window each command asked for, with what it was given.
class RecordingDialogs : public ConsoleDialogs {
  public:
    // Labels of each dialog, chooser and window request, in call order. Tests clear it before the
    // command they check.
    std::vector<std::string> calls;
    // What every Choose* call returns. Empty stands for a cancelled chooser.
    std::string chosenFile;

    // Records what and answers Cancelled, so no command goes on past its dialog to change any
    // table.
    DialogResult Call(std::string what) {
        calls.push_back(std::move(what));
        return DialogResult::Cancelled;
    }
    DialogResult RunSetupDialog(SetupPacket&) override { return Call("setup"); }
    DialogResult RunTemplateEditor(Setup&) override { return Call("templates"); }
    DialogResult RunGatewayEditor(const ServerContext&) override { return Call("gateways"); }
    DialogResult RunKillFileEditor(const ServerContext&, const std::string& path) override {
        // Only the name after the last '/' is kept, so labels do not depend on the test home's
        // path. With no '/', rfind gives npos, npos + 1 is 0, and the whole path is kept.
        return Call("kill " + path.substr(path.rfind('/') + 1));
    }
    DialogResult RunAutoResponderEditor(const ServerContext&, UserListObj&) override {
        return Call("autoresponders");
    }
    DialogResult RunSchedulerEditor(const std::string& path) override {
        return Call("scheduler " + path.substr(path.rfind('/') + 1));
    }
    DialogResult RunFirewallEditor(const ServerContext&, Setup&) override {
        return Call("firewall");
    }
    DialogResult RunDomainMapEditor(const ServerContext&) override { return Call("domainmap"); }
    DialogResult RunAliasEditor(const ServerContext&, UserListObj&, const TGroupList&) override {
        return Call("aliases");
    }
    DialogResult RunAccountEditor(const ServerContext&, UserListObj& users, int index) override {
        // A negative index means a new account. Otherwise the label names the mailbox at that
        // index, for example "account joan".
        return Call("account " + (index < 0 ? std::string("new") : users.GetUserMailbox(index)));
    }
    DialogResult RunGroupEditor(const ServerContext&, UserListObj&, TGroupList&,
                                const std::string& name) override {
        return Call("list " + (name.empty() ? std::string("new") : name));
    }
    DialogResult RunCatalogEditor(const ServerContext&, const std::string& name) override {
        return Call("catalog " + (name.empty() ? std::string("new") : name));
    }
    std::string ChooseImportFile() override {
        calls.push_back("choose import");
        return chosenFile;
    }
    std::string ChooseTextFile() override {
        calls.push_back("choose text");
        return chosenFile;
    }
    std::string ChooseBackground() override {
        calls.push_back("choose background");
        return chosenFile;
    }
    bool OpenTextWindow(const std::string& path) override {
        // An empty path asks for a new text window, labelled "text new".
        calls.push_back("text " +
                        (path.empty() ? std::string("new") : path.substr(path.rfind('/') + 1)));
        return true;
    }
    DialogResult PrintActiveWindow() override { return Call("print"); }
    DialogResult SetupPrinter() override { return Call("print setup"); }
    bool ShowBackground(const std::string& path) override {
        calls.push_back("background " + path);
        return true;
    }
    void ClearBackground() override { calls.push_back("clear background"); }
    DialogResult RunHostLookup() override { return Call("lookup"); }
};

// The smallest configuration the tests start the router with: a domain, its addresses, a gateway
// and a listen address, with detection off.
const std::string kReadyIni =
    "[Domain]\r\nDomainName=example.org\r\nDomainIp=192.0.2.10\r\nGatewayName=gw.example.org\r\n"
    "AutoDetectName=No\r\nAutoDetectIp=No\r\n[Network]\r\nListenAddress=192.0.2.1\r\n";

// Builds one fixed-width userlist record without the line end. Mailbox and name are padded to 30.
// Two directory fields of 90 are shared by every account. Then come the first three letters of the
// mailbox padded, a password field, four flag letters and 16 spaces. Mailbox and name must be at
// most 30 characters.
std::string Record(std::string mailbox, std::string name) {
    return mailbox.append(30 - mailbox.size(), ' ') + name.append(30 - name.size(), ' ') +
           std::string("users/x/").append(82, ' ') + std::string("users/x/files/").append(76, ' ') +
           mailbox.substr(0, 3).append(17, ' ') + std::string("pw").append(18, ' ') + "NNYN" +
           std::string(16, ' ');
}

class RouterCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home_.Write("korvane.ini", kReadyIni);
        // Two holders of one real name, and one whose name begins like another's.
        home_.Write("userlist.dat", Record("jo", "Joan Smith") + "\r\n" +
                                        Record("joan", "Joan Smith") + "\r\n" +
                                        Record("jon", "Jo") + "\r\n");
        // The list staff has one member, jo; its header line and a blank line come before the
        // members.
        home_.Write("staff.grp", "; Subscriptions = N\r\n\r\njo (Joan Smith)\r\n");
        // docs is the catalog the tests later select and delete.
        home_.Write("docs.cat", "secret\r\n/tmp/a.txt\r\n");
    }
    void Start(ConsoleDialogs* dialogs) {
        // The exit callback ignores its code. dialogs may be null, which gives a router without
        // windows.
        router_ = std::make_unique<Router>(console_, dialogs, [](int) {});
        int code = 0;
        ASSERT_TRUE(router_->SetupWindow(&code));
        // Boxes shown during start-up are dropped, so each test counts only the boxes its own
        // commands raise.
        console_.boxes.clear();
    }
    void TearDown() override { router_.reset(); }
    // The key of the listed entry whose text is text.
    std::string Key(NameKind kind, const std::string& text) {
        // Searches the console's recorded list of that kind. A missing entry fails the test and
        // returns an empty key, so a bare call to Key checks that an entry is listed.
        for (const platform::NameEntry& e : console_.names[static_cast<int>(kind)])
            if (e.text == text) return e.key;
        ADD_FAILURE() << "not listed: " << text;
        return {};
    }
    // Sets what the console reports as selected in that list; Edit and Delete read this selection
    // when they run.
    void Select(NameKind kind, const std::string& key) {
        console_.selected[static_cast<int>(kind)] = key;
    }

    TestHome home_;
    test::RecordingConsole console_;
    std::unique_ptr<Router> router_;
};

TEST_F(RouterCommandsTest, EveryNumberReachesItsOperation) {
    RecordingDialogs dialogs;
    Start(&dialogs);
    // The key, not the shown text, is what gets selected. Two accounts share the real name, so
    // only the text with the mailbox tells them apart.
    Select(NameKind::kAccount, Key(NameKind::kAccount, "Joan Smith (joan)"));
    Select(NameKind::kList, "Staff");
    Select(NameKind::kCatalog, "docs");
    // Each number is paired with the labels its dialogs should record. 331 edits the selected
    // joan, and 341 and 351 take Staff and docs from the selections.
    const struct {
        int number;
        std::vector<std::string> calls;
    } cases[] = {
        {24331, {"text new"}},         {24332, {"choose text"}},  // cancelled: nothing opens
        {320, {"text domains.dat"}},   {323, {"text alias.dat"}},
        {321, {"text mimetype.dat"}},  {322, {"text firewall.dat"}},
        {324, {"text killfile.sup"}},  {325, {"text listwarn.dat"}},
        {326, {"text modwarn.dat"}},   {24337, {"print"}},
        {24338, {"print setup"}},      {24341, {"choose background"}},
        {24342, {"clear background"}}, {300, {"setup"}},
        {308, {"gateways"}},           {310, {"kill killfile.sup"}},
        {306, {"autoresponders"}},     {309, {"scheduler SCHEDULE.DAT"}},
        {305, {"firewall"}},           {301, {"templates"}},
        {303, {"domainmap"}},          {307, {"aliases"}},
        {330, {"account new"}},        {331, {"account joan"}},
        {333, {"choose import"}},      {340, {"list new"}},
        {341, {"list Staff"}},         {350, {"catalog new"}},
        {351, {"catalog docs"}},       {311, {"lookup"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        dialogs.calls.clear();
        std::string reason;
        // reason is printed only if a number is refused.
        EXPECT_TRUE(router_->RunCommand(c.number, &reason)) << reason;
        EXPECT_EQ(dialogs.calls, c.calls);
    }
    // No command raised a message box, because every dialog was cancelled and every selection
    // exists.
    EXPECT_TRUE(console_.boxes.empty());
    std::string reason;
    // An unknown number is refused with a reason and runs nothing.
    EXPECT_FALSE(router_->RunCommand(399, &reason));
    EXPECT_EQ(reason, "command 399 is not available in this build");
}

TEST_F(RouterCommandsTest, TheQueuesMenuShowsTheQueueList) {
    RecordingDialogs dialogs;
    Start(&dialogs);
    // With an empty spool, the queue list is a one-line box.
    ASSERT_TRUE(router_->RunCommand(command::kShowQueue, nullptr));
    ASSERT_EQ(console_.boxes.size(), 1u);
    EXPECT_EQ(console_.boxes[0].text, "The mail spool is empty.");
    home_.Write("mlspool/KV0004.MSG",
                "From: ann@example.org\r\nTo: bob@remote.example\r\nSubject: x\r\n\r\nhi\r\n");
    // The .QST file next to the .MSG carries the attempt count and last error. The second box must
    // show the id, the recipient from the To header and that error.
    home_.Write("mlspool/KV0004.QST", "Attempts=2\r\nLastError=451 try later\r\n");
    ASSERT_TRUE(router_->RunCommand(command::kShowQueue, nullptr));
    ASSERT_EQ(console_.boxes.size(), 2u);
    for (const char* shown : {"KV0004", "bob@remote.example", "451 try later"})
        EXPECT_NE(console_.boxes[1].text.find(shown), std::string::npos) << shown;
}

TEST_F(RouterCommandsTest, TableTextsKeepTheirConfiguredNames) {
    // A site table named in the configuration by a full path opens there.
    home_.Write("korvane.ini",
                kReadyIni + "[Files]\r\nDomainMappings=" + home_.At("maps.txt") + "\r\n");
    RecordingDialogs dialogs;
    Start(&dialogs);
    router_->RunCommand(command::kEditMapsAsText, nullptr);
    EXPECT_EQ(dialogs.calls, std::vector<std::string>{"text maps.txt"});
}

TEST_F(RouterCommandsTest, EditAndDeleteNeedASelectionThatStillExists) {
    RecordingDialogs dialogs;
    Start(&dialogs);
    // With nothing selected, each of these numbers shows one "Program Information" box asking for
    // a selection and opens no dialog.
    for (int number : {331, 332, 341, 342, 351, 352}) {
        SCOPED_TRACE(number);
        console_.boxes.clear();
        router_->RunCommand(number, nullptr);
        ASSERT_EQ(console_.boxes.size(), 1u);
        EXPECT_EQ(console_.boxes[0].title, "Program Information");
        EXPECT_EQ(console_.boxes[0].text.rfind("Select the ", 0), 0u);
    }
    EXPECT_TRUE(dialogs.calls.empty());

    // The selected record was changed by another writer since it was listed.
    const std::string listed = Key(NameKind::kAccount, "Joan Smith (joan)");
    Select(NameKind::kAccount, listed);
    UserListObj& users = router_->Users();
    // Changing the password makes the stored record differ from the listed key. The router can no
    // longer match the selection, so both commands are refused.
    users.SetUserPopPassword(users.FindRecord(listed), "changed");
    console_.boxes.clear();
    router_->RunCommand(command::kEditUser, nullptr);
    router_->RunCommand(command::kDeleteUser, nullptr);
    EXPECT_TRUE(dialogs.calls.empty());
    ASSERT_EQ(console_.boxes.size(), 2u);
    EXPECT_EQ(console_.boxes[0].text.rfind("The selected account was changed or removed", 0), 0u);
    // Four records remain: the three written in SetUp and the server's own account, so the delete
    // removed nothing.
    EXPECT_EQ(users.Count(), 4);
}

TEST_F(RouterCommandsTest, DeletingAsksAndRefusesTheServerAccountAndEveryone) {
    RecordingDialogs dialogs;
    Start(&dialogs);
    UserListObj& users = router_->Users();
    // Snapshot compared after refused or declined deletions, to show the file was not rewritten.
    const std::string userlist = home_.Read("userlist.dat");

    // The server account, whatever its real name, and "Everyone" are refused unasked.
    Select(NameKind::kAccount, users.GetRecord(users.GetUserByMailbox("Korvane")));
    Select(NameKind::kList, "Everyone");
    router_->RunCommand(command::kDeleteUser, nullptr);
    router_->RunCommand(command::kDeleteGroup, nullptr);
    ASSERT_EQ(console_.boxes.size(), 2u);
    EXPECT_EQ(console_.boxes[0].text, text::kCantDeleteAccount);
    EXPECT_EQ(console_.boxes[1].text, text::kCantDeleteGroup);
    EXPECT_EQ(home_.Read("userlist.dat"), userlist);
    EXPECT_TRUE(home_.Exists("Everyone.grp"));

    // The operator says no: nothing changes. Yes: the selected one goes, not the first
    // whose real name matches.
    const std::string joan = Key(NameKind::kAccount, "Joan Smith (joan)");
    Select(NameKind::kAccount, joan);
    console_.boxes.clear();
    // Answers to the question boxes in order: the first delete is declined and the second
    // accepted.
    console_.answers = {false, true};
    router_->RunCommand(command::kDeleteUser, nullptr);
    EXPECT_EQ(home_.Read("userlist.dat"), userlist);
    router_->RunCommand(command::kDeleteUser, nullptr);
    ASSERT_EQ(console_.boxes.size(), 2u);
    EXPECT_EQ(console_.boxes[0].title, "Program Question");
    EXPECT_EQ(console_.boxes[0].text, "Joan Smith\r\n\r\nDelete this user?");
    EXPECT_EQ(users.GetUserByMailbox("joan"), -1);
    // jo, who shares the real name, survives, so deletion followed the selected key.
    EXPECT_GE(users.GetUserByMailbox("jo"), 0);
    // Mailbox fields are padded with spaces, so "joan  " matches only joan's record, while jo's
    // reads "jo" followed by spaces.
    EXPECT_EQ(home_.Read("userlist.dat").find("joan  "), std::string::npos);
    // The name list and "Everyone" follow.
    EXPECT_EQ(Key(NameKind::kAccount, "Joan Smith (jo)").substr(0, 2), "jo");
    // Lines in list files read "mailbox (Real Name)", so "joan (" would be joan's line in
    // Everyone.
    EXPECT_EQ(home_.Read("Everyone.grp").find("joan ("), std::string::npos);

    // Lists and catalogs.
    Select(NameKind::kList, "Staff");
    Select(NameKind::kCatalog, "docs");
    console_.boxes.clear();
    // Both questions are answered yes.
    console_.answers = {true, true};
    router_->RunCommand(command::kDeleteGroup, nullptr);
    router_->RunCommand(command::kDeleteCatalog, nullptr);
    ASSERT_EQ(console_.boxes.size(), 2u);
    EXPECT_EQ(console_.boxes[0].text, "Staff\r\n\r\nDelete this group?");
    EXPECT_EQ(console_.boxes[1].text, "docs\r\n\r\nDelete this catalog?");
    EXPECT_FALSE(home_.Exists("staff.grp"));
    EXPECT_FALSE(home_.Exists("docs.cat"));
    // docs was the only catalog, so the list is empty afterwards.
    EXPECT_TRUE(console_.names[static_cast<int>(NameKind::kCatalog)].empty());
    for (const auto& e : console_.names[static_cast<int>(NameKind::kList)])
        EXPECT_NE(e.key, "Staff");
}

TEST_F(RouterCommandsTest, BackgroundIsStoredAndShownAgainAtTheNextStart) {
    RecordingDialogs dialogs;
    Start(&dialogs);
    home_.Write("sky.png", "picture");
    // The chooser returns this path, and the command stores it in the setup.
    dialogs.chosenFile = home_.At("sky.png");
    router_->RunCommand(command::kChangeBackground, nullptr);
    EXPECT_EQ(router_->GetSetup()->GetBackgroundFileName(), home_.At("sky.png"));
    // After the restart the router reads the stored name and asks the dialogs once to show it,
    // without any chooser.
    router_.reset();
    dialogs.calls.clear();
    Start(&dialogs);
    EXPECT_EQ(dialogs.calls, std::vector<std::string>{"background " + home_.At("sky.png")});
    router_->RunCommand(command::kClearBackground, nullptr);
    EXPECT_EQ(router_->GetSetup()->GetBackgroundFileName(), "");
}

TEST_F(RouterCommandsTest, ImportAddsAnAccountPerName) {
    RecordingDialogs dialogs;
    Start(&dialogs);
    // The blank line is skipped, so two names give two accounts.
    home_.Write("new.txt", "Ann Carter\r\n\r\nBob Jones\r\n");
    dialogs.chosenFile = home_.At("new.txt");
    const int before = router_->Users().Count();
    router_->RunCommand(command::kImportUsers, nullptr);
    EXPECT_EQ(router_->Users().Count(), before + 2);
    EXPECT_NE(router_->Status().EventList().find("2 account(s) imported"), std::string::npos);
    // The name list shows them at once.
    std::string bob = "Bob Jones";
    const int at = router_->Users().GetUserByName(bob);
    ASSERT_GE(at, 0);
    // Fails the test unless the new account is listed as "Bob Jones (mailbox)", using the mailbox
    // the import chose.
    Key(NameKind::kAccount, "Bob Jones (" + router_->Users().GetUserMailbox(at) + ")");
}

TEST_F(RouterCommandsTest, WithoutWindowsOnlyTheQueueCommandsRun) {
    // With no dialogs, only commands marked headless may run.
    Start(nullptr);
    for (const CommandName& c : CommandNames()) {
        if (c.number == command::kExit) continue;
        SCOPED_TRACE(c.name);
        std::string reason;
        // Each command's result must match its headless flag, and a refused one gives
        // kNeedsWindows as its reason.
        EXPECT_EQ(router_->RunCommand(c.number, &reason), c.headless) << reason;
        if (!c.headless) {
            EXPECT_EQ(reason, text::kNeedsWindows);
        }
        // Every listed name parses back to its own number.
        EXPECT_EQ(ParseCommand(c.name), c.number);
    }
    // A headless queue command may have started a run. Up to 50 loop turns let it end before
    // TearDown destroys the router.
    for (int i = 0; i < 50 && router_->Busy(); ++i) QCoreApplication::processEvents();
}

}  // namespace
}  // namespace korvane
