#include <gtest/gtest.h>

#include "text_codec.h"

using namespace vorlek::text;

// INI files on Windows are GBK, like the server documents, whatever the machine's locale.
TEST(TextCodecWindows, SystemTextIsGbk) {
    const std::string utf8 = "中文路径";
    const std::string gbk = "\xD6\xD0\xCE\xC4\xC2\xB7\xBE\xB6";
    EXPECT_EQ(Utf8ToSystem(utf8), gbk);
    EXPECT_EQ(SystemToUtf8(gbk), utf8);
    EXPECT_EQ(SystemToUtf8("x\xFFy"), "x\xEF\xBF\xBDy");
    EXPECT_EQ(Utf8ToGbk("a\xC0z"), "a?z");  // malformed UTF-8
}
