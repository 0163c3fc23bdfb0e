#include "replaced_files.h"

#include <gtest/gtest.h>

#include "paths.h"
#include "temp_dir.h"

using namespace vorlek;
using vorlek::test::ReadFile;
using vorlek::test::TempDir;
using vorlek::test::WriteFile;

TEST(ReplacedFiles, OnlySetAsideProgramFilesAreRemoved) {
    TempDir dir;
    std::filesystem::create_directories(dir / "sub");
    WriteFile(dir / "update.exe", "");
    WriteFile(dir / "update.exe.replaced-1", "");
    EXPECT_EQ(SetAsideName(dir / "update.exe"), dir / "update.exe.replaced-2");
    struct Case {
        std::string name;
        bool removed;
    } cases[] = {
        {"update.exe.replaced-1", true},
        {"sub/Qt6Core.DLL.replaced-12", true},
        {"update.exe", false},
        {"set.ini.replaced-1", false},
        {"update.exe.replaced-", false},
        {"update.exe.replaced-1a", false},
        {"sub/notes.replaced-3", false},
        {"一键安装系统.EXE", false},
        {"一键安装系统.EXE.replaced-1", true},
    };
    for (const auto& c : cases) WriteFile(dir.path() / PathFromUtf8(c.name), "x");
    RecordUpdatedFolders(dir.path(), {dir.path(), dir / "sub"});
    RemoveSetAsideFiles(dir.path());
    for (const auto& c : cases)
        EXPECT_EQ(std::filesystem::exists(dir.path() / PathFromUtf8(c.name)), !c.removed) << c.name;
}

// Only the folders an update wrote are looked at, and only while something may be left there:
// a start without an update reads no folder at all.
TEST(ReplacedFiles, OnlyTheFoldersAnUpdateWroteAreCleaned) {
    TempDir dir;
    const auto program = dir / "程序";
    const std::vector<std::string> files = {"a.exe.replaced-1", "sub/b.dll.replaced-1",
                                            "other/c.exe.replaced-1",
                                            "sub/deeper/d.exe.replaced-1"};
    for (const auto& f : files) {
        std::filesystem::create_directories((program / PathFromUtf8(f)).parent_path());
        WriteFile(program / PathFromUtf8(f), "x");
    }

    RemoveSetAsideFiles(program);  // no update recorded: nothing is touched
    for (const auto& f : files)
        EXPECT_TRUE(std::filesystem::exists(program / PathFromUtf8(f))) << f;

    RecordUpdatedFolders(program, {program, program / "sub"});
    RecordUpdatedFolders(program, {program / "sub" / "."});  // a later update adds no duplicate
    EXPECT_EQ(ReadFile(program / kUpdatedFoldersName), ".\nsub\n");
    RemoveSetAsideFiles(program);
    const std::vector<bool> removed = {true, true, false, false};
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(std::filesystem::exists(program / PathFromUtf8(files[i])), !removed[i])
            << files[i];
    // Nothing is left to remove: the list goes, and the next start reads nothing.
    EXPECT_FALSE(std::filesystem::exists(program / kUpdatedFoldersName));
}

// An update copies only into the program folder, so a line of the list that names a folder
// outside it (a corrupt or altered list) is never cleaned: set-aside names there are not ours.
TEST(ReplacedFiles, AListLineOutsideTheProgramFolderIsIgnored) {
    TempDir dir;
    const auto program = dir / "程序";
    const auto outside = dir / "outside";
    std::filesystem::create_directories(program / "sub");
    std::filesystem::create_directories(outside);
    const std::string lines[] = {
        "../outside",
        "sub/../../outside",
        Utf8Of(outside),
        Utf8Of(outside) + "/",
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        WriteFile(outside / "a.exe.replaced-1", "x");
        WriteFile(program / "sub" / "b.dll.replaced-1", "x");
        WriteFile(program / kUpdatedFoldersName, line + "\nsub\n");
        RemoveSetAsideFiles(program);
        EXPECT_TRUE(std::filesystem::exists(outside / "a.exe.replaced-1"));
        EXPECT_FALSE(std::filesystem::exists(program / "sub" / "b.dll.replaced-1"));
    }
}
