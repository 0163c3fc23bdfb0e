#include "web_address.h"

#include <gtest/gtest.h>

using namespace vorlek;

// Every spelling of one address reads as one; what is no http or https address with a host
// reads as none.
TEST(WebAddress, SpellingsOfOneAddressShareTheirNormalForm) {
    struct Case {
        const char* url;
        const char* normal;  // "" for no web address
    } cases[] = {
        {"http://m1/a.gho", "http://m1/a.gho"},
        {"HTTP://M1/a.gho", "http://m1/a.gho"},
        {"http://m1:80/a.gho", "http://m1/a.gho"},
        {"http://m1:/a.gho", "http://m1/a.gho"},
        {"http://m1:0080/a.gho", "http://m1/a.gho"},
        {"https://m1:443/a.gho", "https://m1/a.gho"},
        {"https://m1:80/a.gho", "https://m1:80/a.gho"},
        {"http://m1:8080/A.GHO", "http://m1:8080/A.GHO"},
        {"http://m1", "http://m1/"},
        {"http://m1?x=1", "http://m1/?x=1"},
        {"http://User:Pw@M1:80/a", "http://User:Pw@m1/a"},
        {"http://[::1]:80/a", "http://[::1]/a"},
        {"http://[::1]:8080/a", "http://[::1]:8080/a"},
        {"http://镜像.例子/a", "http://镜像.例子/a"},
        {"http://", ""},
        {"http:///a.gho", ""},
        {"http://:80/a.gho", ""},
        {"http://user@/a.gho", ""},
        {"http://m1:x/a.gho", ""},
        {"http://m1:80x/a.gho", ""},
        {"http://[::1/a", ""},
        {"ftp://m1/a.gho", ""},
        {"file:///etc/passwd", ""},
        {"m1/a.gho", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalWebAddress(c.url), c.normal) << c.url;
}

// What is fetched over the web rather than read as a path: the scheme alone decides, in any
// case; a host is not asked for here (the request then fails with its own reason).
TEST(WebAddress, TheSchemeAloneMakesAWebAddress) {
    struct Case {
        const char* url;
        bool web;
    } cases[] = {
        {"http://m1/a.chunks", true},
        {"HTTPS://m1/a", true},
        {"hTtP://", true},
        {"http:/m1/a", false},
        {"https:m1", false},
        {"ftp://m1/a", false},
        {"/tmp/a.chunks", false},
        {"C:\\a.chunks", false},
        {"http", false},
        {" http://m1/a", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsWebAddress(c.url), c.web) << c.url;
}

// A further source of a file must be a web address with a host and without control
// characters; the catalogue's filter and the downloader's filter are this one test.
TEST(WebAddress, AMirrorIsAWebAddressWithAHostAndNoControlCharacter) {
    struct Case {
        const char* url;
        bool mirror;
    } cases[] = {
        {"http://m1/a.gho", true},
        {"HTTPS://M1:443/a.gho", true},
        {"http://[::1]:8080/a", true},
        {"http://镜像.例子/a", true},
        {"http://m1/a\x80.gho", true},
        {"http://m1/a\r\nHost: evil", false},
        {"http://m1/a\t.gho", false},
        {"http://m1/a\x7f.gho", false},
        {"http://", false},
        {"http://:80/a", false},
        {"ftp://m1/a.gho", false},
        {"file:///etc/passwd", false},
        {"/etc/passwd", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsMirrorAddress(c.url), c.mirror) << c.url;
}
