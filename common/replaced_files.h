// Program files that an update could not overwrite because they were running (Windows keeps a
// running .exe or a loaded .dll open): they are renamed aside, and removed at a later start.
#pragma once

#include <filesystem>
#include <vector>

namespace vorlek {

/// True for the files that may be renamed aside: programs and libraries (.exe, .dll).
bool IsProgramFile(const std::filesystem::path& file);

/// A free name beside `file` to move it to: "update.exe.replaced-1", "-2", ...
std::filesystem::path SetAsideName(const std::filesystem::path& file);

/// The file in the program folder that lists the folders an update copies into.
inline constexpr const char* kUpdatedFoldersName = "updated-folders.txt";

/// Adds `folders` to the list in `programDir` (kUpdatedFoldersName), so that later starts
/// look for set-aside files there and nowhere else; folders outside `programDir` are never an
/// update's and are left out. Called before an update copies a file.
/// Throws FileError when the list cannot be written.
void RecordUpdatedFolders(const std::filesystem::path& programDir,
                          const std::vector<std::filesystem::path>& folders);

/// Removes files that SetAsideName named in the folders inside `programDir` that its list names
/// (not below them); a line naming a folder outside it is dropped. Without a list nothing is read.
/// A folder whose set-aside file still runs stays listed for a later call; the list goes once none
/// is left. Never throws.
void RemoveSetAsideFiles(const std::filesystem::path& programDir);

}  // namespace vorlek
