#include "download_drives.h"

#include <QStandardPaths>

#include "settings.h"

namespace vorlek::app {

platform::Drives DownloadDrives() {
    const std::string map = settings::Drives();
    if (!map.empty()) return platform::Drives(map);
    // The folder goes in whole: a user's folder name may hold the map's ";" and "=".
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty()) return platform::Drives(std::map<char, std::filesystem::path>{});
    return platform::Drives(std::map<char, std::filesystem::path>{
        {'D', std::filesystem::path(downloads.toStdString())}});
}

std::vector<std::string> MappedFolders(const platform::Drives& drives) {
    std::vector<std::string> folders;
    for (char letter = 'D'; letter <= 'Z'; ++letter)
        if (auto root = drives.Root(letter)) folders.push_back(root->string());
    return folders;
}

}  // namespace vorlek::app
