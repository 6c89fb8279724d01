#pragma once

#include <string>

#include "config/ServerContext.h"
#include "engine/ConsoleDialogs.h"

class QMdiArea;
class QWidget;

namespace korvane {

class Setup;
class TGroupList;
class UserListObj;

namespace platform {
class OperatorConsole;
}

namespace ui {

// The operator's editors, each a modal dialog over parent: it reads its files when it opens,
// shows its refusals on the console, and writes its files itself when accepted. The loop goes
// on serving timers and sessions while one is open.
DialogResult RunGatewayEditor(QWidget* parent, platform::OperatorConsole& console,
                              const ServerContext& server);
DialogResult RunKillFileEditor(QWidget* parent, platform::OperatorConsole& console,
                               const ServerContext& server, const std::string& path);
DialogResult RunAutoResponderEditor(QWidget* parent, platform::OperatorConsole& console,
                                    const ServerContext& server, UserListObj& users);
DialogResult RunSchedulerEditor(QWidget* parent, platform::OperatorConsole& console,
                                const std::string& schedulePath);
DialogResult RunFirewallEditor(QWidget* parent, platform::OperatorConsole& console,
                               const ServerContext& server, Setup& setup);
DialogResult RunDomainMapEditor(QWidget* parent, platform::OperatorConsole& console,
                                const ServerContext& server);
DialogResult RunAliasEditor(QWidget* parent, platform::OperatorConsole& console,
                            const ServerContext& server, UserListObj& users,
                            const TGroupList& groups);
// index -1: a new account.
DialogResult RunAccountEditor(QWidget* parent, platform::OperatorConsole& console,
                              const ServerContext& server, UserListObj& users, int index);
// name empty: a new list.
DialogResult RunGroupEditor(QWidget* parent, platform::OperatorConsole& console,
                            const ServerContext& server, UserListObj& users, TGroupList& groups,
                            const std::string& name);
// name empty: a new catalog.
DialogResult RunCatalogEditor(QWidget* parent, platform::OperatorConsole& console,
                              const ServerContext& server, const std::string& name);
DialogResult RunHostLookup(QWidget* parent, platform::OperatorConsole& console);

}  // namespace ui
}  // namespace korvane
