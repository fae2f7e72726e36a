// ctest-labels: s22
// The preview address gate: only loopback http and https addresses, compared exactly.
#include <gtest/gtest.h>

#include "VavevivCodeCore/project_run/PreviewAddress.hpp"

namespace {

using vaveviv::core::previewURL;

TEST(PreviewAddress, AcceptsLoopbackAddressesUnchanged) {
    for (const char* text :
         {"http://localhost/", "http://localhost:3000", "https://localhost:8443/app/",
          "http://127.0.0.1:4173/", "http://[::1]:5173/x?y=1", "http://localhost:5173/a%20b#top",
          "http://localhost/path;p=1/(x)?q=a+b&c=~d@e:f"}) {
        const auto url = previewURL(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(*url, text);
    }
}

TEST(PreviewAddress, RefusesEverythingElse) {
    for (const char* text : {
             "", // nothing
             "HTTP://LOCALHOST/", // scheme and host compare exactly
             "http://LOCALHOST/", //
             "Http://localhost/", //
             "http://user:pw@localhost/", // credentials
             "http://user@localhost/", //
             "http://evil.com\\@localhost/", // a host before user information
             "http://localhost@evil.com/", //
             "ftp://localhost/", // other schemes
             "file:///etc/passwd", //
             "javascript:alert(1)", //
             "http://localhost.evil.com/", // other hosts
             "http://127.0.0.2/", //
             "http://::1/", // a bare IPv6 host
             "http://[::1/", //
             "http://example.com/", //
             "http://localhost:/", // empty, non-decimal or out-of-range ports
             "http://localhost:0/", //
             "http://localhost:65536/", //
             "http://localhost:3000x/", //
             "http://localhost:+80/", //
             "http://localhost/a b", // characters RFC 3986 does not allow
             "http://localhost/<script>", //
             "http://localhost/\\x", //
             "http://localhost/%2", // broken escapes
             "http://localhost/%zz", //
             "http://localhost/#a#b", // two fragments
             "http://localhost/[x]", // brackets outside the host
             " http://localhost/", // surrounding space
         }) {
        EXPECT_FALSE(previewURL(text)) << text;
    }
}

} // namespace
