/*
 * Turns an operator's command text into a command number. A fixed table pairs each number with a
 * name and a flag for running without windows. ParseCommand tries the names first, ignoring case,
 * and only then reads the text as a plain decimal number.
 */
#include "engine/OperatorCommands.h"

#include "platform/TextCase.h"

namespace korvane {

const std::vector<CommandName>& CommandNames() {
    // Built once, on the first call, and returned by reference, so callers may keep the reference.
    // Commands missing from this table (the help and about ones) can be given only by their
    // number.
    static const std::vector<CommandName> kNames = {
        {command::kNewTextFile, "new-text", false},
        {command::kOpenTextFile, "open-text", false},
        {command::kEditMapsAsText, "text-domain-map", false},
        {command::kEditAliasTableAsText, "text-aliases", false},
        {command::kEditMimeAsText, "text-mime-types", false},
        {command::kEditFirewallAsText, "text-firewall", false},
        {command::kEditKillFileAsText, "text-suppression", false},
        {command::kEditListWarningAsText, "text-list-warning", false},
        {command::kEditModListWarningAsText, "text-moderated-warning", false},
        {command::kPrintFile, "print", false},
        {command::kSetupPrinter, "print-setup", false},
        {command::kChangeBackground, "change-background", false},
        {command::kClearBackground, "clear-background", true},
        {command::kEditSetup, "edit-setup", false},
        {command::kEditGateways, "edit-gateways", false},
        {command::kEditKillFile, "edit-suppression", false},
        {command::kEditAutoResponders, "edit-autoresponders", false},
        {command::kEditScheduler, "edit-schedule", false},
        {command::kEditFirewall, "edit-firewall", false},
        {command::kEditAcctTemplates, "edit-templates", false},
        {command::kEditDomainMaps, "edit-domain-map", false},
        {command::kEditAliases, "edit-aliases", false},
        {command::kNewUser, "new-account", false},
        {command::kEditUser, "edit-account", false},
        {command::kDeleteUser, "delete-account", false},
        {command::kImportUsers, "import-accounts", false},
        {command::kNewGroup, "new-list", false},
        {command::kEditGroup, "edit-list", false},
        {command::kDeleteGroup, "delete-list", false},
        {command::kNewCatalog, "new-catalog", false},
        {command::kEditCatalog, "edit-catalog", false},
        {command::kDeleteCatalog, "delete-catalog", false},
        {command::kProcessNow, "process-now", true},
        {command::kProcessBad, "requeue-bad", true},
        {command::kShowQueue, "show-queue", false},
        {command::kLookupHost, "lookup-host", false},
        {command::kExit, "stop", true},
    };
    return kNames;
}

std::optional<int> ParseCommand(std::string_view text) {
    // A name wins over a number, so "stop" gives kExit without any digit parsing.
    for (const CommandName& n : CommandNames()) {
        if (EqualsNoCase(text, n.name)) return n.number;
    }
    // Six digits at most keep the value below one million, well inside an int. Empty text, a sign
    // or a space is refused. Any such number is returned, whether or not a command has it.
    if (text.empty() || text.size() > 6) return std::nullopt;
    int number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Worked through for "373": 3, then 37, then 373, which is kProcessNow.
        number = number * 10 + (c - '0');
    }
    return number;
}

}  // namespace korvane
