// The `/tools`, `/model` and `/reasoning` replies. Unknown input never fails: `/model` takes
// it as a model name and `/reasoning` answers with the parser's message.

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/context_inspector_commands.hpp"
#include "core/engine.hpp"
#include "core/provider_switcher.hpp"
#include "core/tool_specs.hpp"
#include "domain/pricing_and_taxonomy.hpp"
#include "domain/prompt_spec.hpp"
#include "domain/types/model_catalog.hpp"
#include "domain/types/provider_registry.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/schema_and_sse.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

using domain::ModelPromptFamily;
using domain::PromptProfile;
using domain::types::AgentConfig;
using domain::types::ReasoningEffortLevel;
namespace catalog = domain::types::provider_catalog_data;

namespace {

// What `/model auto` reports as the strong tier: the route a demanding task would take.
constexpr std::string_view kAutoRoutingSampleTask = "architectural refactor";

std::string_view family_label(const AgentConfig& config) {
    return ModelPromptFamily::classify(config).label();
}

// The answer is two-way: every profile other than Standard reads "compact", so a further enum
// value would be reported as compact until it gets a case here.
std::string_view profile_label(const AgentConfig& config) {
    return PromptProfile::select(config) == PromptProfile::Standard ? "standard" : "compact";
}

// An optional text as its debug form: None, or Some("...") with quotes and backslashes escaped.
std::string debug_form(const std::optional<std::string>& text) {
    // An absent value prints as bare None, which keeps it apart from a model literally named None,
    // printed as Some("None").
    if (!text) return "None";
    std::string out = "Some(\"";
    for (char c : *text) {
        // Only the quote and the backslash gain a backslash, so a"b prints as Some("a\"b"). Line
        // feeds and other control characters pass through unchanged, as do multi-byte UTF-8
        // sequences, whose bytes never equal either character.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += "\")";
    return out;
}

} // namespace

std::string render_tools_listing(std::span<const domain::types::ToolSpec> specs,
                                 std::span<const std::string> unlocked,
                                 const ToolSchemaTally& tally) {
    // Only the first number comes from `specs`. The other three are taken from `tally` as given
    // and are not checked against the tags below, so the caller must pass a tally for the same set
    // of tools.
    std::string out = fmt::format(
        "Registered Built-in Tools ({} available · {} active [{}t] / {}t full):", specs.size(),
        tally.active_count, tally.active_tokens, tally.full_tokens);
    for (const auto& spec : specs) {
        // Every tag is ten characters wide, so the names line up.
        std::string_view tag = "[DEFERRED]";
        // Core is tested first, so a core tool whose name also appears in `unlocked` still reads
        // [CORE].
        if (spec.core) {
            tag = "[CORE]    ";
        } else if (std::ranges::find(unlocked, spec.name) != unlocked.end()) {
            tag = "[UNLOCKED]";
        }
        // The line feed leads each row instead of ending it, so the text has no final one and an
        // empty `specs` leaves just the heading.
        fmt::format_to(std::back_inserter(out), "\n  {} {:<26} - {}", tag, spec.name,
                       spec.description);
    }
    return out;
}

std::string ContextInspector::render_tools_status() const {
    // The names are read before the snapshot is taken, in a separate step. A tool unlocked in
    // between can be counted in the heading while its row still says [DEFERRED].
    const std::vector<std::string> unlocked = engine_.tool_registry()->deferred_tools().unlocked_tools();
    // `this->` is required: the local variable hides the method of the same name from its own
    // initializer on.
    const ContextSnapshot snapshot = this->snapshot("");
    return render_tools_listing(tool_specs::builtin_tool_specs(), unlocked,
                                {.active_count = snapshot.toolActiveCount,
                                 .active_tokens = snapshot.toolSchemaTokens,
                                 .full_tokens = snapshot.toolFullSchemaTokens});
}

// The forms are tried in order: blank reports, "auto" turns on routing, "provider:model" with a
// known provider switches both, and whatever is left becomes a model name. Each switching branch
// takes a new configuration snapshot after the change, so the reply shows what is now stored, not
// what was typed.
std::string ProviderSwitcher::inspect_or_switch_model(std::string_view argument) {
    const std::string_view trimmed = plumbing::utf8::trim(argument);

    if (trimmed.empty()) {
        const AgentConfig config = config_snapshot();
        return fmt::format("Active model: {} (family: {}, profile: {}, provider: {}, fallback: {})",
                           config.model, family_label(config), profile_label(config),
                           config.provider, debug_form(config.fallback_model));
    }

    // The whole trimmed argument must match, so "AUTO" enables routing but "auto:x" goes on to the
    // colon split below.
    if (plumbing::equals_ignore_ascii_case(trimmed, "auto")) {
        set_model("auto");
        const AgentConfig config = config_snapshot();
        // The built-in catalog, not the refreshed one: the reply names the tier's model
        // without waiting for, or starting, a pricing refresh.
        const auto decision = domain::select_auto_routed_model_with_catalog(
            config.provider, config.model, kAutoRoutingSampleTask,
            domain::types::ModelPricingCatalog::embedded_baseline());
        return fmt::format(
            "Enabled `/model auto` same-provider routing on '{}' (strong tier -> {}, fast tier -> "
            "fast model).",
            config.provider, decision.model);
    }

    // The split is at the first colon, so "a:b:c" gives provider "a" and model "b:c", and model
    // tags containing colons survive.
    if (const auto colon = trimmed.find(':'); colon != std::string_view::npos) {
        const std::string_view provider = plumbing::utf8::trim(trimmed.substr(0, colon));
        const std::string_view model = plumbing::utf8::trim(trimmed.substr(colon + 1));
        const domain::types::ProviderDescriptor* route =
            catalog::lookup_provider_descriptor(provider);
        // This comes before the empty-model test, so a retired name followed by nothing is refused
        // too, and the configuration is left as it was.
        if (route && route->retired) return std::string(domain::types::kRetiredRouteRefusal);
        // An unknown provider or an empty model falls out of this block, and the full text, colon
        // included, is used as a model name.
        if (route && !model.empty()) {
            switch_http_provider_with_vault(provider, model, std::nullopt, std::nullopt, {}, {});
            const AgentConfig config = config_snapshot();
            // A base URL can carry credentials, so the endpoint is shown only through the
            // redacting helper.
            return fmt::format(
                "Switched active provider & model to: {} / {} (endpoint: {}, KV-prefix repin declared)",
                config.provider, config.model,
                plumbing::redact_endpoint_for_display(config.base_url));
        }
    }

    // A model name of its own, colons included ("qwen2.5-coder:14b", or "openai:" with
    // nothing after the provider).
    set_model(trimmed);
    const AgentConfig config = config_snapshot();
    return fmt::format(
        "Switched active model to: {} (family: {}, profile: {}, KV-prefix repin declared)",
        config.model, family_label(config), profile_label(config));
}

std::string ProviderSwitcher::inspect_or_switch_reasoning(std::string_view argument) {
    const std::string_view trimmed = plumbing::utf8::trim(argument);
    if (trimmed.empty()) {
        return fmt::format(
            "Active reasoning effort: {} (options: default | none/off | low | medium | high | xhigh)",
            config_snapshot().reasoning_effort.value_or("default"));
    }
    auto parsed = ReasoningEffortLevel::parse_flexible(trimmed);
    // The return precedes both setter calls, so rejected input leaves the current effort in place.
    if (!parsed) return parsed.error().message;
    // The result has two layers: the outer one says whether parsing succeeded, the inner one
    // whether a level was named. A successful parse with no level means clear the setting.
    const std::optional<ReasoningEffortLevel> level = *parsed;
    if (!level) {
        engine_.set_reasoning_effort(std::nullopt);
        return "Reasoning effort cleared (using model/provider default).";
    }
    // The level's own label is stored, not the typed text, so every spelling the parser accepts
    // for a level ends up as the same value.
    engine_.set_reasoning_effort(level->label());
    // None is a stored level that gets its own reply, unlike the cleared state above, which stores
    // nothing and leaves the choice to the default.
    if (*level == ReasoningEffortLevel::None) {
        return "Reasoning effort set to 'none' (thinking disabled) for subsequent turns.";
    }
    return fmt::format("Reasoning effort set to '{}' for subsequent turns.", level->label());
}

} // namespace dz::core
