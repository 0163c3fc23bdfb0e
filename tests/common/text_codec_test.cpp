#include "text_codec.h"

#include <gtest/gtest.h>

using namespace vorlek::text;

TEST(TextCodec, GbkRoundTripsChinese) {
    const std::string utf8 = "广告位对应的网址不存在!";
    std::string gbk = Utf8ToGbk(utf8);
    EXPECT_NE(gbk, utf8);
    EXPECT_EQ(gbk.size(), 2u * 11 + 1);  // eleven GBK characters of two bytes, one ASCII
    EXPECT_EQ(GbkToUtf8(gbk), utf8);
}

TEST(TextCodec, UndecodableBytesBecomeReplacementCharacter) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},                         // 0xFF is never a GBK lead byte
        {"ab\xC4", "ab\xEF\xBF\xBD"},  // truncated double-byte character at the end
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(GbkToUtf8(c.in), c.out);
}

TEST(TextCodec, SystemTextRepairsInvalidUtf8) {
    EXPECT_EQ(SystemToUtf8("ok \xE4\xB8\xAD"), "ok \xE4\xB8\xAD");
    EXPECT_EQ(SystemToUtf8("x\xC0\xAFy"), "x\xEF\xBF\xBD\xEF\xBF\xBDy");
    EXPECT_EQ(SystemToUtf8("\xE4\xB8"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}
