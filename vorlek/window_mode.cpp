#include "window_mode.h"

#include <iterator>

namespace vorlek::app {
namespace {

using enum Cell;

// 下载 is never captioned back to "下载" during a run: only the pause, a failed resume and a
// finished image found at start-up caption it "重新下载". A run leaves 安装 to the image on
// record: 继续 and 续传 keep an earlier finished image (a new download has let it go already).
// clang-format off
constexpr ModeRow kRows[] = {
    // mode                     name               下载       red    caption      暂停 继续 续传       安装           list
    {WindowMode::Idle,          "idle",            On,        true,  nullptr,     Off, Off, IfOffered, IfInstallable, On},
    {WindowMode::Running,       "running",         Off,       false, nullptr,     On,  Off, Off,       IfInstallable, Off},
    {WindowMode::Paused,        "paused",          On,        true,  "重新下载",  Off, On,  Off,       IfInstallable, On},
    {WindowMode::ResumeOffered, "resume offered",  Off,       false, nullptr,     Off, Off, On,        IfInstallable, On},
    // Nothing runs after a failed resume: 暂停 would have nothing to pause.
    {WindowMode::ResumeFailed,  "resume failed",   On,        true,  "重新下载",  Off, Off, Off,       IfInstallable, Off},
    {WindowMode::Checking,      "checking",        Off,       false, nullptr,     Off, Off, Off,       Off,           Off},
    {WindowMode::Finished,      "finished",        Off,       false, "重新下载",  Off, Off, Off,       IfInstallable, On},
    // The download commands need a selected system.
    {WindowMode::StartupFailed, "start-up failed", IfSystems, true,  nullptr,     Off, Off, Off,       IfInstallable, On},
};
// clang-format on

bool Resolve(Cell c, const ModeFacts& f) {
    switch (c) {
        case Off:
            return false;
        case On:
            return true;
        case IfInstallable:
            return f.installable;
        case IfOffered:
            return f.offered;
        case IfSystems:
            return f.systems;
    }
    return false;
}

}  // namespace

const ModeRow& RowOf(WindowMode mode) {
    for (const ModeRow& r : kRows)
        if (r.mode == mode) return r;
    return kRows[0];
}

const char* ModeName(WindowMode mode) { return RowOf(mode).name; }

ModeLayout LayoutFor(WindowMode mode, const ModeFacts& facts) {
    const ModeRow& r = RowOf(mode);
    ModeLayout l;
    l.down = Resolve(r.down, facts);
    l.redBold = r.redBold;
    if (r.downCaption) l.downCaption = r.downCaption;
    l.stop = Resolve(r.stop, facts);
    l.start = Resolve(r.start, facts);
    l.cont = Resolve(r.cont, facts);
    l.setup = Resolve(r.setup, facts);
    l.list = Resolve(r.list, facts);
    return l;
}

}  // namespace vorlek::app
