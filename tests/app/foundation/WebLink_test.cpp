// ctest-labels: s22
// The one split of web addresses and the one loopback predicate. The loopback cases are the
// engine's; where the application reads an address differently, the row says why.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/WebLink.hpp"

namespace {

using vaveviv::core::isLoopbackHost;
using vaveviv::core::splitWebAddress;

TEST(WebAddressLoopback, HostPredicateTakesTheSplitFormOnly) {
    for (const char* host : {"localhost", "LOCALHOST", "LocalHost", "127.0.0.1", "[::1]"}) {
        EXPECT_TRUE(isLoopbackHost(host)) << "'" << host << "'";
    }
    for (const char* host : {"", " localhost", "localhost ", "user@127.0.0.1", "127.0.0.1.evil.example", "[::1",
                             "[[::1]]", "127.0.0.1:80", "localhost.", "::1", "127.0.0.2", "127.1",
                             "[::ffff:127.0.0.1]", "\xE2\x84\xAA" "localhost"}) {
        EXPECT_FALSE(isLoopbackHost(host)) << "'" << host << "'";
    }
}

TEST(WebAddressLoopback, OnlyARealLoopbackHostCounts) {
    struct Case {
        std::string text;
        std::optional<std::string> host; // none: the address is refused
        bool loopback;
    };
    const std::vector<Case> cases = {
        // User information never makes a host loopback; every use refuses it on top.
        {"http://user@127.0.0.1:1/", "127.0.0.1", true},
        {"http://[::1]/", "[::1]", true},
        {"http://127.0.0.1.evil.example/", "127.0.0.1.evil.example", false},
        {"http://localhost@evil.example/", "evil.example", false},
        {"http://localhost:80@evil.example/", "evil.example", false},
        {"http://127.0.0.1@evil.example/", "evil.example", false},
        {"http://a@b@127.0.0.1/", std::nullopt, false},
        {"HTTP://LocalHost:8080/v1", "LocalHost", true},
        {"http://127.0.0.2/", "127.0.0.2", false},
        {"http://localhost./", "localhost.", false},
        {"http://[::ffff:127.0.0.1]/", "[::ffff:127.0.0.1]", false},
        {"http://[::1]x/", std::nullopt, false},
        {"https://localhost/", "localhost", true},
        {"http://", std::nullopt, false},
        {"", std::nullopt, false},
        // The engine's HTTP library normalises these to a loopback host. Hosts are read as
        // written here, so they count as other hosts: plain http to them is refused.
        {"http://[0:0:0:0:0:0:0:1]:11434/", "[0:0:0:0:0:0:0:1]", false},
        {"http://127.1/", "127.1", false},
        {"http://%6cocalhost/", "%6cocalhost", false},
        // The engine trims white space and guesses a missing scheme; an address from outside
        // is refused for either here.
        {" http://localhost/", std::nullopt, false},
        {"localhost:8080/v1", std::nullopt, false},
        {"gateway.example/v1", std::nullopt, false},
        // A bare IPv6 host, a backslash or a byte outside ASCII is read differently by
        // different readers.
        {"http://::1/", std::nullopt, false},
        {"http://localhost\\@evil.example/", std::nullopt, false},
        {"http://l\xC3\xB6" "calhost/", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto address = splitWebAddress(c.text);
        EXPECT_EQ(address ? std::optional<std::string>(address->host) : std::nullopt, c.host) << "'" << c.text << "'";
        EXPECT_EQ(address && address->isLoopback(), c.loopback) << "'" << c.text << "'";
    }
}

TEST(WebAddressSplit, SchemeUserInfoPortAndRest) {
    auto address = splitWebAddress("HTTPS://me:pw@Api.Example.com:8443/v1?x#y");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->scheme, "https");
    EXPECT_EQ(address->host, "Api.Example.com");
    EXPECT_EQ(address->hostName(), "api.example.com");
    EXPECT_TRUE(address->hasUserInfo);
    EXPECT_EQ(address->port, 8443);
    EXPECT_EQ(address->rest, "/v1?x#y");

    address = splitWebAddress("http://[::1]:65535?q");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->hostName(), "::1");
    EXPECT_EQ(address->port, 65535);
    EXPECT_EQ(address->rest, "?q");

    address = splitWebAddress("http://host");
    ASSERT_TRUE(address);
    EXPECT_FALSE(address->hasUserInfo);
    EXPECT_EQ(address->port, std::nullopt);
    EXPECT_EQ(address->rest, "");
    EXPECT_TRUE(splitWebAddress("http://@host/")->hasUserInfo);

    for (const char* text : {"http://host:99999/", "http://host:/", "http://host:+1/", "http://[]/", "1http://host/",
                             "ht tp://host/", "://host/", "http:/host/"}) {
        EXPECT_FALSE(splitWebAddress(text)) << "'" << text << "'";
    }
}

} // namespace
