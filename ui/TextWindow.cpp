#include "ui/TextWindow.h"

namespace korvane::ui {

TextWindows::TextWindows(QMdiArea* mdi) : mdi_(mdi) {}
TextWindows::~TextWindows() = default;

bool TextWindows::Open(const std::string&) {
    return false;
}

bool TextWindows::PrintActive(QWidget*, const QString&) {
    return false;
}

bool TextWindows::SetupPrinter(QWidget*) {
    return false;
}

bool ShowBackground(QMdiArea*, const std::string&) {
    return false;
}

void ClearBackground(QMdiArea*) {}

}  // namespace korvane::ui
