/*
 * Exercises the template editor over a Setup named korvane.ini. The editor shows the Setup's five
 * default templates and a fixed legend of macros. A template that names its own field's macro is
 * refused with an information box, and the ini file is left unchanged. On Ok with valid values,
 * each template is stored through the Setup.
 */
#include "ui/TemplateEditor.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "TestHome.h"
#include "base/Strings.h"
#include "config/Setup.h"

namespace korvane::ui {
namespace {

class TemplateEditorTest : public ::testing::Test {
  protected:
    QLineEdit* Field(TemplateEditor& editor, const char* name) {
        return editor.findChild<QLineEdit*>(name);
    }
    void PressOk(TemplateEditor& editor) {
        editor.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    }

    test::TestHome home_;
    test::RecordingConsole console_;
    korvane::Setup setup_{"korvane.ini", [](const std::string&) {}};
};

TEST_F(TemplateEditorTest, ShowsTheTemplatesAndTheLegend) {
    // Set before the editor opens, this value shows that the fields are read from the Setup when
    // the editor is built.
    setup_.SetDefPopName("pop-$USERLASTNAME$");
    TemplateEditor editor(setup_, console_);
    EXPECT_EQ(Field(editor, "mailboxName")->text().toStdString(), setup_.GetDefMailboxName());
    EXPECT_EQ(Field(editor, "rootMailPath")->text().toStdString(), setup_.GetDefRootMailPath());
    EXPECT_EQ(Field(editor, "rootFilePath")->text().toStdString(), setup_.GetDefRootFilePath());
    EXPECT_EQ(Field(editor, "popName")->text(), "pop-$USERLASTNAME$");
    EXPECT_EQ(Field(editor, "popPassword")->text().toStdString(), setup_.GetDefPopPassword());

    QStringList legend;
    auto* list = editor.findChild<QListWidget*>("legend");
    for (int i = 0; i < list->count(); ++i) legend << list->item(i)->text();
    // The legend lists the macros in this fixed order, including the field macros that each
    // template refuses for itself.
    EXPECT_EQ(legend, QStringList({"$DOMAINNAME$", "$DOMAINIP$", "$USERNAME$", "$USERFIRSTNAME$",
                                   "$USERLASTNAME$", "$USERFIRSTINITIAL$", "$MAILBOX$", "$MAILDIR$",
                                   "$FILEDIR$", "$POPNAME$", "$POPPASSWORD$", "$FORWARD$",
                                   "$FORWARDINGADDRESS$", "$AUTODECODE$"}));
}

// Each template using its own field's macro is refused with that field's message, and
// nothing is stored.
TEST_F(TemplateEditorTest, OwnMacroIsRefused) {
    struct Case {
        const char* field;
        const char* value;
        const char* message;
    };
    // The macro may sit among other text, as in "x$MAILBOX$" or "$POPPASSWORD$1", and is still
    // refused.
    const Case cases[] = {
        {"mailboxName", "x$MAILBOX$", text::kTemplateHasMailbox},
        {"rootMailPath", "/srv/$MAILDIR$/", text::kTemplateHasMailDir},
        {"rootFilePath", "/srv/$FILEDIR$/", text::kTemplateHasFileDir},
        {"popName", "$POPNAME$", text::kTemplateHasPopName},
        {"popPassword", "$POPPASSWORD$1", text::kTemplateHasPopPassword},
    };
    // The ini file's bytes before any attempt; every refused Ok must leave them identical.
    const std::string before = home_.Read("korvane.ini");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        console_.boxes.clear();
        // A fresh editor for each case, so a refused value from an earlier case does not carry
        // over.
        TemplateEditor editor(setup_, console_);
        editor.show();
        Field(editor, c.field)->setText(QString::fromLatin1(c.value));
        PressOk(editor);
        ASSERT_EQ(console_.boxes.size(), 1u);
        EXPECT_EQ(console_.boxes[0].title, "Program Information");
        EXPECT_EQ(console_.boxes[0].text, c.message);
        EXPECT_TRUE(editor.isVisible());
        EXPECT_EQ(home_.Read("korvane.ini"), before);
    }
}

TEST_F(TemplateEditorTest, OkStoresTheTemplates) {
    TemplateEditor editor(setup_, console_);
    editor.show();
    // Other fields' macros are allowed: the path and pop fields use $MAILBOX$, which only
    // mailboxName refuses for itself.
    Field(editor, "mailboxName")->setText("$USERLASTNAME$");
    Field(editor, "rootMailPath")->setText("/srv/mail/$MAILBOX$/");
    Field(editor, "rootFilePath")->setText("/srv/files/$MAILBOX$/");
    Field(editor, "popName")->setText("$MAILBOX$");
    Field(editor, "popPassword")->setText("pw-$USERFIRSTINITIAL$");
    PressOk(editor);

    EXPECT_TRUE(console_.boxes.empty());
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    EXPECT_EQ(setup_.GetDefMailboxName(), "$USERLASTNAME$");
    EXPECT_EQ(setup_.GetDefRootMailPath(), "/srv/mail/$MAILBOX$/");
    EXPECT_EQ(setup_.GetDefRootFilePath(), "/srv/files/$MAILBOX$/");
    EXPECT_EQ(setup_.GetDefPopName(), "$MAILBOX$");
    EXPECT_EQ(setup_.GetDefPopPassword(), "pw-$USERFIRSTINITIAL$");
}

}  // namespace
}  // namespace korvane::ui
