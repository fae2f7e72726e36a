#pragma once
// The heartbeat's published state and the texts that the radar window and the launcher's pill
// build from it. The state is a plain value: observers get a whole copy, never a reference into
// the manager.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vaveviv::core {

inline constexpr std::string_view kHeartbeatDisclosure =
    "Not anonymous: when enabled, the heartbeat sends a stable installation ID, app version, "
    "architecture, source, and action. Code and prompts are not included.";
inline constexpr std::string_view kHeartbeatOffStatus = "Heartbeat sharing is off";
inline constexpr std::string_view kHeartbeatReadyStatus = "Ready to synchronize";
inline constexpr std::string_view kHeartbeatConnectingStatus = "Connecting to VAVEVIV…";
inline constexpr std::string_view kSeatNotAssigned = "Not assigned";
inline constexpr std::string_view kSeatStandby = "Standby";
inline constexpr std::string_view kColoStandby = "STANDBY";
inline constexpr std::string_view kColoOrbitalRelay = "ORBITAL-RELAY";
inline constexpr std::string_view kColoOffline = "Offline";
inline constexpr std::string_view kColoNotConnected = "Not connected";
inline constexpr std::string_view kRegionLocalHangar = "LOCAL HANGAR";
inline constexpr std::string_view kRegionTacticalGrid = "SECTOR-07 // TACTICAL GRID";
inline constexpr std::string_view kRegionDisabled = "Heartbeat disabled";
inline constexpr std::string_view kRegionNotReported = "Not reported";

struct SwarmRadarState {
    enum class LatencyTier { optimal, good, high, unknown };

    std::string nodeId;
    std::string displayNodeId;
    std::optional<std::int64_t> activeNodes;
    std::optional<std::int64_t> totalInstalls;
    std::string seatNumber;
    std::string colo;
    std::string region;
    std::int64_t latencyMs = 0;
    std::string statusMessage;
    std::optional<std::chrono::system_clock::time_point> lastUpdated;
    bool isOnline = false;
    bool isHeartbeatDisabled = true;
    std::string dataDisclosure;

    LatencyTier latencyTier() const;

    // The template: a local node, nothing reported, sharing off.
    static SwarmRadarState initial();

    friend bool operator==(const SwarmRadarState&, const SwarmRadarState&) = default;
};

// "NODE_" and the last four characters of `nodeId`, upper-cased ("…3f2a" gives "NODE_3F2A").
std::string displayNodeIdFor(std::string_view nodeId);

// The colour a text of the radar views is shown in.
enum class RadarTone { secondary, green, yellow, teal, red };

struct RadarText {
    std::string text;
    RadarTone tone = RadarTone::secondary;
    friend bool operator==(const RadarText&, const RadarText&) = default;
};

// The radar window's uplink pill: "⚪ LOCAL SIM", "🟢 UPLINK (84ms)" or "🟡 SYNCING…".
RadarText radarStatusPill(const SwarmRadarState& state);
// The sector the canvas shows: the state's region, or the local command while sharing is off.
std::string radarSectorTitle(const SwarmRadarState& state);

// The launcher pill's title (with its leading space) and its plain-text tooltip.
std::string radarPillTitle(const SwarmRadarState& state);
std::string radarPillToolTip(const SwarmRadarState& state);

} // namespace vaveviv::core
