#include "ui/RawWindow.h"

#include <QCloseEvent>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "services/RawWnd.h"
#include "ui/QtText.h"

namespace korvane::ui {

RawWindow::RawWindow(const std::string& rawFile, QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("RAW Conversion - ") + ToQString(rawFile));
    fields_ = new QPlainTextEdit;
    fields_->setObjectName(QStringLiteral("fields"));
    fields_->setReadOnly(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fields_);
}

void RawWindow::AddField(const std::string& name, const std::string& value) {
    fields_->appendPlainText(ToDisplayText(name + ": " + value));
}

void RawWindow::closeEvent(QCloseEvent* event) {
    event->ignore();  // it goes when its conversion ends
}

namespace {

// One conversion's view: its window in the workspace, gone with the view (or shown nothing
// once the workspace has closed it first, at shutdown).
class RawWindowView : public RawView {
  public:
    RawWindowView(QMdiSubWindow* sub, RawWindow* window) : sub_(sub), window_(window) {}
    ~RawWindowView() override { delete sub_.data(); }
    void ShowField(const std::string& name, const std::string& value) override {
        if (window_) window_->AddField(name, value);
    }

  private:
    QPointer<QMdiSubWindow> sub_;
    QPointer<RawWindow> window_;
};

}  // namespace

std::unique_ptr<RawView> RawWindows::CreateRawView(const std::string& rawFile) {
    if (!workspace_) return nullptr;
    auto* window = new RawWindow(rawFile);
    QMdiSubWindow* sub = workspace_->addSubWindow(window);
    sub->setAttribute(Qt::WA_DeleteOnClose, false);
    sub->resize(480, 300);
    sub->show();
    return std::make_unique<RawWindowView>(sub, window);
}

}  // namespace korvane::ui
