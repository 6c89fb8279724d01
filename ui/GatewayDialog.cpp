#include "ui/Editors.h"

namespace korvane::ui {

DialogResult RunGatewayEditor(QWidget*, platform::OperatorConsole&, const ServerContext&) {
    return DialogResult::Unavailable;
}

}  // namespace korvane::ui
