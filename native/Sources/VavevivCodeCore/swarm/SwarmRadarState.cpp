/*
 * Builds the starting state and the texts and tiers that the radar views show. Nothing here
 * changes an existing state. The texts that depend on sharing test isHeartbeatDisabled first, so
 * values left from an earlier connection do not show while sharing is off.
 */
#include "VavevivCodeCore/swarm/SwarmRadarState.hpp"

#include "VavevivCodeCore/foundation/Format.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

// A bound belongs to the slower tier: 59 ms is optimal, 60 and 159 are good, 160 is high. Zero
// means that no latency was measured.
SwarmRadarState::LatencyTier SwarmRadarState::latencyTier() const {
    if (latencyMs <= 0) return LatencyTier::unknown;
    if (latencyMs < 60) return LatencyTier::optimal;
    if (latencyMs < 160) return LatencyTier::good;
    return LatencyTier::high;
}

SwarmRadarState SwarmRadarState::initial() {
    SwarmRadarState state;
    state.nodeId = "local_node";
    state.displayNodeId = "NODE_LOCAL";
    state.seatNumber = std::string(kSeatNotAssigned);
    state.colo = std::string(kColoNotConnected);
    state.region = std::string(kRegionNotReported);
    state.statusMessage = std::string(kHeartbeatOffStatus);
    state.isHeartbeatDisabled = true;
    state.dataDisclosure = std::string(kHeartbeatDisclosure);
    return state;
}

std::string displayNodeIdFor(std::string_view nodeId) {
    return "NODE_" + uppercased(suffixGraphemes(nodeId, 4));
}

RadarText radarStatusPill(const SwarmRadarState& state) {
    if (state.isHeartbeatDisabled) return {"⚪ LOCAL SIM", RadarTone::secondary};
    if (state.isOnline) {
        return {"🟢 UPLINK (" + formatInteger(state.latencyMs) + "ms)", RadarTone::green};
    }
    return {"🟡 SYNCING…", RadarTone::yellow};
}

std::string radarSectorTitle(const SwarmRadarState& state) {
    return state.isHeartbeatDisabled ? std::string("SECTOR-07 // LOCAL COMMAND") : state.region;
}

std::string radarPillTitle(const SwarmRadarState& state) {
    if (state.isHeartbeatDisabled) return " ⚪ Swarm Radar · Sharing Off";
    // With 12 active nodes, colo "ORBITAL-RELAY" and 84 ms the title is " 🟢 12 Nodes •
    // ORBITAL-RELAY (84ms)". Without a count it says "Radar Connected", and a latency of 0 drops
    // the bracket.
    const auto nodes = state.activeNodes ? formatInteger(*state.activeNodes) + " Nodes"
                                         : std::string("Radar Connected");
    const auto latency = state.latencyMs >= 1 ? " (" + formatInteger(state.latencyMs) + "ms)"
                                              : std::string();
    return " 🟢 " + nodes + " • " + state.colo + latency;
}

std::string radarPillToolTip(const SwarmRadarState& state) {
    if (state.isHeartbeatDisabled) {
        return "App heartbeat sharing is off. Enable it in Swarm Radar settings to send the "
               "disclosed app metadata.";
    }
    return "Swarm Tactical Uplink active · " + state.seatNumber + ". Click to open Cockpit Radar.";
}

} // namespace vaveviv::core
