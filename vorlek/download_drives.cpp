/*
 * Builds the map of download drive letters. A non-empty configured map, or any system with drive
 * letters, gets that map text as given. Otherwise D alone points at the desktop's download folder.
 * MappedFolders lists the roots of D to Z in letter order.
 */
#include "download_drives.h"

#include <QStandardPaths>

#include "paths.h"
#include "settings.h"

namespace vorlek::app {

platform::Drives DownloadDrives() {
    const std::string map = settings::Drives();
    if (!map.empty() || platform::SystemHasDriveLetters()) return platform::Drives(map);
    // The folder goes in whole: a user's folder name may hold the map's ";" and "=".
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // With no known download folder the map is empty, so no letter has a root.
    if (downloads.isEmpty()) return platform::Drives(std::map<char, std::filesystem::path>{});
    return platform::Drives(
        std::map<char, std::filesystem::path>{{'D', PathFromUtf8(downloads.toStdString())}});
}

std::vector<std::string> MappedFolders(const platform::Drives& drives) {
    std::vector<std::string> folders;
    for (char letter = 'D'; letter <= 'Z'; ++letter)
        if (auto root = drives.Root(letter)) folders.push_back(Utf8Of(*root));
    return folders;
}

}  // namespace vorlek::app
