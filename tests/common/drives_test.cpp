/*
 * Tests two platform path helpers: Drives, which maps drive letters to folders from a setting
 * text, and StaysInside, which decides whether a path composed Windows-style from a base names a
 * place under that base.
 */
#include "platform/drives.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

using namespace vorlek::platform;

TEST(Drives, MapFromSetting) {
    vorlek::test::TempDir a;
    // Entries are letter=folder separated by ";". Lowercase e still maps E, and Q has an empty
    // folder.
    Drives d("D=" + a.path().string() + ";e=/nonexistent-folder-xyz;Q=");
    EXPECT_TRUE(d.Exists('D'));
    EXPECT_EQ(*d.Root('D'), a.path());
    EXPECT_FALSE(d.Exists('E'));  // mapped but missing
    EXPECT_TRUE(d.Root('E').has_value());
    EXPECT_FALSE(d.Root('F').has_value());
    // A letter with an empty folder does not count as existing.
    EXPECT_FALSE(d.Exists('Q'));
    EXPECT_FALSE(d.Exists('C'));  // outside D to Z
}

#include "paths.h"

// Each row gives a composed path, whether the base itself may count as inside, and the expected
// answer.
TEST(Paths, StaysInsideTable) {
    const std::filesystem::path base = "/opt/prog";
    struct Case {
        std::string composed;  // as the updater composes it, Windows-style
        bool allowBase;
        bool inside;
    } cases[] = {
        {"/opt/prog\\tmp\\a.exe", false, true},
        {"/opt/prog\\a.exe", false, true},
        {"/opt/prog", true, true},
        {"/opt/prog", false, false},
        {"/opt/prog\\..\\etc\\passwd", false, false},
        {"/opt/prog\\tmp\\..\\a.exe", false, false},  // no climbing at all
        {"/opt/progx\\a.exe", false, false},          // sibling that merely starts with the name
        {"/opt/prog\\C:\\Windows\\a.exe", false, false},
        {"/etc/passwd", false, false},
        {"/opt/prog\\sub\\\\a.exe", false, true},
        {"/opt/prog\\.. \\a.exe", false, false},  // Windows drops trailing dots and spaces
        {"/opt/prog\\..\x20.\\a.exe", false, false},
        {"/opt/prog\\...\\a.exe", false, false},
        {"/opt/prog\\a.exe.", false, false},
        {"/opt/prog\\一键安装系统.EXE", false, true},
    };
    // Each composed text goes through NativePath first, as the updater's paths do, before it is
    // checked against the base.
    for (const auto& c : cases)
        EXPECT_EQ(vorlek::StaysInside(base, vorlek::NativePath(c.composed), c.allowBase), c.inside)
            << c.composed;
}
