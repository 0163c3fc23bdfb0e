/*
 * Checks how the server documents are read once parsed: the update manifest (a <files> root with a
 * version and one entry per child) and the system catalogue (a <downs> root holding the image
 * list, page settings and counters). It also covers posting the download counter and reading the
 * installed version back from set.ini. Every document is written here in UTF-8 and handed to the
 * parser as GBK. Reading a child that is absent can add it to the tree, so some counts below
 * include empty entries.
 */
#include "server_documents.h"

#include <gtest/gtest.h>

#include "http_client.h"
#include "temp_dir.h"
#include "test_server.h"
#include "text_codec.h"

using namespace vorlek;
using vorlek::test::TempDir;
using vorlek::test::TestServer;

namespace {
// Converts to GBK before parsing, so non-ASCII text such as 测试版 reaches the parser in the encoding
// it decodes.
std::unique_ptr<xml::Document> Load(const std::string& utf8) {
    return xml::LoadXmlText(text::Utf8ToGbk(utf8));
}
}  // namespace

TEST(Manifest, VersionAndEntries) {
    auto doc = Load(R"(<files version="2.0">
        <f name="http://h/a/one.exe" destpath="tmp" updatepath="   "/>
        <f name="http://h/two.dll" destpath="tmp" updatepath="\plugins"/>
        <f name="http://h/dir/" destpath="" updatepath=""/>
      </files>)");
    EXPECT_EQ(ManifestVersion(*doc), "2.0");
    // Entries come back in document order with attributes untouched: updatepath keeps its three
    // blanks and its backslash.
    auto e = ManifestEntries(*doc);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].name, "http://h/a/one.exe");
    EXPECT_EQ(e[0].updatepath, "   ");
    EXPECT_EQ(e[1].updatepath, "\\plugins");
    // UrlFileName takes what follows the last slash: empty for an address that ends in one, and
    // the whole text when there is no slash.
    EXPECT_EQ(UrlFileName(e[0].name), "one.exe");
    EXPECT_EQ(UrlFileName(e[2].name), "");
    EXPECT_EQ(UrlFileName("noslash"), "noslash");
}

// The version may come from a <version> child's CDATA; as a child of <files> it is also listed as
// an entry, with an empty name.
TEST(Manifest, VersionAsChildElementIsAlsoAnEntry) {
    auto doc = Load("<files><f name=\"http://h/a\"/><version><![CDATA[3.1]]></version></files>");
    EXPECT_EQ(ManifestVersion(*doc), "3.1");
    auto e = ManifestEntries(*doc);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].name, "");
    EXPECT_EQ(UrlFileName(e[1].name), "");
}

// With no version anywhere the version is empty, yet one <f> gives two entries: per the test's
// name, the lookup leaves an empty last element.
TEST(Manifest, MissingVersionLeavesAnEmptyLastEntry) {
    auto doc = Load("<files><f name=\"http://h/a\"/></files>");
    EXPECT_EQ(ManifestVersion(*doc), "");
    EXPECT_EQ(ManifestEntries(*doc).size(), 2u);
}

