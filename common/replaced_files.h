// Program files that an update could not overwrite because they were running (Windows keeps a
// running .exe or a loaded .dll open): they are renamed aside, and removed at a later start.
#pragma once

#include <filesystem>

namespace vorlek {

/// True for the files that may be renamed aside: programs and libraries (.exe, .dll).
bool IsProgramFile(const std::filesystem::path& file);

/// A free name beside `file` to move it to: "update.exe.replaced-1", "-2", ...
std::filesystem::path SetAsideName(const std::filesystem::path& file);

/// Removes files that SetAsideName named, in `folder` and below. One still running stays until
/// a later call; nothing else is touched.
void RemoveSetAsideFiles(const std::filesystem::path& folder);

}  // namespace vorlek
