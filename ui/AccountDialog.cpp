#include "ui/Editors.h"

namespace korvane::ui {

DialogResult RunAccountEditor(QWidget*, platform::OperatorConsole&, const ServerContext&,
                              UserListObj&, int) {
    return DialogResult::Unavailable;
}

}  // namespace korvane::ui
