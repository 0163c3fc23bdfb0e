/*
 * Tests IniFile against real files in temporary folders, and the text functions ini::SetValues and
 * ini::FindValue against random texts. Each test writes through WriteString or WriteValues, then
 * reads back both through a fresh IniFile and as raw bytes with test::ReadFile. That checks the
 * value seen and also every byte that must stay. Names match without case, refused input leaves
 * the file byte for byte as it was, and a rewrite touches only the bytes of the values it sets.
 * LinesOf splits text into lines and their endings so the random test can check that old lines
 * survive in order.
 */
#include "ini_file.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "atomic_file.h"
#include "ini_text.h"
#include "temp_dir.h"
#include "text_codec.h"

using namespace vorlek;
using vorlek::test::TempDir;

// A file that does not exist reads as the empty string or the given default, and writes under
// names of another case land on the same key.
TEST(IniFile, WindowsSemantics) {
    TempDir dir;
    IniFile ini(dir / "down.ini");
    EXPECT_EQ(ini.ReadString("download", "url"), "");
    EXPECT_EQ(ini.ReadInteger("download", "begin", 7), 7);
    ini.WriteString("download", "status", "windows.gho.Status");
    EXPECT_EQ(ini.ReadString("DOWNLOAD", "Status"), "windows.gho.Status");
    ini.WriteString("Download", "STATUS", "other");
    EXPECT_EQ(ini.ReadString("download", "status"), "other");
    // The raw text must hold no "STATUS", because the second write reuses the line first written
    // as "status" instead of adding a new one.
    std::string text = test::ReadFile(dir / "down.ini");
    EXPECT_EQ(text.find("STATUS"), std::string::npos) << "one key, not two: " << text;

    // Each stored text is read with the default 99. Only a single optional sign and digits, with
    // blanks around them, count; "+-41", "1 2" or "12abc" give the default. 5000000000 needs more
    // than 32 bits, so the int64_t result must keep it.
    struct Case {
        const char* stored;  // as a person may write it, blanks around the value included
        int64_t expected;
    } ints[] = {
        {"12", 12},    {" 12 ", 12}, {"-3", -3},  {"+7", 7},    {"5000000000", 5000000000LL},
        {"12abc", 99}, {"", 99},     {"abc", 99}, {"+-41", 99}, {"-+4", 99},
        {"--3", 99},   {"+", 99},    {"-", 99},   {"1 2", 99}};
    for (const auto& c : ints) {
        // Rewriting n.ini and opening a new IniFile each round keeps the cases from seeing one
        // another.
        test::WriteFile(dir / "n.ini", std::string("[n]\nv=") + c.stored + "\n");
        EXPECT_EQ(IniFile(dir / "n.ini").ReadInteger("n", "v", 99), c.expected) << c.stored;
    }
    // A fresh IniFile reads the value back from the disk, so the UTF-8 text must survive being
    // stored.
    ini.WriteString("download", "name", "中文路径");
    EXPECT_EQ(IniFile(dir / "down.ini").ReadString("download", "name"), "中文路径");
}

