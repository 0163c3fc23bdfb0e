// The taskbar button of a Windows window: progress through ITaskbarList3, attention through
// FlashWindowEx.
#pragma once

#include <windows.h>

#include <functional>

#include "taskbar_button.h"

struct ITaskbarList3;

namespace vorlek {

class WindowsTaskbarButton : public TaskbarButton {
  public:
    /// `window` gives the native window whose button is meant; it is asked at each call, since
    /// a window may get its handle late (or a new one).
    explicit WindowsTaskbarButton(std::function<HWND()> window);
    ~WindowsTaskbarButton() override;
    WindowsTaskbarButton(const WindowsTaskbarButton&) = delete;
    WindowsTaskbarButton& operator=(const WindowsTaskbarButton&) = delete;

    void ShowProgress(State state, int percent) override;
    void CallAttention(bool completed, const std::string& text) override;

    /// False when the system offers no taskbar list (then ShowProgress does nothing).
    bool Available() const { return taskbar_ != nullptr; }
    /// The answer of the last taskbar call (S_OK when it was taken).
    HRESULT LastResult() const { return last_; }
    /// Whether the last CallAttention flashed the button (the window was not in front).
    bool Flashed() const { return flashed_; }

  private:
    std::function<HWND()> window_;
    ITaskbarList3* taskbar_ = nullptr;
    bool comStarted_ = false;
    HRESULT last_ = S_OK;
    bool flashed_ = false;
};

}  // namespace vorlek
