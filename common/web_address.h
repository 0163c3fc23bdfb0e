// Addresses of the web as one server names them: two spellings of one address (the scheme or
// host in capitals, the scheme's own port written out) are one address.
#pragma once

#include <string>
#include <string_view>

namespace vorlek {

/// `url` in the form every spelling of it shares: scheme and host in lower case, an empty or
/// default port (80 for http, 443 for https) left out, an empty path as "/"; user, path, query
/// and fragment as written. Empty when `url` is no http or https address, has no host, or has a
/// port that is not a number.
[[nodiscard]] std::string NormalWebAddress(std::string_view url);

/// True for an address whose scheme is http or https (case-insensitive), whatever follows: the
/// test of what is fetched over the web rather than read as a local path.
[[nodiscard]] bool IsWebAddress(std::string_view url);

/// True for an address another server may be asked for as a further source of a file: http or
/// https with a host (NormalWebAddress is not empty) and no control character. Any other
/// address would open whatever it names on the user's machine, or fail at every request, and a
/// control character would forge request lines.
[[nodiscard]] bool IsMirrorAddress(std::string_view url);

}  // namespace vorlek
