// Reading text values out of the server's small XML documents: parse, find an element,
// read a value (attribute first, then the first non-blank CDATA of a child element),
// and the two transforms applied on the way (angle unescaping and descrambling).
#pragma once

#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vorlek::xml {

/// Parse errors and refused element creation; what() is the text the user sees.
class XmlError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using Document = pugi::xml_document;

/// Constants of the text scrambler; the build's values unless a test passes its own.
struct ScrambleKey {
    uint16_t key;
    uint16_t multiplier;
    uint16_t addend;
};
ScrambleKey BuildScrambleKey();

/// Parses a document given as GBK bytes (whatever its declaration says). No DTD is loaded and
/// no entity expanded. Throws XmlError "XML Parse Error:\n\rReason: ...". The caller owns the
/// result; nodes handed out by the other functions stay valid while it lives.
std::unique_ptr<Document> LoadXmlText(std::string_view gbkText);

/// The node itself when its local name is `name`, else its first child of that local name;
/// when none and `create`, a new empty element appended to `node`. Throws XmlError when the
/// element would have to be added to a node that cannot take one. Returns an empty node when
/// not found and not created.
pugi::xml_node FindElement(pugi::xml_node node, std::string_view name, bool create);

/// Attribute `name` (angles unescaped), or when that is empty ReadElementText(element, name).
std::string ReadValue(pugi::xml_node element, std::string_view name);

/// The first non-blank CDATA section of child `name`, trimmed; descrambled when the child also
/// holds the comment "Encrypt". A missing child is created empty (see FindElement).
std::string ReadElementText(pugi::xml_node node, std::string_view name);
std::string ReadElementText(pugi::xml_node node, std::string_view name, const ScrambleKey& key);

/// "#x3c;" to "<", then "#x3e;" to ">"; nothing else.
std::string UnescapeAngles(std::string_view text);

/// Base64-decodes `text`, descrambles the bytes with the key register and returns them as
/// UTF-8 (the bytes are GBK).
std::string DecryptText(std::string_view text, uint16_t key, uint16_t multiplier, uint16_t addend);
std::string DecryptText(std::string_view text, uint16_t key);

/// The inverse of DecryptText, for publishers: UTF-8 text to GBK, scrambled, Base64.
std::string ScrambleText(std::string_view utf8, const ScrambleKey& key);

/// The text after the first ":" of a qualified name, or the whole name.
std::string_view LocalName(std::string_view qualified);

}  // namespace vorlek::xml
