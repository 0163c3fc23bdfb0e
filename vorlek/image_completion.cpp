#include "image_completion.h"

#include "paths.h"
#include "resume_record.h"

namespace vorlek::app {
namespace fs = std::filesystem;
namespace {

// Moves a file, across file systems too; false with `error` set when it did not arrive.
bool MoveFile(const fs::path& from, const fs::path& to, std::string& error) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec == std::errc::cross_device_link) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (!ec) fs::remove(from, ec);
    }
    if (ec) error = "cannot move " + Utf8Of(from) + " to " + Utf8Of(to) + ": " + ec.message();
    return !ec && fs::is_regular_file(to, ec);
}

// Copies the installer from the program folder unless one is there; true when it is there.
bool CopyInstallerIfMissing(const fs::path& appDir, const fs::path& installer) {
    std::error_code ec;
    if (!fs::exists(installer, ec))
        fs::copy_file(appDir / InstallerFile(), installer, fs::copy_options::skip_existing, ec);
    return fs::is_regular_file(installer, ec);
}

}  // namespace

fs::path InstallerFile() { return PathFromUtf8(kInstallerName); }

fs::path FinalFolder(const fs::path& workDir) { return workDir.parent_path() / "oversoft"; }

bool RenamePartialImage(const fs::path& workDir, std::string& error) {
    // rename() replaces a stale image left in the download folder, so a finished image is
    // never stranded under its partial name.
    std::error_code ec;
    // A completion cut short after this step (a power cut, a kill) finds it done at the next
    // start.
    if (!fs::exists(workDir / kPartialName, ec) &&
        (fs::is_regular_file(workDir / kImageName, ec) ||
         fs::is_regular_file(FinalFolder(workDir) / kImageName, ec)))
        return true;
    fs::rename(workDir / kPartialName, workDir / kImageName, ec);
    if (ec) error = "cannot rename " + Utf8Of(workDir / kPartialName) + ": " + ec.message();
    return !ec;
}

PlacedImage PlaceFinishedImage(const fs::path& workDir, const fs::path& appDir) {
    PlacedImage r;
    const fs::path finalDir = FinalFolder(workDir);
    r.image = finalDir / kImageName;
    r.installer = finalDir / InstallerFile();
    std::error_code ec;
    fs::create_directories(finalDir, ec);
    if (fs::exists(workDir / kImageName, ec)) {
        fs::remove(r.image, ec);
        r.moved = MoveFile(workDir / kImageName, r.image, r.error);
    } else {
        // Moved already by a completion cut short: the image there is this download's.
        r.moved = fs::is_regular_file(r.image, ec);
        if (!r.moved) r.error = "the image " + Utf8Of(workDir / kImageName) + " is missing";
    }
    if (!r.moved) return r;
    fs::remove(workDir / kStateName, ec);
    r.installerReady = CopyInstallerIfMissing(appDir, r.installer);
    if (!r.installerReady) r.error = "the installer " + Utf8Of(r.installer) + " is missing";
    return r;
}

fs::path InstallerFor(const fs::path& finish, const fs::path& appDir) {
    // Beside the finished image; without one, the installer in the program folder (never a
    // file of that name in the current folder).
    return finish.filename() == kImageName ? finish.parent_path() / InstallerFile()
                                           : appDir / InstallerFile();
}

bool ReadyInstaller(const fs::path& finish, const fs::path& appDir, fs::path& installer) {
    installer = InstallerFor(finish, appDir);
    return CopyInstallerIfMissing(appDir, installer);
}

void DiscardImage(const fs::path& image) {
    std::error_code ec;
    fs::remove(image, ec);
    fs::remove(image.parent_path() / kStateName, ec);
}

}  // namespace vorlek::app
