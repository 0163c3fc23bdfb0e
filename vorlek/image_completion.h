// The files of a completed download: the partial image gets its final name, moves to the
// final folder beside the installer, and the installer is found for the install prompt.
// Plain file work with no window: each step says whether it worked and why not.
#pragma once

#include <filesystem>
#include <string>

namespace vorlek::app {

inline constexpr const char* kInstallerName = "一键安装系统.EXE";
/// The installer's name as a path: built from UTF-8, since a narrow Chinese name would go
/// through the system code page on Windows.
std::filesystem::path InstallerFile();

/// The final folder: the sibling "oversoft" of the download folder, on the same drive.
std::filesystem::path FinalFolder(const std::filesystem::path& workDir);

/// Renames the partial image in `workDir` to the image's name, replacing a stale image
/// left there. Without a partial image, an image already renamed (or moved on) counts as done.
/// False with `error` set when it failed; nothing was changed then.
bool RenamePartialImage(const std::filesystem::path& workDir, std::string& error);

/// Where the finished image ended up and whether the installer lies beside it.
struct PlacedImage {
    bool moved = false;               ///< the image is in the final folder
    bool installerReady = false;      ///< the installer is beside it
    std::filesystem::path image;      ///< the image in the final folder
    std::filesystem::path installer;  ///< the installer beside it
    std::string error;                ///< why a step failed
};
/// Moves the renamed image from `workDir` into the final folder (replacing an older image
/// there), removes the download's state file, and copies the installer from `appDir` beside
/// it unless one is there already. Without a renamed image in `workDir`, an image already in
/// the final folder counts as moved (it is never removed then).
PlacedImage PlaceFinishedImage(const std::filesystem::path& workDir,
                               const std::filesystem::path& appDir);

/// Where the installer for the recorded finished image `finish` belongs: beside it, or in the
/// program folder `appDir` when the record names no image.
std::filesystem::path InstallerFor(const std::filesystem::path& finish,
                                   const std::filesystem::path& appDir);

/// The installer to start for the recorded finished image `finish` (InstallerFor). Copies it
/// there from `appDir` when it is missing; false when it still is.
bool ReadyInstaller(const std::filesystem::path& finish, const std::filesystem::path& appDir,
                    std::filesystem::path& installer);

/// Removes an image that failed its check, and the state file beside it.
void DiscardImage(const std::filesystem::path& image);

}  // namespace vorlek::app
