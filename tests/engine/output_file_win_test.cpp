// The engine's Windows file unit against the real system calls (run under Wine).
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "output_file.h"
#include "paths.h"
#include "temp_dir.h"

using namespace vorlek;
using vorlek::engine::OutputFile;
using vorlek::engine::OutputFileError;

// Offsets past 4 GiB need the high half of the position; a Chinese folder needs the wide name.
TEST(OutputFileWindows, PositionedWritesAndReadsOnAChineseName) {
    test::TempDir dir;
    const auto path = dir / PathFromUtf8("镜像") / "windows.gho.tmp";
    std::filesystem::create_directories(path.parent_path());
    OutputFile file(path, OutputFile::Mode::Create);
    const int64_t far = (int64_t{1} << 32) + 5;
    file.WriteAt(far, "tail", 4);
    file.WriteAt(3, "head", 4);
    file.Sync();
    EXPECT_EQ(file.Size(), far + 4);
    char got[8] = {};
    ASSERT_EQ(file.ReadAt(far, got, sizeof got), 4u);  // short only at the end of the file
    EXPECT_EQ(std::string(got, 4), "tail");
    ASSERT_EQ(file.ReadAt(3, got, 4), 4u);
    EXPECT_EQ(std::string(got, 4), "head");
    file.Preallocate(100);  // never shrinks
    EXPECT_EQ(file.Size(), far + 4);
    EXPECT_NO_THROW(file.CheckInPlace());
}

// What the POSIX side detects afterwards (the partial image deleted or replaced while it is
// written) Windows refuses outright while the downloader holds the file.
TEST(OutputFileWindows, TheOpenFileCannotBeRemovedOrReplaced) {
    test::TempDir dir;
    const auto path = dir / "windows.gho.tmp";
    OutputFile file(path, OutputFile::Mode::Create);
    file.Preallocate(4096);
    EXPECT_EQ(file.Size(), 4096);
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::remove(path, ec));
    EXPECT_TRUE(ec);
    test::WriteFile(dir / "other", "x");
    std::filesystem::rename(dir / "other", path, ec);
    EXPECT_TRUE(ec);
    EXPECT_NO_THROW(file.CheckInPlace());
    EXPECT_THROW(OutputFile(dir / "missing", OutputFile::Mode::OpenExisting), OutputFileError);
    try {
        OutputFile second(path, OutputFile::Mode::Create);  // a second writer
        ADD_FAILURE() << "a second handle could write the file";
    } catch (const OutputFileError& e) {
        EXPECT_EQ(e.error(), EBUSY) << e.what();
    }
}
