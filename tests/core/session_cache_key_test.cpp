// ctest-labels: s04
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/session_cache_key.hpp"
#include "plumbing/regex.hpp"
#include "support/test_text.hpp"

namespace {

using dz::core::compose_session_cache_key;
using dz::core::generate_session_cache_key;
using dz::testing::has_uuid_v4_shape;

TEST(SessionCacheKeyTest, GeneratedKeysHaveTheUuidShapeAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string key = generate_session_cache_key("/work/project");
        EXPECT_TRUE(has_uuid_v4_shape(key)) << key;
        EXPECT_TRUE(seen.insert(key).second) << "repeated " << key;
    }
}

TEST(SessionCacheKeyTest, InvalidUtf8RootsAreHashedLossily) {
    EXPECT_TRUE(has_uuid_v4_shape(generate_session_cache_key("/ws/\xff\xfe")));
}

TEST(SessionCacheKeyTest, BitLayoutOfTheFiveGroups) {
    struct Case {
        std::uint64_t n, t;
        std::uint32_t h, p;
        const char* expected;
    };
    // Worked by hand from the layout: x = t*0x9E3779B97F4A7C15 ^ h<<32, y = x ^ p,
    // z = n*0xBF58476D1CE4E5B9 ^ rotr(t, 47).
    const Case cases[] = {
        {0, 0, 0, 0, "00000000-0000-4000-8000-000000000000"},
        {0, 0, 0x811c9dc5, 0x12345, "811c9dc5-0001-4345-8000-0000811c9dc5"},
        {1, 0, 0, 0, "00000000-0000-4000-bf58-476d1ce4e5b9"},
        {0, 1, 0, 0, "9e3779b9-7f4a-4c15-8000-000000020000"},
        {UINT64_MAX, UINT64_MAX, 0xFFFFFFFF, 0xFFFFFFFF, "9e3779b9-7f4a-4c14-bf58-476de31b1a47"},
        {7, 1700000000000, 0x811c9dc5, 4242, "532075d6-3c31-4892-b87e-6c319b5ed5ca"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compose_session_cache_key(c.n, c.t, c.h, c.p), c.expected) << c.n << " " << c.t;
    }
}

} // namespace
