#include "taskbar_progress.h"

namespace vorlek::app {

using State = TaskbarButton::State;

void TaskbarProgress::Show(State state, int percent) {
    if (state == state_ && percent == percent_) return;
    state_ = state;
    percent_ = percent;
    if (button_) button_->ShowProgress(state, percent);
}

void TaskbarProgress::Running(int64_t received, int64_t total) {
    // Whole percents, never past 100: the bar moves when the gauge does.
    const int percent = total > 0 && received > 0
                            ? static_cast<int>(std::min<int64_t>(received, total) * 100 / total)
                            : 0;
    Show(State::Normal, percent);
}

void TaskbarProgress::Paused() {
    if (state_ == State::None) return;  // a pause before any byte has nothing to show
    Show(State::Paused, percent_);
}

void TaskbarProgress::Failed(const std::string& why) {
    // The red bar keeps the length reached; a failure before the first byte fills it, since an
    // empty red bar would not show at all.
    Show(State::Error, percent_ > 0 ? percent_ : 100);
    if (button_) button_->CallAttention(false, why);
}

void TaskbarProgress::Completed(const std::string& text) {
    Show(State::None, 0);
    if (button_) button_->CallAttention(true, text);
}

void TaskbarProgress::Idle() { Show(State::None, 0); }

}  // namespace vorlek::app
