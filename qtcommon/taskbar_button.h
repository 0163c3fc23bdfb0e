// The program's button on the taskbar: a long download's progress shown on it, and a call for
// the user's eye when the download ends while the window is behind others. One implementation
// per platform; the window reaches it only through this interface.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

namespace vorlek {

class TaskbarButton {
  public:
    /// What the button's bar says: nothing, running, paused or failed.
    enum class State { None, Normal, Paused, Error };

    virtual ~TaskbarButton() = default;
    /// Shows `state` with `percent` (0 to 100) of the bar filled; None takes the bar away.
    /// Called on the GUI thread; never blocks and never throws: a system that offers no bar
    /// or refuses shows nothing.
    virtual void ShowProgress(State state, int percent) = 0;
    /// The download ended, `completed` or failed, and `text` says how (a line for a desktop
    /// notification). Draws the eye only while the window is not the active one: the button
    /// flashes (or the window is marked urgent), and a completion is announced where the
    /// desktop takes notifications.
    virtual void CallAttention(bool completed, const std::string& text) = 0;
};

/// The platform's button of `window` (which outlives it): ITaskbarList3 and FlashWindowEx on
/// Windows; elsewhere QApplication::alert and, on completion, a notification over the D-Bus
/// session bus when there is one.
std::unique_ptr<TaskbarButton> MakeTaskbarButton(QWidget* window);

}  // namespace vorlek
