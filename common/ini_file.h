// A Windows-style INI file: names match without regard to case, every write reaches the
// disk at once and atomically, and everything else in the file is kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlek {

class IniFile {
  public:
    /// Nothing is read or created until the first read or write. Removes temporary files an
    /// interrupted earlier write left beside it.
    explicit IniFile(std::filesystem::path path);

    /// The value as UTF-8; `def` when the file, section or key is missing.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def = {}) const;
    /// The value when it is a whole decimal number (blanks around it allowed), else `def`.
    int64_t ReadInteger(std::string_view section, std::string_view key, int64_t def) const;

    /// Sets the value, creating file and section when missing; throws FileError on failure.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    /// Sets several values in one atomic write, in the given order.
    void WriteValues(std::string_view section,
                     const std::vector<std::pair<std::string, std::string>>& values);

    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace vorlek
