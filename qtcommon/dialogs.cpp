/*
 * The real message boxes behind Dialogs: every box is a CentredBox run modally with exec, so each
 * call returns only after the user answers. Information, Question and Error go through Show with
 * standard buttons and a preferred default, while RetryOrQuit adds its own two Chinese buttons and
 * compares the one clicked.
 */
#include "dialogs.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "app_setup.h"

namespace vorlek {
namespace {

// A box centred on its window, or on the screen while that window is not shown yet (boxes
// of the start-up come before the window is placed).
class CentredBox : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;

  protected:
    void showEvent(QShowEvent* e) override {
        QMessageBox::showEvent(e);  // lays the box out, so its size is final here
        QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
        QPoint centre;
        if (owner && owner->isVisible()) {
            centre = owner->frameGeometry().center();
        } else {
            // A hidden owner still picks the screen, so a start-up box lands on its window's
            // screen; with no owner the primary screen is used, and with no screen the box keeps
            // Qt's placement.
            QScreen* s = owner ? owner->screen() : QGuiApplication::primaryScreen();
            if (!s) return;
            centre = s->availableGeometry().center();
        }
        // Subtracting half the box's size puts its middle, not its top-left corner, on the centre
        // point.
        move(centre - QPoint(width() / 2, height() / 2));
    }
};

QMessageBox::StandardButton Show(QWidget* parent, QMessageBox::Icon icon,
                                 const std::string& caption, const std::string& text,
                                 QMessageBox::StandardButtons buttons,
                                 QMessageBox::StandardButton preferred) {
    CentredBox box(icon, Q(caption), Q(text), buttons, parent);
    box.setDefaultButton(preferred);
    // exec gives back the pressed standard button's value, cast to its enum here.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void MessageBoxDialogs::Information(QWidget* parent, const std::string& caption,
                                    const std::string& text) {
    Show(parent, QMessageBox::Information, caption, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool MessageBoxDialogs::Question(QWidget* parent, const std::string& caption,
                                 const std::string& text) {
    return Show(parent, QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                QMessageBox::Yes) == QMessageBox::Yes;
}

bool MessageBoxDialogs::RetryOrQuit(QWidget* parent, const std::string& caption,
                                    const std::string& text) {
    CentredBox box(QMessageBox::Critical, Q(caption), Q(text), QMessageBox::NoButton, parent);
    QPushButton* retry = box.addButton(Q("重试"), QMessageBox::AcceptRole);
    box.addButton(Q("退出"), QMessageBox::RejectRole);
    box.setDefaultButton(retry);
    box.exec();
    // Custom buttons give exec no standard button value, so the clicked button decides; anything
    // but 重试 gives false.
    return box.clickedButton() == retry;
}

void MessageBoxDialogs::Error(QWidget* parent, const std::string& caption,
                              const std::string& text) {
    Show(parent, QMessageBox::Critical, caption, text, QMessageBox::Ok, QMessageBox::Ok);
}

}  // namespace vorlek
