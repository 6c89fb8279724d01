// The console's RAW conversion windows: one child window per conversion showing what the
// converter learns, refusing the operator's close, and gone with its conversion.
#include "ui/RawWindow.h"

#include <gtest/gtest.h>

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>

#include "services/RawWnd.h"
#include "ui/MainFrame.h"

namespace korvane::ui {
namespace {

QMdiSubWindow* RawSub(MainFrame& frame) {
    for (QMdiSubWindow* sub : frame.Workspace()->subWindowList()) {
        if (qobject_cast<RawWindow*>(sub->widget())) return sub;
    }
    return nullptr;
}

TEST(RawWindows, AConversionShowsItsFieldsWhileItRuns) {
    MainFrame frame;
    const auto before = frame.Workspace()->subWindowList().size();
    std::unique_ptr<RawView> view = frame.RawViews().CreateRawView("rawfiles/KV0001.RAW");
    ASSERT_NE(view, nullptr);
    QMdiSubWindow* sub = RawSub(frame);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->windowTitle(), "RAW Conversion - rawfiles/KV0001.RAW");

    view->ShowField("From", "ann@example.org");
    view->ShowField("Subject", "two\r\nlines");
    auto* fields = sub->widget()->findChild<QPlainTextEdit*>(QStringLiteral("fields"));
    ASSERT_NE(fields, nullptr);
    EXPECT_EQ(fields->toPlainText(), "From: ann@example.org\nSubject: two\nlines");

    sub->close();  // the operator cannot close it
    EXPECT_EQ(frame.Workspace()->subWindowList().size(), before + 1);

    view.reset();  // the conversion ended
    EXPECT_EQ(frame.Workspace()->subWindowList().size(), before);
    EXPECT_EQ(RawSub(frame), nullptr);
}

TEST(RawWindows, AViewOutlivingItsWorkspaceShowsNothing) {
    std::unique_ptr<RawView> view;
    {
        MainFrame frame;
        view = frame.RawViews().CreateRawView("a.RAW");
    }
    view->ShowField("To", "bob@example.org");  // no window any more: nothing happens
    view.reset();
}

}  // namespace
}  // namespace korvane::ui
