#pragma once

#include <QDialog>
#include <vector>

#include "config/SetupPacket.h"

class QCheckBox;
class QLineEdit;
class QRadioButton;

namespace korvane {

namespace platform {
class OperatorConsole;
}

namespace ui {

// The set-up dialog on a SetupPacket. OK runs the packet's validation, asks (on the console)
// whether to create each missing directory and creates those the operator agrees to, shows a
// refusal, and closes only when nothing refused, leaving the operator's values in the packet;
// Cancel
// asks 8604 and closes only on yes, leaving the packet as it was.
class SetupDialog : public QDialog {
    Q_OBJECT
  public:
    SetupDialog(SetupPacket& packet, platform::OperatorConsole& console, QWidget* parent = nullptr);

    void accept() override;
    void reject() override;

  private:
    void Load(const SetupPacket& packet);
    SetupPacket Edited() const;
    // Asks about each missing directory and creates it on yes; false to stay in the dialog.
    bool CreateMissingDirectories(const SetupCheck& check);

    SetupPacket& packet_;
    platform::OperatorConsole& console_;

    QLineEdit* domainName_;
    QLineEdit* domainIp_;
    QLineEdit* gatewayName_;
    QLineEdit* badMessageDir_;
    QLineEdit* mailSpoolDir_;
    QLineEdit* rawDir_;
    QLineEdit* logDir_;
    QLineEdit* smtpInboundDir_;
    QLineEdit* inpost_;
    QLineEdit* outpost_;
    // The fields of the table of settings, one widget each (named after the key): a check box
    // for yes/no settings, a line otherwise; in the order of the record's fields.
    std::vector<QWidget*> fieldWidgets_;
    QRadioButton* spoolUndeliverable_;
    QRadioButton* spoolAll_;
    QCheckBox* autoDetectName_;
    QCheckBox* autoDetectIp_;
    QCheckBox* routeBack_;
    QCheckBox* sendToPostmaster_;
    QCheckBox* sendToBad_;
};

}  // namespace ui
}  // namespace korvane
