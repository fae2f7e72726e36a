// ctest-labels: s17
// The heartbeat state's template, latency tiers and display identifier, and the texts the radar
// window and the launcher's pill show for it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/Format.hpp"
#include "VavevivCodeCore/swarm/SwarmRadarState.hpp"

namespace {

namespace core = vaveviv::core;
using core::SwarmRadarState;

// Starts from the template so that fields not set here keep their defaults. The place texts follow
// `online`, but the latency is stored as given, so a test can pair an offline state with 84 ms and
// see whether the number leaks into the text. The fixed seat number is what the tooltip test
// expects to read back.
SwarmRadarState sharing(bool online, std::int64_t latency, std::optional<std::int64_t> nodes) {
    auto state = SwarmRadarState::initial();
    state.isHeartbeatDisabled = false;
    state.isOnline = online;
    state.latencyMs = latency;
    state.activeNodes = nodes;
    state.colo = online ? "ORBITAL-RELAY" : "STANDBY";
    state.region = online ? "SECTOR-07 // TACTICAL GRID" : "LOCAL HANGAR";
    state.seatNumber = "Unit #1,234";
    return state;
}

TEST(SwarmRadarState, TheTemplateIsALocalNodeWithSharingOff) {
    const auto state = SwarmRadarState::initial();
    EXPECT_EQ(state.nodeId, "local_node");
    EXPECT_EQ(state.displayNodeId, "NODE_LOCAL");
    EXPECT_FALSE(state.activeNodes);
    EXPECT_FALSE(state.totalInstalls);
    EXPECT_EQ(state.seatNumber, "Not assigned");
    EXPECT_EQ(state.colo, "Not connected");
    EXPECT_EQ(state.region, "Not reported");
    EXPECT_EQ(state.latencyMs, 0);
    EXPECT_EQ(state.statusMessage, "Heartbeat sharing is off");
    EXPECT_FALSE(state.lastUpdated);
    EXPECT_FALSE(state.isOnline);
    EXPECT_TRUE(state.isHeartbeatDisabled);
    EXPECT_EQ(state.dataDisclosure,
              "Not anonymous: when enabled, the heartbeat sends a stable installation ID, app "
              "version, architecture, source, and action. Code and prompts are not included.");
    // Equality is by value and takes in the latency: a copy is equal until that single field
    // changes.
    auto other = state;
    EXPECT_EQ(other, state);
    other.latencyMs = 1;
    EXPECT_NE(other, state);
}

TEST(SwarmRadarState, LatencyTiers) {
    using Tier = SwarmRadarState::LatencyTier;
    // Both sides of each boundary are listed: 0 and 1, 59 and 60, 159 and 160. The template's
    // latency of 0 means nothing was measured, so it shares the unknown tier with negative values.
    const std::vector<std::pair<std::int64_t, Tier>> cases = {
        {-5, Tier::unknown}, {0, Tier::unknown}, {1, Tier::optimal}, {59, Tier::optimal},
        {60, Tier::good},    {159, Tier::good},  {160, Tier::high},  {5000, Tier::high}};
    for (const auto& [latency, tier] : cases) {
        auto state = SwarmRadarState::initial();
        state.latencyMs = latency;
        EXPECT_EQ(state.latencyTier(), tier) << latency;
    }
}

TEST(SwarmRadarState, DisplayIdentifierIsTheLastFourCharactersUpperCased) {
    EXPECT_EQ(core::displayNodeIdFor("0f8e-…-3f2a"), "NODE_3F2A");
    // An identifier shorter than four characters is used whole, and an empty one leaves the bare
    // prefix.
    EXPECT_EQ(core::displayNodeIdFor("abc"), "NODE_ABC");
    EXPECT_EQ(core::displayNodeIdFor(""), "NODE_");
    // Four is counted in characters before upper-casing, not in bytes. The input has four
    // characters in six bytes of UTF-8, and ß grows to SS, so five characters follow the prefix.
    EXPECT_EQ(core::displayNodeIdFor("xxßé"), "NODE_XXSSÉ");
}

TEST(SwarmRadarText, WindowPillAndSector) {
    const auto off = SwarmRadarState::initial();
    EXPECT_EQ(core::radarStatusPill(off), (core::RadarText{"⚪ LOCAL SIM", core::RadarTone::secondary}));
    // The template's region, "Not reported", is not shown while sharing is off; a fixed title
    // takes its place.
    EXPECT_EQ(core::radarSectorTitle(off), "SECTOR-07 // LOCAL COMMAND");
    EXPECT_EQ(core::radarStatusPill(sharing(true, 84, 3)),
              (core::RadarText{"🟢 UPLINK (84ms)", core::RadarTone::green}));
    // The state still holds 84 ms, but the offline pill leaves it out.
    EXPECT_EQ(core::radarStatusPill(sharing(false, 84, 3)),
              (core::RadarText{"🟡 SYNCING…", core::RadarTone::yellow}));
    EXPECT_EQ(core::radarSectorTitle(sharing(true, 84, 3)), "SECTOR-07 // TACTICAL GRID");
}

TEST(SwarmRadarText, LauncherPillTitlesAndToolTips) {
    struct Case {
        const char* name;
        SwarmRadarState state;
        std::string title;
    };
    // With sharing on, the launcher pill is green even when offline, unlike the window's yellow
    // one. A count of 0 is a real count and prints "0 Nodes", while a missing count gives "Radar
    // Connected". A latency of 0 drops the brackets, and 1 is the smallest that shows them.
    const std::vector<Case> cases = {
        {"off", SwarmRadarState::initial(), " ⚪ Swarm Radar · Sharing Off"},
        {"nodes and latency", sharing(true, 84, 3), " 🟢 3 Nodes • ORBITAL-RELAY (84ms)"},
        {"no node count", sharing(true, 84, std::nullopt), " 🟢 Radar Connected • ORBITAL-RELAY (84ms)"},
        {"no latency yet", sharing(false, 0, std::nullopt), " 🟢 Radar Connected • STANDBY"},
        {"one millisecond", sharing(true, 1, 0), " 🟢 0 Nodes • ORBITAL-RELAY (1ms)"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::radarPillTitle(c.state), c.title) << c.name;
    EXPECT_EQ(core::radarPillToolTip(SwarmRadarState::initial()),
              "App heartbeat sharing is off. Enable it in Swarm Radar settings to send the "
              "disclosed app metadata.");
    // The seat number is inserted as it stands, with its own "#" and comma.
    EXPECT_EQ(core::radarPillToolTip(sharing(true, 84, 3)),
              "Swarm Tactical Uplink active · Unit #1,234. Click to open Cockpit Radar.");
}

TEST(FormatGroupedInteger, GroupsAsTheLocaleDoes) {
    EXPECT_EQ(core::formatGroupedInteger(1234, "en_US"), "1,234");
    EXPECT_EQ(core::formatGroupedInteger(1234567, "en_US"), "1,234,567");
    // Three digits take no separator. The locale is passed by name, so the expected texts do not
    // hang on the machine's own setting.
    EXPECT_EQ(core::formatGroupedInteger(999, "en_US"), "999");
    EXPECT_EQ(core::formatGroupedInteger(1234, "de_DE"), "1.234");
}

} // namespace
