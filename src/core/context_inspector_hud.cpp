// The context HUD (the snapshot as a box or as JSON) and the prompt inspector (the system
// prompt for the current setting or another prompt profile).

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "core/context_inspector.hpp"
#include "core/context_inspector_internal.hpp"
#include "core/engine.hpp"
#include "core/prompt_composer.hpp"
#include "core/skill_discovery_cache.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

namespace {

using domain::types::AgentConfig;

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

} // namespace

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

std::string AgentEngine::render_context_hud(std::string_view argument) const {
    const ContextSnapshot snapshot = inspect_context_snapshot("");
    // Compared as typed: "JSON" asks for the box.
    if (is_json_argument(plumbing::utf8::trim(argument))) return context_snapshot_json(snapshot);
    return render_context_box(snapshot);
}

std::string AgentEngine::render_prompt_inspector(std::string_view argument) const {
    const std::string chosen = plumbing::ascii_lower(plumbing::utf8::trim(argument));
    const AgentConfig config = config_.copy();
    // The inspector shows the autonomous prompt whatever the posture.
    const domain::SystemPromptSpec current =
        context_inspector_detail::current_prompt_spec(*this, config, 0);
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

    const std::filesystem::path root(workspace_root_);
    const auto probe = workspace_probe_or_none(services_.prompt_probe).probe_cached(root);
    const auto skills = discover_skills_cached(root, skills_or_none(services_.skills));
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

} // namespace dz::core
