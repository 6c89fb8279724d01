/*
 * Lets the operator edit a mailbox collection schedule stored in a file. The constructor reads the
 * file into a SchedulerPacket and fills the host, user and password fields, the two collection
 * options and a grid of seven days by six check boxes. accept reads the file again, copies every
 * widget's state into that packet and writes it back. RunSchedulerEditor shows the dialog modally
 * and turns the outcome into a DialogResult.
 */
#include "ui/SchedulerDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "base/Strings.h"
#include "platform/OperatorConsole.h"
#include "tables/Scheduler.h"
#include "ui/Editors.h"
#include "ui/QtText.h"

namespace korvane::ui {

namespace {

// The object names of a day's boxes are the day's name followed by these.
constexpr const char* kColumnKeys[SchedulerDialog::kDayColumns] = {
    "", "QuarterHour", "HalfHour", "Hour", "Quarter", "Twice"};

// Maps a grid column to its flag in the order of kColumnKeys and the headings, so the constructor
// and accept read and write the same flag for each box. Any column above 4 falls to twice; for
// example, column 5 gives twice.
bool* DayFlag(SchedulerPacket::Day& day, int column) {
    switch (column) {
        case 0:
            return &day.enabled;
        case 1:
            return &day.quarterHour;
        case 2:
            return &day.halfHour;
        case 3:
            return &day.hour;
        case 4:
            return &day.quarter;
        default:
            return &day.twice;
    }
}

// The maximum length stops typing past the packet's field width. Qt also cuts a longer loaded
// value down to that width when it is set.
QLineEdit* Field(const char* name, std::size_t width, const std::string& value) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(static_cast<int>(width));
    edit->setText(ToQString(value));
    return edit;
}

}  // namespace

SchedulerDialog::SchedulerDialog(std::string schedulePath, platform::OperatorConsole& console,
                                 QWidget* parent)
    : QDialog(parent), path_(std::move(schedulePath)), console_(console) {
    setWindowTitle(tr("Mail Collection Schedule"));
    // Only used to fill the widgets; accept reads the file again instead of keeping this packet.
    SchedulerPacket packet(path_);

    host_ = Field("hostName", SchedulerPacket::kHostLength, packet.hostName);
    host_->setMinimumWidth(260);
    user_ = Field("userName", SchedulerPacket::kUserLength, packet.userName);
    password_ = Field("password", SchedulerPacket::kPasswordLength, packet.password);
    password_->setEchoMode(QLineEdit::Password);
    auto* hostBox = new QGroupBox(tr("Remote POP3 Mailbox"));
    auto* form = new QFormLayout(hostBox);
    form->addRow(tr("Host:"), host_);
    form->addRow(tr("User name:"), user_);
    form->addRow(tr("Password:"), password_);

    useDefault_ = new QCheckBox(tr("Collect at every queue run instead of by the weekly schedule"));
    useDefault_->setObjectName(QStringLiteral("useDefault"));
    useDefault_->setChecked(packet.useDefault);
    removeMail_ = new QCheckBox(tr("Remove collected messages from the host"));
    removeMail_->setObjectName(QStringLiteral("removeMail"));
    removeMail_->setChecked(packet.removeMail);
    auto* options = new QGroupBox(tr("Collection"));
    auto* optionLayout = new QVBoxLayout(options);
    optionLayout->addWidget(useDefault_);
    optionLayout->addWidget(removeMail_);

    week_ = new QGroupBox(tr("Weekly Schedule"));
    auto* grid = new QGridLayout(week_);
    // Must stay in the same column order as DayFlag and kColumnKeys, or headings would sit over
    // the wrong boxes.
    const QString headings[kDayColumns] = {tr("Collect on"),
                                           tr("Every 15 min"),
                                           tr("Every 30 min"),
                                           tr("Every hour"),
                                           tr("Every 3 hours\n(not 12:00)"),
                                           tr("0:00, 6:00,\n18:00")};
    for (int c = 0; c < kDayColumns; ++c) {
        auto* heading = new QLabel(headings[c]);
        heading->setAlignment(c == 0 ? Qt::AlignLeft | Qt::AlignBottom : Qt::AlignCenter);
        grid->addWidget(heading, 0, c);
    }
    for (int d = 0; d < 7; ++d) {
        const std::string day = SchedulerPacket::DayName(d);
        SchedulerPacket::Day& values = packet.days[static_cast<std::size_t>(d)];
        for (int c = 0; c < kDayColumns; ++c) {
            auto* box = new QCheckBox(c == 0 ? ToQString(day) : QString());
            // Column 0 takes the bare day name; column 3, for example, takes the day name followed
            // by "Hour".
            box->setObjectName(ToQString(day + kColumnKeys[c]));
            box->setChecked(*DayFlag(values, c));
            // Kept by day and column so accept can copy the states back through DayFlag.
            days_[static_cast<std::size_t>(d)][static_cast<std::size_t>(c)] = box;
            // Rows start at 1 because row 0 holds the headings.
            grid->addWidget(box, d + 1, c, c == 0 ? Qt::AlignLeft : Qt::AlignCenter);
        }
    }
    // The weekly schedule only counts while collection is not at every queue run.
    week_->setEnabled(!packet.useDefault);
    // Keeps the grid's enabled state in step with the option after the initial setting above.
    connect(useDefault_, &QCheckBox::toggled, week_, [this](bool on) { week_->setEnabled(!on); });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &SchedulerDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SchedulerDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(hostBox);
    layout->addWidget(options);
    layout->addWidget(week_);
    layout->addWidget(buttons);
}

void SchedulerDialog::accept() {
    // Values not shown here (none today) keep what the file holds.
    SchedulerPacket packet(path_);
    // Host and user name are trimmed, but the password is taken exactly as typed, so its spaces
    // count.
    packet.hostName = ToStdString(host_->text().trimmed());
    packet.userName = ToStdString(user_->text().trimmed());
    packet.password = ToStdString(password_->text());
    packet.useDefault = useDefault_->isChecked();
    packet.removeMail = removeMail_->isChecked();
    for (std::size_t d = 0; d < 7; ++d) {
        for (int c = 0; c < kDayColumns; ++c) {
            *DayFlag(packet.days[d], c) = days_[d][static_cast<std::size_t>(c)]->isChecked();
        }
    }
    // On a failed write the message appears and QDialog::accept is skipped, so the dialog stays
    // open with the operator's edits for another try or Cancel.
    if (!packet.Write(path_)) {
        console_.ShowMessage(platform::kTitleInformation,
                             text::Format(text::kTableNotWritten, path_.c_str()));
        return;
    }
    QDialog::accept();
}

DialogResult RunSchedulerEditor(QWidget* parent, platform::OperatorConsole& console,
                                const std::string& schedulePath) {
    SchedulerDialog dialog(schedulePath, console, parent);
    // Any result other than Accepted, including closing the window, counts as Cancelled.
    return dialog.exec() == QDialog::Accepted ? DialogResult::Accepted : DialogResult::Cancelled;
}

}  // namespace korvane::ui
