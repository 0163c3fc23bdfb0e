#include "ascii_case.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

using namespace vorlek;

// Only A to Z change: a byte of a UTF-8 character, "@", "[" and the other neighbours of the
// capitals stay as they are.
TEST(AsciiCase, OnlyAsciiCapitalsAreLowered) {
    struct Case {
        const char* text;
        const char* lower;
    } cases[] = {
        {"HTTP://M1", "http://m1"}, {"@AZ[`az{", "@az[`az{"},         {".EXE", ".exe"},
        {"ÄÖ镜像", "ÄÖ镜像"},       {"\xC4\xD6\xFF", "\xC4\xD6\xFF"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(AsciiLower(c.text), c.lower) << c.text;
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        EXPECT_EQ(AsciiLower(c), b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c) << b;
    }
}

// Names compare without regard to ASCII case, and only that: a different length, a different
// letter, or a Latin-1 capital against its small letter stay different, whatever the locale.
TEST(AsciiCase, NamesCompareWithoutRegardToAsciiCaseOnly) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"ETag", "etag", true},     {"Content-Length", "CONTENT-LENGTH", true},
        {"PART_0", "part_0", true}, {"", "", true},
        {"ETag", "ETags", false},   {"ETag", "ETah", false},
        {"@", "`", false},          {"[", "{", false},
        {"\xC4", "\xE4", false},
    };
    std::setlocale(LC_ALL, "C.UTF-8");
    for (const auto& c : cases) {
        EXPECT_EQ(SameIgnoringAsciiCase(c.a, c.b), c.same) << c.a << " " << c.b;
        EXPECT_EQ(SameIgnoringAsciiCase(c.b, c.a), c.same) << c.b << " " << c.a;
    }
    std::setlocale(LC_ALL, "C");
}
