/*
 * Edits the five templates Setup uses for new accounts and offers a list of macro words that can
 * be inserted into them. The dialog is the event filter of each template field and records the
 * field that last gained focus. Activating a legend entry inserts its text at that field's cursor.
 * OK passes the five texts to ValidateTemplates and stores them in Setup only when the check
 * returns kPassed; otherwise it shows the check's message and stays open. Cancel leaves Setup
 * unchanged.
 */
#include "ui/TemplateEditor.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include "config/Setup.h"
#include "platform/OperatorConsole.h"
#include "tables/UserPacket.h"
#include "ui/QtText.h"

namespace korvane::ui {

namespace {

// Longest template value the configuration keeps.
constexpr int kTemplateWidth = 259;

}  // namespace

TemplateEditor::TemplateEditor(Setup& setup, platform::OperatorConsole& console, QWidget* parent)
    : QDialog(parent), setup_(setup), console_(console) {
    setWindowTitle(tr("Account Templates"));

    // Each field starts with Setup's current default, is capped at kTemplateWidth and is watched
    // by this dialog's eventFilter.
    auto field = [this](const char* name, const std::string& value) {
        auto* edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(name));
        edit->setMaxLength(kTemplateWidth);
        edit->setText(ToQString(value));
        edit->installEventFilter(this);
        return edit;
    };
    mailboxName_ = field("mailboxName", setup_.GetDefMailboxName());
    rootMailPath_ = field("rootMailPath", setup_.GetDefRootMailPath());
    rootFilePath_ = field("rootFilePath", setup_.GetDefRootFilePath());
    popName_ = field("popName", setup_.GetDefPopName());
    popPassword_ = field("popPassword", setup_.GetDefPopPassword());
    // Starting at the first field means a macro can be inserted before any field has had focus, so
    // lastEdited_ is never null.
    lastEdited_ = mailboxName_;

    auto* templates = new QGroupBox(tr("Templates for New Accounts"));
    auto* form = new QFormLayout(templates);
    form->addRow(tr("Mailbox:"), mailboxName_);
    form->addRow(tr("Mail directory:"), rootMailPath_);
    form->addRow(tr("File directory:"), rootFilePath_);
    form->addRow(tr("POP name:"), popName_);
    form->addRow(tr("POP password:"), popPassword_);

    legend_ = new QListWidget;
    legend_->setObjectName(QStringLiteral("legend"));
    for (std::string_view word : kLegend) legend_->addItem(ToQString(word));
    legend_->setToolTip(tr("Double-click a macro to insert it into the template being edited."));
    // itemActivated fires on a double click and also when an item is activated from the keyboard.
    connect(legend_, &QListWidget::itemActivated, this, &TemplateEditor::InsertMacro);
    auto* legendBox = new QGroupBox(tr("Macros"));
    auto* legendLayout = new QVBoxLayout(legendBox);
    legendLayout->addWidget(legend_);

    auto* body = new QHBoxLayout;
    body->addWidget(templates, 1);
    body->addWidget(legendBox);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &TemplateEditor::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TemplateEditor::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body);
    layout->addWidget(buttons);
    resize(640, 360);
}

// Only focus-in on a line edit changes lastEdited_. Clicking the legend moves focus there without
// changing it, since the legend is not filtered. Every event still goes on to the base filter, so
// none is swallowed.
bool TemplateEditor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        if (auto* edit = qobject_cast<QLineEdit*>(watched)) lastEdited_ = edit;
    }
    return QDialog::eventFilter(watched, event);
}

void TemplateEditor::InsertMacro(QListWidgetItem* item) {
    // Inserts at the field's cursor, replacing any selected text, then gives focus back so typing
    // continues in that field.
    lastEdited_->insert(item->text());
    lastEdited_->setFocus();
}

void TemplateEditor::accept() {
    const std::string mailbox = ToStdString(mailboxName_->text());
    const std::string mailPath = ToStdString(rootMailPath_->text());
    const std::string filePath = ToStdString(rootFilePath_->text());
    const std::string popName = ToStdString(popName_->text());
    const std::string popPassword = ToStdString(popPassword_->text());
    // One check covers all five values together; nothing is stored unless it returns kPassed.
    const AccountCheck check = ValidateTemplates(mailbox, mailPath, filePath, popName, popPassword);
    if (check != AccountCheck::kPassed) {
        console_.ShowMessage(platform::kTitleInformation, AccountCheckText(check));
        return;
    }
    // Setup changes only after the check passes, and all five setters run before the dialog
    // closes.
    setup_.SetDefMailboxName(mailbox);
    setup_.SetDefRootMailPath(mailPath);
    setup_.SetDefRootFilePath(filePath);
    setup_.SetDefPopName(popName);
    setup_.SetDefPopPassword(popPassword);
    QDialog::accept();
}

}  // namespace korvane::ui
