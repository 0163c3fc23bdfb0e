// The Windows platform files against the real system calls (run under Wine in CI).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include "atomic_file.h"
#include "held_file.h"
#include "ini_file.h"
#include "paths.h"
#include "platform/disk.h"
#include "platform/drives.h"
#include "platform/error_mode.h"
#include "platform/system_proxy.h"
#include "temp_dir.h"

using namespace vorlek;
using vorlek::test::TempDir;

TEST(WindowsPlatform, DrivesAreTheSystemLetters) {
    platform::Drives drives("");
    DWORD mask = GetLogicalDrives();
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        bool present = mask & (1u << (letter - 'A'));
        ASSERT_EQ(drives.Root(letter).has_value(), present) << letter;
        if (present) {
            EXPECT_EQ(Utf8Of(*drives.Root(letter)), std::string(1, letter) + ":\\");
        }
    }
    EXPECT_FALSE(drives.Root('C').has_value());
}

TEST(WindowsPlatform, ProgramFolderAndNames) {
    EXPECT_TRUE(std::filesystem::exists(platform::ExecutableDir() / "common_tests.exe"));
    EXPECT_EQ(platform::ExecutableName("update"), "update.exe");
    TempDir dir;
    auto free = platform::SystemDisk().FreeBytes(dir.path());
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    EXPECT_FALSE(platform::SystemDisk().FreeBytes(dir / "no-such-folder").has_value());
}

TEST(WindowsPlatform, ChineseNamesRoundTrip) {
    TempDir dir;
    const std::string folder = "系统镜像";
    const std::string name = "一键安装系统.EXE";
    std::filesystem::create_directory(dir.path() / PathFromUtf8(folder));
    const auto file = dir.path() / PathFromUtf8(folder) / PathFromUtf8(name);
    WriteFileAtomically(file, "installer");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / PathFromUtf8(folder)))
        names.push_back(Utf8Of(e.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{name});
    EXPECT_EQ(ReadWholeFile(file), "installer");
    // The wide name is the real one, not a reading of the UTF-8 bytes in another code page.
    EXPECT_EQ(file.filename().wstring(), L"\u4E00\u952E\u5B89\u88C5\u7CFB\u7EDF.EXE");

    const auto ini = dir.path() / PathFromUtf8(folder) / "down.ini";
    IniFile(ini).WriteString("download", "finish", Utf8Of(file));
    EXPECT_EQ(IniFile(ini).ReadString("download", "finish"), Utf8Of(file));
}

// MoveFileExW cannot replace a file another program holds open: the write fails with a clear
// error, the old content stays and no temporary file is left behind.
TEST(WindowsPlatform, AtomicWriteOverAHeldFileFailsCleanly) {
    TempDir dir;
    const auto file = dir / "set.ini";
    WriteFileAtomically(file, "old");
    WriteFileAtomically(file, "replaced");
    EXPECT_EQ(ReadWholeFile(file), "replaced");
    {
        test::HeldFile held(file);
        EXPECT_THROW(WriteFileAtomically(file, "new"), FileError);
    }
    EXPECT_EQ(ReadWholeFile(file), "replaced");
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

// An empty card reader among D: to Z: must not raise the system's "no disk" box.
TEST(WindowsPlatform, DriveErrorsFailQuietly) {
    const UINT before = SetErrorMode(0);
    SetErrorMode(before | SEM_NOALIGNMENTFAULTEXCEPT);  // a flag set earlier is kept
    platform::QuietDriveErrors();
    const UINT mode = GetErrorMode();
    EXPECT_TRUE(mode & SEM_FAILCRITICALERRORS);
    EXPECT_TRUE(mode & SEM_NOOPENFILEERRORBOX);
    EXPECT_TRUE(mode & SEM_NOALIGNMENTFAULTEXCEPT);
    SetErrorMode(before);
}

// A proxy variable is the user's choice for libcurl, which reads it itself.
TEST(WindowsPlatform, AProxyVariableComesBeforeTheSystemSettings) {
    ASSERT_EQ(std::getenv("http_proxy"), nullptr);
    _putenv_s("http_proxy", "http://127.0.0.1:9");
    EXPECT_FALSE(platform::SystemProxy("http://host/a").has_value());
    _putenv_s("http_proxy", "");  // removes it
}
