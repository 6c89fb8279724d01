#include "ui/Editors.h"

namespace korvane::ui {

DialogResult RunKillFileEditor(QWidget*, platform::OperatorConsole&, const ServerContext&,
                               const std::string&) {
    return DialogResult::Unavailable;
}

}  // namespace korvane::ui
