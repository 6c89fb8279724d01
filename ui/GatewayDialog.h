#pragma once

#include <QDialog>
#include <string>

#include "config/ServerContext.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;

namespace korvane {

namespace platform {
class OperatorConsole;
}

namespace ui {

// The gateway editor: the gateways listed by domain; choosing one shows its message and file
// directories, whether attachments are extracted and its mailbox format. New starts a gateway
// with the defaults, Apply (and OK) checks the directories, offering to create missing ones,
// and saves; Remove takes the chosen gateway out after a question. Install Format copies a
// format file into the program directory so that it can be chosen.
class GatewayDialog : public QDialog {
    Q_OBJECT
  public:
    GatewayDialog(const ServerContext& server, platform::OperatorConsole& console,
                  QWidget* parent = nullptr);

    // Shows the gateway of that domain (the defaults for a domain that is none).
    void Choose(const std::string& domain);
    // Empties the form for a new gateway.
    void New();
    // Checks and saves the form; confirms with a box when confirm is set. False when the
    // operator has to change something first.
    bool Apply(bool confirm = true);
    void RemoveChosen();
    // Copies the format file into the program directory and offers it.
    bool InstallFormatFile(const std::string& path);

    void accept() override;

  private:
    // Appends the "/" and asks about a missing directory; false to return to the dialog.
    bool CheckDirectory(QLineEdit* field, const char* question);
    void FillGateways(const std::string& current);
    void FillFormats(const std::string& current);
    void AskForFormatFile();

    ServerContext server_;
    platform::OperatorConsole& console_;
    QListWidget* gateways_;
    QLineEdit* domain_;
    QLineEdit* messages_;
    QLineEdit* files_;
    QCheckBox* autoExtract_;
    QComboBox* format_;
};

}  // namespace ui
}  // namespace korvane
