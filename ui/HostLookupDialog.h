#pragma once

#include <QDialog>

#include "platform/HostLookup.h"

class QLineEdit;
class QPushButton;

namespace korvane {

namespace platform {
class OperatorConsole;
}

namespace ui {

// Looks up a host: the name or dotted address in the host field is resolved without waiting;
// the host's official name comes back into the host field and its first address into the
// address field, or the socket error's text is shown. The look-up belongs to the dialog:
// closing the dialog (after asking, while one is pending) cancels it, and an answer that
// arrives after that is dropped.
class HostLookupDialog : public QDialog {
    Q_OBJECT
  public:
    explicit HostLookupDialog(platform::OperatorConsole& console, QWidget* parent = nullptr);

    // The look-up button: refuses an empty host field, else starts the look-up.
    void StartLookup();
    bool Pending() const { return requestId_ != 0; }
    // Puts a completed look-up into the fields, or shows its error.
    void LookupDone(const platform::HostResult& result);

    void reject() override;

  private:
    platform::OperatorConsole& console_;
    QLineEdit* host_;
    QLineEdit* address_;
    QPushButton* lookup_;
    int requestId_ = 0;
    // Last: destroyed first, so no answer reaches a half-destroyed dialog.
    platform::HostLookup hostLookup_;
};

}  // namespace ui
}  // namespace korvane