// A version is refused with UnusableManifest when it could break a line of set.ini: line breaks
// (which could open a new [other] section), CR, tab, a leading or trailing blank, or a reference
// that yields no valid UTF-8. Inner blanks and Chinese text pass, and an absent version is empty
// rather than unusable.
TEST(Manifest, VersionThatSetIniCannotHoldIsUnusable) {
    struct Case {
        const char* files;
        const char* version;  // nullptr: unusable
    } cases[] = {
        {R"(<files version="2.0&#10;[other]&#10;k=evil"/>)", nullptr},
        {"<files><version><![CDATA[2.0\n[other]\nk=evil]]></version></files>", nullptr},
        {R"(<files version="2.0&#13;"/>)", nullptr},
        {R"(<files version="2.0&#9;"/>)", nullptr},
        {R"(<files version=" 2.0"/>)", nullptr},
        {R"(<files version="2.0 "/>)", nullptr},
        {R"(<files version="2.0&#xD800;"/>)", nullptr},  // parsed to malformed UTF-8
        {R"(<files version="2.0&#x110000;"/>)", nullptr},
        {R"(<files version="V 2.0 测试版"/>)", "V 2.0 测试版"},
        {R"(<files version="2.0"/>)", "2.0"},
        {"<files/>", ""},
    };
    for (const auto& c : cases) {
        auto doc = Load(c.files);
        if (c.version) {
            EXPECT_EQ(ManifestVersion(*doc), c.version) << c.files;
        } else {
            EXPECT_THROW(ManifestVersion(*doc), UnusableManifest) << c.files;
        }
    }
}

// Only a <files> root is accepted. Stray text among the entries leaves the version readable but
// makes listing the entries throw.
TEST(Manifest, WrongRootOrStrayTextFails) {
    auto wrongRoot = Load("<downs version=\"1\"/>");
    EXPECT_THROW(ManifestVersion(*wrongRoot), xml::XmlError);
    auto stray = Load("<files version=\"1\"><f name=\"x\"/>stray</files>");
    EXPECT_EQ(ManifestVersion(*stray), "1");
    EXPECT_THROW(ManifestEntries(*stray), xml::XmlError);
}

TEST(Catalogue, PageSettingsAndList) {
    auto doc = Load(R"(<downs>
        <d name="Win7" url="http://img/7.gho"/>
        <d name="WinXP"><![CDATA[http://img/xp.gho?a=1&b=2]]></d>
        <d name="Win10" url="http://ignored">http://img/10.gho</d>
        <d name="imgset" img_file_height="600" img_file_width="800"/>
        <d name="After" url="http://not/listed"/>
        <d name="memo1" url="http://t/1"/>
        <d name="memo1" url="http://t/1b"/>
        <d name="memo5" url=""/>
        <d name="memo6" totalcount="41"/>
        <d name="memo6" totalcount="99"/>
      </downs>)");
    // Elements after imgset are settings, not images, so After is never listed. For a repeated
    // memo name the last wins (memo1 gives 1b, memo6 gives 99). memo6 keeps totalcount instead of
    // a url.
    PageSettings s = LoadPageSettings(*doc);
    EXPECT_TRUE(s.hasImgset);
    EXPECT_EQ(s.imgHeight, 600);
    EXPECT_EQ(s.imgWidth, 800);
    EXPECT_EQ(s.memo[1], "http://t/1b");
    EXPECT_EQ(s.memo[5], "");
    EXPECT_EQ(s.memo[6], "99");
    std::string first;
    // FirstCounter reports the first memo6 totalcount (41), not the last one.
    ASSERT_TRUE(FirstCounter(*doc, first));
    EXPECT_EQ(first, "41");

    auto list = SystemEntries(*doc);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "Win7");
    EXPECT_EQ(list[0].url, "http://img/7.gho");
    // A url may also be the element's text, CDATA included, with &amp; kept as typed. Text wins
    // over the url attribute, as Win10 shows.
    EXPECT_EQ(list[1].url, "http://img/xp.gho?a=1&b=2");
    EXPECT_EQ(list[2].url, "http://img/10.gho");
}

// imgset sizes that are empty or not whole numbers fall back to 305 by 475. With no imgset both
// stay 0, and every element is listed, memo1 included, since nothing ends the list.
TEST(Catalogue, ImgsetDefaultsAndEdgeLists) {
    struct Case {
        const char* xml;
        int height, width;
        size_t listed;
    } cases[] = {
        {R"(<downs><d name="imgset" img_file_height="abc"/></downs>)", 305, 475, 0},
        {R"(<downs><d name="imgset" img_file_height="" img_file_width="12x"/></downs>)", 305, 475,
         0},
        {R"(<downs><d name="A" url="u"/><d name="memo1" url="x"/></downs>)", 0, 0, 2},
        {R"(<downs><d url="only-url"/><d name="imgset"/></downs>)", 305, 475, 1},
    };
    for (const auto& c : cases) {
        auto doc = Load(c.xml);
        PageSettings s = LoadPageSettings(*doc);
        EXPECT_EQ(s.imgHeight, c.height) << c.xml;
        EXPECT_EQ(s.imgWidth, c.width) << c.xml;
        EXPECT_EQ(SystemEntries(*doc).size(), c.listed) << c.xml;
    }
    // An entry with only a url attribute: the name read adds a child, so the address is empty.
    auto doc = Load(R"(<downs><d url="only-url"/><d name="imgset"/></downs>)");
    auto list = SystemEntries(*doc);
    EXPECT_EQ(list[0].name, "");
    EXPECT_EQ(list[0].url, "");
}

// A comment node among the <d> elements is an error; it is not skipped.
TEST(Catalogue, CommentInsideDownsFails) {
    auto doc = Load("<downs><!--c--><d name=\"A\"/></downs>");
    EXPECT_THROW(LoadPageSettings(*doc), xml::XmlError);
}

TEST(Counter, ReportPostsExactUrlAndBody) {
    TestServer server;
    HttpClient client;
    std::string base = server.Url("");
    // ReportCount adds one to the counter text, sends the result both as the count query and as
    // the tt form field, and returns it: 41 gives 42, and -5 gives -4.
    EXPECT_EQ(ReportCount(client, base, "41"), "42");
    EXPECT_EQ(ReportCount(client, base, "-5"), "-4");
    auto posts = server.Requests("/url/savexml.asp");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].target, "/url/savexml.asp?count=42");
    EXPECT_EQ(posts[0].body, "tt=42");
    EXPECT_EQ(posts[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(posts[1].target, "/url/savexml.asp?count=-4");

    // Text that is empty, has a blank or trailing junk, is too large, or has a doubled or lone
    // sign is refused before any request, as the unchanged count of two posts shows.
    for (const char* bad : {"", "4x", " 4", "99999999999", "+-41", "+"})
        EXPECT_THROW(ReportCount(client, base, bad), std::invalid_argument) << bad;
    EXPECT_EQ(server.Requests("/url/savexml.asp").size(), 2u);  // nothing more was sent

    // A server error status throws HttpError rather than yielding a count.
    server.AddFault("/url/savexml.asp", {.status = 500});
    EXPECT_THROW(ReportCount(client, base, "1"), HttpError);
}

TEST(VersionFile, ReadFromItsSectionWhateverElseTheFileHolds) {
    TempDir dir;
    auto ini = dir / "set.ini";
    // A missing file reads as empty. Otherwise only Version under [UPDATE] counts, with the spaces
    // around = and the CRLF endings dropped, even when another section holds a key of that name.
    EXPECT_EQ(ReadInstalledVersion(ini), "");
    test::WriteFile(ini, "; keep me\r\n[other]\r\nversion=no\r\n[UPDATE]\r\nVersion = 1.9\r\n");
    EXPECT_EQ(ReadInstalledVersion(ini), "1.9");
}

TEST(Catalogue, AnEntryNamesItsChunkListAndItsDigest) {
    auto doc = Load(
        R"(<downs><d name="A" url="http://img/a.gho" sha256="11" )"
        R"(chunks="http://img/a.gho.chunks" chunks_sha256="22"/><d name="B" url="u"/></downs>)");
    auto list = SystemEntries(*doc);
    ASSERT_EQ(list.size(), 2u);
    // chunks and chunks_sha256 pass into the entry as written and stay empty when the attributes
    // are absent.
    EXPECT_EQ(list[0].chunks, "http://img/a.gho.chunks");
    EXPECT_EQ(list[0].chunksSha256, "22");
    EXPECT_EQ(list[1].chunks, "");
    EXPECT_EQ(list[1].chunksSha256, "");
}

// Further addresses split at any run of blanks, tabs and line breaks (literal ones become blanks
// in an attribute, character references keep them); what cannot be fetched is left out, and
// said to be.
TEST(Catalogue, AnEntryNamesFurtherAddressesOfItsImage) {
    using List = std::vector<std::string>;
    struct Case {
        const char* name;
        const char* attribute;  // the whole mirrors="..." text, or none
        List kept;
        List leftOut;
    } cases[] = {
        {"none", "", {}, {}},
        {"empty", R"( mirrors="")", {}, {}},
        {"only blanks", R"( mirrors=" &#9;&#10; ")", {}, {}},
        {"one", R"( mirrors="http://m1/a.gho")", {"http://m1/a.gho"}, {}},
        {"blanks around and between",
         R"( mirrors="  http://m1/a.gho   HTTPS://m2/a.gho ")",
         {"http://m1/a.gho", "HTTPS://m2/a.gho"},
         {}},
        {"line breaks and tabs",
         R"( mirrors="http://m1/a.gho&#13;&#10;&#9;https://m2/a.gho&#10;http://m3/a.gho")",
         {"http://m1/a.gho", "https://m2/a.gho", "http://m3/a.gho"},
         {}},
        {"literal line breaks",
         " mirrors=\"http://m1/a.gho\r\n\thttp://m2/a.gho\n\"",
         {"http://m1/a.gho", "http://m2/a.gho"},
         {}},
        {"no web address",
         R"( mirrors="file:///etc/passwd http://m1/a.gho ftp://m2/a.gho /dev/zero m3/a.gho")",
         {"http://m1/a.gho"},
         {"file:///etc/passwd", "ftp://m2/a.gho", "/dev/zero", "m3/a.gho"}},
        {"no host, or a port that is no number",
         R"( mirrors="http:// https:///a.gho http://:80/a.gho http://m1:x/a.gho http://m2/a.gho")",
         {"http://m2/a.gho"},
         {"http://", "https:///a.gho", "http://:80/a.gho", "http://m1:x/a.gho"}},
        {"control characters",
         R"( mirrors="http://m1/a&#1;.gho http://m2/a.gho&#127; http://m3/a.gho")",
         {"http://m3/a.gho"},
         {"http://m1/a\x01.gho", "http://m2/a.gho\x7f"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's mirrors text goes on A only; B after it checks that no address spills into
        // the next entry.
        auto doc = Load(std::string(R"(<downs><d name="A" url="http://img/a.gho")") + c.attribute +
                        R"(/><d name="B" url="u"/></downs>)");
        auto list = SystemEntries(*doc);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].url, "http://img/a.gho");
        // Kept and left-out addresses keep their order and case (HTTPS stays upper case). A
        // character reference stays in the left-out text as the byte it decodes to.
        EXPECT_EQ(list[0].mirrors, c.kept);
        EXPECT_EQ(list[0].mirrorsLeftOut, c.leftOut);
        EXPECT_TRUE(list[1].mirrors.empty());
        EXPECT_TRUE(list[1].mirrorsLeftOut.empty());
    }
}
