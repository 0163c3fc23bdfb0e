// A Windows-style INI file: names match without regard to case, every write reaches the
// disk at once and atomically and changes only the values it sets, and every value written
// reads back exactly as written.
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

    /// The value as UTF-8, blanks around it removed; `def` when the file, section or key is
    /// missing. Of duplicate keys the first counts. Throws FileError when the file cannot be read.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def = {}) const;
    /// The value when it is a whole decimal number with at most one sign, else `def`.
    int64_t ReadInteger(std::string_view section, std::string_view key, int64_t def) const;

    /// Sets the value, creating file and section when missing; throws FileError on failure, and
    /// also, writing nothing, for a name or value that would not read back as written (a line
    /// break or NUL, blanks at either end, a "=" in a key, text the system code page cannot
    /// hold).
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    /// Sets several values in one atomic write, in the given order; refuses all when one cannot
    /// be written.
    void WriteValues(std::string_view section,
                     const std::vector<std::pair<std::string, std::string>>& values);

    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace vorlek
