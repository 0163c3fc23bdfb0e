// Drive letters D to Z and their root folders. The setting VORLEK_DRIVES ("D=/srv/a;E=/mnt/b")
// maps letters to folders; without it Linux has D as the user's download folder and Windows
// has its real drives.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vorlek::platform {

class Drives {
  public:
    /// Parses a map such as "D=/srv/a;E=/mnt/b"; an empty map gives the platform default.
    explicit Drives(const std::string& map);
    /// The given letters and roots as they are (a root may hold ";" or "=").
    explicit Drives(std::map<char, std::filesystem::path> roots) : roots_(std::move(roots)) {}
    /// From the VORLEK_DRIVES setting.
    static Drives FromSettings();

    /// True when the letter (D to Z) names an existing folder.
    bool Exists(char letter) const;
    /// The root folder of the letter; none when the letter is not mapped.
    std::optional<std::filesystem::path> Root(char letter) const;

  private:
    std::map<char, std::filesystem::path> roots_;
};

/// The letters D to Z this system has and their roots, used when no map is given.
std::map<char, std::filesystem::path> SystemDriveRoots();

/// True where the system itself has drive letters (Windows): no folder needs to stand in for D:.
bool SystemHasDriveLetters();

/// The folder that holds the running executable.
std::filesystem::path ExecutableDir();

/// The file name of one of our programs here: "update" on Linux, "update.exe" on Windows.
std::string ExecutableName(const std::string& program);

}  // namespace vorlek::platform
