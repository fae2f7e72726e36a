// ctest-labels: s02 s03
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plumbing/url.hpp"

namespace {

namespace url = dz::plumbing::url;

// The host a transfer would reach, and whether it is loopback. User information never
// makes a host loopback, and only the exact loopback names count.
TEST(UrlLoopback, OnlyARealLoopbackHostCounts) {
    struct Case {
        std::string text;
        std::optional<std::string> host;  // none: the client refuses the text
        bool loopback_http;
    };
    const std::vector<Case> cases = {
        {"http://user@127.0.0.1:1/", "127.0.0.1", true},
        {"http://[::1]/", "[::1]", true},
        {"http://127.0.0.1.evil.example/", "127.0.0.1.evil.example", false},
        // Surrounding white space is not part of the URL; the host is still localhost.
        {" http://localhost/", "localhost", true},
        {"http://localhost@evil.example/", "evil.example", false},
        {"http://localhost:80@evil.example/", "evil.example", false},
        {"http://127.0.0.1@evil.example/", "evil.example", false},
        {"http://a@b@127.0.0.1/", std::nullopt, false},
        {"HTTP://LocalHost:8080/v1", "LocalHost", true},
        {"http://[0:0:0:0:0:0:0:1]:11434/", "[::1]", true},
        {"http://127.1/", "127.0.0.1", true},
        {"http://%6cocalhost/", "localhost", true},
        {"http://127.0.0.2/", "127.0.0.2", false},
        {"http://localhost./", "localhost.", false},
        {"http://[::ffff:127.0.0.1]/", "[::ffff:127.0.0.1]", false},
        {"http://[::1]x/", std::nullopt, false},
        // No scheme: the client guesses plain http, and so does the check.
        {"localhost:8080/v1", "localhost", true},
        {"gateway.example/v1", "gateway.example", false},
        {"https://localhost/", "localhost", false},
        {"http://", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto parts = url::parse(c.text);
        // A refused text becomes nullopt, which differs from a host that was parsed but is
        // unexpected. The loopback check runs on refused texts too and must answer false.
        EXPECT_EQ(parts ? std::optional<std::string>(parts->host) : std::nullopt, c.host) << "'" << c.text << "'";
        EXPECT_EQ(url::is_loopback_http(c.text), c.loopback_http) << "'" << c.text << "'";
    }
}

// The predicate neither trims nor parses: blanks, user information, a port or unbalanced brackets
// make it false. An IPv6 host needs its brackets, just as url::parse returns it.
TEST(UrlLoopback, HostPredicateTakesTheParsedFormOnly) {
    EXPECT_TRUE(url::is_loopback_host("localhost"));
    EXPECT_TRUE(url::is_loopback_host("LOCALHOST"));
    EXPECT_TRUE(url::is_loopback_host("127.0.0.1"));
    EXPECT_TRUE(url::is_loopback_host("[::1]"));
    for (const char* host : {"", " localhost", "localhost ", "user@127.0.0.1", "127.0.0.1.evil.example", "[::1",
                             "[[::1]]", "127.0.0.1:80", "localhost."}) {
        EXPECT_FALSE(url::is_loopback_host(host)) << "'" << host << "'";
    }
}

TEST(UrlParse, SchemeUserInfoAndPort) {
    auto parts = url::parse("HTTPS://me:pw@Api.Example.com:8443/v1?x#y");
    ASSERT_TRUE(parts);
    // The scheme comes back in lower case while the host keeps its spelling, so comparing hosts
    // needs its own case handling.
    EXPECT_EQ(parts->scheme, "https");
    EXPECT_EQ(parts->host, "Api.Example.com");
    EXPECT_TRUE(parts->has_user_info);
    EXPECT_EQ(parts->port, 8443);

    parts = url::parse("http://host/");
    ASSERT_TRUE(parts);
    EXPECT_FALSE(parts->has_user_info);
    // The scheme's default port is not filled in; an absent port stays absent.
    EXPECT_EQ(parts->port, std::nullopt);
    // An empty user part still counts, as the @ alone is enough.
    EXPECT_TRUE(url::parse("http://@host/")->has_user_info);
    // A port above 65535 refuses the whole text rather than dropping the port.
    EXPECT_FALSE(url::parse("http://host:99999/").has_value());
}

// Unlike url::parse, this accepts a@b@host and only marks spans. In the first row the authority
// runs from 7 to 26 and its host part starts at 11, after the last @ before the query; the @ in
// ?x=@y lies outside. The host part keeps its port.
TEST(UrlAuthority, LenientSpanWithUserInfoUpToTheLastAt) {
    struct Case {
        std::string text;
        std::optional<std::string> authority;
        std::string host;
    };
    const std::vector<Case> cases = {
        {"http://a@b@127.0.0.1:11434?x=@y", "a@b@127.0.0.1:11434", "127.0.0.1:11434"},
        {"https://host/a:b@c", "host", "host"},
        {"Http:///v1", "", ""},
        {"x://u:p@h#f", "u:p@h", "h"},
        {"no scheme u:p@h", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto span = url::find_authority(c.text);
        ASSERT_EQ(span.has_value(), c.authority.has_value()) << c.text;
        if (!span) continue;
        EXPECT_EQ(c.text.substr(span->begin, span->end - span->begin), *c.authority) << c.text;
        EXPECT_EQ(c.text.substr(span->host_begin, span->end - span->host_begin), c.host) << c.text;
    }
}

TEST(UrlPercentEncode, EncodesEveryByteOutsideTheUnreservedSet) {
    EXPECT_EQ(url::percent_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(url::percent_encode("a b&c+d/e"), "a%20b%26c%2Bd%2Fe");
    EXPECT_EQ(url::percent_encode("\xC3\xA9"), "%C3%A9");
    // The length is given because a string built from the bare literal would end at its first NUL
    // and be empty.
    EXPECT_EQ(url::percent_encode(std::string("\0\n", 2)), "%00%0A");
}

TEST(UrlPercentEncode, OnlyUnreservedBytesStay) {
    EXPECT_EQ(url::percent_encode("gemini-2.5_pro~x"), "gemini-2.5_pro~x");
    // The percent sign is encoded as well, so encoding a text twice changes it again: # becomes
    // %23 and then %2523. Characters beyond ASCII are encoded byte by byte.
    EXPECT_EQ(url::percent_encode("a b#c%\xC3\xA9"), "a%20b%23c%25%C3%A9");
}

} // namespace
