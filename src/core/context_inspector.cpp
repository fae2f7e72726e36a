// The context snapshot: what the next request would carry and how it fits the context window.
// Computed on demand from copies; nothing is recorded and no tool is unlocked.

#include "core/context_inspector.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "core/context_inspector_internal.hpp"
#include "core/engine.hpp"
#include "core/prompt_composer.hpp"
#include "core/skill_discovery_cache.hpp"
#include "domain/pricing_and_taxonomy.hpp"
#include "domain/prompt_spec.hpp"
#include "plumbing/saturating.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

using domain::types::AgentConfig;
using domain::types::ChatMessage;
using domain::types::ChatRole;

namespace {

constexpr std::uint64_t kMessageOverheadTokens = 4;
constexpr std::uint64_t kToolCallOverheadTokens = 8;
constexpr std::uint64_t kCompactionTriggerPercent = 80;

// A compaction checkpoint is a user or assistant message that opens with the marker; the
// marker alone counts.
bool is_rolling_summary(const ChatMessage& message) {
    const bool conversational =
        message.role == ChatRole::User || message.role == ChatRole::Assistant;
    return conversational && message.content.starts_with(kRollingSummaryMarker);
}

// available - used as a signed number, stopping at the ends of the signed range.
std::int64_t signed_difference(std::uint64_t available, std::uint64_t used) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (available >= used) return static_cast<std::int64_t>(std::min(available - used, kMax));
    return -static_cast<std::int64_t>(std::min(used - available, kMax));
}

std::vector<nlohmann::json> schema_values(const std::vector<ToolSchema>& schemas) {
    std::vector<nlohmann::json> out;
    out.reserve(schemas.size());
    for (const auto& schema : schemas) out.push_back(*schema);
    return out;
}

} // namespace

HistoryEstimate estimate_history(std::span<const ChatMessage> messages) {
    HistoryEstimate estimate;
    for (const ChatMessage& message : messages) {
        if (message.role == ChatRole::System) continue;
        ++estimate.messages;
        if (is_rolling_summary(message)) ++estimate.rolling_summaries;
        std::uint64_t tokens = kMessageOverheadTokens + estimate_tokens(message.content.size());
        for (const auto& call :
             message.tool_calls.value_or(std::vector<domain::types::ToolCall>{})) {
            tokens = plumbing::saturating_add(tokens, kToolCallOverheadTokens +
                                                          estimate_tokens(call.name.size()) +
                                                          estimate_tokens(call.arguments.size()));
        }
        plumbing::add_saturating(estimate.tokens, tokens);
    }
    return estimate;
}

void apply_input_budget(ContextSnapshot& snapshot, const AgentConfig& config) {
    // The composer's own arithmetic, so the view and the requests agree on the budget.
    const PromptBudget budget = PromptBudget::compute(config, 0, 0, 0);
    snapshot.contextWindowTokens = budget.window;
    snapshot.reservedOutputTokens = budget.output_reserve;
    snapshot.safetyMarginTokens = budget.safety_margin;
    snapshot.availableInputTokens = budget.available;

    std::uint64_t used = snapshot.systemTotalTokens;
    plumbing::add_saturating(used, snapshot.toolSchemaTokens);
    plumbing::add_saturating(used, snapshot.historyTokens);
    plumbing::add_saturating(used, snapshot.memoryTokens);
    snapshot.usedInputTokens = used;

    const std::uint64_t available = budget.available;  // at least 1024, never 0
    snapshot.headroomTokens = plumbing::saturating_sub(available, used);
    snapshot.signedHeadroomTokens = signed_difference(available, used);
    snapshot.utilizationPct =
        std::round(static_cast<double>(used) / static_cast<double>(available) * 1000.0) / 10.0;
    snapshot.compactionTriggerTokens = static_cast<std::uint64_t>(
        static_cast<unsigned __int128>(available) * kCompactionTriggerPercent / 100);
}

std::string context_snapshot_json(const ContextSnapshot& snapshot) {
    return plumbing::json::to_indented(snapshot);
}

namespace context_inspector_detail {

domain::SystemPromptSpec current_prompt_spec(const AgentEngine& engine, const AgentConfig& config,
                                             domain::AuthorityLevel authority) {
    domain::SystemPromptSpec spec;
    spec.agent_profile = engine.active_profile();
    spec.profile_explicit = engine.profile_explicit();
    spec.prompt_profile = domain::PromptProfile::select(config);
    spec.authority = authority;
    spec.soul = engine.tool_registry()->active_soul();
    return spec;
}

std::vector<nlohmann::json> active_schemas_for_preview(const AgentEngine& engine,
                                                       std::string_view prompt) {
    const std::string_view trimmed = plumbing::utf8::trim(prompt);
    const std::string_view probe = trimmed.empty() ? kDefaultProbePrompt : trimmed;
    return schema_values(
        engine.tool_registry()->active_tool_schemas_for_prompt(probe, engine.specialist(), false));
}

} // namespace context_inspector_detail

