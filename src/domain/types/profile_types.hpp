#pragma once
// Agent profiles, the CI-gate policy they carry, and the receipt of one CI-gate run.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plumbing/json/codec.hpp"

namespace dz::domain::types {

inline constexpr std::uint64_t kDefaultCiGateTimeoutMs = 30000;

struct CiGatePolicy {
    bool enabled = false;
    bool triggerOnDevTasks = false;
    // Only carried here; whether the path may be run is decided where the gate runs.
    std::string dazCliPath;
    std::string theme;
    std::string phase;
    bool failClosed = false;
    std::uint64_t timeoutMs = kDefaultCiGateTimeoutMs;

    bool operator==(const CiGatePolicy&) const = default;
};

struct CiGateReceipt {
    bool passed = false;
    std::string gate;
    std::string theme;
    std::string phase;
    std::int32_t exitCode = 0;
    std::uint64_t durationMs = 0;
    std::uint64_t blockingCount = 0;
    std::uint64_t advisoryCount = 0;
    std::string summary;

    bool operator==(const CiGateReceipt&) const = default;
};

std::string ci_gate_receipt_to_indented(const CiGateReceipt& receipt);
nlohmann::json ci_gate_receipt_to_value(const CiGateReceipt& receipt);
// The turn frame's `ciGate`: the receipt's value, or null when no gate ran.
nlohmann::json ci_gate_frame_value(const std::optional<CiGateReceipt>& receipt);

} // namespace dz::domain::types

namespace dz::plumbing::json {

template <>
struct RecordTraits<dz::domain::types::CiGatePolicy> {
    using P = dz::domain::types::CiGatePolicy;
    static constexpr std::string_view name = "CiGatePolicy";
    static constexpr auto fields = std::make_tuple(
        field("enabled", &P::enabled), field("triggerOnDevTasks", &P::triggerOnDevTasks),
        field("dazCliPath", &P::dazCliPath), field("theme", &P::theme), field("phase", &P::phase),
        field("failClosed", &P::failClosed),
        defaulted("timeoutMs", &P::timeoutMs, [] { return dz::domain::types::kDefaultCiGateTimeoutMs; }));
};

template <>
struct RecordTraits<dz::domain::types::CiGateReceipt> {
    using R = dz::domain::types::CiGateReceipt;
    static constexpr std::string_view name = "CiGateReceipt";
    static constexpr auto fields = std::make_tuple(
        field("passed", &R::passed), field("gate", &R::gate), field("theme", &R::theme), field("phase", &R::phase),
        field("exitCode", &R::exitCode), field("durationMs", &R::durationMs),
        field("blockingCount", &R::blockingCount), field("advisoryCount", &R::advisoryCount),
        field("summary", &R::summary));
};

} // namespace dz::plumbing::json
