#include "ui/Editors.h"

namespace korvane::ui {

DialogResult RunFirewallEditor(QWidget*, platform::OperatorConsole&, const ServerContext&, Setup&) {
    return DialogResult::Unavailable;
}

}  // namespace korvane::ui
