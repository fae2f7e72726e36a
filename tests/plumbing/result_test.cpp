// ctest-labels: s01
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plumbing/result.hpp"

namespace {

using dz::Error;
using dz::Result;

TEST(ErrorRendered, ShowsTheCodeBeforeTheMessageOnlyWhenThereIsOne) {
    struct Case {
        Error error;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {Error::coded("CAS_CONFINEMENT_SYMLINK", "refusing symlink 'a'"),
         "CAS_CONFINEMENT_SYMLINK: refusing symlink 'a'"},
        {Error::text("No snapshots recorded."), "No snapshots recorded."},
        // A message that merely looks coded stays a message: nothing parses it back.
        {Error::text("CAS_X: looks coded"), "CAS_X: looks coded"},
        {Error::coded("RUNTIME_QUEUE_FULL", ""), "RUNTIME_QUEUE_FULL: "},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.rendered(), c.shown) << c.shown;
    EXPECT_TRUE(Error::text("CAS_X: looks coded").code.empty());
}

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return std::unexpected(Error::coded("NOT_A_DIGIT", std::string(1, c)));
    return c - '0';
}

Result<int> sum_of_two(char a, char b) {
    const int first = DZ_TRY(parse_digit(a));
    const int second = DZ_TRY(parse_digit(b));
    return first + second;
}

Result<void> both_digits(char a, char b) {
    DZ_TRY(parse_digit(a));
    Result<int> second = parse_digit(b);
    DZ_TRY(std::move(second));
    return {};
}

TEST(DzTry, YieldsTheValueOrReturnsTheFirstErrorUnchanged) {
    EXPECT_EQ(sum_of_two('3', '4'), 7);
    EXPECT_EQ(sum_of_two('x', 'y').error(), Error::coded("NOT_A_DIGIT", "x"));
    EXPECT_EQ(sum_of_two('1', 'y').error(), Error::coded("NOT_A_DIGIT", "y"));
    EXPECT_TRUE(both_digits('1', '2'));
    EXPECT_EQ(both_digits('1', 'z').error().code, "NOT_A_DIGIT");
}

} // namespace
