#include "domain/types/provider_registry.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "domain/types/provider_route_table.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/utf8.hpp"

namespace dz::domain::types {

using plumbing::ascii_lower;

namespace provider_registry {

std::string canonicalize_provider_id(std::string_view identifier) {
    const std::string_view trimmed = plumbing::utf8::trim(identifier);
    // The scripted test provider has no row of its own.
    if (plumbing::equals_ignore_ascii_case(trimmed, "scripted")) return "scripted";
    if (const auto* route = provider_catalog_data::lookup_provider_descriptor(trimmed)) return std::string(route->slug);
    return normalize_provider_slug(trimmed);
}

WireDialect infer_wire_dialect_from_endpoint(std::string_view endpoint) {
    const std::string whole = ascii_lower(plumbing::utf8::trim(endpoint));
    std::size_t end = std::min(whole.size(), whole.find_first_of("?#"));
    while (end > 0 && whole[end - 1] == '/') --end;
    const std::string_view path(whole.data(), end);
    auto has = [](std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; };

    // OpenAI-compatible markers come first, so a provider's compatibility endpoint (Google's
    // ".../openai" included) is spoken to in the chat dialect.
    if (path.ends_with("/openai")) return WireDialect::ChatCompletions;
    if (has(path, "/openai/")) return WireDialect::ChatCompletions;
    if (path.ends_with("/chat/completions")) return WireDialect::ChatCompletions;
    if (has(whole, "anthropic")) return WireDialect::AnthropicMessages;
    if (path.ends_with("/messages")) return WireDialect::AnthropicMessages;
    if (has(whole, route_table::google_generative_language_host()) || has(path, ":generatecontent") ||
        has(path, ":streamgeneratecontent")) {
        return WireDialect::GoogleGemini;
    }
    if (path.ends_with("/responses")) return WireDialect::OpenaiResponses;
    return WireDialect::ChatCompletions;
}

std::optional<std::string> resolve_effective_wire_override(std::optional<std::string_view> explicit_override,
                                                           std::optional<std::string_view> configured_override,
                                                           std::optional<std::string_view> configured_provider,
                                                           std::string_view active_provider) {
    if (explicit_override) {
        auto trimmed = plumbing::utf8::trim(*explicit_override);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    // A dialect saved for one provider must not leak onto another chosen on the command line.
    if (configured_provider && configured_override &&
        canonicalize_provider_id(*configured_provider) == canonicalize_provider_id(active_provider)) {
        auto trimmed = plumbing::utf8::trim(*configured_override);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

} // namespace provider_registry

// ---------------------------------------------------------------- reasoning effort

std::string_view ReasoningEffortLevel::label() const {
    switch (value_) {
    case None: return "none";
    case Low: return "low";
    case Medium: return "medium";
    case High: return "high";
    case XHigh: return "xhigh";
    }
    return "default";
}

Result<std::optional<ReasoningEffortLevel>> ReasoningEffortLevel::parse_flexible(std::string_view text) {
    std::string word;
    for (char c : ascii_lower(plumbing::utf8::trim(text))) {
        if (c != '-' && c != '_') word += c;
    }
    auto is = [&](std::initializer_list<std::string_view> words) { return std::ranges::find(words, word) != words.end(); };
    if (is({"", "default", "auto", "clear"})) return std::optional<ReasoningEffortLevel>{};
    if (is({"none", "off", "false", "disable", "disabled"})) return ReasoningEffortLevel(None);
    if (is({"low", "min", "minimal", "fast"})) return ReasoningEffortLevel(Low);
    if (is({"medium", "med", "balanced"})) return ReasoningEffortLevel(Medium);
    if (is({"high", "deep"})) return ReasoningEffortLevel(High);
    if (is({"xhigh", "max", "highest", "ultra", "extrahigh", "ultracode"})) return ReasoningEffortLevel(XHigh);
    return std::unexpected(Error::text(fmt::format(
        "Invalid reasoning effort '{}'. Expected one of: default, none/off, low, medium, high, xhigh.", word)));
}

std::string_view reasoning_effort_label(std::optional<ReasoningEffortLevel> level) {
    return level ? level->label() : std::string_view("default");
}

std::string_view canonical_reasoning_label(std::string_view text) {
    const std::string word = ascii_lower(plumbing::utf8::trim(text));
    auto is = [&](std::initializer_list<std::string_view> words) { return std::ranges::find(words, word) != words.end(); };
    if (word.empty()) return "default";
    if (is({"off", "none", "disabled"})) return "none";
    if (is({"low", "minimal"})) return "low";
    if (is({"med", "medium"})) return "medium";
    if (is({"high"})) return "high";
    if (is({"xhigh", "max"})) return "xhigh";
    return "default";
}

// ---------------------------------------------------------------- model identifiers

bool is_valid_model_id(std::string_view text) {
    constexpr std::size_t kMaxModelIdBytes = 200;
    if (text.empty() || text.size() > kMaxModelIdBytes) return false;
    std::string_view rest = text;
    if (rest.front() == '~') rest.remove_prefix(1);
    if (rest.empty() || !plumbing::is_ascii_alnum(rest.front())) return false;
    constexpr std::string_view kPunctuation = "+-./:@[]_";
    return std::ranges::all_of(rest.substr(1), [&](char c) {
        return plumbing::is_ascii_alnum(c) || kPunctuation.find(c) != std::string_view::npos;
    });
}

// ---------------------------------------------------------------- provider chains

namespace {

bool names_retired_route(std::string_view identifier) {
    const auto* route = provider_catalog_data::lookup_provider_descriptor(identifier);
    return route != nullptr && route->retired;
}

std::string_view provider_of_entry(std::string_view entry) { return entry.substr(0, entry.find(':')); }

} // namespace

ProviderChain ProviderChain::create(std::string_view primary, std::span<const std::string> fallbacks) {
    ProviderChain chain;
    const std::string_view trimmed_primary = plumbing::utf8::trim(primary);
    if (!trimmed_primary.empty() && !names_retired_route(trimmed_primary)) {
        chain.providers.push_back(provider_registry::canonicalize_provider_id(trimmed_primary));
    }
    for (const auto& raw : fallbacks) {
        const std::string_view entry = plumbing::utf8::trim(raw);
        if (entry.empty()) continue;
        std::string_view provider = entry;
        std::optional<std::string_view> model;
        if (auto colon = entry.find(':'); colon != std::string_view::npos) {
            provider = entry.substr(0, colon);
            model = plumbing::utf8::trim(entry.substr(colon + 1));
        }
        if (names_retired_route(provider)) continue;
        std::string canonical = provider_registry::canonicalize_provider_id(provider);
        const bool duplicate = std::ranges::any_of(
            chain.providers, [&](const std::string& existing) { return provider_of_entry(existing) == canonical; });
        if (duplicate) continue;
        if (model && !model->empty()) canonical += ":" + std::string(*model);
        chain.providers.push_back(std::move(canonical));
    }
    if (chain.providers.empty()) chain.providers.emplace_back("openai");
    chain.position = 0;
    return chain;
}

} // namespace dz::domain::types
