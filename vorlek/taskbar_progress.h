// The download as the taskbar button shows it: the bar fills while bytes flow, turns paused on
// a pause and red on a failure, and goes away when nothing is downloading; the end of a
// download, complete or failed, calls for the user's eye. The window and the transfer watch
// tell it what happens; it tells the button only what changed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "taskbar_button.h"

namespace vorlek::app {

class TaskbarProgress {
  public:
    /// `button` may be null (nothing is shown). GUI thread only.
    explicit TaskbarProgress(TaskbarButton* button) : button_(button) {}

    /// Bytes flow: `received` of `total` (0 when the length is not known yet).
    void Running(int64_t received, int64_t total);
    /// A pause that can be continued: the bar keeps its length.
    void Paused();
    /// The download failed: the bar turns red and stays so until the next transfer or Idle.
    void Failed(const std::string& why);
    /// The image is in its final folder.
    void Completed(const std::string& text);
    /// Nothing is downloading or left to continue.
    void Idle();

  private:
    void Show(TaskbarButton::State state, int percent);

    TaskbarButton* button_;
    TaskbarButton::State state_ = TaskbarButton::State::None;
    int percent_ = 0;
};

}  // namespace vorlek::app
