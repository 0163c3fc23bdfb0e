#include "ini_file.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

using namespace vorlek;
using vorlek::test::TempDir;

TEST(IniFile, WindowsSemantics) {
    TempDir dir;
    IniFile ini(dir / "down.ini");
    EXPECT_EQ(ini.ReadString("download", "url"), "");
    EXPECT_EQ(ini.ReadInteger("download", "begin", 7), 7);
    ini.WriteString("download", "status", "windows.gho.Status");
    EXPECT_EQ(ini.ReadString("DOWNLOAD", "Status"), "windows.gho.Status");
    ini.WriteString("Download", "STATUS", "other");
    EXPECT_EQ(ini.ReadString("download", "status"), "other");
    std::string text = test::ReadFile(dir / "down.ini");
    EXPECT_EQ(text.find("STATUS"), std::string::npos) << "one key, not two: " << text;

    struct Case {
        const char* stored;
        int64_t expected;
    } ints[] = {{"12", 12},    {" 12 ", 12}, {"-3", -3}, {"5000000000", 5000000000LL},
                {"12abc", 99}, {"", 99},     {"abc", 99}};
    for (const auto& c : ints) {
        ini.WriteString("n", "v", c.stored);
        EXPECT_EQ(ini.ReadInteger("n", "v", 99), c.expected) << c.stored;
    }
    ini.WriteString("download", "name", "中文路径");
    EXPECT_EQ(IniFile(dir / "down.ini").ReadString("download", "name"), "中文路径");
}
