#include "ui/Editors.h"

namespace korvane::ui {

DialogResult RunHostLookup(QWidget*, platform::OperatorConsole&) {
    return DialogResult::Unavailable;
}

}  // namespace korvane::ui
