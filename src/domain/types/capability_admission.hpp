#pragma once
// The worker's capability lanes and the reason a request was not admitted to one.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "plumbing/json/codec.hpp"

namespace dz::domain::types {

// The five lanes that admit worker requests by class of work.
enum class CapabilityLane : std::uint8_t { Control, TurnExecution, WorkspaceIo, ExternalNetwork, Automation };

inline constexpr std::array<CapabilityLane, 5> kCapabilityLanes = {
    CapabilityLane::Control, CapabilityLane::TurnExecution, CapabilityLane::WorkspaceIo,
    CapabilityLane::ExternalNetwork, CapabilityLane::Automation};

// The lane's wire name ("turn_execution"), used in rejection frames and messages.
std::string_view lane_name(CapabilityLane lane);

// A refused lane admission.
struct CapabilityAdmissionError {
    enum class Kind : std::uint8_t { Saturated, TimedOut, Closed };

    Kind kind = Kind::Closed;
    CapabilityLane lane = CapabilityLane::Control;
    // Saturated: the lane's in-flight cap. TimedOut: the milliseconds waited. Closed: unused.
    std::uint64_t value = 0;
    // The retry hint given to the refused client.
    std::uint64_t retry_after_ms = 0;

    static CapabilityAdmissionError saturated(CapabilityLane lane, std::uint64_t in_flight_cap,
                                              std::uint64_t retry_after_ms) {
        return {Kind::Saturated, lane, in_flight_cap, retry_after_ms};
    }
    static CapabilityAdmissionError timed_out(CapabilityLane lane, std::uint64_t waited_ms,
                                              std::uint64_t retry_after_ms = 0) {
        return {Kind::TimedOut, lane, waited_ms, retry_after_ms};
    }
    static CapabilityAdmissionError closed(CapabilityLane lane, std::uint64_t retry_after_ms = 0) {
        return {Kind::Closed, lane, 0, retry_after_ms};
    }

    std::string message() const;

    bool operator==(const CapabilityAdmissionError&) const = default;
};

} // namespace dz::domain::types

namespace dz::plumbing::json {

template <>
struct EnumTraits<domain::types::CapabilityLane> {
    using L = domain::types::CapabilityLane;
    static constexpr std::array values = {
        std::pair{L::Control, std::string_view("control")},
        std::pair{L::TurnExecution, std::string_view("turn_execution")},
        std::pair{L::WorkspaceIo, std::string_view("workspace_io")},
        std::pair{L::ExternalNetwork, std::string_view("external_network")},
        std::pair{L::Automation, std::string_view("automation")},
    };
};

} // namespace dz::plumbing::json
