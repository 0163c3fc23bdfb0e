#include "platform/drives.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

using namespace vorlek::platform;

TEST(Drives, MapFromSetting) {
    vorlek::test::TempDir a;
    Drives d("D=" + a.path().string() + ";e=/nonexistent-folder-xyz;Q=");
    EXPECT_TRUE(d.Exists('D'));
    EXPECT_EQ(*d.Root('D'), a.path());
    EXPECT_FALSE(d.Exists('E'));  // mapped but missing
    EXPECT_TRUE(d.Root('E').has_value());
    EXPECT_FALSE(d.Root('F').has_value());
    EXPECT_FALSE(d.Exists('Q'));
    EXPECT_FALSE(d.Exists('C'));  // outside D to Z
}
