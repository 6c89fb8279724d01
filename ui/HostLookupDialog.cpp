/*
 * Runs the host look-up dialog. StartLookup begins an asynchronous look-up through hostLookup_ and
 * keeps its id in requestId_, and LookupDone fills the fields or shows the error. requestId_ is
 * the state they share: nonzero while a look-up is pending, reset when an answer is handled, and
 * checked by reject before the dialog closes.
 */
#include "ui/HostLookupDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/Strings.h"
#include "platform/OperatorConsole.h"
#include "ui/Editors.h"
#include "ui/QtText.h"

namespace korvane::ui {

namespace {

constexpr int kHostWidth = 255;  // the longest domain name

}  // namespace

HostLookupDialog::HostLookupDialog(platform::OperatorConsole& console, QWidget* parent)
    : QDialog(parent), console_(console) {
    setWindowTitle(tr("Host Look-up"));

    host_ = new QLineEdit;
    host_->setObjectName(QStringLiteral("host"));
    host_->setMaxLength(kHostWidth);
    host_->setMinimumWidth(320);
    address_ = new QLineEdit;
    address_->setObjectName(QStringLiteral("address"));
    address_->setReadOnly(true);
    address_->setMinimumWidth(320);

    auto* form = new QFormLayout;
    form->addRow(tr("Host name or IP address:"), host_);
    form->addRow(tr("Address:"), address_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    lookup_ = buttons->addButton(tr("&Look Up"), QDialogButtonBox::ActionRole);
    lookup_->setObjectName(QStringLiteral("lookup"));
    // Enter in the host field runs the look-up.
    lookup_->setDefault(true);
    connect(lookup_, &QPushButton::clicked, this, &HostLookupDialog::StartLookup);
    connect(buttons, &QDialogButtonBox::rejected, this, &HostLookupDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void HostLookupDialog::StartLookup() {
    const std::string host = ToStdString(host_->text().trimmed());
    if (host.empty()) {
        console_.ShowMessage(platform::kTitleInformation, text::kLookupNeedHost);
        return;
    }
    if (requestId_ != 0) hostLookup_.Cancel(requestId_);  // the newer question wins
    address_->clear();
    requestId_ = hostLookup_.Start(host, [this](int id, const platform::HostResult& result) {
        // Only the answer to the current request is used; the answer to a replaced request carries
        // an older id and is dropped.
        if (id == requestId_) LookupDone(result);
    });
    if (requestId_ == 0) {
        // Could not even be started: the same answer as a look-up that found nothing.
        platform::HostResult failed;
        failed.error = 11001;
        LookupDone(failed);
    }
}

void HostLookupDialog::LookupDone(const platform::HostResult& result) {
    // Cleared first, so Pending() turns false and reject no longer asks.
    requestId_ = 0;
    if (result.error != 0 || result.addresses.empty()) {
        // A look-up with no error but no address is still reported as a failure, with a fixed code
        // standing in for the missing error.
        const int code = result.error != 0 ? result.error : 11004;
        console_.ShowMessage(platform::kTitleNetworkError,
                             text::Format(text::kWinsockError, code,
                                          std::string(text::SocketErrorText(code)).c_str()));
        return;
    }
    // The host's official name replaces what was typed, so the field shows the name the address
    // belongs to.
    if (!result.officialName.empty()) host_->setText(ToQString(result.officialName));
    address_->setText(ToQString(result.addresses.front()));
}

void HostLookupDialog::reject() {
    if (requestId_ != 0) {
        // Answering No keeps the dialog open and the look-up running.
        if (!console_.AskYesNo(platform::kTitleQuestion, text::kLookupCancelPending)) return;
        hostLookup_.Cancel(requestId_);
        requestId_ = 0;
    }
    QDialog::reject();
}

DialogResult RunHostLookup(QWidget* parent, platform::OperatorConsole& console) {
    HostLookupDialog dialog(console, parent);
    return dialog.exec() == QDialog::Accepted ? DialogResult::Accepted : DialogResult::Cancelled;
}

}  // namespace korvane::ui
