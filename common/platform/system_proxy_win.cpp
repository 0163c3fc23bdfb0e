#include <windows.h>
#include <winhttp.h>

#include <cstdlib>

#include "platform/system_proxy.h"
#include "platform/utf16_win.h"

namespace vorlek::platform {
namespace {

struct Settings {
    std::string list, bypass;
};

// The proxy and bypass list the user set by hand ("Use a proxy server" in the system's
// settings); an automatic configuration script is not run.
Settings ReadSettings() {
    Settings s;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return s;
    if (config.lpszProxy) s.list = Utf16ToUtf8(config.lpszProxy);
    if (config.lpszProxyBypass) s.bypass = Utf16ToUtf8(config.lpszProxyBypass);
    for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass})
        if (text) GlobalFree(text);
    return s;
}

bool ProxyVariableSet() {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace

std::optional<Proxy> SystemProxy(const std::string& url) {
    if (ProxyVariableSet()) return std::nullopt;
    // Read once: the engine asks before every part's request.
    static const Settings settings = ReadSettings();
    return ProxyFromSettings(settings.list, settings.bypass, url);
}

}  // namespace vorlek::platform
