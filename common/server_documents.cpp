#include "server_documents.h"

#include <algorithm>
#include <stdexcept>

#include "control_chars.h"
#include "decimal.h"
#include "digest.h"
#include "http_client.h"
#include "ini_file.h"
#include "text_codec.h"
#include "web_address.h"

namespace vorlek {

using xml::FindElement;
using xml::ReadValue;

pugi::xml_node ManifestRoot(Document& doc) { return FindElement(doc, "files", true); }
pugi::xml_node CatalogueRoot(Document& doc) { return FindElement(doc, "downs", true); }

namespace {

// set.ini holds one line per value in the system code page, with the blanks around it
// dropped on reading: a version that does not survive that (a character reference to a
// surrogate gives malformed UTF-8) would differ from the manifest after every update, and
// each start would fetch the update again.
bool Recordable(const std::string& version) {
    if (HasControl(version)) return false;
    if (text::SystemToUtf8(text::Utf8ToSystem(version)) != version) return false;
    return version.empty() || (version.front() != ' ' && version.back() != ' ');
}

}  // namespace

std::string ManifestVersion(Document& manifest) {
    std::string version = ReadValue(ManifestRoot(manifest), "version");
    if (!Recordable(version))
        throw UnusableManifest(
            "the update manifest's version holds a control character, text the system code page "
            "cannot hold, or blanks at either end");
    return version;
}

std::vector<ManifestEntry> ManifestEntries(Document& manifest) {
    std::vector<ManifestEntry> out;
    for (pugi::xml_node child : ManifestRoot(manifest).children()) {
        ManifestEntry e;
        e.name = ReadValue(child, "name");
        e.destpath = ReadValue(child, "destpath");
        e.updatepath = ReadValue(child, "updatepath");
        // Optional integrity values; read as attributes only so that a manifest without them
        // keeps exactly the children it had.
        e.sha256 = xml::UnescapeAngles(child.attribute("sha256").value());
        e.size = xml::UnescapeAngles(child.attribute("size").value());
        out.push_back(std::move(e));
    }
    return out;
}

std::string UrlFileName(const std::string& url) {
    size_t slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

bool TryParseInt32(const std::string& text, int32_t& out) { return TryParseDecimal(text, out); }

int32_t ParseInt32(const std::string& text, int32_t def) {
    int32_t v = 0;
    return TryParseInt32(text, v) ? v : def;
}

PageSettings LoadPageSettings(Document& catalogue) {
    PageSettings s;
    for (pugi::xml_node entry : CatalogueRoot(catalogue).children()) {
        std::string name = ReadValue(entry, "name");
        if (name == "imgset") {
            s.hasImgset = true;
            s.imgHeight = ParseInt32(ReadValue(entry, "img_file_height"), 305);
            s.imgWidth = ParseInt32(ReadValue(entry, "img_file_width"), 475);
        } else if (name.size() == 5 && name.rfind("memo", 0) == 0 && name[4] >= '1' &&
                   name[4] <= '6') {
            int k = name[4] - '0';
            s.memo[k] = ReadValue(entry, k == 6 ? "totalcount" : "url");
        }
    }
    return s;
}

std::vector<TItemEx> SystemEntries(Document& catalogue) {
    std::vector<TItemEx> out;
    for (pugi::xml_node entry : CatalogueRoot(catalogue).children()) {
        TItemEx item;
        item.name = ReadValue(entry, "name");
        if (item.name == "imgset") break;
        // The address is the first child node verbatim when there is one (a text or CDATA
        // address), else the url value.
        if (pugi::xml_node first = entry.first_child())
            item.url = first.value();
        else
            item.url = ReadValue(entry, "url");
        item.sha256 = entry.attribute("sha256").value();
        item.chunks = entry.attribute("chunks").value();
        item.chunksSha256 = entry.attribute("chunks_sha256").value();
        item.size = entry.attribute("size").value();
        SplitMirrors(entry.attribute("mirrors").value(), item.mirrors, item.mirrorsLeftOut);
        out.push_back(std::move(item));
    }
    return out;
}

// The addresses come from the server: a local path or another scheme would open whatever it
// names on the user's machine, and a control character would forge request lines.
void SplitMirrors(const std::string& value, std::vector<std::string>& kept,
                  std::vector<std::string>& leftOut) {
    constexpr const char* kSeparators = " \t\r\n";
    for (size_t at = value.find_first_not_of(kSeparators); at != std::string::npos;) {
        const size_t end = value.find_first_of(kSeparators, at);
        std::string address = value.substr(at, end == std::string::npos ? end : end - at);
        (IsMirrorAddress(address) ? kept : leftOut).push_back(std::move(address));
        at = end == std::string::npos ? end : value.find_first_not_of(kSeparators, end);
    }
}

bool Authenticated(const TItemEx& item, int64_t& length) {
    if (!IsSha256HexAnyCase(item.sha256)) return false;
    // Digits only: TryParseDecimal would also take a sign.
    return !item.size.empty() && item.size.find_first_not_of("0123456789") == std::string::npos &&
           TryParseDecimal(item.size, length);
}

bool FirstCounter(Document& catalogue, std::string& count) {
    for (pugi::xml_node entry : CatalogueRoot(catalogue).children()) {
        if (ReadValue(entry, "name") == "memo6") {
            count = ReadValue(entry, "totalcount");
            return true;
        }
    }
    return false;
}

std::string ReportCount(HttpClient& client, const std::string& serverBase,
                        const std::string& count) {
    int32_t t = 0;
    if (!TryParseInt32(count, t))
        throw std::invalid_argument("the download counter \"" + count + "\" is not a number");
    std::string n = std::to_string(static_cast<int64_t>(t) + 1);
    client.PostForm(serverBase + kCounterPath + n, "tt=" + n);
    return n;
}

std::string ReadInstalledVersion(const std::filesystem::path& setIni) {
    return IniFile(setIni).ReadString("update", "version");
}

}  // namespace vorlek
