/*
 * Edits one catalog: its name, password and the list of files it offers. The constructor snapshots
 * the catalog file found for the original name and loads the packet if a name was given. The file
 * buttons edit only the list widget. accept builds a packet from the widgets and saves it only
 * after CatalogEditor::Validate passes and the snapshot still matches the file on disk.
 */
#include "ui/CatalogDialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/Strings.h"
#include "platform/OperatorConsole.h"
#include "tables/CatalogEditor.h"
#include "ui/Editors.h"
#include "ui/QtText.h"

namespace korvane::ui {

namespace {

// Longest line a catalog file keeps.
constexpr int kPathWidth = 254;

}  // namespace

CatalogDialog::CatalogDialog(const ServerContext& server, platform::OperatorConsole& console,
                             const std::string& name, QWidget* parent)
    : QDialog(parent), server_(server), console_(console), originalName_(name) {
    setWindowTitle(name.empty() ? tr("New Catalog") : tr("Edit Catalog"));
    CatalogPacket packet;
    // The snapshot is taken before the packet is loaded, so a write made afterwards to the file
    // found under the original name is caught in accept. A new catalog uses an empty original
    // name.
    read_ = table_file::Snapshot::Of(CatalogEditor::FindCatalogFile(server_, originalName_));
    // An empty name leaves the default-constructed packet with no name, password or files.
    if (!name.empty()) packet = CatalogPacket::Load(server_, name);

    name_ = new QLineEdit(ToQString(packet.name));
    name_->setObjectName(QStringLiteral("name"));
    name_->setMaxLength(64);  // longer names are refused with their text, not cut
    password_ = new QLineEdit(ToQString(packet.password));
    password_->setObjectName(QStringLiteral("password"));
    password_->setMaxLength(static_cast<int>(CatalogPacket::kPasswordLength));

    auto* catalog = new QGroupBox(tr("Catalog"));
    auto* form = new QFormLayout(catalog);
    form->addRow(tr("&Name (1 to 8 characters):"), name_);
    form->addRow(tr("&Password:"), password_);

    files_ = new QListWidget;
    files_->setObjectName(QStringLiteral("files"));
    // Extended selection lets Remove delete several files at once.
    files_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    files_->setMinimumSize(460, 180);
    for (const std::string& f : packet.files) files_->addItem(ToQString(f));

    file_ = new QLineEdit;
    file_->setObjectName(QStringLiteral("file"));
    file_->setMaxLength(kPathWidth);
    file_->setPlaceholderText(tr("Full path of a file"));
    auto* add = new QPushButton(tr("&Add"));
    add->setObjectName(QStringLiteral("addFile"));
    auto* browse = new QPushButton(tr("&Browse..."));
    browse->setObjectName(QStringLiteral("browseFiles"));
    auto* remove = new QPushButton(tr("&Remove"));
    remove->setObjectName(QStringLiteral("removeFiles"));
    // No button is an auto-default. Enter in the path field therefore only fires returnPressed,
    // adding the typed file without pressing Add or OK.
    for (QPushButton* b : {add, browse, remove}) b->setAutoDefault(false);
    connect(add, &QPushButton::clicked, this, &CatalogDialog::AddTypedFile);
    connect(file_, &QLineEdit::returnPressed, this, &CatalogDialog::AddTypedFile);
    connect(browse, &QPushButton::clicked, this, &CatalogDialog::ChooseFiles);
    connect(remove, &QPushButton::clicked, this, &CatalogDialog::RemoveFiles);

    auto* addRow = new QHBoxLayout;
    addRow->addWidget(file_, 1);
    addRow->addWidget(add);
    addRow->addWidget(browse);
    addRow->addWidget(remove);
    auto* filesBox = new QGroupBox(tr("Files offered"));
    auto* filesLayout = new QVBoxLayout(filesBox);
    filesLayout->addWidget(files_, 1);
    filesLayout->addLayout(addRow);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &CatalogDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CatalogDialog::reject);
    // The OK and Cancel buttons lose auto-default as well, so Enter never closes the editor by
    // accident.
    for (QAbstractButton* b : buttons->buttons()) {
        if (auto* p = qobject_cast<QPushButton*>(b)) p->setAutoDefault(false);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(catalog);
    layout->addWidget(filesBox, 1);
    layout->addWidget(buttons);
    resize(620, 440);
}

void CatalogDialog::AddFile(const QString& path) {
    if (path.isEmpty()) return;
    // MatchFixedString compares whole strings without regard to case. "C:\A.TXT" matches an
    // existing "c:\a.txt", so the existing item is made current and no duplicate is added.
    QList<QListWidgetItem*> same = files_->findItems(path, Qt::MatchFixedString);
    files_->setCurrentItem(same.isEmpty() ? new QListWidgetItem(path, files_) : same.front());
}

void CatalogDialog::AddTypedFile() {
    // Surrounding spaces are trimmed, so a blank entry adds nothing. The field is cleared either
    // way.
    AddFile(file_->text().trimmed());
    file_->clear();
}

void CatalogDialog::ChooseFiles() {
    const QStringList chosen =
        QFileDialog::getOpenFileNames(this, tr("Add Files"), QString(), tr("All Files (*)"));
    for (const QString& path : chosen) AddFile(path);
}

void CatalogDialog::RemoveFiles() {
    // Deleting the items also removes them from the list widget.
    qDeleteAll(files_->selectedItems());
}

void CatalogDialog::accept() {
    CatalogPacket packet;
    packet.name = ToStdString(name_->text());
    packet.password = ToStdString(password_->text());
    for (int i = 0; i < files_->count(); ++i) {
        packet.files.push_back(ToStdString(files_->item(i)->text()));
    }
    // Validation runs before the snapshot check, so a name clash is reported as such rather than
    // as a changed file.
    const CatalogCheck check = CatalogEditor::Validate(server_, packet, originalName_);
    if (check != CatalogCheck::kPassed) {
        console_.ShowMessage(platform::kTitleInformation, CatalogCheckText(check, packet.name));
        return;
    }
    // A new name taken meanwhile is refused above as another catalog's.
    if (std::string refusal =
            read_.RefusalToSave(CatalogEditor::FindCatalogFile(server_, originalName_));
        !refusal.empty()) {
        console_.ShowMessage(platform::kTitleInformation, refusal);
        return;
    }
    if (!CatalogEditor::Save(server_, packet, originalName_)) {
        // The failure message names the file built from the program directory and the new name
        // with a .cat suffix.
        const std::string file = server_.programDir + packet.name + ".cat";
        console_.ShowMessage(platform::kTitleInformation,
                             text::Format(text::kEditorNotSaved, file.c_str()));
        return;
    }
    QDialog::accept();
}

DialogResult RunCatalogEditor(QWidget* parent, platform::OperatorConsole& console,
                              const ServerContext& server, const std::string& name) {
    CatalogDialog dialog(server, console, name, parent);
    return dialog.exec() == QDialog::Accepted ? DialogResult::Accepted : DialogResult::Cancelled;
}

}  // namespace korvane::ui
