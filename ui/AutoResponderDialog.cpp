#include "ui/Editors.h"

namespace korvane::ui {

DialogResult RunAutoResponderEditor(QWidget*, platform::OperatorConsole&, const ServerContext&,
                                    UserListObj&) {
    return DialogResult::Unavailable;
}

}  // namespace korvane::ui
