// The proxy a request takes when the user set none for libcurl: on Windows the user's own
// proxy settings (WinHTTP's current-user configuration), elsewhere none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorlek::platform {

struct Proxy {
    std::string address;  ///< for CURLOPT_PROXY: "host:port", or with a scheme
    std::string noProxy;  ///< for CURLOPT_NOPROXY: names that go direct, comma-separated
};

/// The proxy for `url` from settings in the system's form: `list` is "host:port" for every
/// scheme or entries by scheme ("http=host:port;https=host:port"), `bypass` the names that go
/// direct ("<local>;*.example.com;10.1.2.3"). The entry for the address's scheme (http or
/// https), else the entry without a scheme; none when neither exists. The loopback names always
/// go direct, as they do for the system's own clients.
std::optional<Proxy> ProxyFromSettings(std::string_view list, std::string_view bypass,
                                       std::string_view url);

/// The user's system proxy for `url`: none when one of the variables libcurl reads itself is
/// set (http_proxy, https_proxy, all_proxy, in either case), when the user set no proxy, and
/// on every system but Windows. Only a proxy set by hand is taken, not an automatic
/// configuration script. Callable from any thread.
std::optional<Proxy> SystemProxy(const std::string& url);

/// Gives the libcurl easy handle `curl` SystemProxy(`url`) for its next request, or libcurl's
/// own choice (the variables, else none) when there is none. Call before each request on a
/// reused handle. (A CURL* is a void*: this header spares its users curl.h and windows.h.)
void UseSystemProxy(void* curl, const std::string& url);

}  // namespace vorlek::platform
