#include "platform/system_proxy.h"

#include <curl/curl.h>

#include <vector>

#include "ascii_case.h"

namespace vorlek::platform {
namespace {

// The system's lists are separated by ";" or blanks.
std::vector<std::string_view> Entries(std::string_view list) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < list.size()) {
        const size_t end = list.find_first_of("; \t\r\n", i);
        const size_t stop = end == std::string_view::npos ? list.size() : end;
        if (stop > i) out.push_back(list.substr(i, stop - i));
        i = stop + 1;
    }
    return out;
}

// A bypass entry in libcurl's terms: "*.example.com" is the domain ".example.com"; "<local>"
// (names without a dot) and other patterns libcurl cannot express are left out.
std::optional<std::string> NoProxyName(std::string_view entry) {
    if (entry == "*") return std::string(entry);
    if (entry.substr(0, 2) == "*.") entry.remove_prefix(1);
    if (entry.empty() || entry.find_first_of("*<>") != std::string_view::npos) return std::nullopt;
    return std::string(entry);
}

}  // namespace

std::optional<Proxy> ProxyFromSettings(std::string_view list, std::string_view bypass,
                                       std::string_view url) {
    const std::string scheme = AsciiLower(url.substr(0, url.find("://")));
    std::optional<std::string> any, own;
    for (std::string_view entry : Entries(list)) {
        const size_t eq = entry.find('=');
        if (eq == std::string_view::npos) {
            if (!any) any = std::string(entry);
        } else if (!own && AsciiLower(entry.substr(0, eq)) == scheme && eq + 1 < entry.size()) {
            own = std::string(entry.substr(eq + 1));
        }
    }
    if (!own) own = any;
    if (!own) return std::nullopt;
    Proxy proxy{*own, "localhost,127.0.0.1,::1"};
    for (std::string_view entry : Entries(bypass))
        if (const auto name = NoProxyName(entry)) proxy.noProxy += "," + *name;
    return proxy;
}

void UseSystemProxy(void* handle, const std::string& url) {
    const std::optional<Proxy> proxy = SystemProxy(url);
    // Null puts back libcurl's default: the variables, else a direct connection.
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy ? proxy->address.c_str() : nullptr);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, proxy ? proxy->noProxy.c_str() : nullptr);
}

}  // namespace vorlek::platform
