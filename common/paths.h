// Windows-style folder names from the server ("tmp\sub") as native paths, and the check that
// a composed path stays inside a base folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vorlek {

/// A path from UTF-8 text. Always use this (not the path's std::string constructor): on
/// Windows that one converts through the C locale, which garbles or rejects Chinese names.
std::filesystem::path PathFromUtf8(std::string_view utf8);

/// The path as UTF-8 text (the inverse of PathFromUtf8; `path::string()` may throw on Windows).
std::string Utf8Of(const std::filesystem::path& path);

/// Reads "\" as a folder separator (the server writes Windows-style names).
std::filesystem::path NativePath(const std::string& windowsStyle);

/// True when `path`, after "." and ".." are resolved lexically, lies inside `base` (or is
/// `base` itself when `allowBase`), and no component of it below `base` holds a drive colon.
[[nodiscard]] bool StaysInside(const std::filesystem::path& base, const std::filesystem::path& path,
                               bool allowBase);

}  // namespace vorlek
