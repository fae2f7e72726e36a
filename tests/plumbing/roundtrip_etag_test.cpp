// ctest-labels: s11
// Weak entity tags of worker answers and the weak comparison of validators.
#include <gtest/gtest.h>

#include "plumbing/json/value.hpp"
#include "plumbing/roundtrip_etag.hpp"

namespace {

using dz::plumbing::compute_value_etag;
using dz::plumbing::compute_weak_etag;
using dz::plumbing::etag_matches;
using nlohmann::json;

TEST(RoundtripEtag, WeakTagsHoldSixteenHexDigitsOfTheDigest) {
    EXPECT_EQ(compute_weak_etag("abc"), "W/\"ba7816bf8f01cfea\"");
    EXPECT_EQ(compute_weak_etag("").size(), 20u);
}

TEST(RoundtripEtag, ValueTagsUseANonEmptyRevisionElseTheCompactJson) {
    EXPECT_EQ(compute_value_etag(json{{"revision", "rev-e3b0c44298fc"}, {"text", "x"}}), "W/\"rev-e3b0c44298fc\"");
    const json empty_revision = json{{"revision", ""}};
    ASSERT_EQ(dz::plumbing::json::to_compact(empty_revision).size(), 15u);
    EXPECT_EQ(compute_value_etag(empty_revision), compute_weak_etag("{\"revision\":\"\"}"));
    EXPECT_EQ(compute_value_etag(json{{"b", 1}, {"a", 2}}), compute_weak_etag("{\"a\":2,\"b\":1}"));
    EXPECT_EQ(compute_value_etag(json{{"revision", 5}}), compute_weak_etag("{\"revision\":5}"));
}

TEST(RoundtripEtag, ValidatorsCompareWeakly) {
    struct Case {
        std::optional<std::string_view> validator;
        std::string_view tag;
        bool matches;
    };
    const Case cases[] = {
        {std::nullopt, "W/\"b\"", false},
        {"*", "W/\"b\"", true},
        {"  *  ", "W/\"b\"", true},
        {"*", "W/\"\"", false},
        {"\"*\"", "W/\"b\"", false},
        {"\"*\"", "W/\"*\"", true},
        {"w/\"a\",   b", "W/\"b\"", true},
        {"w/\"a\",   b", "W/\"a\"", true},
        {"a,,c", "W/\"b\"", false},
        {"b", "", false},
        {"", "W/\"b\"", false},
        {"W/\"b\"", "\"b\"", true},
        {"\"b\"", "b", true},
        {"W/\"B\"", "W/\"b\"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(etag_matches(c.validator, c.tag), c.matches)
            << (c.validator ? std::string(*c.validator) : "(none)") << " vs " << c.tag;
    }
}

} // namespace
