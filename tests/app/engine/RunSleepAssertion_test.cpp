// ctest-labels: s17
// The idle-sleep hold: taken once while there is work, given back when it ends or when the
// object goes away, and a refusal reported each time without holding anything.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/engine/RunSleepAssertion.hpp"

namespace {

using vaveviv::core::IdleSleepInhibitor;
using vaveviv::core::RunSleepAssertion;

// A system inhibitor that counts: it answers with increasing identifiers unless told to refuse.
struct FakeInhibitor : IdleSleepInhibitor {
    bool refuse = false;
    // Starts at 7, so the first hold is 7 and the second 8.
    std::uint32_t next = 7;
    int acquired = 0;
    std::vector<std::uint32_t> released;
    // Counts refused attempts too, but a refusal uses up no identifier.
    std::optional<std::uint32_t> acquire() override {
        ++acquired;
        if (refuse) return std::nullopt;
        return next++;
    }
    void release(std::uint32_t identifier) override { released.push_back(identifier); }
};

struct SleepHold : ::testing::Test {
    // Shared with the registration below, so the test can read the counts of the very object that
    // is asked.
    std::shared_ptr<FakeInhibitor> system = std::make_shared<FakeInhibitor>();
    int failures = 0;
    void SetUp() override { vaveviv::core::setSystemIdleSleepInhibitor(system); }
    // The registration is global to the process; clearing it keeps this inhibitor from reaching
    // later tests.
    void TearDown() override { vaveviv::core::setSystemIdleSleepInhibitor(nullptr); }
    // Returned by pointer so that a test can end the object's life with reset and look at what was
    // released.
    std::unique_ptr<RunSleepAssertion> make() {
        auto hold = std::make_unique<RunSleepAssertion>();
        hold->onFailure = [this] { ++failures; };
        return hold;
    }
};

TEST_F(SleepHold, WorkTwiceTakesOneHold) {
    auto hold = make();
    hold->update(true);
    hold->update(true);
    EXPECT_EQ(system->acquired, 1);
    EXPECT_EQ(hold->assertion(), 7u);
    EXPECT_TRUE(system->released.empty());
}

TEST_F(SleepHold, NoWorkWithoutAHoldReleasesNothing) {
    auto hold = make();
    hold->update(false);
    EXPECT_EQ(system->acquired, 0);
    EXPECT_TRUE(system->released.empty());
}

TEST_F(SleepHold, WorkNoWorkWorkTakesTwoHoldsReleasingTheFirstInBetween) {
    auto hold = make();
    hold->update(true);
    hold->update(false);
    EXPECT_EQ(system->released, std::vector<std::uint32_t>{7});
    hold->update(true);
    EXPECT_EQ(system->acquired, 2);
    // The second hold has its own identifier, and the list below still shows only the first as
    // released.
    EXPECT_EQ(hold->assertion(), 8u);
    EXPECT_EQ(system->released, std::vector<std::uint32_t>{7});
}

TEST_F(SleepHold, GoingAwayWhileHoldingReleasesExactlyOnce) {
    auto hold = make();
    hold->update(true);
    hold.reset();
    EXPECT_EQ(system->released, std::vector<std::uint32_t>{7});
    // An object that never held anything adds no release when it goes, so the count stays at one.
    auto idle = make();
    idle.reset();
    EXPECT_EQ(system->released.size(), 1u);
}

TEST_F(SleepHold, ARefusalIsReportedOncePerCallAndTriedAgain) {
    system->refuse = true;
    auto hold = make();
    hold->update(true);
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(hold->held());
    hold->update(true);
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(system->acquired, 2);
    system->refuse = false;
    // A refusal leaves nothing behind that blocks a later attempt. The hold is taken on the third
    // call and gets 7, as the two refusals used no identifier.
    hold->update(true);
    EXPECT_EQ(failures, 2);
    EXPECT_TRUE(hold->held());
    hold->update(false);
    EXPECT_EQ(system->released, std::vector<std::uint32_t>{7});
}

TEST_F(SleepHold, WithoutASystemInhibitorWorkGoesOnAndIsReported) {
    // Having no inhibitor at all is reported in the same way as a refusal.
    vaveviv::core::setSystemIdleSleepInhibitor(nullptr);
    auto hold = make();
    hold->update(true);
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(hold->held());
}

TEST(SleepHoldClosures, InjectedClosuresAreUsedAsGiven) {
    std::vector<std::uint32_t> released;
    // The list is declared before the object because the release closure refers to it and must not
    // outlive it.
    RunSleepAssertion hold([] { return std::optional<std::uint32_t>(42); },
                           [&](std::uint32_t id) { released.push_back(id); });
    hold.update(true);
    hold.update(false);
    EXPECT_EQ(released, std::vector<std::uint32_t>{42});
}

} // namespace
