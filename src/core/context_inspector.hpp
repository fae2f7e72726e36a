#pragma once
// Read-only views of what the engine would send next: the context snapshot (how the prompt's
// parts fit the context window), the context HUD that renders it, the prompt inspector and
// the request manifest. Nothing here changes engine state; each view reads the engine's
// fields one lock at a time, so a view taken while a turn runs may mix moments.
//
// `ContextInspector` takes the views; the engine owns one and hands it to the callers that
// show them. The snapshot record and the pure renderers here are shared by the command line,
// the worker and the slash commands.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/prefix_and_manifest.hpp"
#include "domain/types/messages.hpp"
#include "domain/types/runtime.hpp"
#include "plumbing/json/codec.hpp"

namespace dz::core {

// Every token count is a byte estimate: (bytes + 3) / 4, each part rounded up on its own.
struct ContextSnapshot {
    std::string profile;  // prompt profile label
    std::string agentProfile;  // id of the active agent profile
    std::string methodology;
    bool ciGateEnabled = false;
    std::string modelName;
    std::string modelFamily;
    std::string provider;
    std::string posture;  // wire name; accept_edits when none is set
    std::string cachePrefixHash;
    std::string prefixPinStatus;
    std::string billingEstimate;
    std::uint64_t staticPrefixTokens = 0;
    std::uint64_t dynamicWorkspaceTokens = 0;
    std::uint64_t systemTotalTokens = 0;
    std::uint64_t toolActiveCount = 0;
    std::uint64_t toolTotalCount = 0;
    std::uint64_t toolSchemaTokens = 0;
    std::uint64_t toolFullSchemaTokens = 0;
    std::vector<std::string> unlockedSpecialistTools;
    std::vector<std::string> evictedSpecialistTools;
    std::vector<std::string> deferredSpecialistTools;
    std::uint64_t memoryEntries = 0;
    std::uint64_t memoryTokens = 0;
    std::uint64_t historyMessages = 0;
    std::uint64_t rollingSummaries = 0;
    std::uint64_t historyTokens = 0;
    std::uint64_t contextWindowTokens = 0;
    std::uint64_t availableInputTokens = 0;
    std::uint64_t reservedOutputTokens = 0;
    std::uint64_t safetyMarginTokens = 0;
    std::uint64_t usedInputTokens = 0;
    std::uint64_t headroomTokens = 0;
    std::int64_t signedHeadroomTokens = 0;
    double utilizationPct = 0.0;
    std::uint64_t compactionTriggerTokens = 0;
    bool ruzedozevDetected = false;
    std::vector<std::string> manifests;
    std::uint64_t skillsDiscovered = 0;
    std::vector<std::string> governanceSources;
    std::vector<std::string> governanceWarnings;

    bool operator==(const ContextSnapshot&) const = default;
};

// The marker that opens a compaction checkpoint in the session.
inline constexpr std::string_view kRollingSummaryMarker = "ZIVI-CONTEXT/1";

// (bytes + 3) / 4.
constexpr std::uint64_t estimate_tokens(std::size_t bytes) {
    return (static_cast<std::uint64_t>(bytes) + 3) / 4;
}
// What a message costs beyond its content, and a tool call beyond its name and arguments.
inline constexpr std::uint64_t kMessageOverheadTokens = 4;
inline constexpr std::uint64_t kToolCallOverheadTokens = 8;

// What the session's non-system messages cost: their count, the compaction checkpoints
// among them and their tokens (4 a message, its content, and 8 plus name and arguments for
// each tool call). System messages are skipped.
struct HistoryEstimate {
    std::uint64_t messages = 0;
    std::uint64_t rolling_summaries = 0;
    std::uint64_t tokens = 0;
};
HistoryEstimate estimate_history(std::span<const domain::types::ChatMessage> messages);

// Fills the window, budget, used, headroom, utilisation and compaction trigger fields from
// the configured window and output limit and the token fields already set.
void apply_input_budget(ContextSnapshot& snapshot, const domain::types::AgentConfig& config);

// The snapshot as an object of its fields in declaration order, two-space indented.
std::string context_snapshot_json(const ContextSnapshot& snapshot);
// The context HUD's box: 16 lines, one more each for evicted tools and quarantined rules.
std::string render_context_box(const ContextSnapshot& snapshot);
// 20 cells: round(pct / 100 * 20) (halves away from zero, clamped to 0..20) of "█", the rest
// "░".
std::string render_input_budget_bar(double utilization_pct);

class AgentEngine;

// The read-only views of the engine's next request. It reads the engine through its public
// accessors, one lock at a time, and writes nothing; a blank probe prompt selects tools as
// "inspect workspace" does.
class ContextInspector {
public:
    explicit ContextInspector(const AgentEngine& engine) : engine_(engine) {}

