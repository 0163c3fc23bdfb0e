#include "dialogs.h"

#include <QMessageBox>

#include "app_setup.h"

namespace vorlek {

void MessageBoxDialogs::Information(QWidget* parent, const std::string& caption,
                                    const std::string& text) {
    QMessageBox::information(parent, Q(caption), Q(text), QMessageBox::Ok);
}

bool MessageBoxDialogs::Question(QWidget* parent, const std::string& caption,
                                 const std::string& text) {
    return QMessageBox::question(parent, Q(caption), Q(text), QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

void MessageBoxDialogs::Error(QWidget* parent, const std::string& caption,
                              const std::string& text) {
    QMessageBox::critical(parent, Q(caption), Q(text), QMessageBox::Ok);
}

}  // namespace vorlek
