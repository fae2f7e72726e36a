// The context inspector: what the next request would carry and how it fits the context
// window (the snapshot and its HUD), the system prompt for the current setting or another
// prompt profile, and the request manifest. Computed on demand from copies: nothing is
// recorded, no tool is unlocked, and the session, the tracker and the status label stay
// untouched.

#include "core/context_inspector.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/context_inspector_commands.hpp"
#include "core/engine.hpp"
#include "core/engine_locks.hpp"
#include "core/prompt_composer.hpp"
#include "core/provider_route_env.hpp"
#include "core/skill_discovery_cache.hpp"
#include "domain/pricing_and_taxonomy.hpp"
#include "domain/prompt_spec.hpp"
#include "domain/types/provider_catalog_data.hpp"
#include "domain/types/provider_registry.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/saturating.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

using domain::types::AgentConfig;
using domain::types::AgentProfile;
using domain::types::ChatMessage;
using domain::types::ChatRole;
using domain::types::ExecutionPosture;

namespace {

// A blank probe prompt selects tools as this one does.
constexpr std::string_view kDefaultProbePrompt = "inspect workspace";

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

constexpr std::size_t kHudRuleWidth = 72;
constexpr std::int64_t kBarCells = 20;

// The example a swarm specialist's prompt is shown with.
constexpr std::string_view kExampleSpecialistRole = "Core Implementation Specialist";
constexpr std::string_view kExampleParentObjective = "Inspect and verify assigned module";
constexpr std::string_view kExampleAssignedFile = "src/core/engine.cpp";

std::string join_or(const std::vector<std::string>& items, std::string_view separator,
                    std::string_view when_empty) {
    if (items.empty()) return std::string(when_empty);
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

bool is_json_argument(std::string_view argument) {
    return argument == "json" || argument == "--json";
}

constexpr std::string_view kJsonPrefix = "--json ";

// The active agent profile, the prompt profile the configuration selects, the engine's
// explicit-profile flag and the given authority.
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

// The schemas a request for the trimmed prompt would carry (the default probe prompt when it
// is blank), in request order. Unlocks nothing.
std::vector<nlohmann::json> active_schemas_for_preview(const AgentEngine& engine,
                                                       std::string_view prompt) {
    const std::string_view trimmed = plumbing::utf8::trim(prompt);
    const std::string_view probe = trimmed.empty() ? kDefaultProbePrompt : trimmed;
    return schema_values(
        engine.tool_registry()->active_tool_schemas_for_prompt(probe, engine.specialist(), false));
}

} // namespace

// ---------------------------------------------------------------- pure parts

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

std::string render_input_budget_bar(double utilization_pct) {
    // pct / 5 is pct / 100 * 20 without the inexact 1/100: 2.5 % is exactly half a cell.
    const double cells = std::round(utilization_pct / 5.0);
    const std::int64_t filled =
        std::isnan(cells) ? 0
                          : static_cast<std::int64_t>(std::clamp(cells, 0.0, double(kBarCells)));
    return plumbing::utf8::repeated("█", static_cast<std::size_t>(filled)) +
           plumbing::utf8::repeated("░", static_cast<std::size_t>(kBarCells - filled));
}

std::string render_context_box(const ContextSnapshot& s) {
    const std::string rule = plumbing::utf8::repeated("─", kHudRuleWidth);
    const std::uint64_t saved = s.toolFullSchemaTokens > s.toolSchemaTokens
                                    ? s.toolFullSchemaTokens - s.toolSchemaTokens
                                    : 0;
    std::vector<std::string> lines;
    lines.emplace_back("DOVOZAD-UDIZA Context & Prompt Inspector");
    lines.push_back(rule);
    lines.push_back(fmt::format("Model & Posture : {} ({} · {} · provider={} · mode={} · est={})",
                                s.modelName, s.modelFamily, s.profile, s.provider, s.posture,
                                s.billingEstimate));
    lines.push_back(fmt::format(
        "Cache Prefix    : fnv1a:{} [{}] ({}t static KV-prefix + {}t workspace tail)",
        s.cachePrefixHash, s.prefixPinStatus, s.staticPrefixTokens, s.dynamicWorkspaceTokens));
    lines.push_back(fmt::format("Input Budget    : [{}] {:.1f}% ({}t / {}t cap · window={}t)",
                                render_input_budget_bar(s.utilizationPct), s.utilizationPct,
                                s.usedInputTokens, s.availableInputTokens, s.contextWindowTokens));
    lines.push_back(rule);
    lines.push_back(
        fmt::format("  • System Static Prefix (KV-Cached) : {:>7}t", s.staticPrefixTokens));
    lines.push_back(
        fmt::format("  • Workspace & Governance Tail      : {:>7}t", s.dynamicWorkspaceTokens));
    lines.push_back(fmt::format(
        "  • Active Tool Schemas ({:>2}/{:>2})      : {:>7}t  (saved {}t via sticky 8-LRU routing)",
        s.toolActiveCount, s.toolTotalCount, s.toolSchemaTokens, saved));
    lines.push_back(fmt::format("  • Persistent ZIVI-MEMORY/1 ({:>2})    : {:>7}t", s.memoryEntries,
                                s.memoryTokens));
    lines.push_back(fmt::format("  • Retained History ({:>2} msgs, {} sum): {:>7}t",
                                s.historyMessages, s.rollingSummaries, s.historyTokens));
    lines.push_back(
        fmt::format("  • Signed Input Headroom            : {:>+7}t  (auto-compacts at {}t)",
                    s.signedHeadroomTokens, s.compactionTriggerTokens));
    lines.push_back(rule);
    lines.push_back(
        fmt::format("Workspace       : Ruzedozev={} | Rules={} | Skills={} | Manifests={}",
                    s.ruzedozevDetected ? "yes" : "no", join_or(s.governanceSources, ", ", "none"),
                    s.skillsDiscovered, join_or(s.manifests, ", ", "none")));
    lines.push_back("Unlocked Tools  : " +
                    join_or(s.unlockedSpecialistTools, ", ",
                            fmt::format("none (core {} active)", s.toolActiveCount)));
    lines.push_back("On-Demand Tools : " + join_or(s.deferredSpecialistTools, ", ", ""));
    if (!s.evictedSpecialistTools.empty()) {
        lines.push_back("Evicted (LRU-8) : " + join_or(s.evictedSpecialistTools, ", ", ""));
    }
    if (!s.governanceWarnings.empty()) {
        lines.push_back("Quarantined     : " + join_or(s.governanceWarnings, "; ", ""));
    }
    return join_or(lines, "\n", "");
}

// ---------------------------------------------------------------- the views

ContextSnapshot ContextInspector::snapshot(std::string_view probe_prompt) const {
    const AgentConfig config = engine_.config_snapshot();
    const std::optional<ExecutionPosture> posture = engine_.posture_setting();
    const domain::SystemPromptSpec spec =
        current_prompt_spec(engine_, config, domain::authority_for_posture(posture));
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
    const std::filesystem::path root(engine_.workspace_root());
    const auto probe = workspace_probe_or_none(engine_.services().prompt_probe).probe_cached(root);
    const auto skills = discover_skills_cached(root, skills_or_none(engine_.services().skills));
    snap.staticPrefixTokens = estimate_tokens(spec.static_prefix(config).size());
    snap.dynamicWorkspaceTokens =
        estimate_tokens(spec.dynamic_suffix(config, root, probe, skills).size());
    std::optional<std::string> system = EngineLocks::with_cached_system_prompt(
        engine_, [](const std::optional<std::string>& cached) { return cached; });
    if (!system) system = spec.render(config, root, probe, skills);
    snap.systemTotalTokens = estimate_tokens(system->size());

    // Tools.
    const std::vector<nlohmann::json> active =
        active_schemas_for_preview(engine_, probe_prompt);
    const std::vector<nlohmann::json> all = engine_.tool_registry()->openai_tool_schemas();
    snap.toolActiveCount = active.size();
    snap.toolTotalCount = all.size();
    snap.toolSchemaTokens = estimate_tokens(domain::compact_tool_array(active).size());
    snap.toolFullSchemaTokens = estimate_tokens(domain::compact_tool_array(all).size());
    snap.unlockedSpecialistTools = engine_.tool_registry()->deferred_tools().active_deferred_tools();
    snap.evictedSpecialistTools = engine_.tool_registry()->deferred_tools().evicted_tools();
    for (const auto* tool : engine_.tool_registry()->list_specs()) {
        const bool unlocked = std::ranges::find(snap.unlockedSpecialistTools, tool->name) !=
                              snap.unlockedSpecialistTools.end();
        if (!tool->core && !unlocked) snap.deferredSpecialistTools.emplace_back(tool->name);
    }

    // Memory, then history.
    {
        std::lock_guard lock(engine_.memory()->mutex);
        snap.memoryEntries = engine_.memory()->store.search_memories("").size();
        const auto envelope = engine_.memory()->store.format_memory_envelope();
        snap.memoryTokens = envelope ? estimate_tokens(envelope->size()) : 0;
    }
    const HistoryEstimate history =
        EngineLocks::with_session(engine_, [](const SessionStore& session) {
            return estimate_history(session.active_messages());
        });
    snap.historyMessages = history.messages;
    snap.rollingSummaries = history.rolling_summaries;
    snap.historyTokens = history.tokens;

    apply_input_budget(snap, config);

    snap.cachePrefixHash =
        domain::PrefixFingerprint::from_wire_prefix(*system, active).combinedHash;
    snap.prefixPinStatus = engine_.prefix_status_label();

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

std::string ContextInspector::render_hud(std::string_view argument) const {
    const ContextSnapshot taken = snapshot("");
    // Compared as typed: "JSON" asks for the box.
    if (is_json_argument(plumbing::utf8::trim(argument))) return context_snapshot_json(taken);
    return render_context_box(taken);
}

std::string ContextInspector::render_prompt(std::string_view argument) const {
    const std::string chosen = plumbing::ascii_lower(plumbing::utf8::trim(argument));
    const AgentConfig config = engine_.config_snapshot();
    // The inspector shows the autonomous prompt whatever the posture.
    const domain::SystemPromptSpec current =
        current_prompt_spec(engine_, config, 0);
    if (chosen == "prefix") return current.static_prefix(config);

    domain::SystemPromptSpec spec = current;
    if (chosen == "side" || chosen == "side_question") {
        spec = domain::SystemPromptSpec{};
        spec.prompt_profile = domain::PromptProfile::SideQuestion;
        spec.authority = domain::kAuthorityPlanFirst;
    } else if (chosen == "swarm" || chosen == "specialist") {
        spec = domain::SystemPromptSpec{};
        spec.prompt_profile = domain::PromptProfile::SwarmSpecialist;
        spec.agent_profile = AgentProfile::default_profile();
        spec.specialist_role = std::string(kExampleSpecialistRole);
        spec.parent_objective = std::string(kExampleParentObjective);
        spec.assigned_files = {std::string(kExampleAssignedFile)};
        spec.authority = 0;
    } else if (chosen == "compact") {
        spec.prompt_profile = domain::PromptProfile::Compact;
    }

    const std::filesystem::path root(engine_.workspace_root());
    const auto probe = workspace_probe_or_none(engine_.services().prompt_probe).probe_cached(root);
    const auto skills = discover_skills_cached(root, skills_or_none(engine_.services().skills));
    const std::string rendered = spec.render(config, root, probe, skills);
    const std::string family(domain::ModelPromptFamily::classify(config).label());
    const std::string hash = spec.cache_prefix_fingerprint(config);

    if (is_json_argument(chosen)) {
        nlohmann::json out = nlohmann::json::object();
        out["cachePrefixHash"] = hash;
        out["modelFamily"] = family;
        out["profile"] = std::string(spec.prompt_profile.label());
        out["staticPrefixTokens"] = estimate_tokens(spec.static_prefix(config).size());
        out["systemPrompt"] = rendered;
        out["totalTokens"] = estimate_tokens(rendered.size());
        return plumbing::json::to_indented(out);
    }
    return fmt::format("[profile={} · family={} · prefix_hash={} · tokens={}t]\n\n{}",
                       spec.prompt_profile.label(), family, hash, estimate_tokens(rendered.size()),
                       rendered);
}

domain::RequestManifest ContextInspector::request_manifest(std::string_view prompt) const {
    const AgentConfig config = engine_.config_snapshot();
    const std::optional<ExecutionPosture> posture_set = engine_.posture_setting();
    const ExecutionPosture posture = ExecutionPosture::in_force(posture_set);
    const domain::SystemPromptSpec spec =
        current_prompt_spec(engine_, config, domain::authority_for_posture(posture_set));

    const std::string_view trimmed = plumbing::utf8::trim(prompt);
    const std::vector<nlohmann::json> schemas = active_schemas_for_preview(engine_, trimmed);
    const std::uint64_t tool_tokens = estimate_tokens(domain::compact_tool_array(schemas).size());

    const std::optional<std::string> pinned = EngineLocks::with_cached_system_prompt(
        engine_, [](const std::optional<std::string>& cached) { return cached; });
    SessionStore preview_session(engine_.workspace_root(), engine_.services().clock);
    EngineLocks::with_session(engine_, [&](const SessionStore& session) {
        for (const ChatMessage& message : session.active_messages())
            preview_session.add_message(message);
    });
    if (!trimmed.empty()) {
        ChatMessage user = ChatMessage::make(ChatRole::User, std::string(trimmed));
        user.timestamp = engine_.services().clock();
        preview_session.add_message(std::move(user));
    }

    const PromptComposer composer(workspace_probe_or_none(engine_.services().prompt_probe),
                                  skills_or_none(engine_.services().skills));
    // A round too large for the window is not sent: the preview then shows no messages,
    // as the turn would send none.
    const ComposedPrompt composed = [&] {
        std::lock_guard lock(engine_.memory()->mutex);
        return composer
            .compose_with_posture(config, std::filesystem::path(engine_.workspace_root()), preview_session,
                                  engine_.memory()->store, tool_tokens, spec, posture,
                                  pinned ? std::optional<std::string_view>(*pinned) : std::nullopt)
            .value_or(ComposedPrompt{});
    }();

    const auto route = configured_model_aware_route(config, true);
    // The route the HTTP provider will take, by the rule it sends by.
    const auto& signed_in = engine_.services().chatgpt_account_signed_in;
    const RouteInUse used = route_in_use(config, signed_in && signed_in());
    const std::string status = engine_.prefix_status_label();
    const std::optional<std::string_view> effort =
        config.reasoning_effort ? std::optional<std::string_view>(*config.reasoning_effort)
                                : std::nullopt;
    return domain::RequestManifest::build(route.model, posture, composed.messages, schemas,
                                          config.context_window_tokens, status)
        .with_route_metadata(used.provider, used.wire_dialect.wire_name(), used.endpoint, effort,
                             used.key_source);
}

std::string ContextInspector::render_request_manifest(std::string_view argument) const {
    const std::string_view trimmed = plumbing::utf8::trim(argument);
    if (trimmed == "json" || trimmed == "--json") {
        return plumbing::json::to_indented(request_manifest(""));
    }
    if (trimmed.starts_with(kJsonPrefix)) {
        return plumbing::json::to_indented(
            request_manifest(trimmed.substr(kJsonPrefix.size())));
    }
    return request_manifest(trimmed).render_human_readable();
}

} // namespace dz::core
