// The main window's layouts: what each mode of the window enables, and how 下载 looks. Every
// handler moves the window to a mode; one function applies the mode's row, so no handler sets
// a button by hand.
#pragma once

#include <optional>
#include <string>

namespace vorlek::app {

enum class WindowMode {
    Idle,           ///< nothing runs; a new download can start
    Running,        ///< a transfer of this run is going on
    Paused,         ///< a transfer of this run stopped with a state to continue from
    ResumeOffered,  ///< start-up found the record of an interrupted transfer
    ResumeFailed,   ///< the transfer resumed from the record failed
    Checking,       ///< the finished transfer's image is being checked
    Finished,       ///< start-up found a finished image on record
    StartupFailed,  ///< start-up stopped at a failure
};

/// How a control's state in a mode is decided: fixed, or by a fact of the moment.
enum class Cell {
    Off,
    On,
    IfInstallable,  ///< a finished image exists on record (安装 must have an image behind it)
    IfOffered,      ///< the record's transfer is offered for the selected system
    IfSystems,      ///< the catalogue listed at least one system
};

/// One row of the layout table. A null caption leaves 下载's caption as it is.
struct ModeRow {
    WindowMode mode;
    const char* name;
    Cell down;
    bool redBold;  ///< 下载 in red bold, else black plain
    const char* downCaption;
    Cell stop, start, cont, setup, list;
};

/// The facts the conditional cells read.
struct ModeFacts {
    bool installable = false;
    bool offered = false;
    bool systems = false;
};

/// The controls' states a mode gives with these facts.
struct ModeLayout {
    bool down = false;
    bool redBold = false;
    std::optional<std::string> downCaption;
    bool stop = false, start = false, cont = false, setup = false, list = false;
    bool operator==(const ModeLayout&) const = default;
};

const ModeRow& RowOf(WindowMode mode);
ModeLayout LayoutFor(WindowMode mode, const ModeFacts& facts);
const char* ModeName(WindowMode mode);

}  // namespace vorlek::app
