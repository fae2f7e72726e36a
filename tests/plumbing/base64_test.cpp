// ctest-labels: s08
#include <optional>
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

TEST(Base64Codec, UrlAlphabetEncodesWithoutPadding) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"},
        {std::string("\xfb\xff", 2), "-_8"},
        {std::string("\x00", 1), "AA"},
    };
    for (const auto& c : cases) EXPECT_EQ(b64::encode_url(c.bytes), c.text) << c.text;
    EXPECT_EQ(b64::encode_url(std::string(32, '\x7f')).size(), 43u);
    EXPECT_EQ(b64::encode_url(std::string(16, '\x01')).size(), 22u);
    EXPECT_EQ(b64::encode_url(std::string(31, 'x')).find('='), std::string::npos);
}

TEST(Base64Codec, DecodesBothAlphabetsPaddingAndLineBreaks) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"", std::string()},
        {"====", std::string()},
        {" \n\t ", std::string()},
        {"A", std::nullopt},
        {"AB=C", std::nullopt},
        {"Zm9v*", std::nullopt},
        {"Zm\v9v", std::nullopt},
        {"Zg", std::string("f")},
        {"Zg==", std::string("f")},
        {"Zm9vYmFy", std::string("foobar")},
        {"Zm9v\r\nYmFy\n", std::string("foobar")},
        {"  Zm9v YmFy  ", std::string("foobar")},
        {"-_8", std::string("\xfb\xff", 2)},
        {"+/8", std::string("\xfb\xff", 2)},
        {"Zh", std::string("f")},  // leftover bits of a short group are ignored
    };
    for (const auto& c : cases) EXPECT_EQ(b64::decode(c.text), c.bytes) << c.text;
}

TEST(Base64Codec, RoundTripsEveryByte) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        EXPECT_EQ(b64::decode(b64::encode_url(all.substr(0, n))), all.substr(0, n));
    }
}

TEST(Base64Codec, StandardPadsByInputLength) {
    EXPECT_EQ(b64::encode("abc"), "YWJj");
    EXPECT_EQ(b64::encode("a"), "YQ==");
    EXPECT_EQ(b64::encode("ab"), "YWI=");
    EXPECT_EQ(b64::encode(""), "");
}

} // namespace
