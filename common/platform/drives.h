// Drive letters D to Z and their root folders. On Linux the letters map to folders given by
// the setting VORLEK_DRIVES ("D=/srv/a;E=/mnt/b"); without it D is the user's download folder.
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
    /// From the VORLEK_DRIVES setting.
    static Drives FromSettings();

    /// True when the letter (D to Z) names an existing folder.
    bool Exists(char letter) const;
    /// The root folder of the letter; none when the letter is not mapped.
    std::optional<std::filesystem::path> Root(char letter) const;

  private:
    std::map<char, std::filesystem::path> roots_;
};

/// The folder that holds the running executable.
std::filesystem::path ExecutableDir();

}  // namespace vorlek::platform
