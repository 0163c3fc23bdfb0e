#include "u_xml.h"

#include <cstring>

#include "base64.h"
#include "build_settings.h"
#include "text_codec.h"

namespace vorlek::xml {
namespace {

// Far deeper than any server document.
constexpr int kMaxDepth = 256;

std::string NodeKindName(pugi::xml_node_type t) {
    switch (t) {
        case pugi::node_document:
            return "document";
        case pugi::node_element:
            return "element";
        case pugi::node_pcdata:
            return "text";
        case pugi::node_cdata:
            return "CDATA section";
        case pugi::node_comment:
            return "comment";
        case pugi::node_pi:
            return "processing instruction";
        case pugi::node_declaration:
            return "declaration";
        case pugi::node_doctype:
            return "document type";
        default:
            return "empty";
    }
}

[[noreturn]] void ThrowParseError(const std::string& reason, long line, long position) {
    std::string msg = "XML Parse Error:\n\rReason: " + reason + "\n\r";
    if (line > 0)
        msg += "Error on line " + std::to_string(line) + ", position " + std::to_string(position);
    throw XmlError(msg);
}

// Line (1-based) and character position within it of a byte offset into UTF-8 text.
std::pair<long, long> LineAndPosition(std::string_view text, size_t offset) {
    if (offset > text.size()) offset = text.size();
    long line = 1;
    long pos = 1;
    for (size_t i = 0; i < offset; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            pos = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++pos;
        }
    }
    return {line, pos};
}

// Element nesting measured on the parsed tree, without recursion, so that no quoting or
// markup trick in the text can hide a level. Parsing and freeing a whole document are safe
// however deep it is (the document releases its memory pages without visiting nodes), but
// pugixml's remove_child recurses and overflows the stack on a deep subtree: nothing here
// removes nodes, and a document deeper than the limit is refused before anyone could.
bool NestingTooDeep(const pugi::xml_document& doc) {
    int depth = 1;  // levels from the document down to n
    pugi::xml_node n = doc.first_child();
    while (n) {
        if (depth > kMaxDepth && n.type() == pugi::node_element) return true;
        if (pugi::xml_node child = n.first_child()) {
            n = child;
            ++depth;
            continue;
        }
        while (!n.next_sibling()) {
            n = n.parent();
            if (--depth == 0) return false;  // back at the document
        }
        n = n.next_sibling();
    }
    return false;
}

std::string TrimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return std::string(s.substr(b, e - b));
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t i = 0;
    while (true) {
        size_t j = text.find(from, i);
        if (j == std::string_view::npos) break;
        out.append(text.substr(i, j - i));
        out.append(to);
        i = j + from.size();
    }
    out.append(text.substr(i));
    return out;
}

}  // namespace

ScrambleKey BuildScrambleKey() {
    return {static_cast<uint16_t>(VORLEK_BUILD_TEXT_KEY),
            static_cast<uint16_t>(VORLEK_BUILD_TEXT_MUL),
            static_cast<uint16_t>(VORLEK_BUILD_TEXT_ADD)};
}

std::string_view LocalName(std::string_view qualified) {
    size_t colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::unique_ptr<Document> LoadXmlText(std::string_view gbkText) {
    std::string utf8 = text::GbkToUtf8(gbkText);
    auto doc = std::make_unique<Document>();
    // Default options keep CDATA separate and drop white-space-only text; comments are added.
    // pugixml never loads a DTD nor expands entities beyond the five predefined ones.
    unsigned options = pugi::parse_default | pugi::parse_comments;
    pugi::xml_parse_result r =
        doc->load_buffer(utf8.data(), utf8.size(), options, pugi::encoding_utf8);
    if (!r) {
        if (utf8.empty()) ThrowParseError(r.description(), 0, 0);
        auto [line, pos] = LineAndPosition(utf8, static_cast<size_t>(r.offset));
        ThrowParseError(r.description(), line, pos);
    }
    if (NestingTooDeep(*doc)) ThrowParseError("elements nested more than 256 deep", 0, 0);
    int roots = 0;
    for (pugi::xml_node n : doc->children())
        if (n.type() == pugi::node_element) ++roots;
    if (roots != 1)
        ThrowParseError(
            roots == 0 ? "No document element found" : "Only one top level element is allowed", 0,
            0);
    return doc;
}

pugi::xml_node FindElement(pugi::xml_node node, std::string_view name, bool create) {
    if (name.empty()) return node;
    if (LocalName(node.name()) == name) return node;
    for (pugi::xml_node child : node.children())
        if (LocalName(child.name()) == name) return child;
    if (!create) return {};
    if (node.type() != pugi::node_element)
        throw XmlError("Cannot add element \"" + std::string(name) + "\" to a " +
                       NodeKindName(node.type()) + " node");
    return node.append_child(std::string(name).c_str());
}

std::string UnescapeAngles(std::string_view text) {
    return ReplaceAll(ReplaceAll(text, "#x3c;", "<"), "#x3e;", ">");
}

std::string ReadValue(pugi::xml_node element, std::string_view name) {
    std::string value;
    if (element.type() == pugi::node_element) {
        pugi::xml_attribute a = element.attribute(std::string(name).c_str());
        if (a) value = UnescapeAngles(a.value());
    }
    if (!value.empty()) return value;
    return ReadElementText(element, name);
}

std::string ReadElementText(pugi::xml_node node, std::string_view name) {
    return ReadElementText(node, name, BuildScrambleKey());
}

std::string ReadElementText(pugi::xml_node node, std::string_view name, const ScrambleKey& key) {
    std::string result;
    bool encrypted = false;
    pugi::xml_node child = FindElement(node, name, true);
    for (pugi::xml_node n : child.children()) {
        if (n.type() == pugi::node_cdata && result.empty())
            result = TrimBlanks(n.value());
        else if (n.type() == pugi::node_comment && std::strcmp(n.value(), "Encrypt") == 0)
            encrypted = true;
    }
    if (encrypted) result = DecryptText(result, key.key, key.multiplier, key.addend);
    return result;
}

std::string DecryptText(std::string_view text, uint16_t key, uint16_t multiplier, uint16_t addend) {
    std::string bytes = Base64Decode(text);
    uint16_t k = key;
    for (char& c : bytes) {
        unsigned char in = static_cast<unsigned char>(c);
        c = static_cast<char>(in ^ (k >> 8));
        k = static_cast<uint16_t>((static_cast<uint32_t>(k + in) * multiplier + addend) & 0xFFFF);
    }
    return text::GbkToUtf8(bytes);
}

std::string DecryptText(std::string_view text, uint16_t key) {
    ScrambleKey b = BuildScrambleKey();
    return DecryptText(text, key, b.multiplier, b.addend);
}

std::string ScrambleText(std::string_view utf8, const ScrambleKey& key) {
    std::string bytes = text::Utf8ToGbk(utf8);
    uint16_t k = key.key;
    for (char& c : bytes) {
        unsigned char out = static_cast<unsigned char>(c) ^ (k >> 8);
        c = static_cast<char>(out);
        k = static_cast<uint16_t>((static_cast<uint32_t>(k + out) * key.multiplier + key.addend) &
                                  0xFFFF);
    }
    return Base64Encode(bytes);
}

}  // namespace vorlek::xml
