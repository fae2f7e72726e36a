// ctest-labels: s07
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "plumbing/edit_distance.hpp"

namespace {

using dz::plumbing::levenshtein_distance;

struct DistanceCase {
    std::string a;
    std::string b;
    std::size_t distance;
};

class EditDistance : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(EditDistance, CountsByteEditsInBothDirections) {
    const auto& c = GetParam();
    EXPECT_EQ(levenshtein_distance(c.a, c.b), c.distance);
    EXPECT_EQ(levenshtein_distance(c.b, c.a), c.distance);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditDistance,
    ::testing::Values(
        DistanceCase{"", "", 0},
        DistanceCase{"compact", "compact", 0},
        DistanceCase{"flaw", "lawn", 2},
        DistanceCase{"", "7 bytes", 7},
        DistanceCase{"kitten", "sitting", 3},
        DistanceCase{"Help", "help", 1},                 // case is not folded
        DistanceCase{"a\xC3\xA9z", "a\xD0\xB6z", 2},     // é and ж differ in both bytes
        DistanceCase{"\xC3\xA9", "\xC3\xA8", 1},         // é and è share their first byte
        DistanceCase{"doctor", "dcotor", 2}));

} // namespace
