#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

namespace korvane::test {

// Answers the modal windows that open while it lives: message boxes with the given buttons
// in turn (then No where there is one, else OK), recording each box's title and text and
// running beforeAnswer (what else happens while the box is open); any other modal window is
// handed to onDialog. It polls, so it also answers boxes opened from inside other modal windows.
class ModalAnswerer {
  public:
    struct Box {
        QString title;
        QString text;
    };

    explicit ModalAnswerer(std::vector<QMessageBox::StandardButton> answers = {})
        : answers_(std::move(answers)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }

    std::function<void(QWidget*)> onDialog;
    std::function<void()> beforeAnswer;
    std::vector<Box> boxes;

  private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == handled_) return;
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            handled_ = modal;
            if (onDialog) onDialog(modal);
            return;
        }
        boxes.push_back({box->windowTitle(), box->text()});
        if (beforeAnswer) beforeAnswer();
        QMessageBox::StandardButton answer = QMessageBox::NoButton;
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.erase(answers_.begin());
        } else {
            answer = box->button(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok;
        }
        box->button(answer)->click();
    }

    std::vector<QMessageBox::StandardButton> answers_;
    QPointer<QWidget> handled_;
    QTimer timer_;
};

}  // namespace korvane::test