    ContextSnapshot snapshot(std::string_view probe_prompt) const;
    // The box of 16 to 18 lines, or the snapshot as JSON for exactly "json" or "--json".
    std::string render_hud(std::string_view argument) const;
    // The system prompt of the current setting or of the profile the argument names
    // ("side", "swarm", "compact"); "prefix" gives the static prefix alone, "json" the JSON.
    std::string render_prompt(std::string_view argument) const;
    // The request the prompt would produce now; a blank prompt previews the conversation.
    domain::RequestManifest request_manifest(std::string_view prompt) const;
    // The human box, or the JSON for "json", "--json" and "--json <prompt>".
    std::string render_request_manifest(std::string_view argument) const;
    // The `/tools` listing: the built-in tools with their activation state and the schema
    // sizes of the next request.
    std::string render_tools_status() const;

private:
    const AgentEngine& engine_;
};

} // namespace dz::core

namespace dz::plumbing::json {

template <>
struct RecordTraits<dz::core::ContextSnapshot> {
    using S = dz::core::ContextSnapshot;
    static constexpr std::string_view name = "ContextSnapshot";
    static constexpr auto fields = std::make_tuple(
        field("profile", &S::profile), field("agentProfile", &S::agentProfile),
        field("methodology", &S::methodology), field("ciGateEnabled", &S::ciGateEnabled),
        field("modelName", &S::modelName), field("modelFamily", &S::modelFamily),
        field("provider", &S::provider), field("posture", &S::posture),
        field("cachePrefixHash", &S::cachePrefixHash),
        field("prefixPinStatus", &S::prefixPinStatus),
        field("billingEstimate", &S::billingEstimate),
        field("staticPrefixTokens", &S::staticPrefixTokens),
        field("dynamicWorkspaceTokens", &S::dynamicWorkspaceTokens),
        field("systemTotalTokens", &S::systemTotalTokens),
        field("toolActiveCount", &S::toolActiveCount), field("toolTotalCount", &S::toolTotalCount),
        field("toolSchemaTokens", &S::toolSchemaTokens),
        field("toolFullSchemaTokens", &S::toolFullSchemaTokens),
        field("unlockedSpecialistTools", &S::unlockedSpecialistTools),
        field("evictedSpecialistTools", &S::evictedSpecialistTools),
        field("deferredSpecialistTools", &S::deferredSpecialistTools),
        field("memoryEntries", &S::memoryEntries), field("memoryTokens", &S::memoryTokens),
        field("historyMessages", &S::historyMessages),
        field("rollingSummaries", &S::rollingSummaries), field("historyTokens", &S::historyTokens),
        field("contextWindowTokens", &S::contextWindowTokens),
        field("availableInputTokens", &S::availableInputTokens),
        field("reservedOutputTokens", &S::reservedOutputTokens),
        field("safetyMarginTokens", &S::safetyMarginTokens),
        field("usedInputTokens", &S::usedInputTokens), field("headroomTokens", &S::headroomTokens),
        field("signedHeadroomTokens", &S::signedHeadroomTokens),
        field("utilizationPct", &S::utilizationPct),
        field("compactionTriggerTokens", &S::compactionTriggerTokens),
        field("ruzedozevDetected", &S::ruzedozevDetected), field("manifests", &S::manifests),
        field("skillsDiscovered", &S::skillsDiscovered),
        field("governanceSources", &S::governanceSources),
        field("governanceWarnings", &S::governanceWarnings));
};

} // namespace dz::plumbing::json
