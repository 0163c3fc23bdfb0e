// The drive letters the main program downloads to. A letter map set for the build or in
// VORLEK_DRIVES wins; otherwise D is the user's download folder as the desktop names it
// (XDG user folders, so a localised "~/下载" is found).
#pragma once

#include <string>
#include <vector>

#include "platform/drives.h"

namespace vorlek::app {

platform::Drives DownloadDrives();

/// The folders of the letters D to Z that `drives` maps, in letter order.
std::vector<std::string> MappedFolders(const platform::Drives& drives);

}  // namespace vorlek::app
