#include "control_chars.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlek;
using namespace std::string_literals;

// One row per kind of byte, with what each check says of a text holding it between two letters:
// the rows where the checks used to disagree (DEL, tab, line feed, bytes from 0x80 up) are the
// ones each caller's choice rests on.
TEST(ControlChars, EachCheckTakesOrRefusesEachKindOfByte) {
    struct Case {
        std::string text;
        bool control;         // HasControl
        bool besidesTab;      // HasControlBesides(text, '\t')
        bool besidesNewline;  // HasControlBesides(text, '\n')
        bool asciiLines;      // IsAsciiLines
        const char* replaced;
    } cases[] = {
        {"a b~z", false, false, false, true, "a b~z"},
        {"", false, false, false, true, ""},
        {"a\0z"s, true, true, true, false, "a?z"},
        {"a\x01z", true, true, true, false, "a?z"},
        {"a\tz", true, false, true, false, "a?z"},
        {"a\nz", true, true, false, true, "a?z"},
        {"a\rz", true, true, true, false, "a?z"},
        {"a\x1b[2Jz", true, true, true, false, "a?[2Jz"},
        {"a\x1fz", true, true, true, false, "a?z"},
        {"a\x7fz", true, true, true, false, "a?z"},
        {"a\x80z", false, false, false, false, "a\x80z"},
        {"a\xffz", false, false, false, false, "a\xffz"},
        {"镜像", false, false, false, false, "镜像"},
        {"a\r\nz", true, true, true, false, "a??z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(HasControl(c.text), c.control);
        EXPECT_EQ(HasControlBesides(c.text, '\t'), c.besidesTab);
        EXPECT_EQ(HasControlBesides(c.text, '\n'), c.besidesNewline);
        EXPECT_EQ(IsAsciiLines(c.text), c.asciiLines);
        EXPECT_EQ(ControlsReplaced(c.text, '?'), c.replaced);
    }
}

// The byte-wise rule over its whole range: C0 and DEL, nothing else; the kept character is the
// one exception of the variant.
TEST(ControlChars, OnlyC0AndDelAreControlCharacters) {
    for (int b = 0; b < 256; ++b) {
        const auto c = static_cast<unsigned char>(b);
        const bool expected = b <= 0x1F || b == 0x7F;
        EXPECT_EQ(IsControl(c), expected) << b;
        EXPECT_EQ(IsControlBesides(c, '\t'), expected && b != '\t') << b;
    }
}
