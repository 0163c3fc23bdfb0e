// The programs' icons, drawn at start so no image file has to ship: a down arrow on blue for
// the main program, a circular arrow on green for the updater.
#pragma once

#include <QIcon>
#include <QImage>
#include <vector>

namespace vorlek {

enum class ProgramKind { Downloader, Updater };

/// The sizes a desktop asks for, 16 to 256 pixels.
const std::vector<int>& ProgramIconSizes();
/// The icon drawn at `size` x `size` pixels, transparent around its rounded square.
QImage ProgramPicture(ProgramKind kind, int size);
/// The icon at every one of ProgramIconSizes.
QIcon ProgramIcon(ProgramKind kind);

}  // namespace vorlek
