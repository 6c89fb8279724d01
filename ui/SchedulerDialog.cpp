#include "ui/Editors.h"

namespace korvane::ui {

DialogResult RunSchedulerEditor(QWidget*, platform::OperatorConsole&, const std::string&) {
    return DialogResult::Unavailable;
}

}  // namespace korvane::ui
