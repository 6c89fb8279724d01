// The router's operations behind the operator's numbered commands.

#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "config/SetupPacket.h"
#include "engine/OperatorCommands.h"
#include "engine/QueueTools.h"
#include "engine/Router.h"
#include "engine/StatusWnd.h"
#include "platform/DnsResolver.h"
#include "platform/OperatorConsole.h"
#include "platform/TextCase.h"
#include "tables/AccountImport.h"
#include "tables/CatalogEditor.h"
#include "tables/GroupList.h"
#include "tables/Scheduler.h"
#include "tables/UserListObj.h"

namespace korvane {

namespace {

using platform::NameKind;

// A file name from the configuration, in the program directory unless it is a full path.
std::string InProgramDir(const ServerContext& server, const std::string& name) {
    // Only a leading '/' counts as a full path. Any other name is appended directly to programDir,
    // so programDir must already end with a separator. An empty name yields programDir itself.
    if (!name.empty() && name.front() == '/') return name;
    return server.programDir + name;
}

}  // namespace

// Maps an operator command number to its handler. On success it returns true. On refusal it
// returns false and, when reason is non-null, fills it; for example, number 99 with no table entry
// gives "command 99 is not available in this build".
bool Router::RunCommand(int number, std::string* reason) {
    using Op = void (Router::*)();
    struct Entry {
        int number;
        Op op;
    };
    // Built once and searched linearly by number, so the order of entries does not matter. If a
    // number appeared twice, only its first entry would ever run.
    static const Entry kTable[] = {
        {command::kNewTextFile, &Router::CreateNewTextFile},
        {command::kOpenTextFile, &Router::OpenExistingTextFile},
        {command::kEditMapsAsText, &Router::EditMapsAsText},
        {command::kEditAliasTableAsText, &Router::EditAliasTableAsText},
        {command::kEditMimeAsText, &Router::EditMimeAsText},
        {command::kEditFirewallAsText, &Router::EditFirewallAsText},
        {command::kEditKillFileAsText, &Router::EditKillFileAsText},
        {command::kEditListWarningAsText, &Router::EditListWarningAsText},
        {command::kEditModListWarningAsText, &Router::EditModListWarningAsText},
        {command::kPrintFile, &Router::PrintFile},
        {command::kSetupPrinter, &Router::SetupPrinter},
        {command::kChangeBackground, &Router::ChangeBackground},
        {command::kClearBackground, &Router::ClearBackground},
        {command::kEditSetup, &Router::EditSetup},
        {command::kEditGateways, &Router::EditGateways},
        {command::kEditKillFile, &Router::EditKillFile},
        {command::kEditAutoResponders, &Router::EditAutoResponders},
        {command::kEditScheduler, &Router::EditScheduler},
        {command::kEditFirewall, &Router::EditFirewall},
        {command::kEditAcctTemplates, &Router::EditAcctTemplates},
        {command::kEditDomainMaps, &Router::EditDomainMaps},
        {command::kEditAliases, &Router::EditAliases},
        {command::kNewUser, &Router::NewUser},
        {command::kEditUser, &Router::EditUser},
        {command::kDeleteUser, &Router::DeleteUser},
        {command::kImportUsers, &Router::ImportUsers},
        {command::kNewGroup, &Router::NewGroup},
        {command::kEditGroup, &Router::EditGroup},
        {command::kDeleteGroup, &Router::DeleteGroup},
        {command::kNewCatalog, &Router::NewCatalog},
        {command::kEditCatalog, &Router::EditCatalog},
        {command::kDeleteCatalog, &Router::DeleteCatalog},
        {command::kProcessNow, &Router::ProcessNow},
        {command::kProcessBad, &Router::ProcessBad},
        {command::kShowQueue, &Router::ShowQueue},
        {command::kLookupHost, &Router::LookupHost},
    };
    // Exit is handled before the table and the checks below, so it works with no dialogs and no
    // setup.
    if (number == command::kExit) {
        Stop(0);
        return true;
    }
    for (const Entry& e : kTable) {
        if (e.number != number) continue;
        bool headless = false;
        // A number missing from CommandNames keeps headless false, so such a command is treated as
        // needing windows. If the number appears more than once, the last matching name decides.
        for (const CommandName& n : CommandNames()) {
            if (n.number == number) headless = n.headless;
        }
        // Commands that are not headless are refused while dialogs_ is null, before their handler
        // is reached.
        if (!headless && !dialogs_) {
            if (reason) *reason = text::kNeedsWindows;
            return false;
        }
        // Everything but the queue commands works on the configuration, made at start-up.
        if (!setup_ && number != command::kProcessNow && number != command::kProcessBad) {
            if (reason) *reason = "the server has not finished starting";
            return false;
        }
        (this->*e.op)();
        return true;
    }
    if (reason) *reason = text::Format("command %d is not available in this build", number);
    return false;
}

// ---- set-up and table editors --------------------------------------------------------------

void Router::EditSetup() {
    // The settings are copied into a packet for the dialog. They are written back only when the
    // dialog is accepted, so cancelling leaves the setup untouched.
    if (!dialogs_ || !setup_) return;
    SetupPacket packet;
    setup_->FillPacket(packet);
    if (dialogs_->RunSetupDialog(packet) == DialogResult::Accepted) {
        setup_->WritePacket(packet);
        ClearMessage();  // the title and status line show the domain as it is now
    }
}

void Router::EditAcctTemplates() {
    if (dialogs_ && setup_) dialogs_->RunTemplateEditor(*setup_);
}

void Router::EditGateways() {
    if (dialogs_ && setup_) dialogs_->RunGatewayEditor(GetServerContext());
}

void Router::EditKillFile() {
    if (!dialogs_ || !setup_) return;
    const ServerContext server = GetServerContext();
    // The kill file name from the setup is resolved against the program directory unless it is a
    // full path.
    dialogs_->RunKillFileEditor(server, InProgramDir(server, setup_->GetGlobalKillFileName()));
}

void Router::EditAutoResponders() {
    if (dialogs_ && setup_) dialogs_->RunAutoResponderEditor(GetServerContext(), *users_);
}

void Router::EditScheduler() {
    // Only dialogs_ is checked here; the scheduler file's path comes from the program directory,
    // not from the setup.
    if (dialogs_) dialogs_->RunSchedulerEditor(Scheduler(GetServerContext().programDir).GetPath());
}

void Router::EditFirewall() {
    if (dialogs_ && setup_) dialogs_->RunFirewallEditor(GetServerContext(), *setup_);
}

void Router::EditDomainMaps() {
    if (dialogs_ && setup_) dialogs_->RunDomainMapEditor(GetServerContext());
}

void Router::EditAliases() {
    if (dialogs_ && setup_) dialogs_->RunAliasEditor(GetServerContext(), *users_, *groups_);
}

// ---- accounts, lists, catalogs --------------------------------------------------------------

std::string Router::Selected(int kind, const char* what) {
    // An empty name means nothing of this kind is selected. The operator is told, with what filled
    // into the message, and every caller stops on the empty result.
    std::string key = console_.SelectedName(static_cast<NameKind>(kind));
    if (key.empty()) {
        console_.ShowMessage(platform::kTitleInformation, text::Format(text::kSelectFirst, what));
    }
    return key;
}

void Router::NewUser() {
    if (!dialogs_ || !setup_) return;
    // -1 is passed in place of a record index; EditUser passes a found index instead.
    dialogs_->RunAccountEditor(GetServerContext(), *users_, -1);
}

void Router::EditUser() {
    if (!dialogs_ || !setup_) return;
    const std::string record = Selected(static_cast<int>(NameKind::kAccount), "account");
    if (record.empty()) return;
    // A negative index means the selected account is no longer in the list. The name list is
    // refreshed so the stale entry disappears.
    const int index = users_->FindRecord(record);
    if (index < 0) {
        console_.ShowMessage(platform::kTitleInformation,
                             text::Format(text::kSelectionGone, "account"));
        RefreshNameList();
        return;
    }
    dialogs_->RunAccountEditor(GetServerContext(), *users_, index);
}

void Router::DeleteUser() {
    // Unlike EditUser, this needs no dialogs_: selection, questions and messages all go through
    // the console.
    if (!setup_) return;
    const std::string record = Selected(static_cast<int>(NameKind::kAccount), "account");
    if (record.empty()) return;
    int index = users_->FindRecord(record);
    if (index < 0) {
        console_.ShowMessage(platform::kTitleInformation,
                             text::Format(text::kSelectionGone, "account"));
        RefreshNameList();
        return;
    }
    // The guard looks at the record itself: the server's account is its mailbox, whatever
    // its real name says.
    if (users_->IsServerAccount(index)) {
        console_.ShowMessage(platform::kTitleInformation, text::kCantDeleteAccount);
        return;
    }
    // The real name is read now so the question and any failure message can still name the account
    // after the list changes.
    const std::string realName = users_->GetUserNameA(index);
    if (!console_.AskYesNo(platform::kTitleQuestion,
                           text::Format(text::kDeleteUserQuestion, realName.c_str()))) {
        return;
    }
    // The question left the loop running: another writer may have changed the list.
    index = users_->FindRecord(record);
    if (index < 0) {
        console_.ShowMessage(platform::kTitleInformation,
                             text::Format(text::kSelectionGone, "account"));
        RefreshNameList();
        return;
    }
    // The account is reported by its real name when the list refuses the deletion.
    if (!users_->DeleteUserAt(index)) {
        console_.ShowMessage(platform::kTitleInformation,
                             text::Format(text::kNotDeleted, realName.c_str()));
    }
    // DeleteUserAt tells the list's watchers: "Everyone" is rebuilt and the names refreshed.
}

void Router::ShowQueue() {
    if (!setup_) return;
    // Both the spool and the bad message directory are given to the tools. The current time is
    // passed to Format along with the listed messages.
    QueueTools tools(setup_->GetMailSpoolPath(), setup_->GetBadMessagePath());
    const std::vector<QueuedMessage> messages = tools.List();
    console_.ShowMessage(platform::kTitleInformation,
                         messages.empty() ? std::string("The mail spool is empty.")
                                          : QueueTools::Format(messages, std::time(nullptr)));
}

void Router::Reload() {
    // The groups are refreshed first. The DNS servers are then reset from the setup only when a
    // resolver exists, and the reload is announced last.
    if (!setup_) return;
    RefreshGroups();
    if (dns_) dns_->SetServers(platform::DnsResolver::ServersCsv(setup_->GetDnsServers(), nullptr));
    Display(text::kReloaded);
}

void Router::ImportUsers() {
    if (!dialogs_ || !setup_) return;
    const std::string file = dialogs_->ChooseImportFile();
    if (file.empty()) return;
    // A negative count means the file could not be read. Zero is still reported as an import, with
    // 0 added.
    const int added = ImportAccounts(GetServerContext(), file, *users_, console_);
    if (added < 0) {
        console_.ShowMessage(platform::kTitleInformation,
                             text::Format(text::kImportCantRead, file.c_str()));
        return;
    }
    Display(text::Format(text::kImported, added, file.c_str()));
}

void Router::NewGroup() {
    if (!dialogs_ || !setup_) return;
    // An empty name opens the editor on a new list. Groups are refreshed afterwards whatever the
    // dialog's outcome.
    dialogs_->RunGroupEditor(GetServerContext(), *users_, *groups_, std::string());
    RefreshGroups();
}

void Router::EditGroup() {
    if (!dialogs_ || !setup_) return;
    // Refreshing first makes the check below compare against the current list names, not stale
    // ones.
    RefreshGroups();
    const std::string name = Selected(static_cast<int>(NameKind::kList), "list");
    if (name.empty()) return;
    bool listed = false;
    // Every name is compared case-insensitively. The loop does not stop early, but the result is
    // the same as a search.
    for (const std::string& g : groups_->Names()) listed = listed || EqualsNoCase(g, name);
    if (!listed) {
        console_.ShowMessage(platform::kTitleInformation,
                             text::Format(text::kSelectionGone, "list"));
        return;
    }
    dialogs_->RunGroupEditor(GetServerContext(), *users_, *groups_, name);
    RefreshGroups();
}

void Router::DeleteGroup() {
    if (!setup_) return;
    const std::string name = Selected(static_cast<int>(NameKind::kList), "list");
    if (name.empty()) return;
    // The list called Everyone, in any letter case, is refused before the operator is asked
    // anything.
    if (EqualsNoCase(name, "Everyone")) {
        console_.ShowMessage(platform::kTitleInformation, text::kCantDeleteGroup);
        return;
    }
    if (!console_.AskYesNo(platform::kTitleQuestion,
                           text::Format(text::kDeleteGroupQuestion, name.c_str()))) {
        return;
    }
    // The result of DeleteGroup is not checked; the names are refreshed either way.
    groups_->DeleteGroup(GetServerContext().programDir, name);
    RefreshNameList();
}

void Router::NewCatalog() {
    if (!dialogs_ || !setup_) return;
    dialogs_->RunCatalogEditor(GetServerContext(), std::string());
    RefreshNameList();
}

void Router::EditCatalog() {
    if (!dialogs_ || !setup_) return;
    const std::string name = Selected(static_cast<int>(NameKind::kCatalog), "catalog");
    if (name.empty()) return;
    const ServerContext server = GetServerContext();
    // An empty path means no catalog file exists any more for the selected name.
    if (CatalogEditor::FindCatalogFile(server, name).empty()) {
        console_.ShowMessage(platform::kTitleInformation,
                             text::Format(text::kSelectionGone, "catalog"));
        RefreshNameList();
        return;
    }
    dialogs_->RunCatalogEditor(server, name);
    RefreshNameList();
}

void Router::DeleteCatalog() {
    if (!setup_) return;
    const std::string name = Selected(static_cast<int>(NameKind::kCatalog), "catalog");
    if (name.empty()) return;
    if (!console_.AskYesNo(platform::kTitleQuestion,
                           text::Format(text::kDeleteCatalogQuestion, name.c_str()))) {
        return;
    }
    // A failed delete is reported as a vanished selection. The name list is refreshed in both
    // cases.
    if (!CatalogEditor::Delete(GetServerContext(), name)) {
        console_.ShowMessage(platform::kTitleInformation,
                             text::Format(text::kSelectionGone, "catalog"));
    }
    RefreshNameList();
}

// ---- text windows, printing, background ------------------------------------------------------

void Router::CreateNewTextFile() {
    // An empty file name opens an untitled window.
    if (dialogs_) dialogs_->OpenTextWindow(std::string());
}

void Router::OpenExistingTextFile() {
    if (!dialogs_) return;
    const std::string file = dialogs_->ChooseTextFile();
    // An empty choice means the operator cancelled, so nothing is shown. Only a chosen file that
    // fails to open is reported.
    if (!file.empty() && !dialogs_->OpenTextWindow(file)) {
        console_.ShowMessage(platform::kTitleInformation,
                             text::Format(text::kTextCantRead, file.c_str()));
    }
}

void Router::OpenTableAsText(const std::string& fileName) {
    // An empty configured name means no such table is set, and the command quietly does nothing.
    if (!dialogs_ || !setup_ || fileName.empty()) return;
    // The error message names the resolved path, not the configured name, so the operator sees
    // where the file was looked for.
    const std::string path = InProgramDir(GetServerContext(), fileName);
    if (!dialogs_->OpenTextWindow(path)) {
        console_.ShowMessage(platform::kTitleInformation,
                             text::Format(text::kTextCantRead, path.c_str()));
    }
}

void Router::EditMapsAsText() {
    // This and the six editors below differ only in which configured file name they pass to
    // OpenTableAsText.
    if (setup_) OpenTableAsText(setup_->GetDomainMapFileName());
}
void Router::EditAliasTableAsText() {
    if (setup_) OpenTableAsText(setup_->GetAliasFileName());
}
void Router::EditMimeAsText() {
    if (setup_) OpenTableAsText(setup_->GetMimeTypesFileName());
}
void Router::EditFirewallAsText() {
    if (setup_) OpenTableAsText(setup_->GetFirewallFileName());
}
void Router::EditKillFileAsText() {
    if (setup_) OpenTableAsText(setup_->GetGlobalKillFileName());
}
void Router::EditListWarningAsText() {
    if (setup_) OpenTableAsText(setup_->GetListWarnFileName());
}
void Router::EditModListWarningAsText() {
    if (setup_) OpenTableAsText(setup_->GetModWarnFileName());
}

void Router::PrintFile() {
    if (dialogs_) dialogs_->PrintActiveWindow();
}

void Router::SetupPrinter() {
    if (dialogs_) dialogs_->SetupPrinter();
}

void Router::ChangeBackground() {
    if (!dialogs_ || !setup_) return;
    // An empty choice means cancelled.
    const std::string file = dialogs_->ChooseBackground();
    if (file.empty()) return;
    // The new background is saved in the setup only after it is shown, so an unreadable image
    // never replaces the stored choice.
    if (!dialogs_->ShowBackground(file)) {
        console_.ShowMessage(platform::kTitleInformation,
                             text::Format(text::kBackgroundCantRead, file.c_str()));
        return;
    }
    setup_->SetBackgroundFileName(file);
}

void Router::ClearBackground() {
    // The two steps are independent: the stored name is cleared even when there are no dialogs to
    // clear the display.
    if (dialogs_) dialogs_->ClearBackground();
    if (setup_) setup_->SetBackgroundFileName(std::string());
}

void Router::LookupHost() {
    // Only the dialogs can look up a host, so this does nothing without them.
    if (dialogs_) dialogs_->RunHostLookup();
}

}  // namespace korvane
