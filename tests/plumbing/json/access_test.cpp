// ctest-labels: s01 s03
#include <gtest/gtest.h>

#include "plumbing/json/access.hpp"
#include "plumbing/json/value.hpp"

namespace {

using namespace dz::plumbing::json;

// Checks the accessors over parsed JSON: member and member_path lead to a value or null, and the
// typed readers turn a null or another kind into an absent result, so calls can be chained
// unchecked. The helper expects valid JSON.
nlohmann::json parsed(const char* text) { return *parse_value(text); }

TEST(JsonAccess, NonNegativeIntegersOnly) {
    auto v = parsed(R"({"a":10,"b":10.0,"c":-1,"d":"10","e":18446744073709551615,"f":null})");
    EXPECT_EQ(non_negative_integer(member(v, "a")), 10U);
    // 10.0 is a floating-point value in the tree, so it is refused although it is whole.
    EXPECT_EQ(non_negative_integer(member(v, "b")), std::nullopt);
    EXPECT_EQ(non_negative_integer(member(v, "c")), std::nullopt);
    EXPECT_EQ(non_negative_integer(member(v, "d")), std::nullopt);
    EXPECT_EQ(non_negative_integer(member(v, "e")), 18446744073709551615ULL);
    EXPECT_EQ(non_negative_integer(member(v, "f")), std::nullopt);
    EXPECT_EQ(non_negative_integer(member(v, "missing")), std::nullopt);
    EXPECT_EQ(non_negative_integer(&v), std::nullopt);
}

TEST(JsonAccess, MembersOfOtherKindsAreAbsent) {
    auto v = parsed(R"({"a":{"b":{"c":"x"}},"s":"","l":[1]})");
    ASSERT_NE(member_path(v, {"a", "b", "c"}), nullptr);
    EXPECT_EQ(*string_of(member_path(v, {"a", "b", "c"})), "x");
    EXPECT_EQ(member_path(v, {"a", "x", "c"}), nullptr);
    // A path goes through object keys; "0" does not index into an array.
    EXPECT_EQ(member_path(v, {"l", "0"}), nullptr);
    EXPECT_EQ(member(parsed("[1]"), "a"), nullptr);
    EXPECT_NE(string_of(member(v, "s")), nullptr);
    EXPECT_EQ(non_empty_string_of(member(v, "s")), nullptr);
    EXPECT_EQ(string_of(member(v, "l")), nullptr);
}

} // namespace
