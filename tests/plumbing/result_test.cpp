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

Result<int> doubled(int value) {
    if (value > 4) return std::unexpected(Error::coded("TOO_LARGE", std::to_string(value)));
    return value * 2;
}

// The inner error leaves first; the outer call sees only a value.
Result<int> doubled_digit(char c) { return DZ_TRY(doubled(DZ_TRY(parse_digit(c)))); }

TEST(DzTry, YieldsTheValueOrReturnsTheFirstErrorUnchanged) {
    EXPECT_EQ(sum_of_two('3', '4'), 7);
    EXPECT_EQ(sum_of_two('x', 'y').error(), Error::coded("NOT_A_DIGIT", "x"));
    EXPECT_EQ(sum_of_two('1', 'y').error(), Error::coded("NOT_A_DIGIT", "y"));
    EXPECT_TRUE(both_digits('1', '2'));
    EXPECT_EQ(both_digits('1', 'z').error().code, "NOT_A_DIGIT");
}

TEST(DzTry, NestsInsideItsOwnOperand) {
    EXPECT_EQ(doubled_digit('3'), 6);
    EXPECT_EQ(doubled_digit('x').error(), Error::coded("NOT_A_DIGIT", "x"));
    EXPECT_EQ(doubled_digit('7').error(), Error::coded("TOO_LARGE", "7"));
}

Result<void> nothing_wrong() { return {}; }

TEST(DzMust, YieldsTheValueOfAnOperationThatSucceeds) {
    EXPECT_EQ(DZ_MUST(parse_digit('5'), "a digit parses"), 5);
    Result<int> parsed = parse_digit('2');
    EXPECT_EQ(DZ_MUST(std::move(parsed), "a digit parses"), 2);
    DZ_MUST(nothing_wrong(), "nothing can go wrong");
}

TEST(DzMustDeathTest, AbortsNamingWhyItCouldNotFailAndTheError) {
    EXPECT_DEATH(DZ_MUST(parse_digit('q'), "the digit is checked above"),
                 "result_test\\.cpp:[0-9]+: fatal: the digit is checked above: NOT_A_DIGIT: q");
}

} // namespace
