// The taskbar button on a Linux desktop. Desktops there share no way to show a program's
// progress on its button, so the bar is not shown; the end of a download marks the window
// urgent (QApplication::alert) and a completion is announced through the desktop's
// notification service (org.freedesktop.Notifications on the session bus).
#pragma once

#include <QDBusConnection>
#include <QPointer>

#include "taskbar_button.h"

namespace vorlek {

class DesktopTaskbarButton : public TaskbarButton {
  public:
    /// `bus` is where the notification service answers: the session bus in the program, a
    /// private bus in tests. A bus that is not connected sends nothing.
    DesktopTaskbarButton(QWidget* window, QDBusConnection bus);

    void ShowProgress(State, int) override {}
    /// Sends the notification without waiting for its answer.
    void CallAttention(bool completed, const std::string& text) override;

  private:
    QPointer<QWidget> window_;
    QDBusConnection bus_;
};

}  // namespace vorlek
