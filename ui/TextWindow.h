#pragma once

#include <QString>
#include <memory>
#include <string>

class QMdiArea;
class QWidget;

namespace korvane::ui {

// The frame's text editor windows (new texts, files the operator opens, the site tables as
// text), with saving, and printing of the active one.
class TextWindows {
  public:
    explicit TextWindows(QMdiArea* mdi);
    ~TextWindows();

    // A window on the file, or on a new untitled text when path is empty; false when the file
    // could not be read (no window opens then).
    bool Open(const std::string& path);
    // Prints the active text window, or the given event list under its title when no text
    // window is active, after the print dialog (to a printer or a PDF file).
    bool PrintActive(QWidget* parent, const QString& eventList);
    bool SetupPrinter(QWidget* parent);

  private:
    QMdiArea* mdi_;
};

// The picture behind the frame's windows: BMP, PNG or JPEG. False when the file cannot be
// read as a picture (the background stays as it was).
bool ShowBackground(QMdiArea* mdi, const std::string& path);
void ClearBackground(QMdiArea* mdi);

}  // namespace korvane::ui
