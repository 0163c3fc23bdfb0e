#include "taskbar_button_win.h"

#include <shobjidl.h>

namespace vorlek {

WindowsTaskbarButton::WindowsTaskbarButton(std::function<HWND()> window)
    : window_(std::move(window)) {
    // Qt's windows platform has started COM on this thread already; a second start is counted
    // and ended again, a thread in another mode is used as it is.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    comStarted_ = SUCCEEDED(com);
    ITaskbarList3* list = nullptr;
    last_ = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                             reinterpret_cast<void**>(&list));
    if (FAILED(last_)) return;
    last_ = list->HrInit();
    if (FAILED(last_)) {
        list->Release();
        return;
    }
    taskbar_ = list;
}

WindowsTaskbarButton::~WindowsTaskbarButton() {
    if (taskbar_) {
        if (HWND hwnd = window_()) taskbar_->SetProgressState(hwnd, TBPF_NOPROGRESS);
        taskbar_->Release();
    }
    if (comStarted_) CoUninitialize();
}

void WindowsTaskbarButton::ShowProgress(State state, int percent) {
    const HWND hwnd = window_();
    if (!taskbar_ || !hwnd) return;
    TBPFLAG flag = TBPF_NOPROGRESS;
    switch (state) {
        case State::None:
            flag = TBPF_NOPROGRESS;
            break;
        case State::Normal:
            flag = TBPF_NORMAL;
            break;
        case State::Paused:
            flag = TBPF_PAUSED;
            break;
        case State::Error:
            flag = TBPF_ERROR;
            break;
    }
    last_ = taskbar_->SetProgressState(hwnd, flag);
    if (SUCCEEDED(last_) && state != State::None) {
        const ULONGLONG done = percent < 0 ? 0 : percent > 100 ? 100 : percent;
        last_ = taskbar_->SetProgressValue(hwnd, done, 100);
    }
}

void WindowsTaskbarButton::CallAttention(bool, const std::string&) {
    flashed_ = false;
    const HWND hwnd = window_();
    // The user looking at the window sees the end there; the button flashes until the window
    // comes to the front.
    if (!hwnd || GetForegroundWindow() == hwnd) return;
    FLASHWINFO flash{sizeof(FLASHWINFO), hwnd, FLASHW_TRAY | FLASHW_TIMERNOFG, 0, 0};
    FlashWindowEx(&flash);
    flashed_ = true;
}

std::unique_ptr<TaskbarButton> MakeTaskbarButton(QWidget* window) {
    return std::make_unique<WindowsTaskbarButton>(
        [window] { return reinterpret_cast<HWND>(window->winId()); });
}

}  // namespace vorlek
