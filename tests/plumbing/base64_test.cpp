// ctest-labels: s08
#include <string>

#include <gtest/gtest.h>

#include "plumbing/base64.hpp"

namespace b64 = dz::plumbing::base64;

namespace {

TEST(Base64Codec, StandardEncodingPadsToFourCharacters) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\xbf", 3), "+/+/"},
    };
    for (const auto& c : cases) EXPECT_EQ(b64::encode(c.in), c.out) << c.in;
}

TEST(Base64Codec, UrlEncodingUsesUrlAlphabetWithoutPadding) {
    EXPECT_EQ(b64::encode_url(""), "");
    EXPECT_EQ(b64::encode_url("f"), "Zg");
    EXPECT_EQ(b64::encode_url("fo"), "Zm8");
    EXPECT_EQ(b64::encode_url(std::string("\xfb\xff\xbf", 3)), "-_-_");
    EXPECT_EQ(b64::encode_url(std::string(32, '\0')).size(), 43u);
}

} // namespace
