// ctest-labels: s01
#include <string>

#include <gtest/gtest.h>

#include "domain/types/capability_admission.hpp"

namespace {

using dz::domain::types::CapabilityAdmissionError;
using dz::domain::types::CapabilityLane;
using dz::domain::types::kCapabilityLanes;
using dz::domain::types::lane_name;

TEST(CapabilityLaneNames, FollowTheLaneOrder) {
    const std::string_view names[] = {"control", "turn_execution", "workspace_io", "external_network", "automation"};
    ASSERT_EQ(std::size(names), kCapabilityLanes.size());
    for (std::size_t i = 0; i < kCapabilityLanes.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(kCapabilityLanes[i]), i);
        EXPECT_EQ(lane_name(kCapabilityLanes[i]), names[i]);
    }
}

TEST(CapabilityAdmissionMessage, NamesLaneAndNumbersInTheirOwnOrder) {
    struct Case {
        CapabilityAdmissionError error;
        std::string message;
    };
    const Case cases[] = {
        {CapabilityAdmissionError::saturated(CapabilityLane::TurnExecution, 32, 500),
         "Capability lane 'turn_execution' is saturated (32 in-flight cap); retry shortly."},
        {CapabilityAdmissionError::timed_out(CapabilityLane::WorkspaceIo, 250),
         "Timed out after 250ms waiting for capacity on capability lane 'workspace_io'."},
        {CapabilityAdmissionError::closed(CapabilityLane::ExternalNetwork),
         "Capability lane 'external_network' is closed."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

TEST(CapabilityAdmissionMessage, KeepsTheRetryHint) {
    auto e = CapabilityAdmissionError::saturated(CapabilityLane::Automation, 8, 300);
    EXPECT_EQ(e.kind, CapabilityAdmissionError::Kind::Saturated);
    EXPECT_EQ(e.lane, CapabilityLane::Automation);
    EXPECT_EQ(e.value, 8u);
    EXPECT_EQ(e.retry_after_ms, 300u);
}

} // namespace
