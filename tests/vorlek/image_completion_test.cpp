/*
 * Tests how a finished download is completed. RenamePartialImage turns the partial file in the
 * work folder into the image, PlaceFinishedImage then moves that image into the final folder
 * beside the installer, and ReadyInstaller finds or copies the installer for a recorded image.
 * Each test builds a Folders layout, a program folder holding the installer and a work folder, and
 * checks the returned PlacedImage fields and the files left on disk. It also checks that a failed
 * step leaves the files where they were.
 */
#include "image_completion.h"

#include <gtest/gtest.h>

#include "resume_record.h"
#include "temp_dir.h"

using namespace vorlek::app;
using namespace vorlek::test;
namespace fs = std::filesystem;

namespace {

// The final folder is a sibling of the work folder and is not created here, so each test decides
// whether it exists, is missing or is blocked by a plain file.
struct Folders {
    TempDir root;
    fs::path app = root / "program";
    fs::path work = root / "kembra" / "tempsoft";
    fs::path final = root / "kembra" / "oversoft";
    Folders() {
        fs::create_directories(app);
        fs::create_directories(work);
        WriteFile(app / InstallerFile(), "installer");
    }
};

}  // namespace

TEST(ImageCompletion, TheImageMovesBesideTheInstaller) {
    Folders f;
    WriteFile(f.work / kPartialName, "new image");
    // An image already in the work folder must not stop the rename, and the later read of "new
    // image" proves the partial's bytes won.
    WriteFile(f.work / kImageName, "stale image");  // replaced, not in the way
    WriteFile(f.work / kStateName, "state");
    fs::create_directories(f.final);
    WriteFile(f.final / kImageName, "older image");
    std::string error;
    ASSERT_TRUE(RenamePartialImage(f.work, error)) << error;
    // Placing also removes the work folder's state file, as the last check shows.
    const PlacedImage placed = PlaceFinishedImage(f.work, f.app);
    EXPECT_TRUE(placed.moved);
    EXPECT_TRUE(placed.installerReady);
    EXPECT_EQ(placed.image, f.final / kImageName);
    EXPECT_EQ(ReadFile(placed.image), "new image");
    EXPECT_EQ(ReadFile(placed.installer), "installer");
    EXPECT_FALSE(fs::exists(f.work / kImageName));
    EXPECT_FALSE(fs::exists(f.work / kStateName));
}

TEST(ImageCompletion, AnInstallerAlreadyThereIsKeptAndAMissingOneIsSaid) {
    Folders f;
    fs::create_directories(f.final);
    // An installer already beside the image is kept rather than overwritten by the program
    // folder's copy.
    WriteFile(f.final / InstallerFile(), "the user's own");
    WriteFile(f.work / kImageName, "image");
    PlacedImage placed = PlaceFinishedImage(f.work, f.app);
    EXPECT_EQ(ReadFile(placed.installer), "the user's own");

    fs::remove(f.final / InstallerFile());
    // With no installer in either folder the image still moves, but installerReady is false and
    // the error names the installer.
    fs::remove(f.app / InstallerFile());
    WriteFile(f.work / kImageName, "image");
    placed = PlaceFinishedImage(f.work, f.app);
    EXPECT_TRUE(placed.moved);
    EXPECT_FALSE(placed.installerReady);
    EXPECT_NE(placed.error.find(kInstallerName), std::string::npos);
}

TEST(ImageCompletion, FailuresLeaveTheFilesWhereTheyWere) {
    Folders f;
    std::string error;
    EXPECT_FALSE(RenamePartialImage(f.work, error));  // no partial image
    EXPECT_NE(error.find(kPartialName), std::string::npos);
    WriteFile(f.work / kImageName, "image");
    WriteFile(f.work / kStateName, "state");
    // A plain file at the final folder's path makes placing fail, so the image and the state file
    // must stay in the work folder.
    WriteFile(f.root / "kembra" / "oversoft", "a file where the final folder belongs");
    const PlacedImage placed = PlaceFinishedImage(f.work, f.app);
    EXPECT_FALSE(placed.moved);
    EXPECT_EQ(ReadFile(f.work / kImageName), "image");
    EXPECT_TRUE(fs::exists(f.work / kStateName));
}

TEST(ImageCompletion, TheInstallerForTheRecordedImage) {
    Folders f;
    fs::path installer;
    // Beside the recorded image, copied there when missing; not when its folder is gone.
    EXPECT_FALSE(ReadyInstaller(f.final / kImageName, f.app, installer));
    fs::create_directories(f.final);
    ASSERT_TRUE(ReadyInstaller(f.final / kImageName, f.app, installer));
    EXPECT_EQ(installer, f.final / InstallerFile());
    EXPECT_EQ(ReadFile(installer), "installer");
    // A record that names no image: the program folder's installer, never the current folder's.
    ASSERT_TRUE(ReadyInstaller("", f.app, installer));
    EXPECT_EQ(installer, f.app / InstallerFile());
    fs::remove(f.app / InstallerFile());
    // With no image recorded and no installer in the program folder, the call fails instead of
    // looking anywhere else.
    EXPECT_FALSE(ReadyInstaller("", f.app, installer));
}
