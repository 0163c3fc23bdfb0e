/*
 * Checks which Windows versions OlderWindowsText reports on, and what its text must hold when it
 * does, and that RunningWindows gives a version only in a Windows build. A told text is expected
 * to hold a fixed phrase and the case's name followed by the major.minor and build numbers it was
 * given.
 */
#include "platform/system_version.h"

#include <gtest/gtest.h>

using namespace vorlek::platform;

// The cut-off lies between builds 17134 and 17763 of 10.0. Versions 10.1 and 11.0 with build 0 are
// not told, so a higher major or minor version counts as new whatever the build.
TEST(SystemVersion, OnlyWindowsOlderThan1809IsTold) {
    const struct {
        SystemVersion v;
        bool told;
        std::string name;  // as the box names it
    } cases[] = {
        {{6, 1, 7601}, true, "Windows 7"},  // SP1
        {{6, 2, 9200}, true, "Windows 8"},
        {{6, 3, 9600}, true, "Windows 8.1"},
        {{10, 0, 14393}, true, "Windows 10"},  // 1607
        {{10, 0, 17134}, true, "Windows 10"},  // 1803
        {{5, 1, 2600}, true, "Windows"},       // XP: no name of its own here
        {{10, 0, 17763}, false, ""},           // 1809
        {{10, 0, 19045}, false, ""},           // 22H2
        {{10, 0, 22631}, false, ""},           // Windows 11
        {{11, 0, 0}, false, ""},
        {{10, 1, 0}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.v.major) + "." + std::to_string(c.v.minor) + "." +
                     std::to_string(c.v.build));
        const std::string text = OlderWindowsText(c.v);
        EXPECT_EQ(!text.empty(), c.told) << text;
        if (!c.told) continue;
        EXPECT_NE(text.find("Windows 10（1809 或更新版本）或 Windows 11"), std::string::npos);
        const std::string named = c.name + "（版本 " + std::to_string(c.v.major) + "." +
                                  std::to_string(c.v.minor) + "，内部版本 " +
                                  std::to_string(c.v.build) + "）";
        EXPECT_NE(text.find(named), std::string::npos) << text;
    }
}

TEST(SystemVersion, TheRunningSystemIsKnownOnWindowsOnly) {
    const auto running = RunningWindows();
#ifdef _WIN32
    ASSERT_TRUE(running.has_value());
    EXPECT_GE(running->major, 6u);
    EXPECT_GT(running->build, 0u);
#else
    EXPECT_FALSE(running.has_value());
#endif
}
