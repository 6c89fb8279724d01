/*
 * Builds the server's status window. A splitter holds a fixed-font event log on the left, and on
 * the right the queue timing, counters and three tabbed name lists. Callers push text in through
 * the setters; the operator's actions leave only as the intervalChanged, nameActivated and
 * closeRequested signals. Each name-list item stores its entry's key under Qt::UserRole, and
 * SetNames, SelectedName and SelectName use that key to find entries whatever their displayed
 * text. names_ is indexed by the integer value of NameKind, so the lists are built for kinds 0, 1
 * and 2 in that order.
 */
#include "ui/StatusWindow.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/QtText.h"

namespace korvane::ui {

namespace {

// Labels are mouse-selectable so the operator can copy a shown value.
QLabel* ValueLabel(const char* name, const char* initial) {
    auto* label = new QLabel(QString::fromLatin1(initial));
    label->setObjectName(QString::fromLatin1(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

StatusWindow::StatusWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(tr("Message Router"));  // until start-up names the domain
    events_ = new QPlainTextEdit;
    events_->setObjectName(QStringLiteral("events"));
    events_->setReadOnly(true);
    events_->setLineWrapMode(QPlainTextEdit::NoWrap);
    events_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    // Uptime and countdown stay blank until the first queue tick reports them.
    uptime_ = ValueLabel("uptime", "");
    countdown_ = ValueLabel("countdown", "");
    interval_ = new QSpinBox;
    interval_->setObjectName(QStringLiteral("interval"));
    interval_->setRange(kMinInterval, kMaxInterval);
    interval_->setSuffix(tr(" min"));
    // Only settled values count: typing "15" must not store 1 on the way.
    interval_->setKeyboardTracking(false);
    // With keyboard tracking off, valueChanged fires at once for arrow clicks and for typed values
    // only on Enter or loss of focus.
    connect(interval_, &QSpinBox::valueChanged, this, &StatusWindow::intervalChanged);

    auto* queue = new QGroupBox(tr("Queue"));
    auto* queueForm = new QFormLayout(queue);
    queueForm->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    queueForm->addRow(tr("Uptime:"), uptime_);
    queueForm->addRow(tr("Next run in:"), countdown_);
    queueForm->addRow(tr("Run every:"), interval_);

    smtp_ = ValueLabel("smtpStats", "0 / 0");
    pop_ = ValueLabel("popStats", "0");
    raw_ = ValueLabel("rawStats", "0");
    users_ = ValueLabel("userStats", "0");
    auto* counters = new QGroupBox(tr("Counters"));
    auto* counterForm = new QFormLayout(counters);
    counterForm->addRow(tr("SMTP in / out:"), smtp_);
    counterForm->addRow(tr("POP3 sessions:"), pop_);
    counterForm->addRow(tr("RAW converted:"), raw_);
    counterForm->addRow(tr("Accounts:"), users_);

    // The name lists, one tab each; a double click edits the entry.
    auto* namesBox = new QTabWidget;
    namesBox->setObjectName(QStringLiteral("nameTabs"));
    const char* const kObjectNames[] = {"accountList", "listList", "catalogList"};
    // Both arrays are indexed by the same i, which also becomes the NameKind, so index 0 is the
    // account list with the "Accounts" tab.
    const QString kTitles[] = {tr("Accounts"), tr("Mailing Lists"), tr("Catalogs")};
    for (int i = 0; i < 3; ++i) {
        auto* list = new QListWidget;
        list->setObjectName(QString::fromLatin1(kObjectNames[i]));
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        // The kind is captured by value, so each list's double click reports its own kind.
        const auto kind = static_cast<platform::NameKind>(i);
        connect(list, &QListWidget::itemDoubleClicked, this,
                [this, kind] { emit nameActivated(kind); });
        names_[i] = list;
        namesBox->addTab(list, kTitles[i]);
    }

    auto* side = new QWidget;
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->addWidget(queue);
    sideLayout->addWidget(counters);
    sideLayout->addWidget(namesBox, 1);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(events_);
    splitter->addWidget(side);
    // The event log takes all extra width while the side panel keeps its size, and neither pane
    // can be dragged shut.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setCollapsible(0, false);
    splitter->setCollapsible(1, false);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(splitter);
}

void StatusWindow::AppendEvents(std::string_view text) {
    QScrollBar* bar = events_->verticalScrollBar();
    // Checked before inserting, because the insert raises the maximum and a later check would
    // never find the bar at the end.
    const bool atEnd = bar->value() == bar->maximum();
    QTextCursor cursor(events_->document());
    cursor.movePosition(QTextCursor::End);
    // Text goes in exactly as given with no line end added, so callers supply their own. A
    // separate cursor is used, so the operator's cursor and selection in the widget stay where
    // they are.
    cursor.insertText(ToDisplayText(text));
    // Follow new events unless the operator has scrolled back to read older ones.
    if (atEnd) bar->setValue(bar->maximum());
}

void StatusWindow::ClearEvents() {
    events_->clear();
}

void StatusWindow::SetUptime(std::string_view text) {
    uptime_->setText(ToQString(text));
}
void StatusWindow::SetCountdown(std::string_view text) {
    countdown_->setText(ToQString(text));
}

void StatusWindow::SetInterval(int minutes) {
    // The blocker suppresses valueChanged for this call only. QSpinBox clamps to the 1–60 range,
    // so 90 shows as 60.
    const QSignalBlocker block(interval_);
    interval_->setValue(minutes);
}

void StatusWindow::SetSmtpStats(std::string_view text) {
    smtp_->setText(ToQString(text));
}
void StatusWindow::SetPopStats(std::string_view text) {
    pop_->setText(ToQString(text));
}
void StatusWindow::SetRawStats(std::string_view text) {
    raw_->setText(ToQString(text));
}
void StatusWindow::SetUserStats(std::string_view text) {
    users_->setText(ToQString(text));
}

void StatusWindow::SetNames(platform::NameKind kind,
                            const std::vector<platform::NameEntry>& entries) {
    // kind, as an integer, must be 0 to 2 because it indexes names_ directly.
    QListWidget* list = names_[static_cast<int>(kind)];
    // The selection follows its entry's key through the refill.
    const std::string selected = SelectedName(kind);
    list->clear();
    for (const platform::NameEntry& entry : entries) {
        auto* item = new QListWidgetItem(ToQString(entry.text), list);
        item->setData(Qt::UserRole, QByteArray::fromStdString(entry.key));
        // An entry is reselected only when its key matches. If the key is gone or nothing was
        // selected, the refilled list has no selection; with duplicate keys the last match ends up
        // current.
        if (!selected.empty() && entry.key == selected) list->setCurrentItem(item);
    }
}

std::string StatusWindow::SelectedName(platform::NameKind kind) const {
    const QListWidget* list = names_[static_cast<int>(kind)];
    const QList<QListWidgetItem*> chosen = list->selectedItems();
    if (chosen.isEmpty()) return {};
    // Single selection means at most one item; its key is the bytes SetNames stored with it.
    return chosen.front()->data(Qt::UserRole).toByteArray().toStdString();
}

void StatusWindow::SelectName(platform::NameKind kind, const std::string& key) {
    QListWidget* list = names_[static_cast<int>(kind)];
    // The old selection is cleared first, so an unknown key leaves nothing selected; the first
    // matching row becomes current.
    list->clearSelection();
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(Qt::UserRole).toByteArray().toStdString() == key) {
            list->setCurrentRow(i);
            return;
        }
    }
}

QListWidget* StatusWindow::NameList(platform::NameKind kind) const {
    return names_[static_cast<int>(kind)];
}

// The window stays open; emitting the signal is the only effect of a close attempt.
void StatusWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    emit closeRequested();
}

}  // namespace korvane::ui
