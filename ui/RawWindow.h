#pragma once

#include <QMdiArea>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "engine/MailProcesser.h"

class QPlainTextEdit;

namespace korvane::ui {

// The child window of one RAW conversion: the file's name and what the converter learns of it
// (sender, recipients, subject, attachments, flags, message id), one line each. It lives while
// the conversion runs and goes with it; the operator cannot close it.
class RawWindow : public QWidget {
    Q_OBJECT
  public:
    explicit RawWindow(const std::string& rawFile, QWidget* parent = nullptr);
    void AddField(const std::string& name, const std::string& value);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QPlainTextEdit* fields_;
};

// The console's RawViewFactory: a RawWindow in the workspace per conversion.
class RawWindows : public RawViewFactory {
  public:
    explicit RawWindows(QMdiArea* workspace) : workspace_(workspace) {}
    std::unique_ptr<RawView> CreateRawView(const std::string& rawFile) override;

  private:
    QPointer<QMdiArea> workspace_;
};

}  // namespace korvane::ui
