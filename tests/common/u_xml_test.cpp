/*
 * Tests the XML helpers that read server documents. LoadXmlText parses GBK text whatever the
 * declaration says. ReadValue takes a non-empty attribute, else the first non-blank CDATA of a
 * child. ReadElementText unscrambles that CDATA when an exact Encrypt comment sits beside it.
 * FindElement finds or adds elements. Load converts each UTF-8 literal to GBK first, and further
 * cases pin the parse error text, the nesting limit and the refusal to add elements where none can
 * go.
 */
#include "u_xml.h"

#include <gtest/gtest.h>

#include "base64.h"
#include "text_codec.h"

using namespace vorlek::xml;
using vorlek::text::Utf8ToGbk;

namespace {

std::unique_ptr<Document> Load(const std::string& utf8) { return LoadXmlText(Utf8ToGbk(utf8)); }

// The fields are key, multiplier and addend, in the order DecryptText takes them.
const ScrambleKey kKey{0x1234, 0x8405, 0x0001};

}  // namespace

// Only attribute values have #x3c; and #x3e; replaced, in one pass that does not rescan its
// output. A child is matched by local name and its CDATA is trimmed, while plain text reads as
// empty.
TEST(UXml, ReadValueCases) {
    struct Case {
        const char* name;
        const char* xml;
        const char* key;
        const char* value;
    } cases[] = {
        {"attribute", R"(<e url="http://a/b"/>)", "url", "http://a/b"},
        {"angles unescaped in attribute", R"(<e url="x#x3c;y#x3e;z"/>)", "url", "x<y>z"},
        {"unescape is case-sensitive", R"(<e url="#X3C;#x3C;"/>)", "url", "#X3C;#x3C;"},
        {"no rescan of replaced text", R"(<e url="#x3c;x3e;"/>)", "url", "<x3e;"},
        {"empty attribute falls back to CDATA", R"(<e url=""><url><![CDATA[http://c]]></url></e>)",
         "url", "http://c"},
        {"CDATA trimmed", "<e><url><![CDATA[ \r\n  v a l \t\n]]></url></e>", "url", "v a l"},
        {"plain text reads empty", "<e><url>plain</url></e>", "url", ""},
        {"first non-blank CDATA wins",
         "<e><url><![CDATA[   ]]><![CDATA[two]]><![CDATA[three]]></url></e>", "url", "two"},
        {"element text is not unescaped", "<e><url><![CDATA[#x3c;]]></url></e>", "url", "#x3c;"},
        {"missing value", "<e/>", "url", ""},
        {"namespaced child matched by local name", "<e><n:url><![CDATA[ns]]></n:url></e>", "url",
         "ns"},
        {"attribute name is case-sensitive", R"(<e URL="x"/>)", "url", ""},
        {"Chinese attribute", R"(<e name="选择系统"/>)", "name", "选择系统"},
    };
    for (const auto& c : cases) {
        auto doc = Load(c.xml);
        EXPECT_EQ(ReadValue(doc->document_element(), c.key), c.value) << c.name;
    }
}

// Only a comment reading exactly Encrypt, in any position among the element's children, turns on
// Base64 decoding and unscrambling. With the marker but no CDATA the result is empty.
TEST(UXml, EncryptMarker) {
    const std::string plain = "http://镜像.example/win7.gho";
    const std::string scrambled = ScrambleText(plain, kKey);
    struct Case {
        const char* name;
        std::string body;
        std::string value;
    } cases[] = {
        {"marker after CDATA", "<![CDATA[" + scrambled + "]]><!--Encrypt-->", plain},
        {"marker before CDATA", "<!--Encrypt--><![CDATA[" + scrambled + "]]>", plain},
        {"one of several comments", "<!--x--><![CDATA[" + scrambled + "]]><!--Encrypt--><!--y-->",
         plain},
        {"blanks around marker", "<![CDATA[" + scrambled + "]]><!-- Encrypt -->", scrambled},
        {"marker case matters", "<![CDATA[" + scrambled + "]]><!--encrypt-->", scrambled},
        {"marker with empty CDATA", "<![CDATA[]]><!--Encrypt-->", ""},
        {"marker without CDATA", "<!--Encrypt-->", ""},
        {"line breaks inside Base64 skipped",
         "<![CDATA[" + scrambled.substr(0, 4) + "\r\n" + scrambled.substr(4) + "]]><!--Encrypt-->",
         plain},
    };
    for (const auto& c : cases) {
        auto doc = Load("<e><url>" + c.body + "</url></e>");
        EXPECT_EQ(ReadElementText(doc->document_element(), "url", kKey), c.value) << c.name;
    }
}

TEST(UXml, DecryptKnownVectorAndLongValue) {
    // Computed independently with key 0x1234, M 0x8405, A 1: byte0 = 'A' ^ 0x12 = 0x53;
    // K = ((0x1234 + 0x53) * 0x8405 + 1) mod 65536 = 0xF8A4; byte1 = 'B' ^ 0xF8 = 0xBA.
    EXPECT_EQ(vorlek::Base64Decode(ScrambleText("AB", kKey)), std::string("\x53\xBA"));
    // U7o= is the Base64 form of the two bytes 0x53 0xBA traced above.
    EXPECT_EQ(DecryptText("U7o=", 0x1234, 0x8405, 0x0001), "AB");

    std::string longText;
    for (int i = 0; i < 400; ++i) longText += static_cast<char>('a' + i % 26);
    std::string s = ScrambleText(longText, kKey);
    EXPECT_EQ(DecryptText(s, kKey.key, kKey.multiplier, kKey.addend), longText);
    // A different key gives different text over the whole length.
    std::string wrong = DecryptText(s, kKey.key + 1, kKey.multiplier, kKey.addend);
    // Comparing only from index 300 on shows that a key one higher still changes text far from the
    // start.
    EXPECT_NE(wrong.substr(300), longText.substr(300));
}

TEST(UXml, UnescapeAnglesOrder) {
    EXPECT_EQ(UnescapeAngles("a#x3c;b#x3e;c"), "a<b>c");
    EXPECT_EQ(UnescapeAngles("#x3c;#x3e;#x3c;"), "<><");
    EXPECT_EQ(UnescapeAngles("nothing"), "nothing");
}

// FindElement gives the node itself when the name matches or is empty, otherwise a child. With
// false as the last argument, a missing child comes back as a null node.
TEST(UXml, FindElementSelfChildAndCreation) {
    auto doc = Load("<files version=\"1\"><a/><b/></files>");
    pugi::xml_node files = FindElement(*doc, "files", true);
    ASSERT_STREQ(files.name(), "files");
    EXPECT_EQ(FindElement(files, "files", true), files);
    EXPECT_EQ(FindElement(files, "", true), files);
    EXPECT_STREQ(FindElement(files, "b", false).name(), "b");
    EXPECT_FALSE(FindElement(files, "c", false));

    // A missing value leaves an empty element that a later walk sees.
    EXPECT_EQ(ReadValue(files, "missing"), "");
    // The second read finds the element the first one added rather than adding another, so the
    // count below is one.
    EXPECT_EQ(ReadValue(files, "missing"), "");
    int count = 0;
    for (auto c : files.children()) count += std::string(c.name()) == "missing";
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(files.last_child().name(), "missing");
}

// XmlError is thrown when the parent can take no new element. The document already has its one
// root, and comment and text nodes hold no children. The counts afterwards show nothing was left
// behind.
TEST(UXml, CreationRefusedWhereNoElementCanGo) {
    auto doc = Load("<files><!--note-->text</files>");
    EXPECT_THROW(FindElement(*doc, "downs", true), XmlError);
    pugi::xml_node files = doc->document_element();
    EXPECT_THROW(ReadValue(files.first_child(), "name"), XmlError);  // comment
    EXPECT_THROW(ReadValue(files.last_child(), "name"), XmlError);   // text
    // Nothing was added anywhere.
    EXPECT_EQ(std::distance(doc->children().begin(), doc->children().end()), 1);
    EXPECT_EQ(std::distance(files.children().begin(), files.children().end()), 2);
}

TEST(UXml, ParseErrorMessages) {
    try {
        Load("<files>\n  <a>\n</files>");
        FAIL() << "no error";
    } catch (const XmlError& e) {
        std::string m = e.what();
        // The header uses \n\r in that order. The line given is 3, where </files> fails to close
        // <a>.
        EXPECT_EQ(m.rfind("XML Parse Error:\n\rReason: ", 0), 0u) << m;
        EXPECT_NE(m.find("\n\rError on line 3, position "), std::string::npos) << m;
    }
    try {
        Load("");
        FAIL() << "no error";
    } catch (const XmlError& e) {
        std::string m = e.what();
        EXPECT_EQ(m.rfind("XML Parse Error:\n\rReason: ", 0), 0u);
        // Empty input still gets the header, but no line position.
        EXPECT_EQ(m.find("Error on line"), std::string::npos) << m;
    }
}

TEST(UXml, HostileDocumentsAreRefusedOrInert) {
    const char* bad[] = {
        "<a/><b/>",  // two roots
        "not xml at all",
        "<files><a></files>",
    };
    for (const char* t : bad) EXPECT_THROW(Load(t), XmlError) << t;

    // Nesting is limited to 256 elements, however the start tags are written.
    auto nested = [](int levels, const std::string& open) {
        std::string t;
        for (int i = 0; i < levels; ++i) t += open;
        for (int i = 0; i < levels; ++i) t += "</a>";
        return t;
    };
    // A quoted /> or a line break inside a start tag must not change the count: every spelling
    // loads at 256 levels and throws at 257.
    for (std::string open : {"<a>", "<a x=\"/>\">", "<a x='/>'>", "<a\n>"}) {
        SCOPED_TRACE(open);
        EXPECT_NO_THROW(Load(nested(256, open)));
        EXPECT_THROW(Load(nested(257, open)), XmlError);
    }
    EXPECT_THROW(Load(nested(100000, "<a>")), XmlError);

    // Billion laughs: entities are neither declared nor expanded.
    std::string lol =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
        "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
        "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>"
        "<downs><e name=\"&lol3;\"/></downs>";
    // Either outcome passes as long as the name stays under 64 bytes. A full expansion of lol3
    // would be 100 copies of lol, 300 bytes.
    try {
        auto doc = Load(lol);
        EXPECT_LT(ReadValue(doc->document_element().first_child(), "name").size(), 64u);
    } catch (const XmlError&) {
        SUCCEED();  // refusing it outright is fine too
    }
}

// The bytes are GBK despite the declared utf-8, and the name still reads back as the original
// text.
TEST(UXml, DeclaredEncodingIgnoredBodyIsGbk) {
    std::string gbk =
        Utf8ToGbk("<?xml version=\"1.0\" encoding=\"utf-8\"?><downs><e name=\"中文\"/></downs>");
    auto doc = LoadXmlText(gbk);
    EXPECT_EQ(ReadValue(doc->document_element().first_child(), "name"), "中文");
}