// No value can change the file's structure: what cannot read back exactly as written is
// refused, and the file is then left as it was.
TEST(IniFile, HostileNamesAndValuesAreRefusedOrReadBackExactly) {
    // A case marked as not accepted must throw FileError and leave the file unchanged. These cases
    // cover line breaks, NUL, blanks at the ends of a value, names that would start a section, a
    // comment or a separator, and ill-formed UTF-8.
    struct Case {
        std::string section, key, value;
        bool accepted;
    } cases[] = {
        {"update", "version", "2.0\n[other]\nk=evil", false},
        {"update", "version", "2.0\r[other]", false},
        {"update", "version", "2.0\r\nversion=1", false},
        {"update", "version", std::string("2.0\0x", 5), false},
        {"update", "version", " 2.0", false},
        {"update", "version", "2.0\t", false},
        {"update", "version\n[x]", "1", false},
        {"update", "a=b", "1", false},
        {"update", "[x]", "1", false},
        {"update", ";k", "1", false},
        {"update", " k", "1", false},
        {"update", "", "1", false},
        {"up]date", "k", "1", false},
        {"up\ndate", "k", "1", false},
        {"", "k", "1", false},
        {"update", "version", "2.0\xED\xA0\x80", false},      // a surrogate: no UTF-8
        {"update", "version", "2.0\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"update", "version", "2.0\xC0\xAE", false},          // overlong
        {"update", "version", "2.0", true},
        {"update", "version", "", true},
        {"update", "version", "a=b", true},
        {"update", "version", "[other]", true},
        {"update", "version", "; not a comment", true},
        {"update", "version", "\"quoted\"", true},
        {"update", "version", "a\tb  c", true},
        {"update", "version", "版本 2", true},
        {"GLOBAL", "ETag", "W/\"x=1;y\"", true},
    };
    // The text uses CRLF and has a second section, so an accepted write is shown to replace only
    // the value bytes while [other] stays intact.
    const std::string before = "[update]\r\nversion=1.0\r\n[other]\r\nk=v\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.section + "|" + c.key + "|" + c.value));
        TempDir dir;
        const auto path = dir / "set.ini";
        test::WriteFile(path, before);
        IniFile ini(path);
        if (!c.accepted) {
            EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), FileError);
            EXPECT_EQ(test::ReadFile(path), before);
            continue;
        }
        ASSERT_NO_THROW(ini.WriteString(c.section, c.key, c.value));
        EXPECT_EQ(ini.ReadString(c.section, c.key, "missing"), c.value);
        EXPECT_EQ(ini.ReadString("other", "k"), "v");
        // Only writes to the existing [update] section have their exact bytes checked; "GLOBAL"
        // creates a new section whose layout is not asserted here.
        if (c.section == "update") {
            // Stored in the system's code page: UTF-8 on Linux, GBK on Windows.
            EXPECT_EQ(test::ReadFile(path), "[update]\r\nversion=" + text::Utf8ToSystem(c.value) +
                                                "\r\n[other]\r\nk=v\r\n");
        }
    }
    // A refused value in a batch writes none of the batch.
    TempDir dir;
    // The batch pairs a valid url with a status holding a line break. The file still does not
    // exist afterwards, so the whole batch is refused before anything is written.
    IniFile ini(dir / "down.ini");
    EXPECT_THROW(ini.WriteValues("download", {{"url", "http://a"}, {"status", "x\ny"}}), FileError);
    EXPECT_FALSE(std::filesystem::exists(dir / "down.ini"));
}