ContextSnapshot AgentEngine::inspect_context_snapshot(std::string_view probe_prompt) const {
    namespace detail = context_inspector_detail;
    const AgentConfig config = config_.copy();
    const std::optional<ExecutionPosture> posture = posture_.copy();
    const domain::SystemPromptSpec spec =
        detail::current_prompt_spec(*this, config, domain::authority_for_posture(posture));
    const domain::types::AgentProfile profile = spec.agent_profile.value_or(AgentProfile{});

    ContextSnapshot snap;
    snap.profile = std::string(spec.prompt_profile.label());
    snap.agentProfile = profile.id;
    snap.methodology = profile.methodology;
    snap.ciGateEnabled = profile.ciGate.enabled;
    snap.modelName = config.model;
    snap.modelFamily = std::string(domain::ModelPromptFamily::classify(config).label());
    snap.provider = config.provider;
    snap.posture = std::string(ExecutionPosture::in_force(posture).wire_name());

    // The system prompt.
    const std::filesystem::path root(workspace_root_);
    const auto probe = workspace_probe_or_none(services_.prompt_probe).probe_cached(root);
    const auto skills = discover_skills_cached(root, skills_or_none(services_.skills));
    snap.staticPrefixTokens = estimate_tokens(spec.static_prefix(config).size());
    snap.dynamicWorkspaceTokens =
        estimate_tokens(spec.dynamic_suffix(config, root, probe, skills).size());
    std::optional<std::string> system = cached_system_prompt_.copy();
    if (!system) system = spec.render(config, root, probe, skills);
    snap.systemTotalTokens = estimate_tokens(system->size());

    // Tools.
    const std::vector<nlohmann::json> active =
        detail::active_schemas_for_preview(*this, probe_prompt);
    const std::vector<nlohmann::json> all = tool_registry_->openai_tool_schemas();
    snap.toolActiveCount = active.size();
    snap.toolTotalCount = all.size();
    snap.toolSchemaTokens = estimate_tokens(domain::compact_tool_array(active).size());
    snap.toolFullSchemaTokens = estimate_tokens(domain::compact_tool_array(all).size());
    snap.unlockedSpecialistTools = tool_registry_->active_deferred_tools();
    snap.evictedSpecialistTools = tool_registry_->evicted_tools();
    for (const auto* tool : tool_registry_->list_specs()) {
        const bool unlocked = std::ranges::find(snap.unlockedSpecialistTools, tool->name) !=
                              snap.unlockedSpecialistTools.end();
        if (!tool->core && !unlocked) snap.deferredSpecialistTools.emplace_back(tool->name);
    }

    // Memory, then history.
    {
        std::lock_guard lock(memory_->mutex);
        snap.memoryEntries = memory_->store.search_memories("").size();
        const auto envelope = memory_->store.format_memory_envelope();
        snap.memoryTokens = envelope ? estimate_tokens(envelope->size()) : 0;
    }
    const HistoryEstimate history = session_.with(
        [](const SessionStore& session) { return estimate_history(session.active_messages()); });
    snap.historyMessages = history.messages;
    snap.rollingSummaries = history.rolling_summaries;
    snap.historyTokens = history.tokens;

    apply_input_budget(snap, config);

    snap.cachePrefixHash =
        domain::PrefixFingerprint::from_wire_prefix(*system, active).combinedHash;
    snap.prefixPinStatus = prefix_status_label_.copy();

    domain::types::ProviderTokenUsage usage;
    usage.prompt_tokens = snap.usedInputTokens;
    snap.billingEstimate =
        domain::BillingMetering::format_honest(domain::BillingMetering::evaluate_with_catalog(
            config.provider, config.model, config.base_url, usage,
            domain::types::ModelPricingCatalog::embedded_baseline()));

    snap.ruzedozevDetected = probe.ruzedozev_opt_in;
    snap.manifests = probe.manifests;
    snap.skillsDiscovered = skills.size();
    snap.governanceSources = probe.rule_files;
    snap.governanceWarnings = probe.warnings;
    return snap;
}

} // namespace dz::core
