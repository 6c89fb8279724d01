#pragma once

#include <QDialog>
#include <array>
#include <string_view>

class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace korvane {

class Setup;
namespace platform {
class OperatorConsole;
}

namespace ui {

// The account template editor: the five templates that fill in a new account from its real
// name, with a legend of the macro words they may use (double-clicking a word inserts it into
// the template being edited). OK refuses a template that uses its own field's macro and
// otherwise stores the five templates in the configuration.
class TemplateEditor : public QDialog {
    Q_OBJECT
  public:
    TemplateEditor(Setup& setup, platform::OperatorConsole& console, QWidget* parent = nullptr);

    void accept() override;

    // The macro words the legend offers, in order.
    static constexpr std::array<std::string_view, 14> kLegend = {
        "$DOMAINNAME$",        "$DOMAINIP$",         "$USERNAME$",    "$USERFIRSTNAME$",
        "$USERLASTNAME$",      "$USERFIRSTINITIAL$", "$MAILBOX$",     "$MAILDIR$",
        "$FILEDIR$",           "$POPNAME$",          "$POPPASSWORD$", "$FORWARD$",
        "$FORWARDINGADDRESS$", "$AUTODECODE$",
    };

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void InsertMacro(QListWidgetItem* item);

    Setup& setup_;
    platform::OperatorConsole& console_;
    QLineEdit* mailboxName_;
    QLineEdit* rootMailPath_;
    QLineEdit* rootFilePath_;
    QLineEdit* popName_;
    QLineEdit* popPassword_;
    QLineEdit* lastEdited_;
    QListWidget* legend_;
};

}  // namespace ui
}  // namespace korvane