// A rewrite changes the bytes of the values it sets and nothing else.
TEST(IniFile, RewriteKeepsEveryOtherByte) {
    using Values = std::vector<std::pair<std::string, std::string>>;
    // Each case gives the text before, the section, the values and the exact text after. For
    // example, "[a]\nk=v\r" plus section b gains "\r\n[b]\r\nx=1\r\n"; a bare "\n" there would
    // join the old lone "\r" into one CRLF and change that line's ending.
    struct Case {
        const char* name;
        std::string before;
        const char* section;
        Values values;
        std::string after;
    } cases[] = {
        {"CRLF, comments, stray lines and a later duplicate kept",
         "; head\r\n[update]\r\nnot a key line\r\nversion=1.0\r\nversion=dup\r\n; tail\r\n",
         "update",
         {{"version", "2.0"}},
         "; head\r\n[update]\r\nnot a key line\r\nversion=2.0\r\nversion=dup\r\n; tail\r\n"},
        {"names matched without case, blanks around the value kept",
         "[UPDATE]\nVersion = 1.9 \n",
         "update",
         {{"version", "2.00"}},
         "[UPDATE]\nVersion = 2.00 \n"},
        {"an empty value is filled in",
         "[update]\nversion=  \n",
         "update",
         {{"version", "3"}},
         "[update]\nversion=3  \n"},
        {"a new key goes after the section's last key",
         "[download]\r\nurl=a\r\n\r\n; about the next\r\n[other]\r\nk=v",
         "download",
         {{"status", "s"}},
         "[download]\r\nurl=a\r\nstatus=s\r\n\r\n; about the next\r\n[other]\r\nk=v"},
        {"a new key after a last line without line ending",
         "[a]\nk=v",
         "a",
         {{"j", "w"}},
         "[a]\nk=v\nj=w"},
        {"a new section after a last line without line ending",
         "[a]\r\nk=v",
         "update",
         {{"version", "2.0"}, {"x", "1"}},
         "[a]\r\nk=v\r\n\r\n[update]\r\nversion=2.0\r\nx=1\r\n"},
        {"a new file", "", "update", {{"version", "2.0"}}, "[update]\nversion=2.0\n"},
        {"byte-order mark kept",
         "\xEF\xBB\xBF[update]\nversion=1\n",
         "update",
         {{"version", "2"}},
         "\xEF\xBB\xBF[update]\nversion=2\n"},
        {"lone CR line endings",
         "[update]\rversion=1\r",
         "update",
         {{"version", "2"}, {"y", "3"}},
         "[update]\rversion=2\ry=3\r"},
        {"an added \"\\n\" never follows an old lone \"\\r\" (CRLF after it instead)",
         "[a]\nk=v\r",
         "b",
         {{"x", "1"}},
         "[a]\nk=v\r\r\n[b]\r\nx=1\r\n"},
        {"an added \"\\r\" never precedes an old blank \"\\n\" line",
         "[a]\rk=v\n\n[b]\r",
         "a",
         {{"x", "1"}},
         "[a]\rk=v\nx=1\r\n\n[b]\r"},
        {"a new section after an old lone \"\\r\" on a blank last line",
         "[a]\nk=v\n\r",
         "b",
         {{"x", "1"}},
         "[a]\nk=v\n\r[b]\nx=1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "f.ini";
        // An empty "before" writes no file, so the "a new file" case starts from a path that does
        // not exist.
        if (!c.before.empty()) test::WriteFile(path, c.before);
        IniFile(path).WriteValues(c.section, c.values);
        EXPECT_EQ(test::ReadFile(path), c.after);
        for (const auto& [key, value] : c.values)
            EXPECT_EQ(IniFile(path).ReadString(c.section, key), value);
    }
}

// In [a] the first k is read and rewritten while k=2 stays. j lives only in the later [A], so it
// is read and rewritten there. The new key goes after the last key of the first [a].
TEST(IniFile, DuplicatesReadAndWriteTheFirst) {
    TempDir dir;
    const auto path = dir / "down.ini";
    test::WriteFile(path, "[a]\nk=1\nk=2\n[b]\nk=b\n[A]\nk=3\nj=4\n");
    IniFile ini(path);
    EXPECT_EQ(ini.ReadString("a", "k"), "1");
    EXPECT_EQ(ini.ReadString("a", "j"), "4");  // a later section of the same name is read too
    ini.WriteValues("a", {{"k", "one"}, {"j", "four"}, {"new", "n"}});
    EXPECT_EQ(test::ReadFile(path), "[a]\nk=one\nk=2\nnew=n\n[b]\nk=b\n[A]\nk=3\nj=four\n");
}

namespace {

// A text's lines as (content, line ending) pairs, split as an INI reader splits them.
std::vector<std::pair<std::string, std::string>> LinesOf(const std::string& text) {
    // A line ends at the first CR or LF, and a CR directly followed by LF is one CRLF ending. For
    // example, "a\r\nb\rc" gives ("a","\r\n"), ("b","\r") and ("c","").
    std::vector<std::pair<std::string, std::string>> lines;
    size_t i = 0;
    while (i < text.size()) {
        size_t e = text.find_first_of("\r\n", i);
        if (e == std::string::npos) {
            lines.emplace_back(text.substr(i), "");
            break;
        }
        // The LF is taken into the ending only when it immediately follows the CR and lies inside
        // the text; the bounds check keeps a trailing "\r" a lone ending.
        size_t next = e + 1 + (text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n');
        lines.emplace_back(text.substr(i, e - i), text.substr(e, next - e));
        i = next;
    }
    return lines;
}

}  // namespace

// Adding a key to any mix of line endings, blank lines and sections keeps every old line, in
// order and with its own line ending (a last line without one may gain one), and reads back.
TEST(IniFile, AddedKeysKeepEveryOldLineOfRandomTexts) {
    // The pieces mix lines with bare endings, so the texts can hold blank lines, lone CRs, an
    // unended last line, or runs like "k=1[a]" on one line.
    const std::vector<std::string> pieces = {"[a]", "[b]", "k=1", " j = 2 ", ";c",
                                             "x",   "\r",  "\n",  "\r\n"};
    const std::vector<std::string> sections = {"a", "b", "new"};
    // The fixed seed makes the 1000 runs the same on every run of the test.
    std::mt19937 random(15);
    for (int run = 0; run < 1000; ++run) {
        std::string before;
        // count runs from 0 to 11, so the empty text is among the inputs.
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) before += pieces[random() % pieces.size()];
        const std::string& section = sections[random() % sections.size()];
        const std::string after = ini::SetValues(before, section, {{"added", "v"}});
        SCOPED_TRACE(testing::PrintToString(before) + " + [" + section + "] gives " +
                     testing::PrintToString(after));
        ASSERT_EQ(ini::FindValue(after, section, "added"), "v");
        const auto oldLines = LinesOf(before), newLines = LinesOf(after);
        size_t matched = 0;
        // This is an in-order subsequence match: each new line is compared with the next unmatched
        // old line, and added lines in between are skipped. An old last line without an ending may
        // match a new line that gained one.
        for (const auto& line : newLines) {
            if (matched == oldLines.size()) break;
            const auto& old = oldLines[matched];
            const bool unendedLast = matched + 1 == oldLines.size() && old.second.empty();
            if (line.first == old.first && (line.second == old.second || unendedLast)) ++matched;
        }
        ASSERT_EQ(matched, oldLines.size()) << "old line " << matched << " lost or changed";
    }
}
