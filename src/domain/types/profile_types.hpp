#pragma once
// Agent profiles, the CI-gate policy they carry, and the receipt of one CI-gate run.
// `dazCliPath` is only carried here; whether a path may be run is checked where profiles are
// loaded and where the gate runs.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/types/runtime.hpp"
#include "plumbing/json/codec.hpp"

namespace dz::domain::types {

inline constexpr std::uint64_t kDefaultCiGateTimeoutMs = 30000;

struct CiGatePolicy {
    bool enabled = false;
    bool triggerOnDevTasks = false;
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

struct AgentProfile {
    std::string id;
    std::string name;
    std::string description;
    std::string methodology;
    std::string methodologyPath;
    std::vector<std::string> styleDirectives;
    // Absent leaves the current posture unchanged when the profile is activated.
    std::optional<ExecutionPosture> defaultPosture;
    CiGatePolicy ciGate;

    // Whether the id names a built-in profile (exact comparison; workspace profile ids
    // are normalised before they are checked).
    static bool is_builtin_id(std::string_view id);
    // Whether a tool (by its exact name) changes workspace files during development work; a
    // successful call of one makes the CI gate due.
    static bool is_dev_mutation_tool(std::string_view tool);

    bool operator==(const AgentProfile&) const = default;
};

// The tools `AgentProfile::is_dev_mutation_tool` names.
inline constexpr std::array<std::string_view, 10> kDevMutationTools = {
    "write_file",  "replace_file_content", "multi_replace_file_content", "edit_file_anchored",
    "apply_unified_diff", "delete_file", "move_file", "batch_replace_regex", "rollback_last_mutation",
    "execute_tools"};

// The ids of the built-in profiles, in their fixed order.
inline constexpr std::array<std::string_view, 4> kBuiltinProfileIds = {
    "ruzedozev-architect", "strict-ci", "fast-patch", "research-readonly"};

// A profiles file: a JSON array of profiles. One bad profile fails the whole list.
std::expected<std::vector<AgentProfile>, plumbing::json::JsonError> read_agent_profiles(std::string_view text);
// The value form: keys in byte order, the policy with all seven of its keys.
nlohmann::json agent_profile_to_value(const AgentProfile& profile);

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

template <>
struct RecordTraits<dz::domain::types::AgentProfile> {
    using A = dz::domain::types::AgentProfile;
    static constexpr std::string_view name = "AgentProfile";
    static constexpr auto fields = std::make_tuple(
        field("id", &A::id), field("name", &A::name), field("description", &A::description),
        field("methodology", &A::methodology), field("methodologyPath", &A::methodologyPath),
        field("styleDirectives", &A::styleDirectives), optional("defaultPosture", &A::defaultPosture),
        field("ciGate", &A::ciGate));
};

} // namespace dz::plumbing::json
