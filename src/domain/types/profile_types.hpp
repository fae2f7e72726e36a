#pragma once
// Agent profiles, the CI-gate policy they carry, and the receipt of one CI-gate run.
// `dazCliPath` is only carried here; whether a path may be run is checked where profiles are
// loaded and where the gate runs.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/types/runtime.hpp"
#include "plumbing/json/codec.hpp"
#include "plumbing/result.hpp"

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

    // The policy of the built-in profiles: enabled, triggered by development work, the
    // built-in script, theme "strict", phase "ci", fail closed, 30 s.
    static CiGatePolicy default_policy();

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
    // The checker could not be run at all (not installed, no node, refused): the failure
    // says nothing about the code. Not part of the record's JSON form.
    bool checkerUnavailable = false;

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

    // The first built-in profile, "ruzedozev-architect".
    static AgentProfile default_profile();
    // The four built-in profiles in their fixed order, a fresh copy each call.
    static std::vector<AgentProfile> builtin_profiles();
    // The built-in profile that the id or alias names after trimming, ASCII lower-casing and
    // turning "_" into "-" (the empty id names the default profile); else none.
    static std::optional<AgentProfile> resolve(std::string_view id);
    // Whether `resolve` finds a profile: true for every built-in id, every alias and the
    // empty id.
    static bool is_builtin_id(std::string_view id);
    // The built-in answer when there is one (built-ins always win), else a copy of the first
    // workspace profile whose id equals the normalised id, else none.
    static std::optional<AgentProfile> resolve_with_custom(std::string_view id,
                                                           std::span<const AgentProfile> workspace_profiles);
    // The tools whose use marks a turn as development work (exact names).
    static bool is_dev_mutation_tool(std::string_view tool);
    // A workspace's profiles file, all or nothing: the first rule it breaks is the error.
    static Result<std::vector<AgentProfile>> parse_workspace_profiles_strict(std::string_view text);

    bool operator==(const AgentProfile&) const = default;
};

// The ids of the built-in profiles, in their fixed order. Exact ids only; aliases are
// `AgentProfile::resolve`'s.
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
