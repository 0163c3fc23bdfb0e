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
