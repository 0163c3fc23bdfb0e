#include "replaced_files.h"

#include <gtest/gtest.h>

#include "paths.h"
#include "temp_dir.h"

using namespace vorlek;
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
    RemoveSetAsideFiles(dir.path());
    for (const auto& c : cases)
        EXPECT_EQ(std::filesystem::exists(dir.path() / PathFromUtf8(c.name)), !c.removed) << c.name;
}
