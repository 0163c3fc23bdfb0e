#include "web_address.h"

#include <algorithm>

#include "ascii_case.h"
#include "control_chars.h"

namespace vorlek {

std::string NormalWebAddress(std::string_view url) {
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return {};
    const std::string scheme = AsciiLower(url.substr(0, schemeEnd));
    if (scheme != "http" && scheme != "https") return {};
    const std::string_view rest = url.substr(schemeEnd + 3);
    // The authority runs up to the first '/', '?' or '#'; without any of them, to the end.
    const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view tail = rest.substr(authorityEnd);
    // The last '@' splits off the user part, which keeps its '@' so that it can be copied into the
    // result unchanged.
    const size_t at = authority.rfind('@');
    const std::string_view user =
        at == std::string_view::npos ? std::string_view() : authority.substr(0, at + 1);
    const std::string_view hostPort =
        at == std::string_view::npos ? authority : authority.substr(at + 1);
    // A bracketed IPv6 literal holds colons of its own.
    const size_t hostEnd = hostPort.size() && hostPort[0] == '['
                               ? hostPort.find(']') + 1
                               : std::min(hostPort.find(':'), hostPort.size());
    // An unclosed '[' makes find return npos, and npos + 1 wraps to 0, so it fails here just like
    // an empty host.
    if (hostEnd == 0 || hostEnd > hostPort.size()) return {};
    const std::string_view host = hostPort.substr(0, hostEnd);
    std::string_view port = hostPort.substr(hostEnd);
    if (!port.empty() && port[0] != ':') return {};
    if (!port.empty()) port.remove_prefix(1);
    // An empty port passes this test, so "host:" comes out with no port.
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    while (port.size() > 1 && port[0] == '0') port.remove_prefix(1);
    // Leading zeros are already gone, so "0080" on http is dropped as well.
    if (port == (scheme == "http" ? "80" : "443")) port = {};
    std::string out = scheme + "://" + std::string(user) + AsciiLower(host);
    if (!port.empty()) out += ":" + std::string(port);
    // A tail that starts with '?' or '#', or no tail at all, gets the "/" of an empty path in
    // front of it.
    if (tail.empty() || tail[0] != '/') out += "/";
    out += tail;
    return out;
}

// substr on a shorter string returns what is there, and that compares unequal, so short input
// gives false.
bool IsWebAddress(std::string_view url) {
    return SameIgnoringAsciiCase(url.substr(0, 7), "http://") ||
           SameIgnoringAsciiCase(url.substr(0, 8), "https://");
}

bool IsMirrorAddress(std::string_view url) {
    return !HasControl(url) && !NormalWebAddress(url).empty();
}

}  // namespace vorlek
