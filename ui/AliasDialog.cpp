#include "ui/Editors.h"

namespace korvane::ui {

DialogResult RunAliasEditor(QWidget*, platform::OperatorConsole&, const ServerContext&,
                            UserListObj&, const TGroupList&) {
    return DialogResult::Unavailable;
}

}  // namespace korvane::ui
