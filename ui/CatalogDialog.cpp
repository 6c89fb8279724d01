#include "ui/Editors.h"

namespace korvane::ui {

DialogResult RunCatalogEditor(QWidget*, platform::OperatorConsole&, const ServerContext&,
                              const std::string&) {
    return DialogResult::Unavailable;
}

}  // namespace korvane::ui
