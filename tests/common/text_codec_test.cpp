/*
 * Exercises conversions between UTF-8, GBK and the system encoding. GBK must round-trip, and
 * undecodable GBK becomes U+FFFD. SystemToUtf8 and Utf8ToSystem must pass well-formed UTF-8
 * unchanged and replace each byte of a malformed sequence.
 */
#include "text_codec.h"

#include <gtest/gtest.h>

using namespace vorlek::text;

TEST(TextCodec, GbkRoundTripsChinese) {
    const std::string utf8 = "广告位对应的网址不存在!";
    std::string gbk = Utf8ToGbk(utf8);
    EXPECT_NE(gbk, utf8);
    // Eleven two-byte characters plus the one-byte '!' give 2 * 11 + 1 = 23 bytes.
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

// Each byte of a rejected sequence gets its own U+FFFD, so a bad three-byte sequence becomes three
// of them. Both directions must give the same output for every case.
TEST(TextCodec, SystemTextKeepsWellFormedUtf8AndReplacesEveryBadByte) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"ASCII and Chinese", "ok \xE4\xB8\xAD", "ok \xE4\xB8\xAD"},
        {"last before the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
        {"first after the surrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
        {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"overlong two bytes", "x\xC0\xAFy", "x" + r + r + "y"},
        {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
        {"overlong four bytes", "\xF0\x80\x80\xAF", r + r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"lead byte F5", "\xF5\x80\x80\x80", r + r + r + r},
        {"truncated at the end", "\xE4\xB8", r + r},
        {"lone continuation", "a\x80", "a" + r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemToUtf8(c.in), c.out) << c.name;
        EXPECT_EQ(Utf8ToSystem(c.in), c.out) << c.name;
    }
}
