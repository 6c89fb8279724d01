#include "ui/Editors.h"

namespace korvane::ui {

DialogResult RunGroupEditor(QWidget*, platform::OperatorConsole&, const ServerContext&,
                            UserListObj&, TGroupList&, const std::string&) {
    return DialogResult::Unavailable;
}

}  // namespace korvane::ui
