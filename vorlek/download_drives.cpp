#include "download_drives.h"

#include <QStandardPaths>

#include "settings.h"

namespace vorlek::app {

platform::Drives DownloadDrives() {
    const std::string map = settings::Drives();
    if (!map.empty()) return platform::Drives(map);
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return platform::Drives("D=" + downloads.toStdString());
}

std::vector<std::string> MappedFolders(const platform::Drives& drives) {
    std::vector<std::string> folders;
    for (char letter = 'D'; letter <= 'Z'; ++letter)
        if (auto root = drives.Root(letter)) folders.push_back(root->string());
    return folders;
}

}  // namespace vorlek::app
