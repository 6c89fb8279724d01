#pragma once

#include <string>

#include "config/ServerContext.h"

namespace korvane {

class Setup;
struct SetupPacket;
class UserListObj;
class TGroupList;

enum class DialogResult { Accepted, Cancelled, Unavailable };

// The operator's windows that the router's commands open. The windowed console supplies them;
// without windows there are none: every call answers Unavailable (or an empty choice) and
// changes nothing. Editors are modal: the loop goes on serving timers and sessions while one
// is open. Each editor reads its files when it opens and writes them itself when accepted.
class ConsoleDialogs {
  public:
    virtual ~ConsoleDialogs() = default;

    // The set-up dialog on the record; its accept step runs SetupPacket::Validate, and its
    // cancel step asks 8604. Accepted means the record holds the operator's values.
    virtual DialogResult RunSetupDialog(SetupPacket& packet) = 0;

    // The account template editor; it stores the templates itself when accepted.
    virtual DialogResult RunTemplateEditor(Setup& setup) = 0;

    // ---- table editors ----------------------------------------------------------------------
    virtual DialogResult RunGatewayEditor(const ServerContext&) {
        return DialogResult::Unavailable;
    }
    // A suppression file: the global one, or a list's (path in the program directory).
    virtual DialogResult RunKillFileEditor(const ServerContext&, const std::string& /*path*/) {
        return DialogResult::Unavailable;
    }
    virtual DialogResult RunAutoResponderEditor(const ServerContext&, UserListObj&) {
        return DialogResult::Unavailable;
    }
    // The collection schedule file (its full path).
    virtual DialogResult RunSchedulerEditor(const std::string& /*schedulePath*/) {
        return DialogResult::Unavailable;
    }
    // The firewall file and its mode (kept in the configuration).
    virtual DialogResult RunFirewallEditor(const ServerContext&, Setup&) {
        return DialogResult::Unavailable;
    }
    virtual DialogResult RunDomainMapEditor(const ServerContext&) {
        return DialogResult::Unavailable;
    }
    virtual DialogResult RunAliasEditor(const ServerContext&, UserListObj&, const TGroupList&) {
        return DialogResult::Unavailable;
    }

    // ---- accounts, lists, catalogs ------------------------------------------------------------
    // The account editor on the account at index, or on a new account when index is -1.
    // Accepted means the account was stored (added, or its record replaced).
    virtual DialogResult RunAccountEditor(const ServerContext&, UserListObj&, int /*index*/) {
        return DialogResult::Unavailable;
    }
    // The list editor on the named list, or on a new list when name is empty. Accepted means
    // the list file was written (or removed).
    virtual DialogResult RunGroupEditor(const ServerContext&, UserListObj&, TGroupList&,
                                        const std::string& /*name*/) {
        return DialogResult::Unavailable;
    }
    // The catalog editor on the named catalog, or on a new one when name is empty.
    virtual DialogResult RunCatalogEditor(const ServerContext&, const std::string& /*name*/) {
        return DialogResult::Unavailable;
    }

    // ---- files the operator picks ---------------------------------------------------------
    // Each returns the chosen file's path, or empty when the operator cancelled.
    virtual std::string ChooseImportFile() { return {}; }
    virtual std::string ChooseTextFile() { return {}; }
    virtual std::string ChooseBackground() { return {}; }

    // ---- the frame's own windows ------------------------------------------------------------
    // A text editor window on the file (empty: a new, untitled text). False when the file
    // could not be read.
    virtual bool OpenTextWindow(const std::string& /*path*/) { return false; }
    // Prints the active text window, or the status window's event list when no text window
    // is active.
    virtual DialogResult PrintActiveWindow() { return DialogResult::Unavailable; }
    virtual DialogResult SetupPrinter() { return DialogResult::Unavailable; }
    // Shows the picture behind the windows; false when it cannot be read as a picture.
    virtual bool ShowBackground(const std::string& /*path*/) { return false; }
    virtual void ClearBackground() {}
    // The host look-up dialog (its look-up belongs to it and ends with it).
    virtual DialogResult RunHostLookup() { return DialogResult::Unavailable; }
};

}  // namespace korvane
