// The catalogue server's two documents (update manifest and catalogue), the download counter
// report and the version file "set.ini", as both programs read them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "u_xml.h"

namespace vorlek {

class HttpClient;
using xml::Document;

inline constexpr const char* kManifestPath = "/url/update.xml";
inline constexpr const char* kCataloguePath = "/url/down.xml";
inline constexpr const char* kCounterPath = "/url/savexml.asp?count=";

/// A system of the catalogue: its display name and image address.
struct TItemEx {
    std::string name;
    std::string url;
    /// Optional SHA-256 (hex) of the image; empty when the catalogue gives none.
    std::string sha256;
    /// Optional address of the image's chunk list, and the list's own SHA-256 (hex).
    std::string chunks;
    std::string chunksSha256;
    /// Optional length of the image in bytes, as the catalogue writes it; empty when none.
    std::string size;
    /// Further addresses of the same image, in the catalogue's order; empty when none.
    std::vector<std::string> mirrors;
    /// The further addresses the catalogue gives that are left out of `mirrors` because they
    /// are no http(s) address or hold a control character, so that a user of them can say so.
    std::vector<std::string> mirrorsLeftOut;
    bool operator==(const TItemEx&) const = default;
};

/// Splits a catalogue's `mirrors` value at every run of blanks, tabs and line breaks into the
/// addresses that can be fetched (http and https without control characters) and the rest.
void SplitMirrors(const std::string& value, std::vector<std::string>& kept,
                  std::vector<std::string>& leftOut);

/// The entry names its image completely: a SHA-256 of 64 hex digits and a whole length.
/// `length` is set to the length.
[[nodiscard]] bool Authenticated(const TItemEx& item, int64_t& length);

/// One file of an update as the manifest lists it.
struct ManifestEntry {
    std::string name;        ///< full address of the file
    std::string destpath;    ///< staging folder below the program folder
    std::string updatepath;  ///< final folder below the program folder
    std::string sha256;      ///< optional hex digest
    std::string size;        ///< optional decimal length
};

/// The "files" root of a manifest (throws XmlError when the root has another name).
pugi::xml_node ManifestRoot(Document& doc);
/// The "downs" root of a catalogue (throws XmlError when the root has another name).
pugi::xml_node CatalogueRoot(Document& doc);

/// A manifest that parses but cannot be used: its version could not be recorded in set.ini and
/// read back as the same text.
class UnusableManifest : public xml::XmlError {
  public:
    using XmlError::XmlError;
};

/// The manifest's version (attribute or child element "version" of "files"). Throws XmlError
/// when the root has another name, and UnusableManifest when the version holds a control
/// character or has blanks at either end.
std::string ManifestVersion(Document& manifest);

/// Every child of "files" read as a file entry, in document order. Throws XmlError on a child
/// that is not an element.
std::vector<ManifestEntry> ManifestEntries(Document& manifest);

/// The text after the last "/" of an address (the whole address without "/").
std::string UrlFileName(const std::string& url);

/// The catalogue's page settings; the last entry of each name wins.
struct PageSettings {
    bool hasImgset = false;
    int32_t imgHeight = 0;
    int32_t imgWidth = 0;
    std::string memo[7];  ///< memo[1] to memo[5]: url; memo[6]: totalcount
};
PageSettings LoadPageSettings(Document& catalogue);

/// Whole decimal 32-bit number, else the default (surrounding blanks are not allowed).
int32_t ParseInt32(const std::string& text, int32_t def);
/// Whole decimal 32-bit number; false when the text is not one.
[[nodiscard]] bool TryParseInt32(const std::string& text, int32_t& out);

/// The entries before the first "imgset" (all of them when there is none).
std::vector<TItemEx> SystemEntries(Document& catalogue);

/// `totalcount` of the first "memo6" entry; false when there is none.
[[nodiscard]] bool FirstCounter(Document& catalogue, std::string& count);

/// Reports one more download: N = count + 1 is posted as "tt=N" to the counter address on
/// `serverBase`. Throws std::invalid_argument when count is not a whole number (nothing is
/// sent) and HttpError when the post fails. Returns N.
std::string ReportCount(HttpClient& client, const std::string& serverBase,
                        const std::string& count);

/// The installed version: key "version" of section "update" of set.ini; empty when missing.
std::string ReadInstalledVersion(const std::filesystem::path& setIni);

}  // namespace vorlek
