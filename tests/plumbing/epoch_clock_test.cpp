// ctest-labels: s07
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "plumbing/epoch_clock.hpp"

namespace {

using dz::plumbing::epoch_ms_of;
using dz::plumbing::now_epoch_ms;
using std::chrono::system_clock;

// Checks that epoch_ms_of turns a system_clock time into whole milliseconds, reading zero for
// times before the epoch, and that now_epoch_ms moves forward.
TEST(EpochClock, DropsTheFractionOfAMillisecond) {
    const auto epoch = system_clock::time_point{};
    EXPECT_EQ(epoch_ms_of(epoch), 0u);
    EXPECT_EQ(epoch_ms_of(epoch + std::chrono::milliseconds(1'794'326'871'123)), 1'794'326'871'123u);
    // 1 s plus 999,999 µs is 1999.999 ms; rounding to nearest would give 2000, so 1999 shows
    // truncation.
    EXPECT_EQ(epoch_ms_of(epoch + std::chrono::seconds(1) + std::chrono::microseconds(999'999)), 1999u);
}

TEST(EpochClock, ReadsZeroBeforeNineteenSeventy) {
    const auto epoch = system_clock::time_point{};
    EXPECT_EQ(epoch_ms_of(epoch - std::chrono::milliseconds(1)), 0u);
    EXPECT_EQ(epoch_ms_of(epoch - std::chrono::hours(24 * 365)), 0u);
}

TEST(EpochClock, NowIncreasesBetweenCallsAFewMillisecondsApart) {
    const auto first = now_epoch_ms();
    // Readings are whole milliseconds, so two calls without a pause could be equal and fail the
    // strict comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const auto second = now_epoch_ms();
    EXPECT_GT(first, 1'577'836'800'000u);  // after 2020-01-01
    EXPECT_GT(second, first);
}

} // namespace
