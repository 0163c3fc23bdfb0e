// The system's proxy settings in libcurl's terms: which entry serves which address, and which
// names go direct.
#include "platform/system_proxy.h"

#include <gtest/gtest.h>

using vorlek::platform::ProxyFromSettings;

TEST(SystemProxy, SettingsInLibcurlsTerms) {
    const std::string loopback = "localhost,127.0.0.1,::1";
    struct Case {
        const char* list;
        const char* bypass;
        const char* url;
        const char* address;  // null: no proxy
        std::string noProxy;
    } cases[] = {
        {"", "", "http://host/a", nullptr, ""},
        {"proxy:8080", "", "http://host/a", "proxy:8080", loopback},
        {"proxy:8080", "", "https://host/a", "proxy:8080", loopback},
        {"http=p1:80;https=p2:443", "", "http://host/a", "p1:80", loopback},
        {"http=p1:80 https=p2:443", "", "HTTPS://host/a", "p2:443", loopback},
        {"HTTP=http://p1:80", "", "http://host/a", "http://p1:80", loopback},
        // A list by scheme without the address's scheme: that scheme goes direct.
        {"http=p1:80", "", "https://host/a", nullptr, ""},
        {"ftp=f:21;any:3128", "", "https://host/a", "any:3128", loopback},
        {"http=", "", "http://host/a", nullptr, ""},
        {"p:1", "<local>;*.corp.example; 10.0.0.7;*;192.168.*", "http://host/a", "p:1",
         loopback + ",.corp.example,10.0.0.7,*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " | " + c.bypass + " | " + c.url);
        const auto proxy = ProxyFromSettings(c.list, c.bypass, c.url);
        ASSERT_EQ(proxy.has_value(), c.address != nullptr);
        if (!proxy) continue;
        EXPECT_EQ(proxy->address, c.address);
        EXPECT_EQ(proxy->noProxy, c.noProxy);
    }
}
