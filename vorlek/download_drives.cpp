#include "download_drives.h"

#include <QStandardPaths>

#include "paths.h"
#include "settings.h"

namespace vorlek::app {

platform::Drives DownloadDrives() {
    const std::string map = settings::Drives();
    if (!map.empty() || platform::SystemHasDriveLetters()) return platform::Drives(map);
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return platform::Drives("D=" + downloads.toStdString());  // toStdString gives UTF-8
}

std::vector<std::string> MappedFolders(const platform::Drives& drives) {
    std::vector<std::string> folders;
    for (char letter = 'D'; letter <= 'Z'; ++letter)
        if (auto root = drives.Root(letter)) folders.push_back(Utf8Of(*root));
    return folders;
}

}  // namespace vorlek::app
