// The programs' icons, drawn at start so no image file has to ship: a down arrow on blue for
// the main program, a circular arrow on green for the updater.
#pragma once

#include <QIcon>

namespace vorlek {

enum class ProgramKind { Downloader, Updater };

/// The icon at the sizes a desktop asks for (16 to 256 pixels).
QIcon ProgramIcon(ProgramKind kind);

}  // namespace vorlek
