// The Windows taskbar button through the system's own taskbar list, on a real top-level window
// (the widget tests run on a platform without native windows).
#include "taskbar_button_win.h"

#include <gtest/gtest.h>

using namespace vorlek;
using State = TaskbarButton::State;

namespace {

struct NativeWindow {
    HWND hwnd = nullptr;
    explicit NativeWindow(const wchar_t* title) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"VorlekTaskbarTest";
        RegisterClassW(&wc);  // a second registration fails harmlessly
        hwnd = CreateWindowExW(0, wc.lpszClassName, title, WS_OVERLAPPEDWINDOW, 10, 10, 200, 100,
                               nullptr, nullptr, wc.hInstance, nullptr);
        ShowWindow(hwnd, SW_SHOWNORMAL);
        Pump();
    }
    ~NativeWindow() { DestroyWindow(hwnd); }
    static void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
};

}  // namespace

TEST(WindowsTaskbarButton, TheSystemTakesEveryStateOfTheBar) {
    NativeWindow window(L"下载中");
    ASSERT_NE(window.hwnd, nullptr);
    WindowsTaskbarButton button([&] { return window.hwnd; });
    ASSERT_TRUE(button.Available()) << std::hex << button.LastResult();
    const struct {
        State state;
        int percent;
    } steps[] = {{State::Normal, 0}, {State::Normal, 42},  {State::Paused, 42}, {State::Normal, 99},
                 {State::Error, 99}, {State::Normal, 150}, {State::None, 0}};
    for (const auto& s : steps) {
        SCOPED_TRACE(static_cast<int>(s.state));
        button.ShowProgress(s.state, s.percent);
        EXPECT_EQ(button.LastResult(), S_OK);
        NativeWindow::Pump();
    }
}

TEST(WindowsTaskbarButton, FlashesOnlyWhileTheWindowIsNotInFront) {
    NativeWindow window(L"下载完成");
    NativeWindow other(L"其他窗口");
    WindowsTaskbarButton button([&] { return window.hwnd; });
    SetForegroundWindow(other.hwnd);
    NativeWindow::Pump();
    if (GetForegroundWindow() != other.hwnd) GTEST_SKIP() << "the front window cannot be chosen";
    button.CallAttention(true, "done");
    EXPECT_TRUE(button.Flashed());
    SetForegroundWindow(window.hwnd);
    NativeWindow::Pump();
    ASSERT_EQ(GetForegroundWindow(), window.hwnd);
    button.CallAttention(false, "failed");
    EXPECT_FALSE(button.Flashed());

    WindowsTaskbarButton nowhere([] { return HWND(nullptr); });  // no window yet
    nowhere.ShowProgress(State::Normal, 10);
    nowhere.CallAttention(true, "done");
    EXPECT_FALSE(nowhere.Flashed());
}
