// Windows-style folder names from the server ("tmp\sub") as native paths, and the check that
// a composed path stays inside a base folder.
#pragma once

#include <filesystem>
#include <string>

namespace vorlek {

/// Reads "\" as a folder separator (the server writes Windows-style names).
std::filesystem::path NativePath(const std::string& windowsStyle);

/// True when `path`, after "." and ".." are resolved lexically, lies inside `base` (or is
/// `base` itself when `allowBase`), and no component of it below `base` holds a drive colon.
[[nodiscard]] bool StaysInside(const std::filesystem::path& base, const std::filesystem::path& path,
                               bool allowBase);

}  // namespace vorlek
